/*
 * Finds the area windows may cover on a screen whose desktop panels may float. The session's
 * environment decides whether the panel settings are read, a line scan of them yields one gap, and
 * that gap trims the edges holding a reservation. Scan and trimming take plain values, so neither
 * needs a live screen.
 */
#include "ui/platform/WorkArea.h"

#include "platform/BoundedFile.h"

#include <QList>
#include <QScreen>
#include <QStandardPaths>

namespace lumenvane::WorkArea {

QRect withoutGap(const QRect& screen, const QRect& available, int gap) {
    if (gap <= 0)
        return available;
    QRect area = available;
    // An equal edge holds no reservation and stays put. With a screen bottom of 1079, an available
    // bottom of 1035 and a gap of 8, the area ends at 1027.
    if (available.top() > screen.top())
        area.setTop(available.top() + gap);
    if (available.bottom() < screen.bottom())
        area.setBottom(available.bottom() - gap);
    if (available.left() > screen.left())
        area.setLeft(available.left() + gap);
    if (available.right() < screen.right())
        area.setRight(available.right() - gap);
    // A reservation that leaves no room keeps what the desktop said.
    return area.isValid() ? area : available;
}

int floatingGap(const QString& desktop, const QString& sessionVersion, const QByteArray& plasmashellrc) {
    if (!desktop.split(u':').contains(QLatin1String("KDE"), Qt::CaseInsensitive) || sessionVersion.toInt() < 6)
        return 0;
    // Each panel's settings are a group "[PlasmaViews][Panel N]"; a panel without the key floats.
    int panels = 0;
    int fixed = 0;
    bool inPanel = false;
    bool panelFixed = false;
    const auto endPanel = [&] {
        if (inPanel) {
            ++panels;
            fixed += panelFixed ? 1 : 0;
        }
    };
    for (const QByteArray& raw : plasmashellrc.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            endPanel();
            // Exactly two brackets: a deeper group under the same panel starts alike, but its keys
            // are not the panel's own.
            inPanel = line.startsWith("[PlasmaViews][Panel ") && line.count('[') == 2;
            panelFixed = false;
        } else if (inPanel && line.startsWith("floating=")) {
            panelFixed = line.mid(9).trimmed() == "0";
        }
    }
    // No header follows the last group to close it.
    endPanel();
    // One floating panel is enough: two panels with one fixed still give 8.
    return panels > 0 && fixed == panels ? 0 : kPlasmaFloatingGap;
}

QRect of(const QScreen* screen) {
    if (!screen)
        return {};
    // Read at each use: the user may make a panel float or stop floating at any time.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    const QString version = qEnvironmentVariable("KDE_SESSION_VERSION");
    int gap = 0;
    // Empty contents name no panel, so this tests the desktop and version alone and spares others
    // the file read.
    if (floatingGap(desktop, version, QByteArray()) > 0) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const std::optional<QByteArray> rc = BoundedFile::head(config + QStringLiteral("/plasmashellrc"), 1 << 20);
        gap = floatingGap(desktop, version, rc.value_or(QByteArray()));
    }
    return withoutGap(screen->geometry(), screen->availableGeometry(), gap);
}

} // namespace lumenvane::WorkArea
