// The accounts of the real backend program against a local process that
// has the key: the addresses it may give, the lockouts it may cause, and the
// links and sessions a password change leaves behind.

#include "backend/auth_service.h"
#include "backend/crypto.h"
#include "local_backend_process.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

using namespace tt::test;

namespace {

RawAnswer call(const BackendProcess& backend, const QByteArray& method, const QString& target, const QByteArray& body = QByteArray(),
               const QString& bearer = QString())
{
    return exchange(backend.port(), keyedRequest(backend, method, target, body, bearer));
}

QByteArray credentials(const QString& email, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}).toJson(QJsonDocument::Compact);
}

RawAnswer signUp(const BackendProcess& backend, const QString& email, const QString& password = QStringLiteral("correct horse"))
{
    return call(backend, "POST", QStringLiteral("/auth/v1/signup"), credentials(email, password));
}

RawAnswer signIn(const BackendProcess& backend, const QString& email, const QString& password = QStringLiteral("correct horse"))
{
    return call(backend, "POST", QStringLiteral("/auth/v1/token?grant_type=password"), credentials(email, password));
}

QString accessToken(const RawAnswer& answer)
{
    return answer.json().value(QStringLiteral("access_token")).toString();
}


// The recovery links written so far for `email`, oldest first.
QStringList recoveryLinks(BackendProcess& backend, const QString& email)
{
    QStringList links;
    const QRegularExpression line(QStringLiteral("Password recovery link for ") + QRegularExpression::escape(email)
                                  + QStringLiteral(": (\\S+)"));
    for (auto match = line.globalMatch(QString::fromUtf8(backend.output())); match.hasNext();) {
        links << match.next().captured(1);
    }
    return links;
}

RawAnswer askForRecovery(const BackendProcess& backend, const QString& email)
{
    return call(backend, "POST", QStringLiteral("/auth/v1/recover"),
                QJsonDocument(QJsonObject{{QStringLiteral("email"), email}}).toJson(QJsonDocument::Compact));
}

// Follows a mailed link: the access token it signs in with, or nothing when
// the link no longer works.
std::optional<QString> follow(const BackendProcess& backend, const QString& link)
{
    const QUrl url(link);
    const RawAnswer answer = call(backend, "GET", url.path(QUrl::FullyEncoded) + QLatin1Char('?') + url.query(QUrl::FullyEncoded));
    const qsizetype at = answer.head.indexOf("\r\nLocation: ");
    if (answer.status != 303 || at < 0) {
        return std::nullopt;
    }
    const QUrl location(QString::fromLatin1(answer.head.mid(at + 12).split('\r').first()));
    const QString token = QUrlQuery(location.fragment()).queryItemValue(QStringLiteral("access_token"));
    return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

} // namespace

