#pragma once

#include <QWidget>

namespace lumenvane {

class AppIconView;
class LinkRow;
class PushButton;
class ToneLabel;

// The "About" pane: the application's icon, name, version and tagline, the release notes and the
// legal pages. Shown without scrolling.
class AboutPane : public QWidget {
    Q_OBJECT
public:
    explicit AboutPane(QWidget* parent = nullptr);

    AppIconView* icon() const { return m_icon; }
    ToneLabel* versionLabel() const { return m_version; }
    PushButton* releaseNotesButton() const { return m_releaseNotes; }
    QList<LinkRow*> linkRows() const { return m_links; }

private:
    AppIconView* m_icon = nullptr;
    ToneLabel* m_version = nullptr;
    PushButton* m_releaseNotes = nullptr;
    QList<LinkRow*> m_links;
};

} // namespace lumenvane
