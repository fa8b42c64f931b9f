/*
 * Launches the webhook on its credential stores, posts to it over loopback, and locks or unlocks
 * the keyring over D-Bus. Launch puts the port in the fixture's settings, wraps the keychain and
 * file stores in the fallback store, attaches the spies and only then starts the controller.
 * postUsage runs the event loop while it waits, so a server on the same thread can answer it,
 * whereas the D-Bus calls block the thread.
 */
#pragma once

// One launch of the webhook against the real keychain of the test's session: the credential stores as the
// application makes them (the keychain, the file beside it, where each token is kept remembered in the
// defaults), the controller listening on a real loopback port, and a client that posts with a token.

#include "common/UsageFixture.h"
#include "platform/FallbackCredentialStore.h"
#include "platform/FileCredentialStore.h"
#include "platform/KeychainCredentialStore.h"
#include "sources/WebhookController.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace keyring {

// Port 0 lets the system pick a free one. The probe closes as it goes out of scope, which frees
// the number for the webhook to bind; 0 means that listening failed.
inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The status of a usage post with `token` to the webhook on `port`; 0 when nothing answered.
inline int postUsage(quint16 port, const QString& token) {
    const QByteArray body = R"({"provider":"claude","five_hour":{"remaining_percent":40}})";
    const QByteArray bytes = "POST /v1/usage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Authorization: Bearer " +
                             token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                             body;
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    // The request can only go out from the event loop, once the connection stands, so nothing is
    // sent before the wait below begins.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    // A refused connection never emits disconnected, so without this the wait would run its full
    // 10 seconds.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The answer counts as complete when the connection ends, so the server has to close it after
    // replying.
    if (!QTest::qWaitFor([&] { return closed; }, 10000))
        return 0;
    received += socket.readAll();
    if (!received.startsWith("HTTP/1.1 "))
        return 0;
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three from index 9 are "200".
    // Text that is no number gives 0, the same as no answer.
    return received.mid(9, 3).toInt();
}

struct Launch {
    std::unique_ptr<lumenvane::FallbackCredentialStore> credentials;
    std::unique_ptr<lumenvane::WebhookController> controller;
    std::unique_ptr<QSignalSpy> waiting;
    std::unique_ptr<QSignalSpy> answered;
    // Borrowed from the store that credentials owns, so it is valid only while credentials lives.
    lumenvane::CredentialStore* keychain = nullptr;

    // Starts listening on `port` as the application does at launch; `slowMs` until the keychain is said slow.
    Launch(UsageFixture& usage, quint16 port, int slowMs = 2000) {
        usage.settings.setWebhookPort(port);
        auto k = std::make_unique<lumenvane::KeychainCredentialStore>(QStringLiteral("Lumenvane"), slowMs);
        // The defaults belong to the fixture, so a second Launch on the same fixture starts from
        // what the first one left in them.
        k->setPlaces(&usage.defaults);
        // Taken before the move below, which leaves k empty.
        keychain = k.get();
        credentials = std::make_unique<lumenvane::FallbackCredentialStore>(
            std::move(k), std::make_unique<lumenvane::FileCredentialStore>(filePath(usage)), &usage.defaults);
        // Both spies are attached before start(), so signals sent while the controller starts are
        // recorded too.
        waiting = std::make_unique<QSignalSpy>(credentials.get(), &lumenvane::CredentialStore::waitingForKeychain);
        answered = std::make_unique<QSignalSpy>(credentials.get(), &lumenvane::CredentialStore::keychainAnswered);
        controller = std::make_unique<lumenvane::WebhookController>(usage.settings, usage.store, usage.defaults,
                                                                    *credentials, usage.clock);
        controller->start();
    }
    // The controller was given a reference to the credentials, so it goes first. Resetting both
    // here also lets them go before the spies, which are later members and would otherwise be
    // destroyed ahead of them.
    ~Launch() {
        controller.reset();
        credentials.reset();
    }

    // Lies in the fixture's folder, so launches that share a fixture share the file.
    static QString filePath(UsageFixture& usage) { return usage.dir.filePath(QStringLiteral("credentials.json")); }

    bool listening() const { return controller->state().kind() == lumenvane::WebhookServer::State::Kind::listening; }
    // The reasons told of waiting, in order.
    QList<lumenvane::CredentialStore::KeychainWait> told() const {
        QList<lumenvane::CredentialStore::KeychainWait> out;
        // Each spy entry is the argument list of one emission, and its first argument is the
        // reason.
        for (const QList<QVariant>& args : *waiting)
            out.append(args.at(0).value<lumenvane::CredentialStore::KeychainWait>());
        return out;
    }
};

// The Secret Service of the test's session, driven as the user would drive it through the keyring's own
// tools: locked, unlocked with its password.
struct SecretService {
    // The order and types of the fields make up the D-Bus signature (oayays), so a change here has
    // to be matched in both streaming operators below.
    struct Secret {
        QDBusObjectPath session;
        QByteArray parameters;
        QByteArray value;
        QString contentType;
    };

    static QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                             const QList<QVariant>& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        message.setArguments(arguments);
        // A failed or timed-out call comes back as an error message, which is why lock and unlock
        // check the type of the reply.
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
    }
    static QDBusObjectPath defaultCollection() {
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        // value(0) gives an empty variant when the reply has no arguments, where at(0) would be
        // out of range.
        return reply.arguments().value(0).value<QDBusObjectPath>();
    }
    static bool lock() {
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()})});
        // A reply alone does not show that the collection is locked, since the service may answer
        // with a prompt to be shown, so the property is read back.
        return reply.type() == QDBusMessage::ReplyMessage && locked();
    }
    static bool locked() {
        const QDBusMessage reply =
            call(defaultCollection().path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        // Get wraps its answer in a D-Bus variant, so there are two layers to take off before the
        // bool.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }
    // gnome-keyring's own way of unlocking with the password, without its prompt.
    static bool unlock(const QByteArray& password);
};

} // namespace keyring

// The macro has to stand at global scope and before the type's first use in a QVariant, so the
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(keyring::SecretService::Secret)

namespace keyring {

// beginStructure and endStructure make the four fields travel as one struct argument instead of
// four separate ones.
inline QDBusArgument& operator<<(QDBusArgument& argument, const SecretService::Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Secrets are only sent here, but registering the type with QtDBus needs both directions. The
// fields are read in the order they are written.
inline const QDBusArgument& operator>>(const QDBusArgument& argument, SecretService::Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

inline bool SecretService::unlock(const QByteArray& password) {
    // QtDBus cannot marshal a Secret held in a QVariant until the type is registered; registering
    // it again on a later call does no harm.
    qDBusRegisterMetaType<Secret>();
    const QDBusMessage session =
        call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("OpenSession"), {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // OpenSession returns its output first and the session's path second, hence index 1.
    const QDBusObjectPath path = session.arguments().value(1).value<QDBusObjectPath>();
    // A "plain" session needs no encryption parameters, so that field stays empty and the password
    // goes in as it is.
    const Secret master{path, {}, password, QStringLiteral("text/plain")};
    const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"),
                                    QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                    QStringLiteral("UnlockWithMasterPassword"),
                                    {QVariant::fromValue(defaultCollection()), QVariant::fromValue(master)});
    return reply.type() == QDBusMessage::ReplyMessage && !locked();
}

} // namespace keyring
