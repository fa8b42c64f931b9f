/*
 * Keeps credentials in the desktop keychain through the Secret Service D-Bus API, as chains of
 * calls whose callbacks carry the state forward. Reading, writing and removing each begin with
 * findUnlocked, which searches by attributes and unlocks what it must before it hands over item
 * paths. A session is then opened where a secret has to cross the bus, and the last call is made
 * with it. Where the service answers with a prompt instead of a result, runPrompt shows it and a
 * PromptWait carries its outcome back into the chain. The service tracker is shared by the calls,
 * the sender check and the detection of a service that quits.
 */
#include "platform/SecretServiceCredentialStore.h"

#include "platform/KeychainBus.h"
#include "platform/dbus/ServiceTracker.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace lumenvane {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/secrets");
const QString kService = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollection = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItem = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPrompt = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kNoObject = QStringLiteral("/");

// The (oayays) secret of the Secret Service API, in the "plain" session algorithm.
struct Secret {
    QDBusObjectPath session;
    // Left empty by write, since the plain algorithm needs no parameters to decode the value.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using Attributes = QMap<QString, QString>;

} // namespace

} // namespace lumenvane

// The macro has to stand at global scope, which is why the namespaces are closed above and opened
// again below. QVariant::fromValue and the D-Bus registration of Secret depend on it.
Q_DECLARE_METATYPE(lumenvane::Secret)

namespace lumenvane {

namespace {

// The order of the fields is the wire format: o, ay, ay, s. It must stay the same here and in the
// reading operator, or the service refuses the argument or the value lands in the wrong field.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Qt delivers an array of object paths from the bus as a QDBusArgument still to be decoded, while
// a variant that already holds the list is taken as it is. Anything else gives an empty list.
QList<QDBusObjectPath> pathsOf(const QVariant& argument) {
    QList<QDBusObjectPath> paths;
    if (argument.canConvert<QDBusArgument>())
        argument.value<QDBusArgument>() >> paths;
    else
        paths = argument.value<QList<QDBusObjectPath>>();
    return paths;
}

// Unwraps nested D-Bus variants until it reaches the path itself, so callers need not know whether
// an answer came bare or wrapped. A value of another type gives an empty path, which isNone counts
// as no object.
QDBusObjectPath pathOf(const QVariant& argument) {
    if (argument.canConvert<QDBusVariant>())
        return pathOf(argument.value<QDBusVariant>().variant());
    return argument.value<QDBusObjectPath>();
}

// D-Bus has no null object path, so the API answers "/" for "no object" or "no prompt needed". The
// empty path comes from our own side, where a reply had too few arguments.
bool isNone(const QDBusObjectPath& path) {
    return path.path().isEmpty() || path.path() == kNoObject;
}

// Waits for one prompt's Completed signal, from the service's owner only.
class PromptWait : public QObject {
    Q_OBJECT
public:
    // `done` gets the prompt's result; nullopt when it was dismissed or the service went away.
    PromptWait(ServiceTracker& tracker, std::function<void(const std::optional<QVariant>& result, bool gone)> done,
               QObject* parent)
        : QObject(parent), m_tracker(tracker), m_done(std::move(done)) {}

public slots:
    // The signal carries two arguments, whether the prompt was dismissed and its result. The
    // callback is moved out of m_done before it runs, so a second signal, or the service quitting
    // while the callback works, finds nothing left to call. Deletion is deferred because the
    // object is still inside its own slot.
    void completed(const QDBusMessage& message) {
        if (!m_done || !m_tracker.isFrom(message) || message.arguments().size() != 2)
            return;
        const bool dismissed = message.arguments().at(0).toBool();
        const QVariant result = message.arguments().at(1).value<QDBusVariant>().variant();
        std::exchange(m_done, {})(dismissed ? std::nullopt : std::optional<QVariant>(result), false);
        deleteLater();
    }
    // Runs on any change of owner, a new owner included: the prompt belonged to the earlier one
    // and will not complete. The flag set here lets runPrompt tell this from a prompt the user
    // dismissed.
    void serviceGone() {
        if (m_done)
            std::exchange(m_done, {})(std::nullopt, true);
        deleteLater();
    }

private:
    ServiceTracker& m_tracker;
    std::function<void(const std::optional<QVariant>&, bool)> m_done;
};

} // namespace

// The `service` argument becomes the "server" attribute of the items, while the bus name the
// tracker follows is serviceName. The types are registered before any call, as Qt cannot marshal
// them otherwise.
SecretServiceCredentialStore::SecretServiceCredentialStore(QString service, const QDBusConnection& bus, QObject* parent)
    : CredentialStore(parent), m_service(std::move(service)), m_bus(bus),
      m_tracker(new ServiceTracker(bus, QString(serviceName), this)) {
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    // Connected before lookUp so that the first owner found is heard too. Only an owner appearing
    // is announced here; one that vanishes has an empty name and is passed over.
    connect(m_tracker, &ServiceTracker::ownerChanged, this, [this](const QString& owner) {
        if (!owner.isEmpty())
            emit availabilityChanged();
    });
    m_tracker->lookUp();
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

// The identity of a credential: findUnlocked searches for exactly this pair and write files it
// with the item. Changing a name or a value here would leave the items already stored impossible
// to find. For service "app" and key "token" the pair is server=app, user=token.
QVariantMap SecretServiceCredentialStore::attributes(const QString& key) const {
    return {{QStringLiteral("server"), m_service}, {QStringLiteral("user"), key}};
}

namespace {
// The API wants a{ss}, whereas a QVariantMap would be marshalled as a{sv}, so the values are
// turned into plain strings first.
Attributes toAttributes(const QVariantMap& map) {
    Attributes out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}
} // namespace

void SecretServiceCredentialStore::call(const QString& path, const QString& interface, const QString& method,
                                        const QList<QVariant>& arguments, Reply done, Failed failed) {
    KeychainBus::call(*m_tracker, this, path, interface, method, arguments, std::move(done), std::move(failed));
}

// OpenSession answers with an output value and the session's path. Only the path is used, because
// the plain algorithm exchanges no keys.
void SecretServiceCredentialStore::openSession(std::function<void(const QDBusObjectPath&)> done, Failed failed) {
    // "plain": the secret crosses the user's own session bus, which only the user's processes reach.
    call(
        kPath, kService, QStringLiteral("OpenSession"),
        {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))},
        [done = std::move(done)](const QDBusMessage& reply) {
            const QList<QVariant> out = reply.arguments();
            done(out.size() == 2 ? pathOf(out.at(1)) : QDBusObjectPath());
        },
        std::move(failed));
}

