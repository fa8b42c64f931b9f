#pragma once

// The application's long-lived objects on real files in a temporary home, with the freedesktop
// notification center talking to a stand-in notification server on the private session bus, and the
// user's data in every place the application keeps some: usage and its snapshot, reminder bookkeeping,
// pending and shown notices, settings off their defaults, a granted home folder, a custom webhook
// port and a stored token. Beside them sit files that are not the application's own.

#include "platform/FileCredentialStore.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "services/Notifier.h"
#include "sources/HomeAccess.h"
#include "sources/WebhookController.h"
#include "common/EnvGuard.h"
#include "common/Files.h"
#include "common/UsageFixture.h"
#include "notify/FakeNotificationServer.h"

#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace panesfixture {

using namespace lumenvane;

// A port the system just handed out; port 0 is not a valid webhook port.
inline quint16 freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Whether something else listens on the port right now.
inline bool portTaken(quint16 port) {
    QTcpServer probe;
    return !probe.listen(QHostAddress::LocalHost, port);
}

inline const QString kOldToken = QStringLiteral("lv_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

// The fixture's folder is the home, with the defaults where the application keeps them.
struct LocalData : UsageSettingsFixture {
    EnvGuard configHome{"XDG_CONFIG_HOME"};
    FakeNotificationServer server;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<HomeAccess> access;
    std::unique_ptr<FileCredentialStore> credentials;
    std::unique_ptr<WebhookController> webhook;
    quint16 customPort = 0;
    uint shownNotice = 0;
    // Files of the user and of other applications, with their contents: none may change.
    QMap<QString, QByteArray> foreignFiles;

    LocalData()
        : UsageSettingsFixture(Options{.now = start(),
                                       .providers = Providers::asDefault,
                                       .defaultsFile = defaultsFile(),
                                       .before = leftByEarlierRuns}) {}
    LocalData(const LocalData&) = delete;
    LocalData& operator=(const LocalData&) = delete;

    static QDateTime start() { return QDateTime(QDate(2026, 12, 17), QTime(9, 30), QTimeZone::utc()); }
    static QString defaultsFile() { return QStringLiteral(".config/lumenvane/defaults.json"); }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString defaultsPath() const { return defaults.filePath(); }
    QString credentialsPath() const { return path(QStringLiteral(".local/share/lumenvane/credentials.json")); }
    QString storedToken() const {
        return credentials->readNow(QString::fromLatin1(WebhookController::kTokenKey)).value;
    }

    ~LocalData() {
        webhook.reset();
        store.reset();
        notifier.reset();
        center.reset();
        HomeAccess::setRealHomeOverride(std::nullopt);
    }

    // Sets everything up and waits until the webhook listens and the notices are out. Call with QVERIFY.
    bool build() {
        if (!prepared() || !server.start())
            return false;
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral(".config")).toUtf8());
        HomeAccess::setRealHomeOverride(dir.path());

        foreignFiles = {
            {path(QStringLiteral(".config/autostart/lumenvane.desktop")),
             "[Desktop Entry]\nType=Application\nName=Lumenvane\nExec=/usr/bin/lumenvane\n"
             "X-GNOME-Autostart-enabled=true\n"},
            {path(QStringLiteral(".claude.json")), R"({"oauthAccount":{"billingType":"stripe"}})"},
            {path(QStringLiteral(".config/Claude/plan-usage-history.json")), R"({"samples":[]})"},
            {path(QStringLiteral(".codex/sessions/2026/12/17/rollout-1.jsonl")), "{}\n"},
            {path(QStringLiteral(".config/other-app/defaults.json")), R"({"keep":true})"},
            {path(QStringLiteral(".local/share/other-app/credentials.json")), R"({"webhookToken":"theirs"})"},
        };
        for (auto it = foreignFiles.cbegin(); it != foreignFiles.cend(); ++it)
            if (!testfiles::write(it.key(), it.value()))
                return false;

        credentials = std::make_unique<FileCredentialStore>(credentialsPath());
        if (!credentials->writeNow(QString::fromLatin1(WebhookController::kTokenKey), kOldToken).ok())
            return false;

        center = std::make_unique<FreedesktopNotificationCenter>(defaults, clock);
        notifier = std::make_unique<Notifier>(settings, *center, defaults, clock);
        notifier->setUp();
        store = makeStore(*notifier);
        access = std::make_unique<HomeAccess>(defaults);
        webhook = std::make_unique<WebhookController>(settings, *store, defaults, *credentials, clock);

        settings.setOnboardingDone(true);
        settings.setEnabledClaude(true);
        settings.setEnabledChatGPT(true);
        settings.setBarStyle(BarStyle::ring);
        customPort = freePort();
        settings.setWebhookPort(customPort);
        webhook->start();

        const UsageUpdate update{
            .provider = Provider::claude,
            .plan = QStringLiteral("Max"),
            .windows = {{LimitKind::fiveHour, LimitWindow{40, clock.now().addSecs(3600), std::nullopt}},
                        {LimitKind::weekly, LimitWindow{70, clock.now().addDays(3), std::nullopt}}},
            .noWeeklyLimit = false,
            .observedAt = std::nullopt,
            .gone = {},
        };
        store->ingest({update});

        // A notice on screen, and one waiting for a reset (the user's "Remind at reset").
        notifier->sendTest();
        NotificationCenter::Response remind;
        remind.actionIdentifier = QStringLiteral("remindAtReset");
        remind.data = {{QStringLiteral("provider"), QStringLiteral("claude")},
                       {QStringLiteral("kind"), QStringLiteral("fiveHour")},
                       {QStringLiteral("resetsAt"), double(clock.now().addSecs(3600).toSecsSinceEpoch())}};
        notifier->actionInvoked(remind);

        if (!QTest::qWaitFor([&] { return webhook->state() == WebhookServer::State::listening(customPort); }))
            return false;
        if (!QTest::qWaitFor([&] { return server.calls.size() == 1; }))
            return false;
        shownNotice = server.calls.first().id;
        return webhook->token() == kOldToken && !access->home().isEmpty() && store->data(Provider::claude) &&
               !center->pendingRequests().isEmpty() && !notifier->reminded().isEmpty() &&
               !notifier->scheduledAtReset().isEmpty() && defaults.contains(QString(UsageStore::kSnapshotKey));
    }

    // The keys of the defaults file as it is on disk.
    QStringList keysOnDisk() const { return testfiles::readObject(defaultsPath()).keys(); }

private:
    // What earlier runs left in the defaults, before they are read: reminder bookkeeping, a grant, a key of an
    // older release.
    static bool leftByEarlierRuns(const QString& home) {
        Defaults seed(home + u'/' + defaultsFile());
        seed.setValue(QString(Notifier::remindedKey),
                      QVariantMap{{QStringLiteral("claude.weekly"), double(start().toSecsSinceEpoch())}});
        seed.setValue(HomeAccess::grantKey, home.toUtf8());
        seed.setValue(QStringLiteral("someKeyOfAnOlderRelease"), QStringLiteral("x"));
        return !seed.hasUnsavedChanges();
    }
};

} // namespace panesfixture
