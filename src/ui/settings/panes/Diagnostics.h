#pragma once

#include "model/SettingsTypes.h"
#include "model/Usage.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace lumenvane {

class AppSettings;
class ClaudeUsageRefresher;
class HomeAccess;
class UsageStore;
class WebhookController;

// The plain-text report the user copies for support: versions, states and last errors, ten lines, one more
// while the settings cannot be saved or their file could not be read, and one more while Claude Code's file
// is past a size Lumenvane reads. It holds no secret and
// nothing personal: no token, no path, no plan name. Widget-free.
struct Diagnostics {
    struct ProviderState {
        Provider provider = Provider::claude;
        bool enabled = false;
        std::optional<ProviderUsage> usage; // absent while the provider is off or has no data
    };

    QString version;
    QString build;
    QString system; // the operating system's name and version
    QString webhookStatus;
    std::optional<QDateTime> lastDelivery;
    std::optional<QString> lastError;
    bool homeGranted = false;
    bool sandboxed = false;
    bool askClaude = false;
    std::optional<QString> claudeProblem;
    BarStyle style = BarStyle::classic;
    BarNumber number = BarNumber::fiveHour;
    QList<ProviderState> providers;           // Claude, then ChatGPT
    std::optional<QString> settingsProblem;   // why the settings are not saved, or their file was not read
    std::optional<QString> claudeFileProblem; // what of .claude.json is past a size read

    // The values as they stand now.
    static Diagnostics gather(const AppSettings& settings, const UsageStore& store, const WebhookController& webhook,
                              const HomeAccess& access, const ClaudeUsageRefresher& claudeRefresher);
    // The system's own name and version, for example "Debian GNU/Linux 12 (bookworm)".
    static QString systemName();

    // Ten lines (and one for each problem) joined by line feeds, without one at the end; times in the
    // locale's short numeric form.
    QString text(const QLocale& locale = QLocale()) const;
};

} // namespace lumenvane
