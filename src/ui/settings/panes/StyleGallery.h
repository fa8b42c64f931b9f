#pragma once

#include "model/SettingsTypes.h"

#include <QList>
#include <QWidget>

namespace lumenvane {

class AppSettings;
class StyleCard;
class UsageStore;

// The thirteen style cards in two columns on a rounded box. Every card repaints whenever the store's
// usage or clock, or a setting that the label drawing reads, changes.
class StyleGallery : public QWidget {
    Q_OBJECT
public:
    StyleGallery(AppSettings& settings, UsageStore& store, QWidget* parent = nullptr);

    const QList<StyleCard*>& cards() const { return m_cards; }
    StyleCard* card(BarStyle style) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void repaintCards();

    QList<StyleCard*> m_cards;
};

} // namespace lumenvane
