#pragma once

// What the end-to-end tray tests share: programs run to their end, long-running helpers (tray hosts,
// buses, daemons), the item's and the watcher's properties on the bus, and the application's windows
// and tray icon as the X server shows them.

#include "e2e/AppHarness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace traydesktop {

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
// The webhook token the application starts with.
inline const QByteArray kToken = "lv_00112233445566778899aabbccddeeff0011223344556677";

// A program run to its end (bounded), for xdotool, xprop and import.
inline QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.readAllStandardOutput();
}

// A long-running helper of the test (tray host, settings daemon), killed when the test is done. Its
// error output goes to the test's, or to `logFile` when given, where a test can look for a reason.
class Helper {
public:
    ~Helper() { stop(); }
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
               const QString& logFile = {}) {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        if (logFile.isEmpty())
            m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            m_process->setStandardErrorFile(logFile);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(program, arguments);
        return m_process->waitForStarted(10000);
    }
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    void stop() {
        if (!running())
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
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

inline QRect windowGeometry(const QString& id) {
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
    return r;
}

// "Settings" or "Welcome to Lumenvane" when the window is one of those, else empty.
inline QString titledWindow(const QString& id) {
    const QString name = QString::fromUtf8(run("xdotool", {"getwindowname", id}).trimmed());
    return name == QLatin1String("Settings") || name == QLatin1String("Welcome to Lumenvane") ? name : QString();
}

// The application's visible windows wider than a tray icon, other than its two titled windows: the
// panel when it is open.
inline std::optional<Window> panelWindow() {
    const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
    for (const QByteArray& raw : ids) {
        const QString id = QString::fromLatin1(raw.trimmed());
        if (id.isEmpty() || !titledWindow(id).isEmpty())
            continue;
        const QRect r = windowGeometry(id);
        if (r.width() > 100)
            return Window{id, r};
    }
    return std::nullopt;
}

inline bool settingsShown() {
    const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--class", "lumenvane"}).split('\n');
    for (const QByteArray& id : ids)
        if (!id.trimmed().isEmpty() && titledWindow(QString::fromLatin1(id.trimmed())) == "Settings")
            return true;
    return false;
}

inline bool panelOpen() {
    return panelWindow().has_value();
}

inline void click(QPoint at) {
    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

inline void movePointer(QPoint at) {
    run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
}

// The visible X windows whose class matches a pattern: a tray host's own pop-up menus and tooltips
// among them.
inline QStringList visibleWindows(const QString& windowClass) {
    QStringList ids;
    for (const QByteArray& raw : run("xdotool", {"search", "--onlyvisible", "--class", windowClass}).split('\n'))
        if (!raw.trimmed().isEmpty())
            ids.append(QString::fromLatin1(raw.trimmed()));
    return ids;
}

// The visible windows whose class matches a pattern and whose window type is `type`
// ("_NET_WM_WINDOW_TYPE_TOOLTIP").
inline QStringList windowsOfType(const QString& windowClass, const QByteArray& type) {
    QStringList found = visibleWindows(windowClass);
    found.removeIf([&](const QString& id) { return !run("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE"}).contains(type); });
    return found;
}

// The visible windows whose class matches a pattern that were not among `before`.
inline QStringList newWindows(const QString& windowClass, const QStringList& before) {
    QStringList fresh = visibleWindows(windowClass);
    fresh.removeIf([&](const QString& id) { return before.contains(id); });
    return fresh;
}

// Properties.Get by a plain message: QDBusInterface would introspect the peer and keep the
// metaobject it built for the life of the process.
inline QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    get << interface << name;
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

inline QStringList registeredItems() {
    return property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems").toStringList();
}

// Whether the watcher lists the item: by its bus name, or (registered by object path) by the unique
// name of its connection (followed by "/" or, in GNOME's extension, "@").
inline bool isListed(const QString& service) {
    const QString all = registeredItems().join(' ');
    const QString owner = QDBusConnection::sessionBus().interface()->serviceOwner(service).value();
    return all.contains(service) || (!owner.isEmpty() && (all.contains(owner + '/') || all.contains(owner + '@')));
}

// The environment of the desktop's own programs in a test (tray host, settings daemon, a native window):
// this process's, with no accessibility bus to look for.
inline QProcessEnvironment desktopEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NO_AT_BRIDGE", "1");
    return env;
}

// The same with a home of their own at `home`.
inline QProcessEnvironment desktopEnvironment(const QString& home) {
    QProcessEnvironment env = desktopEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    return env;
}

// The same for a whole desktop shell on the X server (GNOME Shell, LXQt's panel), which also keeps data
// and a runtime folder in that home (the caller makes `home`/run, private) and asks what session it runs in.
inline QProcessEnvironment shellEnvironment(const QString& home) {
    QProcessEnvironment env = desktopEnvironment(home);
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("XDG_SESSION_TYPE", "x11");
    return env;
}

inline QString itemService(qint64 pid, int number = 1) {
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(number);
}

