// Password guessing is slowed down, by account and by client address, and
// a session that ended (signed out, or its account deleted) loses its
// realtime feed as it loses the REST side.

#include "backend/auth_service.h"
#include "backend/crypto.h"
#include "local_backend_process.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <memory>
#include <optional>

using namespace tt::test;
using tt::backend::SignInThrottle;

namespace {

// ---- the throttle, on a clock the test moves ----

struct ThrottleClock {
    // Shared between the test, which moves it, and the throttle's clock function. It must stay
    // declared before the throttle, whose initializer copies the pointer.
    std::shared_ptr<qint64> ms = std::make_shared<qint64>(1'000'000);
    // The capture holds the pointer and not `this`, so the clock function does not depend on where
    // the struct lives.
    SignInThrottle throttle{[ms = ms] { return *ms; }};
};

struct Step {
    // Counted from the step before, not from the start of the scenario.
    qint64 advanceMs = 0;
    const char* account;
    const char* address;
    // Admitted attempts end with this; refused ones must name `wait`.
    std::optional<SignInThrottle::Outcome> outcome;
    // In whole seconds, and compared for admitted steps too: 0 means that nothing is waiting.
    qint64 wait = 0;
    // Admitted while the address waits `wait`: only a right password passes.
    bool rightPasswordOnly = false;
};

constexpr auto kFailed = SignInThrottle::Outcome::failed;
constexpr auto kSucceeded = SignInThrottle::Outcome::succeeded;

// Each copy keeps its advanceMs, so the clock moves before every one of them: twelve copies of a
// step with 60 * 1000 cover twelve minutes.
std::vector<Step> repeated(int times, Step step)
{
    return std::vector<Step>(std::size_t(times), step);
}

// Joins the lists in the order given; the fold over the comma operator runs from left to right.
template <typename... Parts>
std::vector<Step> script(Parts... parts)
{
    std::vector<Step> steps;
    (steps.insert(steps.end(), parts.begin(), parts.end()), ...);
    return steps;
}

// Every scenario is a list of steps played against a fresh throttle, so the numbers in one depend
// on nothing but its own earlier steps.
TEST(SignInThrottle, FailuresBeyondAFewMakeEachNextAttemptWaitLonger)
{
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    // Waits are told in seconds, rounded up. The fifth failure starts a wait of 1 s: 999 ms later
    // 1 ms is left and the answer is still 1. The sixth makes it 2 s; after 1500 ms the remaining
    // 500 ms read as 1 again. In the minute scenario, seventeen failures would give 4096 s if the
    // doubling went on. The address has twenty free failures (nine a, nine b, two c); after them
    // c3, c4 and c5 raise its wait to 2, 4 and 8 s, while ann's success in between leaves it at 4.
    const std::vector<Scenario> scenarios{
        {"an account: five free failures, then doubling waits",
         script(repeated(5, {0, "ann@x.io", "a", kFailed}),
                std::vector<Step>{{0, "ann@x.io", "a", std::nullopt, 1},
                                  {999, "ann@x.io", "a", std::nullopt, 1},
                                  {1, "ann@x.io", "a", kFailed},
                                  {0, "ann@x.io", "a", std::nullopt, 2},
                                  {1500, "ann@x.io", "a", std::nullopt, 1},
                                  {500, "ann@x.io", "a", kFailed},
                                  {0, "ann@x.io", "a", std::nullopt, 4},
                                  // The right password waits like any other.
                                  {0, "ann@x.io", "b", std::nullopt, 4},
                                  // Others are not held up.
                                  {0, "bob@x.io", "a", kSucceeded}})},
        {"a success forgets the account's failures",
         script(repeated(4, {0, "ann@x.io", "a", kFailed}), std::vector<Step>{{0, "ann@x.io", "a", kSucceeded}},
                repeated(5, {0, "ann@x.io", "a", kFailed}), std::vector<Step>{{0, "ann@x.io", "a", std::nullopt, 1}})},
        {"an account's waits stop growing at a minute",
         script(repeated(5, {0, "ann@x.io", "a", kFailed}), repeated(12, {60 * 1000, "ann@x.io", "a", kFailed}),
                std::vector<Step>{{0, "ann@x.io", "a", std::nullopt, 60}})},
        {"an address guessing at many accounts",
         script(std::vector<Step>{{0, "a1@x.io", "a", kFailed}, {0, "a2@x.io", "a", kFailed}, {0, "a3@x.io", "a", kFailed},
                                  {0, "a4@x.io", "a", kFailed}, {0, "a5@x.io", "a", kFailed}, {0, "a6@x.io", "a", kFailed},
                                  {0, "a7@x.io", "a", kFailed}, {0, "a8@x.io", "a", kFailed}, {0, "a9@x.io", "a", kFailed},
                                  {0, "b1@x.io", "a", kFailed}, {0, "b2@x.io", "a", kFailed}, {0, "b3@x.io", "a", kFailed},
                                  {0, "b4@x.io", "a", kFailed}, {0, "b5@x.io", "a", kFailed}, {0, "b6@x.io", "a", kFailed},
                                  {0, "b7@x.io", "a", kFailed}, {0, "b8@x.io", "a", kFailed}, {0, "b9@x.io", "a", kFailed},
                                  {0, "c1@x.io", "a", kFailed}, {0, "c2@x.io", "a", kFailed},
                                  // The address waits: the guess is checked,
                                  // and a wrong one is told to wait.
                                  {0, "c3@x.io", "a", kFailed, 1, true},
                                  {0, "c3@x.io", "elsewhere", kSucceeded},
                                  {0, "c4@x.io", "a", kFailed, 2, true},
                                  // Nobody's right password waits for the
                                  // guesses of others at the same address.
                                  {0, "ann@x.io", "a", kSucceeded, 4, true},
                                  {4000, "c5@x.io", "a", kFailed},
                                  {0, "c6@x.io", "a", kFailed, 8, true}})},
        {"failures are forgotten an hour after the wait",
         script(repeated(5, {0, "ann@x.io", "a", kFailed}),
                std::vector<Step>{{1000, "ann@x.io", "a", kFailed}, {2000, "ann@x.io", "a", kFailed}, {4000, "ann@x.io", "a", kFailed},
                                  {0, "ann@x.io", "a", std::nullopt, 8}},
                repeated(1, {8000 + 60 * 60 * 1000, "ann@x.io", "a", kFailed}), repeated(4, {0, "ann@x.io", "a", kFailed}),
                std::vector<Step>{{0, "ann@x.io", "a", std::nullopt, 1}})},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new throttle and clock for each scenario, so no failure carries over.
        ThrottleClock clock;
        int index = 0;
        for (const Step& step : scenario.steps) {
            // Names the step by its place in the list, counted from 0, when a check below fails.
            SCOPED_TRACE(index++);
            *clock.ms += step.advanceMs;
            const QString account = QString::fromLatin1(step.account);
            const QString address = QString::fromLatin1(step.address);
            const SignInThrottle::Admission admission = clock.throttle.admit(account, address);
            // Stops the test on a mismatch, because finish() below goes by the expected outcome
            // and would otherwise report on an attempt that was not admitted.
            ASSERT_EQ(admission.admitted, step.outcome.has_value());
            EXPECT_EQ(admission.rightPasswordOnly, step.rightPasswordOnly);
            EXPECT_EQ(admission.retryAfterSeconds, step.wait);
            // Each admission is closed by one finish(); a refused attempt has nothing to close.
            if (step.outcome) {
                clock.throttle.finish(account, address, *step.outcome);
            }
        }
    }
}

// An attempt takes up one of the free failures when it is admitted, not when its password turns
// out wrong. Otherwise a burst sent before the first result would pass whole.
TEST(SignInThrottle, GuessesSentAllAtOnceGetNoMoreThroughThanOneAtATime)
{
    ThrottleClock clock;
    int admitted = 0;
    for (int i = 0; i < 50; ++i) {
        admitted += clock.throttle.admit(QStringLiteral("ann@x.io"), QStringLiteral("a")).admitted ? 1 : 0;
    }
    // The clock stands still and nothing has finished yet, so the five open attempts alone hold
    // back the other forty-five.
    EXPECT_EQ(admitted, 5);
    for (int i = 0; i < admitted; ++i) {
        clock.throttle.finish(QStringLiteral("ann@x.io"), QStringLiteral("a"), kFailed);
    }
    // Now that the five are real failures, the one-second wait has begun and the clock has not
    // moved.
    EXPECT_FALSE(clock.throttle.admit(QStringLiteral("ann@x.io"), QStringLiteral("a")).admitted);
    // An attempt that never reached the password counts for nothing.
    ThrottleClock other;
    // Twenty is well past the five free failures, so an abandoned attempt that still held its
    // place would be refused by the sixth round.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(other.throttle.admit(QStringLiteral("ann@x.io"), QStringLiteral("a")).admitted);
        other.throttle.finish(QStringLiteral("ann@x.io"), QStringLiteral("a"), SignInThrottle::Outcome::abandoned);
    }
    // Neither the account nor the address leaves an entry behind.
    EXPECT_EQ(other.throttle.entries(), 0u);
}

