/*
 * Pins the JSON form of the capture store: how a document of captures and an optional set of
 * Notion destinations is read, written and refused. The document helper joins constant JSON
 * fragments, and tests alter that text by replacement before decoding it. Plain decoding accepts
 * any whole version number tried here, whereas decodeCaptureStoreFile acts on it: 2 is read as it
 * stands, 1 is upgraded without destinations, and 0 and 3 raise an OrlinError. The last test
 * covers choosing a destination by capture type.
 */
#include "core/models/notion_destinations.h"
#include "core/models/orlin_error.h"
#include "samples.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;
using tt::test::at;

namespace {

// Tests replace pieces of this text by exact match, such as "delivery":"pending" and
// "attempts":[], so its spacing must stay in step with their patterns.
const char* kCapture = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Read later","body":"",
  "type":"bookmark","source":{"applicationName":"Web","sourceURL":"https://example.com/a"},"tags":[],
  "labels":["Work"],"createdAt":"2026-03-01T09:30:00Z","updatedAt":"2026-03-01T09:30:00Z",
  "delivery":"pending","attempts":[]})";

// The tasks map holds all seven properties and the bookmarks map just name and source, which
// covers the optional ones both present and absent. The three timestamps differ by a second each,
// so a replacement pattern can hit exactly one of them.
const char* kDestinations = R"({"parentPageID":"01234567-89ab-cdef-0123-456789abcdef",
  "tasks":{"databaseID":"db-t","dataSourceID":"ds-t","dataSourceName":"TackTrove Tasks",
    "propertyMap":{"name":{"id":"title","name":"Name"},"source":{"id":"s%3A","name":"Source"},
      "dueDate":{"id":"d","name":"Due Date"},"priority":{"id":"p","name":"Priority"},
      "notes":{"id":"n","name":"Notes"},"progress":{"id":"g","name":"Progress"},"labels":{"id":"l","name":"Labels"}},
    "validatedAt":"2026-03-01T09:00:00Z","apiVersion":"2026-03-11"},
  "bookmarks":{"databaseID":"db-b","dataSourceID":"ds-b","dataSourceName":"TackTrove Bookmarks",
    "propertyMap":{"name":{"id":"title","name":"Name"},"source":{"id":"u","name":"Source"}},
    "validatedAt":"2026-03-01T09:00:01Z","apiVersion":"2026-03-11"},
  "provisionedAt":"2026-03-01T09:00:02Z","apiVersion":"2026-03-11"})";

// With withDestinations false the key is left out altogether, not written as null; the null form
// has its own literal in a test below.
QByteArray document(int version, bool withDestinations)
{
    QByteArray text = QByteArray("{\"schemaVersion\":") + QByteArray::number(version) + ",\"captures\":[" + kCapture + "]";
    if (withDestinations) {
        text += QByteArray(",\"destinations\":") + kDestinations;
    }
    return text + "}";
}

} // namespace

TEST(StoreDocument, fullDocumentRoundTripsAndKeepsOnlyKnownKeys)
{
    QByteArray text = document(2, true);
    // Puts an unknown key with a nested object in front of the version. Decoding must pass over
    // it, and since the decoded value has no place for it, it is gone when written again.
    text.replace("\"schemaVersion\"", "\"extra\":{\"x\":1},\"schemaVersion\"");
    const StoreDocument doc = decodeBytes<StoreDocument>(text);
    EXPECT_EQ(doc.schemaVersion, 2);
    // Fatal on purpose: with an empty list captures[0] would read out of range. The check on
    // destinations below guards its dereference in the same way.
    ASSERT_EQ(doc.captures.size(), 1u);
    EXPECT_EQ(doc.captures[0].type, CaptureType::bookmark);
    ASSERT_TRUE(doc.destinations);
    EXPECT_EQ(doc.destinations->tasks.propertyMap.labels, (NotionPropertyReference{"l", "Labels"}));
    EXPECT_EQ(doc.destinations->tasks.validatedAt, at("2026-03-01T09:00:00Z"));

    const QByteArray written = encodeBytes(doc, Format::Pretty);
    EXPECT_FALSE(written.contains("extra"));
    // Compares values, not bytes, because the indented output differs from the input text in
    // layout and keys.
    EXPECT_EQ(decodeBytes<StoreDocument>(written), doc);
}

