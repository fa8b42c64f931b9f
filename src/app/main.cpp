#include "app/UnixSignals.h"
#include "model/AppSettings.h"

#include <QApplication>

using namespace lumenvane;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumenvane"));
    QApplication::setApplicationVersion(QStringLiteral(LUMENVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumenvane"));
    // A tray application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    UnixSignals signals_;
    QObject::connect(&signals_, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit);

    // Settings first: they load (and write back) the defaults store that everything else shares.
    AppSettings& settings = AppSettings::shared();
    Q_UNUSED(settings)

    return app.exec();
}
