#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace lumenvane {

// The few values Lumenvane reads from Claude Code's .claude.json; each is absent when missing or of
// another type.
struct ClaudeConfig {
    std::optional<QString> organizationUuid;
    std::optional<QString> accountUuid;
    std::optional<QString> organizationType;
    // The signed-in account as the file describes it ("oauthAccount" without its profile fetch time), to tell
    // when it changes; absent without an account.
    std::optional<QByteArray> account;
    std::optional<double> fetchedAtMs;
    std::optional<QString> cacheAccountUuid;
    std::optional<QJsonObject> utilization;

    bool operator==(const ClaudeConfig&) const = default;
};

// The one reading of .claude.json, shared by the local reader and the usage refresher. The file runs to
// megabytes of project history around the two objects that matter, and it is rewritten often: it is read and
// parsed once per change, whoever asks. Any thread.
class ClaudeConfigFile {
public:
    static inline const QString fileName = QStringLiteral(".claude.json");
    // Claude Code keeps every project's prompt history in the file, so it grows for as long as it is used; a
    // larger one is not read, and says so in problem().
    static constexpr qint64 maxBytes = qint64(1) << 30; // 1 GiB
    // Bytes above this, parsed whole (parse()), go back to the system after each parse.
    static constexpr qsizetype largeFileBytes = 4 * 1024 * 1024;
    // The most either member read may hold; a larger one counts as absent, and says so in problem().
    static constexpr qsizetype maxMemberBytes = 1024 * 1024;

    // The values of the file at `path`, read again only when the file has changed since the last reading;
    // nothing when it is missing, not a regular file, larger than 1 GiB or not a JSON object. File times are
    // as coarse as the kernel's clock (a tick of 1 to 10 ms), so a rewrite of the same size in the tick of a
    // reading could look unchanged: a file changed less than `settle` before it was read is read again the
    // next time too. Readings after a change has been noticed (0.3 s later) are well past it. A file that
    // changes while it is read is read again.
    static std::optional<ClaudeConfig> read(const QString& path,
                                            std::chrono::nanoseconds settle = std::chrono::milliseconds(100));
    // The values of the bytes of such a file; nothing when they are not a JSON object.
    static std::optional<ClaudeConfig> parse(const QByteArray& bytes);
    // As read() reads a file (never holding it: the two members are found while the rest streams past), without
    // keeping the reading.
    static std::optional<ClaudeConfig> readStreamed(const QString& path);
    // Why the last reading of an existing file found nothing or less than the file holds, where a limit above
    // is the cause ("larger than 1 GiB, not read"); nothing after a reading that had all it needed.
    static std::optional<QString> problem();

    // Gives memory freed after a large file back to the system: the allocator keeps it otherwise.
    static void releaseFreedMemory();
    // How many times the bytes of a file have been parsed in this process; lets tests see a reading shared.
    static qint64 parses();

private:
    static std::optional<ClaudeConfig> parseLocked(const QByteArray& bytes, bool padded);
    static std::optional<ClaudeConfig> streamLocked(const QString& path, bool& settled);
};

} // namespace lumenvane
