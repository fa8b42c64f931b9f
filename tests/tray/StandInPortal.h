/*
 * Holds one number, the colour scheme, that both read methods answer with and that change()
 * replaces and announces, so reading and listening agree. Construction exports the object and
 * claims the portal's bus name, so check isValid() before relying on it. Destruction gives the
 * name up again.
 */
#pragma once

// The desktop portal's settings interface, answering for the colour scheme only, on a bus
// connection of its own. An old portal (before ReadOne) is played with readOne = false.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace traytest {

class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The connection name is fixed, so two instances alive in one process would share one
    // connection.
    StandInPortal(uint scheme, bool readOne)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal")), m_scheme(scheme),
          m_readOne(readOne) {
        // Exported before the name is claimed, so a client that reacts to the name appearing
        // already finds the object.
        m_bus.registerObject("/org/freedesktop/portal/desktop", this, QDBusConnection::ExportAllSlots);
        m_ok = m_bus.registerService("org.freedesktop.portal.Desktop");
    }
    ~StandInPortal() override {
        m_bus.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus("portal");
    }

    bool isValid() const { return m_ok; }

    void change(uint scheme) {
        // Stored before the signal goes out, so a client that reads on hearing it gets the new
        // value.
        m_scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        // The value travels as a D-Bus variant: change(2) sends the namespace, the key and a
        // variant holding the unsigned 2.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(m_scheme));
        m_bus.send(signal);
    }

public slots:
    QDBusVariant ReadOne(const QString& ns, const QString& key) {
        if (!m_readOne) {
            // sendErrorReply marks the call as answered, so QtDBus does not send the value
            // returned afterwards.
            sendErrorReply(QDBusError::UnknownMethod, "No such method");
            return {};
        }
        if (!known(ns, key))
            sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return QDBusVariant(m_scheme);
    }
    // Version 1 wraps the value in a second variant.
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (!known(ns, key))
            sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    }

private:
    static bool known(const QString& ns, const QString& key) {
        return ns == "org.freedesktop.appearance" && key == "color-scheme";
    }

    QDBusConnection m_bus;
    uint m_scheme;
    bool m_readOne;
    bool m_ok = false;
};

} // namespace traytest
