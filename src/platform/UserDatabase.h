#pragma once

#include <QString>

#include <optional>

namespace lumenvane {

// The home-directory field of a user's entry in the user database (getpwuid_r), absent when there
// is no entry for the id or its home field is empty. Safe on any thread.
std::optional<QString> userDatabaseHome(unsigned int uid);

// The current process's real user id.
unsigned int currentUserId();

} // namespace lumenvane
