/*
 * Turns the callback-based calls of a credential store into calls a test can write on one line.
 * The read, write and remove helpers pass their store call to one waiter, which supplies the
 * callback, runs the event loop until that callback has come, and returns its result. An empty
 * optional means that none came in time, and statusOf makes that state comparable as well.
 */
#pragma once

#include "platform/CredentialStore.h"

#include <QTest>

#include <functional>
#include <optional>

// Runs one asynchronous credential operation and waits for its callback (or gives up after `timeoutMs`).
inline std::optional<lumenvane::CredentialResult>
waitFor(const std::function<void(lumenvane::CredentialStore::Callback)>& operation, int timeoutMs = 20000) {
    std::optional<lumenvane::CredentialResult> result;
    int calls = 0;
    operation([&](const lumenvane::CredentialResult& r) {
        ++calls;
        result = r;
    });
    // The callback never runs inside the call itself.
    if (calls != 0)
        return lumenvane::CredentialResult::failure(QStringLiteral("callback ran synchronously"));
    // qWaitFor processes events while it waits, so a callback queued on this thread can arrive; a
    // plain sleep would hold it back.
    if (!QTest::qWaitFor([&] { return calls > 0; }, timeoutMs))
        return std::nullopt;
    return result;
}

inline std::optional<lumenvane::CredentialResult> readKey(lumenvane::CredentialStore& store, const QString& key) {
    return waitFor([&](auto done) { store.read(key, done); });
}

inline std::optional<lumenvane::CredentialResult> writeKey(lumenvane::CredentialStore& store, const QString& key,
                                                           const QString& value) {
    return waitFor([&](auto done) { store.write(key, value, done); });
}

inline std::optional<lumenvane::CredentialResult> removeKey(lumenvane::CredentialStore& store, const QString& key) {
    return waitFor([&](auto done) { store.remove(key, done); });
}

inline const char* statusName(lumenvane::CredentialStatus s) {
    switch (s) {
    case lumenvane::CredentialStatus::ok:
        return "ok";
    case lumenvane::CredentialStatus::notFound:
        return "notFound";
    case lumenvane::CredentialStatus::noKeychain:
        return "noKeychain";
    case lumenvane::CredentialStatus::locked:
        return "locked";
    case lumenvane::CredentialStatus::error:
        return "error";
    }
    return "?";
}

// QCOMPARE-friendly: the status of a result, or "none" when no callback came.
inline QByteArray statusOf(const std::optional<lumenvane::CredentialResult>& r) {
    // The optional is tested before it is dereferenced, so a timed-out call fails a comparison
    // with "none" in the output.
    return r ? QByteArray(statusName(r->status)) : QByteArray("none");
}
