#include "ui/platform/AppWindow.h"

#include "platform/Defaults.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace lumenvane;

namespace {

const QString kName = QStringLiteral("LumenvaneSettings");

// The window's _NET_WM_STATE as xprop reads it from the X server.
QString wmState(QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", QString::number(window->winId()), "_NET_WM_STATE"});
    if (!xprop.waitForFinished(5000))
        return QStringLiteral("xprop failed");
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

bool skipsTaskbarAndPager(QWidget* window) {
    const QString state = wmState(window);
    return state.contains("_NET_WM_STATE_SKIP_TASKBAR") && state.contains("_NET_WM_STATE_SKIP_PAGER");
}
bool listedInTaskbarAndPager(QWidget* window) {
    const QString state = wmState(window);
    return !state.contains("_NET_WM_STATE_SKIP_TASKBAR") && !state.contains("_NET_WM_STATE_SKIP_PAGER");
}

QWidget* fixedContent(QSize size) {
    auto* content = new QWidget;
    content->setFixedSize(size);
    return content;
}

enum class When { beforeShow, whileShown, afterHideAndShow };

} // namespace

class TestAppWindow : public QObject {
    Q_OBJECT

    // Under a window manager (the wrapper says which); without one nothing decorates, stacks or
    // minimises windows, and the property is the only holder of their states.
    const bool m_wm = qEnvironmentVariableIsSet("LUMENVANE_TEST_WM");
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Defaults> m_defaults;

    std::unique_ptr<AppWindow> makeWindow(QSize size = {360, 240}) {
        return std::make_unique<AppWindow>(fixedContent(size), QStringLiteral("Settings"));
    }

    static bool shown(AppWindow& window) {
        window.bringToFront();
        return QTest::qWaitForWindowExposed(&window, 10000);
    }

    QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The pointer decides the screen; keep it on the primary one.
        QCursor::setPos(available().center());
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<Defaults>(m_dir->filePath("defaults.json"));
    }
    void cleanup() {
        m_defaults.reset();
        m_dir.reset();
    }