// Finishes an operation the service may want the user to confirm. `done` gets the prompt's result,
// or an invalid QVariant when there was no prompt.
void SecretServiceCredentialStore::runPrompt(const QDBusObjectPath& prompt, std::function<void(const QVariant&)> done,
                                             Failed failed) {
    // Nothing to ask: the chain goes on at once, before runPrompt returns.
    if (isNone(prompt))
        return done(QVariant());
    auto* wait = new PromptWait(
        *m_tracker,
        [done, failed](const std::optional<QVariant>& result, bool gone) {
            if (gone)
                return failed(CredentialResult::noKeychain(QStringLiteral("The keychain quit while asking")));
            if (!result)
                return failed(CredentialResult::locked(QStringLiteral("The keychain's prompt was cancelled")));
            done(*result);
        },
        this);
    // Subscribed from any sender: PromptWait takes only the owner's. The service quitting ends the wait.
    m_bus.connect(QString(), prompt.path(), kPrompt, QStringLiteral("Completed"), wait, SLOT(completed(QDBusMessage)));
    connect(m_tracker, &ServiceTracker::ownerChanged, wait, &PromptWait::serviceGone);
    // Called after the subscription above, so a prompt that completes quickly is not missed. The
    // reply to Prompt says only that it was shown; the outcome comes with Completed. If the call
    // itself fails there is no outcome to wait for, so the wait is dropped and the failure passed
    // on.
    call(
        prompt.path(), kPrompt, QStringLiteral("Prompt"), {QString()}, [](const QDBusMessage&) {},
        [wait, failed](const CredentialResult& failure) {
            wait->deleteLater();
            failed(failure);
        });
}

// `done` means that the request ran its course, not that each object is open: the list of unlocked
// objects in the reply and the prompt's result are both ignored. That is why findUnlocked searches
// again afterwards.
void SecretServiceCredentialStore::unlock(const QList<QDBusObjectPath>& objects, std::function<void()> done,
                                          Failed failed) {
    call(
        kPath, kService, QStringLiteral("Unlock"), {QVariant::fromValue(objects)},
        [this, done, failed](const QDBusMessage& reply) {
            const QList<QVariant> out = reply.arguments();
            const QDBusObjectPath prompt = out.size() == 2 ? pathOf(out.at(1)) : QDBusObjectPath();
            runPrompt(
                prompt, [done](const QVariant&) { done(); }, failed);
        },
        failed);
}

