// Pacing of the application's Notion requests, in virtual time.

#include "core/notion/notion_client.h"
#include "core/notion/notion_rate_limiter.h"
#include "core/services/capture_service.h"
#include "core/services/settings_service.h"
#include "support/fake_clock.h"
#include "support/fake_notion.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/rate_limited_notion.h"
#include "support/run_task.h"
#include "support/scripted_http_transport.h"
#include "support/virtual_clock.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <numeric>
#include <set>

using namespace tt;
using namespace tt::notion;
using namespace std::chrono_literals;

namespace {

using test::runTask;

// Starts every task at once and waits until all have ended.
template <typename T>
std::vector<T> runAll(std::vector<QCoro::Task<T>> tasks)
{
    // The tasks come in as a parameter, so the coroutine's own frame owns them across every
    // suspension. QCoro tasks begin running when they are created, so awaiting them one after
    // another does not queue them up; the results follow the vector, not the order of completion.
    auto all = [](std::vector<QCoro::Task<T>> running) -> QCoro::Task<std::vector<T>> {
        std::vector<T> results;
        for (auto& task : running) {
            results.push_back(co_await std::move(task));
        }
        co_return results;
    };
    return runTask(all(std::move(tasks)));
}

// The shared pointers are taken by value because the coroutine can outlive the call that started
// it. The order pointer is only borrowed, so the caller's vector must live until the task has
// ended.
QCoro::Task<qint64> grantTime(std::shared_ptr<NotionRateLimiter> limiter, std::shared_ptr<test::VirtualClock> clock,
                              std::vector<int>* order, int index)
{
    co_await limiter->acquire();
    order->push_back(index);
    co_return clock->now().count();
}

TEST(NotionRateLimiter, LetsABurstThroughThenThreeASecondInArrivalOrder)
{
    auto clock = std::make_shared<test::VirtualClock>();
    auto limiter = std::make_shared<NotionRateLimiter>(clock);
    std::vector<int> order;
    std::vector<QCoro::Task<qint64>> waiting;
    for (int i = 0; i < 30; ++i) {
        // Each call runs at once up to its wait in acquire(), so the loop index is also the
        // arrival order that the final check compares with.
        waiting.push_back(grantTime(limiter, clock, &order, i));
    }
    const std::vector<qint64> times = runAll(std::move(waiting));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(times[i], 0) << i;
    }
    for (int i = 3; i < 30; ++i) {
        // The k-th request after the burst goes k thirds of a second in, up
        // to the next whole millisecond; the rounding never adds up.
        const double due = (i - 2) * 1000.0 / 3.0;
        // With i = 3, due is 333.33, so a grant at 334 passes; with i = 29 it is 9000. A limiter
        // that rounded each interval up to 334 would reach 27 * 334 = 9018 there and fail.
        EXPECT_GE(double(times[i]), due) << i;
        EXPECT_LE(double(times[i]), due + 1.0) << i;
    }
    std::vector<int> expectedOrder(30);
    std::iota(expectedOrder.begin(), expectedOrder.end(), 0);
    EXPECT_EQ(order, expectedOrder);
}

TEST(NotionRateLimiter, AHoldStopsEveryRequestThenPacesFromEmpty)
{
    auto clock = std::make_shared<test::VirtualClock>();
    auto limiter = std::make_shared<NotionRateLimiter>(clock);
    std::vector<int> order;
    // This grant uses one of the burst of three, so two more would still be free at time 0 if the
    // hold did not discard them.
    EXPECT_EQ(runTask(grantTime(limiter, clock, &order, 0)), 0);
    limiter->holdFor(2500ms);
    limiter->holdFor(1000ms); // a shorter hold does not cut the longer one
    std::vector<QCoro::Task<qint64>> waiting;
    for (int i = 1; i <= 3; ++i) {
        waiting.push_back(grantTime(limiter, clock, &order, i));
    }
    const std::vector<qint64> times = runAll(std::move(waiting));
    // The hold ends at 2500 and lets one request go at that moment. The others follow at 2500 +
    // 333.33 and 2500 + 666.67, rounded up to 2834 and 3167, so nothing of the earlier burst is
    // left over.
    EXPECT_EQ(times[0], 2500);
    EXPECT_EQ(times[1], 2834);
    EXPECT_EQ(times[2], 3167);
}

