#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusMessage;
class QDBusServiceWatcher;

namespace lumenvane {

// Follows one D-Bus service by its well-known name: who owns it now, and every change of owner (a start,
// a restart, a quit), without ever waiting on the bus. QtDBus blocks wherever it resolves a well-known
// name itself (a proxy made on one, a signal subscribed with a sender), so calls go to the owner's unique
// name, signals are subscribed from any sender, and isFrom() tells the service's own from a stranger's.
//
// The owner is learnt from the bus alone: the tracker asks it once when made, lookUp() asks again
// (GetNameOwner), and NameOwnerChanged tells every change. A reply's own sender is not relied on: Qt 6.8
// leaves it empty where Qt 6.4 gave the unique name.
class ServiceTracker : public QObject {
    Q_OBJECT
public:
    ServiceTracker(const QDBusConnection& bus, const QString& service, QObject* parent = nullptr);
    ~ServiceTracker() override;

    const QString& service() const { return m_service; }
    QDBusConnection& bus() { return m_bus; }
    // The owner's unique name; empty while none is known.
    const QString& owner() const { return m_owner; }
    // Where a call goes: the owner once known, else the well-known name (which may start the service).
    QString destination() const { return m_owner.isEmpty() ? m_service : m_owner; }

    // Asks the bus for the owner; `done` runs once with it (empty: no one owns the name), unless the
    // tracker is gone. The bus's messages arrive in the order it sent them, so whatever came last holds.
    // Given `failed`, a bus that gave another answer than an owner or "no owner" (it did not answer in
    // time) runs that instead, with the error, and the owner stays as it was; without it, that counts
    // as no owner.
    void lookUp(std::function<void(const QString& owner)> done = {},
                std::function<void(const QString& error)> failed = {});
    // A reply (or error) came back from a call sent to destination(), which may have started the service.
    // `known` runs with the owner: at once while one is known, else once the bus has named it (empty: no
    // one owns the name, as after the bus's own "no such name"), unless the tracker is gone. The bus
    // delivers a reply only from the connection the call went to, so the reply itself needs no check.
    void heardFrom(const QDBusMessage& reply, std::function<void(const QString& owner)> known = {});
    // The message (a signal or reply) comes from the service's current owner.
    bool isFrom(const QDBusMessage& message) const;

    // A generated proxy on the owner's unique name; none while no owner is known.
    template <class Proxy> std::unique_ptr<Proxy> proxy(const QString& path, int timeoutMs) const {
        if (m_owner.isEmpty())
            return nullptr;
        auto made = std::make_unique<Proxy>(m_owner, path, m_bus);
        made->setTimeout(timeoutMs);
        return made;
    }

signals:
    // The bus reported a new owner (empty: the service quit). Not emitted for the owner lookUp() or
    // heardFrom() learnt, which their callers already know of.
    void ownerChanged(const QString& owner, const QString& previous);

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_owner;
    QDBusServiceWatcher* m_watcher = nullptr;
};

} // namespace lumenvane
