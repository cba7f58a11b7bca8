/*
 * Runs the client's provisioning, validation and repair calls against a fake Notion service, then
 * checks the returned destination set or error together with the requests the fake logged. The
 * tests share one pattern: seed pages and databases or inject canned answers, run the client task,
 * then compare ids, schemas, time stamps and request paths. The fake keeps its state, request log
 * and clock between calls within a test, so the log is cleared wherever a later count must start
 * from zero. The property check is also tested alone, on plain schema maps without the fake.
 */
#include "notion_client_fixture.h"

#include <QJsonObject>

#include "core/json/json.h"

using namespace tt;
using namespace tt::test;
using ManagedKind = NotionClient::ManagedKind;

namespace {

// A schema as "name: type [options]" lines, sorted, for whole-schema comparison.
QStringList describe(const QJsonObject& schema)
{
    // No sort is needed here because QJsonObject iterates in key order. That matches the sorted
    // lines of the other overload as long as no property name is another name followed by a space:
    // "Done" comes before "Done 2" as a key, but "Done 2: checkbox" comes before "Done: checkbox"
    // as a line.
    QStringList lines;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const QJsonObject p = it.value().toObject();
        const QString type = p.value("type").toString();
        QString line = it.key() + ": " + type;
        // Options sit in an object named after the type, such as select.options inside a select
        // property. For a type without options the lookups give an empty array, so the line ends
        // at the type, as in "Due Date: date".
        const QJsonArray options = p.value(type).toObject().value("options").toArray();
        for (const QJsonValue& o : options) {
            // Options keep the order they were given in, so a reordered option list makes two
            // descriptions differ.
            line += " " + o.toObject().value("name").toString() + "/" + o.toObject().value("color").toString();
        }
        lines.append(line);
    }
    return lines;
}

// Describes the expected side of a comparison in the same line format as the JSON overload. A
// change to one format must be made in the other too, or equal schemas will compare as different.
QStringList describe(const std::vector<FakeNotion::Property>& properties)
{
    QStringList lines;
    for (const auto& p : properties) {
        QString line = p.name + ": " + p.type;
        for (const auto& o : p.options) {
            line += " " + o.name + "/" + o.color;
        }
        lines.append(line);
    }
    // The vector holds the properties in the order they were listed, which need not be the key
    // order of a JSON schema.
    lines.sort();
    return lines;
}

} // namespace

