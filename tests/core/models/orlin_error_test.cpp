/*
 * Fixes the user-visible wording, the equality and the throwing of OrlinError, and the JSON form
 * of two values it can carry. Errors come from static factories, some of which take a payload. The
 * payload shows up in the text for just some of the cases, yet it takes part in equality even
 * where the text hides it. Schema issues and data source summaries are also checked as members of
 * hash sets.
 */
#include "core/models/orlin_error.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tt;

TEST(OrlinError, everyCaseHasItsExactText)
{
    // Some cases appear twice to show what the payload does to the text. Both keychain codes give
    // one sentence and a transport message is never shown, while the message of a permanent
    // failure is passed on as it is, even when empty.
    const struct {
        OrlinError error;
        const char* text;
    } cases[] = {
        {OrlinError::unsupportedStoreVersion(3), "This capture store uses unsupported version 3."},
        {OrlinError::unsupportedStoreVersion(-2), "This capture store uses unsupported version -2."},
        {OrlinError::keychainFailure(-25300), "TackTrove could not access the token in the keyring."},
        {OrlinError::keychainFailure(0), "TackTrove could not access the token in the keyring."},
        {OrlinError::multipleDataSources({{"a", "A"}}), "This database has multiple data sources. Choose one in Settings."},
        {OrlinError::incompatibleSchema({{"Title", "title", std::nullopt, "Missing."}}),
         "The Notion data source does not have the required TackTrove fields."},
        {OrlinError::retryableServiceFailure(503),
         "Notion is temporarily unavailable. The capture remains safe in TackTrove."},
        {OrlinError::permanentServiceFailure(422, "Validation failed: Name is too long."),
         "Validation failed: Name is too long."},
        {OrlinError::permanentServiceFailure(422, ""), ""},
        {OrlinError::transportFailure("Network request failed."),
         "The network request failed. The capture remains safe in TackTrove."},
        {OrlinError::transportFailure(""), "The network request failed. The capture remains safe in TackTrove."},
        {OrlinError::invalidTitle(), "Add a title before saving."},
        {OrlinError::invalidBody(), "Add some content before saving."},
        {OrlinError::invalidURL(), "Source must be a web URL or an absolute file path."},
        {OrlinError::contentTooLong(), "The selected content is too long for one Notion item."},
        {OrlinError::storeCorrupted(), "TackTrove could not read its local capture store."},
        {OrlinError::credentialNotFound(), "Add your Notion integration token in Settings."},
        {OrlinError::invalidResponse(), "Notion returned an unreadable response."},
        {OrlinError::authenticationFailed(), "The Notion token is invalid or expired."},
        {OrlinError::accessDenied(),
         "Share the Notion parent page and enable Read, Insert, and Update content for the integration."},
        {OrlinError::destinationNotFound(), "The Notion parent page or a TackTrove database could not be found."},
        {OrlinError::ambiguousDelivery(),
         "TackTrove could not confirm whether Notion accepted this capture. Check Notion before retrying."},
        {OrlinError::destinationNotConfigured(),
         "Create the TackTrove Tasks and Bookmarks databases in Settings before delivering captures."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.text));
        // what() must give the same text as UTF-8 bytes. STREQ compares the characters, where
        // EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(OrlinError, rateLimitedRoundsTheWaitUpAndFallsBackForUnusableWaits)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A usable wait is rounded up, so 2.1 gives 3 and 0.0001 gives 1, and nobody is told to retry
    // too early. Negative, infinite and NaN waits get the text without a number. -0.0 equals zero
    // and counts as usable, but must print without a sign. The last row is 2^63 - 1024, the
    // largest double below 2^63; the next double no longer fits a signed 64-bit number, which is
    // where the fallback starts again.
    const struct {
        std::optional<double> wait;
        const char* text;
    } cases[] = {
        {std::nullopt, "Notion is busy. Try again shortly."},
        {2.1, "Notion is busy. Try again in 3 seconds."},
        {1.0, "Notion is busy. Try again in 1 seconds."},
        {0.0, "Notion is busy. Try again in 0 seconds."},
        {-0.0, "Notion is busy. Try again in 0 seconds."},
        {0.0001, "Notion is busy. Try again in 1 seconds."},
        {30.0, "Notion is busy. Try again in 30 seconds."},
        {1e15 + 0.5, "Notion is busy. Try again in 1000000000000001 seconds."},
        {-0.4, "Notion is busy. Try again shortly."}, // never "-0"
        {-5.0, "Notion is busy. Try again shortly."},
        {std::nan(""), "Notion is busy. Try again shortly."},
        {inf, "Notion is busy. Try again shortly."},
        {-inf, "Notion is busy. Try again shortly."},
        {9.3e18, "Notion is busy. Try again shortly."}, // past the largest 64-bit whole number
        {9223372036854774784.0, "Notion is busy. Try again in 9223372036854774784 seconds."},
    };
    // The failure message shows an absent wait as -1, since the optional itself is not a number to
    // print.
    for (const auto& c : cases) {
        EXPECT_EQ(OrlinError::rateLimited(c.wait).errorDescription(), QString::fromUtf8(c.text))
            << (c.wait ? *c.wait : -1.0);
    }
}

