#pragma once

#include "platform/CredentialStore.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>

class QDBusError;

namespace lumenvane {

class ServiceTracker;

// What the keychain back ends share on D-Bus.
namespace KeychainBus {

// A keychain call waits as long as the user takes: a password dialog or a first-use wizard may be open.
constexpr int kNoTimeout = 0x7FFFFFFF;

// What an error reply of a keychain service means: no service (none to start, it failed to start, or it
// quit before answering) is `noKeychain`; a locked object is `locked`; anything else an error. Never
// carries a secret: D-Bus errors name methods and objects, not values.
CredentialResult failure(const QDBusError& error);

// Sends `method` to the service `tracker` follows and waits without a timeout; `done` gets the reply,
// `failed` the meaning of an error. Both run in `context`'s thread and never after it is gone.
void call(ServiceTracker& tracker, QObject* context, const QString& path, const QString& interface,
          const QString& method, const QList<QVariant>& arguments, std::function<void(const QDBusMessage&)> done,
          std::function<void(const CredentialResult&)> failed);

// `done` wrapped to run at most once: an operation of several calls may fail in more than one.
CredentialStore::Callback once(CredentialStore::Callback done);

} // namespace KeychainBus

} // namespace lumenvane
