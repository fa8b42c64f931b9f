#pragma once

// Starts the real lumenvane binary in a throw-away home and talks to its webhook over loopback.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <dlfcn.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// What came back on one connection. `status` is 0 when no response arrived before the close.
struct Reply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray raw;
    // The peer closed the connection (or it failed) before the wait ended.
    bool closed = false;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    bool hasHeaderStartingWith(const QByteArray& prefix) const {
        for (const auto& header : headers)
            if (header.first.toLower().startsWith(prefix.toLower()))
                return true;
        return false;
    }
};

// Sends `bytes` as they are on a new loopback connection, ends the sending side (so a server waiting
// for more learns at once that nothing follows) unless `halfClose` is false, and collects everything
// until the server closes or `timeoutMs` passes.
inline Reply rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 10000, bool halfClose = true) {
    QTcpSocket socket;
    Reply reply;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write(bytes);
        if (halfClose) {
            // The shutdown has to follow the bytes, not overtake them.
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(timeoutMs)) {
            }
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        }
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply.raw += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { reply.closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { reply.closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    (void)QTest::qWaitFor([&] { return reply.closed; }, timeoutMs);
    if (socket.isOpen())
        reply.raw += socket.readAll();

    const qsizetype split = reply.raw.indexOf("\r\n\r\n");
    if (!reply.raw.startsWith("HTTP/1.1 ") || split < 0)
        return reply;
    reply.status = reply.raw.mid(9, 3).toInt();
    const QList<QByteArray> lines = reply.raw.left(split).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    reply.body = reply.raw.mid(split + 4);
    return reply;
}

// One well-formed request with a loopback Host and a Content-Length; like most clients, it keeps its
// sending side open until the reply has come.
inline Reply exchange(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
                      const QByteArray& body = {}) {
    return rawExchange(port,
                       method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                       10000, false);
}

// Whether the user database can be redirected to a passwd file of our own.
inline bool haveNssWrapper() {
    void* handle = ::dlopen("libnss_wrapper.so", RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

// One throw-away home with its XDG folders and a seeded defaults file, and the application running in it.
class App {
public:
    App() : m_port(freePort()) {}
    ~App() { kill(); }

    bool isValid() const { return m_home.isValid() && m_port != 0; }
    quint16 port() const { return m_port; }
    QString home() const { return m_home.path(); }
    QString filePath(const QString& relative) const { return m_home.filePath(relative); }
    QString defaultsPath() const { return filePath(".config/lumenvane/defaults.json"); }
    QString credentialsPath() const { return filePath(".local/share/lumenvane/credentials.json"); }
    QProcess* process() const { return m_process.get(); }
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }

    // Creates the folders and writes the defaults file: the webhook port plus `values`.
    bool prepare(const QJsonObject& values = {}) {
        if (!isValid())
            return false;
        QDir dir(home());
        if (!dir.mkpath(".config/lumenvane") || !dir.mkpath(".local/share") || !dir.mkpath("run"))
            return false;
        QFile::setPermissions(filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QJsonObject defaults = values;
        defaults.insert("webhookPort", m_port);
        return writeFile(defaultsPath(), QJsonDocument(defaults).toJson());
    }

    // Makes the user database name this home as the current user's, through nss_wrapper; the application
    // takes its home from there, not from $HOME.
    bool useUserDatabaseHome() {
        const passwd* me = ::getpwuid(::getuid());
        const QByteArray name = me && me->pw_name ? QByteArray(me->pw_name) : QByteArray("lumenvane");
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray gid = QByteArray::number(::getgid());
        const QByteArray passwdLine =
            name + ":x:" + uid + ':' + gid + ":Lumenvane test:" + QFile::encodeName(home()) + ":/bin/sh\n";
        if (!writeFile(filePath("nss/passwd"), passwdLine) ||
            !writeFile(filePath("nss/group"), name + ":x:" + gid + ":\n"))
            return false;
        m_nssWrapper = true;
        return true;
    }

    // Runs `path` instead of the build's binary (an installed copy).
    void setProgram(const QString& path) { m_program = path; }

    // Changes the child's environment after the defaults above are set (for a display or a bus).
    void setEnvironment(std::function<void(QProcessEnvironment&)> adjust) { m_adjustEnvironment = std::move(adjust); }

    // Starts the binary and waits until the webhook answers /health.
    bool launch(int healthTimeoutMs = 20000) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_CONFIG_HOME", filePath(".config"));
        env.insert("XDG_DATA_HOME", filePath(".local/share"));
        env.insert("XDG_RUNTIME_DIR", filePath("run"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Nothing answers here, so the keyring is found missing at once and the file store is used.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + filePath("no-bus"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (m_nssWrapper) {
            env.insert("LD_PRELOAD", "libnss_wrapper.so");
            // A sanitized build insists on its runtime coming first; nss_wrapper intercepts nothing it needs.
            const QString asan = env.value("ASAN_OPTIONS");
            env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') + "verify_asan_link_order=0");
            env.insert("NSS_WRAPPER_PASSWD", filePath("nss/passwd"));
            env.insert("NSS_WRAPPER_GROUP", filePath("nss/group"));
            // nss_wrapper opens libc with RTLD_DEEPBIND, which the sanitizer runtime refuses; the X11
            // client libraries make it do so at start-up.
            env.insert("NSS_WRAPPER_DISABLE_DEEPBIND", "1");
        }
        if (m_adjustEnvironment)
            m_adjustEnvironment(env);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setWorkingDirectory(home());
        m_process->start(m_program, {});
        if (!m_process->waitForStarted(10000)) {
            qWarning("cannot start %s: %s", qPrintable(m_program), qPrintable(m_process->errorString()));
            return false;
        }
        return waitForHealth(healthTimeoutMs);
    }

    bool waitForHealth(int timeoutMs) {
        return QTest::qWaitFor([&] { return !running() || rawExchange(m_port, healthRequest(), 2000).status == 200; },
                               timeoutMs) &&
               running();
    }

    QByteArray healthRequest() const { return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    // SIGTERM, as a session logout sends it (or another ending signal: SIGHUP from a closed terminal, SIGINT,
    // SIGQUIT); true when the process then ended cleanly with status 0.
    bool terminate(int signal = SIGTERM) {
        if (!running())
            return false;
        ::kill(pid_t(m_process->processId()), signal);
        const bool ended = m_process->waitForFinished(15000);
        collectOutput();
        return ended && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    }

    // SIGKILL: no chance to save anything.
    void kill() {
        if (!running())
            return;
        ::kill(pid_t(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10000);
        collectOutput();
    }

    // Everything the process wrote to its standard output and error, over all launches.
    QByteArray output() {
        collectOutput();
        return m_output;
    }

    QJsonObject defaults() const { return json(readFile(defaultsPath())); }

    // The usage snapshot as the store saved it in the defaults file.
    QJsonObject snapshot() const {
        const QJsonObject data = defaults().value("usage.snapshot.v1").toObject();
        return json(QByteArray::fromBase64(data.value("$data").toString().toLatin1()));
    }

    // Every regular file under the home, hidden ones included.
    QStringList files() const {
        QStringList out;
        QDirIterator it(home(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
        return out;
    }

private:
    void collectOutput() {
        if (!m_process)
            return;
        m_output += m_process->readAllStandardOutput();
        m_output += m_process->readAllStandardError();
    }

    QTemporaryDir m_home;
    quint16 m_port;
    QString m_program = QStringLiteral(LUMENVANE_BINARY);
    bool m_nssWrapper = false;
    std::function<void(QProcessEnvironment&)> m_adjustEnvironment;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

} // namespace e2e
