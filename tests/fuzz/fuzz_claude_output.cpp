// What Claude Code prints: the `--version` line the runner reads a version from, and the `/usage` result
// the refresher must find proof of a local run in before it trusts anything else about it.

#include "fuzz/FuzzCheck.h"
#include "model/AppSettings.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "sources/ClaudeCodeRunner.h"
#include "sources/ClaudeUsageRefresher.h"
#include "sources/HomeAccess.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>

using namespace lumenvane;

namespace {

struct World {
    Defaults defaults{QDir(fuzz::home()).filePath(QStringLiteral("defaults.json"))};
    AppSettings settings{defaults};
    HomeAccess access{defaults};
};

// The proof the refresher asks for: a JSON object whose "num_turns" and "total_cost_usd" are both zero numbers.
bool provesLocalRun(const QByteArray& output) {
    const QJsonDocument doc = QJsonDocument::fromJson(output);
    if (!doc.isObject())
        return false;
    const QJsonValue turns = doc.object().value(QStringLiteral("num_turns"));
    const QJsonValue cost = doc.object().value(QStringLiteral("total_cost_usd"));
    return turns.isDouble() && cost.isDouble() && turns.toDouble() == 0 && cost.toDouble() == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Timers the refresher starts need an application object; nothing here runs its event loop.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    const QByteArray output = fuzz::bytes(data, size);

    if (const std::optional<QString> version = ClaudeCodeRunner::versionToken(output)) {
        FUZZ_CHECK(!version->isEmpty() && version->at(0).isDigit());
        FUZZ_CHECK(!version->contains(u' ') && !version->contains(u'\n'));
        (void)ClaudeCodeRunner::isVerified(version);
    }

    for (const bool askUsage : {true, false}) {
        world.settings.setClaudeAskUsage(askUsage);
        ClaudeUsageRefresher refresher(world.settings, world.access, [] {});
        ClaudeCodeRunner* runner = refresher.findChild<ClaudeCodeRunner*>();
        FUZZ_CHECK(runner != nullptr);
        for (const int status : {0, 1}) {
            emit runner->finished(status, output);
            const std::optional<QString> problem = refresher.problem();
            if (!provesLocalRun(output)) {
                // Without the proof the run counts as not local, whatever else it says.
                FUZZ_CHECK(problem == ClaudeUsageRefresher::unverifiableText ||
                           problem == ClaudeUsageRefresher::notLocalText);
                break;
            }
            FUZZ_CHECK(!problem || problem == ClaudeUsageRefresher::retryText);
            if (!askUsage)
                FUZZ_CHECK(!problem);
        }
    }
    return 0;
}
