/*
 * Runs the client's schema repair and its fetch path against a fake of the service, and checks
 * which properties get removed, added or only reported. Each test builds a data source with
 * destination(), lets one client call run, then judges it by the schema left in the fake and by
 * the log of requests. That log is cleared after setup, so counts and trails describe the client
 * alone. Injected answers stand in for the fake's own replies where a test needs a failure or a
 * changed data source id.
 */
#include "notion_client_fixture.h"

using namespace tt;
using namespace tt::test;

namespace {

class SchemaRepair : public NotionClientTest {
protected:
    // A task or bookmark destination over a data source with the managed
    // properties and `extra` ones.
    DestinationConfiguration destination(CaptureType type, std::vector<FakeNotion::Property> extra,
                                         std::vector<FakeNotion::Property> base = {})
    {
        const bool task = type == CaptureType::task;
        // An empty `base` means "use the managed set for this type", so a source with no
        // properties cannot be asked for here; any type other than task gets the bookmark set.
        if (base.empty()) {
            base = task ? managedTasksProperties() : managedBookmarksProperties();
        }
        // Extras go behind the base properties, so a numbered copy is created after its original.
        for (auto& p : extra) {
            base.push_back(p);
        }
        const QString db = notion->addDatabase(notion->addParentPage(), task ? "TackTrove Tasks" : "TackTrove Bookmarks", base);
        DestinationConfiguration d;
        d.databaseID = db;
        d.dataSourceID = notion->dataSourcesOf(db).front();
        // Must come last: the tests compare exact request counts and trails, which setup requests
        // would upset.
        notion->clearLog();
        return d;
    }
};

FakeNotion::Property checkbox(const char* name) { return {name, "checkbox", {}, std::nullopt}; }

} // namespace

// A copy counts only if its name is the original's, one space and digits, and its type fits. "Done
// 3" fails on type; the others kept fail on a letter, a double space, lower case, a trailing "a"
// or a trailing line break, which a loosely anchored pattern could let through.
TEST_F(SchemaRepair, removesOnlyEmptyNumberedCopiesOfUsableManagedProperties)
{
    const DestinationConfiguration d = destination(CaptureType::task, {
        checkbox("Done 2"),
        checkbox("Done 10"),
        {"Done 3", "rich_text", {}, std::nullopt},
        checkbox("Done x"),
        checkbox("Done  2"),
        checkbox("done 2"),
        checkbox("Done 2a"),
        checkbox("Done 4\n"),
    });
    // The ids are read before the run because both properties are gone afterwards, and the removal
    // bodies name a property by id, not by name.
    const QString done10 = *notion->propertyID(d.dataSourceID, "Done 10");
    const QString done2 = *notion->propertyID(d.dataSourceID, "Done 2");
    runTask(client.repairGeneratedSchema(d, CaptureType::task, token()));

    const auto removals = notion->requests("PATCH", "data_sources/");
    ASSERT_EQ(removals.size(), 2u);
    // "Done 10" goes before "Done 2": the order is that of the names as text, where "1" sorts
    // before "2", not that of the numbers or of creation. Each copy gets a request of its own,
    // with null as the value that removes it.
    EXPECT_EQ(removals[0].body, QByteArray(R"({"properties":{")" + done10.toUtf8() + R"(":null}})"));
    EXPECT_EQ(removals[1].body, QByteArray(R"({"properties":{")" + done2.toUtf8() + R"(":null}})"));
    for (const char* kept : {"Done", "Done 3", "Done x", "Done  2", "done 2", "Done 2a", "Done 4\n"}) {
        EXPECT_TRUE(notion->propertyType(d.dataSourceID, kept).has_value()) << kept;
    }
    EXPECT_FALSE(notion->propertyType(d.dataSourceID, "Done 2").has_value());

    // A second run finds nothing to do: one read and nothing written.
    notion->clearLog();
    runTask(client.repairGeneratedSchema(d, CaptureType::task, token()));
    EXPECT_EQ(trail(), QStringList{"GET data_sources/" + d.dataSourceID});
}

