/*
 * Drives a real WebhookServer over loopback TCP and compares its replies byte for byte with ones
 * built here. startServer() installs callbacks that record states and requests in the fixture,
 * while a Client gathers reply bytes until the server closes. The callbacks are expected on the
 * test's own thread and the client sockets live there too, so a test has to keep the event loop
 * turning, through the QTRY_ macros or qWait, to see them progress. init() empties the records
 * before a test, and cleanup() destroys the server before checking the thread flag.
 */
#include "sources/WebhookServer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace lumenvane;
using namespace std::chrono_literals;
using State = WebhookServer::State;

namespace {

// Port 0 is not a valid webhook port, so tests take one the system just handed out.
quint16 freePort() {
    QTcpServer probe;
    // The probe stops listening when it is destroyed on return, which leaves the port free for the
    // caller. A result of 0 means no port was obtained.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Extra headers must each bring their own CRLF, because the blank line follows them directly.
// Content-Length is written only for a non-empty body: 13 bytes give "Content-Length: 13", a plain
// GET gives no such header.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                   const QByteArray& extraHeaders = {}) {
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.isEmpty())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// A reply as it must arrive, written out here rather than by the code under test.
QByteArray wire(const QByteArray& status, const QByteArray& contentType, const QByteArray& body) {
    // Tests compare whole replies, so the order and spelling of these headers are part of what is
    // checked.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray jsonReply(const QByteArray& status, const QByteArray& json) {
    return wire(status, "application/json; charset=utf-8", json);
}

QByteArray malformed() {
    return jsonReply("400 Bad Request", R"({"error":"Malformed HTTP request","ok":false})");
}

// A real loopback client that collects everything the server sends until it closes.
class Client {
public:
    explicit Client(quint16 port) {
        // Both lambdas capture this, so a Client must stay at one address; tests that need many
        // keep them behind unique_ptr. They run only while this thread processes events or waits
        // on the socket.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] {
            m_closed = true;
            m_openFor = m_since.elapsed();
        });
        m_since.start();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_connected = m_socket.waitForConnected(5000);
    }
    bool connected() const { return m_connected; }
    bool closed() const { return m_closed; }
    // Milliseconds from the start of connecting until the close was seen; the server closed no later.
    qint64 openFor() const { return m_openFor; }
    QByteArray received() const { return m_received; }

    // Hands the bytes to the kernel before returning, so that separate calls arrive separately.
    void send(const QByteArray& bytes) {
        m_socket.write(bytes);
        // Ends early if a wait fails or nothing is written for 5 seconds, so a stuck peer cannot
        // hang the test.
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
        }
    }
    void close() { m_socket.close(); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
    bool m_closed = false;
    QElapsedTimer m_since;
    // Stays -1 until the close is seen, so a client that is still open cannot pass for one that
    // lasted a deadline.
    qint64 m_openFor = -1;
};

} // namespace

class TestWebhookServer : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<WebhookServer> m_server;
    QList<State> m_states;
    QList<HTTPRequest> m_requests;
    // Sticky within a test: one callback on a wrong thread is enough to fail it in cleanup().
    bool m_offMainThread = false;
    quint16 m_port = 0;

    // A server whose handler echoes the path, listening on a fresh port.
    void startServer(std::chrono::milliseconds deadline = WebhookServer::defaultDeadline) {
        m_server = std::make_unique<WebhookServer>(deadline);
        m_server->setOnStateChange([this](const State& state) {
            m_offMainThread |= QThread::currentThread() != thread();
            m_states.append(state);
        });
        m_server->setHandler([this](const HTTPRequest& r) {
            // Only noted here, because QVERIFY expands to a plain return and cannot be used in a
            // lambda that returns a response.
            m_offMainThread |= QThread::currentThread() != thread();
            m_requests.append(r);
            return HTTPResponse::json(200, QJsonObject{{"ok", true}, {"path", r.path}});
        });
        m_port = freePort();
        QVERIFY(m_port != 0);
        m_server->start(m_port);
        // Waits for any settled state, not just listening, so that a failed start ends the wait at
        // once and shows up in the comparison below.
        QTRY_VERIFY(!m_states.isEmpty() && m_states.last().kind() != State::Kind::starting &&
                    m_states.last().kind() != State::Kind::stopped);
        QCOMPARE(m_states, (QList<State>{State::stopped(), State::starting(), State::listening(m_port)}));
    }

    // What the handler above answers, with the solidus escaped as the replies write it.
    static QByteArray okReply(const char* path) {
        // For "/health" the body is {"ok":true,"path":"\/health"}, which makes Content-Length 29:
        // the added backslash counts too.
        return jsonReply("200 OK", R"({"ok":true,"path":")" + QByteArray(path).replace("/", "\\/") + R"("})");
    }

