/*
 * Keeps a label's text colour matched to its tone while the palette or the enabled state changes.
 * applyTone() first drops the label's own palette, then derives the colour from the inherited one
 * and overrides the text roles only if the tone needs it.
 */
#include "ui/settings/ToneLabel.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/settings/SettingsRow.h"

#include <QEvent>

namespace lumenvane {

ToneLabel::ToneLabel(const QString& text, qreal pixelSize, QFont::Weight weight, TextTone tone, QWidget* parent)
    : QLabel(parent), m_tone(tone) {
    // Markup in a text is shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(Shapes::systemFont(pixelSize, weight));
    applyTone();
}

void ToneLabel::setTone(TextTone tone) {
    m_tone = tone;
    applyTone();
}

QColor ToneLabel::colour() const {
    return palette().color(QPalette::WindowText);
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // applyTone() calls setPalette(), which sends PaletteChange back here at once; without the
    // flag it would call itself again without end.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) && !m_applying)
        applyTone();
}

void ToneLabel::applyTone() {
    m_applying = true;
    // Start from what the parent hands down, so a change of appearance reaches every role.
    setPalette(QPalette());
    const Palette pal = Palette::fromPalette(palette());
    QColor colour;
    switch (m_tone) {
    case TextTone::primary:
        // The colour stays invalid, so a primary label normally just inherits its colour.
        break;
    case TextTone::muted:
    case TextTone::secondary:
        colour = pal.muted();
        break;
    case TextTone::red:
        colour = pal.red();
        break;
    case TextTone::onAccent:
        colour = palette().color(QPalette::HighlightedText);
        break;
    }
    // Inside a faded row the text keeps its enabled colour: the row's opacity alone fades it.
    if (!colour.isValid() && !isEnabled() && !SettingsRow::drawsDisabled(this))
        colour = palette().color(QPalette::Active, QPalette::WindowText);
    if (colour.isValid()) {
        QPalette p = palette();
        // Without a colour group, setColor() covers all groups, so a disabled label keeps this
        // colour too.
        p.setColor(QPalette::WindowText, colour);
        p.setColor(QPalette::Text, colour);
        setPalette(p);
    }
    m_applying = false;
}

} // namespace lumenvane