TEST(LocalBackendAddresses, AnAddressIsOneAccountHoweverItIsWrittenAndHoldsNothingHidden)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const QString nfc = QStringLiteral("jos\u00e9@example.com");
    const RawAnswer created = signUp(backend, QStringLiteral("alice@example.com"));
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    ASSERT_EQ(signUp(backend, nfc).status, 200);

    struct Case {
        const char* name;
        QString email;
        // The account it signs in to: "alice", "jose" or none.
        const char* account;
    };
    const Case signIns[] = {
        {"the address as written", QStringLiteral("alice@example.com"), "alice"},
        {"in capitals, with spaces around", QStringLiteral("  Alice@Example.COM "), "alice"},
        {"decomposed", QStringLiteral("jose\u0301@example.com"), "jose"},
        {"decomposed, in capitals", QStringLiteral("JOSE\u0301@EXAMPLE.COM"), "jose"},
        {"NUL and more after it", QStringLiteral("alice@example.com") + QChar(0) + QStringLiteral("junk"), nullptr},
        {"a NUL before the domain", QStringLiteral("alice") + QChar(0) + QStringLiteral("@example.com"), nullptr},
        {"escape", QStringLiteral("alice\x1b[2J@example.com"), nullptr},
        {"a line separator", QStringLiteral("alice\u2028@example.com"), nullptr},
        {"a next-line control", QStringLiteral("alice@example.com\u0085"), nullptr},
        {"a right-to-left override", QStringLiteral("\u202ealice@example.com"), nullptr},
        {"a zero-width joiner", QStringLiteral("ali\u200dce@example.com"), nullptr},
        {"a Cyrillic a among Latin letters", QStringLiteral("\u0430lice@example.com"), nullptr},
    };
    for (const Case& c : signIns) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = signIn(backend, c.email);
        if (c.account == nullptr) {
            EXPECT_EQ(answer.status, 400) << answer.body.toStdString();
            EXPECT_EQ(answer.json().value(QStringLiteral("error_code")).toString(), QStringLiteral("invalid_credentials"));
            continue;
        }
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_EQ(answer.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
                  QString::fromLatin1(c.account) == QLatin1String("alice") ? QStringLiteral("alice@example.com") : nfc);
    }

    // Nobody makes a second account of an address by writing it otherwise,
    // or an account whose address holds what a log or a terminal acts on.
    struct SignUp {
        const char* name;
        QString email;
        int status;
    };
    const SignUp signUps[] = {
        {"decomposed", QStringLiteral("jose\u0301@example.com"), 422},
        {"in capitals", QStringLiteral("ALICE@example.com"), 422},
        {"NUL", QStringLiteral("alice@example.com") + QChar(0) + QStringLiteral("junk"), 400},
        {"escape", QStringLiteral("mallory\x1b]0;title\x07@example.com"), 400},
        {"a paragraph separator", QStringLiteral("mallory\u2029@example.com"), 400},
        {"a right-to-left override", QStringLiteral("mallory@\u202eexample.com"), 400},
        {"a Cyrillic look-alike in the domain", QStringLiteral("alice@ex\u0430mple.com"), 400},
        {"a whole Cyrillic address", QStringLiteral("\u0430\u043b\u0438\u0441\u0430@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"), 200},
    };
    for (const SignUp& c : signUps) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = signUp(backend, c.email);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
    }
    // Nothing a client sent reached the output raw.
    const QByteArray output = backend.output();
    EXPECT_FALSE(output.contains('\x1b'));
    EXPECT_FALSE(output.contains("\u2028"));
}

TEST(LocalBackendLockouts, GuessesAtOtherAccountsNeverKeepARightPasswordOut)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    ASSERT_EQ(signUp(backend, QStringLiteral("alice@example.com")).status, 200);
    ASSERT_EQ(signUp(backend, QStringLiteral("bob@example.com")).status, 200);

    // Guesses at made-up accounts from the one address every local caller
    // has, until that address is told to wait.
    std::optional<RawAnswer> refused;
    for (int i = 0; i < 40 && !refused; ++i) {
        const RawAnswer answer = signIn(backend, QStringLiteral("nobody%1@example.com").arg(i), QStringLiteral("a guess"));
        if (answer.status == 429) {
            refused = answer;
        } else {
            ASSERT_EQ(answer.status, 400) << answer.body.toStdString();
        }
    }
    ASSERT_TRUE(refused) << "the guesses were never slowed down";
    EXPECT_EQ(refused->json().value(QStringLiteral("error_code")).toString(), QStringLiteral("over_request_rate_limit"));

    // The right passwords get in at once.
    EXPECT_EQ(signIn(backend, QStringLiteral("alice@example.com")).status, 200);
    EXPECT_EQ(signIn(backend, QStringLiteral("bob@example.com")).status, 200);
}

