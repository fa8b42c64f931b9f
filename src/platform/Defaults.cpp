/*
 * Keeps settings in memory as a map from key to value and mirrors the map to one JSON file. The
 * constructor loads it; setValue, remove and removeAll alter it and call changed, which saves at
 * once, starts m_writeTimer or leaves the change to an open batch. save writes the whole map, and
 * after a failure m_dirty stays set and m_retryTimer tries again. A file that could not be read is
 * moved aside before another is written in its place. setValue brings integers, dates and string
 * lists to the types decode yields, so that the strict getters still find them after a restart.
 */
#include "platform/Defaults.h"

#include "platform/BoundedFile.h"
#include "platform/FileWriter.h"
#include "platform/XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumenvane {

namespace {

// 64 MiB, the limit handed to BoundedFile::read. A file refused by that read is kept aside like a
// damaged one.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// Below this bound a double holds whole numbers exactly, so the cast to qint64 in integer loses
// nothing. 3.0 passes; 2.5, infinity and NaN do not.
bool isWholeNumber(double d) {
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.007199254740992e15;
}

} // namespace

Defaults::Defaults(QString filePath, QObject* parent) : QObject(parent), m_path(std::move(filePath)) {
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { save(); });
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryInterval);
    // Goes through flush and not save, so a retry that fires during an open batch does not write a
    // half-made change.
    connect(&m_retryTimer, &QTimer::timeout, this, &Defaults::flush);
    // Last, once the timers are set up. No one can be connected to the signals yet, so load sets
    // m_lastError directly.
    load();
}

Defaults::~Defaults() {
    // A last attempt; nothing can be retried later.
    m_closing = true;
    flush();
}

void Defaults::flush() {
    // An active write timer means a change is waiting out the minimum interval; m_dirty also
    // covers a save that failed. With neither, the file is left untouched.
    if (m_writeTimer.isActive() || (m_dirty && m_batchDepth == 0))
        save();
}

QString Defaults::folder() const {
    return QFileInfo(m_path).absolutePath();
}

QString Defaults::standardPath() {
    return XdgDirs::configHome() + QStringLiteral("/lumenvane/defaults.json");
}

// JSON has no dates or bytes, so these become objects with a single marker key that decode
// recognises. Null is the answer for a type the file cannot hold, and setValue relies on it to
// refuse such values.
QJsonValue Defaults::encode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        // Milliseconds become seconds with a fraction: 1500 ms is written as 1.5.
        return QJsonObject{{QStringLiteral("$date"), double(t.toMSecsSinceEpoch()) / 1000.0}};
    }
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantMap: {
        QJsonObject obj;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            obj.insert(it.key(), encode(it.value()));
        return obj;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(encode(element));
        return array;
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

QVariant Defaults::decode(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // toVariant gives a LongLong for a number held as an integer, which keeps large ones
        // exact; going through a double would round them.
        const QVariant v = value.toVariant();
        if (v.typeId() == QMetaType::LongLong)
            return v;
        const double d = value.toDouble();
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object: {
        const QJsonObject obj = value.toObject();
        // Only an object with this sole key is a date; one with further keys stays a map.
        if (obj.size() == 1 && obj.contains(QStringLiteral("$date")) && obj.value(QStringLiteral("$date")).isDouble()) {
            const double secs = obj.value(QStringLiteral("$date")).toDouble();
            // The bound keeps the product within qint64: 1e14 seconds are 1e17 ms. Rounding
            // matters because a fraction such as 0.001 is inexact in a double, and cutting it off
            // could lose a millisecond.
            if (std::isfinite(secs) && std::fabs(secs) < 1e14)
                return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secs * 1000.0)), QTimeZone::utc());
        }
        if (obj.size() == 1 && obj.contains(QStringLiteral("$data")) && obj.value(QStringLiteral("$data")).isString()) {
            // Decoding is strict, so malformed text falls through and is kept as a plain map
            // instead of turning into wrong bytes.
            auto result = QByteArray::fromBase64Encoding(obj.value(QStringLiteral("$data")).toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
            if (result)
                return *result;
        }
        QVariantMap map;
        for (auto it = obj.begin(); it != obj.end(); ++it)
            map.insert(it.key(), decode(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        // Not written by the application itself, but kept so that a hand-edited or newer file loses nothing.
        QVariantList list;
        for (const QJsonValue& element : value.toArray())
            list.append(decode(element));
        return list;
    }
    default:
        // Null becomes an invalid QVariant. parseFile drops it at the top level, while inside a
        // map or list it stays and is written as null again.
        return {};
    }
}

