/*
 * Drives the privacy pane through its one destructive action and its policy link, then checks both
 * what changed and what had to stay. Each test builds its own LocalData, hands the pane that
 * fixture's settings, store, webhook, access and notifier, clicks the delete row and answers the
 * message box that confirmation() returns. The fixture is declared before the pane's host, so it
 * is destroyed after it. Effects that reach disk or the notification server are polled with the
 * QTRY macros, the others are checked directly after the click.
 */
#include "ui/settings/panes/PrivacyPane.h"

#include "panes/LocalDataFixture.h"
#include "panes/PaneHost.h"
#include "panes/UrlRecorder.h"
#include "model/Links.h"
#include "common/Modal.h"
#include "ui/components/Palette.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/HomeAccessDialogs.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/ValueRow.h"

#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace lumenvane;
using panesfixture::LocalData;
using paneshost::PaneHost;

namespace {

// The files under `folder`, hidden ones too, that hold `text`.
QStringList filesHolding(const QString& folder, const QString& text) {
    QStringList found;
    // Without QDir::Hidden the search would pass over dot files and dot folders, which is where
    // settings on Linux usually live.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The match is on raw UTF-8 bytes, so a path stored in another encoding or in an escaped
        // form is not found.
        if (testfiles::read(file).contains(text.toUtf8()))
            found << file;
    }
    return found;
}

// The pane comes back as a raw pointer, and the caller settles its lifetime: through a PaneHost, a
// unique_ptr or a plain delete.
PrivacyPane* makePane(LocalData& data) {
    return new PrivacyPane(data.settings, *data.store, *data.webhook, *data.access, *data.notifier);
}

// Whether the button, as drawn, shows red pixels (its title, since no bezel is red).
bool hasRedText(QWidget* button) {
    const QImage image = button->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One clearly red pixel is enough, which copes with antialiased letters. For example
            // (200, 40, 40) passes because 200 > 120 twice, while a grey (90, 90, 90) fails
            // because 90 is not above 170.
            if (c.red() > c.green() + 80 && c.red() > c.blue() + 80)
                return true;
        }
    }
    return false;
}

