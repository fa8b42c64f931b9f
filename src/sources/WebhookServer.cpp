/*
 * Runs a one-request-per-connection HTTP listener on its own thread and hands each parsed request
 * to a handler on the owning thread. Bytes go from accept() through receive() into parse(); a
 * complete request is queued to handle(), and its serialized reply is queued back to send() and
 * flush(). The connection table belongs to the server thread, so the two sides share no locks and
 * refer to a connection by its id instead of a pointer. Each start or stop gets a new generation
 * number, which lets the owning thread discard listener reports that arrive too late.
 */
#include "sources/WebhookServer.h"

#include "model/Text.h"

#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumenvane {

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// Accepts letters, digits and the 15 listed marks, the characters allowed in a header name.
bool isTokenChar(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    // The range test must come before the narrowing to char: U+0121 would otherwise shrink to 0x21
    // and pass as '!'.
    return u < 0x80 && std::char_traits<char>::find("!#$%&'*+-.^_`|~", 15, char(u)) != nullptr;
}

// Tab is let through. Since lines are split only at CR LF pairs, this is also what catches a lone
// CR or LF left inside a header value.
bool hasControlCharacter(const QString& s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

// Starts again from the first byte on every call and keeps no state, so receive() can pass the
// whole grown buffer after each read.
WebhookServer::ParseResult WebhookServer::parse(const QByteArray& buffer) {
    const qsizetype blank = buffer.indexOf("\r\n\r\n");
    // With 16384 bytes and no blank line, the head could end at byte 16385 at the earliest, so
    // waiting is pointless. At 16383 bytes ending in CR LF CR, one more byte still makes a head of
    // exactly the allowed size.
    if (blank < 0)
        return buffer.size() >= kMaxHeadBytes ? ParseResult::invalid() : ParseResult::incomplete();
    const qsizetype headEnd = blank + 4;
    if (headEnd > kMaxHeadBytes)
        return ParseResult::invalid();

    // Stateless makes a UTF-8 sequence cut off at the end of the head an error instead of
    // something to be continued. The error flag is meaningful only after the conversion to QString
    // below has run.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString head = decoder(QByteArrayView(buffer.constData(), blank));
    if (decoder.hasError())
        return ParseResult::invalid();

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    // Splitting at every single space makes the count strict: two spaces after the method give
    // four parts, one of them empty, and the request is refused.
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
        // A blank is not a token character, so "Host : x" and continuation lines that begin with a
        // space are refused here, if not already for lacking a colon.
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return ParseResult::invalid();
        const QString value = Text::trimmedBlanks(QStringView(line).mid(colon + 1));
        const QString key = name.toLower();
        // Names are compared in lower case, so "Content-Length" and "content-length" together
        // count as a duplicate. Refusing duplicates means there is never a choice between two
        // lengths or two hosts.
        if (request.headers.contains(key) || hasControlCharacter(value))
            return ParseResult::invalid();
        request.headers.insert(key, value);
    }

    // Only Content-Length framing is spoken; anything else could desynchronise the body.
    if (request.headers.contains(QStringLiteral("transfer-encoding")))
        return ParseResult::invalid();

    // Only the literal address is accepted, alone or with a colon after it. "localhost:8080" is
    // refused, and so is any other name that merely resolves to the loopback address.
    const auto host = request.headers.constFind(QStringLiteral("host"));
    if (host == request.headers.cend() ||
        (*host != QLatin1String("127.0.0.1") && !host->startsWith(QLatin1String("127.0.0.1:"))))
        return ParseResult::invalid();

    // Without a Content-Length header the length is 0, and the request is complete at its blank
    // line.
    const std::optional<qint64> length =
        Text::digits(request.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    // Judged from the header alone, before the body arrives: 262144 may go on, 262145 is refused
    // at once.
    if (!length || *length > kMaxContentLength)
        return ParseResult::invalid();
    // For a 100-byte head and a length of 20, this waits until the buffer holds 120 bytes.
    if (buffer.size() - headEnd < *length)
        return ParseResult::incomplete();

    // Bytes beyond the declared length are left out and never become a second request.
    request.body = buffer.mid(headEnd, *length);
    const QString& target = requestLine.at(1);
    const qsizetype query = target.indexOf(u'?');
    // The query is dropped, so "/a?b=1" gives the path "/a".
    request.path = query < 0 ? target : target.left(query);
    request.method = requestLine.at(0).toUpper();
    return ParseResult::complete(std::move(request));
}

// ---------------------------------------------------------------------------------------------
// The server thread: listener, connection table, deadlines and sends. Nothing here is touched
// from another thread; the owning thread talks to it only through queued calls.

class WebhookServer::Queue : public QObject {
public:
    // Runs on the owning thread, before the move to the server thread. Listeners, notifiers and
    // timers are created later, on the server thread, because they must live where their events
    // are handled.
    Queue(WebhookServer* server, std::chrono::milliseconds deadline) : m_server(server), m_deadline(deadline) {}
    ~Queue() override { stop(); }

    // Expects no current listener, since m_listener is simply overwritten. WebhookServer::start()
    // ensures this by queuing stop() ahead of this call.
    void listen(quint16 port, quint64 generation) {
        // Set before anything is reported, because report() stamps each state with this number.
        m_generation = generation;
        auto* listener = new Listener(this);
        listener->onIncoming = [this](qintptr descriptor) { accept(int(descriptor)); };
        // Loopback only: the webhook is never reachable from another machine.
        if (!listener->listen(QHostAddress(QHostAddress::LocalHost), port)) {
            // The message is read from the listener, so it has to be built before the delete.
            const State failed = State::failed(describe(*listener, port));
            delete listener;
            report(failed);
            return;
        }
        connect(listener, &QTcpServer::acceptError, this,
                [this, listener, port] { report(State::failed(describe(*listener, port))); });
        m_listener = listener;
        report(State::listening(port));
    }

    void stop() {
        if (m_listener) {
            m_listener->disconnect(this);
            // A descriptor delivered from here on is closed at once instead of entering the table
            // that is being emptied.
            m_listener->onIncoming = [](qintptr descriptor) { ::close(int(descriptor)); };
            m_listener->close();
            m_listener->deleteLater();
            m_listener = nullptr;
        }
        std::unordered_map<quint64, Connection*> taken;
        taken.swap(m_active);
        for (auto& [id, connection] : taken)
            cancel(connection);
    }

    // The reply to a request handed to the owning thread; the connection may be gone by now.
    void send(quint64 id, const QByteArray& bytes) {
        // Ids are not reused, unlike descriptor numbers, so a late reply finds nothing rather than
        // someone else's connection.
        const auto it = m_active.find(id);
        if (it != m_active.end())
            sendAndClose(id, it->second, bytes);
    }

private:
    // Hands over each accepted descriptor instead of wrapping it in a QTcpSocket: a QTcpSocket
    // closes itself when the peer ends its side, which would drop the reply to a client that
    // half-closes after its request.
    class Listener : public QTcpServer {
    public:
        using QTcpServer::QTcpServer;
        std::function<void(qintptr)> onIncoming;

    protected:
        // The base implementation is not called, so no QTcpSocket is made and ownership of the
        // descriptor passes to accept(), which closes it or stores it in a Connection.
        void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
    };

    class Connection : public QObject {
    public:
        Connection(int descriptor, QObject* parent)
            : QObject(parent), fd(descriptor), reader(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
              writer(new QSocketNotifier(fd, QSocketNotifier::Write, this)), deadline(new QTimer(this)) {
            // A socket is writable nearly all the time, so this notifier would fire continuously;
            // flush() enables it only when a send would block.
            writer->setEnabled(false);
            deadline->setSingleShot(true);
            // A coarse timer may fire up to 5 % early, cutting a client off before its time is up.
            deadline->setTimerType(Qt::PreciseTimer);
        }
        ~Connection() override {
            // After cancel() the value is -1, which prevents a second close of a number that may
            // already belong to another connection.
            if (fd >= 0)
                ::close(fd);
        }

        // Declared before the notifiers because members are initialised in this order and both
        // notifiers are built from it.
        int fd;
        QSocketNotifier* reader;
        QSocketNotifier* writer;
        QTimer* deadline;
        QByteArray buffer;
        QByteArray outgoing;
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

    void accept(int fd) {
        // With 32 connections open, the next one is closed without a reply. Non-blocking mode is
        // essential: a blocking recv() or send() would stall every other connection on this
        // thread.
        if (m_active.size() >= size_t(kMaxConnections) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
            ::close(fd);
            return;
        }
        const quint64 id = m_nextId++;
        auto* connection = new Connection(fd, this);
        // The slots capture the id, not the pointer, so a signal that comes after removal finds no
        // entry and does nothing.
        connect(connection->deadline, &QTimer::timeout, this, [this, id] { close(id); });
        connect(connection->reader, &QSocketNotifier::activated, this, [this, id] { receive(id); });
        connect(connection->writer, &QSocketNotifier::activated, this, [this, id] { flush(id); });
        m_active.emplace(id, connection);
        // Started once and never restarted by traffic, so the time covers reading, the handler's
        // work and sending the reply.
        connection->deadline->start(m_deadline);
    }

    // One read of at most maxReadBytes, then a look at the grown buffer.
    void receive(quint64 id) {
        const auto it = m_active.find(id);
        if (it == m_active.end())
            return;
        Connection* connection = it->second;
        const qsizetype had = connection->buffer.size();
        // Grows the buffer by the full read size, then cuts it back to what arrived: with 100
        // bytes held and 500 read, it goes to 65636 and then 600. A failed read brings it back to
        // 100.
        connection->buffer.resize(had + maxReadBytes);
        const ssize_t n = ::recv(connection->fd, connection->buffer.data() + had, size_t(maxReadBytes), 0);
        connection->buffer.resize(had + qMax<ssize_t>(n, 0));
        // These are not failures of the connection; the notifier fires again when there is
        // something to read.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            // The peer finished or failed before a whole request arrived.
            close(id);
            return;
        }
        // Counts bytes actually received, so 278529 gets 413. An excessive Content-Length in a
        // smaller buffer is refused by parse() with 400 instead.
        if (connection->buffer.size() > kMaxBufferBytes) {
            refuse(id, connection, 413, QStringLiteral("Body too large"));
            return;
        }
        ParseResult result = parse(connection->buffer);
        switch (result.kind()) {
        case ParseResult::Kind::incomplete:
            return;
        case ParseResult::Kind::invalid:
            refuse(id, connection, 400, QStringLiteral("Malformed HTTP request"));
            return;
        case ParseResult::Kind::complete:
            // Reading stops while the handler works. Otherwise the end of input from a client that
            // half-closes would reach the n <= 0 branch and close the connection before its reply.
            connection->reader->setEnabled(false);
            connection->buffer = {};
            QMetaObject::invokeMethod(
                m_server, [server = m_server, id, request = result.request()] { server->handle(id, request); },
                Qt::QueuedConnection);
            return;
        }
    }

    // Answers directly on the server thread, without involving the handler or the owning thread.
    void refuse(quint64 id, Connection* connection, int status, const QString& error) {
        const QJsonObject body{{QStringLiteral("error"), error}, {QStringLiteral("ok"), false}};
        sendAndClose(id, connection, HTTPResponse::json(status, body).serialized());
    }

    // The connection stays in the table (its deadline pending) until everything is sent.
    void sendAndClose(quint64 id, Connection* connection, const QByteArray& bytes) {
        connection->reader->setEnabled(false);
        connection->buffer = {};
        connection->outgoing = bytes;
        // May close the connection before returning, so callers must not use it afterwards.
        flush(id);
    }

    void flush(quint64 id) {
        const auto it = m_active.find(id);
        if (it == m_active.end())
            return;
        Connection* connection = it->second;
        while (!connection->outgoing.isEmpty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an ordinary error instead of a
            // SIGPIPE, which would end the process by default.
            const ssize_t n = ::send(connection->fd, connection->outgoing.constData(),
                                     size_t(connection->outgoing.size()), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Leaves the unsent rest in outgoing; the notifier calls flush() again once the
                // socket has room.
                connection->writer->setEnabled(true);
                return;
            }
            if (n < 0)
                break; // a failed send closes the connection all the same
            // A send may take only part: of 1000 bytes with 400 sent, 600 stay for the next round.
            connection->outgoing.remove(0, n);
        }
        // Bytes the client sent beyond the request would make the close a reset, which can
        // destroy the reply before the client reads it; take what is already here.
        char sink[4096];
        // Ends at the first read that finds nothing, and after 64 rounds of 4096 bytes (262144) at
        // the latest, so a client that keeps sending cannot hold the thread.
        for (int i = 0; i < 64 && ::recv(connection->fd, sink, sizeof sink, 0) > 0; ++i) {
        }
        close(id);
    }

    void close(quint64 id) {
        const auto it = m_active.find(id);
        if (it == m_active.end())
            return;
        Connection* connection = it->second;
        m_active.erase(it);
        cancel(connection);
    }

    static void cancel(Connection* connection) {
        // Notifiers go before the descriptor, whose number the next connection may reuse.
        connection->reader->setEnabled(false);
        connection->writer->setEnabled(false);
        connection->deadline->stop();
        ::close(connection->fd);
        connection->fd = -1;
        // Deletion is deferred because close() can be running inside a signal from this
        // connection's own notifier or timer.
        connection->deleteLater();
    }

    WebhookServer* m_server; // only the target of queued calls; never dereferenced here
    std::chrono::milliseconds m_deadline;
    quint64 m_generation = 0;
    Listener* m_listener = nullptr;
    std::unordered_map<quint64, Connection*> m_active;
    quint64 m_nextId = 1;
};

// ---------------------------------------------------------------------------------------------
// The owning thread's side

WebhookServer::WebhookServer(std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent), m_queue(new Queue(this, deadline)) {
    // Ensures there is always something to call, since handle() does not test for an empty
    // handler.
    m_handler = [](const HTTPRequest&) { return HTTPResponse::json(503, QJsonObject{{QStringLiteral("ok"), false}}); };
    m_thread.setObjectName(QStringLiteral(LUMENVANE_BUNDLE_ID ".webhook"));
    // Works only for an object without a parent, which is why the queue is created without one and
    // deleted by hand in the destructor.
    m_queue->moveToThread(&m_thread);
    m_thread.start();
}

WebhookServer::~WebhookServer() {
    // The queue is deleted on its own thread, which then ends; until the thread has ended it may
    // still post to this object, so it must be joined before this object goes.
    QMetaObject::invokeMethod(
        m_queue,
        [queue = m_queue, thread = &m_thread] {
            // Calls queued earlier run first. Deleting here runs Queue::stop() on the thread that
            // owns the sockets, notifiers and timers.
            delete queue;
            thread->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

// An empty handler is ignored and the previous one stays, which keeps m_handler callable.
void WebhookServer::setHandler(Handler handler) {
    if (handler)
        m_handler = std::move(handler);
}

void WebhookServer::setOnStateChange(StateHandler onStateChange) {
    m_onStateChange = std::move(onStateChange);
}

void WebhookServer::start(quint16 port) {
    stop();
    // Must be caught here, because QTcpServer takes port 0 as a request for any free port.
    if (port == 0) {
        report(State::failed(QStringLiteral("Invalid port %1").arg(port)));
        return;
    }
    // Posted before the listen call is queued, so "starting" is delivered ahead of the listener's
    // result.
    report(State::starting());
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, port, generation = m_generation] { queue->listen(port, generation); },
        Qt::QueuedConnection);
}

void WebhookServer::stop() {
    // Makes reports already on their way outdated: a first start() listens as generation 1, a
    // stop() raises this to 2, and a late "listening" marked 1 is dropped.
    ++m_generation;
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue] { queue->stop(); }, Qt::QueuedConnection);
    // Reported without waiting for the server thread, so the port may still be held for a moment
    // when this is delivered.
    report(State::stopped());
}

// Queued even though it stays on the same thread, so the state handler never runs inside start()
// or stop(). These states carry no generation and are not filtered.
void WebhookServer::report(const State& state) {
    QMetaObject::invokeMethod(
        this,
        [this, state] {
            if (m_onStateChange)
                m_onStateChange(state);
        },
        Qt::QueuedConnection);
}

// Runs on the owning thread, where m_generation is also changed, so the comparison needs no lock.
void WebhookServer::reportFromQueue(quint64 generation, const State& state) {
    // A listener that has since been stopped reports nothing.
    if (generation == m_generation && m_onStateChange)
        m_onStateChange(state);
}

void WebhookServer::handle(quint64 connection, const HTTPRequest& request) {
    // The handler is outside code and may delete this server; the guard is tested before m_queue
    // is touched again.
    const QPointer<WebhookServer> self(this);
    const QByteArray bytes = m_handler(request).serialized();
    if (!self)
        return;
    QMetaObject::invokeMethod(
        m_queue, [queue = m_queue, connection, bytes] { queue->send(connection, bytes); }, Qt::QueuedConnection);
}

} // namespace lumenvane
