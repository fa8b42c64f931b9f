#pragma once

#include "sources/HTTPRequest.h"
#include "sources/HTTPResponse.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>

namespace lumenvane {

// The network half of the loopback webhook: listens on 127.0.0.1 only, reads one request per
// connection, hands it to the handler on the owning (main) thread, sends the reply and closes.
//
// All socket work runs on one thread of the server's own; the owning thread only calls start(),
// stop() and receives requests and states. Neither side ever waits for the other.
class WebhookServer : public QObject {
    Q_OBJECT
public:
    // The listener's state as reported to the owning thread.
    class State {
    public:
        enum class Kind { listening, failed, stopped, starting };

        static State listening(quint16 port) { return State(Kind::listening, port, {}); }
        static State failed(const QString& message) { return State(Kind::failed, 0, message); }
        static State stopped() { return State(Kind::stopped, 0, {}); }
        static State starting() { return State(Kind::starting, 0, {}); }

        Kind kind() const { return m_kind; }
        // The port of `listening`, else 0.
        quint16 port() const { return m_port; }
        // The message of `failed`, else empty.
        QString message() const { return m_message; }

        friend bool operator==(const State& a, const State& b) {
            return a.m_kind == b.m_kind && a.m_port == b.m_port && a.m_message == b.m_message;
        }

    private:
        State(Kind kind, quint16 port, QString message) : m_kind(kind), m_port(port), m_message(std::move(message)) {}
        Kind m_kind;
        quint16 m_port;
        QString m_message;
    };

    // What the bytes received so far on one connection amount to.
    class ParseResult {
    public:
        enum class Kind {
            complete,   // a whole request; `request()` holds it
            incomplete, // an acceptable beginning: wait for more bytes
            invalid     // can never become an acceptable request
        };

        static ParseResult complete(HTTPRequest request) { return ParseResult(Kind::complete, std::move(request)); }
        static ParseResult incomplete() { return ParseResult(Kind::incomplete, {}); }
        static ParseResult invalid() { return ParseResult(Kind::invalid, {}); }

        Kind kind() const { return m_kind; }
        const HTTPRequest& request() const { return m_request; }

        friend bool operator==(const ParseResult& a, const ParseResult& b) {
            return a.m_kind == b.m_kind && a.m_request == b.m_request;
        }

    private:
        ParseResult(Kind kind, HTTPRequest request) : m_kind(kind), m_request(std::move(request)) {}
        Kind m_kind;
        HTTPRequest m_request;
    };

    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;
    using StateHandler = std::function<void(const State&)>;

    // Header block, including the blank line that ends it.
    static constexpr qsizetype kMaxHeadBytes = 16384;
    static constexpr qint64 kMaxContentLength = 262144;
    static constexpr qsizetype kMaxBufferBytes = kMaxHeadBytes + kMaxContentLength;
    static constexpr qint64 maxReadBytes = 65536;
    static constexpr int kMaxConnections = 32;
    static constexpr std::chrono::milliseconds defaultDeadline{10000};

    // `deadline`: how long a connection may stay open, counted from its acceptance.
    explicit WebhookServer(std::chrono::milliseconds deadline = defaultDeadline, QObject* parent = nullptr);
    ~WebhookServer() override;

    // Called on the owning thread for every complete request; until set it answers 503 {"ok":false}.
    void setHandler(Handler handler);
    // Called on the owning thread with every state, in the order they were reported.
    void setOnStateChange(StateHandler onStateChange);

    // Stops whatever runs, then listens on 127.0.0.1 at `port`: reports stopped, starting, then
    // listening(port) or failed(message). Port 0 reports failed("Invalid port 0") and listens nowhere.
    void start(quint16 port);
    // Stops listening, closes every connection (no deadline fires afterwards) and reports stopped.
    void stop();

    // Pure: turns all bytes received so far on one connection into a request, or says that more
    // bytes are needed, or that these bytes can never be accepted.
    static ParseResult parse(const QByteArray& buffer);

private:
    class Queue;

    void report(const State& state);
    void reportFromQueue(quint64 generation, const State& state);
    void handle(quint64 connection, const HTTPRequest& request);

    Handler m_handler;
    StateHandler m_onStateChange;
    QThread m_thread;
    Queue* m_queue = nullptr;
    // Bumped by every stop(): listener reports of an earlier start are dropped on arrival.
    quint64 m_generation = 0;
};

} // namespace lumenvane
