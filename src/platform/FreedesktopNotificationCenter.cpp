#include "platform/FreedesktopNotificationCenter.h"

#include "platform/Defaults.h"
#include "platform/XdgDirs.h"
#include "platform/dbus/ServiceTracker.h"

#include "notificationsproxy.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cmath>

namespace lumenvane {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "lumenvane.notifications")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QString::fromLatin1(NotificationsProxy::staticInterfaceName());

// No call may keep the application waiting on a server that hangs.
constexpr int kCallTimeoutMs = 5000;
// Re-checks at least this often, so a suspend or a clock change delays a due notice by little.
constexpr qint64 kMaxTimerMs = 60'000;

// The wire key of a click on the notice itself.
const QString kDefaultKey = QStringLiteral("default");

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(Defaults& defaults, const Clock& clock,
                                                             const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock), m_bus(bus),
      m_tracker(new ServiceTracker(bus, kService, this)) {
    m_icon = iconFor(QCoreApplication::applicationDirPath(), QStringList{XdgDirs::dataHome()} + XdgDirs::dataDirs());
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &FreedesktopNotificationCenter::deliverDue);

    if (m_bus.isConnected()) {
        // QtDBus finds a slot's parameter types by name, which only registered types have.
        qRegisterMetaType<QDBusMessage>();
        // Subscribed without a sender, which QtDBus would look up on the bus with a blocking call; the
        // slots check it against the server's unique name instead.
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString, QDBusMessage)));
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
        connect(m_tracker, &ServiceTracker::ownerChanged, this, &FreedesktopNotificationCenter::serverChanged);
        queryCapabilities();
    }

    loadPending();
    // Requests that fell due while the application was not running go out on the first turn of the
    // event loop, once the owner has had the chance to set the delegate.
    rearm();
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
    if (m_bus.isConnected()) {
        m_bus.disconnect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString, QDBusMessage)));
        m_bus.disconnect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    }
}

namespace {

// The application's icon in the hicolor theme under `root`, largest first; empty when it has none.
QString iconFileUnder(const QString& root) {
    const QString file = QStringLiteral("/apps/") + QString(FreedesktopNotificationCenter::appIcon);
    const QDir sizes(root + QStringLiteral("/icons/hicolor"));
    QString found;
    int largest = -1;
    for (const QString& size : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString png = sizes.filePath(size) + file + QStringLiteral(".png");
        const QString svg = sizes.filePath(size) + file + QStringLiteral(".svg");
        // "48x48", "48x48@2", "scalable": a drawing of any size counts as the largest.
        const int edge = size == QLatin1String("scalable") ? INT_MAX : size.section(u'x', 0, 0).toInt();
        for (const QString& path : {png, svg})
            if (edge > largest && QFileInfo(path).isFile()) {
                found = path;
                largest = edge;
            }
    }
    return found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
}

} // namespace

QString FreedesktopNotificationCenter::iconFor(const QString& binaryDir, const QStringList& dataDirs) {
    // In a theme of the data folders, which the server searches too: by its name.
    for (const QString& root : dataDirs)
        if (!iconFileUnder(root).isEmpty())
            return QString(appIcon);
    // Installed under a prefix the data folders do not name (share/ beside bin/), or run from the build folder
    // (which draws the icon into icons/ beside the binary): the file itself, which servers load from a file
    // URI. A name no theme of theirs has draws a broken image, or none.
    if (!binaryDir.isEmpty())
        for (const QString& root : {QDir::cleanPath(binaryDir + QStringLiteral("/../share")), binaryDir}) {
            const QString file = iconFileUnder(root);
            if (!file.isEmpty())
                return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded); // a space is no part of a URI
        }
    return QString(appIcon);
}

void FreedesktopNotificationCenter::setDelegate(Delegate* delegate) {
    m_delegate = delegate;
}

void FreedesktopNotificationCenter::setCategories(const QList<Category>& categories) {
    m_categories.clear();
    for (const Category& category : categories)
        m_categories.insert(category.identifier, category);
}

void FreedesktopNotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
    askServer([completion = std::move(completion)](bool answered) {
        if (completion)
            completion(answered);
    });
}

void FreedesktopNotificationCenter::authorizationStatus(std::function<void(AuthorizationStatus)> completion) {
    askServer([completion = std::move(completion)](bool answered) {
        if (completion)
            completion(answered ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
    });
}

void FreedesktopNotificationCenter::askServer(std::function<void(bool)> completion) {
    if (!m_bus.isConnected()) {
        // No session bus at all: the pending call would never finish.
        QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(false); });
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        m_server ? m_server->GetServerInformation() : callWellKnown(QStringLiteral("GetServerInformation")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, completion = std::move(completion)](QDBusPendingCallWatcher* w) {
                heardFrom(w->reply());
                const bool answered = !w->isError();
                if (!answered)
                    qCDebug(lcNotify) << "no notification server:" << w->error().message();
                w->deleteLater();
                completion(answered);
            });
}

