// Load on the webhook: usage posts over 32 concurrent loopback connections, one request per
// connection, against the real controller and server in this process, and in the same run against
// nginx answering a fixed JSON reply with "Connection: close" — the reference for what a loopback
// HTTP server on this machine can do.

#include "Targets.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "sources/WebhookController.h"
#include "support/InMemoryCredentialStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumenvane;
using Clock_ = std::chrono::steady_clock;

namespace {

// This many client threads run, each holding at most one open connection, so no more than 32
// requests are in flight at once.
constexpr int kConcurrency = 32;
// Sent before each timed run; loadWhileServing() drops their result, so start-up costs stay out of
// the figures.
constexpr int kWarmUp = 500;
constexpr int kRequests = 5000;
const QString kToken = QStringLiteral("lv_0123456789abcdef0123456789abcdef0123456789abcdef");

// Outcome of one load() run. latenciesMs holds successful requests only and failures counts the
// rest, so together they add up to the requested total.
struct Result {
    double seconds = 0;
    std::vector<double> latenciesMs;
    int failures = 0;

    // Counts successes only, over the wall time of the whole run: 4990 replies in 2 s give 2495
    // even when 10 more requests failed. A run without a duration gives 0 instead of a division by
    // zero.
    double perSecond() const { return seconds > 0 ? double(latenciesMs.size()) / seconds : 0; }
    double percentile(double p) const {
        if (latenciesMs.empty())
            return 0;
        // The latencies are joined thread by thread and so are not in order; a copy is sorted
        // because the method is const.
        std::vector<double> sorted = latenciesMs;
        std::sort(sorted.begin(), sorted.end());
        // With 5000 samples p50 reads index 2500 and p99 index 4950. The min keeps p = 100, which
        // would give 5000, on the last element.
        const size_t index = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
        return sorted[index];
    }
};

// Port 0 lets the system choose. The probe closes when it goes out of scope, which releases the
// number for the server to bind. Returns 0 when no port could be had.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// One request on a fresh connection, read until the server closes; true for a 200 reply.
bool oneRequest(quint16 port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // From here on ok carries the outcome: a failed connect skips both loops, yet the socket is
    // still closed below.
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    size_t sent = 0;
    while (ok && sent < request.size()) {
        // send may take only part of the request, so each pass continues at the offset reached.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise
        // SIGPIPE would end the whole benchmark.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? size_t(n) : 0;
    }
    std::string reply;
    char buffer[4096];
    // No Content-Length is parsed: the end of the reply is the server closing the connection. A
    // server that kept it open would hold this thread here.
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, size_t(n));
    }
    ::close(fd);
    // rfind from position 0 can match only at the very start, so this is a prefix test; an empty
    // reply fails it.
    return ok && reply.rfind("HTTP/1.1 200", 0) == 0;
}

// `total` requests spread over `kConcurrency` client threads, each with one connection at a time.
Result load(quint16 port, const std::string& request, int total) {
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    // Each thread appends to its own vector, so no lock is needed. The outer vector has its full
    // size before the threads start and is not resized while they run.
    std::vector<std::vector<double>> perThread(kConcurrency);
    std::vector<std::thread> threads;
    const auto start = Clock_::now();
    for (int t = 0; t < kConcurrency; ++t) {
        // t is captured by value because the loop goes on changing it; the other locals may be
        // captured by reference because the threads are joined before load() returns.
        threads.emplace_back([&, t] {
            // fetch_add returns the old value, so with a total of 5000 the tickets 0 to 4999 each
            // start one request, and a thread ends when it draws a higher one.
            while (next.fetch_add(1) < total) {
                const auto begin = Clock_::now();
                // A failed request uses up its ticket: it is not retried and leaves no latency
                // behind.
                if (!oneRequest(port, request)) {
                    ++failures;
                    continue;
                }
                perThread[size_t(t)].push_back(
                    std::chrono::duration<double, std::milli>(Clock_::now() - begin).count());
            }
        });
    }
    // Joining comes before both the end time and the merge: the duration then includes the slowest
    // thread, and no vector is read while still being written.
    for (std::thread& thread : threads)
        thread.join();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock_::now() - start).count();
    for (const auto& latencies : perThread)
        result.latenciesMs.insert(result.latenciesMs.end(), latencies.begin(), latencies.end());
    result.failures = failures;
    return result;
}

