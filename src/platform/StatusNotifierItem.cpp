#include "platform/StatusNotifierItem.h"

#include "platform/dbus/ServedObject.h"
#include "platform/dbus/ServiceTracker.h"

#include "dbuspropertiesproxy.h"
#include "statusnotifierwatcherproxy.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QThreadPool>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <chrono>
#include <optional>
#include <cstdio>
#include <utility>
#include <vector>

namespace lumenvane {

namespace {

const QString kPrivateBusPrefix = QStringLiteral("lumenvane-item-");

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The items' health checks, taken when the thread is awake anyway: a check runs in the first turn of the
// event loop inside its window, and a timer wakes the thread only when no turn came by the window's end. So
// the items' checks share one wakeup, and in an idle application ride on the wakeups of its other timers.
class HealthRounds : public QObject {
public:
    // The rounds of this application; none is made when `make` is false.
    static HealthRounds* instance(bool make) {
        static QPointer<HealthRounds> rounds;
        if (!rounds && make && QCoreApplication::instance())
            rounds = new HealthRounds(QCoreApplication::instance());
        return rounds;
    }

    // `check` runs once, in a turn between `earliestMs` and `latestMs` (steady clock); it replaces what
    // `owner` had waiting.
    void schedule(const QObject* owner, qint64 earliestMs, qint64 latestMs, std::function<void()> check) {
        m_due[owner] = Due{earliestMs, latestMs, std::move(check)};
        arm();
    }
    void leave(const QObject* owner) {
        if (m_due.erase(owner))
            arm();
    }

private:
    explicit HealthRounds(QObject* parent) : QObject(parent) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &HealthRounds::run);
        // Emitted once a turn, before the thread waits for its next event.
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                if (m_earliest <= steadyMs())
                    run();
            });
    }

    void arm() {
        m_earliest = std::numeric_limits<qint64>::max();
        if (m_due.empty()) {
            m_timer.stop();
            return;
        }
        qint64 latest = std::numeric_limits<qint64>::max();
        for (const auto& [owner, due] : m_due) {
            m_earliest = std::min(m_earliest, due.earliestMs);
            latest = std::min(latest, due.latestMs);
        }
        m_timer.start(int(std::clamp<qint64>(latest - steadyMs(), 0, std::numeric_limits<int>::max())));
    }

    void run() {
        const qint64 now = steadyMs();
        std::vector<std::function<void()>> ready;
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (it->second.earliestMs <= now) {
                ready.push_back(std::move(it->second.check));
                it = m_due.erase(it);
            } else {
                ++it;
            }
        }
        arm();
        // A check schedules its next one itself.
        for (const std::function<void()>& check : ready)
            check();
    }

    struct Due {
        qint64 earliestMs;
        qint64 latestMs;
        std::function<void()> check;
    };
    std::map<const QObject*, Due> m_due;
    qint64 m_earliest = std::numeric_limits<qint64>::max();
    QTimer m_timer;
};

} // namespace

StatusNotifierItem::StatusNotifierItem(const QDBusConnection& bus, const QString& id, const QString& title, int number,
                                       QObject* parent)
    : QObject(parent), m_bus(bus), m_id(id), m_title(title),
      m_serviceName(
          QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(number)),
      m_menu(new DBusMenu), m_noMenu(new DBusMenu), m_face(nullptr) {
    registerSniTypes();
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { announce(); });
    m_toolTip.title = title;
    m_menu->actOn(this);
    m_noMenu->actOn(this);
    m_face = new StatusNotifierItemFace(faceValues(), this,
                                        [this](StatusNotifierItemFace::Call call, QPoint at) { faceCalled(call, at); });
    // Sent from here, right away: what the item sends next (a registration, a reply) comes after it.
    for (auto [signal, name] :
         {std::pair(&StatusNotifierItem::NewIcon, "NewIcon"), std::pair(&StatusNotifierItem::NewToolTip, "NewToolTip"),
          std::pair(&StatusNotifierItem::NewTitle, "NewTitle")})
        connect(this, signal, this, [this, member = name] { announceChange(QString::fromLatin1(member)); });
    connect(this, &StatusNotifierItem::NewStatus, this,
            [this](const QString& status) { announceChange(QStringLiteral("NewStatus"), {status}); });
    connect(this, &StatusNotifierItem::XAyatanaNewLabel, this, [this](const QString& label, const QString& guide) {
        announceChange(QStringLiteral("XAyatanaNewLabel"), {label, guide});
    });
}

