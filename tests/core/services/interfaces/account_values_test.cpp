/*
 * Pins down how the account value types compare, normalise their input and convert to and from
 * JSON. Small helpers turn literal text into dates and objects, and a decoding probe turns a
 * refusal into false. Encoded forms are compared as exact bytes, so key order and left-out keys
 * are part of the contract. Decoding ignores unknown keys but refuses missing required ones and
 * values that are not spelled exactly.
 */
#include "core/models/account.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;

namespace {

const QUuid kID = *parseUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e");

// The parse result is dereferenced without a check, so the text must be a valid time in whole
// seconds.
QDateTime at(const char* text)
{
    return *dates::parseWholeSecond(QString::fromLatin1(text));
}

QJsonObject object(const char* text)
{
    return parse(QByteArray(text)).toObject();
}

// Only a DecodingError counts as a refusal. Any other exception leaves the function and fails the
// test, so it cannot pass for a strict decoder.
template <typename T>
bool decodes(const QJsonObject& o)
{
    try {
        decode<T>(o);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

TEST(UserAccount, initializerNormalisesTheEmailButDecodingKeepsIt)
{
    // Spaces and the line break at the ends are removed and the letters lowered; the creation time
    // stays empty when it is not given.
    const UserAccount made = UserAccount::make(kID, QStringLiteral("  Ada.Lovelace@Example.COM\n"), {SignInMethod::google});
    EXPECT_EQ(made.email, "ada.lovelace@example.com");
    EXPECT_FALSE(made.createdAt.has_value());

    // Decoding keeps the leading space and the capitals, so a stored address is read back exactly
    // as it was written.
    const auto decoded = decode<UserAccount>(object(
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","email":" Ada@Example.com","signInMethods":["google"]})"));
    EXPECT_EQ(decoded.email, " Ada@Example.com");
}

TEST(UserAccount, signInMethodsAreASetAndAnAbsentCreationTimeIsLeftOut)
{
    // The same two methods in opposite order must give equal accounts.
    const auto a = UserAccount::make(kID, QStringLiteral("a@b.c"), {SignInMethod::google, SignInMethod::emailPassword});
    const auto b = UserAccount::make(kID, QStringLiteral("a@b.c"), {SignInMethod::emailPassword, SignInMethod::google});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, UserAccount::make(kID, QStringLiteral("a@b.c"), {SignInMethod::google}));
    // Differs from the first account only in the creation time, which therefore takes part in
    // equality.
    EXPECT_NE(a, UserAccount::make(kID, QStringLiteral("a@b.c"), a.signInMethods, at("2026-03-01T09:30:00Z")));

    // Keys and methods come out sorted, the id in upper case although it was parsed from lower
    // case, and the missing creation time is left out instead of written as null.
    EXPECT_EQ(encodeBytes(a), QByteArray(R"({"email":"a@b.c","id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                                         R"("signInMethods":["emailPassword","google"]})"));

    // A lower-case id, a repeated method, a null creation time and an unknown key all disappear in
    // decoding, which leaves an account equal to the first.
    const auto decoded = decode<UserAccount>(object(
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","email":"a@b.c","signInMethods":["google","emailPassword","google"],
            "createdAt":null,"extra":1})"));
    EXPECT_EQ(decoded, a);
}

TEST(UserAccount, roundTripsWithCreationTime)
{
    // An account without methods is still written with an empty array, because decoding refuses an
    // object that lacks that key.
    const auto account = UserAccount::make(kID, QStringLiteral("x@y.z"), {}, at("2025-12-31T23:59:59Z"));
    const QByteArray bytes = encodeBytes(account);
    EXPECT_TRUE(bytes.contains(R"("createdAt":"2025-12-31T23:59:59Z")"));
    EXPECT_TRUE(bytes.contains(R"("signInMethods":[])"));
    EXPECT_EQ(decodeBytes<UserAccount>(bytes), account);
}

TEST(UserAccount, strictDecoding)
{
    // Each text breaks one rule: id missing, id malformed, email missing, methods missing, method
    // in the wrong case, methods not an array, and a creation time that is not a date.
    const char* bad[] = {
        R"({"email":"a@b.c","signInMethods":[]})",
        R"({"id":"not-a-uuid","email":"a@b.c","signInMethods":[]})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","signInMethods":[]})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","email":"a@b.c"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","email":"a@b.c","signInMethods":["Google"]})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","email":"a@b.c","signInMethods":"google"})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","email":"a@b.c","signInMethods":[],"createdAt":"yesterday"})",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(decodes<UserAccount>(object(text))) << text;
    }
}

