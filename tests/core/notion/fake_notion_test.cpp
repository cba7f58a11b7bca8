/*
 * Drives a fake Notion server with HTTP requests, as a real client would, and checks its status
 * codes, its JSON and the state it is left in. Tests prepare pages, databases and rows by calling
 * the fake directly, then act through a small client that adds the headers and unpacks the
 * answers. The fake holds its objects, its queued answers and a log of requests, so every test
 * makes its own, and the order of calls within a test matters.
 */
#include "support/fake_notion.h"
#include "support/run_task.h"

#include "core/json/json.h"
#include "core/models/orlin_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tt;
using tt::test::FakeNotion;

namespace {

// A small client of the fake: the three Notion headers and a JSON body.
struct Client {
    // Held by reference, so the fake must outlive the client. The tests declare it first.
    FakeNotion& notion;
    // Valid by default; a test passes a second value in the braces to send a different one.
    QString token = QString::fromLatin1(FakeNotion::kDefaultToken);

    // Runs the request to its end and returns the answer whatever its status, which the tests of
    // refusals need. The path comes without a leading slash, as one is added here.
    HTTPResponse send(HTTPMethod method, const QString& path, const std::optional<QJsonObject>& body = std::nullopt)
    {
        HTTPHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                            {QStringLiteral("Notion-Version"), QStringLiteral("2026-03-11")},
                            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        // Without a body the request carries none at all, not an empty object. Inside this struct
        // `json::` still means the namespace, because a name before `::` is not looked up among
        // functions such as the member json().
        HTTPRequest request{method, *Url::parse(notion.baseURL() + u'/' + path), headers,
                            body ? std::optional<QByteArray>(json::serialize(*body)) : std::nullopt};
        return tt::test::runTask(notion.send(request));
    }
    // For requests that should succeed. A status other than 200 is reported with the body but does
    // not stop the test, and a body that is not a JSON object comes back as an empty one.
    QJsonObject json(HTTPMethod method, const QString& path, const std::optional<QJsonObject>& body = std::nullopt)
    {
        const HTTPResponse r = send(method, path, body);
        EXPECT_EQ(r.statusCode, 200) << r.body.toStdString();
        return QJsonDocument::fromJson(r.body).object();
    }
};

// Text that does not parse gives an empty object and no error, so a typing mistake shows up only
// in the checks that follow.
QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The cursor is left out of the first request and added for later ones. The page size is an upper
// bound; the fake can be told to answer with fewer.
QJsonObject searchBody(const QString& query, const std::optional<QString>& cursor = std::nullopt)
{
    QJsonObject body{{"query", query},
                     {"filter", QJsonObject{{"property", "object"}, {"value", "data_source"}}},
                     {"page_size", 100}};
    if (cursor) {
        body.insert("start_cursor", *cursor);
    }
    return body;
}

// Tests count on this exact set: four properties, two label options, and a created time that
// requests cannot write.
const std::vector<FakeNotion::Property> kSchema = {
    {"Name", "title", {}, std::nullopt},
    {"Done", "checkbox", {}, std::nullopt},
    {"Labels", "multi_select", {{"Work", "blue"}, {"Personal", "purple"}}, std::nullopt},
    {"Created Date", "created_time", {}, std::nullopt},
};

} // namespace

TEST(FakeNotion, refusesAWrongTokenAndAnswersUnknownObjectsWith404)
{
    FakeNotion notion;
    Client client{notion, "wrong"};
    // The page exists, so the 401 can come only from the token.
    const HTTPResponse denied = client.send(HTTPMethod::get, "pages/" + notion.addParentPage());
    EXPECT_EQ(denied.statusCode, 401);
    EXPECT_EQ(QJsonDocument::fromJson(denied.body).object().value("message").toString(), "API token is invalid.");

    Client good{notion};
    // The id is well formed but unknown, which gives 404. An unknown path, as in the third
    // request, gives 400.
    EXPECT_EQ(good.send(HTTPMethod::get, "pages/0123456789abcdef0123456789abcdef").statusCode, 404);
    EXPECT_EQ(good.send(HTTPMethod::get, "databases/0123456789abcdef0123456789abcdef").statusCode, 404);
    EXPECT_EQ(good.send(HTTPMethod::post, "nowhere", QJsonObject{}).statusCode, 400);
    // Refused requests are logged too: one with the wrong token and three with the right one.
    // Adding the parent page directly leaves no entry.
    ASSERT_EQ(notion.requests().size(), 4u);
    EXPECT_EQ(notion.requests().front().statusCode, 401);
}

