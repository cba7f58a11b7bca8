/*
 * Runs the client's page writes (delivery, reconciling, detail edits, single-property edits and
 * trashing) against FakeNotion and checks the requests it logged. The fixture gives the fake two
 * databases whose ids match the golden configurations, plus one task row to edit. A test usually
 * clears the log, runs one client call to its end with runTask or orlinErrorOf, then compares the
 * trail of requests, the last body or the error kind. Columns removed or added along the way carry
 * over to later steps of the same test, so the order of steps matters there.
 */
#include "golden_records.h"
#include "notion_client_fixture.h"

#include <QFile>
#include <QTimeZone>

using namespace tt;
using namespace tt::test;

namespace {

// Starts from the task configuration, so whatever is not replaced here, such as the name, source
// and labels references, is shared with it. The four references that are reset leave optionals
// empty, and withMapIDs skips those.
DestinationConfiguration goldenBookmarks()
{
    DestinationConfiguration d = goldenTasks();
    d.databaseID = "6d2e8f3b-1c40-4d7e-9fa0-b1c2d3e4f5a6";
    d.dataSourceID = "0f1e2d3c-4b5a-4968-8776-655443322110";
    d.dataSourceName = "TackTrove Bookmarks";
    d.propertyMap.dueDate.reset();
    d.propertyMap.priority.reset();
    d.propertyMap.notes.reset();
    d.propertyMap.progress.reset();
    return d;
}

// The workspace's properties carrying the ids of a destination's map.
std::vector<FakeNotion::Property> withMapIDs(std::vector<FakeNotion::Property> properties, const NotionPropertyMap& map)
{
    // Changes the by-value copy, so the caller's list stays as it was. Properties are matched by
    // name; one the map does not mention, or mentions with an empty reference, keeps the id it
    // came with.
    for (auto& p : properties) {
        // The name and source references are not optional in the map, so they are wrapped to fit
        // in one list with the five that are.
        for (const auto& r : {std::optional(map.name), std::optional(map.source), map.dueDate, map.priority, map.notes,
                              map.progress, map.labels}) {
            if (r && r->name == p.name) {
                p.id = r->id;
            }
        }
    }
    return properties;
}

// Each test gets a new fixture object and so runs the constructor below again; a column removed or
// a page trashed in one test is not seen by the next.
class PageOperations : public NotionClientTest {
protected:
    PageOperations()
    {
        // The parent has to exist before the databases are placed under it, and the task data
        // source before the row is added to it.
        parent = notion->addParentPage();
        const DestinationConfiguration t = goldenTasks();
        const DestinationConfiguration b = goldenBookmarks();
        // The database and data source ids are passed in, not generated, so that requests built
        // from goldenTasks() reach this very database in the fake.
        notion->addDatabase(parent, "TackTrove Tasks", withMapIDs(managedTasksProperties(), t.propertyMap), t.databaseID,
                            t.dataSourceID);
        notion->addDatabase(parent, "TackTrove Bookmarks", withMapIDs(managedBookmarksProperties(), b.propertyMap),
                            b.databaseID, b.dataSourceID);
        page = notion->addRow(t.dataSourceID, QJsonObject{{"Name", FakeNotion::titleValue("Ship the Q2 report")}});
    }

    // Gives an empty array both for an empty log and for a request without a body, so a comparison
    // fails normally instead of reading past the log.
    QByteArray lastBody() const { return notion->requests().empty() ? QByteArray() : notion->requests().back().body.value_or(QByteArray()); }

    QString parent;
    QString page;
};

} // namespace

