#pragma once

#include "sources/HomeAccessPrompter.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace lumenvane {

// The home-folder chooser and its alerts: the desktop's chooser through the XDG desktop portal where
// there is one, else modal Qt dialogs, listed in the taskbar as the application's windows are; Qt's
// chooser leaves no history in its shared settings file.
class HomeAccessDialogs final : public HomeAccessPrompter {
public:
    explicit HomeAccessDialogs(QWidget* parent = nullptr) : m_parent(parent) {}

    // Asked each time a dialog opens; listed when not set.
    void setListedInTaskbar(std::function<bool()> listed) { m_listed = std::move(listed); }
    // Whether to offer the desktop's chooser through the portal first (on by default).
    void setUsePortal(bool use) { m_usePortal = use; }

    std::optional<QString> chooseFolder(const QString& start, const QString& prompt, const QString& message) override;
    void showAlert(const QString& title, const QString& text) override;

private:
    bool listed() const { return !m_listed || m_listed(); }

    QPointer<QWidget> m_parent;
    std::function<bool()> m_listed;
    bool m_usePortal = true;
};

} // namespace lumenvane
