#include "sources/WebhookServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>
#include <unordered_map>

namespace lumenvane {

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

bool isTokenChar(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    return u < 0x80 && std::char_traits<char>::find("!#$%&'*+-.^_`|~", 15, char(u)) != nullptr;
}

bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && isBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

bool hasControlCharacter(const QString& s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f)
            return true;
    }
    return false;
}

// Digits only, no sign, fits a signed 64-bit integer.
std::optional<qint64> parseContentLength(const QString& s) {
    if (s.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        const int digit = u - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

WebhookServer::ParseResult WebhookServer::parse(const QByteArray& buffer) {
    const qsizetype blank = buffer.indexOf("\r\n\r\n");
    if (blank < 0)
        return buffer.size() >= maxHeadBytes ? ParseResult::invalid() : ParseResult::incomplete();
    const qsizetype headEnd = blank + 4;
    if (headEnd > maxHeadBytes)
        return ParseResult::invalid();

    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString head = decoder(QByteArrayView(buffer.constData(), blank));
    if (decoder.hasError())
        return ParseResult::invalid();

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    const QStringList requestLine = lines.first().split(u' ');
    if (requestLine.size() != 3 || requestLine.at(2) != QLatin1String("HTTP/1.1") || requestLine.at(0).isEmpty() ||
        !requestLine.at(1).startsWith(u'/'))
        return ParseResult::invalid();

    HTTPRequest request;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            return ParseResult::invalid();
        const QString name = line.left(colon);
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return ParseResult::invalid();
        const QString value = trimmedBlanks(line.mid(colon + 1));
        const QString key = name.toLower();
        if (request.headers.contains(key) || hasControlCharacter(value))
            return ParseResult::invalid();
        request.headers.insert(key, value);
    }

    // Only Content-Length framing is spoken; anything else could desynchronise the body.
    if (request.headers.contains(QStringLiteral("transfer-encoding")))
        return ParseResult::invalid();

    const auto host = request.headers.constFind(QStringLiteral("host"));
    if (host == request.headers.cend() ||
        (*host != QLatin1String("127.0.0.1") && !host->startsWith(QLatin1String("127.0.0.1:"))))
        return ParseResult::invalid();

    const std::optional<qint64> length =
        parseContentLength(request.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    if (!length || *length > maxContentLength)
        return ParseResult::invalid();
    if (buffer.size() - headEnd < *length)
        return ParseResult::incomplete();

    request.body = buffer.mid(headEnd, *length);
    const QString& target = requestLine.at(1);
    const qsizetype query = target.indexOf(u'?');
    request.path = query < 0 ? target : target.left(query);
    request.method = requestLine.at(0).toUpper();
    return ParseResult::complete(std::move(request));
}

// ---------------------------------------------------------------------------------------------
// The server thread: listener, connection table, deadlines and sends. Nothing here is touched
// from another thread; the owning thread talks to it only through queued calls.

class WebhookServer::Queue : public QObject {
public:
    Queue(WebhookServer* server, std::chrono::milliseconds deadline) : m_server(server), m_deadline(deadline) {}
    ~Queue() override { stop(); }

    void listen(quint16 port, quint64 generation) {
        m_generation = generation;
        auto* listener = new QTcpServer(this);
        // Loopback only: the webhook is never reachable from another machine.
        if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
            const State failed = State::failed(describe(*listener, port));
            delete listener;
            report(failed);
            return;
        }
        connect(listener, &QTcpServer::newConnection, this, [this, listener] { accept(listener); });
        connect(listener, &QTcpServer::acceptError, this,
                [this, listener, port] { report(State::failed(describe(*listener, port))); });
        m_listener = listener;
        report(State::listening(port));
    }

    void stop() {
        if (m_listener) {
            m_listener->disconnect(this);
            m_listener->close();
            m_listener->deleteLater();
            m_listener = nullptr;
        }
        std::unordered_map<quint64, Connection> taken;
        taken.swap(m_active);
        for (auto& [id, connection] : taken)
            cancel(connection);
    }

    // The reply to a request handed to the owning thread; the connection may be gone by now.
    void send(quint64 id, const QByteArray& bytes) {
        const auto it = m_active.find(id);
        if (it != m_active.end())
            sendAndClose(it->second, bytes);
    }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        QTimer* deadline = nullptr;
        QByteArray buffer;
        // A request was recognised or a refusal sent: nothing more is read.
        bool answered = false;
    };

    static QString describe(const QTcpServer& listener, quint16 port) {
        if (listener.serverError() == QAbstractSocket::AddressInUseError)
            return QStringLiteral("Port %1 is already in use").arg(port);
        return listener.errorString();
    }

    void report(const State& state) {
        QMetaObject::invokeMethod(
            m_server,
            [server = m_server, generation = m_generation, state] { server->reportFromQueue(generation, state); },
            Qt::QueuedConnection);
    }

    void accept(QTcpServer* listener) {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            if (m_active.size() >= size_t(maxConnections)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const quint64 id = m_nextId++;
            // Owned here, not by the listener, so that a connection outlives a stopped listener
            // only until stop() cancels it, never by accident.
            socket->setParent(this);
            socket->setReadBufferSize(maxReadBytes);
            auto* deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            connect(deadline, &QTimer::timeout, this, [this, id] { close(id); });
            connect(socket, &QTcpSocket::readyRead, this, [this, id] { receive(id); });
            // End of stream, reset or any other error: the connection is done, replied or not.
            connect(socket, &QTcpSocket::disconnected, this, [this, id] { close(id); });
            connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { close(id); });
            m_active.emplace(id, Connection{socket, deadline, {}, false});
            deadline->start(m_deadline);
            if (socket->bytesAvailable() > 0)
                receive(id);
        }
    }

    void receive(quint64 id) {
        const auto it = m_active.find(id);
        if (it == m_active.end())
            return;
        Connection& connection = it->second;
        while (!connection.answered && connection.socket->bytesAvailable() > 0) {
            connection.buffer += connection.socket->read(maxReadBytes);
            if (connection.buffer.size() > maxBufferBytes) {
                refuse(connection, 413, QStringLiteral("Body too large"));
                return;
            }
            ParseResult result = parse(connection.buffer);
            switch (result.kind()) {
            case ParseResult::Kind::incomplete:
                break;
            case ParseResult::Kind::invalid:
                refuse(connection, 400, QStringLiteral("Malformed HTTP request"));
                return;
            case ParseResult::Kind::complete:
                connection.answered = true;
                connection.buffer = {};
                QMetaObject::invokeMethod(
                    m_server, [server = m_server, id, request = result.request()] { server->handle(id, request); },
                    Qt::QueuedConnection);
                return;
            }
        }
    }

    void refuse(Connection& connection, int status, const QString& error) {
        const QJsonObject body{{QStringLiteral("error"), error}, {QStringLiteral("ok"), false}};
        sendAndClose(connection, HTTPResponse::json(status, body).serialized());
    }

    // The connection stays in the table (its deadline pending) until the close completes.
    // May remove `connection` from the table before returning.
    void sendAndClose(Connection& connection, const QByteArray& bytes) {
        connection.answered = true;
        connection.buffer = {};
        connection.socket->write(bytes);
        connection.socket->disconnectFromHost();
    }

    void close(quint64 id) {
        const auto it = m_active.find(id);
        if (it == m_active.end())
            return;
        Connection connection = it->second;
        m_active.erase(it);
        cancel(connection);
    }

    void cancel(Connection& connection) {
        connection.deadline->stop();
        connection.socket->disconnect(this);
        connection.socket->abort();
        connection.socket->deleteLater();
    }

    WebhookServer* m_server; // only the target of queued calls; never dereferenced here
    std::chrono::milliseconds m_deadline;
    quint64 m_generation = 0;
    QTcpServer* m_listener = nullptr;
    std::unordered_map<quint64, Connection> m_active;
    quint64 m_nextId = 1;
};

