#include "platform/StatusNotifierItem.h"

#include "tray/StandInWatcher.h"
#include "tray/TrayModel.h"
#include "ui/menu/MenuPanel.h"
#include "ui/menu/StatusItem.h"
#include "ui/menu/StatusItemController.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <memory>

using namespace lumenvane;
using traytest::Model;
using traytest::StandInWatcher;

namespace {

// Counts the change signals the item sends on the bus.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    int icons = 0;
    int toolTips = 0;
    QStringList labels;

public slots:
    void newIcon() { ++icons; }
    void newToolTip() { ++toolTips; }
    void newLabel(const QString& label, const QString&) { labels.append(label); }
};

} // namespace

class TestStatusNotifierItem : public QObject {
    Q_OBJECT

    std::unique_ptr<Model> m_model;
    std::unique_ptr<StandInWatcher> m_watcher;
    std::unique_ptr<StatusItem> m_item;
    std::unique_ptr<StatusItemController> m_controller;
    int m_watchers = 0;

    void startWatcher() {
        m_watcher = std::make_unique<StandInWatcher>(QStringLiteral("watcher-%1").arg(++m_watchers));
        QVERIFY(m_watcher->isValid());
    }

    void startItem() {
        m_item = std::make_unique<StatusItem>(QDBusConnection::sessionBus());
        m_controller = std::make_unique<StatusItemController>(
            m_model->store, m_model->settings, MenuActions{},
            [](const MenuActions&, QWidget* parent) {
                auto* w = new QWidget(parent);
                w->setFixedSize(300, 200);
                return w;
            },
            m_model->clock, m_item.get());
    }