TEST_F(NotionClientTest, provisioningAnEmptyWorkspaceCreatesBothDatabasesWithExactlyTheManagedSchemas)
{
    const QString parent = notion->addParentPage();
    // A fixed clock lets the time stamps be compared exactly, and it stands still until the test
    // advances it.
    clock->set(QDateTime(QDate(2026, 4, 2), QTime(8, 0), Qt::UTC));
    // The parent is given as pasted text: leading blanks, a page slug before an id without dashes,
    // a query string and a trailing newline. The client has to reduce this to the dashed id that
    // the fake handed out.
    const DestinationSet set = runTask(client.provisionDestinations("  https://www.notion.so/Team-Home-" + QString(parent).remove('-') + "?pvs=4\n", token()));

    EXPECT_EQ(set.parentPageID, parent);
    EXPECT_EQ(set.apiVersion, "2026-03-11");
    EXPECT_EQ(set.provisionedAt, clock->now());
    const QStringList tasks = notion->databasesTitled("TackTrove Tasks", parent);
    const QStringList bookmarks = notion->databasesTitled("TackTrove Bookmarks", parent);
    // These sizes are asserted, not just expected, because the calls to front() below are
    // undefined on an empty list.
    ASSERT_EQ(tasks.size(), 1);
    ASSERT_EQ(bookmarks.size(), 1);
    EXPECT_EQ(set.tasks.databaseID, tasks.front());
    EXPECT_EQ(set.bookmarks.databaseID, bookmarks.front());
    // Comparing the whole schema makes an extra property or option fail the test as well as a
    // missing one.
    EXPECT_EQ(describe(notion->schema(set.tasks.dataSourceID)), describe(managedTasksProperties()));
    EXPECT_EQ(describe(notion->schema(set.bookmarks.dataSourceID)), describe(managedBookmarksProperties()));

    // The maps carry the service's property ids under the managed names.
    const NotionPropertyMap& t = set.tasks.propertyMap;
    const QString ds = set.tasks.dataSourceID;
    // The service assigns property ids, so they are looked up in the fake rather than written out
    // here.
    EXPECT_EQ(t.name, (NotionPropertyReference{*notion->propertyID(ds, "Name"), "Name"}));
    EXPECT_EQ(t.source, (NotionPropertyReference{*notion->propertyID(ds, "Source"), "Source"}));
    EXPECT_EQ(t.dueDate, (NotionPropertyReference{*notion->propertyID(ds, "Due Date"), "Due Date"}));
    EXPECT_EQ(t.priority, (NotionPropertyReference{*notion->propertyID(ds, "Priority"), "Priority"}));
    EXPECT_EQ(t.notes, (NotionPropertyReference{*notion->propertyID(ds, "Notes"), "Notes"}));
    EXPECT_EQ(t.progress, (NotionPropertyReference{*notion->propertyID(ds, "Progress"), "Progress"}));
    EXPECT_EQ(t.labels, (NotionPropertyReference{*notion->propertyID(ds, "Labels"), "Labels"}));
    const NotionPropertyMap& b = set.bookmarks.propertyMap;
    EXPECT_TRUE(b.labels.has_value());
    // Bookmarks have no task columns, so these optional references must stay empty.
    EXPECT_FALSE(b.dueDate || b.priority || b.notes || b.progress);
    EXPECT_EQ(set.tasks.dataSourceName, "TackTrove Tasks");
    EXPECT_EQ(set.bookmarks.dataSourceName, "TackTrove Bookmarks");
    EXPECT_EQ(set.tasks.validatedAt, clock->now());
    EXPECT_EQ(set.bookmarks.apiVersion, "2026-03-11");

    const QString tasksDS = set.tasks.dataSourceID;
    const QString bookmarksDS = set.bookmarks.dataSourceID;
    // The order is part of the check. After the page check, each database is searched for, created
    // and read back with its data source, and tasks are finished before bookmarks are begun. A
    // failure in the bookmarks half can therefore leave a complete tasks database behind.
    EXPECT_EQ(trail(), (QStringList{"GET pages/" + parent, "POST search", "POST databases", "GET databases/" + tasks.front(),
                                    "GET data_sources/" + tasksDS, "POST search", "POST databases",
                                    "GET databases/" + bookmarks.front(), "GET data_sources/" + bookmarksDS}));

    // A second run finds both and writes nothing.
    notion->clearLog();
    // Moving the clock makes the new stamp differ from the first one, so the check below shows
    // that a run without writes still renews provisionedAt.
    clock->advance(std::chrono::hours(1));
    const DestinationSet again = runTask(client.provisionDestinations(parent, token()));
    EXPECT_EQ(notion->writeCount(), 0);
    EXPECT_EQ(again.tasks.databaseID, set.tasks.databaseID);
    EXPECT_EQ(again.bookmarks.propertyMap, set.bookmarks.propertyMap);
    EXPECT_EQ(again.provisionedAt, clock->now());
    EXPECT_EQ(notion->databasesTitled("TackTrove Tasks", parent).size(), 1);
}

