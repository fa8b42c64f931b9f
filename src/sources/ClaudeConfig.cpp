#include "sources/ClaudeConfig.h"

#include "platform/BoundedFile.h"
#include "sources/JsonBytes.h"
#include "sources/JsonMembers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <simdjson.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <time.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace lumenvane {

namespace {

std::atomic<qint64> g_parses{0};

// Under fast::lock(): see ClaudeConfigFile::problem().
std::optional<QString> g_problem;

const QByteArray kAccountKey = QByteArrayLiteral("oauthAccount");
const QByteArray kCacheKey = QByteArrayLiteral("cachedUsageUtilization");

void accountKeys(QJsonObject account, ClaudeConfig& keys) {
    keys.organizationUuid = JsonBytes::text(account, QLatin1String("organizationUuid"));
    keys.accountUuid = JsonBytes::text(account, QLatin1String("accountUuid"));
    keys.organizationType = JsonBytes::text(account, QLatin1String("organizationType"));
    // Rewritten at every profile fetch, that time is no change of account.
    account.remove(QLatin1String("profileFetchedAt"));
    if (!account.isEmpty())
        keys.account = QJsonDocument(account).toJson(QJsonDocument::Compact);
}

ClaudeConfig keysOf(const QJsonObject& config) {
    ClaudeConfig keys;
    const QJsonValue accountValue = config.value(QLatin1String("oauthAccount"));
    if (accountValue.isObject())
        accountKeys(accountValue.toObject(), keys);
    const QJsonValue cacheValue = config.value(QLatin1String("cachedUsageUtilization"));
    if (cacheValue.isObject()) {
        const QJsonObject cache = cacheValue.toObject();
        keys.fetchedAtMs = JsonBytes::number(cache, QLatin1String("fetchedAtMs"));
        keys.cacheAccountUuid = JsonBytes::text(cache, QLatin1String("accountUuid"));
        const QJsonValue utilization = cache.value(QLatin1String("utilization"));
        if (utilization.isObject())
            keys.utilization = utilization.toObject();
    }
    return keys;
}

// Claude Code's file runs to megabytes of project history around the two objects that matter, and it is
// rewritten often. simdjson checks the whole document at memory speed; only the two objects become Qt values.
namespace fast {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Each value's type is checked before it is taken, so the unchecked accessors cannot fail.
QString textOf(element value) {
    const std::string_view utf8 = value.get_string().value_unsafe();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

simdjson::dom::object objectOf(element value) {
    return value.get_object().value_unsafe();
}

// Like QJsonDocument, the last of repeated keys wins.
std::optional<element> member(simdjson::dom::object object, std::string_view key) {
    std::optional<element> found;
    for (const simdjson::dom::key_value_pair field : object)
        if (field.key == key)
            found = field.value;
    return found;
}

std::optional<simdjson::dom::object> objectMember(simdjson::dom::object object, std::string_view key) {
    const std::optional<element> value = member(object, key);
    return value && value->is_object() ? std::optional(objectOf(*value)) : std::nullopt;
}

std::optional<QString> textMember(simdjson::dom::object object, std::string_view key) {
    const std::optional<element> value = member(object, key);
    return value && value->is_string() ? std::optional(textOf(*value)) : std::nullopt;
}

std::optional<double> numberMember(simdjson::dom::object object, std::string_view key) {
    const std::optional<element> value = member(object, key);
    return value && value->is_number() ? std::optional(value->get_double().value_unsafe()) : std::nullopt;
}

// The value as QJsonDocument reads it: integers that fit 64 signed bits stay integers, larger ones are doubles.
QJsonValue toQt(element value) {
    switch (value.type()) {
    case element_type::OBJECT: {
        QJsonObject object;
        for (const simdjson::dom::key_value_pair field : objectOf(value))
            object.insert(QString::fromUtf8(field.key.data(), qsizetype(field.key.size())), toQt(field.value));
        return object;
    }
    case element_type::ARRAY: {
        QJsonArray array;
        const simdjson::dom::array items = value.get_array().value_unsafe();
        for (const element item : items)
            array.append(toQt(item));
        return array;
    }
    case element_type::STRING:
        return textOf(value);
    case element_type::INT64:
        return qint64(value.get_int64().value_unsafe());
    case element_type::UINT64:
    case element_type::DOUBLE:
        return value.get_double().value_unsafe();
    case element_type::BOOL:
        return value.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

struct Reading {
    bool refused = false;             // not JSON to simdjson
    std::optional<ClaudeConfig> keys; // nothing: the document is no object
};

// Enough readable room after the bytes saves simdjson a copy of the whole file.
bool padded(const QByteArray& bytes) {
    return bytes.capacity() - bytes.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
}

// `padded`: see above; the room may lie outside a view's capacity.
Reading keysOf(simdjson::dom::parser& parser, const QByteArray& bytes, bool padded) {
    element root;
    if (parser.parse(bytes.constData(), size_t(bytes.size()), !padded).get(root) != simdjson::SUCCESS)
        return {true, std::nullopt};
    if (!root.is_object())
        return {};
    const simdjson::dom::object config = objectOf(root);
    ClaudeConfig keys;
    // The account is small: read as Qt's value, by the same rules as Qt's reading of the whole file.
    if (const std::optional<element> account = member(config, "oauthAccount"); account && account->is_object())
        accountKeys(toQt(*account).toObject(), keys);
    if (const std::optional<simdjson::dom::object> cache = objectMember(config, "cachedUsageUtilization")) {
        keys.fetchedAtMs = numberMember(*cache, "fetchedAtMs");
        keys.cacheAccountUuid = textMember(*cache, "accountUuid");
        const std::optional<element> utilization = member(*cache, "utilization");
        if (utilization && utilization->is_object())
            keys.utilization = toQt(*utilization).toObject();
    }
    return {false, keys};
}

// Guards the one parser, the flag below and the reading kept by ClaudeConfigFile::read().
QMutex& lock() {
    static QMutex mutex;
    return mutex;
}

// Set when read() let the buffers of a large file go, until the caller gives their memory back.
bool t_released = false;

// Under lock().
Reading read(const QByteArray& bytes, bool padded) {
    // One parser for the process, kept: it reuses its buffers, and filling fresh memory costs far more than
    // parsing. One, not one per thread: the reader and the refresher read on threads of their own, and each
    // parser's buffers grow to the largest file it has read.
    static simdjson::dom::parser parser;
    // Its buffers grow to the largest file read and stay. While files well above the usual size keep coming
    // they are worth keeping; once a file of the usual size follows, they go, so that one large file does not
    // hold that memory for the rest of the run.
    if (parser.capacity() > size_t(ClaudeConfigFile::largeFileBytes) &&
        bytes.size() <= ClaudeConfigFile::largeFileBytes) {
        parser = simdjson::dom::parser();
        t_released = true;
    }
    return keysOf(parser, bytes, padded);
}

} // namespace fast

// What identifies one version of the file: a rewrite changes its change time, a replacement its inode.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<Identity> identityOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

} // namespace

void ClaudeConfigFile::releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::optional<ClaudeConfig> ClaudeConfigFile::parse(const QByteArray& bytes) {
    QMutexLocker locker(&fast::lock());
    return parseLocked(bytes, fast::padded(bytes));
}

std::optional<ClaudeConfig> ClaudeConfigFile::parseLocked(const QByteArray& bytes, bool padded) {
    ++g_parses;
    // What simdjson refuses, Qt's reader decides on: it takes a few forms that simdjson does not (a byte-order
    // mark, big integers, lone surrogates in escapes), and a file either takes must not become unreadable. Qt's
    // in turn refuses a number too small for a double, which simdjson reads as zero: JsonBytes reads it so too,
    // so that a file with one of each still reads.
    if (fast::Reading reading = fast::read(bytes, padded); !reading.refused)
        return reading.keys;
    const std::optional<QJsonObject> config = JsonBytes::object(bytes);
    if (!config)
        return std::nullopt;
    return keysOf(*config);
}

std::optional<ClaudeConfig> ClaudeConfigFile::streamLocked(const QString& path, bool& settled) {
    // Read in pieces that stay in the processor's cache; only the two members are kept. That is also faster than
    // parsing the whole file at once, whatever its size. A file that changes while it is read (written in place,
    // grown or replaced) is read again: a reading mixes no two versions.
    constexpr qsizetype piece = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[piece]);
    for (int attempt = 0; attempt < 3; ++attempt) {
        BoundedFile::Stream stream(path, maxBytes);
        if (!stream.status().ok()) {
            if (stream.status().refusal == BoundedFile::Refusal::tooLarge)
                g_problem = QStringLiteral("larger than 1 GiB, not read");
            return std::nullopt;
        }
        JsonMembers members({kAccountKey, kCacheKey}, maxMemberBytes);
        qsizetype filled = 0;
        bool last = false;
        bool failed = false;
        while (members.outcome() == JsonMembers::Outcome::incomplete) {
            const qint64 n = stream.read(buffer.get() + filled, piece - filled);
            if (n < 0) {
                failed = true;
                break;
            }
            last = n == 0;
            filled += qsizetype(n);
            const qsizetype used = members.feed(buffer.get(), filled, last);
            std::memmove(buffer.get(), buffer.get() + used, size_t(filled - used));
            filled -= used;
            // Only a number or literal longer than a piece is left over whole: no reader takes one.
            if (last || filled == piece)
                break;
        }
        if (failed)
            return std::nullopt;
        if (!stream.wholeAndUnchanged())
            continue;
        if (members.outcome() != JsonMembers::Outcome::object)
            return std::nullopt;
        if (members.valueTooLarge(0) || members.valueTooLarge(1))
            g_problem = QStringLiteral("its account or usage is larger than 1 MiB, not read");
        // The two members as a file of their own, read as the whole file would be.
        QByteArray config = "{";
        for (const auto& [index, key] : {std::pair{0, kAccountKey}, std::pair{1, kCacheKey}})
            if (const std::optional<QByteArray>& value = members.value(index))
                config += (config.size() > 1 ? ",\"" : "\"") + key + "\":" + *value;
        config += '}';
        return parseLocked(config, fast::padded(config));
    }
    // Still changing: the next reading tries again.
    settled = false;
    return std::nullopt;
}

std::optional<ClaudeConfig> ClaudeConfigFile::readStreamed(const QString& path) {
    QMutexLocker locker(&fast::lock());
    bool settled = true;
    return streamLocked(path, settled);
}

std::optional<QString> ClaudeConfigFile::problem() {
    QMutexLocker locker(&fast::lock());
    return g_problem;
}

std::optional<ClaudeConfig> ClaudeConfigFile::read(const QString& path, std::chrono::nanoseconds settle) {
    // The local reader and the usage refresher both ask after each change: whoever comes second, or asks again
    // before the next change, gets the same reading. The lock also keeps a second reading from starting while
    // the first is under way.
    static QString lastPath;
    static std::optional<Identity> lastIdentity;
    static std::optional<ClaudeConfig> lastConfig;
    static bool lastSettled = false;
    QMutexLocker locker(&fast::lock());
    const std::optional<Identity> identity = identityOf(path);
    if (lastSettled && identity && lastIdentity && path == lastPath && *identity == *lastIdentity)
        return lastConfig;
    // File times have the coarse granularity of the kernel's clock: a rewrite of the same size in the same
    // tick as the one read would look unchanged. A file changed just before it is read is read again next time.
    timespec readAt{};
    clock_gettime(CLOCK_REALTIME, &readAt);
    const auto nanos = [](const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    lastSettled = identity && nanos(identity->changed) + qint64(settle.count()) < nanos(readAt);
    lastPath = path;
    lastIdentity = identity;
    lastConfig.reset();
    g_problem.reset();
    if (!identity)
        return std::nullopt;
    if (identity->size > maxBytes) {
        g_problem = QStringLiteral("larger than 1 GiB, not read");
    } else {
        lastConfig = streamLocked(path, lastSettled);
    }
    // The parser let the buffers of an earlier large file go: now that the bytes are gone too, their memory
    // goes back to the system.
    if (fast::t_released) {
        fast::t_released = false;
        releaseFreedMemory();
    }
    return lastConfig;
}

qint64 ClaudeConfigFile::parses() {
    return g_parses.load();
}

} // namespace lumenvane
