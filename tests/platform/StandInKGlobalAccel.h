#pragma once

// KDE's shortcut service (org.kde.kglobalaccel) on a bus connection of its own: it records the calls it
// gets, binds the keys it is told to answer with, presses an action as the service does, through a
// signal of the application's component object, and tells of keys the user binds later.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

#include <optional>

namespace platformtest {

// (ai): a key sequence as the service sends it, up to four keys.
struct KeySequence {
    QList<int> keys;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const KeySequence& sequence) {
    argument.beginStructure();
    argument << sequence.keys;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, KeySequence& sequence) {
    argument.beginStructure();
    argument >> sequence.keys;
    argument.endStructure();
    return argument;
}

} // namespace platformtest

Q_DECLARE_METATYPE(platformtest::KeySequence)

namespace platformtest {

class StandInKGlobalAccel : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")
public:
    static inline const QString kComponentPath = QStringLiteral("/component/lumenvane");

    // Each stand-in made is a new owner of the service's name, as after a restart.
    StandInKGlobalAccel()
        : m_name(QStringLiteral("stand-in-kglobalaccel-%1").arg(++s_made)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {
        qDBusRegisterMetaType<KeySequence>();
        qDBusRegisterMetaType<QList<KeySequence>>();
        m_bus.registerObject(QStringLiteral("/kglobalaccel"), this, QDBusConnection::ExportAllSlots);
        m_ok = m_bus.registerService(QStringLiteral("org.kde.kglobalaccel"));
    }
    ~StandInKGlobalAccel() override {
        m_bus.unregisterService(QStringLiteral("org.kde.kglobalaccel"));
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool isValid() const { return m_ok; }
    QString uniqueName() const { return m_bus.baseService(); }

    // The keys the service binds when the keys are made live; none: it binds what was asked. An error
    // instead of an answer where `fails` is set.
    std::optional<QList<int>> answer;
    bool fails = false;

    // Each call it got, in order.
    struct Call {
        QString method;
        QStringList actionId;
        QList<int> keys;
        uint flags = 0;
    };
    QList<Call> calls;

    QList<Call> callsOf(const QString& method) const {
        QList<Call> found;
        for (const Call& call : calls)
            if (call.method == method)
                found.append(call);
        return found;
    }

    // A press as the service signals it, from the object at `path`.
    void press(const QString& component, const QString& action, const QString& path = kComponentPath) {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.kde.kglobalaccel.Component"),
                                                         QStringLiteral("globalShortcutPressed"));
        signal << component << action << qlonglong(4242);
        m_bus.send(signal);
    }

    // The user binds other keys to an action in the desktop's settings; the service tells the application.
    void change(const QStringList& actionId, const QList<int>& keys) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                                       QStringLiteral("yourShortcutGotChanged"));
        signal << actionId << QVariant::fromValue(keys);
        m_bus.send(signal);
    }

    // The same news as key sequences, as the desktop's settings tell it since Plasma 5.
    void changeSequences(const QStringList& actionId, const QList<KeySequence>& keys) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                                       QStringLiteral("yourShortcutsChanged"));
        signal << actionId << QVariant::fromValue(keys);
        m_bus.send(signal);
    }

public slots:
    void doRegister(const QStringList& actionId) { calls.append({QStringLiteral("doRegister"), actionId, {}, 0}); }
    QList<int> setShortcut(const QStringList& actionId, const QList<int>& keys, uint flags) {
        calls.append({QStringLiteral("setShortcut"), actionId, keys, flags});
        if (fails) {
            sendErrorReply(QStringLiteral("org.kde.kglobalaccel.NoSuchAction"), QStringLiteral("Refused."));
            return {};
        }
        return answer.value_or(keys);
    }
    void setInactive(const QStringList& actionId) { calls.append({QStringLiteral("setInactive"), actionId, {}, 0}); }
    QDBusObjectPath getComponent(const QString& component) {
        calls.append({QStringLiteral("getComponent"), {component}, {}, 0});
        return QDBusObjectPath(kComponentPath);
    }

private:
    static inline int s_made = 0;
    QString m_name;
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace platformtest
