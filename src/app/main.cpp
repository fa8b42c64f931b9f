#include "app/AppDelegate.h"
#include "app/UnixSignals.h"
#include "model/AppSettings.h"
#include "platform/PlatformChoice.h"
#include "platform/SingleInstance.h"
#include "ui/components/AppIcon.h"
#include "ui/platform/X11Display.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>

using namespace lumenvane;

int main(int argc, char* argv[]) {
    UnixSignals::holdUntilReady();
    // Decided once, here, for everything that asks later.
    const PlatformChoice platform = PlatformChoice::decide(&X11Display::answers);
    if (!platform.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform.platform);
    if (platform.headless)
        std::fprintf(stderr, "lumenvane: %s; running without the tray (webhook, local sources and notifications)\n",
                     qPrintable(platform.headlessReason));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumenvane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMENVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumenvane"));
    QApplication::setWindowIcon(AppIcon::icon());

    // One running instance: a later launch hands its request to the running one and ends here, before
    // it reads the defaults or opens the webhook port.
    // --toggle opens or closes the panel of the running instance: the command a desktop without global
    // shortcuts for applications binds to a key.
    const bool settingsRequested = app.arguments().contains(QStringLiteral("--settings"));
    const bool toggleRequested = app.arguments().contains(QStringLiteral("--toggle"));
    SingleInstance instance(QDBusConnection::sessionBus(), QStringLiteral(LUMENVANE_BUNDLE_ID),
                            {QStringLiteral("settings"), QStringLiteral("toggle")});
    const QString request = settingsRequested ? QStringLiteral("settings")
                            : toggleRequested ? QStringLiteral("toggle")
                                              : QString();
    switch (instance.claim(request)) {
    case SingleInstance::Role::handedOver:
        return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "lumenvane: %s\n", qPrintable(instance.error()));
        return 1;
    case SingleInstance::Role::primary:
    case SingleInstance::Role::noBus:
        break;
    }
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    UnixSignals signals_;
    QObject::connect(&signals_, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);

    // Settings first: they load (and write back) the defaults store that everything else shares.
    AppDelegate delegate(AppSettings::shared(), platform);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::shutdown);
    QTimer::singleShot(0, &delegate, &AppDelegate::start);
    delegate.listenTo(instance);
    if (settingsRequested)
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.openSettings(); });

    return app.exec();
}
