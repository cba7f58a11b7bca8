/*
 * Checks how the client reads a data source into NotionListItem values: a schema read first, then
 * POST queries that follow the cursor, then a projection of each page onto the item's fields. The
 * PageQuery tests run fetchItems against FakeNotion, with rows the fake stores or with injected
 * answers that misbehave on purpose. They cover order, filtering, the points where paging stops,
 * errors halfway and two fetches at once. The Projection test needs no service and feeds JSON
 * pages straight to NotionClient::project.
 */
#include "notion_client_fixture.h"

#include "core/json/json.h"
#include "core/text/dates.h"

#include <QTimeZone>

using namespace tt;
using namespace tt::test;

namespace {

// The trailing "Z" in the texts gives the parser the zone; toUTC then fixes the result to UTC
// whatever zone the machine is in.
QDateTime utc(const char* text) { return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC(); }

class PageQuery : public NotionClientTest {
protected:
    PageQuery()
    {
        parent = notion->addParentPage();
        // The set holds a tasks and a bookmarks destination with the property ids that were given
        // out, so the tests use those ids and do not spell them out.
        set = provision(parent);
    }

    // One query answer of `count` pages named by their number, with a cursor.
    static FakeNotion::Answer queryAnswer(int first, int count, bool hasMore, const QJsonValue& cursor, bool done = false)
    {
        // The ids run from first to first + count - 1: queryAnswer(100, 100, ...) gives "100" to
        // "199", and a count of 0 gives an empty "results" array. The time stamps are the same
        // throughout, as these answers only serve to test paging.
        QJsonArray results;
        for (int i = first; i < first + count; ++i) {
            results.append(QJsonObject{{"id", QString::number(i)},
                                       {"created_time", "2026-03-01T09:00:00.000Z"},
                                       {"last_edited_time", "2026-03-01T09:00:00.000Z"},
                                       {"properties", QJsonObject{{"Done", QJsonObject{{"checkbox", done}}}}}});
        }
        // A default QJsonValue as cursor is written as null, which is how an answer without a
        // further page looks.
        return {200, {}, json::serialize(QJsonObject{{"results", results}, {"has_more", hasMore}, {"next_cursor", cursor}})};
    }

    QString parent;
    DestinationSet set;
};

} // namespace