    // The window takes its content's size, follows it, and offers no resizing or maximising.
    void fixedSizeFollowsTheContent() {
        auto window = makeWindow();
        QVERIFY(shown(*window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(window->size(), QSize(360, 240));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        window->content()->setFixedSize(360, 300);
        QTRY_COMPARE(window->size(), QSize(360, 300));
    }

    // Closing hides: the same window comes back, where it was.
    void closingHidesTheSameWindow() {
        auto window = makeWindow();
        QPointer<QWidget> content = window->content();
        QVERIFY(shown(*window));
        window->move(available().topLeft() + QPoint(90, 70));
        QTRY_COMPARE(window->pos(), available().topLeft() + QPoint(90, 70));
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(content);
        QVERIFY(shown(*window));
        QTRY_COMPARE(window->pos(), available().topLeft() + QPoint(90, 70));
        QCOMPARE(window->content(), content.data());
    }

    // Built centred on the screen: the frame is centred, give or take the decorations.
    void centredWhenBuilt() {
        auto window = makeWindow();
        QVERIFY(shown(*window));
        const QPoint offset = window->frameGeometry().center() - available().center();
        QVERIFY2(qAbs(offset.x()) <= 16 && qAbs(offset.y()) <= 32,
                 qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
    }

    // The position is saved under the name as the window moves and restored by the next window.
    void positionKeptUnderItsName() {
        const QPoint target = available().topLeft() + QPoint(120, 90);
        {
            auto window = makeWindow();
            window->rememberPosition(*m_defaults, kName);
            QVERIFY(shown(*window));
            window->move(target);
            QTRY_COMPARE(window->pos(), target);
            window->close();
            QCOMPARE(m_defaults->dictionary(kName),
                     (QVariantMap{{"x", qint64(target.x())}, {"y", qint64(target.y())}}));
        }
        // Through the file, as the next launch would read it.
        m_defaults.reset();
        m_defaults = std::make_unique<Defaults>(m_dir->filePath("defaults.json"));
        auto next = makeWindow();
        next->rememberPosition(*m_defaults, kName);
        QVERIFY(shown(*next));
        QTRY_COMPARE(next->frameGeometry().topLeft(), target);
        // A window without the name neither saves nor restores.
        auto other = makeWindow();
        QVERIFY(shown(*other));
        other->move(target + QPoint(30, 30));
        QTRY_COMPARE(other->pos(), target + QPoint(30, 30));
        QCOMPARE(m_defaults->dictionary(kName)->value("x").toLongLong(), qint64(target.x()));
    }

    // A damaged entry or one that would put the window out of reach leaves it centred.
    void unusableSavedPositionIsCentred_data() {
        QTest::addColumn<QVariant>("saved");
        QTest::newRow("text") << QVariant(QStringLiteral("120 90"));
        QTest::newRow("missing y") << QVariant(QVariantMap{{"x", qint64(120)}});
        QTest::newRow("numbers as text") << QVariant(QVariantMap{{"x", "120"}, {"y", "90"}});
        QTest::newRow("fractions") << QVariant(QVariantMap{{"x", 120.5}, {"y", 90.5}});
        QTest::newRow("far right") << QVariant(QVariantMap{{"x", qint64(50000)}, {"y", qint64(90)}});
        QTest::newRow("above the screen") << QVariant(QVariantMap{{"x", qint64(100)}, {"y", qint64(-2000)}});
        QTest::newRow("huge") << QVariant(QVariantMap{{"x", qint64(1) << 40}, {"y", -(qint64(1) << 40)}});
    }
    void unusableSavedPositionIsCentred() {
        QFETCH(QVariant, saved);
        m_defaults->setValue(kName, saved);
        auto window = makeWindow();
        const QPoint centred = window->pos();
        window->rememberPosition(*m_defaults, kName);
        QCOMPARE(window->pos(), centred);
        QVERIFY(shown(*window));
        QVERIFY(available().intersects(window->frameGeometry()));
    }

    // The skip-taskbar and skip-pager states follow the setting at once, also on a window that is open,
    // and stay through hiding and showing again.
    void taskbarHints_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<When>("when");
        for (const bool listed : {false, true}) {
            const char* name = listed ? "listed" : "skipped";
            QTest::addRow("%s before show", name) << listed << When::beforeShow;
            QTest::addRow("%s while shown", name) << listed << When::whileShown;
            QTest::addRow("%s after hide and show", name) << listed << When::afterHideAndShow;
        }
    }
    void taskbarHints() {
        QFETCH(bool, listed);
        QFETCH(When, when);
        auto window = makeWindow();
        if (when == When::beforeShow)
            window->setListedInTaskbar(listed);
        else
            window->setListedInTaskbar(!listed);
        QVERIFY(shown(*window));
        if (when != When::beforeShow) {
            QTRY_VERIFY(listed ? skipsTaskbarAndPager(window.get()) : listedInTaskbarAndPager(window.get()));
            window->setListedInTaskbar(listed);
        }
        if (when == When::afterHideAndShow) {
            window->hide();
            QCoreApplication::processEvents();
            QVERIFY(shown(*window));
        }
        QTRY_VERIFY2(listed ? listedInTaskbarAndPager(window.get()) : skipsTaskbarAndPager(window.get()),
                     qPrintable(wmState(window.get())));
        // Nothing else of the window's state is lost on the way.
        if (m_wm)
            QTRY_VERIFY2(wmState(window.get()).contains("_NET_WM_STATE_FOCUSED") || !window->isActiveWindow(),
                         qPrintable(wmState(window.get())));
    }

    // The background moves the window on a drag, and only then: a quick click on it must not leave
    // the window manager moving the window along with the pointer after the button is up.
    void backgroundClickAndDrag() {
        if (!m_wm)
            QSKIP("moving a window is the window manager's job");
        auto window = makeWindow();
        QVERIFY(shown(*window));
        QTRY_VERIFY(window->isActiveWindow());
        const QPoint start = window->pos();
        const QPoint background = window->mapToGlobal(QPoint(40, 40));
        const auto xdotool = [](const QStringList& args) {
            return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
        };

        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(background.x()), QString::number(background.y()), "click", "1"}));
        // The press and the release reach the window now, long after the button went up.
        QTest::qWait(300);
        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(background.x() + 150), QString::number(background.y() + 100)}));
        QTest::qWait(300);
        QCOMPARE(window->pos(), start);

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(background.x()), QString::number(background.y()),
                         "mousedown", "1"}));
        // Past the drag distance with the button held; then time for the window to ask the window
        // manager and for the window manager to take the pointer, however busy the machine is.
        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(background.x() + 20), QString::number(background.y() + 16)}));
        QTest::qWait(250);
        for (int step = 3; step <= 40 && window->pos() == start; ++step) {
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(background.x() + 10 * step),
                             QString::number(background.y() + 8 * step)}));
            QTest::qWait(50);
        }
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_VERIFY2(window->pos() != start, "a drag on the background moves the window");
    }

    // Brought to the front: restored from the taskbar, raised and focused.
    void bringToFrontRestoresAndFocuses() {
        auto window = makeWindow();
        auto other = makeWindow();
        QVERIFY(shown(*window));
        QVERIFY(shown(*other));
        QTRY_VERIFY(other->isActiveWindow());
        if (m_wm) {
            window->showMinimized();
            QTRY_VERIFY(window->isMinimized());
        }
        window->bringToFront();
        QTRY_VERIFY(window->isActiveWindow());
        // Focus may arrive before the manager's note that the window is no longer iconic.
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
    }
};

QTEST_MAIN(TestAppWindow)
#include "TestAppWindow.moc"
