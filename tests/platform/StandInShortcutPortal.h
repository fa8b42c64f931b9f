#pragma once

// The desktop portal's GlobalShortcuts on a bus connection of its own. Each call returns a request
// object and answers through its Response signal after the call has returned, as the portal does;
// the answers are the test's to set. It records the shortcuts it was asked to bind, activates one as
// the desktop does when its keys are pressed, and tells of keys the user binds later.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace platformtest {

// a(sa{sv}): an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace platformtest

Q_DECLARE_METATYPE(platformtest::PortalShortcut)

namespace platformtest {

// The session object: it hears the application close the session.
class StandInPortalSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    bool closed = false;

public slots:
    void Close() { closed = true; }
};

// Handles the portal's messages itself: its methods take a list of structures, which a slot cannot.
class StandInShortcutPortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // Each stand-in made is a new owner of the portal's name, as after a restart.
    StandInShortcutPortal()
        : m_name(QStringLiteral("stand-in-shortcut-portal-%1").arg(++s_made)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        m_bus.registerVirtualObject(kPath, this);
        m_ok = m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~StandInShortcutPortal() override {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool isValid() const { return m_ok; }

    uint version = 1;
    // The answers: 0 done, 1 cancelled by the user, 2 failed.
    uint sessionResponse = 0;
    uint bindResponse = 0;
    // What the desktop says it bound each shortcut to; a shortcut without an entry is left out of the answer.
    QHash<QString, QString> triggerDescriptions;

    // What the application asked for.
    QString session; // the session's handle, once created
    QVariantMap sessionOptions;
    QString boundSession;
    QList<PortalShortcut> asked;
    QString parentWindow;
    int bindCalls = 0;
    StandInPortalSession sessionObject;

    // The desktop's signal for a press of the shortcut `id` in `sessionPath`.
    void activate(const QString& sessionPath, const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(4242) << QVariantMap();
        m_bus.send(signal);
    }

    // The user binds other keys to the shortcut `id` of `sessionPath` in the desktop's settings.
    void change(const QString& sessionPath, const QString& id, const QString& triggerDescription) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ShortcutsChanged"));
        const QList<PortalShortcut> shortcuts{{id, {{QStringLiteral("trigger_description"), triggerDescription}}}};
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << QVariant::fromValue(shortcuts);
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
            message.member() == QStringLiteral("Get") && message.arguments().size() == 2 &&
            message.arguments().at(0).toString() == kInterface &&
            message.arguments().at(1).toString() == QStringLiteral("version")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
            return true;
        }
        if (message.interface() != kInterface)
            return false;
        const QList<QVariant> arguments = message.arguments();
        // The caller's unique name as request and session paths carry it.
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        QVariantMap options;
        uint response = 0;
        QVariantMap results;
        if (message.member() == QStringLiteral("CreateSession") && arguments.size() == 1) {
            options = qdbus_cast<QVariantMap>(arguments.at(0));
            sessionOptions = options;
            session = kPath + QStringLiteral("/session/") + sender + u'/' +
                      options.value(QStringLiteral("session_handle_token")).toString();
            m_bus.registerObject(session, &sessionObject, QDBusConnection::ExportAllSlots);
            response = sessionResponse;
            if (response == 0)
                results.insert(QStringLiteral("session_handle"), session); // a string, as the portal sends it
        } else if (message.member() == QStringLiteral("BindShortcuts") && arguments.size() == 4) {
            ++bindCalls;
            boundSession = arguments.at(0).value<QDBusObjectPath>().path();
            asked = qdbus_cast<QList<PortalShortcut>>(arguments.at(1));
            parentWindow = arguments.at(2).toString();
            options = qdbus_cast<QVariantMap>(arguments.at(3));
            QList<PortalShortcut> bound;
            for (const PortalShortcut& shortcut : std::as_const(asked))
                if (triggerDescriptions.contains(shortcut.id))
                    bound.append(
                        {shortcut.id,
                         {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                          {QStringLiteral("trigger_description"), triggerDescriptions.value(shortcut.id)}}});
            response = bindResponse;
            if (response == 0)
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        const QString path = kPath + QStringLiteral("/request/") + sender + u'/' +
                             options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        // The answer comes after the call has returned.
        QTimer::singleShot(0, this, [this, path, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << results;
            m_bus.send(signal);
        });
        return true;
    }

private:
    static inline int s_made = 0;
    QString m_name;
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace platformtest
