#pragma once

#include <QString>

namespace lumenvane {

// The desktop's own folder chooser, through the XDG desktop portal's FileChooser (version 3 or later,
// which can choose folders). GNOME and KDE show their native dialogs there.
class PortalFolderChooser {
public:
    enum class Outcome {
        chosen,
        cancelled,
        unavailable, // no portal, a portal without a folder chooser, or one that went away
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        QString folder; // a local path when chosen
    };

    // Opens the chooser in `start` and waits, handling events, until the person answers.
    // `parentWindow` is the portal's window identifier ("x11:<hex id>"), or empty.
    static Result chooseFolder(const QString& parentWindow, const QString& title, const QString& acceptLabel,
                               const QString& start);
};

} // namespace lumenvane
