// The home-folder chooser through a stand-in XDG desktop portal on a private session bus, and Qt's
// own chooser where no portal can choose folders. Nothing waits in a nested event loop, and a request
// left open is closed however the wait ends.

#include "common/Stranger.h"
#include "ui/settings/HomeAccessDialogs.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace lumenvane;

namespace {

// One request of the portal, closed by the application as the portal's Request interface lets it.
class StandInRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    bool closed = false;
public slots:
    void Close() { closed = true; }
};

// The portal's FileChooser on a connection of its own, answering each request as told.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    uint portalVersion = 4;
    uint answer = 0;     // 0 chosen, 1 cancelled
    bool answers = true; // false: the person never answers
    QString chosen;
    // What the last request asked for.
    QString parentWindow;
    QString title;
    QVariantMap options;
    int requests = 0;
    QString requestPath; // the last request's object
    StandInRequest request;

    bool start() {
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName));
        return m_bus->isConnected() &&
               m_bus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               m_bus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~StandInPortal() override {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(kName);
    }

    uint version() const { return portalVersion; }

public slots:
    QDBusObjectPath OpenFile(const QString& parent, const QString& windowTitle, const QVariantMap& opts) {
        ++requests;
        parentWindow = parent;
        title = windowTitle;
        options = opts;
        const QString sender = message().service().mid(1).replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                             opts.value(QStringLiteral("handle_token")).toString();
        m_bus->registerObject(path, &request, QDBusConnection::ExportAllSlots);
        requestPath = path;
        if (!answers)
            return QDBusObjectPath(path);
        // The answer comes once the person has chosen, after the call has returned.
        QTimer::singleShot(50, this, [this, path] {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            QVariantMap results;
            if (answer == 0)
                results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(chosen).toString()});
            response << answer << results;
            m_bus->send(response);
        });
        return QDBusObjectPath(path);
    }

private:
    static inline const QString kName = QStringLiteral("stand-in-portal");
    std::unique_ptr<QDBusConnection> m_bus;
};

// Takes Qt's chooser whenever one is up while the watch lives: notes it and clicks Open, which takes the
// folder shown. It ends with the test that made it, so it never acts on a later test's dialog.
class QtChooserWatch {
public:
    bool seen = false;

    QtChooserWatch() {
        m_timer.callOnTimeout([this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            seen = seen || dialog != nullptr;
            auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
            if (buttons && buttons->button(QDialogButtonBox::Open))
                buttons->button(QDialogButtonBox::Open)->click();
            else if (auto* other = qobject_cast<QDialog*>(modal))
                other->reject();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

enum class Portal { none, tooOld, chooses, cancels };
// How a wait for the person's answer can end other than by an answer.
enum class End { dialogsGo, parentWindowCloses, quit };

} // namespace

Q_DECLARE_METATYPE(Portal)
Q_DECLARE_METATYPE(End)

class TestFolderChooserPortal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (run under dbus-run-session)");
    }

    void choosesThroughThePortalWhereOneCan_data() {
        QTest::addColumn<Portal>("portal");
        QTest::addColumn<bool>("qtDialog");
        QTest::addColumn<bool>("choice");
        QTest::newRow("no portal: Qt's chooser") << Portal::none << true << true;
        QTest::newRow("portal that cannot choose folders: Qt's chooser") << Portal::tooOld << true << true;
        QTest::newRow("portal, folder chosen") << Portal::chooses << false << true;
        QTest::newRow("portal, cancelled") << Portal::cancels << false << false;
    }
    void choosesThroughThePortalWhereOneCan() {
        QFETCH(Portal, portal);
        QFETCH(bool, qtDialog);
        QFETCH(bool, choice);
        QTemporaryDir home;
        StandInPortal standIn;
        standIn.chosen = home.path();
        standIn.portalVersion = portal == Portal::tooOld ? 2 : 4;
        standIn.answer = portal == Portal::cancels ? 1 : 0;
        if (portal != Portal::none)
            QVERIFY(standIn.start());

        // It opens in the home; Open with nothing typed takes the folder shown.
        QtChooserWatch qtChooser;
        HomeAccessDialogs dialogs;
        std::optional<std::optional<QString>> answer;
        dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QStringLiteral("Why"),
                             [&](const std::optional<QString>& folder) { answer = folder; });
        // The portal is asked without waiting for it here.
        if (portal != Portal::none)
            QVERIFY(!answer);
        QTRY_VERIFY(answer);
        const std::optional<QString> chosen = *answer;

        QCOMPARE(qtChooser.seen, qtDialog);
        QCOMPARE(chosen.has_value(), choice);
        if (choice)
            QCOMPARE(*chosen, home.path());
        if (qtDialog)
            return;
        QCOMPARE(standIn.requests, 1);
        QCOMPARE(standIn.parentWindow, QString());
        QCOMPARE(standIn.options.value(QStringLiteral("directory")).toBool(), true);
        QCOMPARE(standIn.options.value(QStringLiteral("accept_label")).toString(), QStringLiteral("Allow Access"));
        QCOMPARE(standIn.options.value(QStringLiteral("current_folder")).toByteArray(), home.path().toUtf8() + '\0');
    }

