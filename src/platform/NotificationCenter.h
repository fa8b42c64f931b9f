#pragma once

#include <QFlags>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace lumenvane {

// The desktop's user-notification service as the logic sees it: categories with action buttons,
// permission, immediate and time-interval requests, and a delegate that decides whether a notice is
// shown and handles the user's clicks. Everything is called on the main thread.
class NotificationCenter {
public:
    struct Action {
        QString identifier;
        QString title;
    };

    struct Category {
        QString identifier;
        QList<Action> actions;
    };

    struct Request {
        QString identifier;
        QString title;
        QString body;
        QString categoryIdentifier;
        QVariantMap data;
        bool sound = false;
        // Seconds from now until the notice is due; absent means deliver now.
        std::optional<double> timeInterval;
    };

    // What the user did with a delivered notice.
    struct Response {
        QString actionIdentifier;       // an action's identifier, or defaultActionIdentifier for a click
        QString notificationIdentifier; // the request's identifier
        QString categoryIdentifier;
        QVariantMap data;
    };

    enum class PresentationOption { banner = 0x1, list = 0x2, sound = 0x4 };
    Q_DECLARE_FLAGS(PresentationOptions, PresentationOption)

    enum class AuthorizationStatus { notDetermined, denied, authorized };

    // The action identifier of a click on the notice itself rather than on one of its buttons.
    static constexpr QLatin1StringView defaultActionIdentifier{"default"};

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A notice is about to be shown (immediate ones when added, time-interval ones when due).
        // No banner and no list means it is not shown at all; sound plays only when the request
        // asked for it and this allows it.
        virtual PresentationOptions shouldShow(const Request& request) = 0;
        // The user clicked the notice or one of its action buttons.
        virtual void actionInvoked(const Response& response) = 0;
    };

    virtual ~NotificationCenter() = default;

    // Not owned; a delegate that goes away first sets nullptr. Without a delegate every notice is
    // shown, with sound when the request asks for it.
    virtual void setDelegate(Delegate* delegate) = 0;
    // Replaces the whole set of categories.
    virtual void setCategories(const QList<Category>& categories) = 0;

    // Completions run on the main thread, possibly before the call returns.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    virtual void authorizationStatus(std::function<void(AuthorizationStatus status)> completion) = 0;

    // A request replaces a pending one with the same identifier. Failures are not reported.
    virtual void add(const Request& request) = 0;
    virtual void removePendingRequests(const QStringList& identifiers) = 0;
    virtual void removeAllPendingRequests() = 0;
    // Withdraws the notices shown under these identifiers (from the screen and the desktop's list).
    virtual void removeDeliveredNotifications(const QStringList& identifiers) = 0;
    virtual void removeAllDeliveredNotifications() = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(NotificationCenter::PresentationOptions)

} // namespace lumenvane
