/*
 * Reports storage trouble as a notice plus a printed line, both produced by `tell`. `start` first
 * reports a settings file that was set aside, then ties the settings' save signal to
 * `followSaves`, which compares the current error with the last one told and speaks only on a
 * change. `followCredentials` does the same job for a credential store through its signals, and
 * withdraws the keychain notice once the keychain answers. `saveAtQuit` comes last: it silences
 * `followSaves`, tries the saves again and only prints what is lost.
 */
#include "services/StorageNotices.h"

#include "platform/Defaults.h"

#include <cstdio>

namespace lumenvane {

StorageNotices::StorageNotices(Defaults& defaults, NotificationCenter& center, LinePrinter printLine, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_center(center), m_printLine(std::move(printLine)) {
    // Calling an empty `std::function` throws, so the fallback is set here and the other methods
    // call `m_printLine` without a check.
    if (!m_printLine)
        m_printLine = [](const QString& line) { std::fprintf(stderr, "lumenvane: %s\n", qPrintable(line)); };
}

void StorageNotices::start() {
    // A non-empty path is the sign that a file was set aside. The three values go into one `arg`
    // call, which fills all places in a single pass, so a path that itself contains "%2" is left
    // as it is.
    if (!m_defaults.quarantinedPath().isEmpty()) {
        tell(QString(keptAsideIdentifier), QStringLiteral("Lumenvane couldn't read its settings"),
             QStringLiteral("%1 could not be read (%2). It was kept as %3; Lumenvane started with the default "
                            "settings.")
                 .arg(m_defaults.filePath(), m_defaults.readProblem(), m_defaults.quarantinedPath()));
    }
    // The unique connection keeps a second `start` from doubling the reports; it works only with a
    // member function, not with a lambda.
    connect(&m_defaults, &Defaults::saveStateChanged, this, &StorageNotices::followSaves, Qt::UniqueConnection);
    // A save that failed before the connection was made signalled to nobody here, so the present
    // state is read once by hand.
    followSaves();
}

void StorageNotices::followCredentials(CredentialStore& credentials) {
    // Call this once per store: its lambda connections add up, and a second call would repeat each
    // notice. The pointer is guarded and turns null if the store is destroyed first.
    m_credentials = &credentials;
    // The problem names the file already.
    connect(&credentials, &CredentialStore::keptAside, this,
            [this](const QString&, const QString& keptAs, const QString& problem) {
                tell(QString(credentialsKeptAsideIdentifier),
                     QStringLiteral("Lumenvane couldn't read its credential file"),
                     QStringLiteral("%1. It was kept as %2; a new file takes its place.").arg(problem, keptAs));
            });
    // The token is waited for, never replaced behind the user's back: say why the webhook is not up yet,
    // and take the notice back once the keychain answered, so that no stale one stays in the list.
    connect(&credentials, &CredentialStore::waitingForKeychain, this, [this](CredentialStore::KeychainWait why) {
        switch (why) {
        case CredentialStore::KeychainWait::answering:
            tell(QString(keychainIdentifier), QStringLiteral("Lumenvane is waiting for the keychain"),
                 QStringLiteral("The webhook token is kept in the keychain, which is asking for its password or "
                                "setting up a wallet, or is slow to answer. The webhook starts as soon as it "
                                "answers."));
            break;
        case CredentialStore::KeychainWait::stopped:
            tell(QString(keychainIdentifier), QStringLiteral("Lumenvane is waiting for the keychain to start"),
                 QStringLiteral("The webhook token is kept in the keychain, whose service has stopped. The "
                                "webhook starts as soon as the keychain is back."));
            break;
        case CredentialStore::KeychainWait::locked:
            tell(QString(keychainIdentifier), QStringLiteral("The keychain stayed locked"),
                 QStringLiteral("The webhook token is kept in the keychain, and its unlock prompt was cancelled. "
                                "The webhook starts once it is unlocked: at the next start, or with Settings › "
                                "Accounts › Ask the Keychain Again."));
            break;
        }
    });
    // The three waiting notices share one identifier, so this withdraws whichever of them was
    // shown.
    connect(&credentials, &CredentialStore::keychainAnswered, this,
            [this] { m_center.removeDeliveredNotifications({QString(keychainIdentifier)}); });
}

void StorageNotices::saveAtQuit() {
    // No notice now: it would outlive the application that could act on it.
    m_quitting = true;
    // `m_quitting` must be set before this, as a state change signalled during the flush leads to
    // `followSaves`.
    m_defaults.flush();
    if (m_defaults.hasUnsavedChanges()) {
        const QString error =
            m_defaults.lastError().isEmpty() ? QStringLiteral("unknown error") : m_defaults.lastError();
        m_printLine(QStringLiteral("Lumenvane is quitting and couldn't save its settings in %1 (%2): the changes "
                                   "since the last save are lost.")
                        .arg(m_defaults.folder(), error));
    }
    // Null when no store was followed or it is already gone.
    if (m_credentials) {
        // The problem names the file and the reason.
        if (const std::optional<QString> problem = m_credentials->lastSave())
            m_printLine(QStringLiteral("Lumenvane is quitting and couldn't save its credentials (%1): what changed "
                                       "since the last save, such as a new webhook token, is lost.")
                            .arg(*problem));
    }
}

void StorageNotices::followSaves() {
    if (m_quitting)
        return;
    const QString error = m_defaults.lastError();
    // With "disk full" reported twice, the second call matches `m_told` and neither branch runs; a
    // different error is told anew. An empty error speaks only if a failure was told before, so
    // ordinary saves stay silent.
    if (!error.isEmpty() && error != m_told) {
        m_told = error;
        tell(QString(savingIdentifier), QStringLiteral("Lumenvane can't save its settings: %1").arg(error),
             QStringLiteral("Saving in %1 failed. Your changes are kept and saved as soon as that works again.")
                 .arg(m_defaults.folder()));
    } else if (error.isEmpty() && !m_told.isEmpty()) {
        m_told.clear();
        tell(QString(savingIdentifier), QStringLiteral("Lumenvane saves its settings again"),
             QStringLiteral("The changes are saved in %1.").arg(m_defaults.folder()));
    }
}

void StorageNotices::tell(const QString& identifier, const QString& title, const QString& body) {
    // Titles carry no final full stop, because one is added here to join title and body into a
    // single line.
    m_printLine(title + QStringLiteral(". ") + body);
    NotificationCenter::Request request;
    request.identifier = identifier;
    request.title = title;
    request.body = body;
    m_center.add(request);
}

} // namespace lumenvane
