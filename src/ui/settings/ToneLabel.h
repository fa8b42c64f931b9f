#pragma once

#include <QFont>
#include <QLabel>

namespace lumenvane {

enum class TextTone {
    primary,   // the palette's text colour
    muted,     // Palette::muted: sub texts, notes
    secondary, // values beside a row's label; Palette::muted here too
    red,       // Palette::red
    onAccent,  // text on the accent colour (the palette's highlighted text)
};

// A label of the settings views in one of the tones above, for the appearance of its own palette;
// it recolours itself when the palette changes. Text is plain, never rich text.
//
//   auto* sub = new ToneLabel(QStringLiteral("Read-only."), 11, QFont::Normal, TextTone::muted, this);
class ToneLabel : public QLabel {
    Q_OBJECT

public:
    ToneLabel(const QString& text, qreal pixelSize, QFont::Weight weight, TextTone tone, QWidget* parent = nullptr);

    TextTone tone() const { return m_tone; }
    void setTone(TextTone tone);
    // The colour the text is drawn in now.
    QColor colour() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    TextTone m_tone;
    bool m_applying = false;
};

} // namespace lumenvane