TEST(LocalBackendRecovery, ANewerLinkItsUseOrAPasswordChangeEndsOlderLinksAndOtherSessions)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const QString alice = QStringLiteral("alice@example.com");
    const RawAnswer created = signUp(backend, alice);
    ASSERT_EQ(created.status, 200);
    const QString firstSession = accessToken(created);
    const QString firstRefresh = created.json().value(QStringLiteral("refresh_token")).toString();

    // A second link ends the first.
    ASSERT_EQ(askForRecovery(backend, alice).status, 200);
    ASSERT_EQ(askForRecovery(backend, alice).status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recoveryLinks(backend, alice).size() == 2; }, 10000));
    const QStringList links = recoveryLinks(backend, alice);
    EXPECT_FALSE(follow(backend, links[0]).has_value()) << "an older link still worked";
    const auto recovered = follow(backend, links[1]);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_FALSE(follow(backend, links[1]).has_value()) << "a link worked twice";

    // A link asked for, then the password changed in the recovered session:
    // the link is over, and so is every other session of the account.
    ASSERT_EQ(askForRecovery(backend, alice).status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recoveryLinks(backend, alice).size() == 3; }, 10000));
    const RawAnswer signedIn = signIn(backend, alice);
    ASSERT_EQ(signedIn.status, 200);
    const QByteArray newPassword = QJsonDocument(QJsonObject{{QStringLiteral("password"), QStringLiteral("a new horse")}}).toJson();
    ASSERT_EQ(call(backend, "PUT", QStringLiteral("/auth/v1/user"), newPassword, *recovered).status, 200);
    EXPECT_FALSE(follow(backend, recoveryLinks(backend, alice).last()).has_value()) << "a link outlived the password change";
    for (const QString& other : {firstSession, accessToken(signedIn)}) {
        EXPECT_EQ(call(backend, "GET", QStringLiteral("/auth/v1/user"), QByteArray(), other).status, 403);
    }
    const QByteArray refresh = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), firstRefresh}}).toJson();
    EXPECT_EQ(call(backend, "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), refresh).status, 400);
    EXPECT_EQ(call(backend, "GET", QStringLiteral("/auth/v1/user"), QByteArray(), *recovered).status, 200);
    EXPECT_EQ(signIn(backend, alice, QStringLiteral("a new horse")).status, 200);

    // Links to one address are limited, whether or not it has an account;
    // other addresses are not held up.
    const RawAnswer limited = askForRecovery(backend, alice);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json().value(QStringLiteral("error_code")).toString(), QStringLiteral("over_email_send_rate_limit"));
    EXPECT_TRUE(limited.head.contains("\r\nRetry-After: "));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(askForRecovery(backend, QStringLiteral("nobody@example.com")).status, 200);
    }
    EXPECT_EQ(askForRecovery(backend, QStringLiteral("nobody@example.com")).status, 429);
    EXPECT_EQ(askForRecovery(backend, QStringLiteral("Nobody@Example.com")).status, 429);
    EXPECT_EQ(askForRecovery(backend, QStringLiteral("bob@example.com")).status, 200);
}

TEST(LinkThrottle, AnAddressGetsAFewLinksAWindowAndTheTableStaysBounded)
{
    using tt::backend::LinkThrottle;
    auto ms = std::make_shared<qint64>(1'000'000);
    LinkThrottle links([ms] { return *ms; });
    const QString alice = QStringLiteral("alice@example.com");
    struct Step {
        qint64 advanceMs;
        const QString* address;
        qint64 wait; // 0: sent
    };
    const QString bob = QStringLiteral("bob@example.com");
    const Step steps[] = {
        {0, &alice, 0},
        {1000, &alice, 0},
        {1000, &alice, 0},
        // The fourth waits for the first to leave the window.
        {0, &alice, (LinkThrottle::kWindowMs - 2000) / 1000},
        {0, &bob, 0},
        {LinkThrottle::kWindowMs - 2000, &alice, 0},
        {0, &alice, 1},
        {1000, &alice, 0},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        *ms += step.advanceMs;
        EXPECT_EQ(links.admit(*step.address), step.wait);
    }

    // A spray of made-up addresses: the oldest quiet names are forgotten,
    // and a name beyond a full table of recent ones still gets its link
    // (the name whose last link is the oldest gives way).
    for (std::size_t i = 0; i < LinkThrottle::kEntryLimit; ++i) {
        links.admit(QString::number(i) + QStringLiteral("@example.com"));
    }
    EXPECT_EQ(links.admit(QStringLiteral("late@example.com")), 0);
    *ms += LinkThrottle::kWindowMs;
    EXPECT_EQ(links.admit(QStringLiteral("late@example.com")), 0);
}