// The process runs one hour ahead of UTC (TZ in the build file), the zone the
// golden bodies were written for.
TEST_F(PageOperations, deliveriesAndEditsSendTheGoldenBodies)
{
    // Asserted first because due dates below are turned into local days. With another offset the
    // bodies would differ for reasons that have nothing to do with the client.
    ASSERT_EQ(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::systemTimeZone()).offsetFromUtc(), 3600);

    // The golden map has a labels reference, so the delivery goes straight to the POST without
    // reading the schema first.
    const NotionPageReference task = runTask(client.deliver(taskCapture(), goldenTasks(), token()));
    EXPECT_EQ(trail(), QStringList{"POST pages"});
    EXPECT_EQ(lastBody(), fixture("create_task_page.json"));
    EXPECT_TRUE(notion->pageExists(task.id));

    // The trail is compared as a whole list, so requests from the step before have to be dropped
    // first.
    notion->clearLog();
    const NotionPageReference bookmark = runTask(client.deliver(bookmarkCapture(), goldenBookmarks(), token()));
    EXPECT_EQ(trail(), QStringList{"POST pages"});
    EXPECT_EQ(lastBody(), fixture("create_bookmark_page.json"));
    // The address holds the id without its dashes. The id is copied into a new QString because
    // remove() changes the string it is called on.
    EXPECT_EQ(bookmark.url->text(), "https://www.notion.so/" + QString(bookmark.id).remove('-'));

    CloudRecord record;
    record.type = CaptureType::task;
    record.title = "Ship the Q2 report";
    record.body = "Done and dusted";
    record.source.applicationName = "Web";
    record.labels = std::vector<RecordLabel>{RecordLabel::personal};
    record.progress = TaskProgress::completed;
    record.done = true;
    notion->clearLog();
    runTask(client.reconcilePage(page, goldenTasks(), record, token()));
    EXPECT_EQ(trail(), QStringList{"PATCH pages/" + page});
    EXPECT_EQ(lastBody(), fixture("reconcile_task_page.json"));

    // Without a progress reference, updateDetails still sends a single PATCH and no schema read,
    // although the details below carry a progress value. A missing labels reference does cause a
    // read, as a later test shows.
    DestinationConfiguration noProgress = goldenTasks();
    noProgress.propertyMap.progress.reset();
    RecordDetailsUpdate details;
    details.type = CaptureType::task;
    details.title = "Ship the Q2 report";
    details.source = "  example.com/reports  ";
    // One hour ahead of UTC this is 23:59:59 on 1 March, the last second of that local day. The
    // due date edit further down uses 23:30 UTC, which is already 2 March locally.
    details.dueDate = utc("2026-03-01T22:59:59Z");
    details.priority = TaskPriority::low;
    details.progress = TaskProgress::waiting;
    notion->clearLog();
    // The id goes in without dashes and in capitals; the expected path holds the usual lower-case
    // form with dashes.
    runTask(client.updateDetails(QString(page).remove('-').toUpper(), noProgress, details, token()));
    EXPECT_EQ(trail(), QStringList{"PATCH pages/" + page});
    EXPECT_EQ(lastBody(), fixture("update_task_details.json"));

    // The single-property edits.
    const DestinationConfiguration t = goldenTasks();
    // The call is wrapped in a function so that it starts inside the loop, after the log is
    // cleared, and not while the table is being built.
    struct Edit {
        const char* what;
        std::function<QCoro::Task<void>()> run;
        const char* body;
    };
    // Mapped properties are keyed by their percent-encoded id, such as "p%40r", while Done goes by
    // name. The due date 23:30 UTC is 00:30 on 2 March local time, hence "2026-03-02"; no date is
    // sent as null, which clears the column. Work, Personal, Work becomes Personal, Work:
    // duplicates go and the order is fixed. Trash comes last, since later edits of a trashed page
    // would be refused.
    const std::vector<Edit> edits = {
        {"done", [&] { return client.setDone(page, true, token()); }, R"({"properties":{"Done":{"checkbox":true}}})"},
        {"not done", [&] { return client.setDone(page, false, token()); }, R"({"properties":{"Done":{"checkbox":false}}})"},
        {"priority", [&] { return client.updateTaskPriority(page, t, TaskPriority::medium, token()); },
         R"({"properties":{"p%40r":{"select":{"name":"Medium"}}}})"},
        {"due date", [&] { return client.updateTaskDueDate(page, t, utc("2026-03-01T23:30:00Z"), token()); },
         R"({"properties":{"d%5Ee":{"date":{"start":"2026-03-02"}}}})"},
        {"no due date", [&] { return client.updateTaskDueDate(page, t, std::nullopt, token()); },
         R"({"properties":{"d%5Ee":{"date":null}}})"},
        {"labels", [&] { return client.updateLabels(page, t, {RecordLabel::work, RecordLabel::personal, RecordLabel::work}, token()); },
         R"({"properties":{"Labels":{"multi_select":[{"name":"Personal"},{"name":"Work"}]}}})"},
        {"trash", [&] { return client.deletePage(page, token()); }, R"({"in_trash":true})"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        notion->clearLog();
        runTask(e.run());
        EXPECT_EQ(trail(), QStringList{"PATCH pages/" + page});
        EXPECT_EQ(lastBody(), QByteArray(e.body));
        // Besides the bytes being right, the fake has to accept the edit.
        EXPECT_EQ(notion->requests().back().statusCode, 200);
    }
    EXPECT_TRUE(notion->isTrashed(page));
}

