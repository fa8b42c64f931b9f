// Lumenvane installed under a prefix of its own (as `make install PREFIX=…` puts it) posts a notice to a real
// notification server, xfce4-notifyd, on a real X server: the notice shows Lumenvane's icon, not a broken
// image or the server's generic one. A server looks an icon named by the notice up only in its data folders,
// and the prefix is none of them.
#include "desktop/TrayDesktop.h"
#include "e2e/AppHarness.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace traydesktop;

namespace {

// Each wait ends as soon as its condition holds; the bound only serves a busy or sanitized machine.
constexpr int kWait = 30000;

// How far the icon in a screen shot may be from the installed one drawn at its size, per colour channel: the
// server scales with a filter of its own (seen: 2.5). A server's generic icon has no vivid part at all.
constexpr double kMostDifference = 12.0;

const QString kServerName = QStringLiteral("org.freedesktop.Notifications");

// xfce4-notifyd, which is no program on the path; empty when it is not installed.
QString notificationServer() {
    for (const QString& dir : QDir("/usr/lib").entryList({"*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = "/usr/lib/" + dir + "/xfce4/notifyd/xfce4-notifyd";
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// Whether a colour is vivid: Lumenvane's icon is, a notice's text, frame and buttons and a server's generic
// icons are greys.
bool vivid(QRgb c) {
    return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 64;
}

// The commonest colour of an image: a notice's background.
QRgb commonest(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return best;
}

// The box of the vivid pixels of `image`.
QRect vividBox(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (vivid(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// `icon` at `edge` pixels square over a plain `background`, as a server draws it.
QImage drawnOver(const QImage& icon, int edge, QRgb background) {
    QImage out(edge, edge, QImage::Format_RGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, edge, edge), icon);
    return out;
}

// How far the notice's icon (its vivid part) is from `icon`: the mean difference per colour channel (0–255)
// between the two at the size the notice shows, or nothing when the notice shows nothing vivid. The box of
// that part goes to `shown`.
std::optional<double> iconDifference(const QImage& notice, const QImage& icon, QRect* shown) {
    const QRgb background = commonest(notice);
    const QRect box = vividBox(notice);
    *shown = box;
    if (box.width() < 16 || box.height() < 16)
        return std::nullopt;
    double best = std::numeric_limits<double>::max();
    // The size the server drew the icon at: the one whose drawing has the box's size.
    for (int edge = 16; edge <= 2 * notice.height(); ++edge) {
        const QImage reference = drawnOver(icon, edge, background);
        const QRect expected = vividBox(reference);
        if (std::abs(expected.width() - box.width()) > 1 || std::abs(expected.height() - box.height()) > 1)
            continue;
        const int w = std::min(expected.width(), box.width());
        const int h = std::min(expected.height(), box.height());
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb a = notice.pixel(box.left() + x, box.top() + y);
                const QRgb b = reference.pixel(expected.left() + x, expected.top() + y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        best = std::min(best, sum / (3.0 * w * h));
    }
    return best == std::numeric_limits<double>::max() ? std::optional<double>(255.0) : std::optional<double>(best);
}

} // namespace

class TestNoticeIcon : public QObject {
    Q_OBJECT

    QTemporaryDir m_installRoot;
    QTemporaryDir m_desktopHome;
    QProcessEnvironment m_env;
    Helper m_server;
    QString m_shots;

    // With a space, as a user's folders may have.
    QString prefix() const { return m_installRoot.filePath(QStringLiteral("my prefix")); }

    // The notice's window as the X server shows it, cut from a screen shot; null while there is none.
    QImage noticeShown() {
        std::optional<Window> notice;
        for (const QString& id : visibleWindows("xfce4-notifyd")) {
            const QRect r = windowGeometry(id);
            if (r.width() > 100 && (!notice || r.width() > notice->geometry.width()))
                notice = Window{id, r};
        }
        if (!notice)
            return {};
        const QString path = m_shots + "/_screen.png";
        run("import", {"-window", "root", path});
        const QImage screen(path);
        QFile::remove(path);
        return screen.copy(notice->geometry.intersected(screen.rect())).convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(QStringLiteral(LUMENVANE_BINARY)).isExecutable());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under with-desktop.sh)");
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (run under with-desktop.sh)");
        QVERIFY2(!notificationServer().isEmpty(), "xfce4-notifyd is not installed (scripts/install-deps test)");
        for (const char* program : {"xdotool", "import"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
        QVERIFY(m_installRoot.isValid() && m_desktopHome.isValid());
        m_shots = QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("notices");
        QDir().mkpath(m_shots);

        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(LUMENVANE_SOURCE_DIR "/scripts/install-app"), {LUMENVANE_BUILD_DIR, prefix()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());

        // The desktop's data folders, as a session has them: the prefix is not among them.
        m_env = shellEnvironment(m_desktopHome.path());
        QVERIFY(QDir().mkpath(m_desktopHome.filePath("run")));
        QFile::setPermissions(m_desktopHome.filePath("run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
        m_env.insert("XDG_CURRENT_DESKTOP", "XFCE");
        QVERIFY(m_server.start(notificationServer(), {}, m_env, m_shots + "/xfce4-notifyd.log"));
        QTRY_VERIFY2_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kServerName),
                                  "xfce4-notifyd did not take the notification service", kWait);
    }

    void installedNoticeShowsTheIcon() {
        e2e::App app;
        QVERIFY(prepareOnDesktop(app, m_env, {}, {"XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}));
        app.setProgram(prefix() + "/bin/lumenvane");
        QVERIFY(app.launch());
        // Claude's 5-hour window runs out: "Claude 5-hour limit reached".
        QVERIFY(postUsage(app, R"({"provider":"claude","five_hour":{"remaining_percent":40}})"));
        QVERIFY(postUsage(app, R"({"provider":"claude","five_hour":{"remaining_percent":0}})"));

        const QImage icon(prefix() + "/share/icons/hicolor/512x512/apps/lumenvane.png");
        QVERIFY(!icon.isNull());
        QImage notice;
        QRect box;
        std::optional<double> difference;
        // Until the server has drawn the notice and its icon.
        const bool shown = QTest::qWaitFor(
            [&] {
                // The last one seen stays for the pictures, should the notice time out meanwhile.
                const QImage now = noticeShown();
                if (now.isNull())
                    return false;
                notice = now;
                difference = iconDifference(notice, icon, &box);
                return difference && *difference <= kMostDifference;
            },
            kWait);
        if (!notice.isNull()) {
            notice.save(m_shots + "/installed-notice.png");
            notice.scaled(notice.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(m_shots + "/installed-notice-zoomed.png");
        }
        QVERIFY2(!notice.isNull(), "no notice on the screen; the application said:\n" + app.output());
        const QString seen =
            difference ? QStringLiteral("an icon that differs from Lumenvane's by %1 per channel").arg(*difference)
                       : QStringLiteral("no coloured icon (a broken or generic one)");
        QVERIFY2(shown, qPrintable("the notice shows " + seen + " (see installed-notice.png)"));
        qInfo("notice icon %dx%d, differs by %.1f", box.width(), box.height(), *difference);
        QVERIFY(app.terminate());
    }
};

QTEST_MAIN(TestNoticeIcon)
#include "TestNoticeIcon.moc"