TEST_F(PageQuery, twoHundredFiftyOpenTasksTakeThreeRequestsAndBecomeLibraryItems)
{
    const QString ds = set.tasks.dataSourceID;
    // Property values written by id, as the client's own bodies do.
    const NotionPropertyMap& m = set.tasks.propertyMap;
    // Built in reverse by prepending, because the query sorts by creation time with the newest
    // first.
    QStringList expectedOrder;
    // Rows whose number leaves 25 when divided by 26 are done: 25, 51 and so on up to 259, ten in
    // total. That leaves 250 open ones.
    for (int i = 0; i < 260; ++i) {
        // Some keys are property ids and others are plain names; the fake takes both. The values
        // change with i modulo 2, 3 and 26, so a field taken from the wrong row is likely to show.
        QJsonObject properties{
            {m.name.id, FakeNotion::titleValue(QString("Task %1").arg(i))},
            {m.source.id, FakeNotion::richTextValue(QString("https://example.com/%1").arg(i))},
            {m.notes->id, FakeNotion::richTextValue(i % 2 ? "notes" : "")},
            {m.dueDate->id, FakeNotion::dateValue(i % 2 ? "2026-03-11" : "2026-03-12T15:30:00Z")},
            {m.priority->id, FakeNotion::selectValue(i % 3 == 0 ? "High" : "Low")},
            {"Progress", FakeNotion::selectValue(i % 2 ? "Working" : "Completed")},
            {"Labels", FakeNotion::multiSelectValue(i % 2 ? QStringList{"Work", "Personal"} : QStringList{})},
            {"Done", FakeNotion::checkboxValue(i % 26 == 25)},
        };
        const QString id = notion->addRow(ds, properties);
        if (i % 26 != 25) {
            expectedOrder.prepend(id);
        }
    }
    ASSERT_EQ(expectedOrder.size(), 250);

    const std::vector<NotionListItem> items = runTask(client.fetchItems(CaptureType::task, set.tasks, token(), false));
    const auto queries = notion->requests("POST", "data_sources/" + ds + "/query");
    // 250 items at 100 a page come as 100, 100 and 50. Asserted because the checks below index
    // into the list.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_FALSE(queries[0].json().contains("start_cursor"));
    // The full body of the first request: done pages are filtered out by the service, and the sort
    // makes the order definite.
    EXPECT_EQ(queries[0].body, QByteArray(R"({"filter":{"checkbox":{"equals":false},"property":"Done"},"page_size":100,"sorts":[{"direction":"descending","timestamp":"created_time"}]})"));
    // The fake uses the id of the next unread row as its cursor, so the second request starts at
    // the 101st open task, index 100.
    EXPECT_EQ(queries[1].json().value("start_cursor").toString(), expectedOrder.at(100));
    EXPECT_EQ(queries[2].json().value("start_cursor").toString(), expectedOrder.at(200));
    // The provisioned schema is complete, so the step before the query finds nothing to add.
    EXPECT_EQ(notion->writeCount(), 0);

    ASSERT_EQ(items.size(), 250u);
    QStringList order;
    for (const auto& item : items) {
        order.append(item.id);
    }
    EXPECT_EQ(order, expectedOrder);

    // Every field of every item comes from its page.
    for (const NotionListItem& item : items) {
        // Looks up the stored page by the item's id, so the expected values do not depend on the
        // item's place in the list.
        const QJsonObject page = notion->page(item.id);
        // Gets the row number back from the title: "Task " is five characters long, so mid(5) of
        // "Task 37" is "37".
        const int i = page.value("properties").toObject().value("Name").toObject().value("title").toArray()
                          .at(0).toObject().value("plain_text").toString().mid(5).toInt();
        SCOPED_TRACE(i);
        EXPECT_EQ(item.type, CaptureType::task);
        EXPECT_EQ(item.title, QString("Task %1").arg(i));
        EXPECT_EQ(item.source, QString("https://example.com/%1").arg(i));
        EXPECT_EQ(item.notes, i % 2 ? "notes" : "");
        // Odd rows have a day without a time, which becomes midnight in the system's zone. Even
        // rows have a time in UTC and keep that exact instant.
        EXPECT_EQ(item.dueDate, i % 2 ? QDateTime(QDate(2026, 3, 11), QTime(0, 0), QTimeZone::systemTimeZone())
                                      : utc("2026-03-12T15:30:00Z"));
        EXPECT_EQ(item.priority, i % 3 == 0 ? TaskPriority::high : TaskPriority::low);
        EXPECT_EQ(item.progress, i % 2 ? TaskProgress::working : TaskProgress::completed);
        // The rows were written as Work, Personal; the items list them as Personal, Work, in the
        // fixed order the client uses.
        EXPECT_EQ(item.labels, (i % 2 ? std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work} : std::vector<RecordLabel>{}));
        EXPECT_FALSE(item.isDone);
        EXPECT_EQ(item.url->text(), page.value("url").toString());
        // Notion writes its time stamps with milliseconds.
        ASSERT_TRUE(item.createdAt.has_value());
        EXPECT_EQ(*item.createdAt, dates::parseWithFraction(page.value("created_time").toString()));
        // The rows were never edited after they were added, so both times are the same.
        EXPECT_EQ(item.updatedAt, item.createdAt);
    }
}

TEST_F(PageQuery, doneItemsComeBackOnlyWhenAskedFor)
{
    const QString ds = set.bookmarks.dataSourceID;
    notion->addRow(ds, QJsonObject{{"Name", FakeNotion::titleValue("open")}});
    // Added after the open one, so it is the newer of the two and is expected first below.
    const QString done = notion->addRow(ds, QJsonObject{{"Name", FakeNotion::titleValue("done")}, {"Done", FakeNotion::checkboxValue(true)}});

    const auto all = runTask(client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), true));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, done);
    EXPECT_TRUE(all[0].isDone);
    // When done items are wanted the filter is left out altogether, so open and done pages both
    // come back.
    EXPECT_FALSE(notion->requests("POST", "data_sources/").back().json().contains("filter"));

    // A service that ignores the filter still has its done pages dropped.
    notion->inject({.method = "POST", .pathPrefix = "data_sources/", .respond = [&](const FakeNotion::LoggedRequest&) {
                        // Answers with the done page although the request asked for open ones
                        // only.
                        QJsonArray results{notion->page(done)};
                        return FakeNotion::Answer{200, {}, json::serialize(QJsonObject{{"results", results}, {"has_more", false}, {"next_cursor", QJsonValue()}})};
                    }});
    // The list is empty only because the client checks each page's checkbox again after the query.
    EXPECT_TRUE(runTask(client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), false)).empty());
}