TEST_F(PageOperations, progressIsWrittenUnderTheLiveProgressPropertyAfterItsSchemaStep)
{
    DestinationConfiguration stale = goldenTasks();
    // The column still exists, only under another id than the map says. The schema read finds it
    // by its name, and the edit uses the live id "pr%2Fg" instead of "gone".
    stale.propertyMap.progress = ref("gone", "Progress");
    runTask(client.updateTaskProgress(page, stale, TaskProgress::working, token()));
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + stale.dataSourceID, "PATCH pages/" + page}));
    EXPECT_EQ(lastBody(), QByteArray(R"({"properties":{"pr%2Fg":{"select":{"name":"Working"}}}})"));

    // A Progress column the user deleted comes back before the edit.
    notion->removeProperty(stale.dataSourceID, "Progress");
    notion->clearLog();
    // The read shows no Progress column, so a schema PATCH adds it before the page is edited.
    runTask(client.updateTaskProgress(page, stale, TaskProgress::failed, token()));
    // Can only be read after the call, because the new column gets its id when the schema PATCH is
    // answered. The expected body is then built around that id.
    const QString live = *notion->propertyID(stale.dataSourceID, "Progress");
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + stale.dataSourceID, "PATCH data_sources/" + stale.dataSourceID,
                                    "PATCH pages/" + page}));
    EXPECT_EQ(lastBody(), QByteArray(R"({"properties":{")" + live.toUtf8() + R"(":{"select":{"name":"Failed"}}}})"));

    // A service that answers the addition without the property is unreadable.
    notion->removeProperty(stale.dataSourceID, "Progress");
    // The method and path prefix limit this answer to the schema PATCH; the GET before it is still
    // answered by the fake itself.
    notion->inject({.method = "PATCH", .pathPrefix = "data_sources/", .statusCode = 200,
                    .body = R"({"id":"7a8b9c0d-1e2f-4a5b-9c6d-7e8f9a0b1c2d","properties":{}})"});
    notion->clearLog();
    EXPECT_EQ(orlinErrorOf(client.updateTaskProgress(page, stale, TaskProgress::failed, token())).kind(),
              OrlinError::Case::invalidResponse);
    // With no id for the column, the edit has nothing to write under and must not reach the page.
    EXPECT_TRUE(notion->requests("PATCH", "pages/").empty());

    // Progress without its options is reported, never patched.
    notion->addProperty(stale.dataSourceID, {"Progress", "select", {}, std::nullopt});
    notion->clearLog();
    // The column is there by name and type but was added with an empty option list, so the schema
    // step finds it incompatible.
    const OrlinError missing = orlinErrorOf(client.updateTaskProgress(page, stale, TaskProgress::failed, token()));
    ASSERT_EQ(missing.kind(), OrlinError::Case::incompatibleSchema);
    // One issue for each missing option, from Not Started to Failed. The size is asserted because
    // index 4 is read below.
    ASSERT_EQ(missing.schemaIssues().size(), 5u);
    EXPECT_EQ(missing.schemaIssues()[0].message, "Progress needs the Not Started option.");
    EXPECT_EQ(missing.schemaIssues()[4].message, "Progress needs the Failed option.");
    EXPECT_EQ(notion->writeCount(), 0);
}

