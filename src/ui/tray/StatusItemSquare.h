#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QPainter;

namespace lumenvane {

struct LabelEntry;
struct LabelDrawing;

// One entry of the label redrawn for a square tray icon: the style's gauge, its numbers in their
// tones and the account letter, on a plate of its own. No host tells an item the colour of its
// panel, so the plate (dark for a dark preference, light for a light one) keeps the drawing legible
// on any panel. A provider's plate is tinted with its brand colour and framed in it: hosts order the
// items as they like and the letter is small at 16 px, so the colour is what tells Claude's item
// from ChatGPT's at a glance. It holds resolved values only, so equal squares draw equal icons and
// key() can stand for the drawing in a cache.
struct StatusItemSquare {
    // A gauge's value and colour; which gauges a style has is given with the style.
    struct Gauge {
        std::optional<qint64> pct;
        QColor fill;
        friend bool operator==(const Gauge&, const Gauge&) = default;
    };
    // A line of the main text in its tone.
    using Line = std::pair<QString, QColor>;

    bool dark = false;
    BarStyle style = BarStyle::classic;
    bool appGlyph = false;          // no provider shown: the application's glyph
    std::optional<Provider> brand;  // the provider whose colour the plate takes; none: neutral
    std::optional<Provider> badge;  // the monochrome account badge ("Account icon")
    std::optional<Provider> letter; // the plain letter of the text, capsule, ring and tight styles
    QList<Line> lines;              // the number(s) or the countdown
    QString note;                   // classic's countdown when "Time until reset" is on
    // classic: 5-hour and weekly bars; twin bars: 5-hour and, with a weekly limit, weekly; ring, tight,
    // battery, dots, pie, underline: the chosen window; glyph: none.
    QList<Gauge> gauges;
    bool showsBottom = true;   // classic: the weekly bar is drawn
    std::optional<QColor> dot; // glyph: the warning dot
    bool dimmed = false;       // nothing to show: gauges and numbers drawn faint

    // A per-provider style's entry (every style but tight and glyph).
    static StatusItemSquare entry(const LabelDrawing& content, const LabelEntry& entry);
    // The tight style's single entry.
    static StatusItemSquare tightest(const LabelDrawing& content);
    // The glyph style's single entry.
    static StatusItemSquare glyph(const LabelDrawing& content);
    // No provider shown.
    static StatusItemSquare application(bool dark);
    // The squares of the tray's items, in their order: the application's glyph when no entry is
    // shown, the glyph or tight style's single square, else one per entry.
    static QList<StatusItemSquare> items(const LabelDrawing& content);

    // The background every square is drawn on, opaque: neutral, or tinted with a provider's brand.
    static QColor plate(bool dark, std::optional<Provider> brand = std::nullopt);
    // The frame around the plate.
    static QColor rim(bool dark, std::optional<Provider> brand = std::nullopt);

    // Everything the drawing depends on.
    QString key() const;
    // Drawn at size x size pixels, ARGB32.
    QImage render(int size) const;

    friend bool operator==(const StatusItemSquare&, const StatusItemSquare&) = default;

private:
    void paintOn(QPainter& painter, int size) const;
};

} // namespace lumenvane
