#pragma once

#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <memory>

class NotificationsProxy;
class QDBusMessage;
class QDBusPendingCall;

namespace lumenvane {

class Defaults;
class ServiceTracker;

// NotificationCenter on the desktop's org.freedesktop.Notifications server over D-Bus.
//
// The server only shows notices; everything else is kept here: the categories (sent as action
// key/label pairs with each notice), the notices on screen (to route ActionInvoked back to their
// request and to withdraw them), and the time-interval requests, which are persisted in the
// defaults so that a restart re-arms them and one that fell due meanwhile is delivered at launch.
//
// "Authorized" means a notification server answers. Without one, notices are dropped.
class FreedesktopNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    // The defaults key holding the pending time-interval requests.
    static constexpr QLatin1StringView pendingKey{"notifications.pending.v1"};
    // Who the notices come from, as the installation names it: the icon theme's application icon
    // (servers otherwise draw a generic one) and the desktop entry's file name without ".desktop".
    static constexpr QLatin1StringView appIcon{"lumenvane"};
    static constexpr QLatin1StringView desktopEntry{"lumenvane"};

    // The icon the notices name: the icon theme's `appIcon` where an icon theme folder of `dataDirs`
    // holds it (installed where the desktop looks), else the file URI of the icon installed beside the
    // binary in `binaryDir` (share/ next to bin/, under any prefix) or drawn by the build beside it:
    // servers draw a broken image, or none, for a name no theme of theirs has.
    static QString iconFor(const QString& binaryDir, const QStringList& dataDirs);

    // The server's signals only reach the connection that called Notify, so one connection is
    // used for everything.
    FreedesktopNotificationCenter(Defaults& defaults, const Clock& clock = Clock::system(),
                                  const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    void setDelegate(Delegate* delegate) override;
    void setCategories(const QList<Category>& categories) override;
    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void authorizationStatus(std::function<void(AuthorizationStatus status)> completion) override;
    void add(const Request& request) override;
    void removePendingRequests(const QStringList& identifiers) override;
    void removeAllPendingRequests() override;
    void removeDeliveredNotifications(const QStringList& identifiers) override;
    void removeAllDeliveredNotifications() override;

    // Shows every time-interval request that is due by the clock. The center's timer calls it.
    void deliverDue();

    // The time-interval requests waiting, earliest first, with their due times.
    QList<QPair<QDateTime, Request>> pendingRequests() const;

private slots:
    // Each hears the server alone: the trailing message names the sender.
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Pending {
        QDateTime dueAt;
        Request request;
    };
    struct OnScreen {
        QString identifier;
        QString categoryIdentifier;
        QVariantMap data;
    };

    void present(const Request& request);
    void notify(const Request& request, bool sound);
    void closeOnServer(uint id);
    void forget(uint id);
    void serverChanged();
    // The server's unique name, from a reply or the bus; calls go there once it is known.
    void heardFrom(const QDBusMessage& reply);
    // A plain call on the well-known name, for while no server's unique name is known: the bus may
    // start one on demand.
    QDBusPendingCall callWellKnown(const QString& method, const QList<QVariant>& arguments = {});
    void askServer(std::function<void(bool answered)> completion);
    void queryCapabilities();
    void loadPending();
    void savePending();
    void rearm();

    Defaults& m_defaults;
    const Clock& m_clock;
    QDBusConnection m_bus;
    ServiceTracker* m_tracker = nullptr;
    std::unique_ptr<NotificationsProxy> m_server; // on the server's unique name
    Delegate* m_delegate = nullptr;
    QHash<QString, Category> m_categories;
    QMap<QString, Pending> m_pending;
    QHash<uint, OnScreen> m_onScreen;
    // Bumped by removeAllDeliveredNotifications, so a notice whose Notify was still in flight is
    // closed as soon as its id arrives.
    quint64 m_deliveredEpoch = 0;
    // Bumped per identifier by removeDeliveredNotifications, to the same end.
    QHash<QString, quint64> m_withdrawals;
    bool m_bodyMarkup = false;
    QString m_icon;
    QTimer m_dueTimer;
};

} // namespace lumenvane