TEST(AuthenticationState, onlyTheAuthenticatedStateHasAnAccount)
{
    const auto account = UserAccount::make(kID, QStringLiteral("a@b.c"), {SignInMethod::emailPassword});
    EXPECT_EQ(AuthenticationState::authenticated(account).account(), account);
    // The recovery and password states hold an account too, but account() hides it;
    // carriedAccount() returns it. Code that asks account() thus treats only the authenticated
    // state as signed in.
    EXPECT_FALSE(AuthenticationState::passwordRecovery(account).account().has_value());
    EXPECT_FALSE(AuthenticationState::updatingPassword(account).account().has_value());
    EXPECT_EQ(AuthenticationState::passwordRecovery(account).carriedAccount(), account);
    for (const auto& state : {AuthenticationState::verificationPending(QStringLiteral("a@b.c")),
                              AuthenticationState::restoring(), AuthenticationState::signedOut(),
                              AuthenticationState::signingIn(), AuthenticationState::signingUp(),
                              AuthenticationState::deletingAccount()}) {
        EXPECT_FALSE(state.account().has_value());
    }
}

TEST(AuthenticationState, equalWhenCaseAndPayloadAreEqual)
{
    const auto account = UserAccount::make(kID, QStringLiteral("a@b.c"), {});
    const auto other = UserAccount::make(kID, QStringLiteral("d@e.f"), {});
    EXPECT_EQ(AuthenticationState::verificationPending(QStringLiteral("a@b.c")),
              AuthenticationState::verificationPending(QStringLiteral("a@b.c")));
    // The pending email is compared as given, with no lowering of case, unlike the email in
    // UserAccount::make.
    EXPECT_NE(AuthenticationState::verificationPending(QStringLiteral("a@b.c")),
              AuthenticationState::verificationPending(QStringLiteral("A@b.c")));
    EXPECT_EQ(AuthenticationState::verificationPending(QStringLiteral("a@b.c")).pendingEmail(), "a@b.c");
    EXPECT_NE(AuthenticationState::authenticated(account), AuthenticationState::authenticated(other));
    // The same account in two different states is not equal: the case counts as well as the
    // payload.
    EXPECT_NE(AuthenticationState::authenticated(account), AuthenticationState::passwordRecovery(account));
    EXPECT_EQ(AuthenticationState::signedOut(), AuthenticationState::signedOut());
    EXPECT_NE(AuthenticationState::signedOut(), AuthenticationState::restoring());
}

TEST(AccountEnumerations, rawValuesAreMatchedExactly)
{
    EXPECT_EQ(enumFromRaw<AIProviderKind>(u"codex"), AIProviderKind::codex);
    EXPECT_EQ(displayName(AIProviderKind::codex), "Codex");
    EXPECT_EQ(displayName(AIProviderKind::none), "None");
    EXPECT_EQ(displayName(AIProviderKind::claude), "Claude");
    // A wrong capital gives an empty result, not a fallback case. Display names such as Codex are
    // therefore no valid raw values.
    EXPECT_FALSE(enumFromRaw<AIProviderKind>(u"Codex").has_value());
    EXPECT_FALSE(enumFromRaw<SignInMethod>(u"EmailPassword").has_value());
    EXPECT_FALSE(enumFromRaw<IntegrationConnectionState>(u"Connected").has_value());
    // The vectors are compared in order, so moving a case in these lists breaks the test.
    EXPECT_EQ(allCases<AIProviderKind>(), (std::vector{AIProviderKind::none, AIProviderKind::claude, AIProviderKind::codex}));
    EXPECT_EQ(allCases<IntegrationConnectionState>(),
              (std::vector{IntegrationConnectionState::unavailable, IntegrationConnectionState::disconnected,
                           IntegrationConnectionState::connected, IntegrationConnectionState::attentionRequired}));
    EXPECT_EQ(allCases<SignInMethod>(), (std::vector{SignInMethod::emailPassword, SignInMethod::google}));
}

