/*
 * Merges usage observations into one map keyed by provider and rolls windows over once their reset
 * time has passed. Ingesting and ticking both store through setUsage, which signals the change and
 * re-arms a single-shot timer whose timeout runs the tick again. The wait comes from nextTick, so
 * code that moves a due moment must end in scheduleTick. The map is saved to the defaults as JSON
 * and read back once, during construction.
 */
#include "model/UsageStore.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace lumenvane {

namespace {

constexpr qint64 kWeekSeconds = 604800;

// The first weekly boundary strictly after now.
QDateTime nextWeeklyReset(const QDateTime& resetsAt, const QDateTime& now) {
    // The caller passes only resets at or before now, so the division never sees a negative value.
    // A reset 8 days ago gives 8 / 7 = 1, plus 1 = 2 weeks: 14 days after the old reset, 6 days
    // ahead. A reset exactly at now moves one full week.
    const qint64 elapsedMs = resetsAt.msecsTo(now);
    const qint64 weeks = elapsedMs / (kWeekSeconds * 1000) + 1;
    return resetsAt.addSecs(weeks * kWeekSeconds);
}

} // namespace

UsageStore::UsageStore(AppSettings& settings, UsageNotifications& notifier, Defaults& defaults, const Clock& clock,
                       QObject* parent)
    : QObject(parent), m_settings(settings), m_notifier(notifier), m_defaults(defaults), m_clock(clock),
      m_now(clock.now()) {
    // Comes before the tick below, which rolls windows that expired since the snapshot was
    // written.
    load();
    // Precise: a countdown changes at its minute, and a timer that fired early would only be armed again.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &UsageStore::tick);
    // These settings decide which moments nextTick considers, so a change to them replaces the
    // pending wait.
    connect(&m_settings, &AppSettings::remindMinutesChanged, this, &UsageStore::scheduleTick);
    connect(&m_settings, &AppSettings::enabledClaudeChanged, this, &UsageStore::scheduleTick);
    connect(&m_settings, &AppSettings::enabledChatGPTChanged, this, &UsageStore::scheduleTick);
    // Already calls the notifier, which must therefore be usable before the store is constructed.
    tick();
}

void UsageStore::setLastCheck(const std::optional<QDateTime>& t) {
    m_lastCheck = t;
    emit lastCheckChanged();
}

// Neither saves nor notifies: callers do both, so that one save can cover several providers.
void UsageStore::setUsage(Provider p, const ProviderUsage& u) {
    m_usage[p] = u;
    emit usageChanged();
    scheduleTick();
}

IngestResult UsageStore::ingest(const QList<UsageUpdate>& updates) {
    IngestResult result;
    bool planOnly = false;
    for (const UsageUpdate& update : updates) {
        if (!m_settings.isEnabled(update.provider)) {
            result.ignored.append(update.provider);
            continue;
        }
        // A copy, because setUsage overwrites the entry while compare still needs the state before
        // the merge.
        std::optional<ProviderUsage> existing;
        if (auto it = m_usage.find(update.provider); it != m_usage.end())
            existing = it->second;
        // An equal timestamp counts as old, so delivering the same observation twice changes
        // nothing. An update without a timestamp skips this test and is always merged.
        if (update.observedAt && existing && *update.observedAt <= existing->updatedAt) {
            // Not newer, but a source may learn the plan of an observation it has handed over already (Claude
            // Code reports it apart from the usage it caches): the plan is taken, the rest stays as it is.
            if (update.plan && !update.plan->isEmpty() && update.plan != existing->plan) {
                ProviderUsage named = *existing;
                named.plan = update.plan;
                setUsage(update.provider, named);
                planOnly = true;
            }
            // A provider skipped here is listed in neither applied nor ignored, even if its plan
            // was taken.
            continue;
        }

        const QDateTime current = m_clock.now();
        ProviderUsage merged = existing.value_or(ProviderUsage(current));
        if (update.plan && !update.plan->isEmpty())
            merged.plan = update.plan;
        // Removals come before the new windows, so a kind named in both ends up with its new
        // window. Kinds named in neither keep what they had.
        for (LimitKind kind : update.gone)
            merged.window(kind).reset();
        for (const auto& [kind, window] : update.windows)
            merged.window(kind) = window;
        // A weekly window and the no-weekly-limit mark exclude each other; if an update carries
        // both, the window wins.
        if (update.windows.count(LimitKind::weekly)) {
            merged.noWeeklyLimit.reset();
        } else if (update.noWeeklyLimit) {
            merged.weekly.reset();
            merged.noWeeklyLimit = true;
        }
        merged.updatedAt = update.observedAt.value_or(current);

        setUsage(update.provider, merged);
        m_notifier.compare(update.provider, existing, merged);
        result.applied.append(update.provider);
    }
    // Observations come in bursts from outside (webhook posts, file reads): their snapshot may wait a moment.
    if (!result.applied.isEmpty() || planOnly)
        save(Defaults::Write::paced);
    return result;
}