// Nothing is returned for broken JSON or a top level that is not an object, such as [1] or an
// empty file. {} is fine and gives an empty map.
std::optional<QVariantMap> Defaults::parseFile(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QVariantMap values;
    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        QVariant v = decode(it.value());
        if (v.isValid())
            values.insert(it.key(), v);
    }
    return values;
}

QByteArray Defaults::fileBytes(const QVariantMap& values) {
    QJsonObject obj;
    for (auto it = values.begin(); it != values.end(); ++it)
        obj.insert(it.key(), encode(it.value()));
    return QJsonDocument(obj).toJson(QJsonDocument::Indented);
}

void Defaults::load() {
    // Read without waiting: a FIFO or device at the path is refused, never opened for a blocking read, so the
    // start cannot hang on it. It is kept aside like any unreadable file: renaming moves it without reading
    // it, and the settings of this session can then be saved.
    BoundedFile::Contents contents = BoundedFile::read(m_path, kMaxFileSize);
    // No file is the normal first start: the map stays empty and no problem is recorded.
    if (contents.refusal == BoundedFile::Refusal::missing)
        return;
    QString problem = contents.reason;
    if (contents.ok()) {
        if (std::optional<QVariantMap> values = parseFile(contents.bytes)) {
            m_values = std::move(*values);
            return;
        }
        problem = QStringLiteral("not a JSON object");
    }
    // Keep the unreadable file aside rather than overwrite it with the next save.
    m_readProblem = problem;
    // Set before the attempt, since keepAside clears it only on success. While it stays set, save
    // tries the move again and writes nothing until it works.
    m_asidePending = true;
    if (const std::optional<QString> failure = keepAside())
        m_lastError = *failure;
}

std::optional<QString> Defaults::keepAside() {
    const QFileInfo info(m_path);
    // exists follows links, so a link whose target is gone reports false; isSymLink makes it count
    // as present.
    if (!info.exists() && !info.isSymLink()) {
        // Gone meanwhile (the user moved it): nothing left to protect.
        m_asidePending = false;
        return std::nullopt;
    }
    const std::optional<QString> aside = FileWriter::keepAside(m_path);
    if (!aside)
        return QStringLiteral("cannot keep the unreadable %1 aside").arg(info.fileName());
    m_quarantined = *aside;
    m_asidePending = false;
    return std::nullopt;
}

void Defaults::changed(Write write) {
    // Marked before the batch test, so that a change made inside a batch is still known to need
    // writing.
    m_dirty = true;
    if (m_batchDepth > 0)
        return;
    if (write == Write::now) {
        save();
        return;
    }
    // The write already scheduled takes the whole map, this change included; restarting the timer
    // would push it back with each change.
    if (m_writeTimer.isActive())
        return;
    // Before the first write the elapsed time counts as endless, so that write is immediate.
    // Later, with a minimum of 1000 ms and 300 ms gone, the timer is set to 700 ms.
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : std::numeric_limits<qint64>::max();
    if (m_minimumInterval.count() <= 0 || since >= m_minimumInterval.count())
        save();
    else
        m_writeTimer.start(int(m_minimumInterval.count() - since));
}