    // The item answers on this thread, so the call must not block the event loop.
    QDBusMessage callItem(const QDBusMessage& call) {
        QDBusPendingCall pending = m_watcher->bus().asyncCall(call, 5000);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    QVariantMap properties() {
        QDBusMessage call = QDBusMessage::createMethodCall(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                                           "org.freedesktop.DBus.Properties", "GetAll");
        call << QStringLiteral("org.kde.StatusNotifierItem");
        const QDBusReply<QVariantMap> reply = callItem(call);
        return reply.isValid() ? reply.value() : QVariantMap();
    }

private slots:
    void init() { m_model = std::make_unique<Model>(); }
    void cleanup() {
        m_controller.reset();
        m_item.reset();
        m_watcher.reset();
        m_model.reset();
    }

    void registersAndPublishesItsProperties() {
        startWatcher();
        startItem();
        const QString service = m_item->notifierItem().serviceName();
        QCOMPARE(service, QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, QStringList{service}, 5000);
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QVERIFY(!m_item->usesFallback());

        const QVariantMap p = properties();
        QCOMPARE(p.value("Category").toString(), QStringLiteral("ApplicationStatus"));
        QCOMPARE(p.value("Id").toString(), QStringLiteral("lumenvane"));
        QCOMPARE(p.value("Title").toString(), QStringLiteral("Lumenvane"));
        QCOMPARE(p.value("Status").toString(), QStringLiteral("Active"));
        QCOMPARE(p.value("ItemIsMenu").toBool(), false);
        QCOMPARE(p.value("XAyatanaLabel").toString(), QStringLiteral("C \u2014"));
        QCOMPARE(p.value("XAyatanaLabelGuide").toString(), QStringLiteral("C 100%"));

        SniToolTip tip;
        p.value("ToolTip").value<QDBusArgument>() >> tip;
        QCOMPARE(tip.title, QStringLiteral("Claude: Waiting for data"));
        QVERIFY(tip.description.startsWith(QStringLiteral("Claude\nWaiting for data")));

        SniPixmaps icons;
        p.value("IconPixmap").value<QDBusArgument>() >> icons;
        QList<int> sizes;
        for (const SniPixmap& icon : icons) {
            QCOMPARE(icon.width, icon.height);
            QCOMPARE(icon.argb.size(), qsizetype(icon.width) * icon.height * 4);
            sizes.append(icon.width);
        }
        QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48}));
        // Network byte order: alpha first. The icon's background is opaque.
        const QImage drawn = m_controller->content().icons.last();
        const int x = 24, y = 3;
        const quint32 argb = qFromBigEndian<quint32>(icons.last().argb.constData() + (y * 48 + x) * 4);
        QCOMPARE(argb, drawn.pixel(x, y));
        QVERIFY(qAlpha(argb) > 0);
    }

    // A store change reaches the bus within a turn of the event loop, each form once; a change that
    // alters nothing shown sends nothing.
    void changeSignalsFollowTheStore() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        SignalRecorder recorder;
        const QString service = m_item->notifierItem().serviceName();
        for (const char* name : {"NewIcon", "NewToolTip"})
            QVERIFY(m_watcher->bus().connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name,
                                             &recorder,
                                             name == QByteArray("NewIcon") ? SLOT(newIcon()) : SLOT(newToolTip())));
        QVERIFY(m_watcher->bus().connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                         "XAyatanaNewLabel", &recorder, SLOT(newLabel(QString, QString))));

        m_model->post(Provider::claude, 42);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.labels, QStringList{"C 42%"}, 5000);
        QTRY_COMPARE(recorder.icons, 1);
        QTRY_COMPARE(recorder.toolTips, 1);
        QCOMPARE(properties().value("XAyatanaLabel").toString(), QStringLiteral("C 42%"));

        // The same numbers observed again: the store changes, what is shown does not.
        m_model->clock.advance(5);
        m_model->post(Provider::claude, 42);
        QTest::qWait(300);
        QCOMPARE(recorder.icons, 1);
        QCOMPARE(recorder.toolTips, 1);
        QCOMPARE(recorder.labels.size(), 1);

        // Only the plan changes: the tooltip does, the icon and the label stay.
        m_model->clock.advance(5);
        m_model->post(Provider::claude, 42, 80, std::nullopt, QStringLiteral("Max"));
        QTRY_COMPARE(recorder.toolTips, 2);
        QTest::qWait(300);
        QCOMPARE(recorder.icons, 1);
        QCOMPARE(recorder.labels.size(), 1);
    }

    void activateOpensThePanelAtThePoint() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint at(available.right() - 100, available.top() + 12);
        QDBusMessage call = QDBusMessage::createMethodCall(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
        call << at.x() << at.y();
        QVERIFY(callItem(call).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, at.x());

        // The secondary click and the context-menu request are clicks as well: this one closes it.
        QDBusMessage context = QDBusMessage::createMethodCall(
            m_item->notifierItem().serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu");
        context << at.x() << at.y();
        QVERIFY(callItem(context).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!m_controller->isOpen());

        // A tray that does not know the pointer sends (0, 0): the panel opens where it opened last.
        m_model->clock.advance(1);
        QDBusMessage blind = QDBusMessage::createMethodCall(m_item->notifierItem().serviceName(), "/StatusNotifierItem",
                                                            "org.kde.StatusNotifierItem", "Activate");
        blind << 0 << 0;
        QVERIFY(callItem(blind).type() == QDBusMessage::ReplyMessage);
        QTRY_VERIFY(m_controller->isOpen());
        QCOMPARE(m_controller->panel()->geometry().right() + 1, at.x());
    }

    // Some trays read the tooltip's body as markup, others as plain text: text from outside reads
    // the same on both.
    void toolTipBodyIsEscaped() {
        startWatcher();
        startItem();
        m_model->post(Provider::claude, 42, 80, std::nullopt, QStringLiteral("Team & <b>Co</b>"));
        QTRY_VERIFY(m_item->notifierItem().toolTip().description.startsWith(
            QStringLiteral("Claude  Team + \u2039b\u203aCo\u2039/b\u203a\n5-hour  42%")));
    }

    // A tray that restarts forgets its items: the item registers again with the new watcher, and in
    // between the XEmbed icon stands in.
    void registersAgainAfterTheWatcherRestarts() {
        startWatcher();
        startItem();
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QTRY_COMPARE(m_watcher->registered.size(), 1);

        m_watcher.reset();
        QTRY_VERIFY(!m_item->notifierItem().hostAvailable());
        QVERIFY(m_item->usesFallback());

        startWatcher();
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered, QStringList{m_item->notifierItem().serviceName()}, 5000);
        QTRY_VERIFY(m_item->notifierItem().hostAvailable());
        QVERIFY(!m_item->usesFallback());
    }

    void withoutAWatcherTheFallbackStandsIn() {
        startItem();
        QTRY_VERIFY(m_item->usesFallback());
        startWatcher();
        QTRY_VERIFY(!m_item->usesFallback());
        QCOMPARE(m_watcher->registered, QStringList{m_item->notifierItem().serviceName()});
    }
};

QTEST_MAIN(TestStatusNotifierItem)
#include "TestStatusNotifierItem.moc"
