#pragma once

// Sends messages from a connection of its own, as a process that is not the service would, and
// returns once they have reached this process's connection.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

// True when every message was sent and the bus has passed them on: one sender's messages arrive in
// order, so once the application's connection has answered a ping sent after them, they are queued
// there, and the events that follow hand them on.
inline bool sendAsStranger(const QList<QDBusMessage>& messages) {
    const QString name = QStringLiteral("stranger");
    bool delivered = true;
    {
        QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        for (const QDBusMessage& message : messages)
            delivered = stranger.send(message) && delivered;
        const QDBusMessage ping = stranger.call(
            QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), QStringLiteral("/"),
                                           QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        delivered = delivered && ping.type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(name);
    return delivered;
}