void FreedesktopNotificationCenter::queryCapabilities() {
    auto* watcher = new QDBusPendingCallWatcher(
        m_server ? m_server->GetCapabilities() : callWellKnown(QStringLiteral("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        heardFrom(w->reply());
        QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

void FreedesktopNotificationCenter::serverChanged() {
    // Ids belong to the server that handed them out; a new server knows none of them.
    m_onScreen.clear();
    m_bodyMarkup = false;
    m_server = m_tracker->proxy<NotificationsProxy>(kPath, kCallTimeoutMs);
    if (m_server)
        queryCapabilities();
}

void FreedesktopNotificationCenter::heardFrom(const QDBusMessage& reply) {
    // The first server to answer a plain call; later changes of owner come from the bus, whose news of a
    // server quitting comes after that server's last answers.
    if (m_server || reply.type() != QDBusMessage::ReplyMessage)
        return;
    m_tracker->heardFrom(reply, [this](const QString&) {
        if (!m_server)
            m_server = m_tracker->proxy<NotificationsProxy>(kPath, kCallTimeoutMs);
    });
}

QDBusPendingCall FreedesktopNotificationCenter::callWellKnown(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return m_bus.asyncCall(message, kCallTimeoutMs);
}

void FreedesktopNotificationCenter::add(const Request& request) {
    if (!request.timeInterval) {
        if (m_pending.remove(request.identifier) > 0) {
            savePending();
            rearm();
        }
        present(request);
        return;
    }
    const double seconds = *request.timeInterval;
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e10) {
        qCWarning(lcNotify) << "ignoring notification request" << request.identifier << "with interval" << seconds;
        return;
    }
    Pending pending{m_clock.now().addMSecs(qint64(std::llround(std::max(0.0, seconds) * 1000.0))), request};
    pending.request.timeInterval.reset();
    m_pending.insert(request.identifier, pending);
    savePending();
    rearm();
}

void FreedesktopNotificationCenter::removePendingRequests(const QStringList& identifiers) {
    bool changed = false;
    for (const QString& identifier : identifiers)
        changed |= m_pending.remove(identifier) > 0;
    if (changed) {
        savePending();
        rearm();
    }
}

void FreedesktopNotificationCenter::removeAllPendingRequests() {
    m_pending.clear();
    m_defaults.remove(QString(pendingKey));
    rearm();
}

void FreedesktopNotificationCenter::removeDeliveredNotifications(const QStringList& identifiers) {
    for (const QString& identifier : identifiers)
        ++m_withdrawals[identifier];
    for (auto it = m_onScreen.begin(); it != m_onScreen.end();) {
        if (identifiers.contains(it->identifier)) {
            closeOnServer(it.key());
            it = m_onScreen.erase(it);
        } else {
            ++it;
        }
    }
}

void FreedesktopNotificationCenter::removeAllDeliveredNotifications() {
    ++m_deliveredEpoch;
    const QList<uint> ids = m_onScreen.keys();
    m_onScreen.clear();
    for (uint id : ids)
        closeOnServer(id);
}

void FreedesktopNotificationCenter::deliverDue() {
    const QDateTime now = m_clock.now();
    QList<Pending> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->dueAt <= now) {
            due.append(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (!due.isEmpty()) {
        savePending();
        std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) { return a.dueAt < b.dueAt; });
    }
    rearm();
    // The delegate may add or remove requests meanwhile; the due ones were taken out first.
    for (const Pending& pending : std::as_const(due))
        present(pending.request);
}

QList<QPair<QDateTime, NotificationCenter::Request>> FreedesktopNotificationCenter::pendingRequests() const {
    QList<QPair<QDateTime, Request>> result;
    for (const Pending& pending : m_pending)
        result.append({pending.dueAt, pending.request});
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return result;
}

void FreedesktopNotificationCenter::present(const Request& request) {
    PresentationOptions options = PresentationOption::banner | PresentationOption::list | PresentationOption::sound;
    if (m_delegate)
        options = m_delegate->shouldShow(request);
    if (!options.testAnyFlags(PresentationOption::banner | PresentationOption::list))
        return;
    notify(request, request.sound && options.testFlag(PresentationOption::sound));
}

void FreedesktopNotificationCenter::notify(const Request& request, bool sound) {
    if (!m_bus.isConnected())
        return;

    QStringList actions{kDefaultKey, tr("Open")};
    const auto category = m_categories.constFind(request.categoryIdentifier);
    if (category != m_categories.cend()) {
        for (const Action& action : category->actions) {
            if (action.identifier == kDefaultKey || action.identifier.isEmpty())
                continue; // would be taken for a click on the notice
            actions << action.identifier << action.title;
        }
    }

    QVariantMap hints{{QStringLiteral("desktop-entry"), QString(desktopEntry)}};
    if (sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    // A notice still on screen under the same identifier is replaced in place.
    uint replacesId = 0;
    for (auto it = m_onScreen.cbegin(); it != m_onScreen.cend(); ++it) {
        if (it->identifier == request.identifier) {
            replacesId = it.key();
            break;
        }
    }

    const QString appName = QStringLiteral("Lumenvane");
    const QString body = m_bodyMarkup ? request.body.toHtmlEscaped() : request.body;
    const QDBusPendingCall call =
        m_server ? m_server->Notify(appName, replacesId, m_icon, request.title, body, actions, hints, -1)
                 : callWellKnown(QStringLiteral("Notify"),
                                 {appName, replacesId, m_icon, request.title, body, actions, hints, int(-1)});

    const OnScreen entry{request.identifier, request.categoryIdentifier, request.data};
    const quint64 epoch = m_deliveredEpoch;
    const quint64 withdrawals = m_withdrawals.value(request.identifier);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, entry, epoch, withdrawals](QDBusPendingCallWatcher* w) {
                heardFrom(w->reply());
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    qCDebug(lcNotify) << "notice not shown:" << reply.error().message();
                    return;
                }
                const uint id = reply.value();
                if (epoch != m_deliveredEpoch || withdrawals != m_withdrawals.value(entry.identifier)) {
                    closeOnServer(id);
                    return;
                }
                // A replaced notice keeps its id; any other entry of this identifier is gone from screen.
                for (auto it = m_onScreen.begin(); it != m_onScreen.end();) {
                    if (it->identifier == entry.identifier && it.key() != id)
                        it = m_onScreen.erase(it);
                    else
                        ++it;
                }
                m_onScreen.insert(id, entry);
            });
}

