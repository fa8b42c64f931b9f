#pragma once

#include "model/Usage.h"
#include "model/UsageNotifications.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace lumenvane {

class AppSettings;
class Clock;
class Defaults;

// Decides which notices the user gets about their limits (reached, reset, running low, reset soon, the
// Monday summary), words them, and hands them to the desktop's notification center through one gate
// (mute and quiet hours). Also the center's delegate: it holds back a scheduled "limit reset" notice
// that falls due while muted, and carries out the notices' buttons. Main thread only.
//
// The center must outlive the notifier.
class Notifier : public QObject, public UsageNotifications, public NotificationCenter::Delegate {
    Q_OBJECT
    Q_PROPERTY(std::optional<bool> authorized READ authorized NOTIFY authorizedChanged)

public:
    using UrlOpener = std::function<void(const QUrl&)>;

    // A window whose readings go back and forth across a threshold (two sources that disagree, a poster
    // alternating values) raises its notice once: again only for another reset of the window, or, while
    // the reset time is unknown, after this long. A reset time that moved by less than half a window is the
    // same reset, for these notices and for the reminders before a reset alike.
    static constexpr qint64 kRepeatAfterSeconds = 3600;
    // However the usage changes, no more notices than this within any minute; the rest are dropped.
    static constexpr int kMaxNoticesPerMinute = 5;

    // Per window key (for example "claude.weekly"), seconds since 1970: the reset last reminded of,
    // and the reset an at-reset notice is scheduled for.
    static constexpr QLatin1StringView remindedKey{"resetReminders.v1"};
    static constexpr QLatin1StringView scheduledKey{"resetReminders.atReset.v1"};

    // Loads both maps from the defaults; makes no call to the center. `openUrl` opens a provider's web
    // app in the user's browser (the application passes QDesktopServices::openUrl).
    Notifier(AppSettings& settings, NotificationCenter& center, Defaults& defaults, const Clock& clock,
             UrlOpener openUrl = {}, QObject* parent = nullptr);
    ~Notifier() override;

    // Once at launch: becomes the center's delegate, follows the provider switches (dropping the
    // reminders of switched-off providers, also once right away), registers the categories and asks
    // for permission.
    void setUp();

    void compare(Provider provider, const std::optional<ProviderUsage>& oldUsage,
                 const ProviderUsage& newUsage) override;
    void weeklySummaryIfDue(const ProviderUsageList& usage) override;
    void resetRemindersIfDue(const ProviderUsageList& usage) override;

    // Forgets all reminder bookkeeping and withdraws every pending and delivered notice.
    void clearAll();
    // A sample notice, shown even while muted or in quiet hours.
    void sendTest();
    // Reads the permission again; `authorized` follows.
    void refreshAuthorization();

    // Absent until known.
    std::optional<bool> authorized() const { return m_authorized; }

    // The bookkeeping as it stands, by window key.
    const QMap<QString, QDateTime>& reminded() const { return m_reminded; }
    const QMap<QString, QDateTime>& scheduledAtReset() const { return m_scheduledAtReset; }

    // NotificationCenter::Delegate
    NotificationCenter::PresentationOptions shouldShow(const NotificationCenter::Request& request) override;
    void actionInvoked(const NotificationCenter::Response& response) override;

signals:
    void authorizedChanged(const std::optional<bool>& value);

private:
    void setAuthorized(bool value);
    void post(Provider provider, const QString& title, const QString& body, bool force,
              const std::optional<QString>& category = std::nullopt, const QVariantMap& extra = {});
    // Whether a notice `what` of window `key` was already raised for this reset; records it when not.
    bool raisedBefore(const QString& key, LimitKind kind, QLatin1StringView what,
                      const std::optional<QDateTime>& resetsAt, const QDateTime& now);
    // The notices raised for the window `key` now name its reset as last read, when that is the same reset:
    // a reset time that slides a little with every reading never adds up to another reset.
    void followReset(const QString& key, LimitKind kind, const QDateTime& resetsAt);
    void scheduleAtReset(Provider provider, LimitKind kind, const QDateTime& resetsAt);
    void saveScheduled();
    void saveReminded();
    void removeDisabledReminders();
    QMap<QString, QDateTime> loadMap(QLatin1StringView key) const;
    static QString minutesText(double seconds);

    AppSettings& m_settings;
    NotificationCenter& m_center;
    Defaults& m_defaults;
    const Clock& m_clock;
    UrlOpener m_openUrl;
    std::optional<bool> m_authorized;
    bool m_isDelegate = false;
    QMap<QString, QDateTime> m_reminded;
    QMap<QString, QDateTime> m_scheduledAtReset;
    // Per window key and notice ("claude.weekly.low"): when it was last raised, and for which reset.
    struct Raised {
        QDateTime at;
        std::optional<QDateTime> resetsAt;
    };
    QHash<QString, Raised> m_raised;
    // When the notices of the last minute were sent, oldest first.
    QList<QDateTime> m_sent;
};

} // namespace lumenvane
