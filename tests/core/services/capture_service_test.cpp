/*
 * Exercises the service that stores captures and delivers them to Notion, running it against fakes
 * for the store, the token, Notion, the clock and the identifiers. A PipelineWorld bundles these
 * fakes around one service. A test queues the answers or failures it wants, runs the service's
 * task to its end with runTask, then compares the returned capture with what the store holds and
 * with the calls Notion received. Queued results are used up in order, so they must be in place
 * before the call they are meant for, and a failure for the store must be queued after the test
 * has stored its own capture. The tests go from storing through single deliveries and their
 * failures to lost writes and overlapping deliveries.
 */
#include "pipeline_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tt;
using namespace tt::test;

namespace {

// Expected both for the error that says outright that the outcome is unknown and for a foreign
// exception thrown while a success answer is read, so the two cannot drift apart in wording.
const QString kAmbiguousText = QStringLiteral(
    "TackTrove could not confirm whether Notion accepted this capture. Check Notion before retrying.");

// The capture's state after a delivery must be what the store holds too.
void expectStored(const PipelineWorld& world, const Capture& capture)
{
    // Looks the capture up by its own identifier, so a result whose identifier had changed would
    // fail here too.
    const std::optional<Capture> stored = world.repository->capture(capture.id);
    // Guards the dereference below. A failed ASSERT returns from this helper only, so the calling
    // test carries on with its remaining checks.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, capture);
}

} // namespace

TEST(CaptureServiceEnqueue, takesTheIdentifierThenTheTimeAndStoresAPendingCapture)
{
    // Each test builds its own world, because queued results, counters and stored captures would
    // otherwise carry over from one test to the next.
    PipelineWorld world;
    const Capture capture = runTask(world.service->enqueue(sampleDraft(QStringLiteral("  Title  "))));

    // The first identifier issued in this world belongs to the capture, so nothing else may draw
    // from the source before it.
    EXPECT_EQ(capture.id, SequentialUUIDs::nth(1));
    EXPECT_EQ(capture.title, QStringLiteral("Title"));
    // The world's clock moves only when a test advances it, so a reading taken here is exactly the
    // starting time.
    EXPECT_EQ(capture.createdAt, FakeClock::defaultStart());
    EXPECT_EQ(capture.delivery, DeliveryState::pending);
    EXPECT_TRUE(capture.attempts.empty());
    expectStored(world, capture);
    EXPECT_TRUE((world.notion->count(Requirement::deliver) == 0));
}

// A clock one second further on every reading, noting how many identifiers
// had been made when it was read.
class SteppingClock final : public DateProviding {
public:
    // Must share the very source the service draws from, otherwise issued() would say nothing
    // about the order of the service's own steps.
    explicit SteppingClock(std::shared_ptr<SequentialUUIDs> uuids) : uuids_(std::move(uuids)) {}
    QDateTime now() const override
    {
        // The push comes before the size is taken, so the first reading is start + 1 s, the second
        // start + 2 s, and no reading equals the bare start.
        identifiersAtReading.push_back(uuids_->issued());
        return FakeClock::defaultStart().addSecs(qint64(identifiersAtReading.size()));
    }
    // Mutable because now() is const in the interface, yet each reading has to leave a trace. The
    // element at index i is the number of identifiers issued when reading i was taken.
    mutable std::vector<quint64> identifiersAtReading;

private:
    std::shared_ptr<SequentialUUIDs> uuids_;
};

