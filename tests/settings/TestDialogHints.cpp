// The application's dialogs are listed in the taskbar exactly as its windows are, on a real X server.

#include "common/Modal.h"
#include "ui/platform/AppWindow.h"
#include "ui/settings/ConfirmDialog.h"
#include "ui/settings/HomeAccessDialogs.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

using namespace lumenvane;

namespace {

// The window's _NET_WM_STATE as xprop reads it from the X server.
QString wmState(QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {"-id", QString::number(window->winId()), "_NET_WM_STATE"});
    if (!xprop.waitForFinished(5000))
        return QStringLiteral("xprop failed");
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

bool hasHints(QWidget* window, bool listed) {
    const QString state = wmState(window);
    const bool skips = state.contains("_NET_WM_STATE_SKIP_TASKBAR") && state.contains("_NET_WM_STATE_SKIP_PAGER");
    const bool lists = !state.contains("_NET_WM_STATE_SKIP_TASKBAR") && !state.contains("_NET_WM_STATE_SKIP_PAGER");
    return listed ? lists : skips;
}

enum class Dialog { chooser, alert, confirmation };

} // namespace

Q_DECLARE_METATYPE(Dialog)

class TestDialogHints : public QObject {
    Q_OBJECT
private slots:
    void followTheWindowsSetting_data() {
        QTest::addColumn<Dialog>("dialog");
        QTest::addColumn<bool>("listed");
        for (const bool listed : {false, true}) {
            const char* name = listed ? "listed" : "skipped";
            QTest::addRow("folder chooser, %s", name) << Dialog::chooser << listed;
            QTest::addRow("alert, %s", name) << Dialog::alert << listed;
            QTest::addRow("confirmation over a window, %s", name) << Dialog::confirmation << listed;
        }
    }
    void followTheWindowsSetting() {
        QFETCH(Dialog, dialog);
        QFETCH(bool, listed);
        bool seen = false;
        QString state;
        whenModal([&](QWidget* modal) {
            seen = QTest::qWaitFor([&] { return hasHints(modal, listed); }, 5000);
            state = wmState(modal);
        });
        HomeAccessDialogs dialogs;
        dialogs.setListedInTaskbar([listed] { return listed; });
        dialogs.setUsePortal(false); // the portal's chooser is not our window
        switch (dialog) {
        case Dialog::chooser:
            dialogs.chooseFolder(QDir::tempPath(), QStringLiteral("Allow Access"), QStringLiteral("Why"),
                                 [](const std::optional<QString>&) {});
            break;
        case Dialog::alert:
            dialogs.showAlert(QStringLiteral("Choose your home folder"), QStringLiteral("Details"));
            break;
        case Dialog::confirmation: {
            auto* content = new QWidget;
            content->setFixedSize(300, 200);
            AppWindow window(content, QStringLiteral("Settings"));
            window.setListedInTaskbar(listed);
            window.bringToFront();
            QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
            confirmDestructive(&window, QStringLiteral("Create a new token?"), QStringLiteral("Tools stop working."),
                               QStringLiteral("Create New Token"));
            break;
        }
        }
        QVERIFY2(seen, qPrintable(state));
    }
};

QTEST_MAIN(TestDialogHints)
#include "TestDialogHints.moc"