// Hands over the unlocked items that match the key, or an empty list when there are none.
// `unlockedOnce` marks the second search, made after an unlock, and limits the recursion to one
// round. For example, a first search that finds one locked item unlocks it and searches again; the
// item is then either unlocked and handed over, or still locked and reported as such, without a
// second prompt.
void SecretServiceCredentialStore::findUnlocked(const QString& key,
                                                std::function<void(const QList<QDBusObjectPath>&)> done, Failed failed,
                                                bool unlockedOnce) {
    call(
        kPath, kService, QStringLiteral("SearchItems"), {QVariant::fromValue(toAttributes(attributes(key)))},
        [this, key, done, failed, unlockedOnce](const QDBusMessage& reply) {
            const QList<QVariant> out = reply.arguments();
            if (out.size() != 2)
                return failed(CredentialResult::failure(QStringLiteral("The keychain gave an unreadable answer")));
            const QList<QDBusObjectPath> unlocked = pathsOf(out.at(0));
            const QList<QDBusObjectPath> locked = pathsOf(out.at(1));
            // One unlocked match is enough: locked duplicates are left out rather than bothering
            // the user with a prompt.
            if (!unlocked.isEmpty())
                return done(unlocked);
            if (locked.isEmpty()) {
                if (unlockedOnce)
                    return done({});
                // Some services hide the items of a locked collection: "not found" counts only once the
                // default collection is open.
                return call(
                    kPath, kService, QStringLiteral("ReadAlias"), {QStringLiteral("default")},
                    [this, key, done, failed](const QDBusMessage& alias) {
                        const QDBusObjectPath collection =
                            alias.arguments().isEmpty() ? QDBusObjectPath() : pathOf(alias.arguments().constFirst());
                        // Without a default collection there is nothing to open that could hide
                        // the item, so it counts as not found.
                        if (isNone(collection))
                            return done({});
                        unlock(
                            {collection}, [this, key, done, failed] { findUnlocked(key, done, failed, true); }, failed);
                    },
                    failed);
            }
            // A service that said it unlocked them and did not: shut, not missing.
            if (unlockedOnce)
                return failed(CredentialResult::locked(QStringLiteral("The keychain stayed locked")));
            // Kept where it is locked: unlock it there (the service asks the user), then look again.
            unlock(
                locked, [this, key, done, failed] { findUnlocked(key, done, failed, true); }, failed);
        },
        failed);
}

// Finds the items, opens a session, then fetches the secrets through it.
void SecretServiceCredentialStore::read(const QString& key, Callback done) {
    // Wrapped before `failed` copies it, so success and failure go through the same wrapped
    // callback.
    done = KeychainBus::once(std::move(done));
    const Failed failed = [done](const CredentialResult& failure) { done(failure); };
    findUnlocked(
        key,
        [this, done, failed](const QList<QDBusObjectPath>& items) {
            if (items.isEmpty())
                return done(CredentialResult::notFound());
            openSession(
                [this, items, done, failed](const QDBusObjectPath& session) {
                    call(
                        kPath, kService, QStringLiteral("GetSecrets"),
                        {QVariant::fromValue(items), QVariant::fromValue(session)},
                        [done](const QDBusMessage& reply) {
                            // The reply maps each item's path to its secret, and the service
                            // leaves out items that are locked.
                            QMap<QDBusObjectPath, Secret> secrets;
                            if (!reply.arguments().isEmpty())
                                reply.arguments().constFirst().value<QDBusArgument>() >> secrets;
                            if (secrets.isEmpty()) // locked again meanwhile
                                return done(CredentialResult::locked(QStringLiteral("The keychain is locked")));
                            // With several matches this is the one whose path sorts first, as QMap
                            // orders by key. The decoding must mirror the toUtf8 in write.
                            done(CredentialResult::success(QString::fromUtf8(secrets.first().value)));
                        },
                        failed);
                },
                failed);
        },
        failed);
}

// Hands over the collection that new items go to, unlocked first if it exists and created if it
// does not.
void SecretServiceCredentialStore::defaultCollection(std::function<void(const QDBusObjectPath&)> done, Failed failed) {
    call(
        kPath, kService, QStringLiteral("ReadAlias"), {QStringLiteral("default")},
        [this, done, failed](const QDBusMessage& reply) {
            const QDBusObjectPath collection =
                reply.arguments().isEmpty() ? QDBusObjectPath() : pathOf(reply.arguments().constFirst());
            if (!isNone(collection))
                return unlock(
                    {collection}, [done, collection] { done(collection); }, failed);
            // None yet: the service makes one, asking the user for its password.
            const QVariantMap properties{{kCollection + QStringLiteral(".Label"), QStringLiteral("Login")}};
            // The second argument gives the new collection the "default" alias, so the next
            // ReadAlias finds it.
            call(
                kPath, kService, QStringLiteral("CreateCollection"), {properties, QStringLiteral("default")},
                [this, done, failed](const QDBusMessage& created) {
                    const QList<QVariant> out = created.arguments();
                    if (out.size() != 2)
                        return failed(CredentialResult::failure(QStringLiteral("The keychain made no collection")));
                    // The answer is a collection and a prompt. A real collection path means it was
                    // made without asking; otherwise the prompt's result holds the path.
                    const QDBusObjectPath made = pathOf(out.at(0));
                    if (!isNone(made))
                        return done(made);
                    runPrompt(
                        pathOf(out.at(1)),
                        [done, failed](const QVariant& result) {
                            const QDBusObjectPath path = pathOf(result);
                            if (isNone(path))
                                return failed(
                                    CredentialResult::locked(QStringLiteral("The keychain made no collection")));
                            done(path);
                        },
                        failed);
                },
                failed);
        },
        failed);
}

