/*
 * Lays out one card per bar style in a two-column grid on a filled, rounded background. The cards
 * are child widgets that read the settings and store themselves when painted, so the gallery
 * passes no data on: it listens for changes and schedules repaints.
 */
#include "ui/settings/panes/StyleGallery.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/panes/StyleCard.h"

#include <QEvent>
#include <QGridLayout>
#include <QPainter>

namespace lumenvane {

StyleGallery::StyleGallery(AppSettings& settings, UsageStore& store, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (BarStyle style : allBarStyles()) {
        auto* card = new StyleCard(style, settings, store, this);
        // Fills row by row: index 5 lands in row 2, column 1.
        grid->addWidget(card, index / 2, index % 2);
        m_cards.append(card);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    connect(&store, &UsageStore::usageChanged, this, &StyleGallery::repaintCards);
    connect(&store, &UsageStore::nowChanged, this, &StyleGallery::repaintCards);
    // The braced list deduces a single member pointer type, so a signal with a different signature
    // cannot join it and needs its own connect.
    for (auto signal :
         {&AppSettings::enabledClaudeChanged, &AppSettings::enabledChatGPTChanged, &AppSettings::showClaudeChanged,
          &AppSettings::showChatGPTChanged, &AppSettings::barShowIconChanged, &AppSettings::barShowUntilChanged,
          &AppSettings::lowColorOnChanged})
        connect(&settings, signal, this, &StyleGallery::repaintCards);
    connect(&settings, &AppSettings::barStyleChanged, this, &StyleGallery::repaintCards);
    connect(&settings, &AppSettings::barNumberChanged, this, &StyleGallery::repaintCards);
    connect(&settings, &AppSettings::lowThresholdChanged, this, &StyleGallery::repaintCards);
    connect(&settings, &AppSettings::lowColorChanged, this, &StyleGallery::repaintCards);
}

// Returns null when no card has the style.
StyleCard* StyleGallery::card(BarStyle style) const {
    for (StyleCard* c : m_cards)
        if (c->style() == style)
            return c;
    return nullptr;
}

void StyleGallery::repaintCards() {
    // update() only schedules a paint, so several changes in one pass of the event loop cost one
    // repaint per card.
    for (StyleCard* c : std::as_const(m_cards))
        c->update();
}

void StyleGallery::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::roundedRect(QRectF(rect()), 10, Shapes::deviceScale(painter)),
                     SettingsStyle::groupFill(Palette::fromPalette(palette()).dark));
}

void StyleGallery::changeEvent(QEvent* event) {
    // The fill depends on whether the palette is dark, so a theme switch has to redraw the box.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace lumenvane