private slots:
    void init() {
        m_states.clear();
        m_requests.clear();
        m_offMainThread = false;
    }

    void cleanup() {
        // The server goes first, so that callbacks made while it shuts down are still covered by
        // the check.
        m_server.reset();
        QVERIFY(!m_offMainThread);
    }

    void answersOneRequestThenCloses() {
        startServer();
        Client client(m_port);
        QVERIFY(client.connected());
        // Asking to keep the connection changes nothing: one request, one reply, closed.
        client.send(request("get", "/health?verbose=1", {}, "Connection: keep-alive\r\n"));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/health"));
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().method, QStringLiteral("GET"));
        QCOMPARE(m_requests.first().headers.value("connection"), QStringLiteral("keep-alive"));
    }

    void answersOnlyTheFirstRequestOfAConnection() {
        startServer();
        Client client(m_port);
        // Both requests go out in one write, so the second may already be in the server's buffer
        // when the first is answered. It must reach neither the handler nor the reply.
        client.send(request("GET", "/first") + request("GET", "/second"));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/first"));
        QCOMPARE(m_requests.size(), 1);
    }

    void defaultHandlerIsUnavailable() {
        // Uses its own server because startServer() would install a handler, and the reply without
        // one is what is tested.
        WebhookServer server;
        bool listening = false;
        server.setOnStateChange([&](const State& s) { listening = s.kind() == State::Kind::listening; });
        const quint16 port = freePort();
        server.start(port);
        QTRY_VERIFY(listening);
        Client client(port);
        client.send(request("GET", "/health"));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), jsonReply("503 Service Unavailable", R"({"ok":false})"));
    }

    void requestInSmallPieces() {
        startServer();
        Client client(m_port);
        const QByteArray bytes = request("POST", "/v1/usage", "{\"claude\":{}}");
        // Sends all but the last byte, three at a time. The request is 77 bytes, so i runs from 0
        // to 75 and qMin cuts the final piece to the single byte at index 75, leaving index 76 for
        // later.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 3)
            client.send(bytes.mid(i, qMin<qsizetype>(3, bytes.size() - 1 - i)));
        // Turns the event loop so that a premature reply or handler call would have time to show
        // before the checks.
        QTest::qWait(100);
        QVERIFY(client.received().isEmpty());
        QVERIFY(m_requests.isEmpty());
        client.send(bytes.right(1));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/v1/usage"));
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().body, QByteArray("{\"claude\":{}}"));
    }

    void headAndBodyInSeparateReads() {
        startServer();
        Client client(m_port);
        const QByteArray body(100000, 'x'); // more than one read's worth
        const QByteArray bytes = request("POST", "/v1/usage", body);
        // Sends the head alone. It is complete and announces 100000 bytes, so the server has to
        // hold the request back until the body has followed.
        client.send(bytes.left(bytes.size() - body.size()));
        QTest::qWait(100);
        QVERIFY(!client.closed());
        QVERIFY(m_requests.isEmpty());
        client.send(body);
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/v1/usage"));
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().body, body);
    }

    // A client that ends its side once the request is out (as `nc -N` does) still gets its reply.
    void halfClosedPeerStillGetsItsReply() {
        startServer();
        // A plain socket is used because shutdown() with SHUT_WR can end the sending side alone
        // and leave the receiving side open for the reply.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const QByteArray bytes = request("GET", "/health");
        QCOMPARE(::send(fd, bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        QByteArray received;
        bool ended = false;
        // The socket is non-blocking because the handler runs on this thread: a blocking recv()
        // would keep it from being called. Each try drains what has arrived, then lets QTRY_VERIFY
        // turn the event loop.
        QTRY_VERIFY([&] {
            char chunk[4096];
            ssize_t n;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                received.append(chunk, n);
            // Zero means the server ended the stream, and EAGAIN only that nothing has arrived
            // yet. Other errors also end the wait, and the comparison below then shows what was
            // received.
            ended |= n == 0 || (n < 0 && errno != EAGAIN);
            return ended;
        }());
        ::close(fd);
        QCOMPARE(received, okReply("/health"));
    }

    // A reply larger than the socket buffers goes out in several sends.
    void largeReplyIsSentWhole() {
        startServer();
        const HTTPResponse big{200, QByteArray(8 * 1024 * 1024, 'z'), QStringLiteral("text/plain")};
        bool handled = false;
        // Replaces the echoing handler before the client connects, so this request is not recorded
        // in m_requests.
        m_server->setHandler([&](const HTTPRequest&) {
            handled = true;
            return big;
        });
        Client client(m_port);
        client.send(request("GET", "/big"));
        QTRY_VERIFY(handled);
        // The client reads nothing for a while, so the server's sends back up.
        QThread::msleep(300);
        QTRY_VERIFY(client.closed());
        const QByteArray expected = wire("200 OK", "text/plain", big.body);
        // Sizes are compared first for a readable failure. The contents then go through QVERIFY,
        // which does not print the 8 MiB operands.
        QCOMPARE(client.received().size(), expected.size());
        QVERIFY(client.received() == expected);
    }

    void malformedRequestGetsOne400() {
        startServer();
        Client client(m_port);
        client.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), malformed());
        QVERIFY(m_requests.isEmpty());
    }

    void headWithoutEndGets400AtTheLimit() {
        startServer();
        Client client(m_port);
        // No blank line ever comes. The 20047 bytes sent exceed the 16384-byte head that
        // largestRequestIsAccepted() gets through, so the server must answer without waiting for
        // the end of the head.
        client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + QByteArray(20000, 'a'));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), malformed());
    }

    // Content-Length is within limits; the bytes after the body push the buffer over.
    void oversizedBufferGets413() {
        startServer();
        Client client(m_port);
        const QByteArray start = "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 262144\r\nX-Fill: ";
        // Pads the head to exactly 16384 bytes, the 4 being the closing CRLF pair. start is 74
        // bytes long, so the fill is 16306.
        const QByteArray head = start + QByteArray(16384 - start.size() - 4, 'a') + "\r\n\r\n";
        QCOMPARE(head.size(), 16384);
        const QByteArray all = head + QByteArray(262144, 'b') + "c";
        QCOMPARE(all.size(), 278529);
        // Everything but the last body byte, then that byte together with the one extra.
        client.send(all.left(all.size() - 2));
        QTest::qWait(100);
        QVERIFY(!client.closed());
        client.send(all.right(2));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), jsonReply("413 Payload Too Large", R"({"error":"Body too large","ok":false})"));
        QVERIFY(m_requests.isEmpty());
    }

    void largestRequestIsAccepted() {
        startServer();
        Client client(m_port);
        const QByteArray start = "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 262144\r\nX-Fill: ";
        const QByteArray head = start + QByteArray(16384 - start.size() - 4, 'a') + "\r\n\r\n";
        // Head and body total 16384 + 262144 = 278528 bytes, one fewer than the buffer that gets a
        // 413 in oversizedBufferGets413().
        client.send(head + QByteArray(262144, 'b'));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/v1/usage"));
    }

    void connectionLimit() {
        startServer();
        std::vector<std::unique_ptr<Client>> clients;
        // These clients send nothing, so each keeps its slot occupied while the limit is tested.
        for (int i = 0; i < WebhookServer::kMaxConnections; ++i) {
            clients.push_back(std::make_unique<Client>(m_port));
            QVERIFY(clients.back()->connected());
        }
        Client extra(m_port);
        // The connection over the limit is closed without a single byte of reply, and those
        // already open are left alone.
        QTRY_VERIFY(extra.closed());
        QVERIFY(extra.received().isEmpty());
        for (const auto& client : clients)
            QVERIFY(!client->closed());

        // One of the 32 finishes; its slot is free once the server has closed it.
        clients.front()->send(request("GET", "/health"));
        QTRY_VERIFY(clients.front()->closed());
        QCOMPARE(clients.front()->received(), okReply("/health"));

        Client next(m_port);
        next.send(request("GET", "/next"));
        QTRY_VERIFY(next.closed());
        QCOMPARE(next.received(), okReply("/next"));
        // Starts at 1 because the first client has been answered and closed. Serving the newcomer
        // must not have cost the others their connections.
        for (size_t i = 1; i < clients.size(); ++i)
            QVERIFY(!clients[i]->closed());
    }

    void deadlineClosesWithoutReply() {
        startServer(300ms);
        Client idle(m_port);
        Client partial(m_port);
        // Announces 10 body bytes but sends 4, so the request stays incomplete. Running out of
        // time gives neither this client nor the silent one an error reply.
        partial.send("POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n1234");
        QTRY_VERIFY_WITH_TIMEOUT(idle.closed() && partial.closed(), 5000);
        QVERIFY(idle.received().isEmpty());
        QVERIFY(partial.received().isEmpty());
        QVERIFY(m_requests.isEmpty());
    }

    // The deadline is a lower bound: a client still has the whole time, wherever its connection falls
    // between the timer's wake-ups.
    void deadlineNeverClosesEarly() {
        constexpr auto deadline = 1000ms;
        startServer(deadline);
        std::vector<std::unique_ptr<Client>> clients;
        // Acceptances spread over half a second, so that some fall just before every point a sloppy timer
        // would round its wake-up to.
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<Client>(m_port));
            QVERIFY(clients.back()->connected());
            // Twenty steps of 25 ms take about 500 ms, half the deadline, so the first client is
            // not yet due when the last one connects.
            QTest::qWait(25);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->closed(); }), 5000);
        for (const auto& client : clients)
            QVERIFY2(client->openFor() >= deadline.count() - 1, QByteArray::number(client->openFor()));
    }

    void addressInUse() {
        // Keeps listening until the test ends, so the port is still taken when the server tries
        // it.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const quint16 port = holder.serverPort();
        WebhookServer server;
        QList<State> states;
        server.setOnStateChange([&](const State& s) { states.append(s); });
        server.start(port);
        QTRY_COMPARE(states.size(), 3);
        QCOMPARE(states, (QList<State>{State::stopped(), State::starting(),
                                       State::failed(QStringLiteral("Port %1 is already in use").arg(port))}));
    }

    void portZeroIsInvalid() {
        WebhookServer server;
        QList<State> states;
        server.setOnStateChange([&](const State& s) { states.append(s); });
        server.start(0);
        // Two states, not three: port 0 is turned down before the server ever reports starting.
        QTRY_COMPARE(states.size(), 2);
        QCOMPARE(states, (QList<State>{State::stopped(), State::failed(QStringLiteral("Invalid port 0"))}));
    }

    void startingAgainMovesTheListener() {
        startServer();
        const quint16 first = m_port;
        const quint16 second = freePort();
        // Drops the states from startServer(), so the list below holds only what the two restarts
        // report.
        m_states.clear();
        m_server->start(first);
        // Follows at once, with no turn of the event loop in between. Each start reports stopped
        // and then starting, but the first port must never be reported as listening again.
        m_server->start(second);
        QTRY_VERIFY(m_states.contains(State::listening(second)));
        // Leaves time for a late report from the superseded start, which would make the exact
        // comparison fail.
        QTest::qWait(100);
        QCOMPARE(m_states, (QList<State>{State::stopped(), State::starting(), State::stopped(), State::starting(),
                                         State::listening(second)}));
        QTcpServer probe;
        QVERIFY2(probe.listen(QHostAddress::LocalHost, first), "the first port is still held");
        Client client(second);
        client.send(request("GET", "/health"));
        QTRY_VERIFY(client.closed());
        QCOMPARE(client.received(), okReply("/health"));
    }

    void stopClosesEverything() {
        startServer(300ms);
        Client idle(m_port);
        Client partial(m_port);
        partial.send("GET /health HTTP/1.1\r\n");
        Client answered(m_port);
        answered.send(request("GET", "/late"));
        // Makes sure the handler has run for /late before stop() is called. How much of that reply
        // gets out is left open: only the closing of this client is checked.
        QTRY_COMPARE(m_requests.size(), 1);
        m_server->stop();
        // The 200 ms allowed is shorter than the 300 ms deadline, so leaving fresh connections to
        // time out would be too slow to pass.
        QTRY_VERIFY_WITH_TIMEOUT(idle.closed() && partial.closed() && answered.closed(), 200);
        QVERIFY(idle.received().isEmpty());
        QVERIFY(partial.received().isEmpty());
        QTRY_COMPARE(m_states.last(), State::stopped());

        // Nothing listens any more, and nothing is reported once the old deadlines have passed.
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(!refused.waitForConnected(2000));
        const auto before = m_states;
        // Twice the 300 ms deadline, so timers left over from the closed connections would have
        // fired by now.
        QTest::qWait(600);
        QCOMPARE(m_states, before);

        // A restart on the same port starts afresh: its connections get their own full deadline.
        m_server->start(m_port);
        QTRY_COMPARE(m_states.last(), State::listening(m_port));
        Client fresh(m_port);
        fresh.send(request("GET", "/again"));
        QTRY_VERIFY(fresh.closed());
        QCOMPARE(fresh.received(), okReply("/again"));
    }
};

QTEST_GUILESS_MAIN(TestWebhookServer)
#include "TestWebhookServer.moc"