// The rule: a numbered copy goes only while no page holds a value in it
// (a ticked box, a chosen option); created-time copies hold nothing of the
// user's and always go. A copy the user has filled is their column.
TEST_F(SchemaRepair, neverRemovesACopyThatHoldsTheUsersData)
{
    const DestinationConfiguration d = destination(CaptureType::task, {
        checkbox("Done 2"),
        checkbox("Done 3"),
        {"Labels 2", "multi_select", {{"Work", "blue"}}, std::nullopt},
        {"Progress 2", "select", {{"Working", "blue"}}, std::nullopt},
        {"Created Date 2", "created_time", {}, std::nullopt},
    });
    // One row covers both outcomes: the true in "Done 2" and the option in "Labels 2" are user
    // data, while the false in "Done 3" counts as empty. "Progress 2" has an option defined but no
    // page using it, so it is empty as well.
    notion->addRow(d.dataSourceID, QJsonObject{{"Name", FakeNotion::titleValue("kept")},
                                               {"Done 2", FakeNotion::checkboxValue(true)},
                                               {"Done 3", FakeNotion::checkboxValue(false)},
                                               {"Labels 2", FakeNotion::multiSelectValue({"Work"})}});
    notion->clearLog();
    runTask(client.repairGeneratedSchema(d, CaptureType::task, token()));

    EXPECT_TRUE(notion->propertyType(d.dataSourceID, "Done 2").has_value());
    EXPECT_TRUE(notion->propertyType(d.dataSourceID, "Labels 2").has_value());
    EXPECT_FALSE(notion->propertyType(d.dataSourceID, "Done 3").has_value());
    EXPECT_FALSE(notion->propertyType(d.dataSourceID, "Progress 2").has_value());
    EXPECT_FALSE(notion->propertyType(d.dataSourceID, "Created Date 2").has_value());
    // Each checked copy was asked about before anything was removed from it.
    EXPECT_EQ(notion->requests("POST", "data_sources/").size(), 4u);
    // Five copies give four queries, as "Created Date 2" needs none, and three removals: "Done 3",
    // "Progress 2" and "Created Date 2".
    EXPECT_EQ(notion->requests("PATCH", "data_sources/").size(), 3u);

    // A failing check stops the walk; nothing is removed on a guess.
    const DestinationConfiguration other = destination(CaptureType::task, {checkbox("Done 2")});
    notion->inject({.method = "POST", .pathPrefix = "data_sources/", .statusCode = 503});
    EXPECT_EQ(orlinErrorOf(client.repairGeneratedSchema(other, CaptureType::task, token())).kind(),
              OrlinError::Case::retryableServiceFailure);
    // This copy is empty and would have gone had the query succeeded, so its presence shows that
    // an unanswered check counts as "keep".
    EXPECT_TRUE(notion->propertyType(other.dataSourceID, "Done 2").has_value());
}