    // The portal's dialog goes away with whatever waited for it, and nothing answers afterwards: not the
    // callback, not Qt's chooser in the portal's place.
    void requestClosedWhenTheWaitEnds_data() {
        QTest::addColumn<End>("end");
        QTest::newRow("the dialogs go away") << End::dialogsGo;
        QTest::newRow("the window that asked closes") << End::parentWindowCloses;
        QTest::newRow("quit") << End::quit;
    }
    void requestClosedWhenTheWaitEnds() {
        QFETCH(End, end);
        StandInPortal standIn;
        standIn.answers = false;
        QVERIFY(standIn.start());
        auto* window = new QWidget;
        auto dialogs = std::make_unique<HomeAccessDialogs>(window);
        bool answered = false;
        // Qt's chooser in the portal's place would be modal: noted and closed if it ever comes up.
        bool sawQtDialog = false;
        QTimer modalWatch;
        connect(&modalWatch, &QTimer::timeout, this, [&] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                sawQtDialog = true;
                modal->reject();
            }
        });
        modalWatch.start(10);
        dialogs->chooseFolder(QDir::tempPath(), QStringLiteral("Allow Access"), QStringLiteral("Why"),
                              [&](const std::optional<QString>&) { answered = true; });
        QTRY_COMPARE(standIn.requests, 1);

        switch (end) {
        case End::dialogsGo:
            dialogs.reset();
            break;
        case End::parentWindowCloses:
            delete window;
            window = nullptr;
            break;
        case End::quit:
            // Quit from the running application's event loop, as the menu's Quit does.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCOMPARE(QCoreApplication::exec(), 0);
            break;
        }
        QTRY_VERIFY(standIn.request.closed);
        QVERIFY(!answered);
        QVERIFY(!sawQtDialog);
        QVERIFY(!QApplication::activeModalWidget());
        dialogs.reset();
        delete window;
    }

    // A portal that quits while its dialog is open takes the dialog with it: Qt's chooser asks instead.
    void portalQuittingHandsOverToQtsChooser() {
        QTemporaryDir home;
        auto standIn = std::make_unique<StandInPortal>();
        standIn->answers = false;
        QVERIFY(standIn->start());
        QtChooserWatch qtChooser;
        HomeAccessDialogs dialogs;
        std::optional<std::optional<QString>> answer;
        dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QStringLiteral("Why"),
                             [&](const std::optional<QString>& folder) { answer = folder; });
        QTRY_COMPARE(standIn->requests, 1);
        QVERIFY(!answer);

        standIn.reset();
        QTRY_VERIFY(answer);
        QVERIFY(qtChooser.seen);
        QCOMPARE(*answer, std::optional<QString>(home.path()));
    }

    // Only the portal answers its request: a Response from another connection on the request's object is
    // no choice, and the wait goes on until the portal's own answer.
    void answerFromAnotherConnectionIsIgnored() {
        QTemporaryDir home;
        StandInPortal standIn;
        standIn.answers = false;
        QVERIFY(standIn.start());
        HomeAccessDialogs dialogs;
        std::optional<std::optional<QString>> answer;
        dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QString(),
                             [&](const std::optional<QString>& folder) { answer = folder; });
        QTRY_COMPARE(standIn.requests, 1);

        QDBusMessage response = QDBusMessage::createSignal(
            standIn.requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << 0u
                 << QVariantMap{{QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(home.path()).toString()}}};
        QVERIFY(sendAsStranger({response}));
        QCoreApplication::processEvents();
        QVERIFY(!answer);
        QVERIFY(!standIn.request.closed);
    }

    // A second request while the portal's dialog is open is turned away; the first still gets its answer.
    void oneRequestAtATime() {
        QTemporaryDir home;
        StandInPortal standIn;
        standIn.chosen = home.path();
        QVERIFY(standIn.start());
        HomeAccessDialogs dialogs;
        std::optional<std::optional<QString>> first, second;
        dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QString(),
                             [&](const std::optional<QString>& folder) { first = folder; });
        dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QString(),
                             [&](const std::optional<QString>& folder) { second = folder; });
        QTRY_VERIFY(first && second);
        QCOMPARE(*second, std::nullopt);
        QCOMPARE(*first, home.path());
        QCOMPARE(standIn.requests, 1);
        QVERIFY(!standIn.request.closed);
    }
};

QTEST_MAIN(TestFolderChooserPortal)
#include "TestFolderChooserPortal.moc"