// Both ways into `store` come with a collection that has been through an unlock or already shows
// an unlocked item, so CreateItem should not meet a locked one.
void SecretServiceCredentialStore::write(const QString& key, const QString& value, Callback done) {
    done = KeychainBus::once(std::move(done));
    const Failed failed = [done](const CredentialResult& failure) { done(failure); };
    // Replaces the value where it is kept, else files it in the default collection.
    findUnlocked(
        key,
        [this, key, value, done, failed](const QList<QDBusObjectPath>& items) {
            const auto store = [this, key, value, done, failed](const QDBusObjectPath& collection) {
                openSession(
                    [this, key, value, done, failed, collection](const QDBusObjectPath& session) {
                        const QVariantMap properties{
                            {kItem + QStringLiteral(".Label"), QStringLiteral("%1: %2").arg(m_service, key)},
                            {kItem + QStringLiteral(".Attributes"),
                             QVariant::fromValue(toAttributes(attributes(key)))}};
                        const Secret secret{session, {}, value.toUtf8(), QStringLiteral("text/plain")};
                        // The final true asks the service to replace an item with the same
                        // attributes instead of adding a second one beside it.
                        call(
                            collection.path(), kCollection, QStringLiteral("CreateItem"),
                            {properties, QVariant::fromValue(secret), true},
                            [this, done, failed](const QDBusMessage& reply) {
                                const QList<QVariant> out = reply.arguments();
                                if (out.size() != 2)
                                    return failed(
                                        CredentialResult::failure(QStringLiteral("The keychain kept nothing")));
                                // Like CreateCollection, this answers with either the item's path
                                // or a prompt. After a prompt that was not dismissed, the write
                                // counts as done.
                                if (!isNone(pathOf(out.at(0))))
                                    return done(CredentialResult::success());
                                runPrompt(
                                    pathOf(out.at(1)), [done](const QVariant&) { done(CredentialResult::success()); },
                                    failed);
                            },
                            failed);
                    },
                    failed);
            };
            if (items.isEmpty())
                return defaultCollection(store, failed);
            // The collection of the item found (its path's parent): the value stays where it was kept.
            const QString item = items.constFirst().path();
            // For example, an item at /org/freedesktop/secrets/collection/login/12 gives the
            // collection /org/freedesktop/secrets/collection/login.
            store(QDBusObjectPath(item.left(item.lastIndexOf(u'/'))));
        },
        failed);
}

// Deletes each item that findUnlocked hands over, not just the first, so that no unlocked
// duplicate brings the old value back.
void SecretServiceCredentialStore::remove(const QString& key, Callback done) {
    done = KeychainBus::once(std::move(done));
    const Failed failed = [done](const CredentialResult& failure) { done(failure); };
    findUnlocked(
        key,
        [this, done, failed](const QList<QDBusObjectPath>& items) {
            if (items.isEmpty())
                return done(CredentialResult::notFound());
            // Shared by the replies, which may arrive in any order. With two items it goes from 2
            // to 1 to 0, and only the last one reports success. An item that fails reports at once
            // and never lowers the count, so success cannot follow; items already deleted stay
            // deleted.
            auto left = std::make_shared<int>(int(items.size()));
            for (const QDBusObjectPath& item : items) {
                call(
                    item.path(), kItem, QStringLiteral("Delete"), {},
                    [this, left, done, failed](const QDBusMessage& reply) {
                        // Delete answers with a prompt alone. When none is needed, runPrompt goes
                        // straight on to the countdown.
                        const QDBusObjectPath prompt =
                            reply.arguments().isEmpty() ? QDBusObjectPath() : pathOf(reply.arguments().constFirst());
                        runPrompt(
                            prompt,
                            [left, done](const QVariant&) {
                                if (--*left == 0)
                                    done(CredentialResult::success());
                            },
                            failed);
                    },
                    failed);
            }
        },
        failed);
}

} // namespace lumenvane

#include "SecretServiceCredentialStore.moc"
