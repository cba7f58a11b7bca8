/*
 * Exercises the fakes used for credentials, HTTP, selection reading and blocking points, along
 * with the runTask helper. Scripted answers are queued in advance and used up in order; some fakes
 * then fall back to a standing answer that repeats. Coroutines are driven to their result by
 * runTask, except in the Gate test, which holds the tasks itself so that it can watch them while
 * suspended.
 */
#include "core/models/orlin_error.h"
#include "support/gate.h"
#include "support/in_memory_credential_store.h"
#include "support/run_task.h"
#include "support/scripted_answers.h"
#include "support/scripted_http_transport.h"
#include "support/scripted_selection_reader.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace tt;
using tt::test::runTask;

namespace {

// Dereferences the parse result without a check, so the text must be a valid URL.
Url url(const char* text)
{
    return *Url::parse(QString::fromLatin1(text));
}

} // namespace

TEST(ScriptedAnswers, queuedAnswersComeFirstThenTheStandingOne)
{
    test::ScriptedAnswers<int> answers;
    // No int can be made up, so an empty script throws logic_error; the void version below
    // succeeds by default instead.
    EXPECT_THROW(answers.next("count"), std::logic_error);
    answers.push(1);
    answers.pushError(OrlinError::accessDenied());
    // Set after the queue was filled, yet 1 and the error still come first. Only the third call
    // reaches 7, which then repeats.
    answers.always(7);
    EXPECT_EQ(answers.next("count"), 1);
    EXPECT_THROW(answers.next("count"), OrlinError);
    EXPECT_EQ(answers.next("count"), 7);
    EXPECT_EQ(answers.next("count"), 7);

    test::ScriptedAnswers<void> outcomes;
    EXPECT_NO_THROW(outcomes.next());
    outcomes.pushSuccess();
    outcomes.pushError(OrlinError::storeCorrupted());
    EXPECT_NO_THROW(outcomes.next());
    EXPECT_THROW(outcomes.next(), OrlinError);
    // Replaces the default success as the standing outcome, so both calls that follow throw until
    // alwaysSucceed is set.
    outcomes.alwaysFail(OrlinError::keychainFailure(-1));
    EXPECT_THROW(outcomes.next(), OrlinError);
    EXPECT_THROW(outcomes.next(), OrlinError);
    outcomes.alwaysSucceed();
    EXPECT_NO_THROW(outcomes.next());
}

TEST(InMemoryCredentialStore, keepsReplacesAndForgetsTheToken)
{
    test::InMemoryCredentialStore store;
    EXPECT_EQ(runTask(store.readToken()), std::nullopt);
    runTask(store.saveToken(QStringLiteral("secret_a")));
    runTask(store.saveToken(QStringLiteral("secret_b")));
    EXPECT_EQ(runTask(store.readToken()), "secret_b");
    EXPECT_EQ(runTask(store.readToken()), "secret_b") << "reading must not use the token up";
    runTask(store.deleteToken());
    // The second delete finds no token and must still succeed. It is counted too, hence a
    // deleteCount of 2.
    runTask(store.deleteToken());
    EXPECT_EQ(store.token, std::nullopt);
    EXPECT_EQ(store.saveCount, 2);
    EXPECT_EQ(store.deleteCount, 2);
}

TEST(InMemoryCredentialStore, failsAsScriptedWithoutChangingTheToken)
{
    test::InMemoryCredentialStore store(QStringLiteral("kept"));
    // The queued failure hits only the first save, so the second save below goes through; the
    // standing one keeps applying to deletes.
    store.saveFailures.pushError(OrlinError::keychainFailure(-25308));
    store.deleteFailures.alwaysFail(OrlinError::keychainFailure(-25293));
    try {
        runTask(store.saveToken(QStringLiteral("new")));
        FAIL() << "save did not fail";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, OrlinError::keychainFailure(-25308));
    }
    EXPECT_THROW(runTask(store.deleteToken()), OrlinError);
    EXPECT_EQ(store.token, "kept");
    runTask(store.saveToken(QStringLiteral("new")));
    EXPECT_EQ(runTask(store.readToken()), "new");
}

