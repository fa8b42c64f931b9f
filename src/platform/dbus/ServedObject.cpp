#include "platform/dbus/ServedObject.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

namespace lumenvane {

QThread* busThreadOf(const QDBusConnection& bus) {
    // The bus daemon's interface object is made by the connection on its own thread.
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    return daemon ? daemon->thread() : nullptr;
}

void serveFromBusThread(QObject* object, const QDBusConnection& bus) {
    if (QThread* thread = busThreadOf(bus))
        object->moveToThread(thread);
}

void disposeServed(QObject* object) {
    if (!object)
        return;
    if (object->thread() == QThread::currentThread()) {
        delete object;
        return;
    }
    QObject::disconnect(object, &QObject::destroyed, nullptr, nullptr);
    object->deleteLater();
}

} // namespace lumenvane