TEST_F(PageQuery, pagingStopsWithoutACursorOnARepeatedCursorOnAnEmptyPageAndAtTheItemLimit)
{
    // Each row gives an answer for a request number counted from 0, then the number of requests
    // and items at which paging must have stopped.
    struct Case {
        const char* what;
        std::function<FakeNotion::Answer(int request)> answer;
        size_t requests;
        size_t items;
    };
    // Paging ends on any cursor seen before, not just the last one: "b", "a", "b" stops after
    // three requests. Otherwise it ends once 10,000 pages have been read, which is 100 requests of
    // 100. With a first page of 50, request 100 brings the total to 50 + 99 * 100 = 9,950, still
    // under the limit, so request 101 follows and the result is 10,050. The last page is kept
    // whole, not cut at the limit.
    const std::vector<Case> cases = {
        {"more without cursor", [](int) { return queryAnswer(0, 3, true, QJsonValue()); }, 1, 3},
        {"repeated cursor", [](int r) { return queryAnswer(r * 100, 100, true, "same"); }, 2, 200},
        {"cursor going back", [](int r) { return queryAnswer(r * 100, 100, true, r % 2 ? "a" : "b"); }, 3, 300},
        {"empty pages", [](int) { return queryAnswer(0, 0, true, "next"); }, 1, 0},
        {"endless distinct cursors", [](int r) { return queryAnswer(r * 100, 100, true, QString::number(r)); }, 100, 10000},
        {"half pages up to the limit", [](int r) { return queryAnswer(r * 50, r == 0 ? 50 : 100, true, QString::number(r)); }, 101, 10050},
    };
    // If only kept items counted towards the limit, this service would be asked for ever, since
    // its cursors never repeat and each page is dropped.
    const std::vector<Case> withoutDone = {
        // Done pages despite the filter are dropped, and still count as read.
        {"endless done pages", [](int r) { return queryAnswer(r * 100, 100, true, QString::number(r), true); }, 100, 0},
    };
    // The two tables differ only in whether done items are wanted. Pointers are used so the tables
    // are not copied into the pairs.
    for (const auto& [list, includeDone] : {std::pair(&cases, true), std::pair(&withoutDone, false)})
    for (const Case& c : *list) {
        SCOPED_TRACE(c.what);
        notion->clearLog();
        int request = 0;
        // times = -1 keeps the injection answering for as many queries as the client sends. It
        // matches POST only, so the schema GET still reaches the fake. The counter is read before
        // it goes up, so it ends as the number of queries.
        notion->inject({.method = "POST", .pathPrefix = "data_sources/", .times = -1,
                        .respond = [&](const FakeNotion::LoggedRequest&) { return c.answer(request++); }});
        const auto items = runTask(client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), includeDone));
        // The injection refers to locals of this loop pass, so it has to be gone before they are.
        notion->clearInjections();
        EXPECT_EQ(size_t(request), c.requests);
        EXPECT_EQ(items.size(), c.items);
    }
}

TEST_F(PageQuery, aFailureOnALaterPageDiscardsTheItemsAlreadyRead)
{
    for (int i = 0; i < 120; ++i) {
        notion->addRow(set.bookmarks.dataSourceID, QJsonObject{{"Name", FakeNotion::titleValue("b")}});
    }
    int request = 0;
    // The first query gets a full page with a cursor, so the client must ask again; the second is
    // told to wait five seconds.
    notion->inject({.method = "POST", .pathPrefix = "data_sources/", .times = 2, .respond = [&](const FakeNotion::LoggedRequest&) {
                        return request++ == 0 ? queryAnswer(0, 100, true, "c") : FakeNotion::Answer{429, {{"Retry-After", "5"}}, "{}"};
                    }});
    // The caller sees the error and no partial list, so a short result cannot be mistaken for the
    // complete one.
    const OrlinError error = orlinErrorOf(client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), true));
    EXPECT_EQ(error.kind(), OrlinError::Case::rateLimited);
    EXPECT_EQ(error.retryAfter(), 5.0);
}