void UsageStore::tick() {
    m_now = m_clock.now();
    emit nowChanged(m_now);

    bool changed = false;
    for (Provider p : allProviders()) {
        auto it = m_usage.find(p);
        if (it == m_usage.end())
            continue;
        // The untouched copy serves both the equality test and the comparison handed to the
        // notifier.
        const ProviderUsage oldUsage = it->second;
        ProviderUsage newUsage = oldUsage;
        for (LimitKind k : allLimitKinds()) {
            // A reset exactly at m_now counts as reached.
            auto& w = newUsage.window(k);
            if (!w || !w->resetsAt || *w->resetsAt > m_now)
                continue;
            w->remaining = 100;
            // Without a reset time, later ticks skip the five-hour window until an observation
            // brings a new one. Other kinds advance by whole weeks.
            if (k == LimitKind::fiveHour)
                w->resetsAt.reset();
            else
                w->resetsAt = nextWeeklyReset(*w->resetsAt, m_now);
        }
        if (newUsage == oldUsage)
            continue;
        changed = true;
        setUsage(p, newUsage);
        // A switched-off provider still rolls and is saved, but the notifier hears nothing of it.
        if (m_settings.isEnabled(p))
            m_notifier.compare(p, oldUsage, newUsage);
    }
    if (changed)
        save();

    // Collected after the rolling, so summary and reminders see the refilled windows.
    ProviderUsageList enabled;
    for (Provider p : allProviders()) {
        auto it = m_usage.find(p);
        if (it != m_usage.end() && m_settings.isEnabled(p))
            enabled.append({p, it->second});
    }
    m_notifier.weeklySummaryIfDue(enabled);
    m_notifier.resetRemindersIfDue(enabled);
    // Needed even when nothing changed: the timer is single-shot and would otherwise stay stopped.
    scheduleTick();
}

QDateTime UsageStore::nextTick() const {
    const QDateTime now = m_clock.now();
    QDateTime next = now.addMSecs(kLongestTickGapMs);
    // Only ever moves next earlier, and drops missing, invalid or past moments, such as a reminder
    // time already behind us.
    const auto take = [&](const std::optional<QDateTime>& at) {
        if (at && at->isValid() && *at > now && *at < next)
            next = *at;
    };
    for (const auto& [p, usage] : m_usage) {
        const bool shown = m_settings.isEnabled(p);
        for (LimitKind kind : allLimitKinds()) {
            const std::optional<LimitWindow>& w = usage.window(kind);
            if (!w || !w->resetsAt)
                continue;
            // A switched-off provider's window still rolls at its reset; nothing of it is shown.
            take(shown ? Fmt::nextChange(*w->resetsAt, now) : std::optional(*w->resetsAt));
            if (shown && w->remaining < 100)
                take(w->resetsAt->addSecs(-m_settings.remindMinutes() * 60)); // its reminder
        }
        if (shown && !m_ageViews.empty())
            take(Fmt::nextAgeChange(usage.updatedAt, now));
    }
    for (const auto& [view, dates] : m_ageViews)
        if (dates)
            for (const std::optional<QDateTime>& date : dates())
                take(Fmt::nextAgeChange(date, now));
    // A reset's clock time gains or loses its weekday at local midnight; the weekly summary comes due on
    // Monday at 09:00.
    const QDate today = now.toLocalTime().date();
    take(today.addDays(1).startOfDay());
    // Monday counts as day 1: Wednesday gives (8 - 3) % 7 = 5 days, Sunday 1 and Monday 0, which
    // is today. The check below then moves on a week once 09:00 is reached.
    QDateTime monday(today.addDays((8 - today.dayOfWeek()) % 7), QTime(9, 0));
    if (monday <= now)
        monday = monday.addDays(7);
    take(monday);
    return next;
}

