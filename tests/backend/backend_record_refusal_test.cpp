// The limits the program checks a record against before it is stored are
// the real backend's: each part at its limit is taken by the backend's
// mutation procedure, one code point more is refused with the code the
// program names. And the program's own keyless checks of the backend:
// the health route's proof, hidden characters in addresses, the recovery
// limiter, a select of thousands of columns.

#include "backend/auth_service.h"
#include "cloud/supabase_record_client.h"
#include "core/base/health_nonce.h"
#include "core/sync/record_limits.h"
#include "local_backend_process.h"

#include "backend/rest_service.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

using namespace tt;
using namespace tt::test;

namespace {

// The bearer defaults to empty for the requests made before anyone has signed in, and both sign-up
// helpers rely on that. Tests that act as a user pass the token as the last argument.
RawAnswer call(const BackendProcess& backend, const QByteArray& method, const QString& target, const QByteArray& body = QByteArray(),
               const QString& bearer = QString())
{
    return exchange(backend.port(), keyedRequest(backend, method, target, body, bearer), 60000);
}

// The answer to the sign-up itself is dropped, so the result rests on the password grant alone. If
// either request goes wrong, the missing access_token comes out as an empty string rather than an
// error, which is why callers assert that the token is not empty before they use it.
QString signedUpToken(const BackendProcess& backend, const QString& email)
{
    const QByteArray credentials = QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                             {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                       .toJson(QJsonDocument::Compact);
    call(backend, "POST", QStringLiteral("/auth/v1/signup"), credentials);
    return call(backend, "POST", QStringLiteral("/auth/v1/token?grant_type=password"), credentials)
        .json()
        .value(QStringLiteral("access_token"))
        .toString();
}

// `count` code points: combining marks on letters, so that a few hundred
// characters as a reader counts them hold thousands of code points.
QString codePoints(qsizetype count)
{
    // Every position divisible by 20 gets a letter and the rest get U+0301. A count of 45 puts
    // letters at 0, 20 and 40, so 3 letters carry 42 marks. All of these lie in the Basic
    // Multilingual Plane, so one QChar is one code point and the string's size equals `count`. NFC
    // normalization would merge a letter with its first mark and lower the number.
    QString text;
    text.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        text += i % 20 == 0 ? QChar(u'a') : QChar(0x0301);
    }
    return text;
}

// The baseline that the cases alter one part at a time, so that a refusal can be traced to the
// altered part. The new ID on each call keeps records created in the same database from colliding.
CloudRecord plainRecord(const QUuid& owner)
{
    CloudRecord record;
    record.id = QUuid::createUuid();
    record.ownerID = owner;
    record.title = QStringLiteral("Water the plants");
    record.source.applicationName = QStringLiteral("AI Coding Agent");
    record.source.bundleIdentifier = QStringLiteral("com.orlin.agent-api");
    record.labels = std::vector<RecordLabel>{};
    record.createdAt = QDateTime::currentDateTimeUtc();
    // Copied instead of reading the clock again, so that the record is not updated later than it
    // was created.
    record.updatedAt = record.createdAt;
    return record;
}

// A source URL that makes the source's JSON text, as the database writes
// it, exactly `length` long.
Url sourceURLFor(const CloudRecord& record, qsizetype length)
{
    // The measurement is taken on a copy whose URL is already the 20-character prefix, so `base`
    // covers everything but the padding. Each added letter then lengthens the text by exactly one:
    // with a base of 150 and a length of 200, 50 letters are appended. The length must not be
    // below the base, and the other source fields must have their final values before the call,
    // because they are counted too.
    CloudRecord probe = record;
    probe.source.sourceURL = Url::parse(QStringLiteral("https://example.com/"));
    const qsizetype base = record_limits::jsonbTextLength(json::encode(probe.source, json::Context{}));
    return *Url::parse(QStringLiteral("https://example.com/") + QString(length - base, QLatin1Char('a')));
}

// One backend for the tests of this file: starting one is most of a test's time.
class RealBackend : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so accounts and records outlive the test that
    // made them. Tests therefore sign up under addresses of their own.
    static void SetUpTestSuite() { shared_ = std::make_unique<BackendProcess>(); }
    static void TearDownTestSuite() { shared_.reset(); }
    // A fatal failure here keeps the test body from running, so a backend that did not start is
    // reported with its own output instead of as a row of failed requests.
    void SetUp() override { ASSERT_TRUE(shared_->running()) << shared_->output().toStdString(); }
    static BackendProcess& backendProcess() { return *shared_; }

private:
    // Static because GoogleTest builds a new fixture object for each test. The pointer is set only
    // between suite set-up and tear-down, and backendProcess() dereferences it without a check.
    static inline std::unique_ptr<BackendProcess> shared_;
};

} // namespace

