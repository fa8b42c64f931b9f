#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace lumenvane {

// The user defaults: a typed key-value store kept as one JSON object in one file, rewritten
// atomically (and with mode 0600) on every change. A save that fails (a full disk, a read-only folder)
// leaves the old file whole and the changes marked unsaved: they are saved at the next change, at the
// calm retry below, and at quit.
//
// Value types and their JSON form:
//   bool -> true/false, qint64 -> integer, double -> number, QString -> string,
//   QDateTime -> {"$date": seconds since 1970}, QByteArray -> {"$data": "<base64>"},
//   QVariantMap -> object, QVariantList (or QStringList) -> array (values coded the same way).
//
// A file that cannot be read is renamed aside with a ".bad" suffix (".bad.1", ".bad.2"... for later ones;
// the three newest are kept) and the store starts empty. So is a folder, FIFO or device at its place, which
// is never waited on.
class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(QString filePath, QObject* parent = nullptr);
    // Writes what is still pending.
    ~Defaults() override;

    // How a change reaches the file. `now` writes it before the call returns (with anything still pending):
    // what the user changes must survive any way the application ends. `paced` is for bursts that come from
    // outside (a busy webhook, file reads), which would otherwise cost one synced file write each: a paced
    // change right after a write is written once the minimum interval has passed, together with everything
    // changed meanwhile.
    enum class Write { now, paced };

    static constexpr std::chrono::milliseconds applicationWriteInterval{250};
    // How long a failed save waits before it is tried again (a later change tries at once).
    static constexpr std::chrono::seconds retryInterval{30};
    // The minimum interval between paced writes; zero (the default) writes paced changes at once too.
    void setMinimumWriteInterval(std::chrono::milliseconds interval) { m_minimumInterval = interval; }
    bool isWritePending() const { return m_writeTimer.isActive(); }
    // Writes a pending change now.
    void flush();

    // $XDG_CONFIG_HOME/lumenvane/defaults.json, default ~/.config/lumenvane/defaults.json.
    static QString standardPath();

    QString filePath() const { return m_path; }
    QString folder() const;
    // Where a file that could not be read was moved to, or empty; and why it could not be read.
    QString quarantinedPath() const { return m_quarantined; }
    QString readProblem() const { return m_readProblem; }
    // Why the last save failed ("No space left on device"), or empty after a successful save.
    QString lastError() const { return m_lastError; }
    // Changes not yet in the file: they stay marked until a save succeeds.
    bool hasUnsavedChanges() const { return m_dirty; }
    // Runs while a failed save waits for its retry; tests drive it.
    QTimer& retryTimer() { return m_retryTimer; }

    bool contains(const QString& key) const { return m_values.contains(key); }
    QVariant value(const QString& key) const { return m_values.value(key); }
    QStringList keys() const { return m_values.keys(); }

    // Typed reads: absent when the key is missing or holds another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const; // integers read as numbers too
    std::optional<QString> string(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Stores a value of one of the supported types (any integer is stored as qint64) and saves. A value of
    // another type is refused with a warning and leaves the key as it was.
    void setValue(const QString& key, const QVariant& value, Write write = Write::now);
    void remove(const QString& key, Write write = Write::now);
    // Removes the whole domain: every key, leaving an empty file.
    void removeAll();

    // Defers saving while alive, then saves at once if anything changed; nests.
    class Batch {
    public:
        explicit Batch(Defaults& d) : m_d(d) { ++m_d.m_batchDepth; }
        ~Batch() {
            if (--m_d.m_batchDepth == 0 && m_d.m_dirty)
                m_d.changed(Write::now);
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Defaults& m_d;
    };

    // JSON coding of one value; exposed for tests and for reading nested dictionaries.
    static QJsonValue encode(const QVariant& value);
    static QVariant decode(const QJsonValue& value);
    // The whole file's coding: the values of its bytes (nothing unless they hold a JSON object), and the
    // bytes a save writes.
    static std::optional<QVariantMap> parseFile(const QByteArray& bytes);
    static QByteArray fileBytes(const QVariantMap& values);

signals:
    void valueChanged(const QString& key);
    // lastError() changed: saving started failing, failed another way, or works again.
    void saveStateChanged();

private:
    void load();
    // Moves the unreadable file aside; why it could not, on failure.
    std::optional<QString> keepAside();
    bool save();
    void setLastError(const QString& error);
    void changed(Write write);

    int m_batchDepth = 0;
    bool m_dirty = false;
    bool m_closing = false;
    std::chrono::milliseconds m_minimumInterval{0};
    QElapsedTimer m_sinceWrite;
    QTimer m_writeTimer;
    QTimer m_retryTimer;

    QString m_path;
    QString m_quarantined;
    QString m_readProblem;
    // The unreadable file is still in the way: no save may replace it.
    bool m_asidePending = false;
    QString m_lastError;
    QVariantMap m_values;
};

} // namespace lumenvane