StatusNotifierItem::StatusNotifierItem(OwnConnection, const QString& id, const QString& title, int number,
                                       QObject* parent)
    : StatusNotifierItem(QDBusConnection(QString()), id, title, number, parent) {
    openConnection();
}

void StatusNotifierItem::openConnection() {
    static int count = 0;
    const QString name = kPrivateBusPrefix + QString::number(++count);
    m_busPending = true;
    QPointer<StatusNotifierItem> self(this);
    ConnectionOpener opener = m_opener ? m_opener : [](const QString& connectionName) {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    };
    QThreadPool::globalInstance()->start([name, self, opener] {
        const QDBusConnection bus = opener(name);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [name, self, bus] {
                // An item gone meanwhile leaves its connection to be closed here.
                if (self)
                    self->connectionOpened(bus);
                else
                    QDBusConnection::disconnectFromBus(name);
            },
            Qt::QueuedConnection);
    });
}

StatusNotifierItem::~StatusNotifierItem() {
    if (HealthRounds* rounds = HealthRounds::instance(false))
        rounds->leave(this);
    takeOffBus();
    disposeServed(m_face);
    disposeServed(m_menu);
    disposeServed(m_noMenu);
    if (m_ownsBus)
        closeConnection();
}

void StatusNotifierItem::takeOffBus() {
    if (m_on.published) {
        releaseName();
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterObject(QString::fromLatin1(DBusMenu::kPath));
        m_bus.unregisterObject(QString::fromLatin1(kWithheldMenuPath));
        m_bus.disconnect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                         QStringLiteral("StatusNotifierItemUnregistered"), this,
                         SLOT(watcherDropped(QString, QDBusMessage)));
        m_bus.disconnect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                         QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered(QDBusMessage)));
    }
    m_on.published = false;
    m_on.watcher.reset();
    m_on.watcherCalls.reset();
    m_on.watcherProperties.reset();
}

