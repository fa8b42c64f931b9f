/*
 * Checks the page on which a new user turns providers on, allows access to the home folder and
 * continues. The page is built on the fixture's settings and usage store and on HomeAccess; the
 * tests change those or click the page's buttons, then read back its texts, buttons, height and
 * colors. No test waits: a change must show as soon as the call that made it returns. Pages are
 * local to a test, so they are gone before cleanup takes away what they refer to.
 */
#include "ui/onboarding/OnboardingView.h"

#include "common/UsageFixture.h"
#include "common/ViewSnapshot.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "sources/HomeAccess.h"
#include "sources/HomeAccessPrompter.h"
#include "ui/settings/PushButton.h"
#include "ui/components/Palette.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumenvane;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());

// Answers the folder chooser with a fixed folder and records what it was asked.
class ChoosingPrompter final : public HomeAccessPrompter {
public:
    QString answer;
    int asked = 0;
    // Calls done before returning, so requestAccess and a click on the page's button have their
    // result when they return.
    void chooseFolder(const QString&, const QString&, const QString&, Chosen done) override {
        ++asked;
        done(answer);
    }
    void showAlert(const QString&, const QString&) override {}
};

// Without a plan the update still carries a window, so it counts as usage: the page then reads
// Connected with no plan name.
UsageUpdate usage(Provider p, std::optional<QString> plan = std::nullopt) {
    UsageUpdate u;
    u.provider = p;
    u.plan = std::move(plan);
    u.windows = {{LimitKind::fiveHour, LimitWindow{40, std::nullopt, std::nullopt}}};
    return u;
}

enum class Grant { none, granted };
enum class Stored { nothing, withoutPlan, withPlan };

} // namespace

class TestOnboardingView : public QObject {
    Q_OBJECT

    std::unique_ptr<UsageFixture> m_usage;
    std::unique_ptr<HomeAccess> m_access;
    ChoosingPrompter m_prompter;
    int m_continued = 0;

    QString home() const { return m_usage->dir.filePath("home"); }

    std::unique_ptr<OnboardingView> makeView() {
        auto view =
            std::make_unique<OnboardingView>(m_usage->settings, m_usage->store, *m_access, [this] { ++m_continued; });
        viewsnapshot::setAppearance(view.get(), false);
        return view;
    }

    // Answers with the same folder that init set as the real home, and checks that the grant took
    // hold. On failure QCOMPARE leaves only this helper, not the calling test.
    void grant() {
        m_prompter.answer = home();
        m_access->requestAccess();
        QCOMPARE(m_access->home(), home());
    }

    // index counts only visible buttons with that title, since seen++ is reached only after the
    // other two checks pass: index 1 gives the second match. isVisibleTo also works on a page that
    // was never shown, where isVisible would be false. Returns null when nothing matches.
    static PushButton* button(OnboardingView& view, const QString& title, int index = 0) {
        int seen = 0;
        for (PushButton* b : view.findChildren<PushButton*>())
            if (b->text() == title && b->isVisibleTo(&view) && seen++ == index)
                return b;
        return nullptr;
    }
    static PushButton* cardButton(OnboardingView& view, Provider p) {
        // The card buttons are the first two, claude's first.
        return view.findChildren<PushButton*>().at(p == Provider::claude ? 0 : 1);
    }

private slots:
    void init() {
        m_usage = std::make_unique<UsageFixture>(t0, UsageFixture::Providers::asDefault);
        QVERIFY(QDir().mkpath(home()));
        // The override is static, so it outlasts the objects of one test and cleanup has to take
        // it back.
        HomeAccess::setRealHomeOverride(home());
        m_access = std::make_unique<HomeAccess>(m_usage->defaults, &m_prompter);
        // Assigned in place, so the pointer given to HomeAccess a line above stays valid; only
        // answer and asked start over.
        m_prompter = ChoosingPrompter();
        m_continued = 0;
    }
    void cleanup() {
        m_access.reset();
        m_usage.reset();
        HomeAccess::setRealHomeOverride(std::nullopt);
    }

