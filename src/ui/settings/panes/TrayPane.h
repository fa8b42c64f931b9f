#pragma once

#include <QWidget>

namespace lumenvane {

class AppSettings;
class StyleGallery;
class ToggleRow;
class UsageStore;

// The "Tray" pane: the gallery of the thirteen label styles, each a live preview drawn the way the
// status item draws it, and which providers and which number the label shows.
class TrayPane : public QWidget {
    Q_OBJECT
public:
    TrayPane(AppSettings& settings, UsageStore& store, QWidget* parent = nullptr);

    StyleGallery* gallery() const { return m_gallery; }
    ToggleRow* claudeRow() const { return m_claude; }
    ToggleRow* chatgptRow() const { return m_chatgpt; }

private:
    StyleGallery* m_gallery = nullptr;
    ToggleRow* m_claude = nullptr;
    ToggleRow* m_chatgpt = nullptr;
};

} // namespace lumenvane