TEST(FakeNotion, createsDatabasesThatSearchListsWithParentsPropertyIdsAndCursors)
{
    FakeNotion notion;
    Client client{notion};
    const QString parent = notion.addParentPage();
    const QJsonObject created = client.json(
        HTTPMethod::post, "databases",
        QJsonObject{{"parent", QJsonObject{{"type", "page_id"}, {"page_id", parent}}},
                    {"title", QJsonArray{QJsonObject{{"type", "text"}, {"text", QJsonObject{{"content", "Inbox"}}}}}},
                    {"is_inline", false},
                    {"initial_data_source",
                     QJsonObject{{"properties", QJsonObject{{"Name", QJsonObject{{"title", QJsonObject{}}}},
                                                            {"Done", QJsonObject{{"checkbox", QJsonObject{}}}}}}}}});
    const QString databaseID = created.value("id").toString();
    // A database and its data source have separate ids. Schemas, rows and queries use the data
    // source's id, so it is read from the answer here.
    const QString dataSourceID = created.value("data_sources").toArray().at(0).toObject().value("id").toString();
    EXPECT_EQ(notion.databasesTitled("Inbox", parent), QStringList{databaseID});
    // Only the creation sent as a request counts as a write; the parent page was added directly.
    EXPECT_EQ(notion.writeCount(), 1);

    const QJsonObject schema = client.json(HTTPMethod::get, "data_sources/" + dataSourceID).value("properties").toObject();
    EXPECT_EQ(schema.value("Name").toObject().value("type").toString(), "title");
    // The id in the answer must be the one the fake reports, since later requests may name a
    // property by its id.
    EXPECT_EQ(schema.value("Done").toObject().value("id").toString(), *notion.propertyID(dataSourceID, "Done"));

    // Three more inboxes elsewhere; search answers two per page.
    for (int i = 0; i < 3; ++i) {
        // Each gets a parent page of its own, so four databases now share the title and only the
        // parent tells them apart.
        notion.addDatabase(notion.addParentPage(), "Inbox", kSchema);
    }
    // Overrides the 100 asked for in the request body: four results at two per page take exactly
    // two requests.
    notion.setSearchPageLimit(2);
    // The query is in lower case and must still find "Inbox".
    QJsonObject page = client.json(HTTPMethod::post, "search", searchBody("inbox"));
    QStringList seen;
    int requests = 1;
    while (true) {
        for (const QJsonValue& r : page.value("results").toArray()) {
            seen.append(r.toObject().value("id").toString());
            EXPECT_EQ(r.toObject().value("parent").toObject().value("database_id").toString().isEmpty(), false);
        }
        // Checked before the cursor is read, so no further request is sent after the last page.
        if (!page.value("has_more").toBool()) {
            break;
        }
        page = client.json(HTTPMethod::post, "search", searchBody("inbox", page.value("next_cursor").toString()));
        ++requests;
    }
    EXPECT_EQ(seen.size(), 4);
    EXPECT_EQ(requests, 2);
    // A data source's parent is its database, and the page above that is given as database_parent.
    // This is how a caller can tell the first inbox from the other three.
    const QJsonObject first = client.json(HTTPMethod::post, "search", searchBody("Inbox")).value("results").toArray().at(0).toObject();
    EXPECT_EQ(first.value("database_parent").toObject().value("page_id").toString(), parent);
    EXPECT_EQ(first.value("title").toArray().at(0).toObject().value("plain_text").toString(), "Inbox");
    // A cursor the fake did not hand out is refused and not treated as a fresh search.
    EXPECT_EQ(client.send(HTTPMethod::post, "search", searchBody("Inbox", QString("nonsense"))).statusCode, 400);
    // Notion filters a search by the object kind only.
    QJsonObject byTitle = searchBody("Inbox");
    byTitle.insert("filter", QJsonObject{{"property", "title"}, {"value", "data_source"}});
    EXPECT_EQ(client.send(HTTPMethod::post, "search", byTitle).statusCode, 400);
}

