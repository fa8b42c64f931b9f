/*
 * Builds one QPalette from paired dark and light colours. The main colours are chosen first
 * because several roles share them, then they are set for all colour groups, and last the disabled
 * group gets its fainter text.
 */
#include "ui/components/AppearancePalette.h"

#include <QColor>

namespace lumenvane {

QPalette appearancePalette(bool dark) {
    // The light window is a little darker than the cards and groups drawn on it (245, 245, 247), so
    // those stay visible; the highlight is the selected-content background of lists and hovered rows.
    const QColor window = dark ? QColor(36, 36, 38) : QColor(236, 236, 236);
    const QColor base = dark ? QColor(30, 30, 32) : QColor(255, 255, 255);
    // Text is translucent, so it takes on some of the background: alpha 217 is about 85 % opacity,
    // and the 64 of disabled text about 25 %.
    const QColor text = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    const QColor button = dark ? QColor(58, 58, 60) : QColor(255, 255, 255);
    const QColor highlight = dark ? QColor(10, 95, 212) : QColor(10, 100, 220);
    const QColor disabledText = dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 64);

    // This constructor fills the whole palette from one colour; roles not set below keep what it
    // gives them.
    QPalette p(window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, dark ? QColor(44, 44, 46) : QColor(240, 240, 242));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::Light, dark ? QColor(80, 80, 82) : QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, dark ? QColor(66, 66, 68) : QColor(230, 230, 232));
    p.setColor(QPalette::Mid, dark ? QColor(52, 52, 54) : QColor(200, 200, 204));
    p.setColor(QPalette::Dark, dark ? QColor(20, 20, 22) : QColor(160, 160, 164));
    p.setColor(QPalette::Shadow, Qt::black);
    // Must come after the calls above: setColor without a group writes every group, so it would
    // overwrite these disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

} // namespace lumenvane