TEST(SignInThrottle, ItsMemoryStaysBoundedUnderASprayOfAddressesAndAccounts)
{
    ThrottleClock clock;
    // Three times the limit, so that entries have to be dropped long before the loop ends.
    const std::size_t sprayed = 3 * SignInThrottle::kEntryLimit;
    for (std::size_t i = 0; i < sprayed; ++i) {
        const QString key = QString::number(i);
        // Every round uses an account and an address not seen before, so each is a first attempt
        // and must be admitted even when the memory is full.
        ASSERT_TRUE(clock.throttle.admit(key + QStringLiteral("@x.io"), key).admitted);
        clock.throttle.finish(key + QStringLiteral("@x.io"), key, kFailed);
        *clock.ms += 1;
    }
    // Room for kEntryLimit accounts and as many addresses; with nothing dropped, the spray would
    // leave three times that.
    EXPECT_LE(clock.throttle.entries(), 2 * SignInThrottle::kEntryLimit);
    // The oldest went first: the latest guesser's failure is still counted,
    // and four more are its fifth.
    const QString latest = QString::number(sprayed - 1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(clock.throttle.admit(latest + QStringLiteral("@x.io"), latest).admitted);
        clock.throttle.finish(latest + QStringLiteral("@x.io"), latest, kFailed);
    }
    // Had the latest guesser's first failure been dropped, only four would count and this attempt
    // would still be free.
    EXPECT_FALSE(clock.throttle.admit(latest + QStringLiteral("@x.io"), latest).admitted);
}