TEST_F(NotionClientTest, existingDatabasesAreRepairedOrRefusedAsTheirPropertiesRequire)
{
    // Tasks lacks Done and Progress: both are added. Bookmarks holds a
    // numbered copy of Done, which provisioning leaves alone.
    const QString parent = notion->addParentPage();
    const QString tasks = notion->addDatabase(parent, "TackTrove Tasks", without(without(managedTasksProperties(), "Done"), "Progress"));
    auto bookmarksProperties = managedBookmarksProperties();
    bookmarksProperties.push_back({"Done 2", "checkbox", {}, std::nullopt});
    const QString bookmarks = notion->addDatabase(parent, "TackTrove Bookmarks", bookmarksProperties);

    const DestinationSet set = runTask(client.provisionDestinations(parent, token()));
    EXPECT_EQ(set.tasks.databaseID, tasks);
    EXPECT_EQ(set.bookmarks.databaseID, bookmarks);
    EXPECT_EQ(describe(notion->schema(set.tasks.dataSourceID)), describe(managedTasksProperties()));
    EXPECT_EQ(set.tasks.propertyMap.progress->id, *notion->propertyID(set.tasks.dataSourceID, "Progress"));
    // The filter covers the data sources of both databases, so a count of two also shows that
    // bookmarks received no addition.
    const auto additions = notion->requests("PATCH", "data_sources/");
    ASSERT_EQ(additions.size(), 2u);
    // Each missing property is sent in its own request, with Done before Progress. The body is
    // compared byte for byte, so stray whitespace or a second property would fail.
    EXPECT_EQ(additions[0].body, QByteArray(R"({"properties":{"Done":{"checkbox":{}}}})"));
    EXPECT_TRUE(additions[1].json().value("properties").toObject().contains("Progress"));
    EXPECT_TRUE(notion->propertyType(set.bookmarks.dataSourceID, "Done 2").has_value());
    // The empty copy goes when the generated schema is repaired.
    runTask(client.repairGeneratedSchema(set.bookmarks, CaptureType::bookmark, token()));
    EXPECT_FALSE(notion->propertyType(set.bookmarks.dataSourceID, "Done 2").has_value());
    EXPECT_EQ(describe(notion->schema(set.bookmarks.dataSourceID)), describe(managedBookmarksProperties()));

    // A wrongly typed managed property is reported, not changed.
    const QString other = notion->addParentPage();
    notion->addDatabase(other, "TackTrove Tasks", retyped(managedTasksProperties(), "Created Date", "date"));
    // Drops the two additions and the repair above from the log, since they would count as writes
    // in the last check.
    notion->clearLog();
    const OrlinError error = orlinErrorOf(client.provisionDestinations(other, token()));
    ASSERT_EQ(error.kind(), OrlinError::Case::incompatibleSchema);
    // The fields are the property name, the required type, the type found and the message.
    EXPECT_EQ(error.schemaIssues(),
              (std::vector<SchemaIssue>{{"Created Date", "created_time", QString("date"), "Created Date must be created_time."}}));
    // Finding the database took a search, which is itself a POST, so searches do not count as
    // writes here.
    EXPECT_EQ(notion->writeCount(), 0);
}

TEST_F(NotionClientTest, searchReadsEveryPageOfResultsAndNeverReusesATrashedDatabase)
{
    const QString parent = notion->addParentPage();
    // 150 same-named databases elsewhere come first in the search answer.
    for (int i = 0; i < 150; ++i) {
        // Each copy gets a parent page of its own, so its title matches but its parent does not.
        notion->addDatabase(notion->addParentPage(), "TackTrove Tasks", managedTasksProperties());
    }
    // The trashed copy is added before the live one, so a client that took the first match without
    // regard to the trash would pick the wrong database.
    const QString trashed = notion->addDatabase(parent, "TackTrove Tasks", managedTasksProperties());
    notion->setTrashed(trashed, true);
    const QString existing = notion->addDatabase(parent, "TackTrove Tasks", managedTasksProperties());

    const DestinationSet set = runTask(client.provisionDestinations(parent, token()));
    EXPECT_EQ(set.tasks.databaseID, existing);
    // The helper leaves out trashed databases: two with this title were added under the parent,
    // and one is listed.
    EXPECT_EQ(notion->databasesTitled("TackTrove Tasks", parent), QStringList{existing});
    const auto searches = notion->requests("POST", "search");
    // With 100 results to a page, the 150 foreign databases fill the first page and half of the
    // second, so the match cannot be reached with one request. The lower bound leaves room for the
    // bookmarks search, which is in the same log.
    ASSERT_GE(searches.size(), 2u);
    EXPECT_FALSE(searches[0].json().contains("start_cursor"));
    // The keys stand in alphabetical order because QJsonObject keeps them so, which makes a
    // comparison of the raw bytes stable.
    EXPECT_EQ(searches[0].body, QByteArray(R"({"filter":{"property":"object","value":"data_source"},"page_size":100,"query":"TackTrove Tasks"})"));
    EXPECT_FALSE(searches[1].json().value("start_cursor").toString().isEmpty());

    // Only the trashed copy left: a new database is created beside it.
    const QString alone = notion->addParentPage();
    notion->setTrashed(notion->addDatabase(alone, "TackTrove Bookmarks", managedBookmarksProperties()), true);
    const DestinationSet fresh = runTask(client.provisionDestinations(alone, token()));
    EXPECT_EQ(notion->databasesTitled("TackTrove Bookmarks", alone), QStringList{fresh.bookmarks.databaseID});
}