void StatusNotifierItem::closeConnection() {
    const QString name = m_bus.name();
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

void StatusNotifierItem::setHealthCheck(int intervalMs, int timeoutMs) {
    m_healthIntervalMs = intervalMs;
    m_pingTimeoutMs = timeoutMs;
    if (m_on.published && m_ownsBus)
        scheduleHealth(m_healthIntervalMs);
}

void StatusNotifierItem::scheduleHealth(qint64 inMs) {
    // Half a period either way: wide enough to hold a wakeup of any other timer of the same period.
    const qint64 now = steadyMs();
    if (HealthRounds* rounds = HealthRounds::instance(true))
        rounds->schedule(this, now + inMs / 2, now + inMs + inMs / 2, [this] { checkHealth(); });
}

quint64 StatusNotifierItem::callsAnswered() const {
    return m_face->answered() + m_menu->answered();
}

void StatusNotifierItem::checkHealth(bool watched) {
    if (m_busPending)
        return;
    if (m_replacing && !m_on.published) {
        // The last try to open a new connection failed: another.
        closeConnection();
        m_ownsBus = false;
        m_publishWanted = true;
        m_announceWanted = m_followsWatcher;
        openConnection();
        return;
    }
    if (!m_on.published || !m_ownsBus)
        return;
    // Without the main connection there is no one to ask: no answer would say nothing of the item's.
    if (!QDBusConnection::sessionBus().isConnected()) {
        m_quietPing.reset();
        scheduleHealth(m_healthIntervalMs);
        return;
    }
    // The question of the last check, looked at now: its answer woke no one.
    if (m_quietPing && !watched) {
        const QDBusPendingCall call = *m_quietPing;
        const QDBusError::ErrorType error = call.isFinished() ? call.error().type() : QDBusError::NoError;
        if (call.isFinished() && !call.isError()) {
            m_quietPing.reset();
            ++m_ping;
        } else if (call.isFinished() && error != QDBusError::NoReply && error != QDBusError::Timeout) {
            // Not there to answer at all (its connection was dropped, say).
            m_quietPing.reset();
            reopen(call.error().message());
            return;
        } else if (const qint64 waited = steadyMs() - m_quietPingSentMs; waited < m_pingTimeoutMs) {
            scheduleHealth(std::min<qint64>(m_healthIntervalMs, m_pingTimeoutMs - waited));
            return;
        } else {
            m_quietPing.reset();
            pingUnanswered(m_ping);
            return;
        }
    }
    m_quietPing.reset();
    // A question from the process's main connection comes through the bus, as a tray's would: it is answered
    // only while the item's connection is read and its face answers (a question from the item's own connection
    // would be answered inside the process). The wait is timed here; the call's own limit is longer, so that
    // an answer still counts while an unanswered question is judged.
    QDBusMessage ping =
        QDBusMessage::createMethodCall(m_bus.baseService(), QString::fromLatin1(kItemPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ping << QString::fromLatin1(kItemInterface) << QStringLiteral("Status");
    const quint64 number = ++m_ping;
    m_pingCalls = callsAnswered();
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(ping, 3 * m_pingTimeoutMs);
    if (!watched) {
        // Judged at the next check: an answer in time wakes nobody (the bus thread keeps it), and the items'
        // checks share their rounds.
        m_quietPing = call;
        m_quietPingSentMs = steadyMs();
        scheduleHealth(m_healthIntervalMs);
        return;
    }
    // A connection that looked deaf is judged by timers of its own, at once.
    auto* pending = new QDBusPendingCallWatcher(call, this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (number != m_ping)
            return;
        const QDBusError error = w->error();
        if (!w->isError()) {
            ++m_ping;
            scheduleHealth(m_healthIntervalMs);
        } else if (error.type() != QDBusError::NoReply && error.type() != QDBusError::Timeout) {
            // Not there to answer at all (its connection was dropped, say).
            reopen(error.message());
        }
    });
    QTimer::singleShot(m_pingTimeoutMs, this, [this, number] { pingUnanswered(number); });
}

void StatusNotifierItem::pingUnanswered(quint64 number) {
    if (number != m_ping)
        return;
    // Calls answered meanwhile: the connection is read, and the question waits behind others (a flood).
    if (callsAnswered() != m_pingCalls) {
        checkHealth(true);
        return;
    }
    // Whether the thread that reads the connection turns at all: the face lives there.
    auto threadFreeAt = std::make_shared<std::atomic<qint64>>(-1);
    QMetaObject::invokeMethod(
        m_face, [threadFreeAt] { threadFreeAt->store(steadyMs()); }, Qt::QueuedConnection);
    QTimer::singleShot(m_pingTimeoutMs, this, [this, number, threadFreeAt] { judgeUnanswered(number, threadFreeAt); });
}

void StatusNotifierItem::judgeUnanswered(quint64 number, const std::shared_ptr<std::atomic<qint64>>& threadFreeAt) {
    if (number != m_ping)
        return;
    // A thread held all along (one long call, or a flood to another item) would read a new connection no sooner:
    // the question is asked again. So it is when calls were answered meanwhile.
    const qint64 freeAt = threadFreeAt->load();
    if (freeAt < 0 || callsAnswered() != m_pingCalls) {
        checkHealth(true);
        return;
    }
    // The thread was free, and a connection that is read would then have read the question: given half a
    // wait after that to show it did.
    const qint64 since = steadyMs() - freeAt;
    if (since < m_pingTimeoutMs / 2) {
        QTimer::singleShot(int(m_pingTimeoutMs / 2 - since), this,
                           [this, number, threadFreeAt] { judgeUnanswered(number, threadFreeAt); });
        return;
    }
    reopen(QStringLiteral("no answer in %1 ms while its connection answered nothing and was free to")
               .arg(m_pingTimeoutMs));
}

void StatusNotifierItem::reopen(const QString& reason) {
    std::fprintf(stderr,
                 "lumenvane: item %s stopped answering on the session bus (%s); it comes back on a new "
                 "connection\n",
                 qPrintable(m_serviceName), qPrintable(reason));
    ++m_ping;
    m_quietPing.reset();
    takeOffBus();
    closeConnection();
    m_ownsBus = false;
    ++m_announcement; // answers still on their way belong to the old connection
    m_retry.stop();
    m_on = {};
    m_replacing = true;
    m_publishWanted = true;
    m_announceWanted = m_followsWatcher;
    if (!m_followsWatcher)
        connect(this, &StatusNotifierItem::republished, this, &StatusNotifierItem::watcherAppeared,
                Qt::SingleShotConnection);
    openConnection();
}

void StatusNotifierItem::connectionOpened(const QDBusConnection& bus) {
    m_busPending = false;
    m_bus = bus;
    m_ownsBus = true;
    if (!m_bus.isConnected())
        std::fprintf(stderr, "lumenvane: item %s has no connection to the session bus: %s\n", qPrintable(m_serviceName),
                     qPrintable(m_bus.lastError().message()));
    if (!std::exchange(m_publishWanted, false))
        return;
    // Told as for an item without a watcher: the caller shows it some other way. An item that was on the bus
    // before tries again.
    if (!publishNow()) {
        m_announceWanted = false;
        noWatcherFound();
        if (m_replacing)
            scheduleHealth(m_healthIntervalMs);
        return;
    }
    m_replacing = false;
}

bool StatusNotifierItem::publish(bool announceNow) {
    if (m_busPending) {
        m_publishWanted = true;
        m_announceWanted = m_announceWanted || announceNow;
        return true;
    }
    const bool wasPublished = m_on.published;
    if (!publishNow())
        return false;
    if (announceNow && !wasPublished)
        announce();
    return true;
}

bool StatusNotifierItem::publishNow() {
    if (m_on.published)
        return true;
    if (!m_bus.isConnected())
        return false;
    // Served where the connection's messages are read: see StatusNotifierItemFace.
    m_face->serveOn(m_bus);
    serveFromBusThread(m_face, m_bus);
    serveFromBusThread(m_menu, m_bus);
    serveFromBusThread(m_noMenu, m_bus);
    if (!m_bus.registerObject(QString::fromLatin1(kItemPath), m_face, QDBusConnection::ExportAdaptors) ||
        !m_bus.registerObject(QString::fromLatin1(DBusMenu::kPath), m_menu, QDBusConnection::ExportAdaptors) ||
        !m_bus.registerObject(QString::fromLatin1(kWithheldMenuPath), m_noMenu, QDBusConnection::ExportAdaptors)) {
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterObject(QString::fromLatin1(DBusMenu::kPath));
        return false;
    }
    m_on.published = true;
    // Owner changes are followed before the owner is asked for (as GDBus's name watching does), so a
    // watcher that restarts in between is heard of; an answer that comes after a change is stale.
    m_on.watcher = std::make_unique<ServiceTracker>(m_bus, QString::fromLatin1(kWatcherService));
    connect(m_on.watcher.get(), &ServiceTracker::ownerChanged, this, [this](const QString& newOwner) {
        ++m_ownerChanges;
        m_retry.stop();
        setWatcherOwner(newOwner);
        if (newOwner.isEmpty()) {
            noWatcherFound();
            return;
        }
        // Learnt now, so that the registration need not wait for it when its turn comes: the items of a
        // pass register back to back.
        if (m_on.watcherKind == WatcherKind::unknown)
            checkWatcherKind();
        followWatcher();
    });
    // From any sender, checked against the watcher's owner in the slot: subscribing by the well-known
    // name would make Qt look its owner up and wait for the answer.
    m_bus.connect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                  QStringLiteral("StatusNotifierItemUnregistered"), this, SLOT(watcherDropped(QString, QDBusMessage)));
    // A host that (re)appears behind a watcher that stayed (Cinnamon's applet behind xapp-sn-watcher) may
    // find the watcher has lost items on the way: the watcher says so, and the items register again.
    m_bus.connect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                  QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered(QDBusMessage)));
    // The item registers by its name (GNOME's shell aside, see registerNow): a watcher keys the item by
    // that name, never by its connection's unique name, which some watchers take for a prefix of others
    // (xapp-sn-watcher drops ":1.21"'s item when ":1.2" leaves).
    requestName(kNameAttempts);
    lookUpOwner();
    if (m_ownsBus)
        scheduleHealth(m_healthIntervalMs);
    emit republished();
    return true;
}