TEST(OrlinError, equalityComparesCaseAndPayload)
{
    EXPECT_EQ(OrlinError::keychainFailure(1), OrlinError::keychainFailure(1));
    EXPECT_NE(OrlinError::keychainFailure(1), OrlinError::keychainFailure(2));
    // No wait given differs from a wait of zero: the first reads "shortly", the second "in 0
    // seconds".
    EXPECT_NE(OrlinError::rateLimited(std::nullopt), OrlinError::rateLimited(0.0));
    EXPECT_EQ(OrlinError::rateLimited(std::nullopt), OrlinError::rateLimited(std::nullopt));
    EXPECT_NE(OrlinError::permanentServiceFailure(400, "a"), OrlinError::permanentServiceFailure(400, "b"));
    EXPECT_NE(OrlinError::permanentServiceFailure(400, "a"), OrlinError::permanentServiceFailure(422, "a"));
    EXPECT_NE(OrlinError::transportFailure("a"), OrlinError::transportFailure("b"));
    EXPECT_NE(OrlinError::retryableServiceFailure(502), OrlinError::retryableServiceFailure(503));
    // The issues differ only in the actual type, absent against "text", so equality has to reach
    // into the optional inside each list entry.
    EXPECT_NE(OrlinError::incompatibleSchema({{"A", "title", std::nullopt, "m"}}),
              OrlinError::incompatibleSchema({{"A", "title", QStringLiteral("text"), "m"}}));
    // The shorter list is a prefix of the longer one, so comparing just the shared entries would
    // wrongly call them equal.
    EXPECT_NE(OrlinError::multipleDataSources({{"1", "a"}}), OrlinError::multipleDataSources({{"1", "a"}, {"2", "b"}}));
    EXPECT_NE(OrlinError::invalidTitle(), OrlinError::invalidBody());
    // Both carry the number 3, so the case must be compared along with the payload.
    EXPECT_NE(OrlinError::retryableServiceFailure(3), OrlinError::unsupportedStoreVersion(3));
}

TEST(OrlinError, isThrownAndCaughtAsTheBaseError)
{
    try {
        // Thrown by value and caught by reference to the base, which keeps the whole object; a
        // catch by value would copy just the Error part.
        throw OrlinError::ambiguousDelivery();
    } catch (const Error& error) {
        EXPECT_EQ(error.errorDescription(), OrlinError::ambiguousDelivery().errorDescription());
    }
}

TEST(SchemaIssue, jsonLeavesOutAnAbsentActualTypeAndReadsBackEqual)
{
    // An empty actual type stands for a property that does not exist. Its key is omitted when
    // written, and decoding must turn the absent key back into an empty optional for the two to be
    // equal.
    const SchemaIssue missing{"Due", "date", std::nullopt, "The Due property is missing."};
    const QJsonObject written = json::encode(missing).toObject();
    EXPECT_FALSE(written.contains("actualType"));
    EXPECT_EQ(json::decode<SchemaIssue>(written), missing);

    const SchemaIssue wrong{"Due", "date", QStringLiteral("rich_text"), "Wrong type."};
    EXPECT_EQ(json::decode<SchemaIssue>(json::encode(wrong)), wrong);
    // Both the actual type and the message are absent here. The first may be, as shown above, so
    // it is the message that makes decoding fail.
    EXPECT_THROW(json::decode<SchemaIssue>(QJsonObject{{"propertyName", "Due"}, {"expectedType", "date"}}),
                 json::DecodingError);

    // The repeated issue collapses, which needs equal issues to hash alike; the two left share a
    // name and an expected type.
    QSet<SchemaIssue> issues{missing, wrong, missing};
    EXPECT_EQ(issues.size(), 2);
}

TEST(NotionDataSourceSummary, decodesOnlyWithBothKeys)
{
    // The additional "object" key is ignored, so a larger JSON object can be decoded directly.
    EXPECT_EQ(json::decode<NotionDataSourceSummary>(QJsonObject{{"id", "ds1"}, {"name", "Tasks"}, {"object", "x"}}),
              (NotionDataSourceSummary{"ds1", "Tasks"}));
    EXPECT_THROW(json::decode<NotionDataSourceSummary>(QJsonObject{{"id", "ds1"}}), json::DecodingError);
    // A number is not converted to text: an id of 1 is refused, though both keys are present.
    EXPECT_THROW(json::decode<NotionDataSourceSummary>(QJsonObject{{"id", 1}, {"name", "x"}}), json::DecodingError);
    // The same id with two names gives two members, so the name counts in equality and not the id
    // alone.
    QSet<NotionDataSourceSummary> set{{"a", "x"}, {"a", "y"}};
    EXPECT_EQ(set.size(), 2);
}
