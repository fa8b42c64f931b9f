#pragma once

#include "platform/DBusMenu.h"
#include "platform/SniTypes.h"
#include "platform/StatusNotifierItemFace.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;
class StatusNotifierWatcherProxy;
class DBusPropertiesProxy;

namespace lumenvane {

class ServiceTracker;

// An item in the desktop's tray, published on the session bus as a StatusNotifierItem with its
// menu, and announced to the tray's watcher (org.kde.StatusNotifierWatcher), again each time the
// watcher changes hands, since a restarted tray forgets its items. A value is signalled to the tray
// only when it changed, and every value once more when a watcher first takes the item: hosts that
// cache an item's properties keep them for an item made anew under the same connection and path,
// and would go on showing the old item's label, icon or tooltip wherever the new one starts at the
// default. `hostAvailable` tells whether a watcher took the item; while it did not, the caller shows
// its icon some other way. A watcher can take an item and still not show it (GNOME's extension
// drops an item it finds lacking): the item checks the watcher's list after registering and
// follows its drop signal, and says on stderr when it is not shown.
// What the tray reads and calls is answered by the item's face (StatusNotifierItemFace) and its menu, both
// served from the thread of the item's connection; the item tells them its values and hears their calls.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
    static constexpr const char* kItemInterface = StatusNotifierItemFace::kInterface;
    static constexpr const char* kItemPath = StatusNotifierItemFace::kPath;

    // How the tray reported a click: primary, secondary (middle) or a context-menu request.
    enum class Activation { primary, secondary, contextMenu };
    Q_ENUM(Activation)