void FreedesktopNotificationCenter::closeOnServer(uint id) {
    // Fire and forget: a notice the server already dropped answers with an error nobody needs.
    auto* watcher = new QDBusPendingCallWatcher(
        m_server ? m_server->CloseNotification(id) : callWellKnown(QStringLiteral("CloseNotification"), {id}), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

void FreedesktopNotificationCenter::forget(uint id) {
    m_onScreen.remove(id);
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message) {
    if (!m_tracker->isFrom(message))
        return;
    const auto it = m_onScreen.constFind(id);
    if (it == m_onScreen.cend())
        return; // another session's notice, or one already handled
    const OnScreen entry = *it;
    m_onScreen.erase(it);

    Response response;
    response.actionIdentifier = actionKey == kDefaultKey ? QString(defaultActionIdentifier) : actionKey;
    response.notificationIdentifier = entry.identifier;
    response.categoryIdentifier = entry.categoryIdentifier;
    response.data = entry.data;

    // Some servers leave the notice up after an action; it has been answered, so it goes.
    closeOnServer(id);
    if (m_delegate)
        m_delegate->actionInvoked(response);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
    Q_UNUSED(reason)
    if (m_tracker->isFrom(message))
        forget(id);
}

void FreedesktopNotificationCenter::loadPending() {
    const std::optional<QVariantMap> stored = m_defaults.dictionary(QString(pendingKey));
    if (!stored)
        return;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QVariant dueAt = entry.value(QStringLiteral("dueAt"));
        const QVariant title = entry.value(QStringLiteral("title"));
        const QVariant body = entry.value(QStringLiteral("body"));
        if (it.key().isEmpty() || dueAt.typeId() != QMetaType::QDateTime || !dueAt.toDateTime().isValid() ||
            title.typeId() != QMetaType::QString || body.typeId() != QMetaType::QString) {
            qCWarning(lcNotify) << "dropping unreadable pending notification" << it.key();
            continue;
        }
        Pending pending;
        pending.dueAt = dueAt.toDateTime();
        pending.request.identifier = it.key();
        pending.request.title = title.toString();
        pending.request.body = body.toString();
        const QVariant category = entry.value(QStringLiteral("category"));
        if (category.typeId() == QMetaType::QString)
            pending.request.categoryIdentifier = category.toString();
        // Saved under the key earlier versions wrote.
        const QVariant data = entry.value(QStringLiteral("userInfo"));
        if (data.typeId() == QMetaType::QVariantMap)
            pending.request.data = data.toMap();
        const QVariant sound = entry.value(QStringLiteral("sound"));
        pending.request.sound = sound.typeId() == QMetaType::Bool && sound.toBool();
        m_pending.insert(it.key(), pending);
    }
}

void FreedesktopNotificationCenter::savePending() {
    if (m_pending.isEmpty()) {
        m_defaults.remove(QString(pendingKey));
        return;
    }
    QVariantMap stored;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        stored.insert(it.key(), QVariantMap{
                                    {QStringLiteral("dueAt"), it->dueAt},
                                    {QStringLiteral("title"), it->request.title},
                                    {QStringLiteral("body"), it->request.body},
                                    {QStringLiteral("category"), it->request.categoryIdentifier},
                                    {QStringLiteral("userInfo"), it->request.data},
                                    {QStringLiteral("sound"), it->request.sound},
                                });
    }
    m_defaults.setValue(QString(pendingKey), stored);
}

void FreedesktopNotificationCenter::rearm() {
    if (m_pending.isEmpty()) {
        m_dueTimer.stop();
        return;
    }
    QDateTime next;
    for (const Pending& pending : std::as_const(m_pending)) {
        if (!next.isValid() || pending.dueAt < next)
            next = pending.dueAt;
    }
    const qint64 wait = std::clamp(m_clock.now().msecsTo(next), qint64(0), kMaxTimerMs);
    m_dueTimer.start(int(wait));
}

} // namespace lumenvane
