// What Claude Code prints: the `--version` line the runner reads a version from, and the `/usage` result
// the refresher must find proof of a local run in before it trusts anything else about it.

#include "fuzz/FuzzCheck.h"
#include "model/AppSettings.h"
#include "platform/Background.h"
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

// The settings of one setting of asking, made once. Each run gets a refresher of its own: a run that cannot
// prove it stayed local stops every later run until the next launch, so on a refresher shared between inputs
// one input's verdict would follow from another's. A fresh one judges by the output, the exit status and the
// setting alone.
struct World {
    explicit World(bool askUsage)
        : defaults(QDir(fuzz::home()).filePath(askUsage ? QStringLiteral("ask.json") : QStringLiteral("quiet.json"))) {
        settings.setClaudeAskUsage(askUsage);
    }
    Defaults defaults;
    AppSettings settings{defaults};
    HomeAccess access{defaults};
};

// The problem the refresher states once a run with this output and exit status has ended and been judged.
std::optional<QString> verdict(World& world, int status, const QByteArray& output) {
    ClaudeUsageRefresher refresher{world.settings, world.access, [] {}};
    ClaudeCodeRunner* runner = refresher.findChild<ClaudeCodeRunner*>();
    FUZZ_CHECK(runner != nullptr);
    emit runner->finished(status, output);
    // A clean run is judged by a read of .claude.json on the background pool; its answer arrives as an event.
    backgroundPool().waitForDone();
    QCoreApplication::sendPostedEvents();
    return refresher.problem();
}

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
    // The refresher's timers and the answers of its background reads need an application object.
    static QCoreApplication app(*argc, *argv);
    // Judging a run reads .claude.json in the real home folder: the temporary one stands in for it.
    HomeAccess::setRealHomeOverride(fuzz::home());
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
            const std::optional<QString> problem = verdict(*world, status, output);
            if (!local) {
                // Without the proof the run counts as not local, whatever else it says.
                FUZZ_CHECK(problem == ClaudeUsageRefresher::unverifiableText ||
                           problem == ClaudeUsageRefresher::notLocalText);
                continue;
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
