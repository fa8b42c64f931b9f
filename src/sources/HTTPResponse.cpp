/*
 * Builds webhook replies and turns them into the bytes sent on the wire. A JSON reply is first
 * walked recursively to see that each key and value can be written exactly, then stored as body
 * bytes. Serializing later puts a head in front of those bytes and leaves them unchanged.
 */
#include "sources/HTTPResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace lumenvane {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    // The number is still sent as given, so 500 would go out as "500 Status".
    default:
        return "Status";
    }
}

// Whether Qt's writer gives the value's exact JSON: it would write a non-finite number as null and a lone
// surrogate (which has no UTF-8 form) as an escape.
bool writable(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair takes two UTF-16 units, so the second is skipped here. A high surrogate in
        // last place fails the bounds test and is refused below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

bool writable(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::String:
        return writable(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& item) { return writable(item); });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Keys are checked like string values; an empty object passes.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!writable(it.key()) || !writable(it.value()))
                return false;
        return true;
    }
    case QJsonValue::Null:
    case QJsonValue::Bool:
        return true;
    case QJsonValue::Undefined:
        break;
    }
    return false;
}

} // namespace

QByteArray HTTPResponse::serialized() const {
    QByteArray out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType.toUtf8() + "\r\n";
    // Counts bytes, not characters: a body of {"a":"é"} gives 10, as é takes two in UTF-8.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
}

HTTPResponse HTTPResponse::json(int status, const QJsonObject& object) {
    // One unwritable value at any depth leaves this fallback for the whole object, while the
    // status stays as passed.
    QByteArray body("{}");
    // Qt's compact form sorts the keys and keeps UTF-8. A solidus can only stand inside a string there.
    if (writable(QJsonValue(object)))
        body = QJsonDocument(object).toJson(QJsonDocument::Compact).replace('/', "\\/");
    return HTTPResponse{status, body, QStringLiteral("application/json; charset=utf-8")};
}

} // namespace lumenvane