// Each case is judged twice: by backendRefusal() on the record in memory, and by the running
// backend on the same record sent as a create mutation. Both must agree with the table, so a limit
// changed on one side only makes the test fail.
TEST_F(RealBackend, WhatTheProgramRefusesIsWhatTheBackendRefuses)
{
    BackendProcess& backend = backendProcess();
    const QString token = signedUpToken(backend, QStringLiteral("limits@example.com"));
    ASSERT_FALSE(token.isEmpty());
    // The access token is a JWT: its second dot-separated section is the base64url payload, whose
    // `sub` claim is the user's ID. The records must carry this ID as owner because they are sent
    // with the same user's token.
    const QUuid owner = QUuid::fromString(
        QJsonDocument::fromJson(QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(), QByteArray::Base64UrlEncoding))
            .object()
            .value(QStringLiteral("sub"))
            .toString());

    using Change = std::function<void(CloudRecord&)>;
    struct Case {
        const char* name;
        Change change;
        const char* refusal; // the backend's code; nullptr: taken
    };
    using namespace record_limits;
    // The pairs at the limit and one beyond it pin each constant from both sides. A constant set
    // too high makes the backend reject the first of the pair, and one set too low makes it accept
    // the second.
    const Case cases[] = {
        {"a title at the limit", [](CloudRecord& r) { r.title = codePoints(kBackendTitleCodePoints); }, nullptr},
        {"a title beyond it", [](CloudRecord& r) { r.title = codePoints(kBackendTitleCodePoints + 1); }, "invalid_title"},
        {"a title holding NUL", [](CloudRecord& r) { r.title = QStringLiteral("Water") + QChar(0) + QStringLiteral("plants"); }, "invalid_title"},
        {"notes at the limit", [](CloudRecord& r) { r.body = QString(kBackendBodyCodePoints, QLatin1Char('n')); }, nullptr},
        {"notes beyond it", [](CloudRecord& r) { r.body = QString(kBackendBodyCodePoints + 1, QLatin1Char('n')); }, "invalid_body"},
        {"notes holding NUL", [](CloudRecord& r) { r.body = QString(1, QChar(0)); }, "invalid_body"},
        {"a tag at the limit", [](CloudRecord& r) { r.tags = {codePoints(kBackendTagCodePoints)}; }, nullptr},
        {"a tag beyond it", [](CloudRecord& r) { r.tags = {QStringLiteral("ok"), codePoints(kBackendTagCodePoints + 1)}; }, "invalid_tags"},
        {"a tag holding NUL", [](CloudRecord& r) { r.tags = {QString(1, QChar(0))}; }, "invalid_tags"},
        {"a source at the limit", [](CloudRecord& r) { r.source.sourceURL = sourceURLFor(r, kBackendSourceTextLength); }, nullptr},
        {"a source beyond it", [](CloudRecord& r) { r.source.sourceURL = sourceURLFor(r, kBackendSourceTextLength + 1); }, "invalid_source"},
        {"an application name with quotes and controls at the limit",
         [](CloudRecord& r) {
             // Escapes count towards the length. In the JSON text the quote, the backslash and the
             // tab take two characters each and U+0001 takes six, so these four characters count
             // as 12, while each é stays a single character.
             r.source.applicationName = QStringLiteral("\"\\\t\x01") + QString(100, QChar(0x00e9));
             // Must follow the change of name, since the padding is worked out from the source as
             // it stands.
             r.source.sourceURL = sourceURLFor(r, kBackendSourceTextLength);
         },
         nullptr},
        {"an application name holding NUL", [](CloudRecord& r) { r.source.applicationName = QString(1, QChar(0)); }, "invalid_source"},
        {"a Notion page ID at the limit", [](CloudRecord& r) { r.notionPageID = QString(kBackendNotionPageIDCodePoints, QLatin1Char('p')); }, nullptr},
        {"a Notion page ID beyond it",
         [](CloudRecord& r) { r.notionPageID = QString(kBackendNotionPageIDCodePoints + 1, QLatin1Char('p')); }, "invalid_notion_page"},
        {"a Notion page address beyond its limit",
         [](CloudRecord& r) {
             // The 22-character prefix comes on top of a full limit's worth of letters, so this
             // address is 22 over rather than one. It shares its refusal code with the page ID.
             r.notionPageURL = Url::parse(QStringLiteral("https://www.notion.so/")
                                          + QString(kBackendNotionPageURLCodePoints, QLatin1Char('p')));
         },
         "invalid_notion_page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRecord record = plainRecord(owner);
        c.change(record);
        const auto refusal = backendRefusal(record);
        // No refusal is written as an empty string on both sides, because a std::string cannot be
        // built from the null pointer that marks an accepted case.
        EXPECT_EQ(refusal ? refusal->code().toStdString() : std::string(), c.refusal ? std::string(c.refusal) : std::string());

        PendingMutation mutation;
        mutation.id = QUuid::createUuid();
        mutation.ownerID = owner;
        mutation.recordID = record.id;
        mutation.operation = RecordMutationOperation::create;
        mutation.record = record;
        // The body comes from the client's own encoder, so what is tested is the form the program
        // sends and not a copy of it made for the test.
        const QByteArray body = QJsonDocument(SupabaseRecordClient::mutationParameters(mutation)).toJson(QJsonDocument::Compact);
        const RawAnswer answer = call(backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), body, token);
        // HTTP status alone does not tell acceptance from refusal: the procedure answers 200 for
        // both and puts the verdict in `outcome`. Only a body with an escaped NUL fails at the
        // HTTP level.
        if (c.refusal == nullptr) {
            ASSERT_EQ(answer.status, 200) << answer.body.left(300).toStdString();
            EXPECT_EQ(answer.json().value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"))
                << answer.body.left(300).toStdString();
        } else if (QString::fromUtf8(body).contains(QStringLiteral("\\u0000"))) {
            // The database cannot hold the character at all: the procedure
            // is never reached, the request is refused.
            EXPECT_EQ(answer.status, 400) << answer.body.left(300).toStdString();
        } else {
            ASSERT_EQ(answer.status, 200) << answer.body.left(300).toStdString();
            EXPECT_EQ(answer.json().value(QStringLiteral("outcome")).toString(), QStringLiteral("rejected"));
            EXPECT_EQ(answer.json().value(QStringLiteral("safe_error_code")).toString(), QString::fromLatin1(c.refusal));
        }
    }
}

