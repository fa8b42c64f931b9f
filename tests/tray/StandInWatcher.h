#pragma once

// A tray watcher of the test's own on its own bus connection: it takes the watcher's name and
// records every item that registers. Deleting it releases the name, as a tray that quits does.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace traytest {

class StandInWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    explicit StandInWatcher(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
        m_bus.registerObject("/StatusNotifierWatcher", this, QDBusConnection::ExportAllSlots);
        m_ok = m_bus.registerService("org.kde.StatusNotifierWatcher");
    }
    ~StandInWatcher() override {
        const QString name = m_bus.name();
        m_bus.unregisterService("org.kde.StatusNotifierWatcher");
        QDBusConnection::disconnectFromBus(name);
    }

    bool isValid() const { return m_ok; }
    QDBusConnection& bus() { return m_bus; }
    QStringList registered;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }

private:
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace traytest
