#pragma once

// Sends messages from a connection of its own, as a process that is not the service would, and
// returns once they have reached this process's connection.

#include "common/BusDelivery.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

// True when every message was sent and the bus has passed them on: one sender's messages arrive in
// order, so once the application's connection has answered a ping sent after them, they are queued
// there, and the events that follow hand them on.
inline bool sendAsStranger(const QList<QDBusMessage>& messages) {
    const QString name = QStringLiteral("stranger");
    bool sent = true;
    {
        QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        for (const QDBusMessage& message : messages)
            sent = stranger.send(message) && sent;
        sent = delivered(stranger, QDBusConnection::sessionBus().baseService()) && sent;
    }
    QDBusConnection::disconnectFromBus(name);
    return sent;
}
