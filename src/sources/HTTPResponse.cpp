#include "sources/HTTPResponse.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <optional>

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
    default:
        return "Status";
    }
}

// A small writer of our own: Qt's writer neither escapes the solidus nor promises an order of keys.
class JsonWriter {
public:
    bool write(const QJsonValue& value) {
        switch (value.type()) {
        case QJsonValue::Null:
            m_out += "null";
            return true;
        case QJsonValue::Bool:
            m_out += value.toBool() ? "true" : "false";
            return true;
        case QJsonValue::Double:
            return writeNumber(value.toDouble());
        case QJsonValue::String:
            return writeString(value.toString());
        case QJsonValue::Array:
            return writeArray(value.toArray());
        case QJsonValue::Object:
            return writeObject(value.toObject());
        case QJsonValue::Undefined:
            break;
        }
        return false;
    }

    QByteArray result() const { return m_out; }

private:
    bool writeNumber(double d) {
        if (!std::isfinite(d))
            return false;
        // Whole numbers that a double holds exactly are written without a fraction.
        if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
            m_out += QByteArray::number(qint64(d));
        else
            m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }

    bool writeString(const QString& text) {
        // Lone surrogates have no UTF-8 form.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                return false;
        }
        m_out += '"';
        for (const char ch : text.toUtf8()) {
            const auto byte = static_cast<unsigned char>(ch);
            switch (byte) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '/':
                m_out += "\\/";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    m_out += "\\u00";
                    m_out += hex[byte >> 4];
                    m_out += hex[byte & 0xf];
                } else {
                    m_out += ch; // non-ASCII stays as UTF-8
                }
            }
        }
        m_out += '"';
        return true;
    }

    bool writeArray(const QJsonArray& array) {
        m_out += '[';
        bool first = true;
        for (const QJsonValue& v : array) {
            if (!first)
                m_out += ',';
            first = false;
            if (!write(v))
                return false;
        }
        m_out += ']';
        return true;
    }

    bool writeObject(const QJsonObject& object) {
        QStringList keys = object.keys();
        keys.sort(Qt::CaseSensitive);
        m_out += '{';
        bool first = true;
        for (const QString& key : keys) {
            if (!first)
                m_out += ',';
            first = false;
            if (!writeString(key))
                return false;
            m_out += ':';
            if (!write(object.value(key)))
                return false;
        }
        m_out += '}';
        return true;
    }

    QByteArray m_out;
};

} // namespace

QByteArray HTTPResponse::serialized() const {
    QByteArray out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType.toUtf8() + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
}

HTTPResponse HTTPResponse::json(int status, const QJsonObject& object) {
    JsonWriter writer;
    const bool ok = writer.write(object);
    return HTTPResponse{status, ok ? writer.result() : QByteArray("{}"),
                        QStringLiteral("application/json; charset=utf-8")};
}

} // namespace lumenvane
