#pragma once

#include "model/Usage.h"
#include "ui/components/SizeReporter.h"
#include "ui/menu/LabelNode.h"
#include "ui/menu/StatusBarContent.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSizeF>

#include <map>
#include <optional>

class QPainter;

namespace lumenvane {

class AppSettings;
class UsageStore;

// What the status item shows: one item per provider shown in the menu bar, in the chosen bar style,
// or the application's glyph when there is none. It follows the store's usage and clock and every
// setting the drawing reads, lays the label out again on each change and announces the result: the
// redraw, a new ideal size, and each item's frame as it appears, moves or goes.
class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    // onSize receives the ideal size at once and then on every real change (as sizeChanged does).
    MenuBarLabel(UsageStore& store, AppSettings& settings, SizeReporter::Action onSize = {}, QObject* parent = nullptr);

    // The entries for the providers shown in the menu bar, in provider order.
    static QList<BarEntry> entries(const UsageStore& store, const AppSettings& settings);

    // The drawing as it stands; absent when the label shows the application glyph.
    const std::optional<StatusBarContent>& content() const { return m_content; }
    QSizeF idealSize() const { return m_drawing.size(); }
    // Each shown item's frame in the host's space (StatusBarSpace::name): from the top-left corner
    // of the host, in which the label is centred.
    const std::map<Provider, QRectF>& itemFrames() const { return m_frames; }

    std::optional<Provider> hovered() const { return m_hovered; }
    void setHovered(std::optional<Provider> provider);
    bool dark() const { return m_dark; }
    // The appearance of the menu bar the label sits in; it starts with the application palette's.
    void setDark(bool dark);
    // The space the host offers; absent means exactly the ideal size.
    std::optional<QSizeF> hostSize() const { return m_hostSize; }
    void setHostSize(std::optional<QSizeF> size);

    // The label centred in the host's space, which starts at origin.
    void paint(QPainter& painter, const QPointF& origin = {}) const;
    // The label on a transparent image of the host's size at the device pixel ratio, in the given
    // appearance (the label's own when absent): what a tray icon shows.
    QImage render(qreal devicePixelRatio, std::optional<bool> dark = std::nullopt) const;

    // Lays out again from the store and the settings; called on every change they announce.
    void update();

signals:
    // Anything drawn may have changed.
    void redrawNeeded();
    void sizeChanged(QSizeF size);
    // A rectangle when an item is laid out or moves, none when it leaves the label.
    void itemFrameChanged(Provider provider, std::optional<QRectF> frame);

private:
    LabelNode drawing(bool dark) const;
    QSizeF canvasSize() const;

    UsageStore& m_store;
    AppSettings& m_settings;
    SizeReporter m_sizeReporter;
    std::optional<StatusBarContent> m_content;
    LabelNode m_drawing;
    std::map<Provider, QRectF> m_frames;
    std::optional<Provider> m_hovered;
    std::optional<QSizeF> m_hostSize;
    bool m_dark = false;
};

} // namespace lumenvane
