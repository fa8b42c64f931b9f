#pragma once

#include "platform/NotificationCenter.h"

#include <QMap>

namespace lumenvane {

// A NotificationCenter that only records what it is asked, for unit tests of the logic that uses
// one. It answers authorization at once with a status the test sets, shows immediate requests at
// once (through the delegate's shouldShow), keeps time-interval requests until the test fires them,
// and lets the test play the user's clicks.
class InMemoryNotificationCenter final : public NotificationCenter {
public:
    struct Presented {
        Request request;
        PresentationOptions options;
    };

    void setDelegate(Delegate* delegate) override { m_delegate = delegate; }
    void setCategories(const QList<Category>& categories) override { m_categories = categories; }
    void requestAuthorization(std::function<void(bool granted)> completion) override;
    void authorizationStatus(std::function<void(AuthorizationStatus status)> completion) override;
    void add(const Request& request) override;
    void removePendingRequests(const QStringList& identifiers) override;
    void removeAllPendingRequests() override;
    void removeDeliveredNotifications(const QStringList& identifiers) override;
    void removeAllDeliveredNotifications() override;

    // What requestAuthorization and authorizationStatus answer; granted means authorized.
    void setAuthorization(AuthorizationStatus status) { m_status = status; }

    Delegate* delegate() const { return m_delegate; }
    const QList<Category>& categories() const { return m_categories; }
    // Every request added, in order.
    const QList<Request>& added() const { return m_added; }
    // Time-interval requests waiting, by identifier.
    const QMap<QString, Request>& pending() const { return m_pending; }
    // Notices shown and not withdrawn, in order, with the options the delegate chose.
    const QList<Presented>& delivered() const { return m_delivered; }
    QStringList removedPendingIdentifiers() const { return m_removedPending; }
    QStringList removedDeliveredIdentifiers() const { return m_removedDelivered; }
    int authorizationRequests() const { return m_authorizationRequests; }
    int statusReads() const { return m_statusReads; }
    int removeAllPendingCalls() const { return m_removeAllPendingCalls; }
    int removeAllDeliveredCalls() const { return m_removeAllDeliveredCalls; }

    // A pending request falls due: it leaves the pending set and the delegate decides whether it is
    // shown. Returns whether it was shown; false also when no such request is pending.
    bool fire(const QString& identifier);
    // The user clicks a button (or the notice, with defaultActionIdentifier) of a request that was
    // added; the delegate receives the response. Returns false when no request has that identifier.
    bool respond(const QString& actionIdentifier, const QString& identifier);

private:
    bool present(const Request& request);

    Delegate* m_delegate = nullptr;
    AuthorizationStatus m_status = AuthorizationStatus::authorized;
    QList<Category> m_categories;
    QList<Request> m_added;
    QMap<QString, Request> m_pending;
    QList<Presented> m_delivered;
    QStringList m_removedPending;
    QStringList m_removedDelivered;
    int m_authorizationRequests = 0;
    int m_statusReads = 0;
    int m_removeAllPendingCalls = 0;
    int m_removeAllDeliveredCalls = 0;
};

} // namespace lumenvane
