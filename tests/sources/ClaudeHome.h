#pragma once

#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"
#include "common/EnvGuard.h"
#include "common/Files.h"
#include "common/UsageFixture.h"

#include <QDir>
#include <QFile>

#include <memory>

// A temporary home folder granted to a fresh refresher, with a stand-in for the `claude` executable.
// The stand-in records what it was given into the control folder `ctl`. The settings file lies beside
// both, with Claude on.
class ClaudeHome : public UsageSettingsFixture {
    EnvGuard m_cacheHome{"XDG_CACHE_HOME"}; // the runs' own folder then lies in the temporary home

public:
    QString home = dir.filePath(QStringLiteral("home"));
    QString ctl = dir.filePath(QStringLiteral("ctl"));
    std::unique_ptr<lumenvane::HomeAccess> access;
    std::unique_ptr<lumenvane::ClaudeUsageRefresher> refresher;
    int changes = 0;

    ClaudeHome() : UsageSettingsFixture(Providers::claudeOnly) {
        qunsetenv("XDG_CACHE_HOME");
        QDir().mkpath(home);
        QDir().mkpath(ctl);
        lumenvane::HomeAccess::setRealHomeOverride(home);
        defaults.setValue(lumenvane::HomeAccess::grantKey, home.toUtf8());
        settings.setClaudeAskUsage(true); // a fresh store starts without consent
        access = std::make_unique<lumenvane::HomeAccess>(defaults);
    }
    ~ClaudeHome() {
        refresher.reset();
        lumenvane::HomeAccess::setRealHomeOverride(std::nullopt);
    }

    lumenvane::ClaudeUsageRefresher& make(lumenvane::ClaudeUsageRefresher::Timings timings = fast()) {
        refresher = std::make_unique<lumenvane::ClaudeUsageRefresher>(
            settings, *access, [this] { ++changes; }, clock, timings);
        return *refresher;
    }

    static lumenvane::ClaudeUsageRefresher::Timings fast() {
        lumenvane::ClaudeUsageRefresher::Timings t;
        t.readDelay = std::chrono::milliseconds(100);
        t.activityLatency = std::chrono::milliseconds(50);
        t.runner.versionBound = std::chrono::milliseconds(3'000);
        return t;
    }

    QString path(const QString& relative) const { return home + QLatin1Char('/') + relative; }
    QString control(const QString& name) const { return ctl + QLatin1Char('/') + name; }

    bool write(const QString& file, const QByteArray& bytes) const { return testfiles::write(file, bytes); }
    QByteArray read(const QString& file) const { return testfiles::read(file); }

    bool signIn(const QByteArray& organizationType = "claude_max") const {
        return write(path(QStringLiteral(".claude.json")),
                     "{\"oauthAccount\":{\"organizationType\":\"" + organizationType + "\"}}");
    }

    // Shell lines for the stand-in that refresh the cache as Claude Code does: `.claude.json` rewritten with a
    // fetch time that moves on at every run (from 1000 s before the clock), signed in as `account` (a JSON
    // object's text).
    QByteArray refreshCache(const QByteArray& account = R"({"organizationType":"claude_max"})") const {
        const qint64 base = clock.now().toMSecsSinceEpoch() - 1'000'000;
        return "n=$(cat \"$C/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$C/n\"\n"
               "printf '{\"oauthAccount\":%s,\"cachedUsageUtilization\":{\"fetchedAtMs\":%s}}' '" +
               account + "' $((" + QByteArray::number(base) + "+n)) > '" +
               path(QStringLiteral(".claude.json")).toUtf8() + "'\n";
    }

    // Writes the stand-in at the first candidate location. `versionBody` answers `--version`; `runBody`
    // is the usage run, after the arguments, working folder, standard streams and pid were recorded.
    bool installClaude(const QByteArray& runBody,
                       const QByteArray& versionBody = "echo '2.1.7 (Claude Code)'; exit 0") const {
        const QString script = path(QStringLiteral(".local/bin/claude"));
        const QByteArray text = "#!/bin/sh\nC='" + ctl.toUtf8() +
                                "'\n"
                                "if [ \"$1\" = --version ]; then\n" +
                                versionBody +
                                "\nfi\n"
                                "printf '%s\\0' \"$@\" > \"$C/args\"\n"
                                "pwd > \"$C/cwd\"\n"
                                "readlink /proc/$$/fd/0 > \"$C/stdin\"\n"
                                "readlink /proc/$$/fd/2 > \"$C/stderr\"\n"
                                "echo $$ > \"$C/pid\"\n" +
                                runBody + "\n";
        return write(script, text) &&
               QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static bool processGone(const QByteArray& pid) {
        return !pid.trimmed().isEmpty() &&
               !QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid.trimmed()));
    }
};
