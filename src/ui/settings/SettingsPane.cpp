/*
 * Maps each settings pane to a fixed text key and to the title shown to the user, and turns a key
 * back into its pane. rawValue() holds the keys, and settingsPaneFromRaw() searches through it
 * instead of keeping a second table, so the two directions can't drift apart. Keys and titles are
 * separate: menuBar has the key "menuBar" but the title "Tray".
 */
#include "ui/settings/SettingsPane.h"

namespace lumenvane {

QString rawValue(SettingsPane pane) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new pane. The general case shares the final return with values outside the enum.
    switch (pane) {
    case SettingsPane::general:
        break;
    case SettingsPane::accounts:
        return QStringLiteral("accounts");
    case SettingsPane::menuBar:
        return QStringLiteral("menuBar");
    case SettingsPane::menu:
        return QStringLiteral("menu");
    case SettingsPane::notifications:
        return QStringLiteral("notifications");
    case SettingsPane::privacy:
        return QStringLiteral("privacy");
    case SettingsPane::help:
        return QStringLiteral("help");
    case SettingsPane::about:
        return QStringLiteral("about");
    }
    return QStringLiteral("general");
}

std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw) {
    for (SettingsPane pane : allSettingsPanes) {
        // The comparison is case-sensitive: "menuBar" finds its pane, "menubar" falls through to
        // nullopt.
        if (rawValue(pane) == raw)
            return pane;
    }
    return std::nullopt;
}

QString title(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        break;
    case SettingsPane::accounts:
        return QStringLiteral("Accounts");
    case SettingsPane::menuBar:
        return QStringLiteral("Tray");
    case SettingsPane::menu:
        return QStringLiteral("Menu");
    case SettingsPane::notifications:
        return QStringLiteral("Notifications");
    case SettingsPane::privacy:
        return QStringLiteral("Privacy");
    case SettingsPane::help:
        return QStringLiteral("Help");
    case SettingsPane::about:
        return QStringLiteral("About");
    }
    return QStringLiteral("General");
}

} // namespace lumenvane