// ---- the real program ----

RawAnswer call(const BackendProcess& backend, const QByteArray& method, const QString& target, const QByteArray& body = QByteArray(),
               const QString& bearer = QString())
{
    return exchange(backend.port(), keyedRequest(backend, method, target, body, bearer));
}

QByteArray credentials(const QString& email, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}).toJson(QJsonDocument::Compact);
}

struct Session {
    QString userID;
    QString accessToken;
};

// Serves sign-up and sign-in answers alike. Fields that are missing, as in an error answer, read
// as empty strings, so callers detect a failure by an empty access token.
Session sessionOf(const RawAnswer& answer)
{
    const QJsonObject json = answer.json();
    return {json.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(), json.value(QStringLiteral("access_token")).toString()};
}

// Every account gets this one password, which the tests repeat when they sign in properly.
Session signUp(const BackendProcess& backend, const QString& email)
{
    return sessionOf(call(backend, "POST", QStringLiteral("/auth/v1/signup"), credentials(email, QStringLiteral("correct horse"))));
}

// Gives back the raw answer, since callers need the status of refused attempts as well.
RawAnswer signIn(const BackendProcess& backend, const QString& email, const QString& password)
{
    return call(backend, "POST", QStringLiteral("/auth/v1/token?grant_type=password"), credentials(email, password));
}

// A new id on every call, so each call creates a record of its own.
QByteArray createRecord()
{
    return mutation(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("create"), QStringLiteral("A task"));
}