// Runs the load on a thread of its own while this thread's event loop keeps serving.
Result loadWhileServing(quint16 port, const std::string& request, int total) {
    Result result;
    std::thread client([&] {
        load(port, request, kWarmUp);
        result = load(port, request, total);
        // quit is queued to the application's thread and so runs inside its event loop, even if
        // the client were to finish before exec() had started.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    // The client writes result before it queues quit; the join ends the thread before result is
    // returned and before its std::thread is destroyed, which must not happen while it is
    // joinable.
    client.join();
    return result;
}

void print(const char* name, const Result& r) {
    std::printf("%-22s %9.0f req/s   p50 %6.2f ms   p99 %6.2f ms   (%zu ok, %d failed)\n", name, r.perSecond(),
                r.percentile(50), r.percentile(99), r.latenciesMs.size(), r.failures);
}

std::string usageRequest() {
    // Content-Length is taken from this string below, so the body can be edited without touching
    // the header.
    const std::string body = R"({"provider":"claude","five_hour":{"remaining_percent":40},)"
                             R"("weekly":{"remaining_percent":70}})";
    return "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken.toStdString() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// nginx under a private prefix, answering every request with a fixed JSON body and closing.
class ReferenceServer {
public:
    bool start(quint16 port) {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty() || !m_prefix.isValid())
            return false;
        const QString prefix = m_prefix.path();
        QFile config(prefix + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // The first arg() fills every %1 with the private directory, the second fills %2 with the
        // port. "daemon off" keeps nginx as the direct child that m_process watches and stops, and
        // "keepalive_timeout 0" makes it close after each reply, which oneRequest() waits for.
        config.write(QStringLiteral(R"(daemon off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:%2;
        location / {
            default_type application/json;
            return 200 '{"ok":true,"updated":["claude"]}';
        }
    }
}
)")
                         .arg(prefix)
                         .arg(port)
                         .toUtf8());
        // Closing writes the buffered text out, so nginx finds the complete configuration when it
        // starts.
        config.close();
        m_process.start(nginx, {"-p", prefix, "-c", config.fileName()});
        if (!m_process.waitForStarted(5000))
            return false;
        // Ready once it accepts connections.
        for (int i = 0; i < 200; ++i) {
            // Up to 200 attempts with 25 ms between them, so about 5 s of waiting at most when
            // connections are refused at once.
            if (oneRequest(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::fprintf(stderr, "nginx did not start: %s\n", m_process.readAllStandardError().constData());
        return false;
    }

    // Asks nginx to end and kills it after 5 s. This runs before the members are destroyed, so
    // nginx is stopped before m_prefix removes the directory it writes to.
    ~ReferenceServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QTemporaryDir m_prefix;
    QProcess m_process;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const std::string request = usageRequest();

    QTemporaryDir home;
    Defaults defaults(home.filePath(QStringLiteral("defaults.json")));
    defaults.setMinimumWriteInterval(Defaults::applicationWriteInterval); // as the application does
    AppSettings settings(defaults);
    settings.setEnabledClaude(true);
    const quint16 port = freePort();
    settings.setWebhookPort(port);
    SilentUsageNotifications notes;
    UsageStore store(settings, notes, defaults, Clock::system());
    InMemoryCredentialStore credentials;
    // The same token that usageRequest() sends as its bearer token.
    credentials.setValues({{QStringLiteral("webhookToken"), kToken}});
    WebhookController webhook(settings, store, defaults, credentials, Clock::system());
    QObject::connect(&webhook, &WebhookController::stateChanged, &app, [&](const WebhookServer::State& state) {
        if (state.kind() == WebhookServer::State::Kind::listening || state.kind() == WebhookServer::State::Kind::failed)
            app.quit();
    });
    webhook.start();
    // Runs until the handler above sees the webhook listening or failed; the check below tells the
    // two apart.
    QCoreApplication::exec();
    if (webhook.state().kind() != WebhookServer::State::Kind::listening) {
        std::fprintf(stderr, "webhook did not listen: %s\n", qPrintable(webhook.statusText()));
        return 1;
    }
    // Left connected, a later state change could call quit and end the event loop in
    // loadWhileServing() while the load was still running.
    QObject::disconnect(&webhook, &WebhookController::stateChanged, &app, nullptr);

    std::printf("%d usage posts, %d concurrent connections, one request per connection\n", kRequests, kConcurrency);
    const Result ours = loadWhileServing(port, request, kRequests);
    print("lumenvane usage posts", ours);
    // The same server on its cheapest route: what the listener costs without the store behind it.
    const Result health = loadWhileServing(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kRequests);
    print("lumenvane GET /health", health);

    ReferenceServer nginx;
    const quint16 referencePort = freePort();
    if (!nginx.start(referencePort)) {
        // The throughput target is set against the reference: without it the target is not met.
        std::printf("nginx reference: not available (install it with scripts/install-deps bench): %s\n",
                    bench::verdict(false));
        return bench::result();
    }
    // nginx receives the same bytes as the webhook did, so both sides read an equal request.
    const Result reference = loadWhileServing(referencePort, request, kRequests);
    print("nginx (static reply)", reference);

    // Without a single successful reference reply the ratio is 0, which misses the target.
    const double ratio = reference.perSecond() > 0 ? ours.perSecond() / reference.perSecond() : 0;
    if (reference.perSecond() > 0)
        std::printf("GET /health at %.2f of the reference\n", health.perSecond() / reference.perSecond());
    // All three must hold: 6000 against 10000 req/s gives 0.60 and passes the first, but a p99 of
    // exactly 5.0 ms or one failed request still misses the target.
    const bool met = ratio >= 0.5 && ours.percentile(99) < 5.0 && ours.failures == 0;
    std::printf("throughput ratio %.2f of the reference (target >= 0.50), p99 %.2f ms (target < 5 ms): %s\n", ratio,
                ours.percentile(99), bench::verdict(met));
    return bench::result();
}
