#include "ui/settings/panes/AccountsPane.h"

#include "common/EnvGuard.h"
#include "common/Modal.h"
#include "common/ViewSnapshot.h"
#include "settings/SettingsFixture.h"
#include "sources/HomeAccessPrompter.h"
#include "ui/components/Palette.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/CopiedMark.h"
#include "ui/settings/CopyRow.h"
#include "ui/settings/DisclosureButton.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ToggleRow.h"
#include "ui/settings/ToggleSwitch.h"
#include "ui/settings/ValueRow.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace lumenvane;

namespace {

const QString kToken = QStringLiteral("lv_0123456789abcdef0123456789abcdef0123456789abc9f1e");

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The folder chooser and its alerts as the test scripts them.
class StandInDialogs final : public HomeAccessPrompter {
public:
    std::optional<QString> answer;
    int chooserRuns = 0;
    QStringList alerts;
    void chooseFolder(const QString&, const QString&, const QString&, Chosen done) override {
        ++chooserRuns;
        done(answer);
    }
    void showAlert(const QString& title, const QString&) override { alerts.append(title); }
};

struct Shown {
    std::unique_ptr<AccountsPane> pane;
    explicit Shown(const PaneContext& context) : pane(std::make_unique<AccountsPane>(context)) {
        pane->resize(472, 900);
        pane->show();
    }
    AccountsPane* operator->() const { return pane.get(); }
    void openAdvanced() const { QTest::mouseClick(pane->advancedButton(), Qt::LeftButton); }
    // Every text the pane puts on screen.
    QString screenText() const {
        QStringList texts;
        for (auto* label : pane->findChildren<QLabel*>())
            texts.append(label->text());
        for (auto* field : pane->findChildren<QLineEdit*>())
            texts.append(field->text());
        for (auto* button : pane->findChildren<QAbstractButton*>())
            texts.append(button->text() + button->accessibleName() + button->accessibleDescription());
        return texts.join(u'\n');
    }
};

UsageUpdate claudeUpdate(const QDateTime& at, std::optional<QString> plan) {
    UsageUpdate u;
    u.provider = Provider::claude;
    u.plan = std::move(plan);
    u.windows[LimitKind::fiveHour] = LimitWindow{42, std::nullopt, std::nullopt};
    u.observedAt = at;
    return u;
}

} // namespace