TEST(CaptureServiceEnqueue, identifierBeforeTimeAndADeliveryReadsTheClockAtStartAndEnd)
{
    PipelineWorld world;
    auto clock = std::make_shared<SteppingClock>(world.uuids);
    // Built by hand over the world's fakes so that only the clock differs. The world's own service
    // would still read the clock that stands still.
    CaptureService service(world.repository, world.credentials, world.notion, clock, world.uuids);
    world.notion->deliverResults.push(pageReference(QStringLiteral("page-1")));

    const Capture capture = runTask(service.confirm(sampleDraft()));

    // Three readings in all: one for the creation, one at the start of the attempt and one at its
    // end. The first entry being 1 and not 0 shows that the identifier was taken before the time.
    EXPECT_EQ(clock->identifiersAtReading, (std::vector<quint64>{1, 1, 1}));
    EXPECT_EQ(capture.createdAt, FakeClock::defaultStart().addSecs(1));
    ASSERT_EQ(capture.attempts.size(), 1u);
    EXPECT_EQ(capture.attempts[0].startedAt, FakeClock::defaultStart().addSecs(2));
    // Notion is handed the capture as it was marked at the start of the attempt, so it carries the
    // second reading, while the returned capture below carries the third.
    EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].capture->updatedAt, FakeClock::defaultStart().addSecs(2));
    EXPECT_EQ(capture.attempts[0].finishedAt, FakeClock::defaultStart().addSecs(3));
    EXPECT_EQ(capture.updatedAt, FakeClock::defaultStart().addSecs(3));
    EXPECT_EQ(world.uuids->issued(), 1u) << "an attempt's identifier is not taken from the identifier source";
}

TEST(CaptureServiceEnqueue, invalidDraftOrStoreFailureReachesTheCallerAndNothingIsDelivered)
{
    PipelineWorld world;
    // A title of nothing but white space is refused before anything is written, which the empty
    // store in the next line confirms.
    EXPECT_THROW(runTask(world.service->confirm(sampleDraft(QStringLiteral(" \n")))), OrlinError);
    EXPECT_TRUE(world.repository->document.captures.empty());

    world.repository->upsertFailures.pushError(OrlinError::unsupportedStoreVersion(3));
    // EXPECT_THROW checks only the type. Catching by hand lets the error be compared by value, so
    // a different OrlinError put in place of the store's own would be noticed.
    try {
        runTask(world.service->confirm(sampleDraft()));
        ADD_FAILURE() << "a failed store write was not reported";
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, OrlinError::unsupportedStoreVersion(3));
    }
    EXPECT_TRUE(world.repository->document.captures.empty());
    EXPECT_TRUE((world.notion->count(Requirement::deliver) == 0));
}

TEST(CaptureServiceConfirm, deliversWhenConnectedAndOnlyStoresOtherwise)
{
    {
        PipelineWorld world;
        // The answer carries both an identifier and an address, and both must end up on the
        // capture.
        world.notion->deliverResults.push(pageReference(QStringLiteral("page-1"), QStringLiteral("https://notion.so/p1")));
        const Capture capture = runTask(world.service->confirm(sampleDraft()));
        EXPECT_EQ(capture.delivery, DeliveryState::delivered);
        EXPECT_EQ(capture.remotePageID, QStringLiteral("page-1"));
        ASSERT_TRUE(capture.remotePageURL.has_value());
        EXPECT_EQ(capture.remotePageURL->text(), QStringLiteral("https://notion.so/p1"));
        ASSERT_EQ(world.notion->calls(Requirement::deliver).size(), 1u);
        EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].token, QStringLiteral("secret_token"));
        EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].destination->dataSourceName, QStringLiteral("TackTrove Tasks"));
        // The recorded call shows the state during the delivery, the returned capture the state
        // after it. Together they prove that the capture passes through `delivering` before it
        // becomes `delivered`.
        EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].capture->delivery, DeliveryState::delivering);
        expectStored(world, capture);
    }
    {
        PipelineWorld world;
        // Without destinations confirm stops after storing: the capture stays pending with no
        // attempt. Asking for a delivery directly in the same situation records a failed attempt
        // instead, as a later test shows.
        world.repository->document.destinations.reset();
        const Capture capture = runTask(world.service->confirm(sampleDraft()));
        EXPECT_EQ(capture.delivery, DeliveryState::pending);
        EXPECT_TRUE(capture.attempts.empty());
        EXPECT_TRUE((world.notion->count(Requirement::deliver) == 0));
    }
    {
        PipelineWorld world;
        // With false as second argument the connection is not looked at, even though this world is
        // fully connected. The read count of 0 shows that the token is left alone as well.
        const Capture capture = runTask(world.service->confirm(sampleDraft(), false));
        EXPECT_EQ(capture.delivery, DeliveryState::pending);
        EXPECT_EQ(world.credentials->readCount, 0);
        EXPECT_TRUE((world.notion->count(Requirement::deliver) == 0));
        expectStored(world, capture);
    }
}