void StatusNotifierItem::followWatcher() {
    if (m_followsWatcher)
        announce();
    else {
        m_announceWanted = false;
        emit watcherAppeared();
    }
}

void StatusNotifierItem::hostRegistered(const QDBusMessage& message) {
    if (!m_on.watcher || !m_on.watcher->isFrom(message) || !m_on.taken)
        return;
    followWatcher();
}

void StatusNotifierItem::lookUpOwner() {
    if (!m_on.watcher || m_on.ownerLookup)
        return;
    m_on.ownerLookup = true;
    const quint64 changes = m_ownerChanges;
    const auto answered = [this, changes](const std::optional<QString>& owner, const QString& error) {
        m_on.ownerLookup = false;
        // An owner change heard meanwhile said more recently who owns the name.
        if (changes != m_ownerChanges)
            return;
        if (owner)
            setWatcherOwner(*owner);
        if (!std::exchange(m_announceWanted, false))
            return;
        if (m_on.ownerKnown && m_on.watcherOwner.isEmpty())
            noWatcherFound();
        else if (m_on.ownerKnown && !m_expectedOwner.isEmpty() && m_on.watcherOwner != m_expectedOwner) {
            // Another watcher than the one the items before this went to: they go to it again first.
            m_expectedOwner.clear();
            emit watcherAppeared();
        } else if (m_on.ownerKnown)
            registerNow();
        else {
            // The bus itself did not answer: asked again, as a registration would be.
            retryLater(error);
            emit hostChecked(false);
        }
    };
    m_on.watcher->lookUp([answered](const QString& owner) { answered(owner, {}); },
                         [answered](const QString& error) { answered(std::nullopt, error); });
}