TEST_F(PageOperations, withoutALabelsReferenceTheSchemaStepRunsFirstAndRestoresLabels)
{
    // Both the reference and the column are missing. The empty reference is what triggers the
    // schema step, and the missing column is what makes that step write.
    DestinationConfiguration t = goldenTasks();
    t.propertyMap.labels.reset();
    notion->removeProperty(t.dataSourceID, "Labels");
    runTask(client.deliver(taskCapture(), t, token()));
    EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + t.dataSourceID, "PATCH data_sources/" + t.dataSourceID, "POST pages"}));
    // Index 1 is the schema PATCH between the GET and the POST. Only Labels is sent, so the other
    // columns are left alone.
    EXPECT_EQ(notion->requests()[1].body, QByteArray(R"({"properties":{"Labels":{"multi_select":{"options":[{"color":"blue","name":"Work"},{"color":"purple","name":"Personal"}]}}}})"));
    EXPECT_EQ(notion->requests().back().statusCode, 200);

    // The delivery above put the column back, but t still has no reference to it. Both edits
    // therefore read the schema again and find it complete, so no schema PATCH follows.
    for (const auto& run : std::vector<std::function<QCoro::Task<void>()>>{
             [&] { return client.updateLabels(page, t, {RecordLabel::work}, token()); },
             [&] { return client.updateDetails(page, t, RecordDetailsUpdate::make(CaptureType::task, "T", "", "", {}, {}, TaskProgress::working, {}), token()); }}) {
        notion->clearLog();
        runTask(run());
        EXPECT_EQ(trail(), (QStringList{"GET data_sources/" + t.dataSourceID, "PATCH pages/" + page}));
    }
    // A Labels column of the wrong type stops the delivery before the page.
    notion->removeProperty(t.dataSourceID, "Labels");
    notion->addProperty(t.dataSourceID, {"Labels", "rich_text", {}, std::nullopt});
    notion->clearLog();
    // A column of the right name but another type is reported and not converted, since the step
    // has no PATCH for this case.
    const OrlinError wrong = orlinErrorOf(client.deliver(taskCapture(), t, token()));
    ASSERT_EQ(wrong.kind(), OrlinError::Case::incompatibleSchema);
    EXPECT_EQ(wrong.schemaIssues().front().message, "Labels must be multi_select.");
    EXPECT_TRUE(notion->requests("POST", "pages").empty());
}

