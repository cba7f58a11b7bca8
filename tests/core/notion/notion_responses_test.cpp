/*
 * Pins down which JSON texts the Notion response types accept and what values come out of them.
 * Tables of PresenceCase rows go through expectPresence, which decodes each text with read and
 * demands either no exception or json::DecodingError. Separate checks then look at decoded fields,
 * above all at how an absent key, a null and an empty value differ. The last test goes the other
 * way: it encodes hand-built values, compares the bytes for one of them, and decodes both back to
 * equal values.
 */
#include "core/notion/notion_responses.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::notion;

namespace {

// T must be named at the call, because nothing in the argument lets the compiler deduce it. A
// decoding failure leaves as an exception, so a caller that gets a value has a completely read
// one.
template <typename T>
T read(const char* json)
{
    return json::decodeBytes<T>(QByteArray(json));
}

// Each answer either reads or fails as a whole; a table per record.
struct PresenceCase {
    // Shown with a failure through SCOPED_TRACE, so a row can be found without counting through
    // the table.
    const char* what;
    // A borrowed pointer. When the text is built at run time, the std::string behind it has to
    // stay alive until expectPresence returns.
    const char* json;
    bool reads;
};

// Runs the whole table even after a row fails, since the EXPECT macros record a failure and go on.
template <typename T>
void expectPresence(const std::vector<PresenceCase>& cases)
{
    for (const auto& c : cases) {
        // The trace lasts until the end of this loop pass, so each failure carries the label of
        // its own row only.
        SCOPED_TRACE(c.what);
        if (c.reads) {
            EXPECT_NO_THROW(read<T>(c.json));
        } else {
            // The exception type matters: any other type thrown by the decoder fails the row just
            // as a successful read does.
            EXPECT_THROW(read<T>(c.json), json::DecodingError);
        }
    }
}

TEST(NotionResponses, DatabaseResponse)
{
    expectPresence<DatabaseResponse>({
        {"complete with unknown keys", R"({"object":"database","id":"d1","data_sources":[{"id":"s1","name":"A","x":1}],"title":[]})", true},
        {"empty data sources", R"({"id":"d1","data_sources":[]})", true},
        {"missing id", R"({"data_sources":[]})", false},
        {"null data sources", R"({"id":"d1","data_sources":null})", false},
        {"source without name", R"({"id":"d1","data_sources":[{"id":"s1"}]})", false},
        {"source with null name", R"({"id":"d1","data_sources":[{"id":"s1","name":null}]})", false},
        {"numeric id", R"({"id":7,"data_sources":[]})", false},
        {"not an object", R"([])", false},
    });
    const auto db = read<DatabaseResponse>(R"({"id":"d1","data_sources":[{"id":"s1","name":"A"},{"id":"s2","name":"B"}]})");
    // Two sources in the text give two entries, and the first keeps its place, so index 0 is "s1".
    EXPECT_EQ(db.dataSources.size(), 2u);
    EXPECT_EQ(db.dataSources[0].id, QStringLiteral("s1"));
}

TEST(NotionResponses, DataSourceResponse)
{
    // The "select" container is optional and may be null, but once present it must be an object
    // with "options", and each option needs a name. An empty array in its place is a wrong type,
    // not an empty container.
    expectPresence<DataSourceResponse>({
        {"empty properties", R"({"id":"s1","properties":{}})", true},
        {"missing properties", R"({"id":"s1"})", false},
        {"select without options container", R"({"id":"s1","properties":{"Priority":{"id":"p","type":"select"}}})", true},
        {"select null", R"({"id":"s1","properties":{"Priority":{"id":"p","type":"select","select":null}}})", true},
        {"option without name", R"({"id":"s1","properties":{"Priority":{"id":"p","type":"select","select":{"options":[{"color":"red"}]}}}})", false},
        {"options missing", R"({"id":"s1","properties":{"Priority":{"id":"p","type":"select","select":{}}}})", false},
        {"property without type", R"({"id":"s1","properties":{"Name":{"id":"title"}}})", false},
        {"select of wrong type", R"({"id":"s1","properties":{"P":{"id":"p","type":"select","select":[]}}})", false},
    });
    const auto source = read<DataSourceResponse>(
        R"({"id":"s1","properties":{"Labels":{"id":"l%3D","type":"multi_select","name":"Labels","multi_select":{"options":[{"id":"o","name":"Work","color":"blue"}]}},"Name":{"id":"title","type":"title","title":{}}}})");
    // Asserted before the lookups below, because at() throws on a missing key and would end the
    // test with a less useful message.
    ASSERT_EQ(source.properties.size(), 2u);
    const auto& labels = source.properties.at(QStringLiteral("Labels"));
    // The id stays percent-encoded: "l%3D" is not turned into "l=". It has to match the id Notion
    // uses as the property's key.
    EXPECT_EQ(labels.id, QStringLiteral("l%3D"));
    // Stops the test here if the optional is empty, since the next line dereferences it.
    ASSERT_TRUE(labels.multiSelect);
    // The option's id and colour leave no mark: the decoded option equals one built from the name
    // "Work" alone.
    EXPECT_EQ(labels.multiSelect->options, (std::vector<PropertyOption>{{QStringLiteral("Work")}}));
    EXPECT_FALSE(labels.select);
    EXPECT_FALSE(source.properties.at(QStringLiteral("Name")).select);
}

TEST(NotionResponses, DatabaseSearchResponse)
{
    // "has_more" is not required here, as the third row reads without it, while "results" is. A
    // hit may lack "database_parent" but not "parent" or "title", and a parent may be empty. One
    // bad hit fails the whole answer.
    expectPresence<DatabaseSearchResponse>({
        {"no results", R"({"results":[],"has_more":false})", true},
        {"missing results", R"({"object":"list"})", false},
        {"hit without database_parent", R"({"results":[{"id":"a","parent":{"database_id":"d"},"title":[]}]})", true},
        {"hit without parent", R"({"results":[{"id":"a","database_parent":{"page_id":"p"},"title":[]}]})", false},
        {"hit without title", R"({"results":[{"id":"a","parent":{}}]})", false},
        {"title fragment without plain_text", R"({"results":[{"id":"a","parent":{},"title":[{"text":{}}]}]})", false},
        {"numeric page_id", R"({"results":[{"id":"a","parent":{"page_id":5},"title":[]}]})", false},
    });
    const auto search = read<DatabaseSearchResponse>(
        R"({"results":[{"id":"a","parent":{"type":"database_id","database_id":"d"},"database_parent":{"page_id":"p","database_id":null},"title":[{"plain_text":"TackTrove "},{"plain_text":"Tasks"}]}]})");
    ASSERT_EQ(search.results.size(), 1u);
    const auto& hit = search.results[0];
    EXPECT_EQ(hit.parent.databaseID, QStringLiteral("d"));
    // The hit's parent has no "page_id" key, while its database_parent below has a null
    // "database_id". Both forms end as std::nullopt, so callers need only one test for absence.
    EXPECT_EQ(hit.parent.pageID, std::nullopt);
    ASSERT_TRUE(hit.databaseParent);
    EXPECT_EQ(hit.databaseParent->pageID, QStringLiteral("p"));
    EXPECT_EQ(hit.databaseParent->databaseID, std::nullopt);
    // The title stays as separate fragments, "TackTrove " and "Tasks"; decoding does not join
    // them.
    EXPECT_EQ(hit.title.size(), 2u);
}

TEST(NotionResponses, DataSourceQueryResponse)
{
    const char* page = R"({"id":"pg","created_time":"2026-03-01T09:30:00.000Z","last_edited_time":"2026-03-02T10:00:00.000Z","properties":{}})";
    // Builds an answer around ready-made page texts. The tail starts with its own comma, so an
    // answer can leave out "has_more" or "next_cursor" without breaking the JSON.
    const auto wrap = [](const std::string& results, const char* tail) {
        return "{\"results\":[" + results + "]" + tail + "}";
    };
    // These strings are named locals because the table below keeps only their c_str() pointers;
    // temporaries would be gone by the time expectPresence reads them.
    const std::string ok = wrap(page, R"(,"has_more":false,"next_cursor":null)");
    const std::string noHasMore = wrap(page, R"(,"next_cursor":null)");
    // The time stamps here are just "t". The urlNull text uses the same values and reads, so time
    // stamps are taken as plain text at this level.
    const std::string noCreated = wrap(R"({"id":"pg","last_edited_time":"t","properties":{}})", R"(,"has_more":false)");
    const std::string urlNull = wrap(R"({"id":"pg","url":null,"created_time":"t","last_edited_time":"t","properties":{}})", R"(,"has_more":true,"next_cursor":"c2")");
    const std::string badSegment = wrap(R"({"id":"pg","created_time":"t","last_edited_time":"t","properties":{"Name":{"title":[{"type":"text"}]}}})", R"(,"has_more":false)");
    const std::string checkboxText = wrap(R"({"id":"pg","created_time":"t","last_edited_time":"t","properties":{"Done":{"checkbox":"yes"}}})", R"(,"has_more":false)");
    // The first page is complete and the second lacks "last_edited_time". The expected failure
    // shows that a good page is not kept when its neighbour is malformed.
    const std::string onePageBad = wrap(std::string(page) + R"(,{"id":"pg2","created_time":"t","properties":{}})", R"(,"has_more":false)");
    expectPresence<DataSourceQueryResponse>({
        {"complete", ok.c_str(), true},
        {"missing has_more", noHasMore.c_str(), false},
        {"page without created_time", noCreated.c_str(), false},
        {"url null", urlNull.c_str(), true},
        {"rich text without plain_text", badSegment.c_str(), false},
        {"checkbox as text", checkboxText.c_str(), false},
        {"one malformed page of two", onePageBad.c_str(), false},
    });

    const auto first = read<DataSourceQueryResponse>(ok.c_str());
    EXPECT_FALSE(first.hasMore);
    EXPECT_EQ(first.nextCursor, std::nullopt);
    EXPECT_EQ(first.results[0].url, std::nullopt);
    // The text comes through unchanged, milliseconds included.
    EXPECT_EQ(first.results[0].createdTime, QStringLiteral("2026-03-01T09:30:00.000Z"));
    const auto more = read<DataSourceQueryResponse>(urlNull.c_str());
    EXPECT_TRUE(more.hasMore);
    EXPECT_EQ(more.nextCursor, QStringLiteral("c2"));
}

TEST(NotionResponses, QueryPropertyValues)
{
    // One page with a property for each shape under test, so the checks below differ only in which
    // key they look up.
    const auto page = read<QueryPage>(R"({
        "id":"pg","url":"https://www.notion.so/pg","created_time":"c","last_edited_time":"e",
        "properties":{
            "Bare":{"type":"formula","formula":{"string":"x"}},
            "Select":{"id":"s","select":null},
            "Date":{"id":"d","date":{"start":"2026-03-02","end":null,"time_zone":null}},
            "NoDate":{"id":"d2","date":null},
            "Done":{"id":"c","checkbox":false},
            "Name":{"id":"title","title":[],"rich_text":[{"plain_text":"ignored"}]},
            "Notes":{"id":"n","rich_text":[{"plain_text":"a"},{"plain_text":"b"}]},
            "Labels":{"id":"l","multi_select":[{"name":"Work","color":"blue"}]}
        }})");
    const auto& p = page.properties;
    EXPECT_EQ(page.url, QStringLiteral("https://www.notion.so/pg"));
    // "Bare" has no id and none of the value keys the type reads. It still decodes, to a value
    // equal to a default-built one, so an unsupported property type cannot fail a page.
    EXPECT_EQ(p.at(QStringLiteral("Bare")), QueryPropertyValue{});
    EXPECT_EQ(p.at(QStringLiteral("Select")).select, std::nullopt);
    EXPECT_EQ(p.at(QStringLiteral("Select")).id, QStringLiteral("s"));
    // The null "end" and "time_zone" change nothing: the result equals a date built from its start
    // alone.
    EXPECT_EQ(p.at(QStringLiteral("Date")).date, (QueryDate{QStringLiteral("2026-03-02")}));
    EXPECT_EQ(p.at(QStringLiteral("NoDate")).date, std::nullopt);
    // The checkbox has three states. A stored false must stay apart from std::nullopt, which the
    // next line expects for a property without a checkbox.
    EXPECT_EQ(p.at(QStringLiteral("Done")).checkbox, false);
    EXPECT_EQ(p.at(QStringLiteral("Notes")).checkbox, std::nullopt);
    // A present empty title wins over rich text.
    EXPECT_EQ(p.at(QStringLiteral("Name")).plainText(), QString());
    // Fragments are joined with nothing between them: "a" and "b" give "ab".
    EXPECT_EQ(p.at(QStringLiteral("Notes")).plainText(), QStringLiteral("ab"));
    EXPECT_EQ(p.at(QStringLiteral("Bare")).plainText(), QString());
    EXPECT_EQ(p.at(QStringLiteral("Labels")).multiSelect, (std::vector<QuerySelect>{{QStringLiteral("Work")}}));