void StatusNotifierItem::setWatcherOwner(const QString& owner) {
    m_on.ownerKnown = true;
    m_noWatcher = owner.isEmpty();
    if (owner == m_on.watcherOwner && (owner.isEmpty() || m_on.watcherCalls))
        return;
    // A GNOME shell that starts looks for items by their names: the name goes before it can.
    if (m_on.watcherKind == WatcherKind::gnomeShell)
        releaseName();
    if (m_on.watcherKind != WatcherKind::checking)
        m_on.watcherKind = WatcherKind::unknown;
    m_on.watcherOwner = owner;
    m_on.watcherCalls.reset();
    m_on.watcherProperties.reset();
    if (owner.isEmpty())
        return;
    const QString path = QString::fromLatin1(kWatcherPath);
    m_on.watcherCalls = m_on.watcher->proxy<StatusNotifierWatcherProxy>(path, m_callTimeoutMs);
    m_on.watcherProperties = m_on.watcher->proxy<DBusPropertiesProxy>(path, m_callTimeoutMs);
}

void StatusNotifierItem::noWatcherFound() {
    ++m_announcement; // an answer still on its way is void now
    m_announceWanted = false;
    m_noWatcher = true;
    setHostAvailable(false);
    setListed(false, {});
    emit hostChecked(false);
}

void StatusNotifierItem::retryLater(const QString& reason) {
    // Said once per run of failures, not at every try.
    if (m_retryDelayMs == 0)
        std::fprintf(stderr, "lumenvane: the tray did not take item %s (%s); asking again\n", qPrintable(m_serviceName),
                     qPrintable(reason));
    m_retryDelayMs = m_retryDelayMs == 0 ? m_firstRetryMs : std::min(m_retryDelayMs * 2, kLongestRetryMs);
    m_retry.start(m_retryDelayMs);
}

