/*
 * Drives the submitter against a scanner whose passes are scripted, so no element tree is needed.
 * Each pass records the prompt it was given and returns what answer yields for its number. The
 * tests then read the recorded prompts, the pauses on the fake clock and the press count to see
 * when the submitter may press, when it only watches and when it gives up.
 */
#include "claude_fakes.h"

#include "core/agents/claude_cowork_submitter.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const Url chatLink = *Url::parse(QStringLiteral("claude://claude.ai/chat/11111111-1111-4111-8111-111111111111"));

ClaudeCoworkScanResult found()
{
    ClaudeCoworkScanResult r;
    r.conversations.insert(id, chatLink);
    return r;
}

// The lambdas keep a pointer to this object, so a Harness must not be copied or moved. Members are
// built in the order written: the scanner needs the fakes above it, and the submitter needs the
// scanner.
struct Harness {
    QList<std::optional<QString>> prompts;
    std::function<ClaudeCoworkScanResult(int pass)> answer = [](int) { return ClaudeCoworkScanResult{}; };
    std::shared_ptr<FakeClaudeAccessibility> accessibility = std::make_shared<FakeClaudeAccessibility>();
    std::shared_ptr<FakeClaudeClock> clock = std::make_shared<FakeClaudeClock>();
    std::shared_ptr<FakeClaudeWorkspace> workspace = std::make_shared<FakeClaudeWorkspace>();
    std::shared_ptr<ClaudeCoworkScanner> scanner = std::make_shared<ClaudeCoworkScanner>(
        accessibility, clock, [this](qint64, QStringList, std::optional<QString> prompt) {
            prompts.append(prompt);
            // The prompt is appended first, so passes are numbered from 1.
            return answer(int(prompts.size()));
        });
    ClaudeCoworkSubmitter submitter{workspace, accessibility, clock, scanner};
    int presses = 0;
    // Starts unpressed. It outlives a single submit call, which is how a later submission knows
    // that the press has been made.
    std::shared_ptr<ClaudeCoworkAttempt> attempt = std::make_shared<ClaudeCoworkAttempt>(false, [this] { ++presses; });

    Harness() { workspace->running = 99; }
    std::optional<Url> submit(int polls) { return runTask(submitter.submit(QStringLiteral("P"), id, attempt, polls)); }
};

} // namespace

TEST(ClaudeCoworkSubmitter, NothingWithoutTrustOrPolls)
{
    Harness h;
    h.accessibility->trusted = false;
    EXPECT_EQ(h.submit(12), std::nullopt);
    h.accessibility->trusted = true;
    EXPECT_EQ(h.submit(0), std::nullopt);
    // Both refusals come before any pause or pass, so the caller is not held up.
    EXPECT_TRUE(h.clock->sleeps.isEmpty());
    EXPECT_TRUE(h.prompts.isEmpty());
}

TEST(ClaudeCoworkSubmitter, VisibleConversationReturnsAtOnce)
{
    Harness h;
    h.answer = [](int) { return found(); };
    EXPECT_EQ(h.submit(12), chatLink);
    EXPECT_TRUE(h.clock->sleeps.isEmpty());
    EXPECT_EQ(h.presses, 0);
}

TEST(ClaudeCoworkSubmitter, PressesOnceThenOnlyWatches)
{
    Harness h;
    h.answer = [](int pass) {
        ClaudeCoworkScanResult r;
        // Pass 1 presses, pass 2 finds nothing and pass 3 shows the conversation. That gives
        // prompts P, none, none and two pauses of 500.
        r.didPress = pass == 1;
        if (pass == 3)
            r.conversations.insert(id, chatLink);
        return r;
    };
    EXPECT_EQ(h.submit(12), chatLink);
    EXPECT_EQ(h.presses, 1);
    EXPECT_TRUE(h.attempt->pressed);
    EXPECT_EQ(h.prompts, (QList<std::optional<QString>>{QStringLiteral("P"), std::nullopt, std::nullopt}));
    EXPECT_EQ(h.clock->sleeps, (QList<qint64>{500, 500}));
    // A later submission with the same attempt never passes the prompt.
    h.answer = [](int) { return ClaudeCoworkScanResult{}; };
    EXPECT_EQ(h.submit(2), std::nullopt);
    EXPECT_EQ(h.prompts.mid(3), (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
}

TEST(ClaudeCoworkSubmitter, FailedPressMayBeRetried)
{
    Harness h;
    EXPECT_EQ(h.submit(2), std::nullopt);
    EXPECT_FALSE(h.attempt->pressed);
    // No pass reported a press, so the attempt stays open and the second pass gets the prompt
    // again.
    EXPECT_EQ(h.prompts, (QList<std::optional<QString>>{QStringLiteral("P"), QStringLiteral("P")}));
}

TEST(ClaudeCoworkSubmitter, ClaudeNotRunningStillPauses)
{
    Harness h;
    h.workspace->running.reset();
    const qint64 start = h.clock->current;
    EXPECT_EQ(h.submit(12), std::nullopt);
    // Each of the 12 polls pauses for 500 even with no process to scan, 6000 in all, so the polls
    // can't rush by while the application is absent.
    EXPECT_EQ(h.clock->sleeps.size(), 12);
    EXPECT_EQ(h.clock->current - start, 6000);
    EXPECT_TRUE(h.prompts.isEmpty());
}

TEST(ClaudeCoworkSubmitter, CurrentConversationURLs)
{
    Harness h;
    EXPECT_TRUE(runTask(h.submitter.currentConversationURLs({})).isEmpty());
    // An empty list is answered before the running process is even looked up.
    EXPECT_EQ(h.workspace->processLookups, 0);
    h.answer = [](int) { return found(); };
    EXPECT_EQ(*runTask(h.submitter.currentConversationURLs({id})).constFind(id), chatLink);
    // The pass is made without a prompt, so asking for links can't press anything.
    EXPECT_EQ(h.prompts, (QList<std::optional<QString>>{std::nullopt}));
    h.accessibility->trusted = false;
    EXPECT_TRUE(runTask(h.submitter.currentConversationURLs({id})).isEmpty());
    h.accessibility->trusted = true;
    h.workspace->running.reset();
    EXPECT_TRUE(runTask(h.submitter.currentConversationURLs({id})).isEmpty());
}

TEST(ClaudeCoworkSubmitter, CancelledSubmissionStopsPolling)
{
    Harness h;
    auto token = std::make_shared<std::atomic<bool>>(false);
    // Sets the token from inside the first pass. Of the 12 polls allowed, only that one may reach
    // the scanner.
    h.answer = [token](int) {
        token->store(true);
        return ClaudeCoworkScanResult{};
    };
    EXPECT_EQ(runTask(h.submitter.submit(QStringLiteral("P"), id, h.attempt, 12, token)), std::nullopt);
    EXPECT_EQ(h.prompts.size(), 1);
}