TEST_F(NotionClientTest, searchStopsOnARepeatedCursorOrAnEmptyPage)
{
    const QString parent = notion->addParentPage();
    struct Case {
        const char* what;
        QByteArray answer;
    };
    // All three answers claim that more results follow. With "same", the first request carries no
    // cursor and the second carries "same"; getting "same" back must end the loop. An empty page
    // or a null cursor must also end it, whatever has_more says.
    const std::vector<Case> cases = {
        {"repeated cursor", R"({"results":[{"id":"x","parent":{"database_id":"y"},"title":[]}],"has_more":true,"next_cursor":"same"})"},
        {"empty page", R"({"results":[],"has_more":true,"next_cursor":"c"})"},
        {"more without cursor", R"({"results":[],"has_more":true,"next_cursor":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notion->clearLog();
        // A count of -1 keeps the answer in force until it is cleared, so a client that trusted
        // has_more alone would never finish. None of the answers holds a matching title, so
        // databases are not found again between rounds and just the number of searches is checked.
        notion->inject({.method = "POST", .pathPrefix = "search", .statusCode = 200, .body = c.answer, .times = -1});
        runTask(client.provisionDestinations(parent, token()));
        EXPECT_LE(notion->requests("POST", "search").size(), 4u); // at most two per database
        // Without this, the endless answer would still be installed when the next round adds its
        // own.
        notion->clearInjections();
    }
}

TEST_F(NotionClientTest, provisioningFailsAtTheFirstRefusedStep)
{
    // An unreachable parent page: nothing after the page check is asked.
    EXPECT_EQ(orlinErrorOf(client.provisionDestinations("0123456789abcdef0123456789abcdef", token())).kind(),
              OrlinError::Case::destinationNotFound);
    // The id has a valid form, so it is asked for, with dashes put in after digits 8, 12, 16 and
    // 20.
    EXPECT_EQ(trail(), QStringList{"GET pages/01234567-89ab-cdef-0123-456789abcdef"});

    notion->clearLog();
    // Text that cannot be read as a page id gives the same error kind, but without any request
    // being sent.
    EXPECT_EQ(orlinErrorOf(client.provisionDestinations("abc", token())).kind(), OrlinError::Case::destinationNotFound);
    EXPECT_TRUE(notion->requests().empty());

    const QString parent = notion->addParentPage();
    // The database answer is well formed but lists no data source, which leaves nothing to write
    // to and counts as not found.
    notion->inject({.method = "GET", .pathPrefix = "databases/", .statusCode = 200, .body = R"({"id":"x","data_sources":[]})"});
    EXPECT_EQ(orlinErrorOf(client.provisionDestinations(parent, token())).kind(), OrlinError::Case::destinationNotFound);

    // The search comes before the database is read, so this run stops there.
    notion->inject({.method = "POST", .pathPrefix = "search", .statusCode = 429, .retryAfter = QString("2")});
    const OrlinError busy = orlinErrorOf(client.provisionDestinations(parent, token()));
    EXPECT_EQ(busy.kind(), OrlinError::Case::rateLimited);
    // The header text "2" reaches the caller as a number, ready to be used as a delay.
    EXPECT_EQ(busy.retryAfter(), 2.0);
}

TEST_F(NotionClientTest, aFailedProvisioningLeavesTheTasksDatabaseForTheNextRunToReuse)
{
    const QString parent = notion->addParentPage();
    // The second search (bookmarks) is refused.
    int searches = 0;
    // The callback picks its answer by counting. Search 1, for tasks, gets an empty result, so
    // that database is created; search 2, for bookmarks, gets a 503. The limit of two uses lets
    // the searches of the next run reach the fake's real state. The counter is captured by
    // reference and must outlive the injection.
    notion->inject({.method = "POST", .pathPrefix = "search", .times = 2, .respond = [&](const FakeNotion::LoggedRequest&) {
                        return ++searches == 2 ? FakeNotion::Answer{503, {}, R"({"message":"busy"})"}
                                               : FakeNotion::Answer{200, {}, R"({"results":[],"has_more":false,"next_cursor":null})"};
                    }});
    const OrlinError error = orlinErrorOf(client.provisionDestinations(parent, token()));
    // A third search would have been answered by the fake, so this error also shows that the
    // client hands the failure to its caller instead of repeating the search itself.
    EXPECT_EQ(error.kind(), OrlinError::Case::retryableServiceFailure);
    const QStringList tasks = notion->databasesTitled("TackTrove Tasks", parent);
    ASSERT_EQ(tasks.size(), 1);
    const DestinationSet set = runTask(client.provisionDestinations(parent, token()));
    // Nothing is rolled back after a failure. The same id shows that the next run picks up the
    // half-finished state instead of adding a second tasks database.
    EXPECT_EQ(set.tasks.databaseID, tasks.front());
    EXPECT_EQ(notion->databasesTitled("TackTrove Tasks", parent).size(), 1);
}

TEST_F(NotionClientTest, validationFindsTheDataSourcesAgainAndRestampsTheSet)
{
    const QString parent = notion->addParentPage();
    DestinationSet saved = provision(parent);
    // Validation must start from the database id. The saved data source id and property map are
    // spoiled here to show that both are read again and not carried over.
    saved.tasks.dataSourceID = "stale";
    saved.tasks.propertyMap = {};
    clock->advance(std::chrono::minutes(5));
    const DestinationSet fresh = runTask(client.validateDestinations(saved, token()));
    EXPECT_EQ(fresh.parentPageID, parent);
    EXPECT_EQ(fresh.tasks.dataSourceID, notion->dataSourcesOf(saved.tasks.databaseID).front());
    EXPECT_EQ(fresh.tasks.propertyMap.name.name, "Name");
    EXPECT_EQ(fresh.provisionedAt, clock->now());
    EXPECT_EQ(fresh.tasks.validatedAt, clock->now());
    EXPECT_EQ(fresh.bookmarks.validatedAt, clock->now());
    // Validation does not repeat the parent page check. This relies on the fixture's provision()
    // leaving no such request in the log.
    EXPECT_FALSE(trail().contains("GET pages/" + parent));

    // An id of valid form that belongs to no database: validation reports it and does not create a
    // replacement.
    saved.tasks.databaseID = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(orlinErrorOf(client.validateDestinations(saved, token())).kind(), OrlinError::Case::destinationNotFound);
}

TEST(ValidateProperties, collectsEveryIssueInCheckOrder)
{
    using Schema = std::map<QString, notion::PropertySchema>;
    // Builds an option list from bare names, leaving the other option fields at their defaults.
    const auto select = [](std::vector<QString> names) {
        notion::OptionContainer c;
        for (auto& n : names) {
            c.options.push_back({n});
        }
        return c;
    };
    // A schema that passes for both kinds and serves as the base for the cases below. The fields
    // of an entry are id, type, select options and multi-select options, which is why Labels fills
    // the fourth slot and Priority the third.
    Schema tasks{
        {"Name", {"title", "title", {}, {}}},
        {"Source", {"s", "rich_text", {}, {}}},
        {"Due Date", {"d", "date", {}, {}}},
        {"Priority", {"p", "select", select({"Low", "Medium", "High"}), {}}},
        {"Notes", {"n", "rich_text", {}, {}}},
        {"Progress", {"g", "select", select({"Not Started", "Working", "Waiting", "Completed", "Failed"}), {}}},
        {"Created Date", {"c", "created_time", {}, {}}},
        {"Done", {"o", "checkbox", {}, {}}},
        {"Labels", {"l", "multi_select", {}, select({"Work", "Personal"})}},
    };
    const NotionPropertyMap map = NotionClient::validateProperties(tasks, ManagedKind::tasks);
    EXPECT_EQ(map.priority, (NotionPropertyReference{"p", "Priority"}));
    EXPECT_EQ(map.labels, (NotionPropertyReference{"l", "Labels"}));

    // Turns the thrown error into a plain list so that it can be compared. An empty list means
    // that validation passed, which is what the case with no expected issues relies on.
    const auto issues = [](const Schema& schema, ManagedKind kind) {
        try {
            NotionClient::validateProperties(schema, kind);
        } catch (const OrlinError& e) {
            return e.schemaIssues();
        }
        return std::vector<SchemaIssue>{};
    };
    struct Case {
        const char* what;
        std::function<void(Schema&)> change;
        ManagedKind kind;
        std::vector<SchemaIssue> expected;
    };
    // Checking goes on after the first issue, so the lists pin both content and order. Priority as
    // rich_text gives four issues: one for the type, then one for each of Low, Medium and High,
    // because the replacement entry has no select options. Those option issues name select as the
    // type found, whatever type the property has. The empty schema gives one issue for each
    // property that bookmarks need, in check order, and the message names the database of the kind
    // being checked.
    const std::vector<Case> cases = {
        {"Source typed date", [](Schema& s) { s["Source"].type = "date"; }, ManagedKind::tasks,
         {{"Source", "rich_text", QString("date"), "Source must be rich_text."}}},
        {"Notes missing", [](Schema& s) { s.erase("Notes"); }, ManagedKind::tasks,
         {{"Notes", "rich_text", std::nullopt, "TackTrove Tasks needs Notes as rich_text."}}},
        {"Priority without Medium", [&](Schema& s) { s["Priority"].select = select({"Low", "High"}); }, ManagedKind::tasks,
         {{"Priority", "select", QString("select"), "Priority needs the Medium option."}}},
        {"Priority as text", [](Schema& s) { s["Priority"] = {"p", "rich_text", {}, {}}; }, ManagedKind::tasks,
         {{"Priority", "select", QString("rich_text"), "Priority must be select."},
          {"Priority", "select", QString("select"), "Priority needs the Low option."},
          {"Priority", "select", QString("select"), "Priority needs the Medium option."},
          {"Priority", "select", QString("select"), "Priority needs the High option."}}},
        {"bookmarks ignore task columns", [](Schema& s) { s.erase("Notes"); s.erase("Priority"); }, ManagedKind::bookmarks, {}},
        {"empty schema", [](Schema& s) { s.clear(); }, ManagedKind::bookmarks,
         {{"Name", "title", std::nullopt, "TackTrove Bookmarks needs Name as title."},
          {"Source", "rich_text", std::nullopt, "TackTrove Bookmarks needs Source as rich_text."},
          {"Created Date", "created_time", std::nullopt, "TackTrove Bookmarks needs Created Date as created_time."},
          {"Done", "checkbox", std::nullopt, "TackTrove Bookmarks needs Done as checkbox."},
          {"Labels", "multi_select", std::nullopt, "TackTrove Bookmarks needs Labels as multi_select."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes its own copy, so no change carries over into the next one.
        Schema schema = tasks;
        c.change(schema);
        EXPECT_EQ(issues(schema, c.kind), c.expected);
    }
    Schema bookmarks = tasks;
    // The schema still has all the task columns here, so the empty references come from the kind
    // and not from missing properties.
    const NotionPropertyMap bookmarkMap = NotionClient::validateProperties(bookmarks, ManagedKind::bookmarks);
    EXPECT_FALSE(bookmarkMap.dueDate || bookmarkMap.priority || bookmarkMap.notes || bookmarkMap.progress);
}

TEST_F(NotionClientTest, searchMatchesTheExactJoinedTitleUnderTheParentByItsDigits)
{
    const QString parent = notion->addParentPage();
    // Neither this title nor the next is an exact match: one differs in letter case, the other by
    // a trailing space.
    notion->addDatabase(parent, "TackTrove tasks", managedTasksProperties());
    notion->addDatabase(parent, "TackTrove Tasks ", managedTasksProperties());
    // Its own title would not match. It can be chosen because the injected answer below gives it
    // the managed title.
    const QString listed = notion->addDatabase(parent, "Listed", managedTasksProperties());
    const QString elsewhere = notion->addDatabase(notion->addParentPage(), "TackTrove Tasks", managedTasksProperties());

    // The service lists the candidates in its own words: a title in two
    // fragments, the parent's id without dashes, and hits without a parent.
    const QString digits = QString(parent).remove('-').toUpper();
    // The first three hits must each be passed over: "a" lies under another page, "b" has an empty
    // database id, and "c" names no parent page. Only "d" qualifies, once "TackTrove " and "Tasks"
    // are joined and the digits are compared. It stands last because the first acceptable hit
    // wins, so accepting an earlier one would give a different result.
    const QByteArray answer = json::serialize(QJsonObject{
        {"results", QJsonArray{
            QJsonObject{{"id", "a"}, {"parent", QJsonObject{{"database_id", elsewhere}}},
                        {"database_parent", QJsonObject{{"page_id", "0123456789abcdef0123456789abcdef"}}},
                        {"title", QJsonArray{QJsonObject{{"plain_text", "TackTrove Tasks"}}}}},
            QJsonObject{{"id", "b"}, {"parent", QJsonObject{{"database_id", ""}}},
                        {"database_parent", QJsonObject{{"page_id", digits}}},
                        {"title", QJsonArray{QJsonObject{{"plain_text", "TackTrove Tasks"}}}}},
            QJsonObject{{"id", "c"}, {"parent", QJsonObject{{"database_id", listed}}},
                        {"title", QJsonArray{QJsonObject{{"plain_text", "TackTrove Tasks"}}}}},
            QJsonObject{{"id", "d"}, {"parent", QJsonObject{{"type", "database_id"}, {"database_id", listed}}},
                        {"database_parent", QJsonObject{{"page_id", digits}}},
                        {"title", QJsonArray{QJsonObject{{"plain_text", "TackTrove "}}, QJsonObject{{"plain_text", "Tasks"}}}}},
        }},
        {"has_more", false},
        {"next_cursor", QJsonValue()},
    });
    // Meets the first search of the run, the one for tasks.
    notion->inject({.method = "POST", .pathPrefix = "search", .statusCode = 200, .body = answer});
    const DestinationSet set = runTask(client.provisionDestinations(parent, token()));
    EXPECT_EQ(set.tasks.databaseID, listed);

    // Letter case and a trailing space make other databases, and one under
    // another page is not this one: left to its own search, a new one is made.
    const DestinationSet fresh = runTask(client.provisionDestinations(parent, token()));
    // A list of exactly one id shows that the two near matches were not renamed to the managed
    // title.
    EXPECT_EQ(notion->databasesTitled("TackTrove Tasks", parent), QStringList{fresh.tasks.databaseID});
    EXPECT_NE(fresh.tasks.databaseID, elsewhere);
}

TEST_F(NotionClientTest, anyFormOfTheParentGivesOneSetAndTheFirstListedDatabaseAndDataSourceWin)
{
    const QString parent = notion->addParentPage();
    const QString digits = QString(parent).remove('-');
    // Two matching tasks databases: the one the search lists first is used.
    const QString first = notion->addDatabase(parent, "TackTrove Tasks", managedTasksProperties());
    notion->addDatabase(parent, "TackTrove Tasks", managedTasksProperties());
    // A second data source of that database is never the one written to.
    notion->addDataSource(first, "Archive", managedTasksProperties());
    // The fake lists data sources in the order they were added, so the front one is the source
    // created with the database, not "Archive".
    const QString firstSource = notion->dataSourcesOf(first).front();

    std::optional<DestinationSet> previous;
    // The dashed id, upper-case digits and a link with query and fragment all name the same page.
    // Tasks exists from the start but bookmarks does not, so the first round creates it and the
    // other two must find it.
    for (const QString& form : {parent, digits.toUpper(), "  https://www.notion.so/Team-Space-" + digits + "?pvs=4#top \n"}) {
        SCOPED_TRACE(form.toStdString());
        notion->clearLog();
        const DestinationSet set = runTask(client.provisionDestinations(form, token()));
        EXPECT_EQ(set.parentPageID, parent);
        EXPECT_EQ(trail().front(), "GET pages/" + parent);
        EXPECT_EQ(set.tasks.databaseID, first);
        EXPECT_EQ(set.tasks.dataSourceID, firstSource);
        EXPECT_EQ(set.tasks.dataSourceName, "TackTrove Tasks");
        EXPECT_EQ(set.bookmarks.dataSourceName, "TackTrove Bookmarks");
        EXPECT_EQ(set.apiVersion, "2026-03-11");
        EXPECT_EQ(set.tasks.apiVersion, "2026-03-11");
        // The first round has nothing to compare with. From the second on, an equal id shows that
        // the database made earlier was reused.
        if (previous) {
            EXPECT_EQ(set.bookmarks.databaseID, previous->bookmarks.databaseID); // found, not created again
        }
        previous = set;
    }
    EXPECT_EQ(notion->databasesTitled("TackTrove Bookmarks", parent).size(), 1);
}

TEST_F(NotionClientTest, eachAdditionGoesToTheDataSourceIdOfThePreviousAnswer)
{
    const QString parent = notion->addParentPage();
    DestinationSet saved = provision(parent);
    const QString original = saved.bookmarks.dataSourceID;
    // Three missing properties force three additions, enough to show the data source id being
    // passed on more than once.
    for (const char* name : {"Created Date", "Done", "Labels"}) {
        notion->removeProperty(original, name);
    }

    // The service answers every addition under a new data source id, with
    // the schema so far plus the property added.
    QJsonObject properties = notion->schema(original);
    int answers = 0;
    notion->inject({.method = "PATCH", .pathPrefix = "data_sources/", .times = -1,
                    .respond = [&](const FakeNotion::LoggedRequest& request) {
                        const QJsonObject added = request.json().value("properties").toObject();
                        for (auto it = added.begin(); it != added.end(); ++it) {
                            const QJsonObject definition = it.value().toObject();
                            // A definition has a single key, which is its type: {"checkbox":{}}
                            // gives "checkbox". The lookup of the first key needs that object to
                            // be non-empty.
                            const QString type = definition.begin().key();
                            // Rebuilds the property as the service would return it, with an id, a
                            // name and a type beside the definition. Done becomes an entry with
                            // the id "new-Done" and type checkbox.
                            properties.insert(it.key(), QJsonObject{{"id", "new-" + it.key()}, {"name", it.key()},
                                                                    {"type", type}, {type, definition.value(type)}});
                        }
                        // The counter is raised before use, so the answers are named ds-1, ds-2
                        // and ds-3.
                        const QJsonObject body{{"object", "data_source"},
                                               {"id", QString("ds-%1").arg(++answers)},
                                               {"properties", properties}};
                        return FakeNotion::Answer{200, {}, json::serialize(body)};
                    }});
    const DestinationSet fresh = runTask(client.validateDestinations(saved, token()));
    QStringList patched;
    for (const auto& r : notion->requests("PATCH", "data_sources/")) {
        patched.append(r.path);
    }
    // The first addition goes to the original source and is answered as ds-1, the second goes
    // there and is answered as ds-2, and the third goes to ds-2. Sending them all to the original
    // id would fail here. The list covers both databases, so it also shows that tasks needed no
    // addition.
    EXPECT_EQ(patched, (QStringList{"data_sources/" + original, "data_sources/ds-1", "data_sources/ds-2"}));
    // The id from the last answer is the one to keep, although no request was sent to it.
    EXPECT_EQ(fresh.bookmarks.dataSourceID, "ds-3");
    // The map must be built from the last answer as well, since the id "new-Labels" first appears
    // there.
    EXPECT_EQ(fresh.bookmarks.propertyMap.labels, (NotionPropertyReference{"new-Labels", "Labels"}));
}