void StatusNotifierItem::announce(const QString& expectedOwner) {
    m_retry.stop();
    m_expectedOwner = expectedOwner;
    m_announceWanted = true;
    if (m_busPending || !m_on.published)
        return;
    // No watcher, or another than expected, as this connection last heard: asked again, since a watcher
    // that has just started may not be heard of here yet while another item's connection already
    // registers with it. The answer comes after any owner change this connection has yet to hear of.
    if (!m_on.ownerKnown || m_on.watcherOwner.isEmpty() ||
        (!expectedOwner.isEmpty() && expectedOwner != m_on.watcherOwner)) {
        m_on.ownerKnown = false;
        lookUpOwner();
        return;
    }
    registerNow();
}

void StatusNotifierItem::registerNow() {
    if (m_on.watcherKind == WatcherKind::unknown || m_on.watcherKind == WatcherKind::checking) {
        m_on.registerWaiting = true;
        checkWatcherKind();
        return;
    }
    // GNOME's extension keys an item registered by object path by its connection and path, exactly, and
    // follows an item registered by name through a watch of its own that races the item's first reading
    // (it then drops the item). It also adds, when it starts, every item it finds holding such a name,
    // under that name: the name is held only while the shell has the item. Every other watcher gets the
    // name, held for good.
    if (m_on.watcherKind == WatcherKind::gnomeShell)
        releaseName();
    else if (m_on.nameState == NameState::none)
        requestName(kNameAttempts);
    // The watcher looks the name up when it is given one: asked only once the name is the item's.
    if (m_on.nameState == NameState::asking) {
        m_on.registerWaiting = true;
        return;
    }
    m_announceWanted = false;
    m_expectedOwner.clear();
    const quint64 number = ++m_announcement;
    // To the watcher the item knows of: a registration meant for a watcher that has just quit does not
    // reach its successor, which hears of the item again in its own pass.
    m_on.watcherCalls->setTimeout(m_callTimeoutMs);
    // By its bus name, as KDE's items do; by object path (the watcher then keys it by the connection) for
    // GNOME's shell, or when another connection holds that name.
    const bool byName = m_on.watcherKind == WatcherKind::other && m_on.nameState == NameState::held;
    const QString service = byName ? m_serviceName : QString::fromLatin1(kItemPath);
    // A registration by name may come from any connection: those of a process's own-connection items all go
    // through its main one, where calls arrive in the order sent, so that its items can register back to
    // back and still in order (waiting for each answer let another program's item land between them).
    const bool carried = byName && m_ownsBus && QDBusConnection::sessionBus().isConnected();
    const auto send = [&]() -> QDBusPendingCall {
        if (!carried)
            return m_on.watcherCalls->RegisterStatusNotifierItem(service);
        QDBusMessage message = QDBusMessage::createMethodCall(m_on.watcherOwner, QString::fromLatin1(kWatcherPath),
                                                              QString::fromLatin1(kWatcherService),
                                                              QStringLiteral("RegisterStatusNotifierItem"));
        message << service;
        return QDBusConnection::sessionBus().asyncCall(message, m_callTimeoutMs);
    };
    auto* pending = new QDBusPendingCallWatcher(send(), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        if (number != m_announcement)
            return;
        const QDBusError error = watcher->error();
        // The watcher asked has gone: whether another took its place is asked of the bus (this
        // connection may not have heard of it yet), and only without one does the caller show the
        // item some other way. A watcher that failed to answer (a busy shell at login) or refused is
        // asked again, a little later each time.
        if (watcher->isError() && (error.type() == QDBusError::ServiceUnknown ||
                                   error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))) {
            m_on.ownerKnown = false;
            m_announceWanted = true;
            lookUpOwner();
            return;
        }
        if (!watcher->isError()) {
            m_retryDelayMs = 0;
            if (m_on.watcherKind == WatcherKind::gnomeShell && m_on.nameState == NameState::none)
                requestName(kNameAttempts);
        }
        setHostAvailable(!watcher->isError());
        if (m_hostAvailable && !std::exchange(m_on.taken, true))
            signalEverything();
        if (m_hostAvailable)
            checkListed();
        else
            retryLater(error.message());
        emit hostChecked(m_hostAvailable);
    });
    if (carried)
        emit registrationSent();
}