// The proof is an HMAC-SHA256 under the backend's run secret, so the route must compute it for one
// strict form of nonce only. Otherwise it would sign any text a caller chose.
TEST_F(RealBackend, TheHealthRouteProvesOnlyTheProgramsOwnNonces)
{
    BackendProcess& backend = backendProcess();
    QFile state(backend.dataDirectory() + QStringLiteral("/backend.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray secret =
        QByteArray::fromBase64(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("runSecret")).toString().toLatin1());
    // A missing or unreadable runSecret yields an empty array, not an error, so it is caught here
    // before the proof is compared.
    ASSERT_FALSE(secret.isEmpty());

    // Gives "5a5a…", two lower-case hex digits per byte. The near misses below are derived from
    // it, so they differ from the accepted form in one respect each.
    const QString own = QString::fromLatin1(QByteArray(health_nonce::kBytes, '\x5a').toHex());
    struct Case {
        const char* name;
        QString nonce;
        bool proved;
    };
    // In the upper-case row "5A5A…" becomes "BABA…": the length is right and every character is a
    // hex digit, so only the case of the letters can be the reason for refusal.
    const Case cases[] = {
        {"the program's form", own, true},
        {"a short text", QStringLiteral("abc"), false},
        {"128 characters", QString(128, QLatin1Char('a')), false},
        {"one digit short", own.left(own.size() - 1), false},
        {"one digit more", own + QLatin1Char('0'), false},
        {"upper-case digits", own.toUpper().replace(QLatin1Char('5'), QLatin1Char('B')), false},
        {"a letter beyond f", own.left(own.size() - 1) + QLatin1Char('g'), false},
        {"a signed-looking request", QStringLiteral("POST /auth/v1/token"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Percent-encoding keeps the spaces and slashes of the last case from breaking the request
        // line, so the nonce reaches the route whole.
        const QByteArray target =
            "/auth/v1/health?nonce=" + QUrl::toPercentEncoding(c.nonce);
        const RawAnswer answer = exchange(backend.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(answer.status, 200);
        const QJsonValue proof = answer.json().value(QStringLiteral("proof"));
        // An unfit nonce still gets status 200; the refusal shows only in the absence of the
        // `proof` key. A key present with a null value would count as proved here.
        EXPECT_EQ(!proof.isUndefined(), c.proved) << answer.body.toStdString();
        if (c.proved) {
            // The MAC covers the nonce's hex text as sent, not the bytes it stands for, and is
            // itself compared as lower-case hex.
            EXPECT_EQ(proof.toString().toLatin1(),
                      QMessageAuthenticationCode::hash(c.nonce.toUtf8(), secret, QCryptographicHash::Sha256).toHex());
        }
    }
}

TEST_F(RealBackend, AddressesHoldNoInvisibleCharactersOrInnerSpaces)
{
    BackendProcess& backend = backendProcess();
    const auto signUp = [&](const QString& email) {
        return call(backend, "POST", QStringLiteral("/auth/v1/signup"),
                    QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("correct horse")}})
                        .toJson(QJsonDocument::Compact));
    };
    // The plain address goes first, which shows that sign-up works and that the password is
    // accepted, so a 400 below comes from the address.
    ASSERT_EQ(signUp(QStringLiteral("alice@example.com")).status, 200);
    struct Case {
        const char* name;
        QString email;
        int status;
    };
    const Case cases[] = {
        {"a combining grapheme joiner", QStringLiteral("ali\u034fce@example.com"), 400},
        {"a variation selector", QStringLiteral("alice\ufe0f@example.com"), 400},
        {"the first variation selector", QStringLiteral("alice@exa\ufe00mple.com"), 400},
        {"a supplementary variation selector", QStringLiteral("alice") + QString::fromUcs4(U"\U000E0100") + QStringLiteral("@example.com"), 400},
        {"the last supplementary variation selector", QStringLiteral("alice@example.com") + QString::fromUcs4(U"\U000E01EF"), 400},
        {"a Hangul filler", QStringLiteral("alice\u3164@example.com"), 400},
        {"a Mongolian variation selector", QStringLiteral("alice\u180b@example.com"), 400},
        {"a no-break space", QStringLiteral("alice\u00a0@example.com"), 400},
        {"an ideographic space", QStringLiteral("alice@example\u3000.com"), 400},
        {"an en space", QStringLiteral("ali\u2002ce@example.com"), 400},
        {"a plain space inside", QStringLiteral("ali ce@example.com"), 400},
        {"spaces around only", QStringLiteral("  bob@example.com "), 200},
        {"a letter with its accent", QStringLiteral("jos\u00e9@example.com"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = signUp(c.email);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
    }
}

TEST(BackendKeylessChecks, ASprayOfMadeUpAddressesNeverKeepsARealOneFromItsLink)
{
    using backend::LinkThrottle;
    // The throttle reads its time through the lambda, and the shared pointer lets the test move
    // that clock by hand, with no waiting.
    auto ms = std::make_shared<qint64>(5'000'000);
    LinkThrottle links([ms] { return *ms; });
    // 10,050 made-up addresses within the window, one millisecond apart.
    for (std::size_t i = 0; i < LinkThrottle::kEntryLimit + 50; ++i) {
        *ms += 1;
        // admit() returns 0 when a link may be sent and a positive number when it may not.
        EXPECT_EQ(links.admit(QString::number(i) + QStringLiteral("@example.com")), 0) << i;
    }
    EXPECT_EQ(links.admit(QStringLiteral("alice@example.com")), 0);
    // The newest names are still limited.
    const QString recent = QString::number(LinkThrottle::kEntryLimit + 49) + QStringLiteral("@example.com");
    // This address was the last one of the loop, so it has been admitted once already. These two
    // calls make three, and the fourth is refused. The clock stands still meanwhile, so none of
    // them can have aged out.
    EXPECT_EQ(links.admit(recent), 0);
    EXPECT_EQ(links.admit(recent), 0);
    EXPECT_GT(links.admit(recent), 0);
}

TEST_F(RealBackend, ASelectOfThousandsOfColumnsIsTheCallersMistake)
{
    BackendProcess& backend = backendProcess();
    const QString token = signedUpToken(backend, QStringLiteral("wide@example.com"));
    ASSERT_FALSE(token.isEmpty());
    struct Case {
        const char* name;
        int columns;
        int status;
    };
    const Case cases[] = {
        {"a few columns", 3, 200},
        {"the whole limit", backend::RestService::kSelectedColumnLimit, 200},
        {"one more", backend::RestService::kSelectedColumnLimit + 1, 400},
        {"5,001 columns", 5001, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same column is repeated, so 3 gives "id,id,id". Repeats count towards the limit, and
        // the size can be varied without needing that many real columns.
        QStringList columns(c.columns, QStringLiteral("id"));
        const RawAnswer answer =
            call(backend, "GET", QStringLiteral("/rest/v1/orlin_records?select=") + columns.join(QLatin1Char(',')), QByteArray(), token);
        // The refusal must be a 400, which blames the request; a 500 would pass the same mistake
        // off as a fault of the server.
        EXPECT_EQ(answer.status, c.status) << answer.body.left(300).toStdString();
    }
}
