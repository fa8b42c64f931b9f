#include "platform/PortalFolderChooser.h"

#include "platform/dbus/ServiceTracker.h"

#include "portalfilechooserproxy.h"
#include "portalrequestproxy.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace lumenvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QString::fromLatin1(PortalFileChooserProxy::staticInterfaceName());
const QString kRequest = QString::fromLatin1(PortalRequestProxy::staticInterfaceName());
// Long enough for the portal to be started on demand.
constexpr int kCallTimeoutMs = 10000;

} // namespace

PortalFolderChooser::PortalFolderChooser(QObject* parent)
    : QObject(parent), m_portal(new ServiceTracker(QDBusConnection::sessionBus(), kService, this)) {
    // QtDBus finds a slot's parameter types by name, which only registered types have.
    qRegisterMetaType<QDBusMessage>();
    // Quitting ends the wait like any other way of leaving: the portal's dialog must not stay behind.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PortalFolderChooser::abandon);
    // The portal going away or handing its name over ends the wait: its dialog and its answer went with it.
    connect(m_portal, &ServiceTracker::ownerChanged, this, [this](const QString&, const QString& previous) {
        if (!isWaiting() || m_owner.isEmpty() || previous != m_owner)
            return;
        m_requestPath.clear(); // nobody left to close it
        finish({});
    });
}

PortalFolderChooser::~PortalFolderChooser() {
    abandon();
}

void PortalFolderChooser::chooseFolder(const QString& parentWindow, const QString& title, const QString& acceptLabel,
                                       const QString& start, Done done) {
    if (isWaiting()) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done({Outcome::cancelled, {}}); });
        return;
    }
    m_parentWindow = parentWindow;
    m_title = title;
    m_acceptLabel = acceptLabel;
    m_start = start;
    m_done = std::move(done);

    if (!QDBusConnection::sessionBus().isConnected()) {
        // Answered from the event loop all the same, so that callers see one order of events.
        QTimer::singleShot(0, this, [this] { finish({}); });
        return;
    }
    askVersion();
}

void PortalFolderChooser::askVersion() {
    // A plain call to the well-known name while no owner is known: a proxy made on that name would ask
    // the bus for its owner and wait for the answer.
    m_owner.clear();
    ++m_asked;
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_portal->destination(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kFileChooser << QStringLiteral("version");
    m_pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, kCallTimeoutMs), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        m_pending = nullptr;
        const QDBusMessage version = call->reply();
        if (version.type() != QDBusMessage::ReplyMessage || version.arguments().isEmpty() ||
            version.arguments().first().value<QDBusVariant>().variant().toUInt() < 3) {
            finish({});
            return;
        }
        m_portal->heardFrom(version, [this, asked = m_asked](const QString& owner) {
            if (!isWaiting() || asked != m_asked)
                return;
            if (owner.isEmpty()) {
                finish({});
                return;
            }
            m_owner = owner;
            open();
        });
    });
}

void PortalFolderChooser::open() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal answers on a request object whose path follows from our name and a token; listening
    // there before asking means no answer can come too early.
    m_token = QStringLiteral("lumenvane%1").arg(QRandomGenerator::global()->generate());
    const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
    listen(kPath + QStringLiteral("/request/") + sender + u'/' + m_token);
    if (m_requestPath.isEmpty()) {
        finish({});
        return;
    }

    QVariantMap options{
        {QStringLiteral("handle_token"), m_token}, {QStringLiteral("accept_label"), m_acceptLabel},
        {QStringLiteral("modal"), true},           {QStringLiteral("multiple"), false},
        {QStringLiteral("directory"), true},
    };
    if (!m_start.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(m_start) + '\0');
    PortalFileChooserProxy chooser(m_owner, kPath, bus);
    chooser.setTimeout(kCallTimeoutMs);
    m_pending = new QDBusPendingCallWatcher(chooser.OpenFile(m_parentWindow, m_title, options), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        m_pending = nullptr;
        const QDBusPendingReply<QDBusObjectPath> opened = *pending;
        if (opened.isError()) {
            // No request was made, so there is none to close.
            stopListening();
            finish({});
            return;
        }
        // Portals older than the token scheme name their own request object.
        const QString handle = opened.value().path();
        if (!handle.isEmpty() && handle != m_requestPath) {
            stopListening();
            listen(handle);
        }
    });
}

void PortalFolderChooser::listen(const QString& path) {
    // Subscribed without a sender, which QtDBus would look up on the bus with a blocking call even for a
    // unique name; response() hears the portal alone.
    if (QDBusConnection::sessionBus().connect(QString(), path, kRequest, QStringLiteral("Response"), this,
                                              SLOT(response(uint, QVariantMap, QDBusMessage))))
        m_requestPath = path;
}

void PortalFolderChooser::stopListening() {
    if (m_requestPath.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(QString(), m_requestPath, kRequest, QStringLiteral("Response"), this,
                                             SLOT(response(uint, QVariantMap, QDBusMessage)));
    m_requestPath.clear();
}

void PortalFolderChooser::response(uint code, const QVariantMap& results, const QDBusMessage& message) {
    if (!isWaiting() || m_owner.isEmpty() || message.service() != m_owner)
        return;
    stopListening(); // the request has ended on the portal's side
    // 0: chosen; 1: cancelled by the person; 2: ended another way, which is no choice either.
    if (code != 0) {
        finish({Outcome::cancelled, {}});
        return;
    }
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.first());
    if (!url.isLocalFile())
        finish({Outcome::cancelled, {}});
    else
        finish({Outcome::chosen, url.toLocalFile()});
}

void PortalFolderChooser::abandon() {
    if (!isWaiting())
        return;
    if (!m_requestPath.isEmpty())
        PortalRequestProxy(m_owner, m_requestPath, QDBusConnection::sessionBus()).Close(); // no one waits for the reply
    m_done = nullptr;
    finish({});
}

void PortalFolderChooser::finish(const Result& result) {
    stopListening();
    delete m_pending; // its answer no longer matters
    m_pending = nullptr;
    m_owner.clear();
    if (!m_done)
        return;
    // Cleared first: the callback may ask again, or delete this chooser.
    const Done done = std::move(m_done);
    m_done = nullptr;
    done(result);
}

} // namespace lumenvane