void UsageStore::scheduleTick() {
    const qint64 wait = m_clock.now().msecsTo(nextTick());
    // The clock is read here and again in nextTick, so the difference can stray slightly out of
    // range. The lower bound keeps the interval positive.
    m_timer.start(int(std::clamp<qint64>(wait, 1, kLongestTickGapMs)));
}

void UsageStore::showAges(const QObject* view, AgeDates dates) {
    // Connected only on the first call for a view; a repeated call just replaces its dates.
    if (!m_ageViews.count(view))
        connect(view, &QObject::destroyed, this, [this, view] { hideAges(view); });
    m_ageViews[view] = std::move(dates);
    scheduleTick();
}

void UsageStore::hideAges(const QObject* view) {
    if (!m_ageViews.erase(view))
        return;
    // Without this, showing the same view again would add a second connection.
    disconnect(view, &QObject::destroyed, this, nullptr);
    scheduleTick();
}

std::optional<ProviderUsage> UsageStore::data(Provider p) const {
    if (!m_settings.isEnabled(p))
        return std::nullopt;
    auto it = m_usage.find(p);
    if (it == m_usage.end())
        return std::nullopt;
    return it->second;
}

std::optional<QDateTime> UsageStore::lastUpdated() const {
    std::optional<QDateTime> latest;
    for (Provider p : allProviders()) {
        const auto u = data(p);
        // Going through data() leaves out switched-off providers.
        if (u && (!latest || u->updatedAt > *latest))
            latest = u->updatedAt;
    }
    return latest;
}

std::optional<ProviderWindow> UsageStore::tightest(const QList<Provider>& among) const {
    std::optional<ProviderWindow> best;
    for (Provider p : among) {
        const auto u = data(p);
        if (!u)
            continue;
        const auto t = u->tightest();
        // The strict comparison lets the provider listed earlier in among win a tie.
        if (t && (!best || t->window.remaining < best->window.remaining))
            best = ProviderWindow{p, t->kind, t->window};
    }
    return best;
}

void UsageStore::clear(Provider p) {
    m_usage.erase(p);
    emit usageChanged();
    scheduleTick();
    save();
}

void UsageStore::clearAll() {
    m_usage.clear();
    emit usageChanged();
    scheduleTick();
    // Removes the key itself, so the next launch finds no snapshot at all.
    m_defaults.remove(QString::fromLatin1(kSnapshotKey));
}

void UsageStore::setProviderEnabled(Provider p, bool on) {
    if (!on)
        clear(p);
    m_settings.setEnabled(p, on);
}

void UsageStore::save(Defaults::Write write) {
    QJsonObject obj;
    for (const auto& [p, u] : m_usage)
        obj.insert(rawValue(p), u.toJson());
    m_defaults.setValue(QString::fromLatin1(kSnapshotKey), QJsonDocument(obj).toJson(QJsonDocument::Compact), write);
}

void UsageStore::load() {
    const auto bytes = m_defaults.data(QString::fromLatin1(kSnapshotKey));
    if (!bytes)
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    // Filled aside, so a value that fails to decode leaves m_usage as it was instead of half
    // loaded.
    UsageMap loaded;
    // Every value must decode, also those under keys that are then dropped.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const auto u = ProviderUsage::fromJson(it.value());
        if (!u)
            return;
        // An entry with an unknown provider key is dropped, and the next save no longer contains
        // it.
        if (const auto p = providerFromRaw(it.key()))
            loaded[*p] = *u;
    }
    m_usage = std::move(loaded);
}

} // namespace lumenvane
