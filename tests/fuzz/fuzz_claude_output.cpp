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

using namespace lumenvane;

namespace {

// One refresher per setting of asking, made once: a run's verdict depends only on the output, the exit status and
// that setting, so nothing carried from one input to the next can change it.
struct World {
    explicit World(bool askUsage)
        : defaults(QDir(fuzz::home()).filePath(askUsage ? QStringLiteral("ask.json") : QStringLiteral("quiet.json"))) {
        settings.setClaudeAskUsage(askUsage);
        runner = refresher.findChild<ClaudeCodeRunner*>();
        FUZZ_CHECK(runner != nullptr);
    }
    Defaults defaults;
    AppSettings settings{defaults};
    HomeAccess access{defaults};
    ClaudeUsageRefresher refresher{settings, access, [] {}};
    ClaudeCodeRunner* runner = nullptr;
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
    static World asking(true);
    static World quiet(false);
    const QByteArray output = fuzz::bytes(data, size);

    if (const std::optional<QString> version = ClaudeCodeRunner::versionToken(output)) {
        FUZZ_CHECK(!version->isEmpty() && version->at(0).isDigit());
        FUZZ_CHECK(!version->contains(u' ') && !version->contains(u'\n'));
        (void)ClaudeCodeRunner::isVerified(version);
    }

    const bool local = provesLocalRun(output);
    for (World* world : {&asking, &quiet}) {
        const bool askUsage = world == &asking;
        for (const int status : {0, 1}) {
            emit world->runner->finished(status, output);
            const std::optional<QString> problem = world->refresher.problem();
            if (!local) {
                // Without the proof the run counts as not local, whatever else it says.
                FUZZ_CHECK(problem == ClaudeUsageRefresher::unverifiableText ||
                           problem == ClaudeUsageRefresher::notLocalText);
                break;
            }
            FUZZ_CHECK(!problem || problem == ClaudeUsageRefresher::retryText);
            if (!askUsage)
                FUZZ_CHECK(!problem);
            else if (status != 0)
                FUZZ_CHECK(problem == ClaudeUsageRefresher::retryText);
        }
    }
    return 0;
}
