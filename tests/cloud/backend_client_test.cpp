/*
 * Exercises the backend client, the wake-up primitive and the browser sign-in session against a
 * scripted HTTP backend, with sessions in memory and a clock the tests move by hand. Handlers
 * registered on the fake backend both answer requests and check or count them. QCoro tasks run at
 * once up to their first suspension, so a test can start several, act while they wait, and then
 * finish them with `runTask`, which turns the event loop.
 */
#include "cloud/backend_client.h"
#include "cloud/wakeup.h"
#include "cloud/web_authentication_session.h"
#include "cloud_fakes.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace tt {
namespace {

using test::FakeBackend;
using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::runTask;

const QString kUserID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");

// Starts both calls before awaiting either, so the second arrives while the first is still
// refreshing. Awaiting the first before making the second call would only show that a renewed
// token is reused. The client is taken by value so that the coroutine keeps it alive while
// suspended.
QCoro::Task<QStringList> twoSessionsAtOnce(std::shared_ptr<BackendClient> client)
{
    auto first = client->session();
    auto second = client->session();
    const BackendSession a = co_await std::move(first);
    const BackendSession b = co_await std::move(second);
    co_return QStringList{a.accessToken, b.accessToken};
}

TEST(BackendClient, ConcurrentCallersShareOneRefresh)
{
    FakeBackend backend;
    auto storage = std::make_shared<test::InMemorySessionStorage>();
    auto clock = std::make_shared<test::FakeClock>();
    auto client = std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("key"), storage, clock);
    int refreshes = 0;
    // Password sign-in and refresh post to the same path and differ only in `grant_type`. The
    // sign-in gets the token "first" and is not counted; a refresh gets "renewed" and is.
    backend.on("POST", QStringLiteral("/auth/v1/token"), [&refreshes](const FakeHttpRequest& request) {
        const QString grant = request.queryValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("refresh_token")) {
            ++refreshes;
        }
        const QString token = grant == QLatin1String("refresh_token") ? QStringLiteral("renewed") : QStringLiteral("first");
        return FakeHttpResponse::json(200, FakeBackend::sessionJson(token, token + QStringLiteral("-refresh"), 3600,
                                                                    FakeBackend::userJson(kUserID, QStringLiteral("a@b.c"))));
    });
    runTask(client->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    // The session was issued for 3600 seconds, so after an hour neither caller can use the token
    // "first".
    clock->advance(std::chrono::hours(1)); // inside the margin before expiry

    EXPECT_EQ(runTask(twoSessionsAtOnce(client)), (QStringList{QStringLiteral("renewed"), QStringLiteral("renewed")}));
    // The tokens alone would not show a second refresh, since that would answer "renewed" as well;
    // the count does.
    EXPECT_EQ(refreshes, 1);
    // The stored session holds no password, only tokens and the user.
    const QJsonObject stored = QJsonDocument::fromJson(storage->items.at(client->storageKey())).object();
    // QJsonObject returns its keys sorted, so the expected names must be listed alphabetically.
    EXPECT_EQ(stored.keys(), (QStringList{QStringLiteral("access_token"), QStringLiteral("expires_at"), QStringLiteral("refresh_token"),
                                          QStringLiteral("token_type"), QStringLiteral("user")}));
}

TEST(BackendClient, UnreadableUsersAndFailuresGiveBackendErrors)
{
    // Each of the two users has one thing wrong: here the id is no UUID while the date is good,
    // below the id is good and `created_at` is absent.
    EXPECT_THROW(BackendUser::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("not-a-uuid")},
                                                   {QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")}}),
                 BackendError);
    EXPECT_THROW(BackendUser::fromJson(QJsonObject{{QStringLiteral("id"), kUserID}}), BackendError);

    FakeBackend backend;
    auto client = std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("key"),
                                                  std::make_shared<test::InMemorySessionStorage>(), std::make_shared<test::FakeClock>());
    backend.on("POST", QStringLiteral("/rest/v1/rpc/f"), [](const FakeHttpRequest& request) {
        EXPECT_EQ(request.bearer(), QStringLiteral("key")); // nobody signed in
        return FakeHttpResponse::json(409, QJsonObject{{QStringLiteral("code"), QStringLiteral("23505")}, {QStringLiteral("message"), QStringLiteral("duplicate key")}});
    });
    try {
        runTask(client->rpc(QStringLiteral("f"), {}));
        // FAIL records the failure and returns from the test, so the handler below does not
        // swallow it.
        FAIL();
    } catch (const BackendError& error) {
        // Put together from the HTTP status and the `code` and `message` of the JSON body.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Backend request failed with status 409: 23505: duplicate key"));
    }
}