TEST(IntegrationSettings, defaultsRoundTripAndStrictDecoding)
{
    // Only the time is set, so the three states in the expected text are the defaults.
    const IntegrationSettings fresh{.updatedAt = at("2026-03-01T09:30:00Z")};
    EXPECT_EQ(encodeBytes(fresh), QByteArray(R"({"claude":"disconnected","codex":"disconnected",)"
                                             R"("notion":"disconnected","updatedAt":"2026-03-01T09:30:00Z"})"));
    // The three states differ from each other, so a value decoded into the wrong field would break
    // the round trip.
    const IntegrationSettings set{IntegrationConnectionState::connected, IntegrationConnectionState::attentionRequired,
                                  IntegrationConnectionState::unavailable, at("2026-03-02T00:00:00Z")};
    EXPECT_EQ(decodeBytes<IntegrationSettings>(encodeBytes(set)), set);
    EXPECT_NE(set, fresh);

    // The refused objects in turn: codex missing, a state that does not exist, the time missing,
    // and a time with a fraction of a second.
    EXPECT_FALSE(decodes<IntegrationSettings>(
        object(R"({"notion":"connected","claude":"connected","updatedAt":"2026-03-01T09:30:00Z"})")));
    EXPECT_FALSE(decodes<IntegrationSettings>(object(
        R"({"notion":"connected","claude":"connected","codex":"linked","updatedAt":"2026-03-01T09:30:00Z"})")));
    EXPECT_FALSE(decodes<IntegrationSettings>(object(R"({"notion":"connected","claude":"connected","codex":"connected"})")));
    EXPECT_FALSE(decodes<IntegrationSettings>(object(
        R"({"notion":"connected","claude":"connected","codex":"connected","updatedAt":"2026-03-01T09:30:00.5Z"})")));
}

TEST(AIProviderPreference, absentWorkspaceStaysAbsentAndProviderIsExact)
{
    // The unknown key is dropped, and the absent workspace path is left out again when encoding,
    // so it does not turn into null.
    const auto decoded = decode<AIProviderPreference>(
        object(R"({"activeProvider":"claude","updatedAt":"2026-03-01T09:30:00Z","ignored":true})"));
    EXPECT_EQ(decoded.activeProvider, AIProviderKind::claude);
    EXPECT_FALSE(decoded.workspacePath.has_value());
    EXPECT_EQ(encodeBytes(decoded), QByteArray(R"({"activeProvider":"claude","updatedAt":"2026-03-01T09:30:00Z"})"));
    // An explicit null is read the same way as a missing path.
    EXPECT_FALSE(decode<AIProviderPreference>(
                     object(R"({"activeProvider":"none","workspacePath":null,"updatedAt":"2026-03-01T09:30:00Z"})"))
                     .workspacePath.has_value());

    const AIProviderPreference withPath{AIProviderKind::codex, QStringLiteral("/home/ada/work"), at("2026-03-01T09:30:00Z")};
    EXPECT_EQ(decodeBytes<AIProviderPreference>(encodeBytes(withPath)), withPath);
    EXPECT_NE(withPath, (AIProviderPreference{AIProviderKind::codex, std::nullopt, withPath.updatedAt}));
    EXPECT_EQ(AIProviderPreference{}.activeProvider, AIProviderKind::none);

    // The none default applies only to values built in code: when decoding, a missing provider is
    // refused, as are a wrongly capitalised one and a missing time.
    EXPECT_FALSE(decodes<AIProviderPreference>(object(R"({"activeProvider":"Claude","updatedAt":"2026-03-01T09:30:00Z"})")));
    EXPECT_FALSE(decodes<AIProviderPreference>(object(R"({"updatedAt":"2026-03-01T09:30:00Z"})")));
    EXPECT_FALSE(decodes<AIProviderPreference>(object(R"({"activeProvider":"codex"})")));
}

TEST(AuthenticationCallbackResult, comparesBothFields)
{
    const auto account = UserAccount::make(kID, QStringLiteral("a@b.c"), {});
    // The outer parentheses are needed because the preprocessor would otherwise split the braced
    // values at their commas into extra macro arguments.
    EXPECT_EQ((AuthenticationCallbackResult{account, true}), (AuthenticationCallbackResult{account, true}));
    EXPECT_NE((AuthenticationCallbackResult{account, true}), (AuthenticationCallbackResult{account, false}));
}