bool StatusNotifierItem::namesMe(const QString& entry) const {
    // Watchers list an item as its bus name or its connection's unique name, followed by its object
    // path ("/..." or "@/..." in GNOME's extension) or alone.
    const QString name = entry.left(entry.indexOf(QRegularExpression(QStringLiteral("[/@]"))));
    return name == m_serviceName || name == m_bus.baseService();
}

void StatusNotifierItem::checkListed() {
    if (!m_on.watcherProperties)
        return;
    const quint64 number = m_announcement;
    m_on.watcherProperties->setTimeout(5000);
    auto* pending =
        new QDBusPendingCallWatcher(m_on.watcherProperties->Get(QString::fromLatin1(kWatcherService),
                                                                QStringLiteral("RegisteredStatusNotifierItems")),
                                    this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        if (number != m_announcement)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A watcher that does not keep the list cannot be asked; take the registration's word.
        if (reply.isError()) {
            setListed(true, {});
            return;
        }
        const QStringList items = reply.value().variant().toStringList();
        const bool found = std::any_of(items.cbegin(), items.cend(), [this](const QString& e) { return namesMe(e); });
        setListed(found, found ? QString() : QStringLiteral("it is not on the tray's list after registering"));
    });
}

void StatusNotifierItem::watcherDropped(const QString& item, const QDBusMessage& message) {
    if (!m_on.watcher || !m_on.watcher->isFrom(message))
        return;
    if (m_listed && namesMe(item))
        setListed(false, {});
}

void StatusNotifierItem::setListed(bool listed, const QString& reason) {
    const bool wasListed = m_listed;
    m_listed = listed;
    // Told once per drop, while a watcher runs: a tray that quits drops every item, which is no news.
    if (!listed && (!reason.isEmpty() || (wasListed && m_hostAvailable))) {
        const QString why =
            reason.isEmpty() ? QStringLiteral("the tray gave no reason; its own log may say why") : reason;
        std::fprintf(stderr,
                     "lumenvane: the tray does not show item %s: %s; it registers again when the tray restarts\n",
                     qPrintable(m_serviceName), qPrintable(why));
    }
    if (listed != wasListed)
        emit listedChanged(listed);
}

void StatusNotifierItem::requestName(int attemptsLeft) {
    m_on.nameState = NameState::asking;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    constexpr uint kDoNotQueue = 4;
    call << m_serviceName << kDoNotQueue;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attemptsLeft](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        constexpr uint kPrimaryOwner = 1;
        constexpr uint kAlreadyOwner = 4;
        if (!reply.isError() && (reply.value() == kPrimaryOwner || reply.value() == kAlreadyOwner)) {
            nameSettled(NameState::held);
            return;
        }
        // An item of the same number that has just gone may hold it until the bus hears its connection
        // close: asked again a little later.
        if (!reply.isError() && attemptsLeft > 1) {
            QTimer::singleShot(kNameRetryMs, this, [this, attemptsLeft] { requestName(attemptsLeft - 1); });
            return;
        }
        // The item works without its name (the watcher then knows it by its connection); worth a line.
        std::fprintf(stderr, "lumenvane: the bus name %s is taken%s; the item registers by its connection\n",
                     qPrintable(m_serviceName),
                     qPrintable(reply.isError() ? QStringLiteral(": ") + reply.error().message() : QString()));
        nameSettled(NameState::refused);
    });
}

void StatusNotifierItem::nameSettled(NameState state) {
    m_on.nameState = state;
    if (std::exchange(m_on.registerWaiting, false))
        registerNow();
}

