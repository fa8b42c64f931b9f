/*
 * Turns changes in usage readings into desktop notices and acts on the buttons pressed in them.
 * The comparison of two readings, the reminder check and the weekly summary share one posting
 * step, which applies mute, quiet hours and a rate limit; a notice scheduled for a reset skips
 * that step and is judged when it is about to be shown. Maps keyed by provider and window keep an
 * event from being announced twice: reminded and scheduled resets are saved in the defaults,
 * raised notices are kept in memory. setUp() installs this object as the delegate, through which
 * presses and presentation questions arrive.
 */
#include "services/Notifier.h"

#include "model/AppSettings.h"
#include "model/Fmt.h"
#include "model/SettingsTypes.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace lumenvane {

namespace {

using Center = NotificationCenter;

constexpr double kDay = 86400.0;
// A reset seen at most this long before its scheduled notice is left to that notice.
constexpr double kScheduledSlack = 60.0;

// The rest of the identifier is the window key, so a scheduled notice can be cancelled or
// recognised from its provider and kind, with no id to remember.
const QString kAtResetPrefix = QStringLiteral("atReset.");

// Also the key of the entries saved in the defaults: with another shape, entries already stored
// would no longer be found.
QString windowKey(Provider p, LimitKind k) {
    return rawValue(p) + u'.' + rawValue(k);
}

// The kind as it reads in a title.
QString titleWord(LimitKind k) {
    return k == LimitKind::fiveHour ? QStringLiteral("5-hour") : QStringLiteral("weekly");
}

// The other window of the provider, named when this kind resets.
QString otherWord(LimitKind k) {
    return k == LimitKind::fiveHour ? QStringLiteral("Weekly") : QStringLiteral("5-hour");
}

LimitKind other(LimitKind k) {
    return k == LimitKind::fiveHour ? LimitKind::weekly : LimitKind::fiveHour;
}

QString limitCategory(Provider p) {
    return QStringLiteral("limit.") + rawValue(p);
}

QString reminderCategory(Provider p) {
    return QStringLiteral("reminder.") + rawValue(p);
}

// Negative when `to` lies before `from`; callers use the sign to tell a reset that has passed.
double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return double(from.msecsTo(to)) / 1000.0;
}

double secondsSince1970(const QDateTime& t) {
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}

// Two reset times of a window kind that lie less than half a window apart name the same reset. Sources that
// disagree, or a relative reset read at another moment, move it by minutes; a window that really reset is
// followed by one that ends a whole window later (less the rounding of its start), never within half of it.
double sameResetTolerance(LimitKind k) {
    // That is 9000 seconds (2.5 hours) for the 5-hour window and 302400 seconds (3.5 days) for the
    // weekly one.
    return k == LimitKind::fiveHour ? 5 * 3600 / 2.0 : 7 * kDay / 2.0;
}

// For the 5-hour window, 14:00 and 14:20 are one reset, while 14:00 and 19:00 lie 18000 seconds
// apart and are two.
bool sameReset(LimitKind k, const QDateTime& a, const QDateTime& b) {
    return std::fabs(secondsBetween(a, b)) < sameResetTolerance(k);
}

// Absent for numbers no date can hold.
std::optional<QDateTime> dateFromSeconds(double seconds) {
    // Below 1e14 seconds the milliseconds stay under 1e17, well within a qint64, so the conversion
    // below cannot overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e14)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), QTimeZone::utc());
}