TEST(StoreDocument, missingOrNullDestinationsIsNoConnectionAndIsNotWritten)
{
    for (const QByteArray& text : {document(2, false), QByteArray(R"({"schemaVersion":2,"captures":[],"destinations":null})")}) {
        const StoreDocument doc = decodeBytes<StoreDocument>(text);
        EXPECT_FALSE(doc.destinations.has_value());
        // An absent destination set is written by omitting the key, so a file that held null loses
        // it on the next save.
        EXPECT_FALSE(encodeBytes(doc).contains("destinations"));
    }
    const StoreDocument empty = decodeBytes<StoreDocument>(R"({"schemaVersion":2,"captures":[]})");
    EXPECT_EQ(empty, StoreDocument{});
    // Keys come out in alphabetical order and without spaces, hence captures before schemaVersion.
    // A default StoreDocument already carries version 2.
    EXPECT_EQ(encodeBytes(empty), QByteArray(R"({"captures":[],"schemaVersion":2})"));
}

TEST(StoreDocument, aPropertyMapWithOnlyNameAndSourceWritesBackOnlyThose)
{
    const StoreDocument doc = decodeBytes<StoreDocument>(document(2, true));
    // A reference into doc, which is therefore a named local: taken from a temporary document it
    // would dangle.
    const NotionPropertyMap& map = doc.destinations->bookmarks.propertyMap;
    EXPECT_FALSE(map.dueDate || map.priority || map.notes || map.progress || map.labels);
    EXPECT_EQ(encodeBytes(map), QByteArray(R"({"name":{"id":"title","name":"Name"},"source":{"id":"u","name":"Source"}})"));
}

TEST(StoreDocument, anyMalformedPartFailsTheWholeDocument)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
    };
    // Each row swaps one fragment of a good document. Renaming a key, as in bookmarkz, amounts to
    // removing it, because unknown keys are ignored.
    const std::vector<Case> cases{
        {"property map without source", R"("source":{"id":"u","name":"Source"})", R"("x":{"id":"u","name":"Source"})"},
        {"property reference without id", R"({"id":"d","name":"Due Date"})", R"({"name":"Due Date"})"},
        {"destination without apiVersion", R"("validatedAt":"2026-03-01T09:00:01Z","apiVersion":"2026-03-11")",
         R"("validatedAt":"2026-03-01T09:00:01Z")"},
        {"destination set without bookmarks", R"("bookmarks":)", R"("bookmarkz":)"},
        {"data source name null", R"("dataSourceName":"TackTrove Tasks")", R"("dataSourceName":null)"},
        {"date with a fraction", R"("provisionedAt":"2026-03-01T09:00:02Z")", R"("provisionedAt":"2026-03-01T09:00:02.5Z")"},
        {"version as text", R"("schemaVersion":2)", R"("schemaVersion":"2")"},
        {"one bad capture", R"("delivery":"pending")", R"("delivery":"Pending")"},
        {"captures missing", R"("captures":[)", R"("capturez":[)"},
        {"destinations not an object", R"("destinations":{"parentPageID")", R"("destinations":["parentPageID")"},
    };
    const QByteArray good = document(2, true);
    // The unaltered text must decode first; otherwise the throws below could come from the base
    // text and not from the change in a row.
    ASSERT_NO_THROW(decodeBytes<StoreDocument>(good));
    for (const auto& c : cases) {
        QByteArray text = good;
        // Replacing a pattern that does not occur leaves the text as it was, so this reports a row
        // that no longer matches the constants.
        ASSERT_TRUE(text.contains(c.from)) << c.what;
        text.replace(c.from, c.to);
        EXPECT_THROW(decodeBytes<StoreDocument>(text), DecodingError) << c.what;
    }
}

TEST(StoreDocument, aFractionOfASecondIsDroppedOnWriting)
{
    DestinationSet set = decodeBytes<StoreDocument>(document(2, true)).destinations.value();
    // Adds 750 ms to 09:00:02. Reading back 09:00:02 shows that the fraction is cut off; rounding
    // would give 09:00:03.
    set.provisionedAt = at("2026-03-01T09:00:02Z").addMSecs(750);
    const DestinationSet back = decodeBytes<DestinationSet>(encodeBytes(set));
    EXPECT_EQ(back.provisionedAt, at("2026-03-01T09:00:02Z"));
    EXPECT_NE(back, set); // the saved value and the reread one differ
}

