#pragma once

#include "platform/CredentialStore.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace lumenvane {

class Defaults;

// Tells the user when the settings cannot be kept: a notice and one line on standard error when saving
// starts failing (not again while the same error lasts), the same once it works again, and the same when
// an unreadable settings file (at start) or credential file was moved aside. At quit, changes that still
// cannot be saved are said to be lost. Main thread only.
class StorageNotices : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView savingIdentifier{"storage.saving"};
    static constexpr QLatin1StringView keptAsideIdentifier{"storage.keptAside"};
    static constexpr QLatin1StringView credentialsKeptAsideIdentifier{"storage.credentialsKeptAside"};
    static constexpr QLatin1StringView keychainIdentifier{"storage.keychain"};

    using LinePrinter = std::function<void(const QString& line)>;

    // `printLine` writes one line to standard error unless given. The center must outlive this object.
    StorageNotices(Defaults& defaults, NotificationCenter& center, LinePrinter printLine = {},
                   QObject* parent = nullptr);

    // Says what start-up already found (a file kept aside, a save that failed), then follows the saves.
    void start();
    // Tells of every credential file `credentials` moves aside from now on, and of its entries lost at quit.
    void followCredentials(CredentialStore& credentials);
    // The last saves before the application ends, of the settings and the credentials. What still cannot be
    // written is lost: standard error says so, naming where and why, instead of promising a later save.
    void saveAtQuit();

private:
    void followSaves();
    void tell(const QString& identifier, const QString& title, const QString& body);

    Defaults& m_defaults;
    NotificationCenter& m_center;
    LinePrinter m_printLine;
    // The save error the user was told of; empty when none.
    QString m_told;
    bool m_quitting = false;
    QPointer<CredentialStore> m_credentials;
};

} // namespace lumenvane