// Each case offers one empty copy, so only the state of its original, its type or the destination
// type can decide the outcome.
TEST_F(SchemaRepair, copiesStayWhenTheirOriginalIsMissingUnusableOrUnmanaged)
{
    struct Case {
        const char* what;
        CaptureType type;
        std::vector<FakeNotion::Property> base;
        const char* copy;
        const char* copyType;
        bool removed;
    };
    // The two Progress cases form a pair: the same "Progress 2" stays in a bookmark source, even
    // beside a usable Progress, and goes from a task source. The latter is the one case expecting
    // a removal, which shows that the others are not kept merely because nothing is ever removed.
    const std::vector<Case> cases = {
        {"Done missing", CaptureType::task, without(managedTasksProperties(), "Done"), "Done 2", "checkbox", false},
        {"Done not a checkbox", CaptureType::task, retyped(managedTasksProperties(), "Done", "rich_text"), "Done 2", "checkbox", false},
        {"Progress unmanaged for bookmarks", CaptureType::bookmark,
         [] { auto b = managedBookmarksProperties(); b.push_back({"Progress", "select", {}, std::nullopt}); return b; }(),
         "Progress 2", "select", false},
        {"Progress managed for tasks", CaptureType::task, managedTasksProperties(), "Progress 2", "select", true},
        {"copy of another type", CaptureType::task, managedTasksProperties(), "Labels 2", "select", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DestinationConfiguration d = destination(c.type, {{c.copy, c.copyType, {}, std::nullopt}}, c.base);
        runTask(client.repairGeneratedSchema(d, c.type, token()));
        // Compares "is gone" with the expectation, so one line covers both directions; the trace
        // above tells which case failed.
        EXPECT_EQ(!notion->propertyType(d.dataSourceID, c.copy).has_value(), c.removed);
    }
}

// fetchItems settles the schema before it queries: absent managed properties are added one request
// at a time, while present but unsuitable ones end the call with an error listing the issues.
TEST_F(SchemaRepair, managedPropertiesAreAddedInOrderOrReportedWithoutAnyWrite)
{
    // A data source without any property gets Created Date, Done and Labels,
    // each request going to the id of the previous answer.
    DestinationConfiguration bare = destination(CaptureType::bookmark, {}, {{"Name", "title", {}, std::nullopt}});
    // Name is taken out afterwards because destination() would replace an empty base with the
    // managed set.
    notion->removeProperty(bare.dataSourceID, "Name");
    runTask(client.fetchItems(CaptureType::bookmark, bare, token(), true));
    const auto additions = notion->requests("PATCH", "data_sources/");
    ASSERT_EQ(additions.size(), 3u);
    EXPECT_EQ(additions[0].body, QByteArray(R"({"properties":{"Created Date":{"created_time":{}}}})"));
    EXPECT_EQ(additions[1].body, QByteArray(R"({"properties":{"Done":{"checkbox":{}}}})"));
    EXPECT_TRUE(additions[2].json().value("properties").toObject().contains("Labels"));

    struct Case {
        const char* what;
        std::vector<FakeNotion::Property> properties;
        std::vector<SchemaIssue> issues;
    };
    // An issue holds the property's name, the type needed, the type found and the message. For
    // Labels both types are multi_select, since the type is right and only the option is missing.
    const std::vector<Case> cases = {
        {"Created Date as a date", retyped(managedBookmarksProperties(), "Created Date", "date"),
         {{"Created Date", "created_time", QString("date"), "Created Date must be created_time."}}},
        {"Labels without Personal",
         [] { auto p = without(managedBookmarksProperties(), "Labels"); p.push_back({"Labels", "multi_select", {{"Work", "blue"}}, std::nullopt}); return p; }(),
         {{"Labels", "multi_select", QString("multi_select"), "Labels needs the Personal option."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DestinationConfiguration d = destination(CaptureType::bookmark, {}, c.properties);
        const OrlinError error = orlinErrorOf(client.fetchItems(CaptureType::bookmark, d, token(), true));
        ASSERT_EQ(error.kind(), OrlinError::Case::incompatibleSchema);
        EXPECT_EQ(error.schemaIssues(), c.issues);
        // An unsuitable property is neither retyped nor given the missing option; the user's
        // schema stays untouched.
        EXPECT_EQ(notion->writeCount(), 0);
        EXPECT_TRUE(notion->requests("POST", "data_sources/").empty()); // no query after a failed schema step
    }

    // An addition answered without the property is unreadable.
    const DestinationConfiguration d = destination(CaptureType::bookmark, {}, without(managedBookmarksProperties(), "Done"));
    // The answer is a 200 and does name Done, but as rich_text. The name alone is not enough: the
    // added property must come back with the type that was asked for.
    notion->inject({.method = "PATCH", .statusCode = 200, .body = R"({"id":"x","properties":{"Done":{"id":"d","type":"rich_text"}}})"});
    EXPECT_EQ(orlinErrorOf(client.fetchItems(CaptureType::bookmark, d, token(), true)).kind(), OrlinError::Case::invalidResponse);
}

TEST_F(SchemaRepair, eachRemovalGoesToTheDataSourceIdOfThePreviousAnswer)
{
    // Two copies are needed, because only the second one can show which id is used after a change.
    const DestinationConfiguration d = destination(CaptureType::bookmark, {checkbox("Done 2"), checkbox("Done 3")});
    // The service answers every change under a new data source id and knows
    // no page holding a value in either copy.
    QJsonObject properties = notion->schema(d.dataSourceID);
    int answers = 0;
    // Serves both removals, as a `times` of -1 does not run out after the first. The handler
    // changes this test's locals by reference, so the run has to finish before they go out of
    // scope.
    notion->inject({.method = "PATCH", .pathPrefix = "data_sources/", .times = -1,
                    .respond = [&](const FakeNotion::LoggedRequest& request) {
                        // Takes the first key as the removed id, which relies on each request
                        // removing exactly one property.
                        const QString removed = request.json().value("properties").toObject().begin().key();
                        // The schema is keyed by name but the request gives an id, so the entry is
                        // searched for. The loop stops right after erasing, since the iterator
                        // must not be advanced once its entry is gone.
                        for (auto it = properties.begin(); it != properties.end(); ++it) {
                            if (it.value().toObject().value("id").toString() == removed) {
                                properties.erase(it);
                                break;
                            }
                        }
                        // Counts up before use: the first change answers as ds-1, the second as
                        // ds-2. The reduced schema goes back with it, so the client sees "Done 3"
                        // still there and "Done 2" gone.
                        const QJsonObject body{{"id", QString("ds-%1").arg(++answers)}, {"properties", properties}};
                        return FakeNotion::Answer{200, {}, json::serialize(body)};
                    }});
    notion->inject({.method = "POST", .pathPrefix = "data_sources/", .statusCode = 200,
                    .body = R"({"results":[],"has_more":false,"next_cursor":null})", .times = -1});
    runTask(client.repairGeneratedSchema(d, CaptureType::bookmark, token()));
    // "Done 2" is checked and removed under the original id, whose answer is ds-1, so "Done 3" is
    // both checked and removed under ds-1. The final ds-2 appears nowhere, as no copy is left to
    // ask about.
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + d.dataSourceID,
                                    "POST data_sources/" + d.dataSourceID + "/query",
                                    "PATCH data_sources/" + d.dataSourceID,
                                    "POST data_sources/ds-1/query",
                                    "PATCH data_sources/ds-1"}));
    EXPECT_EQ(answers, 2);
}