// ---------------------------------------------------------------------------------------------
// The owning thread's side

WebhookServer::WebhookServer(std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent), m_queue(new Queue(this, deadline)) {
    m_handler = [](const HTTPRequest&) { return HTTPResponse::json(503, QJsonObject{{QStringLiteral("ok"), false}}); };
    m_thread.setObjectName(QStringLiteral(LUMENVANE_BUNDLE_ID ".webhook"));
    m_queue->moveToThread(&m_thread);
    m_thread.start();
}

WebhookServer::~WebhookServer() {
    // The queue is deleted on its own thread, which then ends; until the thread has ended it may
    // still post to this object, so it must be joined before this object goes.
    QMetaObject::invokeMethod(
        m_queue,
        [queue = m_queue, thread = &m_thread] {
            delete queue;
            thread->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void WebhookServer::setHandler(Handler handler) {
    if (handler)
        m_handler = std::move(handler);
}

void WebhookServer::setOnStateChange(StateHandler onStateChange) {
    m_onStateChange = std::move(onStateChange);
}

void WebhookServer::start(quint16 port) {
    stop();
    if (port == 0) {
        report(State::failed(QStringLiteral("Invalid port %1").arg(port)));
        return;
    }
    report(State::starting());
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, port, generation = m_generation] { queue->listen(port, generation); },
        Qt::QueuedConnection);
}

void WebhookServer::stop() {
    ++m_generation;
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue] { queue->stop(); }, Qt::QueuedConnection);
    report(State::stopped());
}

void WebhookServer::report(const State& state) {
    QMetaObject::invokeMethod(
        this,
        [this, state] {
            if (m_onStateChange)
                m_onStateChange(state);
        },
        Qt::QueuedConnection);
}

void WebhookServer::reportFromQueue(quint64 generation, const State& state) {
    // A listener that has since been stopped reports nothing.
    if (generation == m_generation && m_onStateChange)
        m_onStateChange(state);
}

void WebhookServer::handle(quint64 connection, const HTTPRequest& request) {
    const QPointer<WebhookServer> self(this);
    const QByteArray bytes = m_handler(request).serialized();
    if (!self)
        return;
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, connection, bytes] { queue->send(connection, bytes); }, Qt::QueuedConnection);
}

} // namespace lumenvane
