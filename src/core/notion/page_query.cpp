// Reading the pages of a managed database back as library rows.

#include "core/notion/notion_client.h"

#include "core/notion/notion_dates.h"
#include "core/notion/notion_payload_builder.h"
#include "core/text/text.h"

#include <set>

namespace tt {

namespace {

using notion::QueryPage;
using notion::QueryPropertyValue;

// The property a reference points at: by name first, else the first with its id.
const QueryPropertyValue* lookup(const QueryPage& page, const std::optional<NotionPropertyReference>& reference)
{
    // An absent reference reads like a missing property, so callers can pass optional map entries
    // without checking them.
    if (!reference) {
        return nullptr;
    }
    if (auto it = page.properties.find(reference->name); it != page.properties.end()) {
        return &it->second;
    }
    // Finds a property that was renamed after the map was stored: a reference with name "Due Date"
    // and id "x1" still matches a column now called "Deadline" with id "x1". Values without an id
    // are passed over.
    for (const auto& [name, value] : page.properties) {
        if (value.id && *value.id == reference->id) {
            return &value;
        }
    }
    return nullptr;
}

// Finds a property by its fixed name, without the map. Like lookup, it returns a pointer into the
// page, valid only as long as the page lives.
const QueryPropertyValue* named(const QueryPage& page, const char* name)
{
    const auto it = page.properties.find(QString::fromLatin1(name));
    return it == page.properties.end() ? nullptr : &it->second;
}

// An unknown option name counts as not started, so the row is kept.
TaskProgress progressNamed(const QString& name)
{
    return enumFromRaw<TaskProgress>(name).value_or(TaskProgress::notStarted);
}

// The schema check asks for "Low", "Medium" and "High"; lowercasing turns "High" into "high"
// before the match. An unknown name gives no priority instead of a default.
std::optional<TaskPriority> priorityNamed(const QString& name)
{
    return enumFromRaw<TaskPriority>(text::lowercased(name));
}

} // namespace

// Builds one list row from a page. A property the page lacks leaves an empty text, an absent value
// or a default in the row, so fetchItems gets an item for such pages too.
NotionListItem NotionClient::project(const QueryPage& page, CaptureType type, const NotionPropertyMap& map)
{
    // name and source are not optional in the map and become a temporary optional for the call.
    // That is fine because the pointer from lookup leads into the page, not into the reference.
    const auto textOf = [&](const std::optional<NotionPropertyReference>& reference) {
        const QueryPropertyValue* value = lookup(page, reference);
        return value ? value->plainText() : QString();
    };

    std::optional<QDateTime> dueDate;
    if (const QueryPropertyValue* value = lookup(page, map.dueDate); value && value->date) {
        dueDate = notion::parseNotionDate(value->date->start);
    }
    std::optional<TaskPriority> priority;
    if (const QueryPropertyValue* value = lookup(page, map.priority); value && value->select) {
        priority = priorityNamed(value->select->name);
    }

    TaskProgress progress = TaskProgress::notStarted;
    const QueryPropertyValue* progressValue = lookup(page, map.progress);
    // The fallback also applies when the mapped property exists but holds no select value. If
    // "Progress" has none either, the row stays at not started.
    if (!progressValue || !progressValue->select) {
        progressValue = named(page, "Progress");
    }
    if (progressValue && progressValue->select) {
        progress = progressNamed(progressValue->select->name);
    }

    std::vector<RecordLabel> labels;
    const QueryPropertyValue* labelsValue = lookup(page, map.labels);
    if (!labelsValue || !labelsValue->multiSelect) {
        labelsValue = named(page, "Labels");
    }
    if (labelsValue && labelsValue->multiSelect) {
        for (const auto& option : *labelsValue->multiSelect) {
            // Options that match no RecordLabel are skipped; the others keep the order of the
            // page.
            if (auto label = enumFromRaw<RecordLabel>(option.name)) {
                labels.push_back(*label);
            }
        }
    }

    // The map keeps no reference for Done, so it is read by name. A missing property or checkbox
    // counts as not done.
    const QueryPropertyValue* done = named(page, "Done");
    std::optional<Url> url;
    if (page.url) {
        url = Url::parse(*page.url);
    }
    return NotionListItem::make(page.id, std::move(url), type, textOf(map.name), textOf(map.source),
                                map.notes ? textOf(map.notes) : QString(), dueDate, priority, progress,
                                std::move(labels), done && done->checkbox.value_or(false),
                                notion::parseNotionDate(page.createdTime), notion::parseNotionDate(page.lastEditedTime));
}

// Ensures the schema, then reads page after page into rows. The limit is tested after a whole page
// was added, so the result can exceed it: with pages of 100 and a limit of 250, the third page
// ends the loop and 300 rows could come back.
QCoro::Task<std::vector<NotionListItem>> NotionClient::fetchItems(CaptureType type, DestinationConfiguration destination,
                                                                  QString token, bool includeDone)
{
    DataSource dataSource = co_await retrieveAndEnsureManagedProperties(destination.dataSourceID, token);
    // Only tasks have Progress. The returned data source is dropped, as the projection uses the
    // map of the given destination.
    if (type == CaptureType::task) {
        co_await ensureProgress(std::move(dataSource), token);
    }

    const QString path = QStringLiteral("data_sources/") + destination.dataSourceID + QStringLiteral("/query");
    std::vector<NotionListItem> items;
    // Empty for the first request, then the cursor of the previous answer.
    std::optional<QString> cursor;
    std::set<QString> cursorsSeen;
    qsizetype received = 0;
    while (true) {
        const auto answer = co_await requester_.sendDecoding<notion::DataSourceQueryResponse>(
            HTTPMethod::post, path, NotionPayloadBuilder::makeDataSourceQueryBody(cursor, includeDone), token);
        received += qsizetype(answer.results.size());
        for (const QueryPage& page : answer.results) {
            NotionListItem item = project(page, type, destination.propertyMap);
            // The query was already built with includeDone; this second check drops done pages
            // that arrive all the same.
            if (!includeDone && item.isDone) {
                continue;
            }
            items.push_back(std::move(item));
        }
        // A service that repeats a cursor, pages through nothing, or keeps
        // sending pages that are all dropped (done pages despite the filter)
        // would keep this loop going for ever. Each ends the fetch with what
        // was read; with a well-behaved service every page received is kept,
        // so the received count meets the limit exactly when the kept one does.
        if (!answer.hasMore || !answer.nextCursor || answer.results.empty()
            || qsizetype(items.size()) >= kFetchItemLimit || received >= kFetchItemLimit
            || !cursorsSeen.insert(*answer.nextCursor).second) {
            break;
        }
        cursor = answer.nextCursor;
    }
    co_return items;
}

} // namespace tt