// Here the program runs on its real clock, which the test cannot move, so the checks must hold on
// a slow machine as well.
TEST(SignInThrottling, TheProgramTurnsRepeatedWrongPasswordsAwayWithAClearAnswer)
{
    tt::backend::crypto::initialize();
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const QString carol = QStringLiteral("carol@example.com");
    // A second account, because carol's ends the first part with five failures and a wait already
    // running.
    const QString dan = QStringLiteral("dan@example.com");
    ASSERT_FALSE(signUp(backend, carol).accessToken.isEmpty());
    ASSERT_FALSE(signUp(backend, dan).accessToken.isEmpty());

    // Four wrong, then right: the right one starts the count again, and five
    // more wrong ones are all still free.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(signIn(backend, carol, QStringLiteral("wrong password")).status, 400);
    }
    ASSERT_EQ(signIn(backend, carol, QStringLiteral("correct horse")).status, 200);
    for (int i = 0; i < 5; ++i) {
        const RawAnswer answer = signIn(backend, carol, QStringLiteral("wrong password"));
        // The fifth failure starts the wait but is itself still answered as a plain wrong
        // password.
        ASSERT_EQ(answer.status, 400) << i;
        EXPECT_EQ(answer.json().value(QStringLiteral("error_code")).toString(), QStringLiteral("invalid_credentials"));
    }

    // Beyond the free ones, each wait is twice the last: however slow this
    // machine, an attempt soon falls inside one.
    std::optional<RawAnswer> refused;
    // Fifteen tries are enough: the waits run 1, 2, 4, 8, 16, 32 and then 60 s, so from the
    // eleventh failure on an attempt would have to come a full minute after the last to escape.
    for (int i = 0; i < 15 && !refused; ++i) {
        const RawAnswer answer = signIn(backend, dan, QStringLiteral("wrong password"));
        if (answer.status == 429) {
            refused = answer;
        } else {
            // Until the refusal, a wrong password must be answered as one; any other status is an
            // error of its own.
            ASSERT_EQ(answer.status, 400);
        }
    }
    ASSERT_TRUE(refused) << "wrong passwords were never turned away";
    const QJsonObject error = refused->json();
    EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), 429);
    EXPECT_EQ(error.value(QStringLiteral("error_code")).toString(), QStringLiteral("over_request_rate_limit"));
    // The seconds left depend on how fast the attempts ran, so the number is captured instead of
    // expected. The optional s allows for "1 second".
    const QRegularExpressionMatch message =
        QRegularExpression(QStringLiteral(R"(^Too many sign-in attempts\. Try again in (\d+) seconds?\.$)")).match(error.value(QStringLiteral("msg")).toString());
    ASSERT_TRUE(message.hasMatch()) << error.value(QStringLiteral("msg")).toString().toStdString();
    // The header must name the same number as the message. The leading line break ties the match
    // to the start of a header line.
    EXPECT_TRUE(refused->head.contains("\r\nRetry-After: " + message.captured(1).toLatin1())) << refused->head.toStdString();
}

// ---- realtime ----

class Feed {
public:
    // Opens the socket with the backend's key alone; the user's token comes later, with join().
    // The handler is connected before open(), so no message can arrive unrecorded.
    Feed(const BackendProcess& backend)
    {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { messages.push_back(QJsonDocument::fromJson(text.toUtf8()).array()); });
        const QString base = backend.url().replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        socket_.open(QUrl(base + QStringLiteral("/realtime/v1/websocket?vsn=2.0.0&apikey=") + backend.key()));
        // connected() tells the test whether this came about.
        static_cast<void>(QTest::qWaitFor([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, 10000));
    }

    // Tells the state at this moment, so it turns false again if the socket is closed later.
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // The join's answer: "ok" or "error"; nothing when none came.
    std::optional<QString> join(const QString& token)
    {
        // A fresh reference for each join, so an earlier join's reply is not taken for this one's.
        const QString ref = QString::number(++refs_);
        const QJsonObject config{{QStringLiteral("postgres_changes"),
                                  QJsonArray{QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                                         {QStringLiteral("schema"), QStringLiteral("public")},
                                                         {QStringLiteral("table"), QStringLiteral("orlin_records")}}}}};
        // A message is an array: join reference, reference, topic, event, payload. A join opens
        // its own exchange, so both references are the same.
        socket_.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonArray{ref, ref, topic(), QStringLiteral("phx_join"),
                                     QJsonObject{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), token}}})
                .toJson(QJsonDocument::Compact)));
        std::optional<QString> status;
        // No answer in time is told by an empty status.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                // Looks through everything received so far on each pass. A text that was no JSON
                // array was stored as an empty one; at() then yields an undefined value that
                // matches nothing.
                for (const QJsonArray& message : messages) {
                    if (message.at(1).toString() == ref && message.at(3).toString() == QLatin1String("phx_reply")) {
                        status = message.at(4).toObject().value(QStringLiteral("status")).toString();
                    }
                }
                return status.has_value();
            },
            10000));
        // An empty result equals neither "ok" nor "error", so a missing answer fails whichever one
        // the test expects.
        return status;
    }

    // Counts from the opening of the feed; messages are not removed once looked at.
    int count(const QString& event) const
    {
        return int(std::count_if(messages.begin(), messages.end(), [&](const QJsonArray& m) { return m.at(3).toString() == event; }));
    }
    // Returns at once if the event has already come, so it can be called after the action that
    // causes it.
    bool waitFor(const QString& event, int atLeast = 1)
    {
        return QTest::qWaitFor([&] { return count(event) >= atLeast; }, 10000);
    }
    static QString topic() { return QStringLiteral("realtime:orlin-record-changes"); }

    // Declared before socket_, so it outlives the socket whose handler writes to it.
    std::vector<QJsonArray> messages;