inline QVariant itemProperty(const QString& service, const QString& name) {
    return property(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
}

// Reads an array of pixmaps (width, height, ARGB bytes) as one string of sizes and bytes, for
// comparing two states.
inline QByteArray readPixmaps(const QDBusArgument& arg) {
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w, h;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        all += QByteArray::number(w) + 'x' + QByteArray::number(h) + ':' + bytes;
    }
    arg.endArray();
    return all;
}

// The item's tooltip as title and body.
inline std::pair<QString, QString> toolTip(const QString& service) {
    const QVariant v = itemProperty(service, "ToolTip");
    if (!v.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = v.value<QDBusArgument>();
    QString icon, title, body;
    arg.beginStructure();
    arg >> icon;
    (void)readPixmaps(arg);
    arg >> title >> body;
    arg.endStructure();
    return {title, body};
}

// The bounding boxes of the low-warning orange of the items' rings within `band` of the screen shot at
// `path`, left to right: groups of columns showing it, apart by more than a few columns.
inline QList<QRect> orangeGroupsIn(const QString& path, const QRect& band) {
    const QImage screen(path);
    const QRect area = band.intersected(screen.rect());
    QList<QRect> groups;
    QRect box;
    int lastColumn = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        QRect column;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = screen.pixelColor(x, y);
            // Orange, not red (LXQt shows a red notification icon beside it).
            if (c.red() > 100 && c.red() - c.blue() > 60 && c.green() < c.red() - 20 && c.green() > 70)
                column |= QRect(x, y, 1, 1);
        }
        if (column.isEmpty())
            continue;
        if (lastColumn >= 0 && x - lastColumn > 4) {
            groups.append(box); // the next icon
            box = QRect();
        }
        box |= column;
        lastColumn = x;
    }
    if (!box.isEmpty())
        groups.append(box);
    return groups;
}

// The leftmost item's orange (other icons may have a touch of orange too); none when there is no such
// colour there.
inline std::optional<QRect> orangeIn(const QString& path, const QRect& band) {
    const QList<QRect> groups = orangeGroupsIn(path, band);
    if (groups.isEmpty())
        return std::nullopt;
    return groups.constFirst();
}

// The item's icons as the tray reads them (IconPixmap: sizes and ARGB bytes), for comparing two states.
inline QByteArray iconPixmaps(const QString& service) {
    const QVariant v = itemProperty(service, "IconPixmap");
    if (!v.canConvert<QDBusArgument>())
        return {};
    return readPixmaps(v.value<QDBusArgument>());
}

// The application's items on the bus, in their numbers' order.
inline QStringList itemServices(qint64 pid) {
    QStringList services;
    for (int n = 1; n <= 8; ++n)
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(itemService(pid, n)))
            services.append(itemService(pid, n));
    return services;
}

// Whether the watcher lists each of these items exactly once, in whatever order the host keeps.
inline bool listedOnce(const QStringList& services) {
    const QStringList listed = registeredItems();
    for (const QString& service : services) {
        const QString owner = QDBusConnection::sessionBus().interface()->serviceOwner(service).value();
        const auto count = std::count_if(listed.begin(), listed.end(), [&](const QString& entry) {
            return entry.startsWith(service) ||
                   (!owner.isEmpty() && (entry.startsWith(owner + '/') || entry.startsWith(owner + '@')));
        });
        if (count != 1)
            return false;
    }
    return listed.size() == services.size();
}

