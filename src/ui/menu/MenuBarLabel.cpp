/*
 * Keeps one laid-out label in step with the usage store, the settings and the host. Their signals
 * and the setters lead to update(), which rebuilds the content and its drawing, works out the item
 * frames in the host's space and only then announces them. Painting starts from that stored
 * drawing, so it does not read the store, and render lays out again only for the other appearance.
 */
#include "ui/menu/MenuBarLabel.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "ui/components/AppGlyph.h"
#include "ui/components/Palette.h"

#include <QPainter>

#include <cmath>

namespace lumenvane {

MenuBarLabel::MenuBarLabel(UsageStore& store, AppSettings& settings, SizeReporter::Action onSize, QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings),
      m_sizeReporter([this, onSize = std::move(onSize)](QSizeF size) {
          if (onSize)
              onSize(size);
          emit sizeChanged(size);
      }),
      m_dark(Palette::current().dark) {
    connect(&store, &UsageStore::usageChanged, this, &MenuBarLabel::update);
    connect(&store, &UsageStore::nowChanged, this, &MenuBarLabel::update);
    // Every setting the label reads. The change signals come after the value is stored, so the
    // label can read the settings object directly.
    connect(&settings, &AppSettings::enabledClaudeChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::enabledChatGPTChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::showClaudeChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::showChatGPTChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::barStyleChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::barNumberChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::barShowIconChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::barShowUntilChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::lowColorOnChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::lowThresholdChanged, this, &MenuBarLabel::update);
    connect(&settings, &AppSettings::lowColorChanged, this, &MenuBarLabel::update);
    // This first run emits its signals before a caller can connect to them, so the initial size
    // goes to onSize and the initial frames have to be read from itemFrames().
    update();
}

QList<BarEntry> MenuBarLabel::entries(const UsageStore& store, const AppSettings& settings) {
    QList<BarEntry> result;
    for (Provider p : settings.barProviders()) {
        const auto it = store.usage().find(p);
        // A provider missing from the store still gets an entry, with its usage absent, so its
        // item keeps its place.
        result.append(BarEntry{p, it == store.usage().end() ? std::nullopt : std::optional(it->second)});
    }
    return result;
}

void MenuBarLabel::setHovered(std::optional<Provider> provider) {
    if (provider == m_hovered)
        return;
    m_hovered = provider;
    update();
}

// The palette is read only once, in the constructor, so the host has to call this when the
// appearance around the label changes.
void MenuBarLabel::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
}

// The drawing itself does not depend on the host size, but its centre does, so update() has to
// announce the shifted frames.
void MenuBarLabel::setHostSize(std::optional<QSizeF> size) {
    if (size == m_hostSize)
        return;
    m_hostSize = size;
    update();
}

LabelNode MenuBarLabel::drawing(bool dark) const {
    if (!m_content) {
        // Never nothing: the application's glyph stands in.
        return LabelNode::shape(AppGlyph::naturalSize(),
                                [fg = LabelScheme::of(dark).primary](QPainter& painter, const QRectF& r) {
                                    AppGlyph::paint(painter, r, fg);
                                });
    }
    // A copy, so that drawing in another appearance leaves the stored content's scheme alone.
    StatusBarContent content = *m_content;
    content.scheme = LabelScheme::of(dark);
    return content.layout();
}

void MenuBarLabel::update() {
    const QList<BarEntry> shown = entries(m_store, m_settings);
    if (shown.isEmpty()) {
        m_content.reset();
    } else {
        StatusBarContent content;
        content.entries = shown;
        content.style = m_settings.barStyle();
        content.settings = BarSettings::from(m_settings);
        content.now = m_store.now();
        content.hovered = m_hovered;
        content.scheme = LabelScheme::of(m_dark);
        m_content = std::move(content);
    }
    m_drawing = drawing(m_dark);

    const QSizeF canvas = canvasSize();
    // A 60 by 16 drawing on a 100 by 22 canvas starts at (20, 3). A canvas smaller than the
    // drawing gives a negative origin, so it overflows equally on both sides.
    const QPointF origin((canvas.width() - m_drawing.size().width()) / 2,
                         (canvas.height() - m_drawing.size().height()) / 2);
    std::map<Provider, QRectF> frames;
    for (const auto& [provider, frame] : m_drawing.itemFrames())
        frames[provider] = frame.translated(origin);
    // The new frames are in place before the first signal, so a slot that reads itemFrames() sees
    // the new layout, while old serves to find the items that left or moved.
    const std::map<Provider, QRectF> old = std::exchange(m_frames, frames);

    emit redrawNeeded();
    m_sizeReporter.report(m_drawing.size());
    for (const auto& [provider, frame] : old)
        if (!m_frames.contains(provider))
            emit itemFrameChanged(provider, std::nullopt);
    for (const auto& [provider, frame] : m_frames) {
        const auto it = old.find(provider);
        if (it == old.end() || it->second != frame)
            emit itemFrameChanged(provider, frame);
    }
}

QSizeF MenuBarLabel::canvasSize() const {
    return m_hostSize.value_or(m_drawing.size());
}

void MenuBarLabel::paint(QPainter& painter, const QPointF& origin) const {
    // Must centre as update() does, or the pointer would be matched against frames that lie beside
    // the drawn items.
    const QSizeF canvas = canvasSize();
    const QPointF at(origin.x() + (canvas.width() - m_drawing.size().width()) / 2,
                     origin.y() + (canvas.height() - m_drawing.size().height()) / 2);
    m_drawing.paint(painter, at);
}

QImage MenuBarLabel::render(qreal devicePixelRatio, std::optional<bool> dark) const {
    const QSizeF canvas = canvasSize();
    // Rounded up so that no part of a pixel is lost: 33.5 wide at ratio 1.5 is 50.25, hence 51.
    // The minimum of 1 matters because QPainter cannot paint on an empty image.
    QImage image(std::max(1, int(std::ceil(canvas.width() * devicePixelRatio))),
                 std::max(1, int(std::ceil(canvas.height() * devicePixelRatio))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool useDark = dark.value_or(m_dark);
    // The other appearance is laid out for this image alone; m_drawing and the frames stay as they
    // are.
    const LabelNode node = useDark == m_dark ? m_drawing : drawing(useDark);
    node.paint(painter,
               QPointF((canvas.width() - node.size().width()) / 2, (canvas.height() - node.size().height()) / 2));
    return image;
}

} // namespace lumenvane
