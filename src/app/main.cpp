#include "app/AppDelegate.h"
#include "app/UnixSignals.h"
#include "model/AppSettings.h"
#include "platform/PlatformChoice.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace lumenvane;

int main(int argc, char* argv[]) {
    UnixSignals::holdUntilReady();
    const PlatformChoice platform = PlatformChoice::from(QProcessEnvironment::systemEnvironment());
    if (!platform.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.platform);
    if (platform.headless)
        std::fputs("lumenvane: no display; running without the tray (webhook, local sources and notifications)\n",
                   stderr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumenvane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMENVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumenvane"));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    UnixSignals signals_;
    QObject::connect(&signals_, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);

    // Settings first: they load (and write back) the defaults store that everything else shares.
    AppDelegate delegate(AppSettings::shared());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);

    return app.exec();
}
