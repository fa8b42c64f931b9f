/*
 * Carries the keychain back ends' D-Bus calls and turns error replies into credential results.
 * call() sends a message to the service its tracker follows and gives either the reply to `done`
 * or, through failure(), the error's meaning to `failed`. once() guards the final callback of
 * operations that chain several such calls.
 */
#include "platform/KeychainBus.h"

#include "platform/dbus/ServiceTracker.h"

#include <QDBusError>
#include <QDBusPendingCallWatcher>

namespace lumenvane::KeychainBus {

CredentialResult failure(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply: // with no timeout: the service quit before answering
    case QDBusError::UnknownObject:
        return CredentialResult::noKeychain(error.message());
    default:
        break;
    }
    // These errors have no QDBusError type of their own, so they are told apart by name. For
    // example, a name ending in Spawn.ExecFailed matches the prefix and becomes noKeychain.
    const QString name = error.name();
    // NameHasNoOwner, and an activation that failed (Spawn.ChildExited, Spawn.ExecFailed...).
    if (name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return CredentialResult::noKeychain(error.message());
    if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
        return CredentialResult::locked(error.message());
    // An error may come without a text; its name then stands in, so the failure is never shown
    // blank unless both are empty.
    return CredentialResult::failure(error.message().isEmpty() ? name : error.message());
}

void call(ServiceTracker& tracker, QObject* context, const QString& path, const QString& interface,
          const QString& method, const QList<QVariant>& arguments, std::function<void(const QDBusMessage&)> done,
          std::function<void(const CredentialResult&)> failed) {
    if (!tracker.bus().isConnected()) {
        // A call on no bus is never answered: say so on the next turn, as an answer would come.
        QMetaObject::invokeMethod(
            context,
            [failed = std::move(failed)] { failed(CredentialResult::noKeychain(QStringLiteral("No session bus"))); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(tracker.destination(), path, interface, method);
    message.setArguments(arguments);
    // The watcher is a child of `context`, so it goes with it and neither callback runs
    // afterwards. `tracker` is captured by reference and must live as long as `context`.
    auto* watcher = new QDBusPendingCallWatcher(tracker.bus().asyncCall(message, kNoTimeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [&tracker, done = std::move(done), failed = std::move(failed)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusMessage reply = w->reply();
                         if (reply.type() != QDBusMessage::ReplyMessage)
                             return failed(failure(QDBusError(reply)));
                         // The first answer names a service started by this call.
                         tracker.heardFrom(reply);
                         // Runs after heardFrom(), so a further call sent from `done` already
                         // finds the tracker told of this reply's sender.
                         done(reply);
                     });
}

CredentialStore::Callback once(CredentialStore::Callback done) {
    // Copies of the returned callback share this one pointer, so whichever copy runs first uses it
    // up for all of them.
    auto pending = std::make_shared<CredentialStore::Callback>(std::move(done));
    return [pending](const CredentialResult& result) {
        // The stored callback is emptied before it runs, so a second result arriving while it is
        // still running is dropped too.
        if (*pending)
            std::exchange(*pending, {})(result);
    };
}

} // namespace lumenvane::KeychainBus
