// Every text a person reads or hears (labels, buttons, accessible names, notes, the panel's drawn texts)
// speaks of this desktop: no other platform's words and no distribution's name.

#include "common/EnvGuard.h"
#include "common/Files.h"
#include "common/UsageFixture.h"
#include "common/ViewSnapshot.h"
#include "settings/SettingsFixture.h"
#include "ui/menu/MenuContentView.h"
#include "ui/menu/MenuRow.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/settings/SettingsNav.h"
#include "ui/settings/SettingsView.h"
#include "platform/GlobalShortcut.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformChoice.h"
#include "services/HotKey.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace lumenvane;

namespace {

// The distribution's name as os-release gives it ("Debian GNU/Linux" and its id "debian").
QStringList distributionNames() {
    QStringList names;
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const char* key : {"NAME=", "ID="}) {
            if (!line.startsWith(key))
                continue;
            QString value = QString::fromUtf8(line.mid(qsizetype(qstrlen(key)))).trimmed();
            value.remove(u'"').remove(u'\'');
            if (!value.isEmpty() && value.compare(QStringLiteral("linux"), Qt::CaseInsensitive) != 0)
                names << value;
        }
    }
    return names;
}

QRegularExpression foreignWords() {
    QStringList patterns{QStringLiteral("menu[ -]?bar"),   QStringLiteral("system settings"),
                         QStringLiteral("\\bmac(os)?\\b"), QStringLiteral("\\bdock\\b"),
                         QStringLiteral("debian"),         QStringLiteral("ubuntu"),
                         QStringLiteral("fedora")};
    for (const QString& name : distributionNames())
        patterns << QRegularExpression::escape(name);
    return QRegularExpression(patterns.join(u'|'), QRegularExpression::CaseInsensitiveOption);
}

// The texts of a widget tree: what labels and buttons show, their accessible names and descriptions,
// tool tips and the items of pickers.
QStringList textsOf(const QWidget* root) {
    QStringList texts;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* w : widgets) {
        if (!w->isVisibleTo(root) && w != root)
            continue;
        texts << w->accessibleName() << w->accessibleDescription() << w->toolTip();
        if (const auto* label = qobject_cast<const QLabel*>(w))
            texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            texts << button->text();
        if (const auto* combo = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
    }
    texts.removeAll(QString());
    return texts;
}

void expectNoForeignWords(const QStringList& texts, const char* where) {
    const QRegularExpression foreign = foreignWords();
    for (const QString& text : texts)
        QVERIFY2(!foreign.match(text).hasMatch(), qPrintable(QStringLiteral("%1: \"%2\"").arg(where, text)));
}

// GNOME before the command is bound in its keyboard settings.
class GnomeUnbound final : public GlobalShortcut {
public:
    Id grab(Qt::Key, Qt::KeyboardModifiers, std::function<void()>) override { return 1; }
    void ungrab(Id) override {}
    std::optional<ShortcutBinding> binding(Id) const override {
        return ShortcutBinding{ShortcutBinding::State::unavailable, std::nullopt, {}};
    }
};

} // namespace

