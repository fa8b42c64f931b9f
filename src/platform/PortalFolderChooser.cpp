#include "platform/PortalFolderChooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace lumenvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// Long enough for the portal to be started on demand.
constexpr int kCallTimeoutMs = 10000;

// Runs a call without blocking the event loop, so a portal in this very process (a test's) can answer.
QDBusMessage callAndWait(const QDBusConnection& bus, const QDBusMessage& call) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, kCallTimeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

} // namespace

// Takes the request's one Response signal.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    std::optional<uint> code;
    QVariantMap results;

signals:
    void answered();

public slots:
    void response(uint response, const QVariantMap& values) {
        if (code)
            return;
        code = response;
        results = values;
        emit answered();
    }
};

PortalFolderChooser::Result PortalFolderChooser::chooseFolder(const QString& parentWindow, const QString& title,
                                                              const QString& acceptLabel, const QString& start) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};

    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kFileChooser << QStringLiteral("version");
    const QDBusMessage version = callAndWait(bus, get);
    if (version.type() != QDBusMessage::ReplyMessage || version.arguments().isEmpty() ||
        version.arguments().first().value<QDBusVariant>().variant().toUInt() < 3)
        return {};

    // The portal answers on a request object whose path follows from our name and a token; listening
    // there before asking means no answer can come too early.
    const QString token = QStringLiteral("lumenvane%1").arg(QRandomGenerator::global()->generate());
    const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
    const QString expected = kPath + QStringLiteral("/request/") + sender + u'/' + token;
    PortalResponse response;
    const auto listen = [&](const QString& path) {
        return bus.connect(QString(), path, kRequest, QStringLiteral("Response"), &response,
                           SLOT(response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& path) {
        bus.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &response,
                       SLOT(response(uint, QVariantMap)));
    };
    if (!listen(expected))
        return {};

    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("OpenFile"));
    QVariantMap options{
        {QStringLiteral("handle_token"), token}, {QStringLiteral("accept_label"), acceptLabel},
        {QStringLiteral("modal"), true},         {QStringLiteral("multiple"), false},
        {QStringLiteral("directory"), true},
    };
    if (!start.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(start) + '\0');
    open << parentWindow << title << options;
    const QDBusMessage opened = callAndWait(bus, open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().isEmpty()) {
        stopListening(expected);
        return {};
    }
    // Portals older than the token scheme name their own request object.
    const QString handle = opened.arguments().first().value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != expected && !response.code) {
        stopListening(expected);
        listen(handle);
    }

    if (!response.code) {
        QEventLoop loop;
        QDBusServiceWatcher gone(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
        QObject::connect(&response, &PortalResponse::answered, &loop, &QEventLoop::quit);
        loop.exec();
    }
    stopListening(handle.isEmpty() ? expected : handle);
    if (!response.code)
        return {};
    // 0: chosen; 1: cancelled by the person; 2: ended another way, which is no choice either.
    if (*response.code != 0)
        return {Outcome::cancelled, {}};
    const QStringList uris = response.results.value(QStringLiteral("uris")).toStringList();
    const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.first());
    if (!url.isLocalFile())
        return {Outcome::cancelled, {}};
    return {Outcome::chosen, url.toLocalFile()};
}

} // namespace lumenvane

#include "PortalFolderChooser.moc"
