#pragma once

#include <QString>

// with-keyring.sh still runs the test when it cannot start gnome-keyring, saying why in LUMENVANE_NO_KEYRING.
// The reason to skip the keyring tests, or nothing when the keyring is there.
inline QString whyNoKeyring() {
    const QString missing = qEnvironmentVariable("LUMENVANE_NO_KEYRING");
    return missing.isEmpty() ? QString() : QStringLiteral("no gnome-keyring to test against: ") + missing;
}
