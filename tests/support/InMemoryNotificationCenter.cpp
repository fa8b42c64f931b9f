/*
 * Stands in for a notification centre by keeping pending and delivered notifications in memory and
 * counting or recording the calls made to it. Requests with a time interval wait until fire() is
 * called, as no timer runs here; others go straight to present(), where the delegate decides how
 * they show.
 */
#include "support/InMemoryNotificationCenter.h"

namespace lumenvane {

void InMemoryNotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
    ++m_authorizationRequests;
    // Asking does not change the status; it only reports whether it is already authorized.
    if (completion)
        completion(m_status == AuthorizationStatus::authorized);
}

void InMemoryNotificationCenter::authorizationStatus(std::function<void(AuthorizationStatus)> completion) {
    ++m_statusReads;
    if (completion)
        completion(m_status);
}

void InMemoryNotificationCenter::add(const Request& request) {
    m_added.append(request);
    if (request.timeInterval) {
        m_pending.insert(request.identifier, request);
        return;
    }
    // An immediate request replaces a scheduled one with the same identifier.
    m_pending.remove(request.identifier);
    present(request);
}

void InMemoryNotificationCenter::removePendingRequests(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) {
        // Recorded even when nothing by that name was pending.
        m_removedPending.append(identifier);
        m_pending.remove(identifier);
    }
}

void InMemoryNotificationCenter::removeAllPendingRequests() {
    ++m_removeAllPendingCalls;
    m_pending.clear();
}

void InMemoryNotificationCenter::removeDeliveredNotifications(const QStringList& identifiers) {
    m_removedDelivered.append(identifiers);
    m_delivered.removeIf([&](const Presented& p) { return identifiers.contains(p.request.identifier); });
}

void InMemoryNotificationCenter::removeAllDeliveredNotifications() {
    ++m_removeAllDeliveredCalls;
    m_delivered.clear();
}

bool InMemoryNotificationCenter::fire(const QString& identifier) {
    const auto it = m_pending.constFind(identifier);
    if (it == m_pending.cend())
        return false;
    // Copied first, because erasing invalidates the iterator.
    const Request request = *it;
    m_pending.erase(it);
    return present(request);
}

bool InMemoryNotificationCenter::respond(const QString& actionIdentifier, const QString& identifier) {
    // Searches newest first, so a reused identifier answers with its latest data. Removals leave
    // m_added alone, so removed notifications can still be answered.
    for (auto it = m_added.crbegin(); it != m_added.crend(); ++it) {
        if (it->identifier != identifier)
            continue;
        const Response response{actionIdentifier, it->identifier, it->categoryIdentifier, it->data};
        if (m_delegate)
            m_delegate->actionInvoked(response);
        return true;
    }
    return false;
}

bool InMemoryNotificationCenter::present(const Request& request) {
    PresentationOptions options = PresentationOption::banner | PresentationOption::list | PresentationOption::sound;
    if (m_delegate)
        options = m_delegate->shouldShow(request);
    // Sound alone does not count as delivered; a banner or list entry is required.
    if (!options.testAnyFlags(PresentationOption::banner | PresentationOption::list))
        return false;
    m_delivered.append({request, options});
    return true;
}

} // namespace lumenvane
