#pragma once

#include <QString>

#include <optional>

namespace lumenvane {

// The dialogs HomeAccess needs, implemented by the UI layer so that the logic stays testable and free
// of widgets. Both calls are modal and run on the main thread.
class HomeAccessPrompter {
public:
    virtual ~HomeAccessPrompter() = default;

    // Lets the user pick one folder, starting in `start`; `prompt` labels the accept button and
    // `message` explains why. Returns the chosen folder's absolute path, or absent when cancelled.
    virtual std::optional<QString> chooseFolder(const QString& start, const QString& prompt,
                                                const QString& message) = 0;

    virtual void showAlert(const QString& title, const QString& text) = 0;
};

} // namespace lumenvane