void StatusNotifierItem::checkWatcherKind() {
    if (m_on.watcherKind == WatcherKind::checking || m_on.watcherOwner.isEmpty())
        return;
    m_on.watcherKind = WatcherKind::checking;
    const QString owner = m_on.watcherOwner;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    call << QStringLiteral("org.gnome.Shell");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, owner](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Another watcher took over meanwhile: it is asked about in turn.
        if (owner != m_on.watcherOwner) {
            m_on.watcherKind = WatcherKind::unknown;
        } else {
            const QDBusPendingReply<QString> reply = *w;
            m_on.watcherKind =
                !reply.isError() && reply.value() == owner ? WatcherKind::gnomeShell : WatcherKind::other;
        }
        if (std::exchange(m_on.registerWaiting, false))
            registerNow();
    });
}

void StatusNotifierItem::releaseName() {
    if (m_on.nameState != NameState::held && m_on.nameState != NameState::asking)
        return;
    m_on.nameState = NameState::none;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
    call << m_serviceName;
    m_bus.send(call);
}

void StatusNotifierItem::setHostAvailable(bool available) {
    if (available == m_hostAvailable)
        return;
    m_hostAvailable = available;
    emit hostAvailableChanged(available);
}

void StatusNotifierItem::signalEverything() {
    // A host that knew an earlier item by this connection and path still holds that item's values;
    // those of this item that equal the defaults were never signalled. The label goes out even when
    // empty: hosts take a signal's value as it stands.
    emit NewIcon();
    emit NewToolTip();
    emit NewTitle();
    emit NewStatus(QStringLiteral("Active"));
    emit XAyatanaNewLabel(m_label, m_labelGuide);
}

void StatusNotifierItem::setIcon(const SniPixmaps& pixmaps, const QString& accessibleDescription) {
    if (pixmaps == m_icon && accessibleDescription == m_accessibleDescription)
        return;
    m_icon = pixmaps;
    m_accessibleDescription = accessibleDescription;
    m_face->setValues(faceValues());
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
    if (title == m_toolTip.title && description == m_toolTip.description)
        return;
    m_toolTip.title = title;
    m_toolTip.description = description;
    m_face->setValues(faceValues());
    emit NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide) {
    if (label == m_label && guide == m_labelGuide)
        return;
    m_label = label;
    m_labelGuide = guide;
    m_face->setValues(faceValues());
    emit XAyatanaNewLabel(label, guide);
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    m_face->setValues(faceValues());
    emit NewTitle();
}

void StatusNotifierItem::setMenuWithheld(bool withheld) {
    if (withheld == m_menuWithheld)
        return;
    m_menuWithheld = withheld;
    m_face->setValues(faceValues());
    if (!m_on.published)
        return;
    // No New* signal exists for the menu: the standard notice, which GDBus proxies (GNOME's extension) follow.
    QDBusMessage changed =
        QDBusMessage::createSignal(QString::fromLatin1(kItemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    changed << QString::fromLatin1(kItemInterface)
            << QVariantMap{{QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath()))}} << QStringList();
    m_bus.send(changed);
}

void StatusNotifierItem::announceChange(const QString& member, const QVariantList& arguments) {
    if (m_on.published)
        StatusNotifierItemFace::announce(m_bus, member, arguments);
}

StatusNotifierItemFace::Values StatusNotifierItem::faceValues() const {
    return {m_id, m_title, m_icon, m_toolTip, m_label, m_labelGuide, m_accessibleDescription, menuPath()};
}

QString StatusNotifierItem::menuPath() const {
    return QString::fromLatin1(m_menuWithheld ? kWithheldMenuPath : DBusMenu::kPath);
}

void StatusNotifierItem::faceCalled(StatusNotifierItemFace::Call call, QPoint at) {
    switch (call) {
    case StatusNotifierItemFace::Call::activate:
        emit activated(at, Activation::primary);
        break;
    case StatusNotifierItemFace::Call::secondaryActivate:
        emit activated(at, Activation::secondary);
        break;
    case StatusNotifierItemFace::Call::contextMenu:
        emit activated(at, Activation::contextMenu);
        break;
    case StatusNotifierItemFace::Call::activationToken:
        emit activationTokenProvided(m_face->token());
        break;
    }
}

} // namespace lumenvane