TEST(CaptureServiceConfirm, bookmarkGoesToTheBookmarksDatabase)
{
    PipelineWorld world;
    world.notion->deliverResults.push(pageReference(QStringLiteral("page-b")));
    // Only the type of the draft differs from the earlier delivery, which went to the tasks
    // database, so the type alone decides the destination.
    runTask(world.service->confirm(sampleDraft(QStringLiteral("Link"), CaptureType::bookmark)));
    ASSERT_EQ(world.notion->calls(Requirement::deliver).size(), 1u);
    EXPECT_EQ(world.notion->calls(Requirement::deliver)[0].destination->dataSourceName, QStringLiteral("TackTrove Bookmarks"));
}

TEST(CaptureServiceConfigured, needsDestinationsAndANonEmptyToken)
{
    // One row per condition, each breaking a single thing while the rest stays in order. Only a
    // missing or empty token counts as none, so a single blank still gives true.
    const struct {
        const char* why;
        bool destinations;
        std::optional<QString> token;
        bool tokenReadFails;
        bool loadFails;
        bool expected;
    } cases[] = {
        {"everything there", true, QStringLiteral("t"), false, false, true},
        {"a blank token is not trimmed here", true, QStringLiteral(" "), false, false, true},
        {"no destinations", false, QStringLiteral("t"), false, false, false},
        {"no token", true, std::nullopt, false, false, false},
        {"empty token", true, QString(), false, false, false},
        {"token unreadable", true, QStringLiteral("t"), true, false, false},
        {"store unreadable", true, QStringLiteral("t"), false, true, false},
    };
    for (const auto& c : cases) {
        PipelineWorld world;
        if (!c.destinations) {
            world.repository->document.destinations.reset();
        }
        world.credentials->token = c.token;
        if (c.tokenReadFails) {
            world.credentials->readFailures.pushError(OrlinError::keychainFailure(-25300));
        }
        if (c.loadFails) {
            world.repository->failNextLoad(OrlinError::storeCorrupted());
        }
        // A failing token read or store load must come back as a plain false. An exception
        // escaping here would fail the test.
        EXPECT_EQ(runTask(world.service->isNotionConfigured()), c.expected) << c.why;
    }
}