TEST(NotionRequester, ARateLimitedRequestWaitsOutRetryAfterAndGoesAgain)
{
    auto clock = std::make_shared<test::VirtualClock>();
    auto limiter = std::make_shared<NotionRateLimiter>(clock);
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    transport->enqueue(429, "{}", {{QStringLiteral("retry-after"), QStringLiteral("2.5")}});
    transport->enqueue(200, R"({"object":"page","id":"p"})");
    NotionRequester requester(transport, *Url::parse(QStringLiteral("https://api.notion.com/v1")), limiter);
    const HTTPResponse response =
        runTask(requester.send(HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t"), true));
    EXPECT_EQ(response.statusCode, 200);
    ASSERT_EQ(transport->requests().size(), 2u);
    EXPECT_EQ(transport->requests()[0], transport->requests()[1]);
    // Exactly 2500 shows that the wait ran on the limiter's clock and that pacing added nothing
    // after it.
    EXPECT_EQ(clock->now(), 2500ms);
}

TEST(NotionRequester, ARateLimitThatLastsIsReportedAndNeverAmbiguous)
{
    // A 429 means Notion did nothing: a page creation that keeps meeting it
    // ends rate limited (the capture stays queued), never "may exist".
    auto clock = std::make_shared<test::VirtualClock>();
    auto limiter = std::make_shared<NotionRateLimiter>(clock);
    auto transport = std::make_shared<test::ScriptedHTTPTransport>();
    // One refusal is queued for each permitted attempt. Even turns answer 429 and odd ones 529, so
    // both statuses must count as a rate limit and share one attempt budget.
    for (int i = 0; i < NotionRequester::kRateLimitedAttempts; ++i) {
        transport->enqueue(i % 2 ? 529 : 429, "{}", {{QStringLiteral("retry-after"), QStringLiteral("1")}});
    }
    NotionRequester requester(transport, *Url::parse(QStringLiteral("https://api.notion.com/v1")), limiter);
    try {
        runTask(requester.send(HTTPMethod::post, QStringLiteral("pages"), QByteArray("{}"), QStringLiteral("t"), true));
        FAIL();
    } catch (const OrlinError& error) {
        EXPECT_EQ(error.kind(), OrlinError::Case::rateLimited);
    }
    // These two checks pin the number of tries from both sides: no attempt beyond the limit, and
    // no queued refusal left unused.
    EXPECT_EQ(transport->requests().size(), std::size_t(NotionRequester::kRateLimitedAttempts));
    EXPECT_EQ(transport->remaining(), 0u);
}

// The application's Notion client over an in-memory Notion that enforces
// three requests a second, the limiter and Notion on one virtual clock.
struct PacedWorld {
    // Members are initialised in the order of declaration and later ones are built from earlier
    // ones, so the clock and workspace must stay before the paced Notion, and that before the
    // client.
    std::shared_ptr<test::VirtualClock> clock = std::make_shared<test::VirtualClock>();
    std::shared_ptr<test::FakeNotion> workspace = std::make_shared<test::FakeNotion>();
    std::shared_ptr<test::RateLimitedNotion> notion = std::make_shared<test::RateLimitedNotion>(workspace, clock);
    std::shared_ptr<NotionRateLimiter> limiter = std::make_shared<NotionRateLimiter>(clock);
    std::shared_ptr<test::FakeClock> dates = std::make_shared<test::FakeClock>();
    std::shared_ptr<NotionClient> client = std::make_shared<NotionClient>(
        notion, *Url::parse(QString::fromLatin1(test::FakeNotion::kDefaultBaseURL)), dates, limiter);
    std::shared_ptr<test::InMemoryCaptureRepository> repository = std::make_shared<test::InMemoryCaptureRepository>();
    std::shared_ptr<test::InMemoryCredentialStore> credentials = std::make_shared<test::InMemoryCredentialStore>();
    // Shares the repository and credential store with the capture service below, which is how a
    // token and destinations saved here are found by an export that is handed nothing but a
    // capture.
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(repository, credentials, client);
    std::shared_ptr<CaptureService> captures =
        std::make_shared<CaptureService>(repository, credentials, client, dates, std::make_shared<test::SequentialUUIDs>());
    DestinationSet destinations;

    // Set-up already sends requests through the paced client, so the clock and the refusal count
    // may have moved before a test body begins. Tests therefore take their own starting values.
    PacedWorld()
    {
        destinations = runTask(settings->provisionAndSave(QString::fromLatin1(test::FakeNotion::kDefaultToken),
                                                          workspace->addParentPage()));
    }
};

Capture record(int n)
{
    Capture capture = Capture::make(Capture{});
    capture.id = test::SequentialUUIDs::nth(5000 + quint64(n));
    capture.title = QStringLiteral("Filed by an agent %1").arg(n);
    capture.type = CaptureType::task;
    capture.source = SourceContext::unknown();
    capture.labels = std::vector<RecordLabel>{};
    capture.createdAt = test::FakeClock::defaultStart();
    capture.updatedAt = capture.createdAt;
    return capture;
}

TEST(NotionRateLimit, AHundredRecordsAtOnceAreAllExportedOnceAtThreeASecond)
{
    PacedWorld world;
    const int before = int(world.workspace->rowsOf(world.destinations.tasks.dataSourceID).size());
    const std::chrono::milliseconds start = world.clock->now();
    const int refusedBefore = world.notion->refused();

    constexpr int kRecords = 100;
    std::vector<QCoro::Task<Capture>> exports;
    for (int i = 0; i < kRecords; ++i) {
        exports.push_back(world.captures->exportToNotion(record(i)));
    }
    const std::vector<Capture> exported = runAll(std::move(exports));
    const double seconds = double((world.clock->now() - start).count()) / 1000.0;

    // A set drops duplicates, so its size reaches 100 only if every capture has a page id and no
    // two share one.
    std::set<QString> pages;
    for (const Capture& capture : exported) {
        EXPECT_EQ(capture.delivery, DeliveryState::delivered) << capture.title.toStdString();
        if (capture.remotePageID) {
            pages.insert(*capture.remotePageID);
        }
    }
    EXPECT_EQ(pages.size(), std::size_t(kRecords));
    // Once each in Notion: one page per record, no more.
    const auto rows = world.workspace->rowsOf(world.destinations.tasks.dataSourceID);
    EXPECT_EQ(int(rows.size()) - before, kRecords);
    EXPECT_EQ(world.workspace->requests(QStringLiteral("POST"), QStringLiteral("pages")).size(), std::size_t(kRecords));
    // Within 10 % of what three a second allows.
    const double bound = kRecords / 3.0;
    // The bound is 33.33 s, so 30.0 to 36.67 s passes. At one request per record, a full burst of
    // three would save one second and leave 97 / 3 = 32.33 s, still inside.
    EXPECT_GE(seconds, bound * 0.9);
    EXPECT_LE(seconds, bound * 1.1);
    EXPECT_EQ(world.notion->refused(), refusedBefore) << "the limiter kept to Notion's rate";
    std::printf("exported %d records in %.2f s of virtual time (bound %.2f s), %d refused by Notion\n", kRecords, seconds,
                bound, world.notion->refused() - refusedBefore);
}

TEST(NotionRateLimit, RequestsRefusedByNotionAreWaitedOutAndSentAgain)
{
    // Another program has just spent the integration's budget: Notion
    // refuses our first requests. Each refusal is waited out, and every
    // record still goes, once.
    PacedWorld world;
    // The limiter refills on the same clock, so it will let a burst go although Notion's budget is
    // spent below. That mismatch is what provokes the refusals.
    runTask(world.clock->sleep(2s)); // Notion's bucket is full again after the set-up
    const HTTPRequest elsewhere{HTTPMethod::get, *Url::parse(QString::fromLatin1(test::FakeNotion::kDefaultBaseURL) + QStringLiteral("/users/me")),
                                {}, std::nullopt};
    for (int i = 0; i < 3; ++i) {
        // Sent straight to the paced Notion, past the client, so the limiter does not know of
        // these three.
        runTask(world.notion->send(elsewhere));
    }
    const int refusedBefore = world.notion->refused();
    std::vector<QCoro::Task<Capture>> exports;
    for (int i = 0; i < 12; ++i) {
        exports.push_back(world.captures->exportToNotion(record(i)));
    }
    const std::vector<Capture> exported = runAll(std::move(exports));
    // Guards the scenario itself: without at least one refusal the other checks would pass without
    // testing the resend.
    EXPECT_GT(world.notion->refused(), refusedBefore);
    for (const Capture& capture : exported) {
        EXPECT_EQ(capture.delivery, DeliveryState::delivered) << capture.title.toStdString();
    }
    EXPECT_EQ(world.workspace->requests(QStringLiteral("POST"), QStringLiteral("pages")).size(), 12u);
}

} // namespace