// The calls between a tray and the items, in the order the bus carried them, as dbus-monitor sees them:
// the items' registrations with the watcher, in the order the application decides (hosts keep their
// lists in orders of their own: xfce4-panel's follows the connections' unique names), the host's
// reads of an item's menu, and the clicks it reports.
class TrayCalls {
public:
    ~TrayCalls() {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
    // Before the application starts; true once the monitor watches the bus.
    bool start() {
        m_monitor.start(
            "dbus-monitor",
            {"--session",
             "type='method_call',interface='org.kde.StatusNotifierWatcher',member='RegisterStatusNotifierItem'",
             "type='method_call',interface='com.canonical.dbusmenu'",
             "type='method_call',interface='org.kde.StatusNotifierItem',member='Activate'"});
        if (!m_monitor.waitForStarted(5000))
            return false;
        return QTest::qWaitFor([this] { return read().contains("member=NameLost"); }, 5000);
    }
    // From here on, registrations() counts only the ones that follow.
    void mark() { m_from = read().size(); }
    // The item services registered since the mark, in order. An item registers by its service name or
    // by its object path, then known by the unique name of its connection; `services` names the items
    // of the second kind.
    QStringList registrations(const QStringList& services) {
        QHash<QString, QString> byOwner;
        for (const QString& service : services)
            byOwner.insert(QDBusConnection::sessionBus().interface()->serviceOwner(service).value(), service);
        QStringList found;
        const QList<QByteArray> calls = read().mid(m_from).split('\n');
        QString sender;
        for (const QByteArray& line : calls) {
            if (line.startsWith("method call ") && line.contains("member=RegisterStatusNotifierItem")) {
                const qsizetype at = line.indexOf(" sender=") + 8;
                sender = QString::fromLatin1(line.mid(at, line.indexOf(' ', at) - at));
            } else if (const QByteArray text = line.trimmed(); text.startsWith("string \"") && !sender.isEmpty()) {
                const QString argument = QString::fromUtf8(text.mid(8, text.size() - 9));
                found.append(argument.startsWith('/') ? byOwner.value(sender, sender) : argument);
                sender.clear();
            }
        }
        return found;
    }

    // Whether a host told the item `service` since the mark that it shows its menu (dbusmenu's
    // AboutToShow, or the "opened" event).
    bool menuShown(const QString& service) {
        const QByteArray owner = QDBusConnection::sessionBus().interface()->serviceOwner(service).value().toLatin1();
        for (const QByteArray& line : read().mid(m_from).split('\n'))
            if (line.startsWith("method call ") &&
                (line.contains("member=AboutToShow") || line.contains("member=Event")) &&
                (line.contains(" destination=" + owner + " ") ||
                 line.contains(" destination=" + service.toLatin1() + " ")))
                return true;
        return false;
    }

    // How many clicks a host reported on the item `service` (Activate) since the mark.
    int activations(const QString& service) {
        const QByteArray owner = QDBusConnection::sessionBus().interface()->serviceOwner(service).value().toLatin1();
        int count = 0;
        for (const QByteArray& line : read().mid(m_from).split('\n'))
            if (line.startsWith("method call ") && line.contains("member=Activate") &&
                (line.contains(" destination=" + owner + " ") ||
                 line.contains(" destination=" + service.toLatin1() + " ")))
                ++count;
        return count;
    }

    // Waits until the items `services` have handled `count` clicks a host reported since the mark: the
    // calls were seen on the bus, and a later call to each item, which it answers in turn, has its answer.
    bool clicksHandled(const QStringList& services, int count, int timeoutMs = 20000) {
        const auto seen = [&] {
            int all = 0;
            for (const QString& service : services)
                all += activations(service);
            return all;
        };
        if (!QTest::qWaitFor([&] { return seen() >= count; }, timeoutMs))
            return false;
        return std::all_of(services.cbegin(), services.cend(),
                           [](const QString& service) { return itemProperty(service, "Id").isValid(); });
    }

    // Whether the items registered in `order` since the mark: each pass (from a registration of the
    // first item) names the items in that order, a pass may start again from the first item before it
    // ends (the watcher changed meanwhile), and the last pass names them all.
    bool inOrder(const QStringList& order) {
        const QStringList seen = registrations(order);
        if (seen.isEmpty() || order.isEmpty())
            return false;
        qsizetype next = 0;
        for (const QString& service : seen) {
            if (service == order.first())
                next = 0;
            if (next >= order.size() || service != order.at(next))
                return false;
            ++next;
        }
        return next == order.size();
    }

private:
    const QByteArray& read() {
        m_output += m_monitor.readAllStandardOutput();
        return m_output;
    }
    QProcess m_monitor;
    QByteArray m_output;
    qsizetype m_from = 0;
};

// A zoomed copy of part of a screen shot, for a person to look at.
inline void saveZoomed(const QString& shot, const QRect& part, int factor, const QString& path) {
    const QImage image(shot);
    image.copy(part.intersected(image.rect()))
        .scaled(part.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(path);
}

// `app` set up as after onboarding (both providers on, the home folder granted, kToken for the
// webhook), with `settings` over that, to run on the test's desktop: the display and bus of `desktop`
// and the variables named in `pass`.
inline bool prepareOnDesktop(e2e::App& app, const QProcessEnvironment& desktop, const QJsonObject& settings = {},
                             const QStringList& pass = {}) {
    QJsonObject values{{"enabledClaude", true},
                       {"enabledChatGPT", true},
                       {"onboardingDone", true},
                       {"homeBookmark", QJsonObject{{"$data", QString::fromLatin1(app.home().toUtf8().toBase64())}}},
                       {"webhookToken", QString::fromLatin1(kToken)}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
        values.insert(it.key(), it.value());
    if (!app.prepare(values) || !app.useUserDatabaseHome())
        return false;
    const QStringList names = QStringList{"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"} + pass;
    app.setEnvironment([desktop, names](QProcessEnvironment& env) {
        env.remove("QT_QPA_PLATFORM");
        for (const QString& name : names)
            env.insert(name, desktop.value(name));
    });
    return true;
}

// Posts usage to the application's webhook; whether it was taken.
inline bool postUsage(const e2e::App& app, const QByteArray& body) {
    const QByteArray auth = "Authorization: Bearer " + kToken + "\r\nContent-Type: application/json\r\n";
    return e2e::exchange(app.port(), "POST", "/v1/usage", auth, body).status == 200;
}

// xfconfd, which keeps the Xfce panel's layout and which the test's bus does not start on demand;
// empty when it is not installed.
inline QString xfconfDaemon() {
    const QStringList dirs = QDir("/usr/lib").entryList({"*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& dir : dirs) {
        const QString path = "/usr/lib/" + dir + "/xfce4/xfconf/xfconfd";
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

} // namespace traydesktop
