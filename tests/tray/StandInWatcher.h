#pragma once

// A tray watcher of the test's own on its own bus connection: it takes the watcher's name and
// records each item that registers, lists them (unless told to forget them, as a tray that drops an
// item does) and can announce a drop. Deleting it releases the name, as a tray that quits does.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <functional>

namespace traytest {

class StandInWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ listed)
public:
    explicit StandInWatcher(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
        m_bus.registerObject("/StatusNotifierWatcher", this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                 QDBusConnection::ExportAllSignals);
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
    // Whether registered items show in RegisteredStatusNotifierItems.
    bool lists = true;
    QStringList listed() const { return lists ? registered : QStringList(); }
    // Told of every registration, a repeated one too, as the entry the watcher lists.
    std::function<void(const QString& entry)> onRegister;

    // Drops an item as a tray does that found it lacking.
    void drop(const QString& service) {
        registered.removeAll(service);
        emit StatusNotifierItemUnregistered(service);
    }

public slots:
    // Recorded as watchers list them: a bus name with the item's usual path, an object path with the
    // caller's connection; an item that registers again keeps its place.
    void RegisterStatusNotifierItem(const QString& service) {
        const QString entry =
            service.startsWith('/') ? message().service() + service : service + QStringLiteral("/StatusNotifierItem");
        if (!registered.contains(entry))
            registered.append(entry);
        if (onRegister)
            onRegister(entry);
    }

signals:
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection m_bus;
    bool m_ok = false;
};

} // namespace traytest
