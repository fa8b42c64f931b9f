#pragma once

#include "model/SettingsTypes.h"

#include "ui/settings/FocusButton.h"

#include <QImage>
#include <QList>
#include <QString>

namespace lumenvane {

class AppSettings;
class UsageStore;

// One card of the style gallery: the tray items' icons in its style, as the tray draws them, from
// the store's current usage (or the sample usage) and the current display settings, above the
// style's title. A click makes its style the tray's style. It reads everything at paint
// time; the gallery repaints it on every change.
class StyleCard : public FocusButton {
    Q_OBJECT
public:
    static constexpr qreal kInset = 6;
    static constexpr qreal kPreviewHeight = 28;
    static constexpr qreal kRadius = 8;

    StyleCard(BarStyle style, AppSettings& settings, UsageStore& store, QWidget* parent = nullptr);

    BarStyle style() const { return m_style; }
    // The card of the style in use: blue border, checked for accessibility.
    bool isSelected() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the preview strip lies in the card.
    QRectF previewRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    BarStyle m_style;
    AppSettings& m_settings;
    UsageStore& m_store;
    // The icons drawn last and what they showed: a repaint that shows the same (hover, focus) draws none.
    QString m_iconsKey;
    QList<QImage> m_icons;
};

} // namespace lumenvane
