#pragma once

#include <QString>

#include <array>
#include <optional>

namespace lumenvane {

// The eight panes of the settings window, in sidebar order. The raw value is the case name.
enum class SettingsPane { general, accounts, menuBar, menu, notifications, privacy, help, about };

inline constexpr std::array<SettingsPane, 8> allSettingsPanes = {
    SettingsPane::general,       SettingsPane::accounts, SettingsPane::menuBar, SettingsPane::menu,
    SettingsPane::notifications, SettingsPane::privacy,  SettingsPane::help,    SettingsPane::about};

QString rawValue(SettingsPane pane);
// The pane whose raw value is exactly `raw`; none for any other text.
std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw);
// The title of the sidebar row and of the detail header.
QString title(SettingsPane pane);

} // namespace lumenvane