    // `number` tells the items of one process apart in their bus names. Items on one connection
    // would share one object, so each but the first needs a connection of its own (OwnConnection).
    StatusNotifierItem(const QDBusConnection& bus, const QString& id, const QString& title, int number = 1,
                       QObject* parent = nullptr);
    // An item on a new connection to the session bus, closed with the item. Opening one waits on the
    // bus, so it is opened off the UI thread; what the item is asked to do before then is done once
    // the connection stands (or, should it fail, told as for an item without a watcher).
    struct OwnConnection {};
    StatusNotifierItem(OwnConnection, const QString& id, const QString& title, int number = 1,
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item's objects (item and menu) on the bus, takes its bus name and, with `announceNow`,
    // announces it to the watcher, if one runs. False without a bus or when the bus refused an object
    // (then the item stays unavailable for good). The item registers by its bus name, so every watcher
    // keys it by that name; GNOME's shell, which mishandles such registrations, gets the object path and
    // sees the name only once it has the item. It registers again when the watcher says a host
    // (re)appeared.
    bool publish(bool announceNow = true);
    // Registers with the watcher; hostChecked tells the outcome. The watcher's owner is looked up
    // first (without waiting), so that the registration goes to the watcher the item follows. Given
    // the watcher the items before this one went to, the item registers only with that one; finding
    // another, it sends watcherAppeared instead, so that its owner starts again from the first item.
    void announce(const QString& expectedOwner = {});
    // The watcher's unique name as the item last heard it; empty while none is known.
    QString watcherOwner() const { return m_on.watcherOwner; }
    // Drops an announcement still waiting for the connection or the watcher's owner: the owner that
    // keeps several items in order starts a new pass over them.
    void withdrawAnnouncement() { m_announceWanted = false; }
    // Whether the item announces itself when a watcher appears (the default), or leaves it to its
    // owner, which hears watcherAppeared and keeps several items in order.
    void setFollowsWatcher(bool follows) { m_followsWatcher = follows; }

    QString serviceName() const { return m_serviceName; }
    QDBusConnection bus() const { return m_bus; }
    bool hostAvailable() const { return m_hostAvailable; }
    // No watcher owns its name, as the last answer or owner change told: only then does the caller
    // show the item some other way. A watcher that failed to answer is asked again instead.
    bool noWatcher() const { return m_noWatcher; }

    // An item on its own connection checks every `intervalMs` that the connection is still read: it asks
    // itself through the bus, and puts itself on a new connection and registers again only when the
    // question went unanswered for `timeoutMs` while the connection served nothing and the thread that
    // reads it was free. The items of a process share that thread, and a flood to any of them keeps it
    // busy; a new connection would wait for that same thread. When a new connection cannot be opened,
    // it is tried again at the next check.
    void setHealthCheck(int intervalMs, int timeoutMs);
    // How the item's own connections are opened (on a worker thread); by default a new connection to the
    // session bus under `name`.
    using ConnectionOpener = std::function<QDBusConnection(const QString& name)>;
    void setConnectionOpener(ConnectionOpener opener) { m_opener = std::move(opener); }

    // A registration unanswered after this long counts as failed (and is asked again).
    void setCallTimeout(int msec) { m_callTimeoutMs = msec; }
    // The first wait before asking again; each further failure doubles it, up to kLongestRetryMs.
    void setFirstRetryDelay(int msec) { m_firstRetryMs = msec; }
    static constexpr int kLongestRetryMs = 30000;
    // Registered and on the watcher's list, as far as the item knows.
    bool listed() const { return m_listed; }
    DBusMenu& menu() { return *m_menu; }

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    // The icon's one-line description for screen readers (IconAccessibleDesc).
    QString accessibleDescription() const { return m_accessibleDescription; }
    const SniPixmaps& iconPixmap() const { return m_icon; }
    const SniToolTip& toolTip() const { return m_toolTip; }
    QString label() const { return m_label; }
    QString labelGuide() const { return m_labelGuide; }

    // The icon with its one-line description for screen readers: hosts read both on one NewIcon.
    void setIcon(const SniPixmaps& pixmaps, const QString& accessibleDescription);
    void setToolTip(const QString& title, const QString& description);
    void setLabel(const QString& label, const QString& guide);
    void setTitle(const QString& title);
    // Offers an empty menu in place of the item's own until given back, and tells the tray. GNOME's extension
    // (since version 59) reads a menu's new rows only while showing it, yet decides on a click by the rows it
    // holds: only another menu object empties its menu at once.
    void setMenuWithheld(bool withheld);
    bool menuWithheld() const { return m_menuWithheld; }
    static constexpr char kWithheldMenuPath[] = "/NoMenu";

signals:
    // A click on the item at a screen point, as the tray reports it.
    void activated(QPoint at, StatusNotifierItem::Activation kind);
    // The tray handed over an XDG activation token for the click that follows (Plasma on Wayland).
    void activationTokenProvided(const QString& token);
    void hostAvailableChanged(bool available);
    // The watcher answered an announcement (or went away): whether it took the item.
    void hostChecked(bool available);
    // The registration went out on the process's main connection, behind those sent there before: the
    // next item may register now, without waiting for the watcher's answer, and still come after this one.
    void registrationSent();
    // A (new) watcher owns its name; sent instead of announcing when the item does not follow it.
    void watcherAppeared();
    void listedChanged(bool listed);
    // The item's objects are on the bus (again, after a new connection).
    void republished();

    // What the item announces on the bus; emitted only for real changes.
    void NewIcon();
    void NewToolTip();
    void XAyatanaNewLabel(const QString& label, const QString& guide);
    void NewTitle();
    void NewStatus(const QString& status);

private slots:
    void watcherDropped(const QString& item, const QDBusMessage& message);
    void hostRegistered(const QDBusMessage& message);

private:
    void openConnection();
    void connectionOpened(const QDBusConnection& bus);
    void takeOffBus();
    void closeConnection();
    // A check of the rounds asks quietly and judges the answer at the next one; `watched` asks with timers
    // of its own, for a connection that looked deaf.
    void checkHealth(bool watched = false);
    void scheduleHealth(qint64 inMs);
    void pingUnanswered(quint64 number);
    void judgeUnanswered(quint64 number, const std::shared_ptr<std::atomic<qint64>>& threadFreeAt);
    // Calls the item's face and menu have answered so far.
    quint64 callsAnswered() const;
    void reopen(const QString& reason);
    bool publishNow();
    void lookUpOwner();
    void registerNow();
    void setWatcherOwner(const QString& owner);
    void noWatcherFound();
    void faceCalled(StatusNotifierItemFace::Call call, QPoint at);
    void announceChange(const QString& member, const QVariantList& arguments = {});
    StatusNotifierItemFace::Values faceValues() const;
    // Where the tray finds the menu it shows: the item's own, or the empty one while it is withheld.
    QString menuPath() const;
    void setHostAvailable(bool available);
    void retryLater(const QString& reason);
    void signalEverything();
    enum class NameState { none, asking, held, refused };
    void requestName(int attemptsLeft);
    void nameSettled(NameState state);
    void releaseName();
    void checkWatcherKind();
    void followWatcher();
    static constexpr int kNameAttempts = 20;
    static constexpr int kNameRetryMs = 50;
    void checkListed();
    void setListed(bool listed, const QString& reason);
    bool namesMe(const QString& entry) const;

    QDBusConnection m_bus;
    QString m_id;
    QString m_title;
    QString m_serviceName;
    bool m_ownsBus = false;
    // The own connection is still being opened; publish and announce wait for it.
    bool m_busPending = false;
    bool m_publishWanted = false;
    bool m_announceWanted = false;
    QString m_expectedOwner;
    // Both live on the thread of the item's connection once published, and go with a deleteLater.
    DBusMenu* m_menu;
    DBusMenu* m_noMenu; // no rows: served in the menu's place while it is withheld
    bool m_menuWithheld = false;
    StatusNotifierItemFace* m_face;
    // Whether the watcher is GNOME's shell (its AppIndicator extension), which takes items by path.
    enum class WatcherKind { unknown, checking, gnomeShell, other };
    // What the item holds and has learnt on its connection: an item that moves to a new connection starts
    // again from none of it.
    struct OnConnection {
        bool published = false;
        std::unique_ptr<ServiceTracker> watcher; // the tray's watcher, while published
        NameState nameState = NameState::none;
        WatcherKind watcherKind = WatcherKind::unknown;
        // A registration waits for the name or for the watcher's kind.
        bool registerWaiting = false;
        // The watcher's unique name as this connection last heard it; empty when none runs. Calls go
        // through proxies made for that name: made for the well-known one, they would look it up and wait.
        QString watcherOwner;
        bool ownerKnown = false;
        bool ownerLookup = false;
        std::unique_ptr<StatusNotifierWatcherProxy> watcherCalls;
        std::unique_ptr<DBusPropertiesProxy> watcherProperties;
        // A watcher took the item on this connection: every value is told once when one first does, since
        // the watcher meets a new item.
        bool taken = false;
    };
    OnConnection m_on;
    bool m_followsWatcher = true;
    bool m_hostAvailable = false;
    bool m_listed = false;
    bool m_noWatcher = false;
    quint64 m_ownerChanges = 0;
    int m_callTimeoutMs = 5000;
    int m_firstRetryMs = 1000;
    int m_retryDelayMs = 0;
    QTimer m_retry;
    int m_healthIntervalMs = 30000;
    int m_pingTimeoutMs = 10000;
    quint64 m_ping = 0; // the health check waiting for its answer
    // The question of the last check, when it was asked quietly, and when.
    std::optional<QDBusPendingCall> m_quietPing;
    qint64 m_quietPingSentMs = 0;
    quint64 m_pingCalls = 0; // calls the item had answered when the wait began
    // The item moves to a new connection, its old one no longer being read; one that cannot be opened is
    // tried again at the next health check.
    bool m_replacing = false;
    ConnectionOpener m_opener;
    // Each announcement gets a number so that the answer of an older one is not taken for the newest.
    quint64 m_announcement = 0;

    SniPixmaps m_icon;
    SniToolTip m_toolTip;
    QString m_label;
    QString m_labelGuide;
    QString m_accessibleDescription;
};

} // namespace lumenvane
