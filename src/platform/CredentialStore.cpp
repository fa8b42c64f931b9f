/*
 * Delivers results through a zero timer; with the store as context, its destruction cancels
 * delivery.
 */
#include "platform/CredentialStore.h"

#include <QTimer>

namespace lumenvane {

void CredentialStore::deliver(Callback done, CredentialResult result) {
    if (!done)
        return;
    QTimer::singleShot(0, this, [done = std::move(done), result = std::move(result)] { done(result); });
}

} // namespace lumenvane