TEST(StoreDocument, otherVersionsDecodeAsValues)
{
    // Decoding the value does not judge the version; refusing one is left to
    // decodeCaptureStoreFile.
    EXPECT_EQ(decodeBytes<StoreDocument>(document(7, false)).schemaVersion, 7);
    EXPECT_EQ(decodeBytes<StoreDocument>(document(1, false)).schemaVersion, 1);
}

TEST(CaptureStoreFile, readsTheCurrentFormAndUpgradesTheOlderOne)
{
    const StoreDocument current = decodeCaptureStoreFile(document(2, true));
    EXPECT_EQ(current, decodeBytes<StoreDocument>(document(2, true)));

    // The older form never had a Notion connection; whatever such a key holds is ignored.
    for (bool withDestinations : {false, true}) {
        const StoreDocument upgraded = decodeCaptureStoreFile(document(1, withDestinations));
        EXPECT_EQ(upgraded.schemaVersion, StoreDocument::currentSchemaVersion);
        EXPECT_FALSE(upgraded.destinations.has_value());
        // The same capture read from a version 2 document serves as the expected value, so the
        // upgrade must not alter captures.
        EXPECT_EQ(upgraded.captures, decodeBytes<StoreDocument>(document(2, false)).captures);
    }

    // A version-1 file whose leftover destinations are malformed still reads.
    QByteArray brokenExtra = document(1, true);
    // The same damage makes a version 2 file fail in the next test. Here it must not, so the
    // upgrade cannot decode this key at all.
    brokenExtra.replace(R"("bookmarks":)", R"("bookmarkz":)");
    EXPECT_NO_THROW(decodeCaptureStoreFile(brokenExtra));
}

TEST(CaptureStoreFile, refusesOtherVersionsAndUnreadableBytes)
{
    // The nearest neighbours of the accepted versions 1 and 2.
    for (int version : {0, 3}) {
        try {
            decodeCaptureStoreFile(document(version, false));
            // Reached only if nothing was thrown. An exception of a type other than OrlinError
            // passes the catch below and fails the test as well.
            ADD_FAILURE() << version << " read";
        } catch (const OrlinError& e) {
            EXPECT_EQ(e, OrlinError::unsupportedStoreVersion(version));
        }
    }
    QByteArray brokenCurrent = document(2, true);
    brokenCurrent.replace(R"("bookmarks":)", R"("bookmarkz":)");
    EXPECT_THROW(decodeCaptureStoreFile(brokenCurrent), DecodingError);

    QByteArray badCapture = document(1, false);
    // Ignoring leftover destinations does not make version 1 lenient: its captures are still
    // decoded strictly, and an object in place of the attempts list is an error.
    badCapture.replace(R"("attempts":[])", R"("attempts":{})");
    EXPECT_THROW(decodeCaptureStoreFile(badCapture), DecodingError);
    EXPECT_THROW(decodeCaptureStoreFile("not json"), DecodingError);
    // A missing captures key is an error and is not taken for an empty store.
    EXPECT_THROW(decodeCaptureStoreFile(R"({"schemaVersion":1})"), DecodingError);
}

TEST(DestinationSet, picksTheDestinationOfTheCaptureType)
{
    DestinationSet set = decodeBytes<StoreDocument>(document(2, true)).destinations.value();
    EXPECT_EQ(set.destination(CaptureType::task).databaseID, "db-t");
    EXPECT_EQ(set.destination(CaptureType::bookmark).databaseID, "db-b");

    // Same values on both sides: still the bookmarks member, not the first match.
    set.bookmarks = set.tasks;
    // After the copy both members share the databaseID db-t, and this name alone tells them apart.
    set.bookmarks.dataSourceName = QStringLiteral("TackTrove Bookmarks");
    EXPECT_EQ(set.destination(CaptureType::bookmark).dataSourceName, "TackTrove Bookmarks");

    // The provisioning time counts in equality, so two sets that differ by one second there are
    // unequal.
    DestinationSet later = set;
    later.provisionedAt = later.provisionedAt.addSecs(1);
    EXPECT_NE(later, set);
}