class TestAccountsPane : public QObject {
    Q_OBJECT

private slots:
    void providerStatusTexts_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hasUsage");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("off") << false << true << 0 << "Off";
        QTest::newRow("waiting") << true << false << 0 << "Waiting for data";
        QTest::newRow("fresh") << true << true << 5 << "Updated just now";
        QTest::newRow("minutes") << true << true << 5 * 60 << "Updated 5 min ago";
    }
    void providerStatusTexts() {
        QFETCH(bool, enabled);
        QFETCH(bool, hasUsage);
        QFETCH(int, ageSeconds);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
        std::optional<ProviderUsage> usage;
        if (hasUsage)
            usage = ProviderUsage(now.addSecs(-ageSeconds));
        QCOMPARE(AccountsPane::providerStatus(enabled, usage, now), expected);
    }

    void askStatusTexts_data() {
        QTest::addColumn<bool>("claudeOn");
        QTest::addColumn<bool>("asking");
        QTest::addColumn<std::optional<QString>>("problem");
        QTest::addColumn<int>("askedAgo"); // -1: never
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        const std::optional<QString> problem(QStringLiteral("Claude Code isn't installed"));
        QTest::newRow("claude off, asking on") << false << true << problem << 60 << "Turn on Claude above first";
        QTest::newRow("asking off") << true << false << problem << 60
                                    << "Off · numbers update only when Claude Code checks on its own";
        QTest::newRow("problem") << true << true << problem << 60 << "Claude Code isn't installed";
        QTest::newRow("empty problem") << true << true << std::optional<QString>(QString()) << 60 << "";
        QTest::newRow("never asked") << true << true << none << -1 << "Starting…";
        QTest::newRow("asked") << true << true << none << 4 * 60
                               << "Last asked 4 min ago · every minute while you use Claude Code";
        QTest::newRow("asked just now") << true << true << none << 10
                                        << "Last asked just now · every minute while you use Claude Code";
    }
    void askStatusTexts() {
        QFETCH(bool, claudeOn);
        QFETCH(bool, asking);
        QFETCH(std::optional<QString>, problem);
        QFETCH(int, askedAgo);
        QFETCH(QString, expected);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
        const std::optional<QDateTime> lastAsk =
            askedAgo < 0 ? std::nullopt : std::optional<QDateTime>(now.addSecs(-askedAgo));
        QCOMPARE(AccountsPane::askStatus(claudeOn, asking, problem, lastAsk, now), expected);
    }

    void maskedTokenShowsOnlyItsEnd_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("masked");
        QTest::newRow("token") << kToken << "••••••••9f1e";
        QTest::newRow("four") << "abcd"
                              << "••••••••abcd";
        QTest::newRow("short") << "abc"
                               << "••••••••abc";
        QTest::newRow("none yet") << ""
                                  << "••••••••";
    }
    void maskedTokenShowsOnlyItsEnd() {
        QFETCH(QString, token);
        QFETCH(QString, masked);
        QCOMPARE(AccountsPane::maskedToken(token), masked);
    }

    void portRules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("accepted");
        const std::optional<qint64> refused;
        QTest::newRow("plain") << "8080" << std::optional<qint64>(8080);
        QTest::newRow("spaces around") << " 8080 " << std::optional<qint64>(8080);
        QTest::newRow("tabs around") << "\t8080\t" << std::optional<qint64>(8080);
        QTest::newRow("plus sign") << "+8080" << std::optional<qint64>(8080);
        QTest::newRow("lowest") << "1024" << std::optional<qint64>(1024);
        QTest::newRow("highest") << "65535" << std::optional<qint64>(65535);
        QTest::newRow("below") << "1023" << refused;
        QTest::newRow("above") << "65536" << refused;
        QTest::newRow("privileged") << "80" << refused;
        QTest::newRow("negative") << "-8080" << refused;
        QTest::newRow("letters") << "http" << refused;
        QTest::newRow("digits then letters") << "8080a" << refused;
        QTest::newRow("empty") << "" << refused;
        QTest::newRow("only spaces") << "   " << refused;
        QTest::newRow("sign alone") << "+" << refused;
        QTest::newRow("line break") << "8080\n" << refused;
        QTest::newRow("space inside") << "80 80" << refused;
        QTest::newRow("other digits") << "８０８０" << refused;
        QTest::newRow("overflow") << "99999999999999999999" << refused;
    }
    void portRules() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, accepted);
        QCOMPARE(AccountsPane::acceptedPort(text), accepted);
    }

    void providerRowsFollowTrackingAndData() {
        SettingsFixture f;
        Shown shown(f.context());
        ToggleRow* claude = shown->providerRow(Provider::claude);
        QCOMPARE(claude->label(), QStringLiteral("Claude"));
        QCOMPARE(claude->sub(), QStringLiteral("Off"));
        QVERIFY(claude->hasBadge());
        QCOMPARE(shown->providerRow(Provider::chatgpt)->mono(), QStringLiteral("G"));

        QTest::mouseClick(claude->toggle(), Qt::LeftButton);
        QVERIFY(f.settings.enabledClaude());
        QCOMPARE(claude->sub(), QStringLiteral("Waiting for data"));

        f.store.ingest({claudeUpdate(f.clock.now(), QStringLiteral("Max"))});
        QCOMPARE(claude->label(), QStringLiteral("Claude · Max"));
        QCOMPARE(claude->sub(), QStringLiteral("Updated just now"));
        f.clock.advance(5 * 60);
        f.store.tick();
        QCOMPARE(claude->sub(), QStringLiteral("Updated 5 min ago"));

        // Off empties its numbers and the saved snapshot at once.
        QTest::mouseClick(claude->toggle(), Qt::LeftButton);
        QVERIFY(!f.settings.enabledClaude());
        QVERIFY(f.store.usage().find(Provider::claude) == f.store.usage().end());
        QVERIFY(!f.defaults.value(QString::fromLatin1(UsageStore::kSnapshotKey))
                     .toMap()
                     .contains(QStringLiteral("claude")));
        QCOMPARE(claude->label(), QStringLiteral("Claude"));
        QCOMPARE(claude->sub(), QStringLiteral("Off"));

        // On again clears nothing and waits for newer data.
        QTest::mouseClick(claude->toggle(), Qt::LeftButton);
        QCOMPARE(claude->sub(), QStringLiteral("Waiting for data"));
    }

    void grantingAndWithdrawingTheHomeFolder() {
        SettingsFixture f;
        StandInDialogs dialogs;
        f.access->setPrompter(&dialogs);
        Shown shown(f.context());
        ButtonRow* home = shown->homeRow();
        QCOMPARE(home->label(), QStringLiteral("Allow access to your home folder"));
        QCOMPARE(home->sub(), QStringLiteral("Read-only. Needed to show Claude and ChatGPT usage."));
        QCOMPARE(home->button()->text(), QStringLiteral("Allow Access…"));
        QCOMPARE(home->button()->role(), RowButtonRole::primary);

        // Cancelled: nothing changes.
        QTest::mouseClick(home->button(), Qt::LeftButton);
        QCOMPARE(dialogs.chooserRuns, 1);
        QCOMPARE(f.access->home(), QString());
        QCOMPARE(home->button()->text(), QStringLiteral("Allow Access…"));

        dialogs.answer = f.dir.path();
        QTest::mouseClick(home->button(), Qt::LeftButton);
        QCOMPARE(f.access->home(), f.dir.path());
        QCOMPARE(home->label(), QStringLiteral("Home folder"));
        QCOMPARE(home->sub(), f.dir.path() + QStringLiteral(" · usage access"));
        QCOMPARE(home->button()->text(), QStringLiteral("Remove"));
        QCOMPARE(home->button()->role(), RowButtonRole::normal);

        // Remove withdraws at once, without asking.
        QTest::mouseClick(home->button(), Qt::LeftButton);
        QCOMPARE(dialogs.chooserRuns, 2);
        QCOMPARE(f.access->home(), QString());
        QVERIFY(!f.defaults.contains(HomeAccess::grantKey));
        QCOMPARE(home->button()->text(), QStringLiteral("Allow Access…"));
        QVERIFY(dialogs.alerts.isEmpty());
    }

    // A program told to keep its data outside the home folder is named, with the variable that set it: the
    // home folder access does not cover it, granted or not.
    void foldersOutsideTheHomeAreNamed() {
        EnvGuard claudeDir("CLAUDE_CONFIG_DIR");
        EnvGuard codexHome("CODEX_HOME");
        qunsetenv("CLAUDE_CONFIG_DIR");
        qunsetenv("CODEX_HOME");
        SettingsFixture f;
        {
            Shown shown(f.context());
            QVERIFY(shown->outsideRow()->isHidden());
        }
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(f.dir.filePath(".config/claude-work")));
        qputenv("CODEX_HOME", "/srv/codex");
        Shown shown(f.context());
        const QString codexNote =
            QStringLiteral("Codex keeps its data in /srv/codex (set by CODEX_HOME), outside your home folder, so "
                           "Lumenvane doesn't read it. Keep it in your home folder to see ChatGPT's usage.");
        QVERIFY(!shown->outsideRow()->isHidden());
        QCOMPARE(shown->outsideRow()->label(), QStringLiteral("Outside your home folder"));
        QCOMPARE(shown->outsideRow()->sub(), codexNote);

        qputenv("CLAUDE_CONFIG_DIR", "/srv/claude");
        StandInDialogs dialogs;
        dialogs.answer = f.dir.path();
        f.access->setPrompter(&dialogs);
        f.access->requestAccess();
        QCOMPARE(shown->homeRow()->label(), QStringLiteral("Home folder"));
        QCOMPARE(shown->outsideRow()->sub(),
                 QStringLiteral("Claude Code keeps its data in /srv/claude (set by CLAUDE_CONFIG_DIR), outside your "
                                "home folder, so Lumenvane doesn't read it. Keep it in your home folder to see "
                                "Claude's usage.\n") +
                     codexNote);

        // As the settings window shows it.
        SettingsNav nav;
        nav.setSelection(SettingsPane::accounts);
        SettingsView view(nav, f.context());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* pane = qobject_cast<AccountsPane*>(view.paneWidget());
        QVERIFY(pane);
        QVERIFY(!pane->outsideRow()->isHidden());
        QCoreApplication::processEvents();
        QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), QStringLiteral("accounts-outside"), false));
        QCOMPARE(viewsnapshot::cutTexts(&view), QStringList());
    }

    void askRowNeedsClaude() {
        SettingsFixture f;
        Shown shown(f.context());
        ToggleRow* ask = shown->askRow();
        QVERIFY(ask);
        QVERIFY(!ask->toggle()->isEnabled());
        QCOMPARE(ask->sub(), QStringLiteral("Turn on Claude above first"));
        const bool asking = f.settings.claudeAskUsage();
        QTest::mouseClick(ask->toggle(), Qt::LeftButton);
        QCOMPARE(f.settings.claudeAskUsage(), asking);

        f.settings.setEnabledClaude(true);
        QVERIFY(ask->toggle()->isEnabled());
        f.settings.setClaudeAskUsage(true);
        QCOMPARE(ask->sub(), QStringLiteral("Starting…"));
        QTest::mouseClick(ask->toggle(), Qt::LeftButton);
        QVERIFY(!f.settings.claudeAskUsage());
        QCOMPARE(ask->sub(), QStringLiteral("Off · numbers update only when Claude Code checks on its own"));
    }

    void sandboxedShowsNoAskGroup() {
        EnvGuard guard("FLATPAK_ID");
        qputenv("FLATPAK_ID", "");
        SettingsFixture f;
        Shown shown(f.context());
        QVERIFY(!shown->askRow());
        QVERIFY(!shown.screenText().contains(QStringLiteral("Fresh Claude numbers")));
    }

    void advancedOpensTheWebhookGroup() {
        SettingsFixture f;
        Shown shown(f.context());
        QVERIFY(!shown->advancedContent()->isVisible());
        QCOMPARE(shown->advancedButton()->text(), QStringLiteral("Advanced"));
        // A click at the far end of the header counts too.
        QWidget* header = shown->advancedButton();
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 5, header->height() / 2));
        QVERIFY(shown->advancedContent()->isVisible());
        QCOMPARE(shown->urlRow()->value(), f.webhook->endpoint());
        header->setFocus(Qt::TabFocusReason);
        QTest::keyClick(header, Qt::Key_Space);
        QVERIFY(!shown->advancedContent()->isVisible());
    }

    void portFieldRefusesAndAppliesWithRestart() {
        SettingsFixture f;
        // Two different ports: both probes held open while the second is picked.
        QTcpServer probeA, probeB;
        QVERIFY(probeA.listen(QHostAddress::LocalHost, 0) && probeB.listen(QHostAddress::LocalHost, 0));
        const quint16 first = probeA.serverPort();
        const quint16 second = probeB.serverPort();
        probeA.close();
        probeB.close();
        f.settings.setWebhookPort(first);
        f.webhook->start();
        QTRY_VERIFY(f.webhook->state() == WebhookServer::State::listening(first));
        Shown shown(f.context());
        shown.openAdvanced();
        QLineEdit* field = shown->portField();
        QCOMPARE(field->text(), QString::number(first));
        QVERIFY(!shown->applyButton()->isEnabled());
        QTRY_COMPARE(shown->statusRow()->value(), QStringLiteral("Listening on 127.0.0.1:%1").arg(first));

        // Refused texts restore the field and leave the setting.
        for (const QString& bad : {QStringLiteral("80"), QStringLiteral("65536"), QStringLiteral("abc"), QString()}) {
            field->setText(bad);
            QVERIFY(shown->applyButton()->isEnabled());
            QTest::mouseClick(shown->applyButton(), Qt::LeftButton);
            QCOMPARE(field->text(), QString::number(first));
            QCOMPARE(f.settings.webhookPort(), qint64(first));
            QVERIFY(!shown->applyButton()->isEnabled());
        }

        // A valid port with spaces, by Return: set, the field keeps its spaces, the listener moves.
        field->setText(QStringLiteral(" %1 ").arg(second));
        QVERIFY(shown->applyButton()->isEnabled());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(f.settings.webhookPort(), qint64(second));
        QCOMPARE(field->text(), QStringLiteral(" %1 ").arg(second));
        QTRY_VERIFY(f.webhook->state() == WebhookServer::State::listening(second));
        QTRY_COMPARE(shown->statusRow()->value(), QStringLiteral("Listening on 127.0.0.1:%1").arg(second));
        QCOMPARE(shown->urlRow()->value(), QStringLiteral("http://127.0.0.1:%1/v1/usage").arg(second));

        // Exactly the current digits: nothing to apply.
        field->setText(QString::number(second));
        QVERIFY(!shown->applyButton()->isEnabled());
    }

    void tokenIsCopiedWholeButShownOnlyByItsEnd() {
        SettingsFixture f;
        QTRY_VERIFY(f.webhook->tokenLoaded());
        const QString token = f.webhook->token();
        QVERIFY(token.size() > 12);
        Shown shown(f.context());
        shown.openAdvanced();
        QCOMPARE(shown->tokenText()->text(), QStringLiteral("••••••••") + token.right(4));
        QVERIFY(!shown.screenText().contains(token.left(token.size() - 4)));

        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(shown->tokenCopyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(QGuiApplication::clipboard()->text(), token);
        QCOMPARE(shown->tokenCopyButton()->text(), QStringLiteral("Copy"));

        // The example request carries the token to the clipboard only, and says so for 1.5 s.
        ButtonRow* example = shown->exampleRow();
        QTest::mouseClick(example->button(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), f.webhook->curlExample(Provider::claude));
        QVERIFY(QGuiApplication::clipboard()->text().contains(token));
        QCOMPARE(example->button()->text(), QStringLiteral("Copied"));
        QVERIFY(!shown.screenText().contains(token.left(token.size() - 4)));
        auto timers = example->findChildren<QTimer*>(QStringLiteral("copiedReset"));
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->interval(), 1500);
        QPointer<QTimer> reset = timers.first();
        reset->start(0);
        QTRY_COMPARE(example->button()->text(), QStringLiteral("Copy"));
    }

    // While the token waits on a keychain that stayed locked, the status says so and the user can have it
    // asked again; the row goes once the token is read.
    void aLockedKeychainIsAskedAgainFromHere() {
        SettingsFixture f;
        f.credentials.hold();
        f.webhook = std::make_unique<WebhookController>(f.settings, f.store, f.defaults, f.credentials, f.clock);
        f.webhook->start();
        Shown shown(f.context());
        shown.openAdvanced();
        QAbstractButton* ask = nullptr;
        for (auto* button : shown->findChildren<QAbstractButton*>()) {
            if (button->text() == QStringLiteral("Ask the Keychain Again"))
                ask = button;
        }
        QVERIFY(ask);
        QVERIFY(!ask->isVisible());
        emit f.credentials.waitingForKeychain(CredentialStore::KeychainWait::answering);
        QVERIFY(!ask->isVisible());
        QVERIFY(shown.screenText().contains(QStringLiteral("Waiting for the keychain to answer")));
        emit f.credentials.waitingForKeychain(CredentialStore::KeychainWait::locked);
        QVERIFY(ask->isVisible());
        QVERIFY(shown.screenText().contains(QStringLiteral("Waiting for the keychain, which stayed locked")));
        QTest::mouseClick(ask, Qt::LeftButton);
        QCOMPARE(f.credentials.retries(), 1);
        f.credentials.release();
        QTRY_VERIFY(f.webhook->tokenLoaded());
        QVERIFY(!ask->isVisible());
        QVERIFY(!shown.screenText().contains(QStringLiteral("Waiting for the keychain")));
    }

    void newTokenAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("create") << true;
        QTest::newRow("cancel") << false;
    }
    void newTokenAsksFirst() {
        QFETCH(bool, confirm);
        SettingsFixture f;
        QTRY_VERIFY(f.webhook->tokenLoaded());
        const QString old = f.webhook->token();
        Shown shown(f.context());
        shown.openAdvanced();
        QString title, message;
        whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            title = box->text();
            message = box->informativeText();
            auto* action = box->findChild<QPushButton*>(QStringLiteral("confirmAction"));
            QVERIFY(action);
            QCOMPARE(action->text(), QStringLiteral("Create New Token"));
            // The destructive action reads in red; Cancel stays the default.
            QCOMPARE(action->palette().color(QPalette::ButtonText), Palette::fromPalette(box->palette()).red());
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            if (confirm)
                action->click();
            else
                box->reject();
        });
        QTest::mouseClick(shown->newTokenButton(), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Create a new token?"));
        QCOMPARE(message, QStringLiteral("Scripts using the old token will be rejected until you update them."));
        if (confirm) {
            QVERIFY(f.webhook->token() != old);
            QCOMPARE(f.credentials.values().value(QString::fromLatin1(WebhookController::kTokenKey)),
                     f.webhook->token());
            QCOMPARE(shown->tokenText()->text(), QStringLiteral("••••••••") + f.webhook->token().right(4));
        } else {
            QCOMPARE(f.webhook->token(), old);
            QCOMPARE(shown->tokenText()->text(), QStringLiteral("••••••••") + old.right(4));
        }
    }

    void openAdvancedSnapshot_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void openAdvancedSnapshot() {
        QFETCH(bool, dark);
        SettingsFixture f;
        f.settings.setEnabledClaude(true);
        f.settings.setWebhookPort(freePort());
        f.store.ingest({claudeUpdate(f.clock.now(), QStringLiteral("Max"))});
        StandInDialogs dialogs;
        dialogs.answer = f.dir.path();
        f.access->setPrompter(&dialogs);
        f.access->requestAccess();
        f.webhook->start();
        QTRY_VERIFY(f.webhook->state().kind() == WebhookServer::State::Kind::listening);
        SettingsNav nav;
        nav.setSelection(SettingsPane::accounts);
        SettingsView view(nav, f.context());
        viewsnapshot::setAppearance(&view, dark);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* pane = qobject_cast<AccountsPane*>(view.paneWidget());
        QVERIFY(pane);
        QTest::mouseClick(pane->advancedButton(), Qt::LeftButton);
        // Scrolled to the end, where the webhook group is.
        QScrollBar* bar = view.scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), QStringLiteral("accounts-advanced"), dark));
        QCOMPARE(viewsnapshot::cutTexts(&view), QStringList());
    }
};

QTEST_MAIN(TestAccountsPane)
#include "TestAccountsPane.moc"
