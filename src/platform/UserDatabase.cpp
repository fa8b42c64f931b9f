/*
 * Looks up a user's home directory with the reentrant getpwuid_r, growing its buffer on demand,
 * and gives the process's real user id.
 */
#include "platform/UserDatabase.h"

#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace lumenvane {

std::optional<QString> userDatabaseHome(unsigned int uid) {
    // sysconf gives -1 when there is no fixed limit; 4096 bytes then double at most eight times,
    // to 1 MiB.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found);
        // Entries with very long fields need a larger buffer; give up past 1 MiB.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing entry is rc 0 with found null.
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return std::nullopt;
        return QFile::decodeName(found->pw_dir);
    }
}

unsigned int currentUserId() {
    return unsigned(getuid());
}

} // namespace lumenvane