// Uses no fixture, because project is called on the class and works only from the page, the type
// and the map it is given.
TEST(Projection, readsEachFieldWithItsFallbacks)
{
    // The progress reference is left empty on purpose: the progress cases below rely on the column
    // being found by its name.
    NotionPropertyMap map;
    map.name = {"title", "Name"};
    map.source = {"src", "Source"};
    map.dueDate = NotionPropertyReference{"due", "Due Date"};
    map.priority = NotionPropertyReference{"pri", "Priority"};
    map.notes = NotionPropertyReference{"not", "Notes"};
    map.labels = NotionPropertyReference{"lab", "Labels"};

    // Wraps the given properties in an otherwise fixed page. Only "last_edited_time" has a
    // fraction, so both forms of time stamp are parsed.
    const auto page = [](const char* properties) {
        return json::decodeBytes<notion::QueryPage>(
            QByteArray(R"({"id":"p-1","url":"https://www.notion.so/p1","created_time":"2026-03-11T10:00:00Z",
                           "last_edited_time":"2026-03-11T10:00:00.123Z","properties":)") + properties + "}");
    };
    // The type defaults to a task, the one type for which notes, due date and priority are read.
    const auto project = [&](const char* properties, CaptureType type = CaptureType::task) {
        return NotionClient::project(page(properties), type, map);
    };

    // A renamed title column is found by its id; a column carrying the mapped
    // name wins over the id.
    EXPECT_EQ(project(R"({"Title":{"id":"title","title":[{"plain_text":"a"},{"plain_text":"b"},{"plain_text":"c"}]}})").title, "abc");
    // The column called "Name" has the id "x", and another column has the mapped id "title". Name
    // is tried first, so the id only helps when no column has the mapped name.
    EXPECT_EQ(project(R"({"Name":{"id":"x","title":[{"plain_text":"by name"}]},"Other":{"id":"title","title":[{"plain_text":"by id"}]}})").title, "by name");
    // An empty title counts as present and gives an empty text; the rich text in the same property
    // is not used instead.
    EXPECT_EQ(project(R"({"Name":{"id":"title","title":[],"rich_text":[{"plain_text":"x"}]}})").title, "");

    // Most rows leave the property's id out, so what they test is reading by name.
    struct Case {
        const char* what;
        const char* properties;
        std::function<void(const NotionListItem&)> check;
    };
    // Priority ignores case and becomes empty for an unknown name, while progress must match
    // exactly and otherwise falls back to Not Started. Labels match exactly too: of Work,
    // Personal, Work, work and Home only Work and Personal stay, without the duplicate and in
    // fixed order. Done is found only under that name. A date that cannot be parsed gives no due
    // date instead of an error.
    const std::vector<Case> cases = {
        {"priority any case", R"({"Priority":{"select":{"name":"MEDIUM"}}})",
         [](const auto& i) { EXPECT_EQ(i.priority, TaskPriority::medium); }},
        {"unknown priority", R"({"Priority":{"select":{"name":"Urgent"}}})", [](const auto& i) { EXPECT_FALSE(i.priority); }},
        {"progress exact", R"({"Progress":{"select":{"name":"Completed"}}})",
         [](const auto& i) { EXPECT_EQ(i.progress, TaskProgress::completed); }},
        {"progress lower case", R"({"Progress":{"select":{"name":"completed"}}})",
         [](const auto& i) { EXPECT_EQ(i.progress, TaskProgress::notStarted); }},
        {"labels", R"({"Labels":{"multi_select":[{"name":"Work"},{"name":"Personal"},{"name":"Work"},{"name":"work"},{"name":"Home"}]}})",
         [](const auto& i) { EXPECT_EQ(i.labels, (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work})); }},
        {"done under another name", R"({"Finished":{"checkbox":true}})", [](const auto& i) { EXPECT_FALSE(i.isDone); }},
        {"done", R"({"Done":{"checkbox":true}})", [](const auto& i) { EXPECT_TRUE(i.isDone); }},
        {"day", R"({"Due Date":{"date":{"start":"2026-03-11","end":null}}})",
         [](const auto& i) { EXPECT_EQ(i.dueDate, QDateTime(QDate(2026, 3, 11), QTime(0, 0), QTimeZone::systemTimeZone())); }},
        {"no date", R"({"Due Date":{"date":null}})", [](const auto& i) { EXPECT_FALSE(i.dueDate); }},
        {"unparsable date", R"({"Due Date":{"date":{"start":"soon"}}})", [](const auto& i) { EXPECT_FALSE(i.dueDate); }},
        {"times", R"({})", [](const auto& i) {
             EXPECT_EQ(i.createdAt, utc("2026-03-11T10:00:00Z"));
             // The fraction .123 is kept as 123 milliseconds and not rounded away.
             EXPECT_EQ(i.updatedAt, utc("2026-03-11T10:00:00Z").addMSecs(123));
             EXPECT_EQ(i.url->text(), "https://www.notion.so/p1");
             EXPECT_EQ(i.id, "p-1");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(project(c.properties));
    }

    // Without a progress reference the column named Progress is read.
    EXPECT_EQ(project(R"({"Progress":{"id":"zz","select":{"name":"Waiting"}}})").progress, TaskProgress::waiting);
    // A bookmark never carries notes, a due date or a priority, but keeps progress.
    const NotionListItem bookmark = project(R"({"Notes":{"rich_text":[{"plain_text":"n"}]},"Due Date":{"date":{"start":"2026-03-11"}},
        "Priority":{"select":{"name":"High"}},"Progress":{"select":{"name":"Working"}}})", CaptureType::bookmark);
    EXPECT_EQ(bookmark.notes, "");
    // True if either optional holds a value, so one check covers both fields.
    EXPECT_FALSE(bookmark.dueDate || bookmark.priority);
    EXPECT_EQ(bookmark.progress, TaskProgress::working);
}