TEST(FakeNotion, listsTrashedDataSourcesInSearchAndMarksThem)
{
    FakeNotion notion;
    Client client{notion};
    const QString parent = notion.addParentPage();
    const QString db = notion.addDatabase(parent, "Inbox", kSchema);
    // Trashing the database also marks its data source. Search still returns it with in_trash set,
    // so a caller must look at that flag, while databasesTitled leaves it out.
    notion.setTrashed(db, true);
    const QJsonArray results = client.json(HTTPMethod::post, "search", searchBody("Inbox")).value("results").toArray();
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.at(0).toObject().value("in_trash").toBool());
    EXPECT_TRUE(notion.databasesTitled("Inbox", parent).isEmpty());
}

TEST(FakeNotion, changesDataSourceSchemasByNameOrIdAndDropsValuesOfRemovedProperties)
{
    FakeNotion notion;
    Client client{notion};
    const QString db = notion.addDatabase(notion.addParentPage(), "Inbox", kSchema);
    const QString ds = notion.dataSourcesOf(db).at(0);
    // The row has a value for "Done", so that the removal below has something to drop.
    const QString row = notion.addRow(ds, QJsonObject{{"Name", FakeNotion::titleValue("a")}, {"Done", FakeNotion::checkboxValue(true)}});

    // A name that is not in the schema yet adds a property. The answer holds the whole schema,
    // including the id given to the new property.
    const QJsonObject added = client.json(HTTPMethod::patch, "data_sources/" + ds,
                                          object(R"({"properties": {"Progress": {"select": {"options": [{"name": "Working", "color": "blue"}]}}}})"));
    const QJsonObject progress = added.value("properties").toObject().value("Progress").toObject();
    EXPECT_EQ(progress.value("type").toString(), "select");
    EXPECT_EQ(progress.value("select").toObject().value("options").toArray().at(0).toObject().value("name").toString(), "Working");
    EXPECT_FALSE(progress.value("id").toString().isEmpty());

    // Looked up before the removal, while the property still exists. Sending null under its id,
    // instead of its name, removes it.
    const QString doneID = *notion.propertyID(ds, "Done");
    client.json(HTTPMethod::patch, "data_sources/" + ds, QJsonObject{{"properties", QJsonObject{{doneID, QJsonValue()}}}});
    // Names come back in alphabetical order: four at first, one added and one removed.
    EXPECT_EQ(notion.propertyNames(ds), (QStringList{"Created Date", "Labels", "Name", "Progress"}));
    // Removing the property from the schema also takes its value off existing rows.
    EXPECT_FALSE(notion.page(row).value("properties").toObject().contains("Done"));
    // The title cannot go, and an unknown id is refused without changing anything.
    EXPECT_EQ(client.send(HTTPMethod::patch, "data_sources/" + ds, QJsonObject{{"properties", QJsonObject{{"title", QJsonValue()}}}}).statusCode, 400);
    EXPECT_EQ(client.send(HTTPMethod::patch, "data_sources/" + ds, QJsonObject{{"properties", QJsonObject{{"nope", QJsonValue()}}}}).statusCode, 400);
    // Still four names, so neither refused request changed the schema.
    EXPECT_EQ(notion.propertyNames(ds).size(), 4);
}

