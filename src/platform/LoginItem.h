#pragma once

#include <QString>

#include <optional>

namespace lumenvane {

// Whether the application starts when the user logs in. The truth is the desktop's own registration,
// read afresh on every call, so a change made in the system's settings shows too.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Each returns nullopt on success, else a description of what failed, for the user.
    virtual std::optional<QString> register_() = 0;
    virtual std::optional<QString> unregister() = 0;

    virtual bool isEnabled() const = 0;
};

} // namespace lumenvane