    // Inside a value that is present, the inner keys are strict: a date needs its start, a select
    // needs its name, and 0 is not accepted for a boolean.
    EXPECT_THROW(read<QueryPropertyValue>(R"({"date":{"end":"x"}})"), json::DecodingError);
    EXPECT_THROW(read<QueryPropertyValue>(R"({"select":{"id":"x"}})"), json::DecodingError);
    EXPECT_THROW(read<QueryPropertyValue>(R"({"checkbox":0})"), json::DecodingError);
}

TEST(NotionResponses, CreatedDatabaseAndPage)
{
    expectPresence<CreatedDatabaseResponse>({
        {"id", R"({"id":"d","object":"database"})", true},
        {"no id", R"({"object":"database"})", false},
    });
    // Missing and null are both fine for "url", but a number is an error rather than being treated
    // as absent.
    expectPresence<PageResponse>({
        {"id and url", R"({"id":"p","url":"https://www.notion.so/p"})", true},
        {"no url", R"({"id":"p"})", true},
        {"null url", R"({"id":"p","url":null})", true},
        {"numeric url", R"({"id":"p","url":3})", false},
        {"no id", R"({"url":"https://www.notion.so/p"})", false},
    });
    EXPECT_EQ(read<PageResponse>(R"({"id":"1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"})"),
              (PageResponse{QStringLiteral("1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718"), std::nullopt}));
}

TEST(NotionResponses, WritingGivesTheSameKeysBack)
{
    // The std::nullopt at the end is the multi-select container. It has to come back empty after
    // the round trip for the two values to be equal.
    DataSourceResponse source{QStringLiteral("s1"),
                              {{QStringLiteral("Progress"),
                                PropertySchema{QStringLiteral("p"), QStringLiteral("select"),
                                               OptionContainer{{{QStringLiteral("Working")}}}, std::nullopt}}}};
    EXPECT_EQ(json::decodeBytes<DataSourceResponse>(json::encodeBytes(source)), source);
    DataSourceQueryResponse query{{QueryPage{QStringLiteral("pg"), std::nullopt, QStringLiteral("c"), QStringLiteral("e"),
                                             {{QStringLiteral("Done"), QueryPropertyValue{.checkbox = true}}}}},
                                  true,
                                  QStringLiteral("next")};
    // Compared byte for byte, so key order counts: keys come out alphabetically, "has_more" before
    // "next_cursor" before "results". Empty optionals are left out instead of written as null,
    // which is why "url" and the property's "id" do not appear.
    EXPECT_EQ(json::encodeBytes(query),
              QByteArray(R"({"has_more":true,"next_cursor":"next","results":[{"created_time":"c","id":"pg","last_edited_time":"e","properties":{"Done":{"checkbox":true}}}]})"));
    EXPECT_EQ(json::decodeBytes<DataSourceQueryResponse>(json::encodeBytes(query)), query);
}

} // namespace