bool Defaults::save() {
    // This write covers whatever the two timers were waiting for. The clock restarts before the
    // outcome is known, so failed attempts are spaced out as well.
    m_writeTimer.stop();
    m_retryTimer.stop();
    m_sinceWrite.start();
    const auto failed = [this](const QString& error) {
        // The changes stay marked: the next change, the retry or the flush at quit writes them.
        m_dirty = true;
        if (!m_closing)
            m_retryTimer.start();
        setLastError(error);
        return false;
    };
    // Has to succeed before the write below, which would otherwise replace the unreadable file.
    if (m_asidePending) {
        if (const std::optional<QString> failure = keepAside())
            return failed(*failure);
    }
    const QFileInfo info(m_path);
    QDir dir = info.dir();
    if (!dir.exists()) {
        if (!dir.mkpath(QStringLiteral(".")))
            return failed(QStringLiteral("cannot create the folder"));
        // Only a folder created here is limited to its owner; one that already exists keeps its
        // permissions.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (const std::optional<FileWriter::Failure> failure = FileWriter::write(m_path, fileBytes(m_values)))
        return failed(failure->reason);
    // Cleared before setLastError, whose signal may lead a slot to set another value: clearing it
    // afterwards would wipe out that new mark.
    m_dirty = false;
    setLastError(QString());
    return true;
}

void Defaults::setLastError(const QString& error) {
    // Repeated failures with the same text signal once. An empty text stands for a save that
    // worked.
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit saveStateChanged();
}

// Like the other getters, this one matches the stored type and does not convert: a string "true"
// gives nothing, as does a missing key.
std::optional<bool> Defaults::boolValue(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    // A double is accepted if it is whole and within the exact range, so 3.0 answers 3 and 2.5
    // nothing.
    if (v.typeId() == QMetaType::Double && isWholeNumber(v.toDouble()))
        return qint64(v.toDouble());
    return std::nullopt;
}

std::optional<double> Defaults::number(const QString& key) const {
    const QVariant v = m_values.value(key);
    // Integers count too, so a setting written as 3 can be read as a double.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QDateTime> Defaults::date(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantMap> Defaults::dictionary(const QString& key) const {
    const QVariant v = m_values.value(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

// The value is normalised, tested against what the file can hold, and only then stored. A refused
// value leaves the old one in place, and an invalid one removes the key.
void Defaults::setValue(const QString& key, const QVariant& value, Write write) {
    QVariant stored = value;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        stored = QVariant(value.toLongLong());
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Above the qint64 maximum the value is kept as a double, rounded if need be; number still
        // finds it, but integer does not.
        stored = u <= qulonglong(std::numeric_limits<qint64>::max()) ? QVariant(qint64(u)) : QVariant(double(u));
        break;
    }
    case QMetaType::Float:
        stored = QVariant(value.toDouble());
        break;
    case QMetaType::QDateTime:
        // decode builds dates in UTC, so they are held that way from the start.
        stored = QVariant(value.toDateTime().toUTC());
        break;
    case QMetaType::QStringList:
        stored = QVariant(value.toList());
        break;
    default:
        break;
    }
    if (stored.isValid() && encode(stored).isNull()) {
        // A value the file cannot hold would read back here but vanish at the next launch.
        qWarning("Defaults: value of type %s for \"%s\" cannot be stored", value.typeName(), qPrintable(key));
        return;
    }
    if (!stored.isValid()) {
        remove(key, write);
        return;
    }
    m_values.insert(key, stored);
    changed(write);
    // Sent after the value is stored, so a slot reads the new one. It comes even if the save
    // failed or the value equals the old one.
    emit valueChanged(key);
}

void Defaults::remove(const QString& key, Write write) {
    // Removing an absent key causes neither a write nor a signal.
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    changed(write);
    emit valueChanged(key);
}

void Defaults::removeAll() {
    // The names are copied before the map is cleared, as the signals need them afterwards; by the
    // first signal every old value is gone.
    const QStringList removed = m_values.keys();
    m_values.clear();
    changed(Write::now);
    for (const QString& key : removed)
        emit valueChanged(key);
}

} // namespace lumenvane
