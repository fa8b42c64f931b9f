// Build-time tool: writes the application icon into an icon theme tree,
// <folder>/hicolor/<n>x<n>/apps/lumenvane.png for each usual size.
#include "ui/components/AppIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

using namespace lumenvane;

int main(int argc, char* argv[]) {
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const int size : AppIcon::themeSizes()) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QStringLiteral("/lumenvane.png");
        if (!QDir().mkpath(folder) || !AppIcon::image(size).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
