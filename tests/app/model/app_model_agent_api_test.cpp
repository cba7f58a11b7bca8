// The agent API switch, its token and records created by agents.

#include "app_model_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <set>
#include <vector>

namespace tt::test {
namespace {

// Tests the switch for the agent API, the token behind it and the records agents create. The
// fixture appends each (enabled, token) pair the model reports to one list, calls, so a test can
// tell a change that was announced from one that was only stored. Tests install this hook, sign in
// through signedInLoad() where an account is needed, and clear the list before the step they
// measure, because attaching an account can report too. runTask() runs a coroutine to its end,
// while settle() waits for work that goes on after the answer, such as delivery and list reloads.
struct APIFixture : ModelFixture {
    std::vector<std::pair<bool, std::optional<QString>>> calls;
    AppModel& make()
    {
        AppModel& model = build();
        // Set before any sign-in, so the report made while an account attaches is recorded as
        // well.
        model.onAgentAPIConfigurationChanged = [this](bool enabled, std::optional<QString> token) {
            calls.emplace_back(enabled, token);
        };
        return model;
    }
};

// How many record lists the model publishes from now on.
std::shared_ptr<int> countListsMade(AppModel& model)
{
    auto lists = std::make_shared<int>(0);
    // The signal alone does not prove a new list, so the revision is compared with the last one
    // seen. With 5 seen, a signal at 5 adds nothing and a signal at 6 adds one. The counter is
    // shared because the connection may outlive the caller's copy.
    QObject::connect(&model, &AppModel::recordsChanged, [&model, lists, shown = model.cloudRecords().revision()]() mutable {
        if (model.cloudRecords().revision() != shown) {
            shown = model.cloudRecords().revision();
            ++*lists;
        }
    });
    return lists;
}

bool isToken(const QString& text)
{
    // The anchors make the whole text count: exactly 64 lowercase hex digits, so an uppercase
    // digit or a shorter token fails.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

TEST(AppModelAgentAPI, switchingOnAndOff)
{
    APIFixture f;
    AppModel& model = f.make();
    runTask(model.setAgentAPIEnabled(true));
    EXPECT_EQ(f.status(), AppModel::signInBeforeAgentAPIMessage());
    EXPECT_FALSE(model.agentAPIEnabled());
    EXPECT_TRUE(f.calls.empty());
    // An invalid value means the key was never written, which a stored false would not show. The
    // refusal must leave no trace in the settings.
    EXPECT_FALSE(f.defaults->value(QStringLiteral("orlin.agentAPIEnabled")).isValid());

    f.signedInLoad(account(1));
    f.calls.clear();
    runTask(model.setAgentAPIEnabled(true));
    EXPECT_TRUE(model.agentAPIEnabled());
    EXPECT_EQ(f.defaults->value(QStringLiteral("orlin.agentAPIEnabled")).toBool(), true);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_TRUE(f.calls[0].first);
    ASSERT_TRUE(f.calls[0].second);
    EXPECT_TRUE(isToken(*f.calls[0].second));
    // The reported token and the stored one must be equal, otherwise agents given the stored token
    // would be turned away.
    EXPECT_EQ(f.agentToken->token, f.calls[0].second);

    runTask(model.setAgentAPIEnabled(true));
    EXPECT_EQ(f.calls.size(), 1u) << "no change, no call";

    // Marks the API as running without an error, so that the check after switching off sees this
    // state really being cleared.
    model.setAgentAPIState(true, std::nullopt);
    // Switching on needs an account, but switching off must work without one, or a signed-out user
    // could not stop the API.
    runTask(model.signOut());
    f.calls.clear();
    runTask(model.setAgentAPIEnabled(false));
    EXPECT_FALSE(model.agentAPIEnabled());
    EXPECT_FALSE(model.agentAPIIsRunning());
    EXPECT_EQ(f.defaults->value(QStringLiteral("orlin.agentAPIEnabled")).toBool(), false);
    ASSERT_EQ(f.calls.size(), 1u);
    // A switch-off is reported without a token, and repeating it below reports nothing more.
    EXPECT_EQ(f.calls[0], std::make_pair(false, std::optional<QString>()));
    runTask(model.setAgentAPIEnabled(false));
    EXPECT_EQ(f.calls.size(), 1u);
}

TEST(AppModelAgentAPI, attachingAnAccountStartsAnEnabledAPIWithTheStoredToken)
{
    APIFixture f;
    const QString token(64, QLatin1Char('a'));
    // Token and setting are in place before the model is built, as after a restart with the API
    // left on.
    f.agentToken->token = token;
    f.defaults->setValue(QStringLiteral("orlin.agentAPIEnabled"), true);
    f.make();
    f.signedInLoad(account(1));
    ASSERT_FALSE(f.calls.empty());
    // Only the last report is compared, since it is the one that stands once the account is
    // attached.
    EXPECT_EQ(f.calls.back(), std::make_pair(true, std::optional<QString>(token)));
}

TEST(AppModelAgentAPI, tokenFailuresGoToTheirLines)
{
    APIFixture f;
    AppModel& model = f.make();
    f.signedInLoad(account(1));
    f.agentToken->readFailures.pushError(OrlinError::keychainFailure(-1));
    runTask(model.setAgentAPIEnabled(true));
    // A failed read while switching on is shown in the API's own error text and leaves the switch
    // off. The failed save below goes to the general status line instead.
    EXPECT_EQ(model.agentAPIError(), OrlinError::keychainFailure(-1).errorDescription());
    EXPECT_FALSE(model.agentAPIEnabled());

    f.agentToken->saveFailures.pushError(OrlinError::keychainFailure(-2));
    runTask(model.regenerateAgentAPIToken());
    EXPECT_EQ(f.status(), OrlinError::keychainFailure(-2).errorDescription());
}

TEST(AppModelAgentAPI, copyingAndRegenerating)
{
    APIFixture f;
    AppModel& model = f.make();
    // Runs signed out with no token stored, so copying has to create and store one before it can
    // fill the clipboard.
    runTask(model.copyAgentAPIConfiguration());
    ASSERT_EQ(f.clipboard.size(), 1u);
    ASSERT_TRUE(f.agentToken->token) << "copying makes the first token";
    EXPECT_EQ(f.clipboard[0],
              QStringLiteral("ORLIN_API_URL=http://127.0.0.1:32145\nORLIN_API_TOKEN=") + *f.agentToken->token);
    EXPECT_EQ(f.status(), QStringLiteral("Agent API URL and token copied."));

    const QString old = *f.agentToken->token;
    runTask(model.regenerateAgentAPIToken());
    EXPECT_NE(*f.agentToken->token, old);
    EXPECT_TRUE(isToken(*f.agentToken->token));
    EXPECT_TRUE(f.calls.empty()) << "the API is off: the new token is only stored";
    EXPECT_EQ(f.status(), QStringLiteral("Agent API token regenerated. Update any agents using the old token."));

    f.signedInLoad(account(1));
    runTask(model.setAgentAPIEnabled(true));
    f.calls.clear();
    runTask(model.regenerateAgentAPIToken());
    ASSERT_EQ(f.calls.size(), 1u);
    // With the API on, the same call also reports the new token, so that the old one stops being
    // used at once. Comparing with the stored token shows that both places got the same one.
    EXPECT_EQ(f.calls[0], std::make_pair(true, f.agentToken->token));
    EXPECT_EQ(f.status(), QStringLiteral("Agent API token regenerated. Update any agents using the old token."));
}

TEST(AppModelAgentAPI, createdRecordsAreListedAndQueued)
{
    APIFixture f;
    AppModel& model = f.make();
    try {
        // The refusal arrives as an exception out of runTask(), so reaching the next line is
        // itself a failure.
        runTask(model.createAgentRecord(draft(QStringLiteral("From an agent"))));
        ADD_FAILURE() << "signed out must refuse";
    } catch (const AgentAPIHandlerError& error) {
        EXPECT_EQ(error.statusCode(), 503);
        EXPECT_EQ(error.code(), QStringLiteral("sign_in_required"));
        EXPECT_EQ(error.message(), QStringLiteral("TackTrove must be signed in before agents can create records."));
    }

    f.signedInLoad(account(1));
    const AgentAPIRecordResponse response = runTask(model.createAgentRecord(draft(QStringLiteral("From an agent"))));
    EXPECT_EQ(response.title, QStringLiteral("From an agent"));
    // The delivery job is found under the record's own ID, the one the agent was given in its
    // answer.
    EXPECT_TRUE(model.recordDeliveryQueue().hasJob(response.id));
    EXPECT_EQ(model.recordDeliveryQueue().jobCount(), 1u);
    // Answered once stored; the list follows without holding the answer.
    ASSERT_TRUE(settle([&] { return model.cloudRecords().size() == 1u; }));
    EXPECT_EQ(model.cloudRecords()[0].record.id, response.id);
    ASSERT_TRUE(settle([&] { return model.recordDeliveryQueue().jobCount() == 0; }));
    EXPECT_EQ(f.transport->sent.back().recordID, response.id);
}

// Agents filing many records at once are answered record by record, and the
// library's list is made again once for the burst rather than once per
// record (each remaking costs the window its rows).
TEST(AppModelAgentAPI, aBurstOfCreatesRemakesTheListOnceForTheBurst)
{
    APIFixture f;
    AppModel& model = f.make();
    f.signedInLoad(account(1));
    // Both parts are needed: the queue can be empty while a sync still runs. Counting starts only
    // when both are quiet, so lists made by the sign-in are not counted.
    const auto idle = [&] { return model.recordDeliveryQueue().jobCount() == 0 && !model.isCloudSyncing(); };
    ASSERT_TRUE(settle(idle));
    const std::shared_ptr<int> lists = countListsMade(model);

    // The backend holds the first record pushed: the burst's delivery
    // passes wait behind it, and the lists made meanwhile are the creates'.
    f.transport->holdNextApply();
    constexpr int burst = 20;
    // A QCoro task starts running when it is called, so all 20 creates are under way before the
    // first answer is awaited.
    std::vector<QCoro::Task<AgentAPIRecordResponse>> creates;
    for (int i = 0; i < burst; ++i)
        creates.push_back(model.createAgentRecord(draft(QStringLiteral("Agent task %1").arg(i))));
    // A set drops repeated IDs, so a size of 20 proves that each create made a record of its own.
    std::set<QUuid> answered;
    for (auto& create : creates)
        answered.insert(runTask(std::move(create)).id);
    EXPECT_EQ(answered.size(), std::size_t(burst));
    ASSERT_TRUE(settle([&] { return model.cloudRecords().size() == std::size_t(burst); }));
    // The first push is still held here, so the single list counted next cannot come from a
    // finished delivery.
    EXPECT_TRUE(f.transport->isHolding());
    EXPECT_EQ(*lists, 1);

    f.transport->release();
    ASSERT_TRUE(settle(idle));
    std::set<QUuid> listed;
    for (const LocalRecordEnvelope& envelope : model.cloudRecords())
        listed.insert(envelope.record.id);
    // Delivery may rewrite the records but must not lose one or give it another ID.
    EXPECT_EQ(listed, answered);
}

// With sync switched off the list still follows a burst of creates in
// reloads spaced apart, not one whole remaking per record: each create's
// delivery finishes before the next create arrives, as agents on a few
// connections send them.
TEST(AppModelAgentAPI, aBurstOfCreatesWithSyncOffRemakesTheListAFewTimes)
{
    APIFixture f;
    AppModel& model = f.make();
    f.signedInLoad(account(1));
    runTask(model.setCloudSyncEnabled(false));
    ASSERT_TRUE(settle([&] { return model.recordDeliveryQueue().jobCount() == 0 && !model.isCloudSyncing(); }));
    const std::shared_ptr<int> lists = countListsMade(model);

    constexpr int burst = 200;
    const std::size_t sentBefore = f.transport->sent.size();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < burst; ++i) {
        runTask(model.createAgentRecord(draft(QStringLiteral("Agent task %1").arg(i))));
        // Emptying the queue after each create keeps the creates apart, so the list cannot be
        // saved from remaking by one long delivery.
        ASSERT_TRUE(settle([&] { return model.recordDeliveryQueue().jobCount() == 0; }));
    }
    const qint64 burstMs = elapsed.elapsed();
    ASSERT_TRUE(settle([&] { return model.cloudRecords().size() == std::size_t(burst); }));
    // Reloads of a burst start at least 200 ms apart, the first at once.
    EXPECT_LE(*lists, 2 + int(burstMs / 200)) << "burst took " << burstMs << " ms";
    // The jobs left the queue, yet nothing reached the transport, because sync is off.
    EXPECT_EQ(f.transport->sent.size(), sentBefore);
}

TEST(AppModelAgentAPI, aRequestDuringAttachmentIsNotReady)
{
    APIFixture f;
    AppModel& model = f.make();
    f.authClient->signInAnswers.push(account(1));
    // The sign-in publishes its state before the account is attached; a
    // request arriving in between finds no record service yet.
    std::optional<QString> code;
    // The request is made from inside the signal, the only place where the test can act between
    // the two steps of signing in. Once code is set, later signals do nothing.
    QObject::connect(&model, &AppModel::changed, [&] {
        if (!code && model.authenticationState().account() && !model.hasAttachedAccount()) {
            try {
                runTask(model.createAgentRecord(draft(QStringLiteral("Early"))));
                code = QStringLiteral("created");
            } catch (const AgentAPIHandlerError& error) {
                code = error.code();
                EXPECT_EQ(error.message(), QStringLiteral("TackTrove is still preparing the account record store."));
            }
        }
    });
    runTask(model.signIn(QStringLiteral("a@b.co"), QStringLiteral("pw")));
    // An empty code would mean that the gap was never seen, and "created" that the request was
    // wrongly accepted.
    EXPECT_EQ(code, QStringLiteral("not_ready"));
}

} // namespace
} // namespace tt::test
