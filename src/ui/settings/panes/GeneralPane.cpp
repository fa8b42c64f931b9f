#include "ui/settings/panes/GeneralPane.h"

#include "model/AppSettings.h"
#include "platform/LoginItem.h"
#include "ui/settings/SettingsGroup.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ValueRow.h"

#include <QKeySequence>
#include <QVBoxLayout>

namespace lumenvane {

GeneralPane::GeneralPane(const PaneContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_startup = new SettingsGroup(QStringLiteral("Startup"));
    layout->addWidget(m_startup);
    if (LoginItem* item = m_context.loginItem) {
        m_openAtLogin = item->isEnabled();
        m_startup->addRow(new ToggleRow(
            QStringLiteral("Open at login"), {},
            Binding<bool>{[this] { return m_openAtLogin; }, [this](const bool& on) { setOpenAtLogin(on); }, {}}));
    }
    if (AppSettings* settings = m_context.settings) {
        m_startup->addRow(new ToggleRow(QStringLiteral("Show in taskbar"),
                                        QStringLiteral("Off keeps it a tray app only."),
                                        bindProperty(*settings, &AppSettings::showInDock, &AppSettings::setShowInDock,
                                                     &AppSettings::showInDockChanged)));

        auto* refresh = new SettingsGroup(QStringLiteral("Refresh"));
        refresh->addRow(
            new ToggleRow(QStringLiteral("Refresh when the menu opens"), {},
                          bindProperty(*settings, &AppSettings::refreshOnOpen, &AppSettings::setRefreshOnOpen,
                                       &AppSettings::refreshOnOpenChanged)));
        layout->addWidget(refresh);
    }

    auto* shortcuts = new SettingsGroup(QStringLiteral("Shortcuts"));
    const QString hotKey = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U).toString(QKeySequence::NativeText);
    const QString settingsKey = QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText);
    shortcuts->addRow(new ValueRow(QStringLiteral("Open the menu"), hotKey));
    shortcuts->addRow(new ValueRow(QStringLiteral("Open Settings"), settingsKey + QStringLiteral("  (menu open)")));
    layout->addWidget(shortcuts);
}

void GeneralPane::setOpenAtLogin(bool on) {
    LoginItem* item = m_context.loginItem;
    const std::optional<QString> error = on ? item->register_() : item->unregister();
    m_startup->setNote(error ? loginErrorPrefix + *error : QString());
    // Whatever was asked, show what the desktop now holds.
    m_openAtLogin = item->isEnabled();
}

} // namespace lumenvane
