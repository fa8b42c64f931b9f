// The home-folder chooser through a stand-in XDG desktop portal on a private session bus, and Qt's
// own chooser where no portal can choose folders.

#include "common/Modal.h"
#include "ui/settings/HomeAccessDialogs.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace lumenvane;

namespace {

// The portal's FileChooser on a connection of its own, answering each request as told.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    uint portalVersion = 4;
    uint answer = 0; // 0 chosen, 1 cancelled
    QString chosen;
    // What the last request asked for.
    QString parentWindow;
    QString title;
    QVariantMap options;
    int requests = 0;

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

enum class Portal { none, tooOld, chooses, cancels };

} // namespace

Q_DECLARE_METATYPE(Portal)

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

        bool sawQtDialog = false;
        whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            sawQtDialog = dialog != nullptr;
            if (dialog) {
                // It opens in the home; Open with nothing typed takes the folder shown.
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                QVERIFY(buttons && buttons->button(QDialogButtonBox::Open));
                buttons->button(QDialogButtonBox::Open)->click();
            }
        });
        HomeAccessDialogs dialogs;
        const std::optional<QString> chosen =
            dialogs.chooseFolder(home.path(), QStringLiteral("Allow Access"), QStringLiteral("Why"));

        QCOMPARE(sawQtDialog, qtDialog);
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
};

QTEST_MAIN(TestFolderChooserPortal)
#include "TestFolderChooserPortal.moc"
