// What the Codex app server writes on its standard output: JSON lines,
// arriving in pieces cut where the input says, read by the coordinator's
// own line reader and handler (with a small line limit when the input asks
// for one); and the results of "thread/start" and "thread/list".
//
// The handler is reached through the coordinator's public receive(); a
// session without a child process and without progress reports keeps it
// from starting timers or processes.

#include "json_oracle.h"

#include "core/agents/codex_task_coordinator.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <vector>

TT_FUZZ_QUIET_QT

namespace {

using namespace tt;
using Session = CodexTaskCoordinator::Session;

class MemoryDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override { return values_.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values_.insert(key, value); }
    void remove(const QString& key) override { values_.remove(key); }

private:
    QMap<QString, QVariant> values_;
};

CodexTaskCoordinator& coordinator()
{
    static CodexTaskCoordinator instance(std::make_shared<MemoryDefaults>(),
                                         CodexExecutableLocator::SearchRoots{});
    return instance;
}

struct Observed {
    std::optional<AgentTaskOutcome> outcome;
    QString lastAgentMessage;
    bool reading = false;
    bool terminal = false;
    bool awaiting = false;
    bool operator==(const Observed&) const = default;
};

// Feeds the pieces as the coordinator's read callback does: only while the
// session still reads.
Observed run(const std::string& stream, const std::vector<size_t>& cuts, qsizetype lineLimit, bool awaiting)
{
    coordinator().setMaxLineLength(lineLimit);
    const auto session = std::make_shared<Session>(QStringLiteral("page"), false);
    session->reading = true;
    session->awaitingTurnCompletion = awaiting;
    size_t from = 0;
    for (const size_t cut : cuts) {
        if (!session->reading) {
            break;
        }
        if (cut > from) {
            coordinator().receive(QByteArray(stream.data() + from, qsizetype(cut - from)), session);
        }
        from = cut;
    }
    return Observed{session->declaredOutcome, session->lastAgentMessage, session->reading, session->reachedTerminalState,
                    session->awaitingTurnCompletion};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int mode = provider.ConsumeIntegralInRange<int>(0, 5);
    if (mode == 4 || mode == 5) {
        const std::string rest = provider.ConsumeRemainingBytesAsString();
        const QByteArray result(rest.data(), qsizetype(rest.size()));
        if (mode == 4) {
            fuzz::checkDocument<ThreadStartResult>(result, json::Context{});
        } else {
            fuzz::checkDocument<ThreadListResult>(result, json::Context{});
        }
        return 0;
    }
    const qsizetype lineLimit = mode == 0 ? provider.ConsumeIntegralInRange<qsizetype>(1, 256)
                                          : CodexTaskCoordinator::defaultMaxLineLength;
    const bool awaiting = provider.ConsumeBool();
    const auto [stream, cuts] = tt::fuzz::cutStream(provider, 8);

    const Observed inPieces = run(stream, cuts, lineLimit, awaiting);
    const Observed atOnce = run(stream, {stream.size()}, lineLimit, awaiting);
    fuzz::require(inPieces == atOnce, "the cuts changed what the coordinator made of the lines");
    if (atOnce.outcome) {
        fuzz::require(declaredTaskOutcome(atOnce.lastAgentMessage) == atOnce.outcome,
                      "an outcome that the last agent message does not declare");
    }
    return 0;
}