TEST(FakeNotion, createsAndEditsPagesAndRefusesUnknownPropertiesAndTrashedPages)
{
    FakeNotion notion;
    Client client{notion};
    const QString db = notion.addDatabase(notion.addParentPage(), "Inbox", kSchema);
    const QString ds = notion.dataSourcesOf(db).at(0);
    const QString labelsID = *notion.propertyID(ds, "Labels");

    // Properties may be named by id when writing: "title" stands for Name, and Labels goes by its
    // looked-up id. The answer lists them by name. "Work" is already an option and "Urgent" is
    // new, so the property goes from two options to three.
    const QJsonObject page = client.json(
        HTTPMethod::post, "pages",
        QJsonObject{{"parent", QJsonObject{{"type", "data_source_id"}, {"data_source_id", ds}}},
                    {"properties", QJsonObject{{"title", FakeNotion::titleValue("Write report")},
                                               {labelsID, FakeNotion::multiSelectValue({"Work", "Urgent"})}}}});
    const QString id = page.value("id").toString();
    const QJsonObject properties = page.value("properties").toObject();
    EXPECT_EQ(properties.value("Name").toObject().value("title").toArray().at(0).toObject().value("plain_text").toString(), "Write report");
    EXPECT_EQ(properties.value("Labels").toObject().value("multi_select").toArray().size(), 2);
    // The request did not set this checkbox, and it reads as false.
    EXPECT_FALSE(properties.value("Done").toObject().value("checkbox").toBool());
    EXPECT_TRUE(page.value("created_time").toString().endsWith(".000Z"));
    EXPECT_TRUE(page.value("url").toString().startsWith("https://www.notion.so/"));
    // An option chosen on a page joins the property's options.
    EXPECT_EQ(notion.schema(ds).value("Labels").toObject().value("multi_select").toObject().value("options").toArray().size(), 3);

    // Returns the error message for a 400 and an empty string for any other status, so a message
    // that is not empty shows that the edit was refused.
    const auto refused = [&](const QJsonObject& properties) {
        const HTTPResponse r = client.send(HTTPMethod::patch, "pages/" + id, QJsonObject{{"properties", properties}});
        return r.statusCode == 400 ? QJsonDocument::fromJson(r.body).object().value("message").toString() : QString();
    };
    // Four separate reasons for refusal: a name not in the schema, a value of the wrong type, a
    // property that cannot be written, and a text of 2001 characters.
    EXPECT_EQ(refused({{"Nope", FakeNotion::checkboxValue(true)}}), "Nope is not a property that exists.");
    EXPECT_EQ(refused({{"Done", FakeNotion::titleValue("x")}}), "Done is expected to be checkbox.");
    EXPECT_FALSE(refused({{"Created Date", QJsonObject{{"created_time", "2026-01-01"}}}}).isEmpty());
    EXPECT_FALSE(refused({{"Name", FakeNotion::titleValue(QString(2001, u'x'))}}).isEmpty());

    // An id without hyphens and in capitals must reach the same page, so the lookup cannot compare
    // ids as plain text.
    client.json(HTTPMethod::patch, "pages/" + QString(id).remove(u'-').toUpper(), QJsonObject{{"properties", QJsonObject{{"Done", FakeNotion::checkboxValue(true)}}}});
    EXPECT_TRUE(notion.page(id).value("properties").toObject().value("Done").toObject().value("checkbox").toBool());
    client.json(HTTPMethod::patch, "pages/" + id, QJsonObject{{"in_trash", true}});
    EXPECT_TRUE(notion.isTrashed(id));
    // The properties are empty, so nothing in them can be at fault: the edit is refused because
    // the page is in the trash.
    const HTTPResponse archived = client.send(HTTPMethod::patch, "pages/" + id, QJsonObject{{"properties", QJsonObject{}}});
    EXPECT_EQ(archived.statusCode, 400);
    EXPECT_TRUE(QJsonDocument::fromJson(archived.body).object().value("message").toString().contains("archived"));
}

