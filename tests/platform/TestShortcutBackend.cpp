// Which way the session binds the hot key, asked of stand-in desktop services on a private session bus.

#include "platform/ShortcutBackend.h"
#include "platform/StandInKGlobalAccel.h"
#include "platform/StandInShortcutPortal.h"

#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>
#include <optional>

using namespace lumenvane;
using platformtest::StandInKGlobalAccel;
using platformtest::StandInShortcutPortal;

Q_DECLARE_METATYPE(ShortcutBackend)
Q_DECLARE_METATYPE(PlatformChoice::Desktop)

class TestShortcutBackend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void chosenOncePerSession_data() {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<PlatformChoice::Desktop>("desktop");
        QTest::addColumn<bool>("kglobalaccel");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<ShortcutBackend>("backend");
        using D = PlatformChoice::Desktop;
        using B = ShortcutBackend;
        QTest::newRow("X11, KDE's service running: its settings list the shortcut")
            << false << D::kde << true << true << B::kglobalaccel;
        QTest::newRow("X11, no KDE service: a grab, portal or not") << false << D::other << false << true << B::x11Grab;
        QTest::newRow("X11 GNOME: a grab") << false << D::gnome << false << true << B::x11Grab;
        QTest::newRow("Wayland, KDE's service running") << true << D::kde << true << true << B::kglobalaccel;
        QTest::newRow("Wayland, the portal") << true << D::other << false << true << B::portal;
        QTest::newRow("Wayland, neither") << true << D::other << false << false << B::command;
        // GNOME's portal (47 and later) binds keys only for an application it knows by an app ID, which a
        // program started outside a sandbox has only once it registered one: the command row, portal or not.
        QTest::newRow("GNOME with the portal's shortcuts (47 and later)")
            << true << D::gnome << false << true << B::gnomeCommand;
        QTest::newRow("GNOME, KDE's service running elsewhere") << true << D::gnome << true << true << B::gnomeCommand;
        QTest::newRow("GNOME, no portal") << true << D::gnome << false << false << B::gnomeCommand;
    }
    void chosenOncePerSession() {
        QFETCH(bool, wayland);
        QFETCH(PlatformChoice::Desktop, desktop);
        QFETCH(bool, kglobalaccel);
        QFETCH(bool, portal);
        QFETCH(ShortcutBackend, backend);
        std::unique_ptr<StandInKGlobalAccel> kde = kglobalaccel ? std::make_unique<StandInKGlobalAccel>() : nullptr;
        std::unique_ptr<StandInShortcutPortal> shortcuts = portal ? std::make_unique<StandInShortcutPortal>() : nullptr;
        PlatformChoice platform;
        platform.waylandSession = wayland;
        platform.desktop = desktop;
        QObject context;
        QList<ShortcutBackend> chosen;
        chooseShortcutBackend(platform, QDBusConnection::sessionBus(), &context,
                              [&](ShortcutBackend b) { chosen.append(b); });
        QVERIFY(chosen.isEmpty()); // never inside the call
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.constFirst(), backend);
        // Asked of nothing more: KDE's service was not registered with, nor a session made.
        if (kde)
            QVERIFY(kde->calls.isEmpty());
        if (shortcuts)
            QVERIFY(shortcuts->session.isEmpty());
    }

    void nothingRunsOnceTheAskerIsGone() {
        PlatformChoice platform;
        platform.waylandSession = true;
        bool called = false;
        {
            QObject context;
            chooseShortcutBackend(platform, QDBusConnection::sessionBus(), &context,
                                  [&](ShortcutBackend) { called = true; });
        }
        // The bus answers in order: once a later question is answered, the lookup's answer has come too.
        QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"));
        QTest::qWait(0);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestShortcutBackend)
#include "TestShortcutBackend.moc"
