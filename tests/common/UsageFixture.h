#pragma once

// A store and settings on a manual clock in a throw-away folder, with notifications kept silent; and the
// same parts without the store, for tests that make theirs on notifications of their own.

#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "support/ManualClock.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The throw-away folder, the defaults file in it, the manual clock and the settings over them.
struct UsageSettingsFixture {
    // Which providers are switched on before anything observes the settings, or left as a first launch finds them.
    enum class Providers { bothOn, claudeOnly, asDefault };

    struct Options {
        QDateTime now = lumenvane::ManualClock().now();
        Providers providers = Providers::bothOn;
        // Where the defaults file lies in the folder.
        QString defaultsFile = QStringLiteral("defaults.json");
        // Writes into the folder what an earlier run left there, before the defaults read it; false when it
        // could not (see prepared()).
        std::function<bool(const QString& folder)> before = {};
    };

    QTemporaryDir dir;

private:
    bool m_prepared; // between the folder and the defaults, so that the defaults read what `before` wrote

public:
    lumenvane::Defaults defaults;
    lumenvane::ManualClock clock;
    lumenvane::AppSettings settings;

private:
    [[maybe_unused]] bool m_switched; // between the settings and what observes them

public:
    explicit UsageSettingsFixture(const Options& options)
        : m_prepared(!options.before || options.before(dir.path())), defaults(dir.filePath(options.defaultsFile)),
          clock(options.now), settings(defaults, clock), m_switched(switchOn(settings, options.providers)) {}
    explicit UsageSettingsFixture(const QDateTime& now, Providers providers = Providers::bothOn)
        : UsageSettingsFixture(Options{.now = now, .providers = providers}) {}
    // On the manual clock's own start.
    explicit UsageSettingsFixture(Providers providers) : UsageSettingsFixture(Options{.providers = providers}) {}
    UsageSettingsFixture() : UsageSettingsFixture(Options{}) {}
    UsageSettingsFixture(const UsageSettingsFixture&) = delete;
    UsageSettingsFixture& operator=(const UsageSettingsFixture&) = delete;

    // Whether the folder was made and `before` did its part.
    bool prepared() const { return dir.isValid() && m_prepared; }

    // A new launch on the same folder, as after the application quit: the settings and then the defaults go
    // (what waits to be written is written), the defaults read the file again and new settings come over
    // them; the clock stays where it stands. Whatever was made on the old ones must be gone first.
    void restart() {
        const QString file = defaults.filePath();
        std::destroy_at(&settings);
        std::destroy_at(&defaults);
        std::construct_at(&defaults, file);
        std::construct_at(&settings, defaults, clock);
    }

    // A store on these parts that tells `notifications` of changes; a test may make one after another, as
    // the application does across restarts.
    std::unique_ptr<lumenvane::UsageStore> makeStore(lumenvane::UsageNotifications& notifications) {
        return std::make_unique<lumenvane::UsageStore>(settings, notifications, defaults, clock);
    }

private:
    static bool switchOn(lumenvane::AppSettings& settings, Providers providers) {
        if (providers == Providers::asDefault)
            return false;
        settings.setEnabled(lumenvane::Provider::claude, true);
        settings.setEnabled(lumenvane::Provider::chatgpt, providers == Providers::bothOn);
        return true;
    }
};

// The same with a store made at once, whose notifications go nowhere.
struct UsageFixture : UsageSettingsFixture {
    lumenvane::SilentUsageNotifications notes;
    lumenvane::UsageStore store{settings, notes, defaults, clock};

    using UsageSettingsFixture::UsageSettingsFixture;
    // The store is made on the settings; a test that restarts makes its stores itself.
    void restart() = delete;
};