private:
    QWebSocket socket_;
    int refs_ = 0;
};

TEST(RealtimeSessionEnd, ASignedOutSessionJoinsNothingAndItsOpenFeedIsClosed)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    // Two sessions of one account: this one from the sign-up, the next from signing in. Only the
    // first will be ended.
    const Session first = signUp(backend, QStringLiteral("erin@example.com"));
    const Session second = sessionOf(signIn(backend, QStringLiteral("erin@example.com"), QStringLiteral("correct horse")));
    ASSERT_FALSE(second.accessToken.isEmpty());

    Feed signedOut(backend);
    Feed stillIn(backend);
    ASSERT_TRUE(signedOut.connected() && stillIn.connected());
    // Both feeds join while both sessions are valid, so what differs later comes from the sign-out
    // alone.
    ASSERT_EQ(signedOut.join(first.accessToken), QStringLiteral("ok"));
    ASSERT_EQ(stillIn.join(second.accessToken), QStringLiteral("ok"));

    ASSERT_EQ(call(backend, "POST", QStringLiteral("/auth/v1/logout?scope=local"), QByteArray(""), first.accessToken).status, 204);
    // As REST does.
    EXPECT_EQ(call(backend, "GET", QStringLiteral("/rest/v1/orlin_records?select=*"), QByteArray(), first.accessToken).status, 401);
    Feed late(backend);
    // If this feed had failed to connect, the join would give no answer at all and the check would
    // fail, so "error" really is the backend's refusal.
    EXPECT_EQ(late.join(first.accessToken), QStringLiteral("error"));

    // The session that is still signed in makes a change, which gives the backend something to
    // send to the feeds.
    ASSERT_EQ(call(backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), createRecord(), second.accessToken).status, 200);
    ASSERT_TRUE(stillIn.waitFor(QStringLiteral("postgres_changes")));
    ASSERT_TRUE(signedOut.waitFor(QStringLiteral("phx_close")));
    // Checked only after the other feed has received the change and this one has been closed, so a
    // count of 0 means it was withheld and not merely late.
    EXPECT_EQ(signedOut.count(QStringLiteral("postgres_changes")), 0);
    EXPECT_EQ(late.count(QStringLiteral("postgres_changes")), 0);
}

TEST(RealtimeSessionEnd, ADeletedAccountsFeedHearsNothingOfItsDeletionAndIsClosed)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const Session frank = signUp(backend, QStringLiteral("frank@example.com"));
    Feed feed(backend);
    ASSERT_TRUE(feed.connected());
    ASSERT_EQ(feed.join(frank.accessToken), QStringLiteral("ok"));
    // Gives the account a record, so that its deletion has something to announce.
    ASSERT_EQ(call(backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), createRecord(), frank.accessToken).status, 200);
    // Waits for the creation's own change first, so that it is already counted when the account
    // goes.
    ASSERT_TRUE(feed.waitFor(QStringLiteral("postgres_changes")));

    // The deletion removes the record too, and announces that.
    ASSERT_EQ(call(backend, "POST", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), "{}", frank.accessToken).status, 204);
    ASSERT_TRUE(feed.waitFor(QStringLiteral("phx_close")));
    // The 1 is the creation; a change sent for the deletion would make it 2. The close was awaited
    // first, so the count is final.
    EXPECT_EQ(feed.count(QStringLiteral("postgres_changes")), 1);
    Feed again(backend);
    // The token was good until the deletion, so the refusal comes from the account being gone.
    EXPECT_EQ(again.join(frank.accessToken), QStringLiteral("error"));
}

} // namespace