TEST(FakeNotion, queriesWithFilterSortAndCursorsAndLeavesTrashedPagesOut)
{
    FakeNotion notion;
    Client client{notion};
    const QString db = notion.addDatabase(notion.addParentPage(), "Inbox", kSchema);
    const QString ds = notion.dataSourcesOf(db).at(0);
    QStringList open;
    // Every third row is done, which leaves 200 open ones. Putting each in front builds the
    // expected order, newest first.
    for (int i = 0; i < 300; ++i) {
        const QString id = notion.addRow(ds, QJsonObject{{"Name", FakeNotion::titleValue(QString::number(i))},
                                                         {"Done", FakeNotion::checkboxValue(i % 3 == 0)}});
        if (i % 3 != 0) {
            open.prepend(id);
        }
    }
    // takeFirst removes row 299, the newest open one, from the expected list and hands its id to
    // the trash. That leaves 199 rows for the query to return.
    notion.setTrashed(open.takeFirst(), true);

    QJsonObject body{{"page_size", 100},
                     {"filter", QJsonObject{{"property", "Done"}, {"checkbox", QJsonObject{{"equals", false}}}}},
                     {"sorts", QJsonArray{QJsonObject{{"timestamp", "created_time"}, {"direction", "descending"}}}}};
    QStringList seen;
    // The limit of five ends the loop even if has_more stays true; the expected number of requests
    // is two.
    for (int request = 0; request < 5; ++request) {
        const QJsonObject answer = client.json(HTTPMethod::post, "data_sources/" + ds + "/query", body);
        for (const QJsonValue& p : answer.value("results").toArray()) {
            seen.append(p.toObject().value("id").toString());
        }
        if (!answer.value("has_more").toBool()) {
            break;
        }
        // The filter and sort stay in the body, and only the cursor changes from one request to
        // the next.
        body.insert("start_cursor", answer.value("next_cursor"));
    }
    EXPECT_EQ(seen, open); // newest first, done and trashed pages left out
    // 199 rows at 100 per page: a page of 100, then one of 99.
    EXPECT_EQ(notion.requests("POST", "data_sources/").size(), 1u + 1u);

    const QJsonObject unknown{{"filter", QJsonObject{{"property", "Missing"}, {"checkbox", QJsonObject{{"equals", true}}}}}};
    EXPECT_EQ(client.send(HTTPMethod::post, "data_sources/" + ds + "/query", unknown).statusCode, 400);
    // The property exists, but the filter must be of the property's own type, so a select filter
    // on a checkbox is refused.
    const QJsonObject selectOnCheckbox{{"filter", QJsonObject{{"property", "Done"}, {"select", QJsonObject{{"is_not_empty", true}}}}}};
    EXPECT_EQ(client.send(HTTPMethod::post, "data_sources/" + ds + "/query", selectOnCheckbox).statusCode, 400);
    // A valid filter that matches nothing, as no row was given labels: the answer is a 200 with an
    // empty list, not an error.
    const QJsonObject labelled{{"filter", QJsonObject{{"property", "Labels"}, {"multi_select", QJsonObject{{"is_not_empty", true}}}}}};
    EXPECT_TRUE(client.json(HTTPMethod::post, "data_sources/" + ds + "/query", labelled).value("results").toArray().isEmpty());
}

TEST(FakeNotion, injectedAnswersCarryStatusRetryAfterAndTransportFailures)
{
    FakeNotion notion;
    Client client{notion};
    const QString parent = notion.addParentPage();
    // Answers the next two requests that fit the method and path, in place of the fake's normal
    // answer. The third request then gets the real page with 200.
    notion.inject({.method = "GET", .pathPrefix = "pages/", .statusCode = 429, .retryAfter = QString("7"), .times = 2});
    for (int i = 0; i < 2; ++i) {
        const HTTPResponse r = client.send(HTTPMethod::get, "pages/" + parent);
        EXPECT_EQ(r.statusCode, 429);
        EXPECT_EQ(r.headers.value("retry-after"), "7"); // names lower-cased like the real transport
    }
    EXPECT_EQ(client.send(HTTPMethod::get, "pages/" + parent).statusCode, 200);

    // With no method or path given, it applies to this GET as well. The body is passed on as it
    // is, so send() is used here because json() would turn it into an empty object.
    notion.inject({.statusCode = 200, .body = "<html>", .times = 1});
    EXPECT_EQ(client.send(HTTPMethod::get, "pages/" + parent).body, QByteArray("<html>"));

    notion.inject({.transportFailure = true});
    // A transport failure arrives as an exception out of send(), not as an answer with an error
    // status. Reaching FAIL means that nothing was thrown.
    try {
        client.send(HTTPMethod::get, "pages/" + parent);
        FAIL() << "expected a transport failure";
    } catch (const OrlinError& e) {
        EXPECT_EQ(e.kind(), OrlinError::Case::transportFailure);
    }
    // Injected answers are logged like real ones: two with 429, one normal, one with the replaced
    // body and one transport failure.
    EXPECT_EQ(notion.requests().size(), 5u);
    // No answer was received for the last request, so its status is logged as 0.
    EXPECT_EQ(notion.requests().back().statusCode, 0);
    EXPECT_EQ(notion.requests().front().headers.value("Notion-Version"), "2026-03-11");
}