TEST_F(PageQuery, tasksAndBookmarksFetchedSideBySideKeepTheirOwnPages)
{
    // With 150 rows each, both fetches need a second query, which gives their requests a chance to
    // alternate.
    for (int i = 0; i < 150; ++i) {
        notion->addRow(set.tasks.dataSourceID, QJsonObject{{"Name", FakeNotion::titleValue(QString("t%1").arg(i))}});
        notion->addRow(set.bookmarks.dataSourceID, QJsonObject{{"Name", FakeNotion::titleValue(QString("b%1").arg(i))}});
    }
    // The answers must not come at once, or the first fetch would be finished before the second
    // one starts.
    notion->setAnswersLater(true);
    // The lambda is a coroutine that uses its captures after it has been suspended, so the closure
    // has to be a named local that outlives the run.
    auto both = [&]() -> QCoro::Task<std::pair<std::vector<NotionListItem>, std::vector<NotionListItem>>> {
        // Both fetches are started before either is awaited. A QCoro task begins running when it
        // is called, so the second gets going while the first waits for its answer.
        auto tasks = client.fetchItems(CaptureType::task, set.tasks, token(), true);
        auto bookmarks = client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), true);
        auto t = co_await std::move(tasks);
        auto b = co_await std::move(bookmarks);
        co_return std::pair(std::move(t), std::move(b));
    };
    const auto [tasks, bookmarks] = runTask(both());
    ASSERT_EQ(tasks.size(), 150u);
    ASSERT_EQ(bookmarks.size(), 150u);
    EXPECT_TRUE(std::all_of(tasks.begin(), tasks.end(), [](const auto& i) { return i.title.toString().startsWith('t') && i.type == CaptureType::task; }));
    EXPECT_TRUE(std::all_of(bookmarks.begin(), bookmarks.end(), [](const auto& i) { return i.title.toString().startsWith('b'); }));
    // The two fetches were in flight together: their requests alternate
    // (one after the other would switch data sources once).
    const auto& log = notion->requests();
    int switches = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        // The second part of a path such as "data_sources/<id>/query" is the data source id, so
        // this counts the neighbouring requests that went to different data sources.
        switches += log[i].path.section(u'/', 1, 1) != log[i - 1].path.section(u'/', 1, 1) ? 1 : 0;
    }
    EXPECT_GE(switches, 3);
}

TEST_F(PageQuery, theSchemaStepRunsBeforeTheQueryAndRestoresProgressForTasksOnly)
{
    notion->removeProperty(set.tasks.dataSourceID, "Progress");
    // The map still has a progress reference from provisioning, yet the schema is read anyway; a
    // fetch does not rely on the reference alone.
    runTask(client.fetchItems(CaptureType::task, set.tasks, token(), false));
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + set.tasks.dataSourceID, "PATCH data_sources/" + set.tasks.dataSourceID,
                                    "POST data_sources/" + set.tasks.dataSourceID + "/query"}));
    EXPECT_EQ(notion->propertyType(set.tasks.dataSourceID, "Progress"), QString("select"));

    // Bookmarks have no Progress to restore; a complete schema costs one read.
    notion->clearLog();
    // A bookmark fetch does not look for Progress, so its absence causes no schema write.
    runTask(client.fetchItems(CaptureType::bookmark, set.bookmarks, token(), false));
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + set.bookmarks.dataSourceID,
                                    "POST data_sources/" + set.bookmarks.dataSourceID + "/query"}));
    EXPECT_FALSE(notion->propertyType(set.bookmarks.dataSourceID, "Progress").has_value());

    // A refused read ends the fetch before any query.
    notion->clearLog();
    notion->inject({.method = "GET", .pathPrefix = "data_sources/", .statusCode = 404});
    // The 404 answers the schema read, and it turns into the same error kind that a missing page
    // gives.
    EXPECT_EQ(orlinErrorOf(client.fetchItems(CaptureType::task, set.tasks, token(), true)).kind(),
              OrlinError::Case::destinationNotFound);
    EXPECT_TRUE(notion->requests("POST", "data_sources/").empty());
}
