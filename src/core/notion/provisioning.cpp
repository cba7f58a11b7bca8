// Finding or creating the two managed databases under a parent page, and
// checking a data source's properties into a property map.

#include "core/notion/notion_client.h"

#include "core/notion/notion_payload_builder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <set>

namespace tt {

namespace {

using ManagedKind = NotionClient::ManagedKind;

// findDatabase compares this title exactly, so changing it would leave databases with the old
// title unfound and lead findOrCreate to make new ones.
QString managedTitle(ManagedKind kind)
{
    return QString::fromLatin1(kind == ManagedKind::tasks ? NotionPayloadBuilder::kTasksDatabaseTitle
                                                          : NotionPayloadBuilder::kBookmarksDatabaseTitle);
}

// One page of a search answer. Beyond the search record itself it reads the
// paging members and each hit's trash flags, which decide whether a listed
// database may be reused.
struct SearchHit {
    notion::DatabaseSearchResult result;
    bool trashed = false;
};

// The record reads from the same JSON object as the flags, since both sit at the same level of a
// hit. One true flag is enough to mark it as trashed; a missing or null flag counts as false.
void fromJson(const json::ObjectReader& in, SearchHit& value)
{
    fromJson(in, value.result);
    value.trashed = in.optional<bool>(QStringLiteral("in_trash")).value_or(false)
        || in.optional<bool>(QStringLiteral("archived")).value_or(false);
}
// Never written: the codec asks for both directions of a type it reads.
[[maybe_unused]] void toJson(json::ObjectWriter&, const SearchHit&) {}

struct SearchPage {
    std::vector<SearchHit> results;
    bool hasMore = false;
    std::optional<QString> nextCursor;
};

void fromJson(const json::ObjectReader& in, SearchPage& value)
{
    // Only the results are required. Without has_more the answer counts as the last page, and
    // findDatabase stops there.
    value.results = in.required<std::vector<SearchHit>>(QStringLiteral("results"));
    value.hasMore = in.optional<bool>(QStringLiteral("has_more")).value_or(false);
    value.nextCursor = in.optional<QString>(QStringLiteral("next_cursor"));
}
[[maybe_unused]] void toJson(json::ObjectWriter&, const SearchPage&) {}

// The search body for one page: the builder's body, with the cursor after the first page.
QByteArray searchBody(const QString& title, const std::optional<QString>& cursor)
{
    const QByteArray first = NotionPayloadBuilder::makeDatabaseSearchBody(title);
    if (!cursor) {
        return first;
    }
    // The builder returns finished bytes, so they are parsed again to add the cursor. The other
    // keys stay as built, which keeps the search the same on every page.
    QJsonObject body = QJsonDocument::fromJson(first).object();
    body.insert(QStringLiteral("start_cursor"), *cursor);
    return json::serialize(body);
}

// Decides whether a hit is the managed database. The hit's own parent names the database, and
// databaseParent names the page that holds it, so both must be present.
bool matchesDatabase(const SearchHit& hit, const QString& name, const QString& parentDigits)
{
    const auto& result = hit.result;
    // These checks also guard the dereferences below. A database that is not directly under a page
    // has no pageID here and never matches.
    if (hit.trashed || !result.parent.databaseID || result.parent.databaseID->isEmpty() || !result.databaseParent
        || !result.databaseParent->pageID) {
        return false;
    }
    // Notion splits a title into fragments, so "Book" and "marks" must be joined before the
    // comparison.
    QString title;
    for (const auto& fragment : result.title) {
        title += fragment.plainText;
    }
    // The title must match exactly, including case. Both page ids are reduced by the same
    // function, so they are compared in one form.
    return title == name && notion::hexadecimalDigits(*result.databaseParent->pageID) == parentDigits;
}

// One row of the table in validateProperties. The slot is a pointer to a member, which lets a
// single loop fill different fields of the map.
struct RequiredProperty {
    const char* name;
    const char* type;
    std::optional<NotionPropertyReference> NotionPropertyMap::*slot; // null: checked, not kept
    bool tasksOnly;
};

} // namespace

// Sets up both databases under one page, one after the other. If the bookmarks step fails, a tasks
// database created just before stays in Notion, and a later run can find it by its title instead
// of creating another.
QCoro::Task<DestinationSet> NotionClient::provisionDestinations(QString parentPageID, QString token)
{
    const QString parent = notion::normalizeIdentifier(parentPageID);
    // The answer is not used. Reading the parent first makes an unreachable page fail before
    // anything is searched or created.
    co_await requester_.send(HTTPMethod::get, QStringLiteral("pages/") + parent, std::nullopt, token);
    DestinationConfiguration tasks = co_await findOrCreate(ManagedKind::tasks, parent, token);
    DestinationConfiguration bookmarks = co_await findOrCreate(ManagedKind::bookmarks, parent, token);
    co_return DestinationSet{parent, std::move(tasks), std::move(bookmarks), dateProvider_->now(),
                             QString::fromLatin1(apiVersion)};
}

// Checks the stored databases by id, with no search and no new database. Data source ids and
// property maps are taken fresh from Notion, while the parent page id is carried over. An error in
// either one fails the whole call, so a half-checked set is never returned.
QCoro::Task<DestinationSet> NotionClient::validateDestinations(DestinationSet destinations, QString token)
{
    DestinationConfiguration tasks = co_await resolveDestination(destinations.tasks.databaseID, ManagedKind::tasks, token);
    DestinationConfiguration bookmarks =
        co_await resolveDestination(destinations.bookmarks.databaseID, ManagedKind::bookmarks, token);
    co_return DestinationSet{destinations.parentPageID, std::move(tasks), std::move(bookmarks), dateProvider_->now(),
                             QString::fromLatin1(apiVersion)};
}

// Reuses the managed database if the search finds it and creates it otherwise. Both ways end in
// resolveDestination, so a new database passes the same schema check as an old one.
QCoro::Task<DestinationConfiguration> NotionClient::findOrCreate(ManagedKind kind, QString parentPageID, QString token)
{
    if (const std::optional<QString> found = co_await findDatabase(managedTitle(kind), parentPageID, token)) {
        co_return co_await resolveDestination(*found, kind, token);
    }
    QByteArray body = kind == ManagedKind::tasks ? NotionPayloadBuilder::makeCreateTasksDatabaseBody(parentPageID)
                                                 : NotionPayloadBuilder::makeCreateBookmarksDatabaseBody(parentPageID);
    const auto created = co_await requester_.sendDecoding<notion::CreatedDatabaseResponse>(
        HTTPMethod::post, QStringLiteral("databases"), std::move(body), token);
    co_return co_await resolveDestination(created.id, kind, token);
}

// Returns the database id of the first matching hit. An empty result makes findOrCreate create a
// database, so it must not stand for a failed request; such an error leaves as an exception
// instead.
QCoro::Task<std::optional<QString>> NotionClient::findDatabase(QString name, QString parentPageID, QString token)
{
    // Every page of results is read: a workspace with many similarly named
    // databases must not hide the managed one and get a duplicate created.
    const QString parentDigits = notion::hexadecimalDigits(parentPageID);
    std::optional<QString> cursor;
    std::set<QString> cursorsSeen;
    // The cap bounds the number of requests even if the service keeps sending new cursors.
    for (int page = 0; page < kMaximumSearchPages; ++page) {
        const auto answer = co_await requester_.sendDecoding<SearchPage>(HTTPMethod::post, QStringLiteral("search"),
                                                                         searchBody(name, cursor), token);
        for (const SearchHit& hit : answer.results) {
            if (matchesDatabase(hit, name, parentDigits)) {
                // This is the id of the database that holds the hit, not the hit's own id, because
                // resolveDestination asks for databases/{id}.
                co_return *hit.result.parent.databaseID;
            }
        }
        // A repeated cursor or an empty page would only bring the same answers again.
        if (!answer.hasMore || !answer.nextCursor || answer.results.empty()
            || !cursorsSeen.insert(*answer.nextCursor).second) {
            break;
        }
        cursor = answer.nextCursor;
    }
    co_return std::nullopt;
}

// Goes from a database id to a checked configuration: read the database, read its first data
// source, run the ensure steps, validate, and put the result together.
QCoro::Task<DestinationConfiguration> NotionClient::resolveDestination(QString databaseID, ManagedKind kind,
                                                                       QString token)
{
    const QString id = notion::normalizeIdentifier(databaseID);
    const auto database = co_await requester_.sendDecoding<notion::DatabaseResponse>(
        HTTPMethod::get, QStringLiteral("databases/") + id, std::nullopt, token);
    // front() below needs at least one entry.
    if (database.dataSources.empty()) {
        throw OrlinError::destinationNotFound();
    }
    // Only the first data source is used; further ones are ignored.
    DataSource dataSource = co_await requester_.sendDecoding<DataSource>(
        HTTPMethod::get, QStringLiteral("data_sources/") + database.dataSources.front().id, std::nullopt, token);
    // Each step takes the data source and hands back the one the next step works on. They must run
    // before validateProperties, which would otherwise judge the schema as it was first read.
    dataSource = co_await ensureCreatedDate(std::move(dataSource), token);
    dataSource = co_await ensureDone(std::move(dataSource), token);
    dataSource = co_await ensureLabels(std::move(dataSource), token);
    if (kind == ManagedKind::tasks) {
        dataSource = co_await ensureProgress(std::move(dataSource), token);
    }
    // Throws when the schema does not fit, so a configuration is only returned with a checked map.
    NotionPropertyMap map = validateProperties(dataSource.properties, kind);
    co_return DestinationConfiguration{id,
                                       dataSource.id,
                                       managedTitle(kind),
                                       std::move(map),
                                       dateProvider_->now(),
                                       QString::fromLatin1(apiVersion)};
}

// Checks the schema against the table and collects every issue before throwing, so one error can
// name all that has to be changed. The properties are only read; adding missing ones is left to
// the ensure steps before it.
NotionPropertyMap NotionClient::validateProperties(const std::map<QString, notion::PropertySchema>& properties,
                                                   ManagedKind kind)
{
    // `name` and `source` are not optional in the map; they are kept apart.
    static const std::vector<RequiredProperty> required = {
        {"Name", "title", nullptr, false},
        {"Source", "rich_text", nullptr, false},
        {"Due Date", "date", &NotionPropertyMap::dueDate, true},
        {"Priority", "select", &NotionPropertyMap::priority, true},
        {"Notes", "rich_text", &NotionPropertyMap::notes, true},
        {"Progress", "select", &NotionPropertyMap::progress, true},
        {"Created Date", "created_time", nullptr, false},
        {"Done", "checkbox", nullptr, false},
        {"Labels", "multi_select", &NotionPropertyMap::labels, false},
    };
    const bool tasks = kind == ManagedKind::tasks;
    const QString title = managedTitle(kind);

    NotionPropertyMap map;
    std::vector<SchemaIssue> issues;
    for (const RequiredProperty& r : required) {
        if (r.tasksOnly && !tasks) {
            continue;
        }
        const QString name = QString::fromLatin1(r.name);
        const QString type = QString::fromLatin1(r.type);
        const auto it = properties.find(name);
        // The empty third field says that no property was found. For Due Date the message ends in
        // "needs Due Date as date."
        if (it == properties.end()) {
            issues.push_back({name, type, std::nullopt, QStringLiteral("%1 needs %2 as %3.").arg(title, name, type)});
            continue;
        }
        // Here the type that was found is reported too. A Done column of type rich_text gives
        // "Done must be checkbox."
        if (it->second.type != type) {
            issues.push_back({name, type, it->second.type, QStringLiteral("%1 must be %2.").arg(name, type)});
            continue;
        }
        // The id comes from the live schema and the name from the table, which gives lookup both
        // ways to find the property.
        const NotionPropertyReference reference{it->second.id, name};
        if (name == QLatin1String("Name")) {
            map.name = reference;
        } else if (name == QLatin1String("Source")) {
            map.source = reference;
        } else if (r.slot) {
            // Created Date and Done have no slot and reach no branch: they must exist with the
            // right type, but the map does not hold them.
            map.*(r.slot) = reference;
        }
    }

    // Reports each wanted option that the property does not offer. Extra options are accepted, and
    // names must match exactly.
    const auto checkOptions = [&](const char* property, const char* type, std::initializer_list<const char*> wanted,
                                  bool multi) {
        const auto it = properties.find(QString::fromLatin1(property));
        // A missing property was already reported by the loop above.
        if (it == properties.end()) {
            return;
        }
        const auto& container = multi ? it->second.multiSelect : it->second.select;
        for (const char* option : wanted) {
            const QString optionName = QString::fromLatin1(option);
            // A property without the expected container offers nothing. A Priority of type
            // rich_text with no select member therefore gives four issues: one for the type and
            // one for each of the three options.
            const bool offered = container
                && std::any_of(container->options.begin(), container->options.end(),
                               [&](const notion::PropertyOption& o) { return o.name == optionName; });
            if (!offered) {
                issues.push_back({QString::fromLatin1(property), QString::fromLatin1(type), QString::fromLatin1(type),
                                  QStringLiteral("%1 needs the %2 option.").arg(QString::fromLatin1(property), optionName)});
            }
        }
    };
    if (!properties.empty()) {
        if (tasks) {
            checkOptions("Priority", "select", {"Low", "Medium", "High"}, false);
            checkOptions("Progress", "select", {"Not Started", "Working", "Waiting", "Completed", "Failed"}, false);
        }
        // Labels belong to both kinds, so this check stands outside the tasks branch.
        checkOptions("Labels", "multi_select", {"Work", "Personal"}, true);
    }

    if (!issues.empty()) {
        throw OrlinError::incompatibleSchema(std::move(issues));
    }
    // For bookmarks, dueDate, priority, notes and progress stay empty, because their rows were
    // skipped.
    return map;
}

} // namespace tt