// Every way a delivery can fail, and what the capture then says. Failures
// from which a retry can help leave the capture pending; an answer that
// leaves open whether Notion made the page leaves it failed, marked
// ambiguous, so that nothing sends it again by itself.
TEST(CaptureServiceDelivery, eachFailureBecomesTheCapturesStateAndNewestAttempt)
{
    struct Case {
        const char* why;
        // An exception_ptr lets one table hold errors of unrelated types, such as OrlinError and
        // std::runtime_error.
        std::exception_ptr error;
        DeliveryState state;
        DeliveryOutcome outcome;
        std::optional<qint64> statusCode;
        QString message;
    };
    const auto pending = DeliveryState::pending;
    const auto failed = DeliveryState::failed;
    const auto retryable = DeliveryOutcome::retryableFailure;
    const auto permanent = DeliveryOutcome::permanentFailure;
    const auto ambiguous = DeliveryOutcome::ambiguous;
    // Takes its argument by value with its exact type, which make_exception_ptr needs to keep the
    // thrown type intact.
    auto e = [](auto error) { return std::make_exception_ptr(error); };
    // A wait is rounded up to whole seconds, so 2.1 is shown as 3 and the user is not told to
    // retry too early. The status code is kept only for the two errors built with one, 503 and
    // 400. The text of a rejection is passed on as it is, whereas "socket closed" and "bad JSON"
    // are replaced by fixed wording.
    const Case cases[] = {
        {"rate limited", e(OrlinError::rateLimited(std::nullopt)), pending, retryable, std::nullopt,
         QStringLiteral("Notion is busy. Try again shortly.")},
        {"rate limited with a wait", e(OrlinError::rateLimited(2.1)), pending, retryable, std::nullopt,
         QStringLiteral("Notion is busy. Try again in 3 seconds.")},
        {"service unavailable", e(OrlinError::retryableServiceFailure(503)), pending, retryable, 503,
         QStringLiteral("Notion is temporarily unavailable. The capture remains safe in TackTrove.")},
        {"transport", e(OrlinError::transportFailure(QStringLiteral("socket closed"))), pending, retryable,
         std::nullopt, QStringLiteral("The network request failed. The capture remains safe in TackTrove.")},
        {"ambiguous", e(OrlinError::ambiguousDelivery()), failed, ambiguous, std::nullopt, kAmbiguousText},
        {"success answer unreadable", e(std::runtime_error("bad JSON in a 200 answer")), failed, ambiguous,
         std::nullopt, kAmbiguousText},
        {"rejected", e(OrlinError::permanentServiceFailure(400, QStringLiteral("Title is too long."))), failed,
         permanent, 400, QStringLiteral("Title is too long.")},
        {"not found", e(OrlinError::destinationNotFound()), failed, permanent, std::nullopt,
         QStringLiteral("The Notion parent page or a TackTrove database could not be found.")},
        {"bad token", e(OrlinError::authenticationFailed()), failed, permanent, std::nullopt,
         QStringLiteral("The Notion token is invalid or expired.")},
        {"no access", e(OrlinError::accessDenied()), failed, permanent, std::nullopt,
         QStringLiteral(
             "Share the Notion parent page and enable Read, Insert, and Update content for the integration.")},
        {"too long", e(OrlinError::contentTooLong()), failed, permanent, std::nullopt,
         QStringLiteral("The selected content is too long for one Notion item.")},
        {"no response", e(OrlinError::invalidResponse()), failed, permanent, std::nullopt,
         QStringLiteral("Notion returned an unreadable response.")},
        {"schema", e(OrlinError::incompatibleSchema({})), failed, permanent, std::nullopt,
         QStringLiteral("The Notion data source does not have the required TackTrove fields.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PipelineWorld world;
        Capture earlier = sampleCapture(1);
        // Gives the capture a page from before, so that the checks below can tell whether a failed
        // delivery wipes it.
        earlier.remotePageID = QStringLiteral("old-page");
        earlier.remotePageURL = Url::parse(QStringLiteral("https://notion.so/old"));
        world.store(earlier);
        pushFailure(world.notion->deliverResults, c.error);
        // Moves the clock off its starting time, so the times checked below must come from
        // readings made during the delivery.
        world.clock->advance(std::chrono::seconds(5));

        const Capture result = runTask(world.service->attemptDelivery(earlier));

        EXPECT_EQ(result.delivery, c.state);
        ASSERT_EQ(result.attempts.size(), 1u);
        const DeliveryAttempt& attempt = result.attempts.back();
        EXPECT_EQ(attempt.outcome, c.outcome);
        EXPECT_EQ(attempt.statusCode, c.statusCode);
        EXPECT_EQ(attempt.safeMessage, c.message);
        // Start and end coincide because nothing advances the clock while the delivery runs.
        EXPECT_EQ(attempt.startedAt, world.clock->now());
        EXPECT_EQ(attempt.finishedAt, world.clock->now());
        EXPECT_EQ(result.updatedAt, world.clock->now());
        // A failure says nothing about the page made before, so its identifier and address have to
        // survive.
        EXPECT_EQ(result.remotePageID, QStringLiteral("old-page"));
        EXPECT_EQ(result.remotePageURL, earlier.remotePageURL);
        expectStored(world, result);
    }
}

// Notion is not asked when the connection, the token or the store is missing;
// the attempt is recorded all the same.
TEST(CaptureServiceDelivery, failuresBeforeNotionAreRecordedWithoutAskingNotion)
{
    // The number of token reads reveals the order of the steps: the store is loaded and the
    // destinations checked first, so those rows expect 0, and only then is the token read once.
    // The last row differs from the ambiguous case: an unknown exception from the store comes
    // before Notion is asked, so no page can exist and the capture may stay pending.
    const struct {
        const char* why;
        bool destinations;
        std::optional<QString> token;
        std::exception_ptr tokenFailure;
        std::exception_ptr loadFailure;
        DeliveryState state;
        DeliveryOutcome outcome;
        QString message;
        int tokenReads;
    } cases[] = {
        {"no connection", false, QStringLiteral("t"), nullptr, nullptr, DeliveryState::failed,
         DeliveryOutcome::permanentFailure,
         QStringLiteral("Create the TackTrove Tasks and Bookmarks databases in Settings before delivering captures."),
         0},
        {"no token", true, std::nullopt, nullptr, nullptr, DeliveryState::failed, DeliveryOutcome::permanentFailure,
         QStringLiteral("Add your Notion integration token in Settings."), 1},
        {"empty token", true, QString(), nullptr, nullptr, DeliveryState::failed, DeliveryOutcome::permanentFailure,
         QStringLiteral("Add your Notion integration token in Settings."), 1},
        {"keychain", true, QStringLiteral("t"), std::make_exception_ptr(OrlinError::keychainFailure(-1)), nullptr,
         DeliveryState::failed, DeliveryOutcome::permanentFailure,
         QStringLiteral("TackTrove could not access the token in the keyring."), 1},
        {"store corrupted", true, QStringLiteral("t"), nullptr, std::make_exception_ptr(OrlinError::storeCorrupted()),
         DeliveryState::failed, DeliveryOutcome::permanentFailure,
         QStringLiteral("TackTrove could not read its local capture store."), 0},
        {"store fails otherwise", true, QStringLiteral("t"), nullptr,
         std::make_exception_ptr(std::runtime_error("disk")), DeliveryState::pending,
         DeliveryOutcome::retryableFailure,
         QStringLiteral("The network request failed. The capture remains safe in TackTrove."), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PipelineWorld world;
        if (!c.destinations) {
            world.repository->document.destinations.reset();
        }
        world.credentials->token = c.token;
        if (c.tokenFailure) {
            pushFailure(world.credentials->readFailures, c.tokenFailure);
        }
        if (c.loadFailure) {
            pushFailure(world.repository->loadFailures, c.loadFailure);
        }
        // The capture is not in the store, so the attempt can be seen only on the returned value.
        const Capture result = runTask(world.service->exportToNotion(sampleCapture(1)));
        EXPECT_EQ(result.delivery, c.state);
        ASSERT_EQ(result.attempts.size(), 1u);
        EXPECT_EQ(result.attempts[0].outcome, c.outcome);
        EXPECT_EQ(result.attempts[0].statusCode, std::nullopt);
        EXPECT_EQ(result.attempts[0].safeMessage, c.message);
        EXPECT_EQ(world.credentials->readCount, c.tokenReads);
        EXPECT_TRUE((world.notion->count(Requirement::deliver) == 0));
    }
}

TEST(CaptureServiceDelivery, successReplacesThePageAndKeepsEarlierAttempts)
{
    PipelineWorld world;
    Capture capture = sampleCapture(1);
    capture.remotePageURL = Url::parse(QStringLiteral("https://notion.so/old"));
    world.store(capture);
    // Two answers in the order they will be used: the first delivery fails, the second succeeds.
    world.notion->deliverResults.pushError(OrlinError::rateLimited(std::nullopt));
    world.notion->deliverResults.push(pageReference(QStringLiteral("page-2")));

    capture = runTask(world.service->attemptDelivery(capture));
    // The first result is passed in again with its failed attempt, and the second attempt must be
    // added behind it.
    capture = runTask(world.service->attemptDelivery(capture));

    EXPECT_EQ(capture.delivery, DeliveryState::delivered);
    EXPECT_EQ(capture.remotePageID, QStringLiteral("page-2"));
    EXPECT_FALSE(capture.remotePageURL.has_value()) << "a reference without address clears the old one";
    ASSERT_EQ(capture.attempts.size(), 2u);
    EXPECT_EQ(capture.attempts[0].outcome, DeliveryOutcome::retryableFailure);
    EXPECT_EQ(capture.attempts[1].outcome, DeliveryOutcome::delivered);
    EXPECT_EQ(capture.attempts[1].statusCode, std::nullopt);
    EXPECT_EQ(capture.attempts[1].safeMessage, std::nullopt);
    // Attempts get identifiers of their own although they do not come from the world's identifier
    // source.
    EXPECT_NE(capture.attempts[0].id, capture.attempts[1].id);
    expectStored(world, capture);
}

TEST(CaptureServiceDelivery, aTwentyFirstAttemptDropsTheOldest)
{
    PipelineWorld world;
    Capture capture = sampleCapture(1);
    // Fills the list to its limit with identifiers 500 to 519, oldest first, so that each position
    // can be recognised afterwards.
    for (int i = 0; i < 20; ++i) {
        DeliveryAttempt attempt;
        attempt.id = SequentialUUIDs::nth(500 + i);
        attempt.startedAt = FakeClock::defaultStart().addSecs(i);
        attempt.finishedAt = attempt.startedAt;
        attempt.outcome = DeliveryOutcome::retryableFailure;
        capture.attempts.push_back(attempt);
    }
    world.store(capture);
    world.notion->deliverResults.push(pageReference(QStringLiteral("page")));

    const Capture result = runTask(world.service->attemptDelivery(capture));

    ASSERT_EQ(result.attempts.size(), 20u);
    // The new attempt would make 21, so 500 goes. The front is now 501, index 18 holds 519 and
    // index 19 is the new attempt.
    EXPECT_EQ(result.attempts.front().id, SequentialUUIDs::nth(501));
    EXPECT_EQ(result.attempts[18].id, SequentialUUIDs::nth(519));
    EXPECT_EQ(result.attempts.back().outcome, DeliveryOutcome::delivered);
    expectStored(world, result);
}

TEST(CaptureServiceDelivery, exportLeavesTheStoreAsItWas)
{
    // Both endings are tried, because success and failure could each bring a write of their own.
    for (bool succeeds : {true, false}) {
        PipelineWorld world;
        world.store(sampleCapture(2));
        // A copy of the whole document, compared afterwards. The write count is kept beside it
        // because a write that put back equal contents would leave the document unchanged.
        const StoreDocument before = world.repository->document;
        const int writesBefore = world.repository->writeCount;
        if (succeeds) {
            world.notion->deliverResults.push(pageReference(QStringLiteral("page")));
        } else {
            world.notion->deliverResults.pushError(OrlinError::accessDenied());
        }
        const Capture result = runTask(world.service->exportToNotion(sampleCapture(9)));
        EXPECT_EQ(result.delivery, succeeds ? DeliveryState::delivered : DeliveryState::failed);
        EXPECT_EQ(world.repository->document, before);
        EXPECT_EQ(world.repository->writeCount, writesBefore);
    }
}

TEST(CaptureServiceDelivery, storeWriteFailuresAroundAFailedDeliveryAreIgnored)
{
    PipelineWorld world;
    const Capture capture = sampleCapture(1);
    world.store(capture);
    // Set only after the capture has been stored, since that step goes through the same upsert and
    // would fail too. From here on neither the `delivering` mark nor the final state can be
    // written.
    world.repository->upsertFailures.alwaysFail(OrlinError::storeCorrupted());
    world.notion->deliverResults.pushError(OrlinError::retryableServiceFailure(502));

    const Capture result = runTask(world.service->attemptDelivery(capture));

    EXPECT_EQ(result.delivery, DeliveryState::pending);
    // The store still holds the capture as it was before, without the attempt. This is tolerable
    // because no page was made and the stored state still allows another delivery.
    EXPECT_EQ(world.repository->capture(capture.id), capture);
}

// A page made in Notion must not be forgotten because the store refused the
// final write: left `delivering`, the capture would be queued again at the
// next start and make a second page.
TEST(CaptureServiceDelivery, aMadePageWhoseFinalWriteFailsIsWrittenAgainThenReported)
{
    {
        PipelineWorld world;
        const Capture capture = sampleCapture(1);
        world.store(capture);
        world.notion->deliverResults.push(pageReference(QStringLiteral("page-1")));
        world.repository->upsertFailures.pushSuccess(); // delivering
        // Only the first final write fails. Nothing is queued for the repeat, so it succeeds and
        // the store ends up with the delivered capture.
        world.repository->upsertFailures.pushError(OrlinError::storeCorrupted());

        const Capture result = runTask(world.service->attemptDelivery(capture));

        EXPECT_EQ(result.delivery, DeliveryState::delivered);
        expectStored(world, result);
    }
    {
        PipelineWorld world;
        const Capture capture = sampleCapture(1);
        world.store(capture);
        world.notion->deliverResults.push(pageReference(QStringLiteral("page-1")));
        world.repository->upsertFailures.pushSuccess(); // delivering
        // Two failures, one for the final write and one for its repeat, which uses up the
        // service's tries.
        world.repository->upsertFailures.pushError(std::runtime_error("disk full"));
        world.repository->upsertFailures.pushError(std::runtime_error("disk full"));

        try {
            runTask(world.service->attemptDelivery(capture));
            ADD_FAILURE() << "the lost write was reported as a plain success";
        } catch (const DeliveryNotRecordedError& error) {
            // The error carries the finished capture, so the caller still learns which page was
            // made although the store does not know it.
            EXPECT_EQ(error.capture().delivery, DeliveryState::delivered);
            EXPECT_EQ(error.capture().remotePageID, QStringLiteral("page-1"));
            EXPECT_EQ(error.errorDescription(), QStringLiteral("disk full"));
        }
        // Refused writes are counted as well: 1 + 1 + 2 = 4, so there is no third try at the final
        // state.
        EXPECT_EQ(world.repository->upsertCount, 4); // the capture, delivering, and two final writes
        EXPECT_EQ(world.repository->capture(capture.id)->delivery, DeliveryState::delivering);
    }
}

// An answer that leaves open whether the page was made is kept the same way:
// a capture left `delivering` would be put back in the queue at the next start
// and sent again without the user having checked Notion.
TEST(CaptureServiceDelivery, anAmbiguousOutcomeWhoseFinalWriteFailsIsWrittenAgainThenReported)
{
    // Both ways of ending up ambiguous are run through the same two scenarios: the error that
    // states it and an exception the service does not know.
    for (const std::exception_ptr& answer : {std::make_exception_ptr(OrlinError::ambiguousDelivery()),
                                             std::make_exception_ptr(std::runtime_error("bad JSON in a 200 answer"))}) {
        {
            PipelineWorld world;
            const Capture capture = sampleCapture(1);
            world.store(capture);
            pushFailure(world.notion->deliverResults, answer);
            world.repository->upsertFailures.pushSuccess(); // delivering
            world.repository->upsertFailures.pushError(OrlinError::storeCorrupted());

            const Capture result = runTask(world.service->attemptDelivery(capture));

            // The repeated write must store `failed` and not `pending`, since a pending capture
            // could be sent again.
            EXPECT_EQ(result.delivery, DeliveryState::failed);
            expectStored(world, result);
        }
        {
            PipelineWorld world;
            const Capture capture = sampleCapture(1);
            world.store(capture);
            pushFailure(world.notion->deliverResults, answer);
            world.repository->upsertFailures.pushSuccess(); // delivering
            world.repository->upsertFailures.pushError(std::runtime_error("disk full"));
            world.repository->upsertFailures.pushError(std::runtime_error("disk full"));

            try {
                runTask(world.service->attemptDelivery(capture));
                ADD_FAILURE() << "the lost write of an ambiguous delivery was not reported";
            } catch (const DeliveryNotRecordedError& error) {
                EXPECT_EQ(error.capture().delivery, DeliveryState::failed);
                ASSERT_EQ(error.capture().attempts.size(), 1u);
                // The ambiguous outcome travels with the error, so the caller can still warn that
                // a page may exist.
                EXPECT_EQ(error.capture().attempts[0].outcome, DeliveryOutcome::ambiguous);
                EXPECT_EQ(error.errorDescription(), QStringLiteral("disk full"));
            }
            // The same count as for a page that was made: storing the capture, the `delivering`
            // mark and two final writes.
            EXPECT_EQ(world.repository->upsertCount, 4);
        }
    }
}

TEST(CaptureServiceConcurrency, aSecondDeliveryOfTheSameCaptureJoinsTheFirst)
{
    PipelineWorld world;
    Gate gate;
    // Holds a delivery at the moment it reaches Notion, so the second call is sure to overlap the
    // first.
    world.notion->holdAt(Requirement::deliver, gate);
    const Capture capture = sampleCapture(1);
    world.store(capture);
    // Only one answer is queued, because both calls are expected to share a single request.
    world.notion->deliverResults.push(pageReference(QStringLiteral("page-1")));

    auto first = world.service->attemptDelivery(capture);
    auto second = world.service->attemptDelivery(capture);
    // Checked before runTask is given either task, so both calls must already have run as far as
    // they can by themselves.
    EXPECT_EQ(gate.waiting(), 1) << "the second delivery reached Notion while the first was there";
    // Has to come before runTask, which would otherwise wait for a delivery that is still held at
    // the gate.
    gate.open();
    const Capture a = runTask(std::move(first));
    const Capture b = runTask(std::move(second));

    EXPECT_EQ(world.notion->calls(Requirement::deliver).size(), 1u);
    // The whole captures are equal, including the identifier and times of the attempt, so the
    // second caller received the first one's result and not one of its own.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.attempts.size(), 1u);
    expectStored(world, a);

    // Later deliveries are deliveries of their own again.
    world.notion->deliverResults.push(pageReference(QStringLiteral("page-2")));
    const Capture again = runTask(world.service->attemptDelivery(a));
    EXPECT_EQ(again.remotePageID, QStringLiteral("page-2"));
    // One attempt from the shared delivery plus one from this call. Joining ends with the delivery
    // that was joined, otherwise page-1 would come back here.
    EXPECT_EQ(again.attempts.size(), 2u);
}

TEST(CaptureServiceConcurrency, differentCapturesAreDeliveredSideBySide)
{
    PipelineWorld world;
    Gate gate;
    world.notion->holdAt(Requirement::deliver, gate);
    // One answer for every call, so it does not matter which of the two deliveries is served
    // first.
    world.notion->deliverResults.always(pageReference(QStringLiteral("page")));

    auto first = world.service->exportToNotion(sampleCapture(1));
    auto second = world.service->exportToNotion(sampleCapture(2));
    // Both are at Notion at the same time, so joining depends on the capture and does not queue up
    // deliveries of different ones.
    EXPECT_EQ(gate.waiting(), 2);
    gate.open();
    // Both tasks are run to their end before the gate and the world they use go out of scope.
    runTask(std::move(first));
    runTask(std::move(second));
}
