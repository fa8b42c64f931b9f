#pragma once

#include "sources/HomeAccessPrompter.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace lumenvane {

class PortalFolderChooser;

// The home-folder chooser and its alerts: the desktop's chooser through the XDG desktop portal where
// there is one, else modal Qt dialogs, listed in the taskbar as the application's windows are; Qt's
// chooser leaves no history in its shared settings file. The portal's chooser is waited for without a
// nested event loop; its request is closed when these dialogs or their parent window go away.
class HomeAccessDialogs final : public HomeAccessPrompter {
public:
    explicit HomeAccessDialogs(QWidget* parent = nullptr);
    ~HomeAccessDialogs() override;
    HomeAccessDialogs(const HomeAccessDialogs&) = delete;
    HomeAccessDialogs& operator=(const HomeAccessDialogs&) = delete;

    // Asked each time a dialog opens; listed when not set.
    void setListedInTaskbar(std::function<bool()> listed) { m_listed = std::move(listed); }
    // Whether to offer the desktop's chooser through the portal first (on by default).
    void setUsePortal(bool use) { m_usePortal = use; }

    void chooseFolder(const QString& start, const QString& prompt, const QString& message, Chosen done) override;
    void showAlert(const QString& title, const QString& text) override;

private:
    bool listed() const { return !m_listed || m_listed(); }
    std::optional<QString> chooseWithQt(const QString& start, const QString& prompt, const QString& message);

    QPointer<QWidget> m_parent;
    std::function<bool()> m_listed;
    bool m_usePortal = true;
    // Made on first use; a child of the parent window, if any, so that it goes away with it.
    QPointer<PortalFolderChooser> m_portal;
};

} // namespace lumenvane
