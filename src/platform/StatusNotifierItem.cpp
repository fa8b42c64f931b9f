#include "platform/StatusNotifierItem.h"

#include "statusnotifieritemadaptor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lumenvane {

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

const QString kPrivateBusPrefix = QStringLiteral("lumenvane-item-");

} // namespace

StatusNotifierItem::StatusNotifierItem(const QDBusConnection& bus, const QString& id, const QString& title, int number,
                                       QObject* parent)
    : QObject(parent), m_bus(bus), m_id(id), m_title(title),
      m_serviceName(
          QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(number)),
      m_menu(new DBusMenu(this)) {
    registerTypes();
    m_ownsBus = m_bus.name().startsWith(kPrivateBusPrefix);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &StatusNotifierItem::announce);
    m_toolTip.title = title;
    new StatusNotifierItemAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem() {
    if (m_published) {
        holdName(false);
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterObject(QString::fromLatin1(DBusMenu::kPath));
        m_bus.disconnect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                         QString::fromLatin1(kWatcherService), QStringLiteral("StatusNotifierItemUnregistered"), this,
                         SLOT(watcherDropped(QString)));
    }
    if (m_ownsBus) {
        const QString name = m_bus.name();
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
}

QDBusConnection StatusNotifierItem::privateBus() {
    static int count = 0;
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kPrivateBusPrefix + QString::number(++count));
}

bool StatusNotifierItem::publish(bool announceNow) {
    if (m_published)
        return true;
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors) ||
        !m_bus.registerObject(QString::fromLatin1(DBusMenu::kPath), m_menu, QDBusConnection::ExportAdaptors)) {
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        return false;
    }
    m_published = true;
    // Owner changes are followed before the owner is asked for, so a watcher that restarts in between
    // is heard of; an answer that comes after a change is stale and left alone.
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                ++m_ownerChanges;
                m_retry.stop();
                // Whoever watches now has not taken the item yet.
                holdName(false);
                m_watcherOwner = newOwner;
                m_noWatcher = newOwner.isEmpty();
                if (newOwner.isEmpty()) {
                    ++m_announcement; // an answer still on its way is void now
                    setHostAvailable(false);
                    setListed(false, {});
                    emit hostChecked(false);
                } else if (m_followsWatcher)
                    announce();
                else
                    emit watcherAppeared();
            });
    if (QDBusConnectionInterface* daemon = m_bus.interface()) {
        const quint64 changes = m_ownerChanges;
        auto* owner = new QDBusPendingCallWatcher(
            daemon->asyncCall(QStringLiteral("GetNameOwner"), QString::fromLatin1(kWatcherService)), this);
        connect(owner, &QDBusPendingCallWatcher::finished, this, [this, changes](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QString> reply = *w;
            if (changes == m_ownerChanges && !reply.isError())
                m_watcherOwner = reply.value();
        });
    }
    // Follows the name, whoever owns it.
    m_bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                  QString::fromLatin1(kWatcherService), QStringLiteral("StatusNotifierItemUnregistered"), this,
                  SLOT(watcherDropped(QString)));
    if (announceNow)
        announce();
    return true;
}

void StatusNotifierItem::retryLater(const QString& reason) {
    // Said once per run of failures, not at every try.
    if (m_retryDelayMs == 0)
        std::fprintf(stderr, "lumenvane: the tray did not take item %s (%s); asking again\n", qPrintable(m_serviceName),
                     qPrintable(reason));
    m_retryDelayMs = m_retryDelayMs == 0 ? m_firstRetryMs : std::min(m_retryDelayMs * 2, kLongestRetryMs);
    m_retry.start(m_retryDelayMs);
}

void StatusNotifierItem::announce() {
    m_retry.stop();
    const quint64 number = ++m_announcement;
    // To the watcher the item knows of: sent to the well-known name, a registration meant for a watcher
    // that has just quit would reach its successor, which hears of the item again in its own pass.
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_watcherOwner.isEmpty() ? QString::fromLatin1(kWatcherService) : m_watcherOwner,
                                       QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                                       QStringLiteral("RegisterStatusNotifierItem"));
    // By object path, as libappindicator does: the watcher takes the caller's connection for the
    // item. Named by its bus name instead, GNOME's extension also follows that name, and when it hears
    // of its owner after it has read the item (a busy shell) it forgets the item's Id and Menu and
    // never shows the item.
    call << QString::fromLatin1(kItemPath);
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        if (number != m_announcement)
            return;
        const QDBusError error = watcher->error();
        // No watcher at all: the caller shows the item some other way. A watcher that failed to answer
        // (a busy shell at login) or refused is asked again, a little later each time.
        m_noWatcher =
            watcher->isError() && (error.type() == QDBusError::ServiceUnknown ||
                                   error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"));
        if (!watcher->isError()) {
            holdName(true);
            m_retryDelayMs = 0;
        }
        setHostAvailable(!watcher->isError());
        if (m_hostAvailable && !std::exchange(m_taken, true))
            signalEverything();
        if (m_hostAvailable)
            checkListed();
        else if (!m_noWatcher)
            retryLater(error.message());
        emit hostChecked(m_hostAvailable);
    });
}

bool StatusNotifierItem::namesMe(const QString& entry) const {
    // Watchers list an item as its bus name or its connection's unique name, followed by its object
    // path ("/..." or "@/..." in GNOME's extension) or alone.
    const QString name = entry.left(entry.indexOf(QRegularExpression(QStringLiteral("[/@]"))));
    return name == m_serviceName || name == m_bus.baseService();
}

void StatusNotifierItem::checkListed() {
    const quint64 number = m_announcement;
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << QStringLiteral("RegisteredStatusNotifierItems");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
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

void StatusNotifierItem::watcherDropped(const QString& item) {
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

void StatusNotifierItem::holdName(bool hold) {
    if (hold == m_holdsName)
        return;
    m_holdsName = hold;
    // Asked for and given back without waiting on the bus; requests on one connection keep their order.
    const QString method = hold ? QStringLiteral("RequestName") : QStringLiteral("ReleaseName");
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), method);
    call << m_serviceName;
    if (!hold) {
        m_bus.send(call);
        return;
    }
    constexpr uint kDoNotQueue = 4;
    constexpr uint kPrimaryOwner = 1;
    call << kDoNotQueue;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError() && reply.value() == kPrimaryOwner)
            return;
        // The item works without its name (the watcher knows it by its connection); a name that
        // another connection holds is only worth a line.
        if (m_holdsName)
            std::fprintf(stderr, "lumenvane: the bus name %s is taken%s\n", qPrintable(m_serviceName),
                         qPrintable(reply.isError() ? QStringLiteral(": ") + reply.error().message() : QString()));
    });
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
    emit NewStatus(status());
    emit XAyatanaNewLabel(m_label, m_labelGuide);
}

void StatusNotifierItem::setIcon(const SniPixmaps& pixmaps, const QString& accessibleDescription) {
    if (pixmaps == m_icon && accessibleDescription == m_accessibleDescription)
        return;
    m_icon = pixmaps;
    m_accessibleDescription = accessibleDescription;
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& description) {
    if (title == m_toolTip.title && description == m_toolTip.description)
        return;
    m_toolTip.title = title;
    m_toolTip.description = description;
    emit NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide) {
    if (label == m_label && guide == m_labelGuide)
        return;
    m_label = label;
    m_labelGuide = guide;
    emit XAyatanaNewLabel(label, guide);
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    emit NewTitle();
}

} // namespace lumenvane