std::optional<double> numberIn(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

// A provider or kind named in a notice's user info by raw value.
std::optional<Provider> providerIn(const QVariant& v) {
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return providerFromRaw(v.toString());
}

std::optional<LimitKind> kindIn(const QVariant& v) {
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return limitKindFromRaw(v.toString());
}

// erase() returns the element after the erased one, so the loop steps forward by itself only when
// it keeps an entry. An entry exactly at the limit is dropped too.
void dropOlderThan(QMap<QString, QDateTime>& map, const QDateTime& limit) {
    for (auto it = map.begin(); it != map.end();) {
        if (it.value() <= limit)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace

Notifier::Notifier(AppSettings& settings, NotificationCenter& center, Defaults& defaults, const Clock& clock,
                   UrlOpener openUrl, QObject* parent)
    : QObject(parent), m_settings(settings), m_center(center), m_defaults(defaults), m_clock(clock),
      m_openUrl(std::move(openUrl)) {
    // Read back here so that a restart does not repeat a reminder already given for the same
    // reset.
    m_reminded = loadMap(remindedKey);
    m_scheduledAtReset = loadMap(scheduledKey);
}

Notifier::~Notifier() {
    // A notifier that was never set up leaves the delegate alone, as it may be another object.
    if (m_isDelegate)
        m_center.setDelegate(nullptr);
}

QMap<QString, QDateTime> Notifier::loadMap(QLatin1StringView key) const {
    const std::optional<QVariantMap> stored = m_defaults.dictionary(QString(key));
    if (!stored)
        return {};
    QMap<QString, QDateTime> result;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const std::optional<double> seconds = numberIn(it.value());
        const std::optional<QDateTime> date = seconds ? dateFromSeconds(*seconds) : std::nullopt;
        if (!date)
            return {}; // not a map of times: ignored as a whole, replaced at the next save
        result.insert(it.key(), *date);
    }
    return result;
}

void Notifier::setUp() {
    m_center.setDelegate(this);
    m_isDelegate = true;

    // The switches as they are now, then every change; the clean-up runs on the next turn so that it
    // reads the settings once both have settled.
    const auto switched = [this] { QTimer::singleShot(0, this, [this] { removeDisabledReminders(); }); };
    connect(&m_settings, &AppSettings::enabledClaudeChanged, this, switched);
    connect(&m_settings, &AppSettings::enabledChatGPTChanged, this, switched);
    switched();

    QList<Center::Category> categories;
    const QString mute = QStringLiteral("Mute for today");
    for (Provider p : allProviders()) {
        // The button identifiers must match the strings actionInvoked() compares with; a press on
        // one it does not know does nothing.
        categories.append(
            {limitCategory(p),
             {{QStringLiteral("open"), QStringLiteral("Open ") + name(p)}, {QStringLiteral("mute"), mute}}});
    }
    for (Provider p : allProviders()) {
        categories.append(
            {reminderCategory(p),
             {{QStringLiteral("remindAtReset"), QStringLiteral("Remind at reset")}, {QStringLiteral("mute"), mute}}});
    }
    m_center.setCategories(categories);

    // The answer may come after this object is gone; the guarded pointer is null by then and the
    // answer is dropped.
    const QPointer<Notifier> self(this);
    m_center.requestAuthorization([self](bool granted) {
        if (self)
            self->setAuthorized(granted);
    });
}

void Notifier::refreshAuthorization() {
    const QPointer<Notifier> self(this);
    m_center.authorizationStatus([self](Center::AuthorizationStatus status) {
        if (self)
            self->setAuthorized(status == Center::AuthorizationStatus::authorized);
    });
}

void Notifier::setAuthorized(bool value) {
    if (m_authorized == value)
        return;
    m_authorized = value;
    emit authorizedChanged(m_authorized);
}

// Each window yields at most one notice per call, tested in this order: run out, full again,
// running low. The first two cases end with `continue`, so a drop from 25 straight to 0 is told as
// reached and not as low as well.
void Notifier::compare(Provider provider, const std::optional<ProviderUsage>& oldUsage, const ProviderUsage& newUsage) {
    if (!oldUsage)
        return; // the first data ever seen for this provider is no change
    const QDateTime now = m_clock.now();
    const QString providerName = name(provider);

    for (LimitKind kind : allLimitKinds()) {
        const std::optional<LimitWindow>& oldWindow = oldUsage->window(kind);
        const std::optional<LimitWindow>& newWindow = newUsage.window(kind);
        // A window missing from either reading gives no pair of values to compare, so its
        // appearance or loss raises nothing.
        if (!oldWindow || !newWindow)
            continue;
        const qint64 n = newWindow->remaining;
        const qint64 o = oldWindow->remaining;
        const QString prefix = providerName + u' ' + titleWord(kind);

        const QString key = windowKey(provider, kind);
        // Done before any of the checks below, so that they compare against the latest known time
        // of the reset already announced.
        if (newWindow->resetsAt)
            followReset(key, kind, *newWindow->resetsAt);

        if (n == 0) {
            // raisedBefore() records the notice as given, so it stands last: with the switch off,
            // or with the window empty already, nothing is marked.
            if (o >= 1 && m_settings.notifyZero() &&
                !raisedBefore(key, kind, QLatin1StringView("reached"), newWindow->resetsAt, now)) {
                QString body = QStringLiteral("Reset time unknown.");
                if (newWindow->resetsAt) {
                    body = QStringLiteral("Resets in ") + Fmt::short_(secondsBetween(now, *newWindow->resetsAt)) +
                           QStringLiteral(" · ") + Fmt::clock(*newWindow->resetsAt, now) + u'.';
                }
                post(provider, prefix + QStringLiteral(" limit reached"), body, false);
            }
            continue;
        }

        // Only exactly 100 counts as full again: 40 to 100 is a reset, 40 to 99 is not.
        if (n == 100 && o <= 99) {
            // Full again for the reset already seen: readings going back and forth, not a reset.
            if (raisedBefore(key, kind, QLatin1StringView("reset"), newWindow->resetsAt, now))
                continue;
            // A real reset: the window may run low and out again. Notices recorded with the reset they were
            // for tell another reset apart by themselves; those without one are forgotten here.
            for (const QString& raised : {key + QStringLiteral(".low"), key + QStringLiteral(".reached")}) {
                const auto it = m_raised.constFind(raised);
                // Without both reset times raisedBefore() can go only by elapsed time, and would
                // hold back notices that belong to the new window.
                if (it != m_raised.cend() && (!it->resetsAt || !newWindow->resetsAt))
                    m_raised.erase(it);
            }
            // Tested only after the bookkeeping above, which later low and reached notices depend
            // on even when reset notices are switched off.
            if (!m_settings.notifyReset())
                continue;
            const auto scheduled = m_scheduledAtReset.constFind(key);
            if (scheduled != m_scheduledAtReset.cend()) {
                // Copied out because erasing the entry invalidates the iterator. With a notice
                // scheduled for 14:00:00, a reset seen at 13:59:20 is left to it, while one seen
                // at 13:50 cancels it and is announced below instead. The entry is dropped in both
                // cases.
                const QDateTime at = *scheduled;
                m_scheduledAtReset.erase(scheduled);
                saveScheduled();
                // The scheduled notice is about to say this itself (or already has).
                if (at <= now.addSecs(qint64(kScheduledSlack)))
                    continue;
                m_center.removePendingRequests({kAtResetPrefix + key});
            }
            QString body = QStringLiteral("100% left again.");
            if (const std::optional<LimitWindow>& otherWindow = newUsage.window(other(kind))) {
                body += u' ' + otherWord(kind) + QStringLiteral(" still has ") +
                        QString::number(otherWindow->remaining) + QStringLiteral("% left.");
            }
            post(provider, prefix + QStringLiteral(" limit reset"), body, false);
            continue;
        }

        const qint64 threshold = m_settings.lowThreshold();
        // Fires on the crossing alone: with a threshold of 20, going from 21 to 20 raises a
        // notice, going from 20 to 19 does not.
        if (n >= 1 && n <= threshold && o > threshold && m_settings.notifyLow() &&
            !raisedBefore(key, kind, QLatin1StringView("low"), newWindow->resetsAt, now)) {
            QString body = QString::number(n) + QStringLiteral("% left.");
            if (newWindow->resetsAt) {
                body += QStringLiteral(" Resets in ") + Fmt::short_(secondsBetween(now, *newWindow->resetsAt)) + u'.';
            }
            post(provider, prefix + QStringLiteral(" limit running low"), body, false);
        }
    }
}

// Tells whether this notice was already given for this reset and, if not, records it as given now,
// so a false answer has a side effect. When both reset times are known they decide, however long
// ago the notice was; otherwise it counts as a repeat until kRepeatAfterSeconds have passed. A
// repeat does not renew the record, so that wait runs from the first notice.
bool Notifier::raisedBefore(const QString& key, LimitKind kind, QLatin1StringView what,
                            const std::optional<QDateTime>& resetsAt, const QDateTime& now) {
    const QString id = key + u'.' + what;
    const auto last = m_raised.constFind(id);
    if (last != m_raised.cend()) {
        const bool same = last->resetsAt && resetsAt ? sameReset(kind, *last->resetsAt, *resetsAt)
                                                     : last->at.secsTo(now) < kRepeatAfterSeconds;
        if (same)
            return true;
    }
    m_raised.insert(id, Raised{now, resetsAt});
    return false;
}

void Notifier::followReset(const QString& key, LimitKind kind, const QDateTime& resetsAt) {
    for (QLatin1StringView what :
         {QLatin1StringView("reached"), QLatin1StringView("reset"), QLatin1StringView("low")}) {
        const auto it = m_raised.find(key + u'.' + what);
        if (it != m_raised.end() && it->resetsAt && sameReset(kind, *it->resetsAt, resetsAt))
            it->resetsAt = resetsAt;
    }
}

// Reminds once per reset, as soon as a window that is not full comes within the chosen lead. With
// 30 minutes the lead is 1800 seconds: at 31 minutes before the reset (1860) it waits, at 25
// minutes (1500) it reminds, and at or after the reset it says nothing.
void Notifier::resetRemindersIfDue(const ProviderUsageList& usage) {
    if (!m_settings.notifyBeforeReset() || usage.isEmpty())
        return;
    const QDateTime now = m_clock.now();
    const double lead = double(m_settings.remindMinutes()) * 60.0;
    bool changed = false;

    for (const auto& [provider, providerUsage] : usage) {
        for (LimitKind kind : allLimitKinds()) {
            const std::optional<LimitWindow>& window = providerUsage.window(kind);
            if (!window || window->remaining >= 100 || !window->resetsAt)
                continue;
            const QDateTime resetsAt = *window->resetsAt;
            const QString key = windowKey(provider, kind);
            // The reminded reset follows the window as its reset time moves; kept in memory until the next
            // save, as a reset that slides with every tick would otherwise rewrite the defaults each time.
            const auto last = m_reminded.find(key);
            const bool reminded = last != m_reminded.end() && sameReset(kind, *last, resetsAt);
            if (reminded)
                *last = resetsAt;
            const double t = secondsBetween(now, resetsAt);
            if (reminded || !(t > 0 && t <= lead))
                continue;

            // Recorded before the gate: a reminder held back by mute or quiet hours is not retried.
            m_reminded.insert(key, resetsAt);
            changed = true;

            // Kind and reset time travel inside the notice, as raw value and seconds, because
            // actionInvoked() needs them to schedule the reset notice and looks nothing up here.
            post(provider,
                 name(provider) + u' ' + titleWord(kind) + QStringLiteral(" limit resets in ") + minutesText(t),
                 QStringLiteral("Back to 100% at ") + Fmt::clock(resetsAt, now) + QStringLiteral(". ") +
                     QString::number(window->remaining) + QStringLiteral("% left until then."),
                 false, reminderCategory(provider),
                 {{QStringLiteral("kind"), rawValue(kind)}, {QStringLiteral("resetsAt"), secondsSince1970(resetsAt)}});
        }
    }

    if (changed) {
        // Entries go once their reset lies a day or more in the past.
        dropOlderThan(m_reminded, now.addSecs(-qint64(kDay)));
        saveReminded();
    }
}

// Rounds to whole minutes before choosing the wording: 20 seconds gives "1 min", 1790 gives "30
// min", 3600 "1 hour" and 7200 "2 hours", while 5400 (90 minutes) is left to the short format. The
// negated test also sends a NaN to "1 min".
QString Notifier::minutesText(double seconds) {
    const double rounded = std::round(seconds / 60.0);
    if (!(rounded >= 1))
        return QStringLiteral("1 min");
    // Capped first, since converting a double beyond the range of qint64 is undefined behaviour.
    const qint64 m = qint64(std::min(rounded, 1e15));
    if (m <= 59)
        return QString::number(m) + QStringLiteral(" min");
    if (m % 60 != 0)
        return Fmt::short_(seconds);
    if (m == 60)
        return QStringLiteral("1 hour");
    return QString::number(m / 60) + QStringLiteral(" hours");
}

void Notifier::weeklySummaryIfDue(const ProviderUsageList& usage) {
    if (!m_settings.notifyWeekly() || usage.isEmpty())
        return;
    const QDateTime now = m_clock.now();
    const QDateTime local = now.toLocalTime();
    // Due from 9:00 local time until Monday ends; if no call falls in that span, the week has no
    // summary.
    if (local.date().dayOfWeek() != Qt::Monday || local.time().hour() < 9)
        return;
    if (const std::optional<QDateTime> last = m_settings.lastWeeklySummary(); last && last->isValid()) {
        int lastYear = 0;
        int nowYear = 0;
        const int lastWeek = last->toLocalTime().date().weekNumber(&lastYear);
        const int nowWeek = local.date().weekNumber(&nowYear);
        // weekNumber() also returns the year the week belongs to, which can differ from the
        // calendar year: a Monday at the end of December may lie in week 1 of the next. Comparing
        // both keeps equal week numbers of different years apart.
        if (lastWeek == nowWeek && lastYear == nowYear)
            return;
    }

    QStringList parts;
    for (const auto& [provider, providerUsage] : usage) {
        if (providerUsage.weekly)
            parts << name(provider) + u' ' + QString::number(providerUsage.weekly->remaining) + u'%';
    }
    // Leaves before the week is marked as done, so the summary can still go out later that Monday
    // once a weekly figure is there.
    if (parts.isEmpty())
        return;

    // Written before the gate: a summary held back is not retried that week.
    m_settings.setLastWeeklySummary(now);
    // The notice speaks for several providers but has one category, so its buttons act for the
    // first in the list, which the check at the top guarantees to exist.
    post(usage.first().first, QStringLiteral("Weekly limits"),
         QStringLiteral("Starting the week with ") + parts.join(QStringLiteral(" · ")) + QStringLiteral(" left."),
         false, limitCategory(usage.first().first));
}

// A notice stopped here is dropped, not queued for later. `force` passes mute, quiet hours and the
// rate limit, and a forced notice does not use up any of that limit.
void Notifier::post(Provider provider, const QString& title, const QString& body, bool force,
                    const std::optional<QString>& category, const QVariantMap& extra) {
    const QDateTime now = m_clock.now();
    if (!force && (m_settings.isMuted() || contains(m_settings.quietHours(), now)))
        return;
    // Whatever a poster sends, the user gets a few notices a minute at most. The test notice is the user's own.
    if (!force) {
        // m_sent is in posting order, so the expired times sit at the front and what remains is
        // the last 60 seconds. A refused notice is not appended and therefore does not prolong the
        // wait.
        while (!m_sent.isEmpty() && m_sent.first().secsTo(now) >= 60)
            m_sent.removeFirst();
        if (m_sent.size() >= kMaxNoticesPerMinute)
            return;
        m_sent.append(now);
    }
    Center::Request request;
    // Made of hexadecimal digits and hyphens, so it can never begin with the prefix by which
    // shouldShow() recognises a scheduled notice.
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.title = title;
    request.body = body;
    request.categoryIdentifier = category.value_or(limitCategory(provider));
    request.data = extra;
    // Inserted after `extra`, so the provider given as argument wins over an entry of the same
    // name.
    request.data.insert(QStringLiteral("provider"), rawValue(provider));
    request.sound = m_settings.notifySound();
    m_center.add(request);
}

// The button may be pressed long after the reminder appeared, so a provider disabled meanwhile, or
// a reset that is past or at most a second away, schedules nothing. Mute and quiet hours are not
// asked here, as they may have changed by the time the notice is due. The entry kept in
// m_scheduledAtReset lets compare() avoid announcing the same reset a second time.
void Notifier::scheduleAtReset(Provider provider, LimitKind kind, const QDateTime& resetsAt) {
    const double delay = secondsBetween(m_clock.now(), resetsAt);
    if (!m_settings.isEnabled(provider) || !(delay > 1))
        return;
    const QString key = windowKey(provider, kind);
    Center::Request request;
    request.identifier = kAtResetPrefix + key;
    request.title = name(provider) + u' ' + titleWord(kind) + QStringLiteral(" limit reset");
    request.body = QStringLiteral("100% left again.");
    request.categoryIdentifier = limitCategory(provider);
    request.data = {{QStringLiteral("provider"), rawValue(provider)}};
    request.sound = m_settings.notifySound();
    request.timeInterval = delay;
    m_center.add(request);

    m_scheduledAtReset.insert(key, resetsAt);
    saveScheduled();
}

// Prunes before writing, so neither the map nor its stored copy keeps a reset that is a day or
// more past. Times are written as seconds since 1970, the form loadMap() reads.
void Notifier::saveScheduled() {
    dropOlderThan(m_scheduledAtReset, m_clock.now().addSecs(-qint64(kDay)));
    QVariantMap stored;
    for (auto it = m_scheduledAtReset.cbegin(); it != m_scheduledAtReset.cend(); ++it)
        stored.insert(it.key(), secondsSince1970(it.value()));
    m_defaults.setValue(QString(scheduledKey), stored);
}

void Notifier::saveReminded() {
    QVariantMap stored;
    for (auto it = m_reminded.cbegin(); it != m_reminded.cend(); ++it)
        stored.insert(it.key(), secondsSince1970(it.value()));
    m_defaults.setValue(QString(remindedKey), stored);
}

// Works from the current switches rather than from the change that triggered it, so running it
// twice does no harm. Forgetting the reminded resets too means that a provider switched on again
// can be reminded of the same reset.
void Notifier::removeDisabledReminders() {
    for (Provider p : allProviders()) {
        if (m_settings.isEnabled(p))
            continue;
        QStringList identifiers;
        for (LimitKind k : allLimitKinds())
            identifiers << kAtResetPrefix + windowKey(p, k);
        m_center.removePendingRequests(identifiers);
        for (LimitKind k : allLimitKinds()) {
            m_scheduledAtReset.remove(windowKey(p, k));
            m_reminded.remove(windowKey(p, k));
        }
    }
    Defaults::Batch batch(m_defaults);
    saveScheduled();
    saveReminded();
}

// The maps in memory are emptied along with their stored copies; otherwise the next save would
// write the old entries back.
void Notifier::clearAll() {
    m_reminded.clear();
    m_scheduledAtReset.clear();
    m_raised.clear();
    {
        Defaults::Batch batch(m_defaults);
        m_defaults.remove(QString(remindedKey));
        m_defaults.remove(QString(scheduledKey));
    }
    m_center.removeAllPendingRequests();
    m_center.removeAllDeliveredNotifications();
}

// Forced, so that it appears even while muted or in quiet hours. Its figures are fixed sample
// text, not the user's readings.
void Notifier::sendTest() {
    post(Provider::claude, QStringLiteral("Claude 5-hour limit reset"),
         QStringLiteral("100% left again. Weekly still has 48% left."), true, QStringLiteral("limit.claude"));
}

Center::PresentationOptions Notifier::shouldShow(const Center::Request& request) {
    // Immediate notices passed the gate when posted; only a scheduled one meets it here.
    const bool atReset = request.identifier.startsWith(kAtResetPrefix);
    const std::optional<Provider> provider = providerIn(request.data.value(QStringLiteral("provider")));
    // A notice whose provider cannot be read is judged by mute and quiet hours alone.
    const bool heldBack = m_settings.isMuted() || contains(m_settings.quietHours(), m_clock.now()) ||
                          (provider && !m_settings.isEnabled(*provider));
    // Both conditions are needed: the test notice is posted despite mute, and testing `heldBack`
    // alone would suppress it here.
    if (heldBack && atReset)
        return {};
    Center::PresentationOptions options = Center::PresentationOption::banner | Center::PresentationOption::list;
    if (m_settings.notifySound())
        options |= Center::PresentationOption::sound;
    return options;
}

// The data comes back from the notice and may lack entries, so each value is parsed into an
// optional and each action asks only for what it needs: the reset reminder for all three, opening
// for the provider, muting for none.
void Notifier::actionInvoked(const Center::Response& response) {
    const QVariantMap& info = response.data;
    const std::optional<Provider> provider = providerIn(info.value(QStringLiteral("provider")));
    const std::optional<LimitKind> kind = kindIn(info.value(QStringLiteral("kind")));
    const std::optional<double> resetSeconds = numberIn(info.value(QStringLiteral("resetsAt")));
    const std::optional<QDateTime> resetsAt = resetSeconds ? dateFromSeconds(*resetSeconds) : std::nullopt;

    const QString& action = response.actionIdentifier;
    if (action == QStringLiteral("remindAtReset")) {
        if (provider && kind && resetsAt)
            scheduleAtReset(*provider, *kind, *resetsAt);
    } else if (action == QStringLiteral("mute")) {
        const QDateTime now = m_clock.now();
        // Mutes until the next local day begins, so a press at 22:30 normally lasts 90 minutes.
        // startOfDay() copes with time zones where a clock change skips midnight; if it finds no
        // valid time, the mute lasts 24 hours.
        const QDateTime tomorrow = now.toLocalTime().date().addDays(1).startOfDay();
        m_settings.setMutedUntil(tomorrow.isValid() ? tomorrow.toUTC() : now.addSecs(qint64(kDay)));
    } else if (action == QStringLiteral("open") || action == Center::defaultActionIdentifier) {
        if (provider && m_openUrl)
            m_openUrl(appURL(*provider));
    }
}

} // namespace lumenvane