    // The state line: the first rule that applies, for each provider's source name.
    void stateLine_data() {
        QTest::addColumn<Provider>("provider");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Grant>("grant");
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, Provider p, bool on, Grant g, Stored s, const char* text) {
            QTest::newRow(name) << p << on << g << s << QString::fromUtf8(text);
        };
        // Off wins over everything, even stored usage and a grant.
        row("off, granted, stored", Provider::claude, false, Grant::granted, Stored::withPlan,
            "Turn it on to track it.");
        // Stored usage does not stand in for a grant: without one the page asks for access instead
        // of showing Connected.
        row("on, no grant, stored", Provider::claude, true, Grant::none, Stored::withPlan,
            "Allow access below to read Claude Code's usage.");
        row("codex, no grant", Provider::chatgpt, true, Grant::none, Stored::nothing,
            "Allow access below to read Codex's usage.");
        row("codex, granted, waiting", Provider::chatgpt, true, Grant::granted, Stored::nothing,
            "Waiting for Codex's usage…");
        row("claude, granted, no plan", Provider::claude, true, Grant::granted, Stored::withoutPlan,
            "Connected, from Claude Code");
        row("claude, granted, plan", Provider::claude, true, Grant::granted, Stored::withPlan,
            "Connected · Pro plan, from Claude Code");
        row("codex, granted, plan", Provider::chatgpt, true, Grant::granted, Stored::withPlan,
            "Connected · Pro plan, from Codex");
    }
    void stateLine() {
        QFETCH(Provider, provider);
        QFETCH(bool, enabled);
        QFETCH(Grant, grant);
        QFETCH(Stored, stored);
        QFETCH(QString, expected);
        auto view = makeView();
        // The provider is on while usage and grant arrive, and the row's own value comes last. In
        // the first row the page must therefore go back from Connected to the off text.
        m_usage->settings.setEnabled(provider, true);
        if (stored != Stored::nothing)
            m_usage->store.ingest(
                {usage(provider, stored == Stored::withPlan ? std::optional<QString>("Pro") : std::nullopt)});
        // this-> is needed because the fetched variable grant hides the method.
        if (grant == Grant::granted)
            this->grant();
        m_usage->settings.setEnabled(provider, enabled);
        // The open page follows every change at once.
        QCOMPARE(view->detail(provider), expected);
    }

    // A first run: both off, nothing can continue; turning one on is enough, the grant is not needed.
    void continueNeedsAProviderButNotTheGrant() {
        auto view = makeView();
        for (const Provider p : allProviders()) {
            QCOMPARE(view->detail(p), QStringLiteral("Turn it on to track it."));
            QCOMPARE(cardButton(*view, p)->text(), QStringLiteral("Turn on"));
            QCOMPARE(cardButton(*view, p)->role(), RowButtonRole::primary);
        }
        PushButton* cont = button(*view, QStringLiteral("Continue"));
        QVERIFY(cont);
        QVERIFY(!cont->isEnabled());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(m_continued, 0);

        cardButton(*view, Provider::claude)->click();
        QVERIFY(m_usage->settings.enabledClaude());
        QVERIFY(!m_usage->settings.enabledChatGPT());
        QCOMPARE(view->detail(Provider::claude), QStringLiteral("Allow access below to read Claude Code's usage."));
        QCOMPARE(cardButton(*view, Provider::claude)->text(), QStringLiteral("Disconnect"));
        QCOMPARE(cardButton(*view, Provider::claude)->role(), RowButtonRole::normal);
        QVERIFY(cont->isEnabled());
        // Still no folder granted, so it was the provider alone that enabled Continue.
        QVERIFY(m_access->home().isEmpty());

        // Return presses the default button wherever the focus is, also on a card's button.
        view->show();
        cardButton(*view, Provider::chatgpt)->setFocus();
        // Without an active window there may be no focus widget; the key then goes to the page
        // itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Return);
        QCOMPARE(m_continued, 1);
        // Still off, so Return went to Continue and did not press the focused card button.
        QVERIFY(!m_usage->settings.enabledChatGPT());
        cont->click();
        QCOMPARE(m_continued, 2);
        // Continue itself marks nothing: its caller decides.
        QVERIFY(!m_usage->settings.onboardingDone());
    }

    // Disconnect drops the stored usage before the switch goes off, so turning it on again waits.
    void disconnectClearsTheUsageFirst() {
        auto view = makeView();
        // With the grant in place the state line depends on the stored usage: Connected while it
        // is there, Waiting once it is gone.
        grant();
        m_usage->settings.setEnabled(Provider::chatgpt, true);
        m_usage->store.ingest({usage(Provider::chatgpt, QStringLiteral("Plus"))});
        QCOMPARE(view->detail(Provider::chatgpt), QStringLiteral("Connected · Plus plan, from Codex"));

        bool usageGoneWhenSwitchedOff = false;
        // Runs inside the click, at the moment the switch changes, so it sees the order and not
        // just the end state. The flag is checked before the provider is turned on again below,
        // which can run this lambda a second time.
        connect(&m_usage->settings, &AppSettings::enabledChatGPTChanged, this,
                [&] { usageGoneWhenSwitchedOff = !m_usage->store.usage().contains(Provider::chatgpt); });
        cardButton(*view, Provider::chatgpt)->click();
        QVERIFY(!m_usage->settings.enabledChatGPT());
        QVERIFY(usageGoneWhenSwitchedOff);
        // The store saved the removal at once.
        QVERIFY(!m_usage->defaults.data(UsageStore::kSnapshotKey).value_or(QByteArray()).contains("chatgpt"));

        // Had the old usage survived, the page would read "Connected · Plus plan" again.
        cardButton(*view, Provider::chatgpt)->click();
        QVERIFY(m_usage->settings.enabledChatGPT());
        QCOMPARE(view->detail(Provider::chatgpt), QStringLiteral("Waiting for Codex's usage…"));
    }

    // "Allow Access…" asks through the folder chooser; the box, the lines and the page's height follow.
    void allowAccessSwitchesTheBox() {
        m_usage->settings.setEnabled(Provider::claude, true);
        auto view = makeView();
        QCOMPARE(view->accessTitle(), QStringLiteral("Allow Lumenvane to read their usage"));
        PushButton* allow = button(*view, QStringLiteral("Allow Access…"));
        QVERIFY(allow);
        const int heightBefore = view->height();

        m_prompter.answer = home();
        allow->click();
        QCOMPARE(m_prompter.asked, 1);
        QCOMPARE(view->accessTitle(), QStringLiteral("Reading Claude Code and Codex on this computer"));
        QCOMPARE(view->detail(Provider::claude), QStringLiteral("Waiting for Claude Code's usage…"));
        // The button is hidden, not deleted, so the pointer stays good for the check after the
        // revoke.
        QVERIFY(!allow->isVisibleTo(view.get()));
        QVERIFY(view->height() < heightBefore);

        // The grant goes away (revoked in the settings): the page asks again.
        m_access->revoke();
        QCOMPARE(view->accessTitle(), QStringLiteral("Allow Lumenvane to read their usage"));
        QVERIFY(allow->isVisibleTo(view.get()));
        QCOMPARE(view->height(), heightBefore);
    }

    // The page is 460 wide and exactly as tall as its content; nothing overlaps or leaves the page.
    void layoutFitsTheContent_data() {
        QTest::addColumn<bool>("granted");
        QTest::newRow("asking") << false;
        QTest::newRow("granted") << true;
    }
    void layoutFitsTheContent() {
        QFETCH(bool, granted);
        if (granted)
            grant();
        m_usage->settings.setEnabled(Provider::claude, true);
        auto view = makeView();
        QCOMPARE(view->width(), 460);
        PushButton* cont = button(*view, QStringLiteral("Continue"));
        // QRect::right() is x + width - 1, so adding 1 gives the true edge: 440 on a page 460 wide
        // with a margin of 20.
        QCOMPARE(cont->geometry().right() + 1, 460 - 20);
        // The same for the bottom edge, with one pixel of play: a page 500 tall allows an edge
        // from 479 to 481.
        QVERIFY(qAbs(view->height() - 20 - (cont->geometry().bottom() + 1)) <= 1);
        QList<QRect> rects;
        for (PushButton* b : view->findChildren<PushButton*>()) {
            // A hidden button takes no part in the visible layout; in the granted row this skips
            // "Allow Access…".
            if (!b->isVisibleTo(view.get()))
                continue;
            // geometry() is in the parent's coordinates, so both checks need the buttons to be
            // direct children of the page.
            QVERIFY2(view->rect().contains(b->geometry()), qPrintable(b->text()));
            // Compares with the buttons already passed, so each pair is checked once.
            for (const QRect& other : rects)
                QVERIFY2(!other.intersects(b->geometry()), qPrintable(b->text()));
            rects.append(b->geometry());
        }
    }

    // Pictures of the page in both appearances; an on card is filled, an off card shows the window.
    void pictures_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pictures() {
        QFETCH(bool, dark);
        auto view = makeView();
        viewsnapshot::setAppearance(view.get(), dark);
        QVERIFY(viewsnapshot::save(view.get(), "onboarding", "first-run", dark));

        grant();
        m_usage->settings.setEnabled(Provider::claude, true);
        m_usage->store.ingest({usage(Provider::claude, QStringLiteral("Max"))});
        QVERIFY(viewsnapshot::save(view.get(), "onboarding", "claude-connected", dark));

        const QImage image = viewsnapshot::render(view.get(), 2);
        // Taken before the appearance is switched; the last check compares against this old color.
        const QColor window = view->palette().color(QPalette::Window);
        // A point inside each card, left of its text, clear of the border.
        const QRect claudeButton = cardButton(*view, Provider::claude)->geometry();
        const QRect codexButton = cardButton(*view, Provider::chatgpt)->geometry();
        // The image is twice the page's size, so page coordinates are doubled: x is 2 * (32 + 6) =
        // 76.
        const QColor onCard = image.pixelColor(2 * (32 + 6), 2 * claudeButton.center().y());
        const QColor offCard = image.pixelColor(2 * (32 + 6), 2 * codexButton.center().y());
        QCOMPARE(offCard.rgb(), window.rgb());
        QVERIFY(onCard.rgb() != window.rgb());
        // In light the fill must equal the palette's color exactly; in dark it only has to be
        // bluish, with more blue than red.
        if (!dark)
            QCOMPARE(onCard.rgb(), Palette(false).selectedCard().rgb());
        else
            QVERIFY(onCard.blue() > onCard.red());

        // The page switches appearance when its palette changes.
        viewsnapshot::setAppearance(view.get(), !dark);
        const QImage other = viewsnapshot::render(view.get(), 2);
        // An off card shows the window color, so a page that kept its old palette would still
        // match window here.
        QVERIFY(other.pixelColor(2 * (32 + 6), 2 * codexButton.center().y()).rgb() != window.rgb());
    }
};

QTEST_MAIN(TestOnboardingView)
#include "TestOnboardingView.moc"