TEST(ScriptedHTTPTransport, answersInOrderAndRecordsRequests)
{
    test::ScriptedHTTPTransport transport;
    transport.enqueue(200, "{}", {{QStringLiteral("content-type"), QStringLiteral("application/json")}});
    transport.enqueueError(OrlinError::transportFailure(QStringLiteral("offline")));
    // A handler computes its response from the request, here by echoing the body.
    transport.enqueueHandler([](const HTTPRequest& request) {
        return HTTPResponse{201, {}, request.body.value_or(QByteArray())};
    });

    const HTTPRequest get{HTTPMethod::get, url("https://api.example.com/a"), {{QStringLiteral("X"), QStringLiteral("1")}}};
    const HTTPRequest post{HTTPMethod::post, url("https://api.example.com/b"), {}, QByteArray("echo")};

    const HTTPResponse first = runTask(transport.send(get));
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.headers.value(QStringLiteral("content-type")), "application/json");
    EXPECT_THROW(runTask(transport.send(post)), OrlinError);
    const HTTPResponse third = runTask(transport.send(post));
    EXPECT_EQ(third.statusCode, 201);
    EXPECT_EQ(third.body, "echo");

    // The send that threw is recorded as well, so three requests match the three answers used up.
    ASSERT_EQ(transport.requests().size(), 3u);
    EXPECT_EQ(transport.requests()[0], get);
    EXPECT_EQ(transport.requests()[1], post);
    EXPECT_EQ(transport.remaining(), 0u);
}

TEST(ScriptedHTTPTransport, anUnexpectedRequestFailsTheTest)
{
    test::ScriptedHTTPTransport transport;
    // The fake both reports a test failure and throws. The outer macro expects exactly one
    // non-fatal failure containing the given text, while the inner EXPECT_THROW takes the
    // exception.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW(runTask(transport.send(HTTPRequest{HTTPMethod::patch, url("https://x.example/p"), {}})),
                     std::logic_error),
        "unexpected HTTP request: PATCH https://x.example/p");
    EXPECT_EQ(transport.requests().size(), 1u);
}

namespace {

// The short sleep suspends the coroutine, so its value or error arrives only after the event loop
// has run.
QCoro::Task<int> valueAfterWait(bool fail)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (fail) {
        throw OrlinError::invalidResponse();
    }
    co_return 5;
}

QCoro::Task<void> failAtOnce()
{
    throw OrlinError::invalidTitle();
    // Never reached, but its presence makes the function a coroutine. Without it the throw would
    // leave the call itself instead of being stored in the task.
    co_return;
}

} // namespace

TEST(RunTask, returnsValuesAndRethrowsErrorsBeforeAndAfterSuspending)
{
    EXPECT_EQ(runTask(valueAfterWait(false)), 5);
    EXPECT_THROW(runTask(valueAfterWait(true)), OrlinError);
    EXPECT_THROW(runTask(failAtOnce()), OrlinError);
}

TEST(ScriptedSelectionReader, givesQueuedOutcomesThenTheStandingOne)
{
    test::ScriptedSelectionReader reader;
    const SourceContext safari{QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"), 42, std::nullopt};
    reader.enqueue(SelectionOutcome::success(QStringLiteral(" picked "), safari));
    EXPECT_EQ(runTask(reader.readSelection()), SelectionOutcome::success(QStringLiteral(" picked "), safari));
    // With the queue empty and no standing outcome set yet, the reader falls back to noSelection
    // with an unknown source.
    EXPECT_EQ(runTask(reader.readSelection()),
              SelectionOutcome::unavailable(SelectionFailureReason::noSelection, SourceContext::unknown()));
    reader.always(SelectionOutcome::unavailable(SelectionFailureReason::permissionDenied, safari));
    EXPECT_EQ(runTask(reader.readSelection()).asUnavailable()->reason, SelectionFailureReason::permissionDenied);
    EXPECT_EQ(runTask(reader.readSelection()), SelectionOutcome::unavailable(SelectionFailureReason::permissionDenied, safari))
        << "the standing outcome must not be used up";
    EXPECT_EQ(reader.readCount(), 4);
}

namespace {

// Holds references, so the gate and the vector must outlive the task; the test declares both
// before its tasks.
QCoro::Task<void> passGate(test::Gate& gate, std::vector<int>& order, int id)
{
    co_await gate.wait();
    order.push_back(id);
}

} // namespace

TEST(Gate, holdsWaitersUntilOpenedAndReleasesThemInArrivalOrder)
{
    test::Gate gate;
    std::vector<int> order;
    // The tasks are kept in variables because runTask would wait for an end that cannot come while
    // the gate is closed. Each call runs up to its wait at once, which is why two waiters are
    // counted below.
    auto first = passGate(gate, order, 1);
    auto second = passGate(gate, order, 2);
    EXPECT_EQ(gate.waiting(), 2);
    EXPECT_TRUE(order.empty());
    // Resumes only those already waiting, and does so within the call, so the order can be checked
    // straight after.
    gate.releaseWaiters();
    EXPECT_EQ(order, (std::vector{1, 2}));
    auto third = passGate(gate, order, 3);
    EXPECT_EQ(gate.waiting(), 1); // still closed for later arrivals
    gate.open();
    // An open gate lets this one through without waiting, so 4 lands behind 3, which open() has
    // just resumed.
    auto fourth = passGate(gate, order, 4);
    EXPECT_EQ(order, (std::vector{1, 2, 3, 4}));
}