TEST(BackendClient, SessionEndsNoServerMeansAreCutInsteadOfOverflowing)
{
    // A double past 2^63 converted as it is, or an end near the 64-bit
    // limits that the expiry check subtracts from, is undefined behaviour.
    const QJsonObject user = FakeBackend::userJson(kUserID, QStringLiteral("a@b.c"));
    const qint64 now = 1772357400;
    // Up to 2^53 a double holds each whole number exactly. A given end is cut to this range on
    // both sides; a lifetime is cut first and then added to `now`, which is why its limits are
    // `now + bound` and `now - bound`.
    const qint64 bound = qint64(1) << 53;
    struct Case {
        const char* name;
        const char* key;
        double value;
        qint64 expected;
    };
    // A fraction is dropped, not rounded: 1772361000.9 gives 1772361000. The value
    // 9007199254740994 is 2^53 + 2, the next double above the bound, so it is the smallest input
    // that has to be cut.
    const Case cases[] = {
        {"end as given", "expires_at", 1772361000, 1772361000},
        {"end with a fraction", "expires_at", 1772361000.9, 1772361000},
        {"lifetime", "expires_in", 60, now + 60},
        {"end past 2^63", "expires_at", 1e300, bound},
        {"end before -2^63", "expires_at", -1e300, -bound},
        {"end just past 2^53", "expires_at", 9007199254740994.0, bound},
        {"lifetime past 2^63", "expires_in", 1e300, now + bound},
        {"lifetime before -2^63", "expires_in", -1e300, now - bound},
    };
    for (const Case& c : cases) {
        // Each answer carries either `expires_at` or `expires_in`, never both, so the two ways to
        // an end are tested apart.
        const QJsonObject answer{{QStringLiteral("access_token"), QStringLiteral("a")},
                                 {QStringLiteral("refresh_token"), QStringLiteral("r")},
                                 {QStringLiteral("user"), user},
                                 {QString::fromLatin1(c.key), c.value}};
        EXPECT_EQ(backendSessionFromJson(answer, [now] { return now; }).expiresAt, c.expected) << c.name;
    }
}

// Counts through a pointer so that the test can see whether the coroutine has resumed without
// awaiting it.
QCoro::Task<int> waitOnce(Wakeup* wakeup, int* resumed)
{
    co_await wakeup->wait();
    ++*resumed;
    co_return *resumed;
}

TEST(Wakeup, ManyWakeUpsResumeTheWaiterOnceAndLater)
{
    QObject context;
    Wakeup wakeup(&context);
    int resumed = 0;
    auto waiting = waitOnce(&wakeup, &resumed);
    wakeup.wakeAll();
    wakeup.wakeAll();
    EXPECT_EQ(resumed, 0); // never inside the caller that brings the news
    EXPECT_EQ(runTask(std::move(waiting)), 1);
    // Gives a surplus resumption from the second `wakeAll` the chance to run before the count is
    // read again.
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 1);
}

// Turns both endings into text, the callback's address or the error's description, so that a
// cancelled sign-in can be compared like a finished one.
QCoro::Task<QString> outcomeOf(WebAuthenticationSession* session, Url url)
{
    try {
        const Url callback = co_await session->authenticate(url, QStringLiteral("orlin-commercial"));
        co_return callback.text();
    } catch (const BackendError& error) {
        co_return error.errorDescription();
    }
}

TEST(WebAuthenticationSession, ANewSignInCancelsTheWaitingOne)
{
    auto opener = std::make_shared<test::RecordingUrlOpener>();
    WebAuthenticationSession session(opener);
    const Url page = *Url::parse(QStringLiteral("https://backend.example/authorize"));
    auto first = outcomeOf(&session, page);
    auto second = outcomeOf(&session, page);
    EXPECT_EQ(opener->opened.size(), 2u);
    // Goes to the second sign-in, the only one still waiting. The scheme matches without regard to
    // case, and the address comes back below as it was delivered. The next callback is refused
    // because nobody waits any more.
    EXPECT_TRUE(session.deliverCallback(*Url::parse(QStringLiteral("ORLIN-COMMERCIAL://auth/callback?code=2"))));
    EXPECT_FALSE(session.deliverCallback(*Url::parse(QStringLiteral("orlin-commercial://auth/callback?code=3"))));
    EXPECT_TRUE(runTask(std::move(first)).contains(QStringLiteral("cancelled")));
    EXPECT_EQ(runTask(std::move(second)), QStringLiteral("ORLIN-COMMERCIAL://auth/callback?code=2"));
}

// A backend that takes a request and never answers fails it after the
// time-out instead of holding a sign-in or a synchronisation pass forever.
TEST(BackendClient, ARequestWithoutAnAnswerFailsAfterTheTimeOut)
{
    FakeBackend backend;
    auto client = std::make_shared<BackendClient>(*Url::parse(backend.projectURL()), QStringLiteral("key"),
                                                  std::make_shared<test::InMemorySessionStorage>(), std::make_shared<test::FakeClock>());
    // Measured in real time, as the fake clock is never moved here; kept short so that the test
    // ends quickly.
    client->setRequestTimeout(std::chrono::milliseconds(200));
    backend.on("POST", QStringLiteral("/rest/v1/rpc/f"), [](const FakeHttpRequest&) { return FakeHttpResponse::silence(); });
    try {
        runTask(client->rpc(QStringLiteral("f"), {}));
        FAIL();
    } catch (const BackendError& error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::unreachable);
    }
}

} // namespace
} // namespace tt