// Compares the whole label, so a mnemonic ampersand or a different translation counts as no match
// and gives nullptr.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestPrivacyPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A failure in initTestCase keeps QTest from running the other tests, so a missing bus is
        // reported once with its cause.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void cancellingChangesNothing() {
        LocalData data;
        QVERIFY(data.build());
        auto* pane = makePane(data);
        PaneHost host(pane);
        QVERIFY(host.show());
        // Read after the pane is shown, so that anything written while it opens is not blamed on
        // the dialog.
        const QByteArray defaultsBefore = testfiles::read(data.defaultsPath());

        QCOMPARE(pane->deleteRow()->button()->text(), QStringLiteral("Delete…"));
        QCOMPARE(pane->deleteRow()->button()->role(), RowButtonRole::danger);
        // The click has to return with the box still open. A box run in a nested event loop would
        // block here and never reach the checks below.
        QTest::mouseClick(pane->deleteRow()->button(), Qt::LeftButton);
        QMessageBox* box = pane->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete all local data?"));
        QCOMPARE(box->informativeText(), QStringLiteral("This can’t be undone."));
        QVERIFY(buttonWithText(box, QStringLiteral("Delete")));
        QCOMPARE(box->buttonRole(buttonWithText(box, QStringLiteral("Delete"))), QMessageBox::DestructiveRole);
        // Delete reads in red; Cancel stays the plain default.
        QVERIFY(hasRedText(buttonWithText(box, QStringLiteral("Delete"))));
        QVERIFY(!hasRedText(box->button(QMessageBox::Cancel)));
        // With Cancel as the default, pressing Enter by reflex deletes nothing.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));

        QTest::keyClick(box, Qt::Key_Escape);
        // Polled, because the box may need a turn of the event loop to go away.
        QTRY_VERIFY(!pane->confirmation());
        QCoreApplication::processEvents(); // anything the dismissal might have queued
        QCOMPARE(testfiles::read(data.defaultsPath()), defaultsBefore);
        // The token in use and the stored one are compared separately, since either could change
        // without the other.
        QCOMPARE(data.webhook->token(), panesfixture::kOldToken);
        QCOMPARE(data.storedToken(), panesfixture::kOldToken);
        QVERIFY(data.settings.enabledClaude());
        QVERIFY(!data.access->home().isEmpty());
        QVERIFY(data.store->data(Provider::claude));
        QVERIFY(!data.center->pendingRequests().isEmpty());
        QVERIFY(data.server.closed.isEmpty());
        QCOMPARE(data.webhook->state(), WebhookServer::State::listening(data.customPort));
    }

    void confirmingDeletesAllLocalData() {
        LocalData data;
        QVERIFY(data.build());
        auto* pane = makePane(data);
        PaneHost host(pane);
        QVERIFY(host.show());

        pane->deleteRow()->button()->click();
        QVERIFY(pane->confirmation());
        buttonWithText(pane->confirmation(), QStringLiteral("Delete"))->click();

        // No event loop runs between the click and these checks, so the store, the settings, the
        // grant and the pending requests must be cleared within the click itself.
        QVERIFY(data.store->usage().empty());
        QVERIFY(!data.settings.enabledClaude() && !data.settings.enabledChatGPT());
        QCOMPARE(data.settings.webhookPort(), AppSettings::defaultWebhookPort);
        QCOMPARE(data.access->home(), QString());
        QVERIFY(data.center->pendingRequests().isEmpty());
        QVERIFY(data.webhook->token() != panesfixture::kOldToken);
        // Storing the token may finish later. The comparison is with the new token, so an emptied
        // or stale stored value does not pass.
        QTRY_COMPARE(data.storedToken(), data.webhook->token());
        QTRY_VERIFY(data.server.closed.contains(data.shownNotice));
        // The key itself must be gone; a key left behind with an empty value would fail.
        QVERIFY(!data.keysOnDisk().contains(QString::fromLatin1(UsageStore::kSnapshotKey)));
        // Each entry maps a path to the contents it must still have, so a deletion that reaches
        // too far shows up here.
        for (auto it = data.foreignFiles.cbegin(); it != data.foreignFiles.cend(); ++it)
            QCOMPARE(testfiles::read(it.key()), it.value());
    }

    // Qt's folder chooser keeps the folders it showed in a settings file of its own; a home granted
    // through it must be gone from every file under the home once everything is deleted.
    void deletingLeavesNoTraceOfTheGrantedFolder() {
        LocalData data;
        QVERIFY(data.build());
        EnvGuard home("HOME");
        // With HOME inside the fixture's folder, the chooser opens there and what it saves under
        // the home falls within the final search.
        qputenv("HOME", data.dir.path().toUtf8());
        // Drops the fixture's own grant, so that the home seen later can only come from the
        // chooser.
        data.access->revoke();
        HomeAccessDialogs dialogs;
        // Without the portal the dialog is a QFileDialog in this process, which the test can find
        // and click.
        dialogs.setUsePortal(false);
        data.access = std::make_unique<HomeAccess>(data.defaults, &dialogs);
        // Set up before requestAccess(), because a modal dialog may hold that call until it is
        // answered.
        whenModal([&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            QVERIFY(chooser);
            // It opens in the home; Open with nothing typed takes the folder shown.
            auto* buttons = chooser->findChild<QDialogButtonBox*>();
            QVERIFY(buttons && buttons->button(QDialogButtonBox::Open));
            buttons->button(QDialogButtonBox::Open)->click();
        });
        data.access->requestAccess();
        QTRY_VERIFY(!data.access->home().isEmpty());

        // Built only now, so that it is given the HomeAccess object that replaced the fixture's.
        auto* pane = new PrivacyPane(data.settings, *data.store, *data.webhook, *data.access, *data.notifier);
        PaneHost host(pane);
        QVERIFY(host.show());
        pane->deleteRow()->button()->click();
        QVERIFY(pane->confirmation());
        buttonWithText(pane->confirmation(), QStringLiteral("Delete"))->click();
        QCOMPARE(data.access->home(), QString());
        QTRY_COMPARE(data.storedToken(), data.webhook->token()); // the last write of the road

        // The granted folder is the home itself, so its path is the text to look for. Comparing
        // lists rather than a flag lets a failure name a file.
        QCOMPARE(filesHolding(data.dir.path(), data.dir.path()), QStringList());
    }

    void leavingThePaneDismissesTheConfirmation() {
        LocalData data;
        QVERIFY(data.build());
        auto* pane = makePane(data);
        pane->deleteRow()->button()->click();
        // QPointer turns null when the box is destroyed, so the check after the delete reads no
        // dangling pointer. It also demands that the box dies together with the pane, not through
        // a later deleteLater().
        QPointer<QMessageBox> box = pane->confirmation();
        QVERIFY(box);
        delete pane;
        QVERIFY(!box);
        QVERIFY(data.settings.enabledClaude());
        QCOMPARE(data.webhook->token(), panesfixture::kOldToken);
    }

    void policyLinkOpensThePage() {
        LocalData data;
        QVERIFY(data.build());
        // Must exist before the click, as it takes over the URL schemes while it lives; otherwise
        // a real browser would open.
        UrlRecorder urls;
        std::unique_ptr<PrivacyPane> pane(makePane(data));
        pane->policyRow()->button()->click();
        QCOMPARE(urls.opened, QList<QUrl>{Links::privacy()});
        auto* fromAccount = paneshost::row<ValueRow>(pane.get(), QStringLiteral("From each account"));
        QVERIFY(fromAccount);
        QCOMPARE(fromAccount->value(), QStringLiteral("Usage limits only"));
    }

    void snapshots() {
        LocalData data;
        QVERIFY(data.build());
        auto* pane = makePane(data);
        PaneHost host(pane);
        QVERIFY(host.show());
        QVERIFY(host.snapshots(QStringLiteral("privacy-full")));
        pane->deleteRow()->button()->click();
        QMessageBox* box = pane->confirmation();
        QVERIFY(box);
        // The box is a window of its own and has to be on screen before it is pictured.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        box->setAutoFillBackground(true); // a picture of a window shows its background
        for (bool dark : {false, true}) {
            // The appearance is switched on the open box, so the red checked next must be updated
            // in place, first for light and then for dark.
            viewsnapshot::setAppearance(box, dark);
            // The destructive title follows the appearance.
            QCOMPARE(buttonWithText(box, QStringLiteral("Delete"))->palette().color(QPalette::ButtonText),
                     Palette(dark).red());
            QVERIFY(viewsnapshot::save(box, QStringLiteral("settings"), QStringLiteral("privacy-confirm"), dark));
        }
    }
};

QTEST_MAIN(TestPrivacyPane)
#include "TestPrivacyPane.moc"
