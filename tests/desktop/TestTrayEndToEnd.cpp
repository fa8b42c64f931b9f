#include "e2e/AppHarness.h"
#include "tray/StandInPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using e2e::exchange;

namespace {

const QByteArray kToken = "lv_00112233445566778899aabbccddeeff0011223344556677";
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// A program run to its end (bounded), for xdotool, xprop and import.
QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.readAllStandardOutput();
}

// A long-running helper of the test (tray host, settings daemon), killed when the test is done.
class Helper {
public:
    ~Helper() { stop(); }
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(program, arguments);
        return m_process->waitForStarted(10000);
    }
    void stop() {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> m_process;
};

struct Window {
    QString id;
    QRect geometry;
};

} // namespace

class TestTrayEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::App> m_app;
    QTemporaryDir m_desktopHome;
    QProcessEnvironment m_env;
    Helper m_settingsDaemon;
    Helper m_tray;
    QString m_shots;
    QSize m_screen;

    QString shot(const QString& name) {
        const QString path = m_shots + '/' + name + ".png";
        run("import", {"-window", "root", path});
        return path;
    }

    // The item on screen: the bounding box of the low-warning orange of its ring in the top bar.
    std::optional<QRect> findItem() {
        const QImage screen(shot("_probe"));
        QRect box;
        for (int y = 0; y < std::min(40, screen.height()); ++y)
            for (int x = 0; x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                if (c.red() > 100 && c.red() - c.blue() > 60 && c.green() < c.red() - 20)
                    box |= QRect(x, y, 1, 1);
            }
        QFile::remove(m_shots + "/_probe.png");
        if (box.isEmpty())
            return std::nullopt;
        return box;
    }

    // The application's visible windows wider than a tray icon, other than its two titled windows:
    // the panel when it is open.
    std::optional<Window> panelWindow() {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
        for (const QByteArray& raw : ids) {
            const QString id = QString::fromLatin1(raw.trimmed());
            if (id.isEmpty() || !titledWindow(id).isEmpty())
                continue;
            const QByteArray shell = run("xdotool", {"getwindowgeometry", "--shell", id});
            QRect r;
            for (const QByteArray& line : shell.split('\n')) {
                const QByteArray value = line.mid(line.indexOf('=') + 1);
                if (line.startsWith("X="))
                    r.moveLeft(value.toInt());
                else if (line.startsWith("Y="))
                    r.moveTop(value.toInt());
                else if (line.startsWith("WIDTH="))
                    r.setWidth(value.toInt());
                else if (line.startsWith("HEIGHT="))
                    r.setHeight(value.toInt());
            }
            if (r.width() > 100)
                return Window{id, r};
        }
        return std::nullopt;
    }

    bool panelOpen() { return panelWindow().has_value(); }

    // "Settings" or "Welcome to Lumenvane" when the window is one of those, else empty.
    static QString titledWindow(const QString& id) {
        const QString name = QString::fromUtf8(run("xdotool", {"getwindowname", id}).trimmed());
        return name == QLatin1String("Settings") || name == QLatin1String("Welcome to Lumenvane") ? name : QString();
    }
    bool settingsShown() {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
        return std::any_of(ids.cbegin(), ids.cend(), [](const QByteArray& id) {
            return !id.trimmed().isEmpty() && titledWindow(QString::fromLatin1(id.trimmed())) == "Settings";
        });
    }

    void click(QPoint at) {
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    void key(const QString& keys) { run("xdotool", {"key", keys}); }

    bool startXfcePanel() { return m_tray.start("xfce4-panel", {"--disable-wm-check"}, m_env); }

    // Properties.Get by a plain message: QDBusInterface would introspect the peer and keep the
    // metaobject it built for the life of the process.
    static QVariant property(const QString& service, const QString& path, const QString& interface,
                             const QString& name) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        get << interface << name;
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    QStringList registeredItems() {
        return property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems").toStringList();
    }

    QString itemService() const {
        return QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(m_app->process()->processId());
    }

    QVariant itemProperty(const QString& name) {
        return property(itemService(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
    }

    QString toolTipBody() {
        const QVariant v = itemProperty("ToolTip");
        const QDBusArgument arg = v.value<QDBusArgument>();
        QString icon, title, body;
        arg.beginStructure();
        arg >> icon;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w, h;
            QByteArray bytes;
            arg.beginStructure();
            arg >> w >> h >> bytes;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> body;
        arg.endStructure();
        return body;
    }

    bool post(const QByteArray& body) {
        const QByteArray auth = "Authorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n";
        return exchange(m_app->port(), "POST", "/v1/usage", auth, body).status == 200;
    }

    void launchApp() {
        m_app = std::make_unique<e2e::App>();
        // Set up as after onboarding (done, home folder granted), so no onboarding window opens.
        QVERIFY(m_app->prepare(QJsonObject{
            {"enabledClaude", true},
            {"enabledChatGPT", true},
            {"onboardingDone", true},
            {"homeBookmark", QJsonObject{{"$data", QString::fromLatin1(m_app->home().toUtf8().toBase64())}}},
            {"webhookToken", QString::fromLatin1(kToken)}}));
        QVERIFY(m_app->useUserDatabaseHome());
        const QProcessEnvironment desktop = m_env;
        m_app->setEnvironment([desktop](QProcessEnvironment& env) {
            env.remove("QT_QPA_PLATFORM");
            for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
                env.insert(name, desktop.value(name));
        });
        QVERIFY(m_app->launch());
        // A low window: the ring turns the warning orange, which findItem looks for.
        QVERIFY(post(R"([{"provider":"claude","five_hour":{"remaining_percent":15}}])"));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X server of with-desktop.sh");
        if (!e2e::haveNssWrapper())
            QSKIP("needs nss_wrapper to give the application a home of its own");
        for (const char* program : {"xfce4-panel", "trayer", "xdotool", "import", "xprop"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(program)));
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("tray");
        QDir().mkpath(m_shots);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_desktopHome.path());
        m_env.insert("XDG_CONFIG_HOME", m_desktopHome.filePath(".config"));
        m_env.insert("XDG_CACHE_HOME", m_desktopHome.filePath(".cache"));
        m_env.insert("NO_AT_BRIDGE", "1");
        // The panel keeps its layout in xfconfd, which this bus does not start on demand.
        const QStringList daemons = QDir("/usr/lib").entryList({"*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& dir : daemons) {
            const QString path = "/usr/lib/" + dir + "/xfce4/xfconf/xfconfd";
            if (QFileInfo(path).isExecutable()) {
                QVERIFY(m_settingsDaemon.start(path, {}, m_env));
                break;
            }
        }
        const QString dims = QString::fromLatin1(run("xdotool", {"getdisplaygeometry"}).trimmed());
        m_screen = QSize(dims.section(' ', 0, 0).toInt(), dims.section(' ', 1, 1).toInt());
        QVERIFY(m_screen.width() > 0);
    }

    void cleanup() {
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 5000);
        if (m_app)
            m_app->kill();
        m_app.reset();
    }

    void statusNotifierHost() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().join(' ').contains(itemService()), 10000);

        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        const QPoint at = item->center();
        // No portal answers here: the icon is drawn for a dark panel, Xfce's default, so the letter
        // in the middle of the ring is light.
        const QImage tray(shot("xfce-tray"));
        int letter = 0;
        for (int y = at.y() - 4; y <= at.y() + 4; ++y)
            for (int x = at.x() - 4; x <= at.x() + 4; ++x)
                letter = std::max(letter, tray.pixelColor(x, y).lightness());
        QVERIFY2(letter > 180, qPrintable(QString::number(letter)));

        // A click opens the panel right-aligned under the click, inside the screen.
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        const QRect panel = panelWindow()->geometry;
        shot("xfce-panel-open");
        QVERIFY2(std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4,
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4 for a click at %5,%6")
                                .arg(panel.x())
                                .arg(panel.y())
                                .arg(panel.width())
                                .arg(panel.height())
                                .arg(at.x())
                                .arg(at.y())));
        // No window manager publishes a work area here, so the available area is the whole screen.
        QCOMPARE(panel.top(), 1);
        QVERIFY(panel.left() >= 4 && panel.bottom() < m_screen.height());

        // A click inside it leaves it open.
        click(panel.topLeft() + QPoint(20, 12));
        QTest::qWait(300);
        QVERIFY(panelOpen());

        // A second click on the item closes it, and it stays closed.
        QTest::qWait(400);
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
        QTest::qWait(500);
        QVERIFY(!panelOpen());

        // Escape closes it.
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // The hot key opens and closes it.
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("ctrl+alt+u");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);

        // A usage post reaches the item's text and tooltip within a second.
        QCOMPARE(itemProperty("XAyatanaLabel").toString(), QStringLiteral("C 15%"));
        QElapsedTimer sincePost;
        sincePost.start();
        QVERIFY(post(R"([{"provider":"claude","five_hour":{"remaining_percent":12}}])"));
        QTRY_COMPARE_WITH_TIMEOUT(itemProperty("XAyatanaLabel").toString(), QStringLiteral("C 12%"), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(toolTipBody().contains(QStringLiteral("Claude\n5-hour  12%")), 1000);
        QVERIFY(sincePost.elapsed() < 1000);
        // The tray's own tooltip, for a person to look at.
        run("xdotool", {"mousemove", QString::number(at.x() - 40), QString::number(at.y() + 200)});
        QTest::qWait(200);
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
        QTest::qWait(200);
        run("xdotool", {"mousemove", QString::number(at.x() + 1), QString::number(at.y())});
        QTest::qWait(2000);
        shot("xfce-tooltip");

        // The tray restarts: the item is back within 2 s of the new watcher.
        m_tray.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 5000);
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        QElapsedTimer sinceWatcher;
        sinceWatcher.start();
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().join(' ').contains(itemService()), 2000);
        QVERIFY(sinceWatcher.elapsed() <= 2000);
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 5000);
        // One item: the XEmbed stand-in that showed while no watcher ran has gone.
        QTest::qWait(500);
        item = findItem();
        QVERIFY(item && item->width() < 40);
        shot("xfce-tray-restarted");
    }

    // Ctrl+comma in the open panel closes it and shows the settings window.
    void ctrlCommaOpensSettings() {
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        QVERIFY(!settingsShown());
        click(item->center());
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("ctrl+comma");
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(), 5000);
        QVERIFY(!panelOpen());
        shot("settings-from-panel");
    }

    // A dark desktop: the item and the panel are drawn dark from the start.
    void darkDesktop() {
        traytest::StandInPortal portal(1, true);
        QVERIFY(portal.isValid());
        QVERIFY(startXfcePanel());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        click(item->center());
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        QTest::qWait(300);
        const QString path = shot("xfce-panel-open-dark");
        // The panel's background is the dark appearance's window colour.
        const QRect panel = panelWindow()->geometry;
        const QColor background = QImage(path).pixelColor(panel.center().x(), panel.bottom() - 3);
        QVERIFY2(background.lightness() < 80, qPrintable(background.name()));
        key("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
    }

    // No watcher on the bus: the XEmbed icon in trayer opens and closes the panel the same way.
    void xembedHost() {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher));
        QVERIFY(m_tray.start("trayer",
                             {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                              "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", "0x444444"},
                             m_env));
        launchApp();
        std::optional<QRect> item;
        QTRY_VERIFY_WITH_TIMEOUT((item = findItem()).has_value(), 10000);
        shot("xembed-tray");
        const QPoint at = item->center();

        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        const QRect panel = panelWindow()->geometry;
        shot("xembed-panel-open");
        QVERIFY(std::abs(panel.right() + 1 - at.x()) <= 1 || panel.right() + 1 == m_screen.width() - 4);
        QVERIFY(panel.left() >= 4 && panel.bottom() < m_screen.height());

        QTest::qWait(400);
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(!panelOpen(), 5000);
        QTest::qWait(500);
        QVERIFY(!panelOpen());

        // Ctrl+Q in the open panel quits, cleanly.
        QTest::qWait(300);
        click(at);
        QTRY_VERIFY_WITH_TIMEOUT(panelOpen(), 5000);
        key("ctrl+q");
        QVERIFY(m_app->process()->waitForFinished(10000));
        QCOMPARE(m_app->process()->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app->process()->exitCode(), 0);
    }
};

QTEST_MAIN(TestTrayEndToEnd)
#include "TestTrayEndToEnd.moc"