TEST_F(PageOperations, deliveryFailuresAreAmbiguousOnlyWhenThePageMayExist)
{
    struct Case {
        const char* what;
        FakeNotion::Injection injection;
        OrlinError::Case expected;
    };
    // A delivery creates a page, so repeating one that did get through would make a second. A
    // server error, a conflict or a lost connection leaves that open and is ambiguous. The other
    // answers are clear refusals. An archived parent arrives as status 400 and is told apart by
    // its message, here in capitals and in the edit test in lower case, so case must not matter.
    const std::vector<Case> cases = {
        {"502", {.method = "POST", .statusCode = 502}, OrlinError::Case::ambiguousDelivery},
        {"500", {.method = "POST", .statusCode = 500}, OrlinError::Case::ambiguousDelivery},
        {"409", {.method = "POST", .statusCode = 409}, OrlinError::Case::ambiguousDelivery},
        {"network", {.method = "POST", .transportFailure = true}, OrlinError::Case::ambiguousDelivery},
        {"503", {.method = "POST", .statusCode = 503}, OrlinError::Case::ambiguousDelivery},
        {"504", {.method = "POST", .statusCode = 504}, OrlinError::Case::ambiguousDelivery},
        {"429", {.method = "POST", .statusCode = 429, .retryAfter = QString("3")}, OrlinError::Case::rateLimited},
        {"529", {.method = "POST", .statusCode = 529, .retryAfter = QString("3")}, OrlinError::Case::rateLimited},
        {"403", {.method = "POST", .statusCode = 403}, OrlinError::Case::accessDenied},
        {"404", {.method = "POST", .statusCode = 404}, OrlinError::Case::destinationNotFound},
        {"401", {.method = "POST", .statusCode = 401}, OrlinError::Case::authenticationFailed},
        {"archived", {.method = "POST", .statusCode = 400, .message = "Can't edit block that is ARCHIVED."}, OrlinError::Case::destinationNotFound},
        {"422", {.method = "POST", .statusCode = 422, .message = "Bad"}, OrlinError::Case::permanentServiceFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Matching on the method alone is enough, because a delivery with a labels reference sends
        // nothing but this POST.
        notion->inject(c.injection);
        const OrlinError error = orlinErrorOf(client.deliver(taskCapture(), goldenTasks(), token()));
        EXPECT_EQ(error.kind(), c.expected);
        if (c.expected == OrlinError::Case::rateLimited) {
            // The header text "3" comes out as a number.
            EXPECT_EQ(error.retryAfter(), 3.0);
        }
    }
    // An answer without "url" gives the id as sent and no address.
    notion->inject({.method = "POST", .statusCode = 200, .body = R"({"id":"AB-cd","url":null})"});
    // The id is returned exactly as received, with no change of case or dashes, unlike the ids
    // passed in to the edits.
    const NotionPageReference reference = runTask(client.deliver(taskCapture(), goldenTasks(), token()));
    EXPECT_EQ(reference.id, "AB-cd");
    EXPECT_FALSE(reference.url.has_value());

    // Too long a text is refused before anything is sent.
    Capture huge = taskCapture();
    // 2000 * 100 + 1 is 200,001 characters, one more than a hundred pieces of 2000 can hold.
    huge.body = QString(2000 * 100 + 1, 'x');
    notion->clearLog();
    EXPECT_EQ(orlinErrorOf(client.deliver(huge, goldenTasks(), token())).kind(), OrlinError::Case::contentTooLong);
    EXPECT_TRUE(notion->requests().empty());
}

TEST_F(PageOperations, editsNormaliseThePageIdAndClassifyFailuresWithoutAmbiguity)
{
    notion->clearLog();
    // A whole page address is accepted as an id. From the title, the 32 capital hex digits and the
    // query, only the id is kept, and it is put back into lower case with dashes.
    runTask(client.setDone("https://www.notion.so/Ship-the-report-" + QString(page).remove('-').toUpper() + "?pvs=4", true, token()));
    EXPECT_EQ(trail(), QStringList{"PATCH pages/" + page});
    EXPECT_EQ(notion->requests().back().url, notion->baseURL() + "/pages/" + page);

    // Too short an id fails before any request, schema step included.
    notion->clearLog();
    // Without a labels reference updateLabels would begin with a schema read, so an empty log
    // proves that the id is checked before that step.
    DestinationConfiguration t = goldenTasks();
    t.propertyMap.labels.reset();
    // The id has 20 hex digits where a page id has 32.
    EXPECT_EQ(orlinErrorOf(client.updateLabels("0123456789abcdef0123", t, {}, token())).kind(),
              OrlinError::Case::destinationNotFound);
    EXPECT_EQ(orlinErrorOf(client.updateTaskProgress("0123456789abcdef0123", t, TaskProgress::working, token())).kind(),
              OrlinError::Case::destinationNotFound);
    EXPECT_TRUE(notion->requests().empty());

    struct Case {
        const char* what;
        FakeNotion::Injection injection;
        OrlinError::Case expected;
    };
    // The same statuses that are ambiguous for a delivery are plainly retryable here, because
    // sending an edit twice leaves the page with the same value. A lost connection is a transport
    // failure for the same reason.
    const std::vector<Case> cases = {
        {"500", {.method = "PATCH", .statusCode = 500}, OrlinError::Case::retryableServiceFailure},
        {"network", {.method = "PATCH", .transportFailure = true}, OrlinError::Case::transportFailure},
        {"403", {.method = "PATCH", .statusCode = 403}, OrlinError::Case::accessDenied},
        {"409", {.method = "PATCH", .statusCode = 409}, OrlinError::Case::retryableServiceFailure},
        {"502", {.method = "PATCH", .statusCode = 502}, OrlinError::Case::retryableServiceFailure},
        {"504", {.method = "PATCH", .statusCode = 504}, OrlinError::Case::retryableServiceFailure},
        {"429", {.method = "PATCH", .statusCode = 429}, OrlinError::Case::rateLimited},
        {"401", {.method = "PATCH", .statusCode = 401}, OrlinError::Case::authenticationFailed},
        {"archived", {.method = "PATCH", .statusCode = 400, .message = "Can't edit block that is archived."}, OrlinError::Case::destinationNotFound},
        {"400", {.method = "PATCH", .statusCode = 400, .message = "body failed validation."}, OrlinError::Case::permanentServiceFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notion->inject(c.injection);
        // Each injected failure takes the place of the real answer to the single PATCH that
        // setDone sends, so the page is still there for the next row.
        EXPECT_EQ(orlinErrorOf(client.setDone(page, true, token())).kind(), c.expected);
    }
    // This id has all 32 digits and so passes the length check, but no page has it. The error
    // comes from the service's answer.
    EXPECT_EQ(orlinErrorOf(client.deletePage("0123456789abcdef0123456789abcdef", token())).kind(),
              OrlinError::Case::destinationNotFound);
    // A page already in the trash reports itself gone.
    runTask(client.deletePage(page, token()));
    // Trashed and missing pages end in the same error kind, so a caller need not tell them apart.
    EXPECT_EQ(orlinErrorOf(client.setDone(page, false, token())).kind(), OrlinError::Case::destinationNotFound);
    // Trashing goes through a PATCH that sets "in_trash"; the log since the last clearing must
    // hold no DELETE.
    EXPECT_TRUE(std::none_of(notion->requests().begin(), notion->requests().end(),
                             [](const auto& r) { return r.method == "DELETE"; }));
}
