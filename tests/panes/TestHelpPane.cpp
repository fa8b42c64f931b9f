/*
 * Builds the help pane on a settings fixture, presses its buttons and checks what comes out: the
 * addresses caught by a UrlRecorder, or the text on the clipboard. The link and feedback tests
 * click a button through its own click() and need no window. The diagnostics test sends a mouse
 * event and follows a timer, so it shows the pane in a PaneHost first. Each test builds its own
 * fixture, but the clipboard is shared by the whole process.
 */
#include "ui/settings/panes/HelpPane.h"

#include "model/Links.h"
#include "panes/PaneHost.h"
#include "panes/UrlRecorder.h"
#include "settings/SettingsFixture.h"
#include "ui/settings/ButtonRow.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PushButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QTimer>

using namespace lumenvane;
using paneshost::PaneHost;

class TestHelpPane : public QObject {
    Q_OBJECT
private:
    // The pane comes back without a parent, so each caller passes it to a unique_ptr or a
    // PaneHost. It is built on objects of the fixture, which is why the callers declare the
    // fixture first and so destroy it last.
    static HelpPane* makePane(SettingsFixture& f) {
        return new HelpPane(f.settings, f.store, *f.webhook, *f.access, *f.refresher);
    }

private slots:
    void linksOpenTheirPages_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("getting started") << "Getting started"
                                         << "" << Links::gettingStarted();
        QTest::newRow("webhook") << "Sending usage to the webhook"
                                 << "" << Links::webhookDocs();
        QTest::newRow("numbers") << "Why a number looks wrong"
                                 << "" << Links::numbersHelp();
        QTest::newRow("support") << "Contact support" << Links::supportAddress()
                                 << Links::mail(QStringLiteral("Lumenvane support"));
    }
    void linksOpenTheirPages() {
        QFETCH(QString, label);
        QFETCH(QString, sub);
        QFETCH(QUrl, url);
        SettingsFixture f;
        UrlRecorder urls;
        std::unique_ptr<HelpPane> pane(makePane(f));
        LinkRow* row = paneshost::row<LinkRow>(pane.get(), label);
        QVERIFY(row);
        QCOMPARE(row->sub(), sub);
        row->button()->click();
        // Comparing with a list of one also catches a click that opens the page twice.
        QCOMPARE(urls.opened, QList<QUrl>{url});
    }

    void feedbackWritesAMail() {
        SettingsFixture f;
        UrlRecorder urls;
        std::unique_ptr<HelpPane> pane(makePane(f));
        QCOMPARE(pane->feedbackRow()->button()->text(), QStringLiteral("Write…"));
        pane->feedbackRow()->button()->click();
        QCOMPARE(urls.opened, QList<QUrl>{Links::mail(QStringLiteral("Lumenvane feedback"))});
        QCOMPARE(urls.opened.first().scheme(), QStringLiteral("mailto"));
    }

    void copiesTheDiagnosticsAsPlainText() {
        SettingsFixture f;
        // The token has to be loaded before the check below that the diagnostics leave it out, or
        // that check would not be made against the real token.
        QTRY_VERIFY(f.webhook->tokenLoaded());
        f.settings.setEnabledClaude(true);
        auto* pane = makePane(f);
        PaneHost host(pane);
        QVERIFY(host.show());
        PushButton* copy = pane->diagnosticsRow()->button();
        QCOMPARE(pane->diagnosticsRow()->sub(), QStringLiteral("Versions and last errors. No tokens."));
        QCOMPARE(copy->text(), QStringLiteral("Copy"));

        // Known other text goes in first, so a click that copies nothing cannot pass on what the
        // clipboard held before.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(copy, Qt::LeftButton);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->formats(), QStringList{QStringLiteral("text/plain")});
        const QString text = data->text();
        QCOMPARE(text, pane->diagnostics());
        // Ten parts mean nine line breaks; a break at the very end would count as an eleventh,
        // empty part.
        QCOMPARE(text.split(u'\n').size(), 10);
        QVERIFY(text.contains(QStringLiteral("Claude: enabled=true")));
        QVERIFY(!text.contains(f.webhook->token()));
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(copy->accessibleName(), QStringLiteral("Copied"));

        // The mark ends when its reset falls due.
        const QList<QTimer*> resets = pane->findChildren<QTimer*>(QStringLiteral("copiedReset"));
        QVERIFY(!resets.isEmpty());
        QVERIFY(resets.first()->interval() == 1500);
        // Restarting with 0 replaces the 1500 ms interval just checked, so the timer fires as soon
        // as QTRY_COMPARE runs the event loop and the test does not wait it out.
        resets.first()->start(0);
        QTRY_COMPARE(copy->text(), QStringLiteral("Copy"));
    }

    void snapshots() {
        SettingsFixture f;
        PaneHost host(makePane(f));
        QVERIFY(host.show());
        QVERIFY(host.snapshots(QStringLiteral("help-full")));
    }
};

QTEST_MAIN(TestHelpPane)
#include "TestHelpPane.moc"
