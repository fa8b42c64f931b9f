#pragma once

#include "ui/settings/SettingsRow.h"

#include <QUrl>

#include <functional>

class QAbstractButton;

namespace lumenvane {

// A row that is one button from edge to edge, with "↗" at its trailing edge: a click anywhere in it
// (or Space/Enter when focused) runs `action`. The URL form opens the page or mail in the user's
// default application (QDesktopServices, so tests can catch it with setUrlHandler).
//
//   group->addRow(new LinkRow(QStringLiteral("Privacy policy"), {}, Links::privacy()));
class LinkRow : public SettingsRow {
    Q_OBJECT

public:
    LinkRow(const QString& label, const QString& sub, std::function<void()> action, QWidget* parent = nullptr);
    LinkRow(const QString& label, const QString& sub, const QUrl& url, QWidget* parent = nullptr);

    // The button that covers the whole row.
    QAbstractButton* button() const { return m_button; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QAbstractButton* m_button = nullptr;
    std::function<void()> m_action;
};

} // namespace lumenvane
