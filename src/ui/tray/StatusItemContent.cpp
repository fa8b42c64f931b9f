#include "ui/tray/StatusItemContent.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"
#include "ui/tray/StatusItemTooltip.h"
#include "ui/label/LabelDrawing.h"
#include "ui/tray/StatusItemSquare.h"

#include <QStringList>

namespace lumenvane {

namespace {

LabelDrawing contentOf(const UsageStore& store, const AppSettings& settings, bool dark) {
    LabelDrawing content;
    content.entries = StatusItemContent::entries(store, settings);
    content.style = settings.barStyle();
    content.settings = LabelSettings::from(settings);
    content.now = store.now();
    content.scheme = LabelScheme::of(dark);
    return content;
}

// The label's words led by the provider's letter, whether the item shows it as text, as a badge,
// inside a ring or not at all: a host that prints the label instead of the icon (MATE) has nothing
// else that tells the items apart. The guide is the same with every word at its widest.
void setLabel(StatusItemContent& item, std::optional<Provider> provider, const QList<LabelWord>& words) {
    QStringList label;
    QStringList guide;
    if (provider) {
        label.append(LabelDrawing::letter(*provider));
        guide.append(label.first());
    }
    for (const LabelWord& w : words) {
        label.append(w.text);
        guide.append(w.widest);
    }
    item.label = label.join(u' ');
    item.labelGuide = guide.join(u' ');
}

// "Claude: 5-hour 42%, Weekly 80%", or "Claude: Waiting for data".
QString summaryOf(const UsageStore& store, Provider provider) {
    const std::optional<ProviderUsage> usage = store.data(provider);
    if (!usage)
        return name(provider) + QStringLiteral(": Waiting for data");
    QStringList windows;
    for (LimitKind kind : allLimitKinds()) {
        if (kind == LimitKind::weekly && usage->hasNoWeeklyLimit())
            continue;
        const std::optional<LimitWindow>& w = usage->window(kind);
        windows.append(label(kind, w) + u' ' +
                       (w ? QStringLiteral("%1%").arg(w->remaining) : QStringLiteral("\u2014")));
    }
    return name(provider) + QStringLiteral(": ") + windows.join(QStringLiteral(", "));
}

QString summaryOf(const UsageStore& store, const QList<LabelEntry>& entries) {
    QStringList parts;
    for (const LabelEntry& e : entries)
        parts.append(summaryOf(store, e.provider));
    return parts.isEmpty() ? QStringLiteral("Lumenvane") : parts.join(QStringLiteral("; "));
}

StatusItemContent make(const QString& key, std::optional<Provider> provider, const StatusItemSquare& square,
                       StatusItemContent::IconCaches* caches) {
    StatusItemContent item;
    item.key = key;
    item.provider = provider;
    const QString iconKey = square.key();
    StatusItemContent::IconCache* cache = caches ? &(*caches)[key] : nullptr;
    if (cache && cache->key == iconKey && !cache->icons.isEmpty()) {
        item.icons = cache->icons;
    } else {
        for (int size : StatusItemContent::kIconSizes)
            item.icons.append(square.render(size));
        if (cache)
            *cache = StatusItemContent::IconCache{iconKey, item.icons};
    }
    return item;
}

} // namespace

QList<LabelEntry> StatusItemContent::entries(const UsageStore& store, const AppSettings& settings) {
    QList<LabelEntry> result;
    for (Provider p : settings.barProviders()) {
        const auto it = store.usage().find(p);
        result.append(LabelEntry{p, it == store.usage().end() ? std::nullopt : std::optional(it->second)});
    }
    return result;
}

QString StatusItemContent::plain(const QString& text) {
    QString result = text;
    result.replace(u'&', u'+');
    result.replace(u'<', QChar(0x2039));
    result.replace(u'>', QChar(0x203A));
    return result;
}

QList<StatusItemContent> StatusItemContent::buildAll(const UsageStore& store, const AppSettings& settings, bool dark,
                                                     IconCaches* caches) {
    const LabelDrawing content = contentOf(store, settings, dark);
    const QList<StatusItemSquare> squares = StatusItemSquare::items(content);
    QList<StatusItemContent> items;

    // The glyph stands for every shown provider: alone in its style, and when none is shown.
    if (content.entries.isEmpty() || content.style == BarStyle::glyph) {
        StatusItemContent item = make(QStringLiteral("glyph"), std::nullopt, squares.first(), caches);
        item.toolTipTitle = summaryOf(store, content.entries);
        item.toolTipBody = StatusItemTooltip::body(store, settings);
        items.append(item);
    } else if (content.style == BarStyle::tight) {
        // One entry; it stands for the provider whose window it shows.
        const auto pick = content.tightest();
        const std::optional<Provider> provider = pick ? std::optional(pick->first) : std::nullopt;
        StatusItemContent item = make(QStringLiteral("tightest"), provider, squares.first(), caches);
        setLabel(item, provider, content.tightWords());
        item.toolTipTitle = provider ? summaryOf(store, *provider) : summaryOf(store, content.entries);
        item.toolTipBody =
            provider ? StatusItemTooltip::content(store, *provider) : StatusItemTooltip::body(store, settings);
        items.append(item);
    } else {
        for (qsizetype i = 0; i < content.entries.size(); ++i) {
            const LabelEntry& e = content.entries[i];
            StatusItemContent item = make(rawValue(e.provider), e.provider, squares[i], caches);
            setLabel(item, e.provider, content.words(e));
            item.toolTipTitle = summaryOf(store, e.provider);
            item.toolTipBody = StatusItemTooltip::content(store, e.provider);
            items.append(item);
        }
    }

    for (StatusItemContent& item : items) {
        // Hosts print the labels of neighbouring items with nothing between them ("G 15%C 40%" on
        // MATE): each label carries its own trailing gap.
        if (!item.label.isEmpty()) {
            item.label += u' ';
            item.labelGuide += u' ';
        }
        item.label = plain(item.label);
        item.labelGuide = plain(item.labelGuide);
        item.toolTipTitle = plain(item.toolTipTitle);
        item.toolTipBody = plain(item.toolTipBody);
    }
    return items;
}

StatusItemContent StatusItemContent::build(const UsageStore& store, const AppSettings& settings, bool dark,
                                           IconCache* cache) {
    if (!cache)
        return buildAll(store, settings, dark).first();
    // The one cache serves whichever entry comes first.
    IconCaches caches;
    for (const QString& key :
         {QStringLiteral("glyph"), QStringLiteral("tightest"), rawValue(Provider::claude), rawValue(Provider::chatgpt)})
        caches.insert(key, *cache);
    const QList<StatusItemContent> items = buildAll(store, settings, dark, &caches);
    *cache = caches.value(items.first().key);
    return items.first();
}

} // namespace lumenvane
