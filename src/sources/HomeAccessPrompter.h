#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace lumenvane {

// The dialogs HomeAccess needs, implemented by the UI layer so that the logic stays testable and free
// of widgets. Both run on the main thread.
class HomeAccessPrompter {
public:
    using Chosen = std::function<void(const std::optional<QString>& folder)>;

    virtual ~HomeAccessPrompter() = default;

    // Lets the user pick one folder, starting in `start`; `prompt` labels the accept button and
    // `message` explains why. `done` gets the chosen folder's absolute path, or absent when cancelled,
    // at once or later from the event loop; it is not called when the prompter goes away or the
    // application quits before the user has answered.
    virtual void chooseFolder(const QString& start, const QString& prompt, const QString& message, Chosen done) = 0;

    // A modal alert; returns once it is dismissed.
    virtual void showAlert(const QString& title, const QString& text) = 0;
};

} // namespace lumenvane
