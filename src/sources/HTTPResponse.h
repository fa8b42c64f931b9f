#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace lumenvane {

// One reply of the webhook. Every reply closes its connection.
struct HTTPResponse {
    int status = 200;
    QByteArray body;
    QString contentType;

    // Status line, Content-Type, Content-Length, "Connection: close", blank line, then the body.
    QByteArray serialized() const;

    // A reply whose body is `object` as compact JSON with sorted keys and "\/" for every solidus;
    // an object that cannot be written (a non-finite number, broken text) gives "{}".
    static HTTPResponse json(int status, const QJsonObject& object);

    friend bool operator==(const HTTPResponse& a, const HTTPResponse& b) {
        return a.status == b.status && a.body == b.body && a.contentType == b.contentType;
    }
};

} // namespace lumenvane