class TestPlatformWording : public QObject {
    Q_OBJECT
private slots:
    void settingsPanes() {
        // Everything a pane can show: a known desktop with its settings tool, a mute, no notification
        // service answering, data for both providers.
        QTemporaryDir bin;
        const QString tool = bin.filePath(QStringLiteral("xfce4-notifyd-config"));
        QVERIFY(testfiles::write(tool, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
        EnvGuard path("PATH");
        EnvGuard desktop("XDG_CURRENT_DESKTOP");
        qputenv("PATH", bin.path().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");

        SettingsFixture f;
        f.center.setAuthorization(NotificationCenter::AuthorizationStatus::denied);
        f.settings.setEnabled(Provider::claude, true);
        f.settings.setEnabled(Provider::chatgpt, true);
        f.settings.setMutedUntil(f.clock.now().addSecs(3600));
        SettingsNav nav;
        SettingsView view(nav, f.context());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QStringList seen;
        for (SettingsPane pane : allSettingsPanes) {
            nav.setSelection(pane);
            QCoreApplication::processEvents();
            const QStringList texts = textsOf(&view);
            expectNoForeignWords(texts, qPrintable(rawValue(pane)));
            QVERIFY(viewsnapshot::save(&view, QStringLiteral("settings"), QStringLiteral("wording-") + rawValue(pane),
                                       false));
            seen << texts;
        }
        // The words that replace the other platform's are there to be read.
        for (const char* expected :
             {"Tray", "Show in the tray", "What’s left of your Claude and ChatGPT limits, in the tray.",
              "Open Xfce notification settings", "Notifications can’t be shown: no notification service answers.",
              "Show in taskbar"})
            QVERIFY2(seen.contains(QString::fromUtf8(expected)), expected);
    }

    // GNOME on Wayland: the General pane names the command to bind and where GNOME binds it, with the
    // command whole and a Copy button (the picture is for a person to look at).
    void gnomeShortcutCommand() {
        SettingsFixture f;
        GnomeUnbound shortcuts;
        HotKey hotKey(shortcuts, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier, [] {});
        PlatformChoice platform;
        platform.desktop = PlatformChoice::Desktop::gnome;
        platform.waylandSession = true;
        PaneContext context = f.context();
        context.hotKey = &hotKey;
        context.platform = &platform;
        SettingsNav nav;
        nav.setSelection(SettingsPane::general);
        SettingsView view(nav, context);
        for (bool dark : {false, true}) {
            viewsnapshot::setAppearance(&view, dark);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            QCoreApplication::processEvents();
            const QStringList texts = textsOf(&view);
            // The command names the program where it lies, whatever its folders are called: not wording.
            QStringList wording = texts;
            wording.removeIf([](const QString& t) { return t.contains(QStringLiteral("--toggle")); });
            expectNoForeignWords(wording, "general on GNOME");
            QVERIFY(texts.contains(QStringLiteral("Copy")));
            QVERIFY(std::any_of(texts.cbegin(), texts.cend(),
                                [](const QString& t) { return t.contains(QStringLiteral("Custom Shortcuts")); }));
            QVERIFY(
                viewsnapshot::save(&view, QStringLiteral("settings"), QStringLiteral("general-gnome-command"), dark));
            // The long command is shortened in its middle, as copy rows do; it is copied whole.
            const QStringList cut = viewsnapshot::cutTexts(&view);
            QCOMPARE(cut.size(), 1);
            QVERIFY2(cut.constFirst().endsWith(QStringLiteral(" --toggle")), qPrintable(cut.constFirst()));
        }
    }

    void panelInEveryLayout() {
        const QDateTime now(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());
        UsageFixture usage(now);
        const auto window = [&](qint64 remaining, qint64 resetsIn) {
            return LimitWindow{remaining, now.addSecs(resetsIn), std::nullopt};
        };
        UsageUpdate claude;
        claude.provider = Provider::claude;
        claude.windows = {{LimitKind::fiveHour, window(42, 7500)}, {LimitKind::weekly, window(80, 3 * 86400)}};
        claude.plan = QStringLiteral("Max");
        claude.observedAt = now.addSecs(-30);
        UsageUpdate chatgpt = claude;
        chatgpt.provider = Provider::chatgpt;
        chatgpt.plan = QStringLiteral("Plus");
        usage.store.ingest({claude, chatgpt});

        bool captionSeen = false;
        for (BarStyle style : allBarStyles()) {
            usage.settings.setBarStyle(style);
            MenuContentView view(usage.store, usage.settings, {});
            QStringList texts = view.content().drawing.strings();
            texts << textsOf(&view);
            for (const MenuRow* row : view.footerRows())
                texts << row->accessibleName();
            expectNoForeignWords(texts, qPrintable(rawValue(style)));
            captionSeen = captionSeen ||
                          texts.contains(QStringLiteral("Tray shows Claude 5-hour, the limit that runs out first."));
        }
        QVERIFY(captionSeen);
    }

    void onboarding() {
        SettingsFixture f;
        OnboardingView view(f.settings, f.store, *f.access, [] {});
        const QStringList texts = textsOf(&view);
        QVERIFY(!texts.isEmpty());
        expectNoForeignWords(texts, "onboarding");
    }
};

QTEST_MAIN(TestPlatformWording)
#include "TestPlatformWording.moc"
