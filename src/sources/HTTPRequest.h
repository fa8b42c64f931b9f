#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace lumenvane {

// One request received by the webhook, as parsed from the wire.
struct HTTPRequest {
    // The request line's first word in upper case.
    QString method;
    // The target up to its first "?"; always begins with "/". Not percent-decoded.
    QString path;
    // Lower-cased names, values trimmed; each name occurs once.
    QMap<QString, QString> headers;
    // Exactly Content-Length bytes.
    QByteArray body;

    friend bool operator==(const HTTPRequest& a, const HTTPRequest& b) {
        return a.method == b.method && a.path == b.path && a.headers == b.headers && a.body == b.body;
    }
};

} // namespace lumenvane
