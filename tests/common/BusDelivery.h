#pragma once

// A barrier on the bus: one sender's messages arrive in order, so once `peer` has answered a ping that
// `from` sent after its other messages, those are queued at the peer, and the events that follow hand
// them on. Tests use it where they would otherwise wait for something that should not come.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

// Whether `peer` answered the ping (`peer` may be the bus itself, "org.freedesktop.DBus", for the
// signals the bus sent to `from` so far).
inline bool delivered(QDBusConnection from, const QString& peer) {
    const QDBusMessage ping =
        from.call(QDBusMessage::createMethodCall(peer, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
                                                 QStringLiteral("Ping")),
                  QDBus::Block, 5000);
    QCoreApplication::processEvents();
    return ping.type() == QDBusMessage::ReplyMessage;
}
