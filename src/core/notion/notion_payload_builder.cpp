/*
 * Builds the JSON bodies of Notion requests: creating databases, searching and querying, writing
 * pages and changing a data source's schema. The three bodies that write a whole page copy their
 * input into a PageFields, which pageProperties turns into the properties object; the smaller
 * edits build one property directly. Page text is cut by textPieces so that no element exceeds the
 * length limit. Mapped properties are keyed by the ids in the destination's property map, while
 * Done and Labels are keyed by name. Nothing is kept between calls, and a body that cannot be
 * built is reported by throwing an OrlinError.
 */
#include "core/notion/notion_payload_builder.h"

#include "core/json/json.h"
#include "core/models/orlin_error.h"
#include "core/notion/notion_dates.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>

namespace tt::NotionPayloadBuilder {

namespace {

// Meant for the ASCII literals and titles of this builder; UTF-8 bytes beyond ASCII would come out
// as wrong characters.
QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

QByteArray serialized(const QJsonObject& body)
{
    return json::serialize(body, json::Format::Compact);
}

// Does not check the length: richText passes pieces already within the limit, and the database
// titles are constants.
QJsonObject plainTextElement(const QString& content)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                       {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), content}}}};
}

QJsonObject optionDefinition(const char* name, const char* color)
{
    return QJsonObject{{QStringLiteral("name"), text(name)}, {QStringLiteral("color"), text(color)}};
}

// The kind is the JSON key, "select" or "multi_select", and the options keep the order in which
// they are passed.
QJsonObject selectWithOptions(const char* kind, std::initializer_list<QJsonObject> options)
{
    QJsonArray array;
    for (const auto& option : options) {
        array.append(option);
    }
    return QJsonObject{{text(kind), QJsonObject{{QStringLiteral("options"), array}}}};
}

// Notion names a property's type by the key, so a checkbox without settings is {"checkbox": {}}.
QJsonObject emptyDefinition(const char* type)
{
    return QJsonObject{{text(type), QJsonObject{}}};
}

QJsonObject priorityProperty()
{
    return selectWithOptions("select", {optionDefinition("Low", "gray"), optionDefinition("Medium", "yellow"),
                                        optionDefinition("High", "red")});
}

QJsonObject tasksSchema()
{
    return QJsonObject{
        {QStringLiteral("Name"), emptyDefinition("title")},
        {QStringLiteral("Source"), emptyDefinition("rich_text")},
        {QStringLiteral("Due Date"), emptyDefinition("date")},
        {QStringLiteral("Priority"), priorityProperty()},
        {QStringLiteral("Notes"), emptyDefinition("rich_text")},
        {QStringLiteral("Created Date"), emptyDefinition("created_time")},
        {QStringLiteral("Done"), emptyDefinition("checkbox")},
        {QStringLiteral("Progress"), progressProperty()},
        {QStringLiteral("Labels"), labelsProperty()},
    };
}

// Has no due date, priority, notes or progress, which matches the early return for bookmarks in
// pageProperties.
QJsonObject bookmarksSchema()
{
    return QJsonObject{
        {QStringLiteral("Name"), emptyDefinition("title")},
        {QStringLiteral("Source"), emptyDefinition("rich_text")},
        {QStringLiteral("Created Date"), emptyDefinition("created_time")},
        {QStringLiteral("Done"), emptyDefinition("checkbox")},
        {QStringLiteral("Labels"), labelsProperty()},
    };
}

QByteArray makeCreateDatabaseBody(const QString& parentPageID, const QString& title, const QJsonObject& properties)
{
    // The property definitions go under initial_data_source, because in this API form the schema
    // belongs to the data source inside the database and not to the database.
    return serialized(QJsonObject{
        {QStringLiteral("parent"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("page_id")}, {QStringLiteral("page_id"), parentPageID}}},
        {QStringLiteral("title"), QJsonArray{plainTextElement(title)}},
        {QStringLiteral("is_inline"), false},
        {QStringLiteral("initial_data_source"), QJsonObject{{QStringLiteral("properties"), properties}}},
    });
}

QJsonValue dateValue(const std::optional<QDateTime>& date, const QTimeZone& zone)
{
    // An explicit null clears the date in Notion; leaving the key out would keep the old one.
    if (!date) {
        return QJsonValue(QJsonValue::Null);
    }
    // Only the day is sent, so the time of day is lost: 23:30 UTC on 1 March, with a zone at
    // UTC+1, is written as 2026-03-02.
    return QJsonObject{{QStringLiteral("start"), notion::dateOnly(*date, zone)}};
}

QJsonValue selectValue(const std::optional<QString>& name)
{
    // As with dates, null empties the select, while a missing key would leave it unchanged.
    if (!name) {
        return QJsonValue(QJsonValue::Null);
    }
    return QJsonObject{{QStringLiteral("name"), *name}};
}

QJsonObject propertiesBody(const QJsonObject& properties)
{
    return QJsonObject{{QStringLiteral("properties"), properties}};
}

const NotionPropertyReference& requireReference(const std::optional<NotionPropertyReference>& reference)
{
    // The result refers into the caller's optional, so the property map must outlive its use. A
    // missing entry throws with an empty issue list.
    if (!reference) {
        throw OrlinError::incompatibleSchema({});
    }
    return *reference;
}

// The values one page body writes; where they come from differs per body.
struct PageFields {
    CaptureType type = CaptureType::task;
    QString title;
    std::optional<Url> sourceURL;
    std::optional<bool> done; // absent: Done is not sent
    std::vector<RecordLabel> labels;
    // This field and those after it are read for tasks only.
    QString notes;
    std::optional<QDateTime> dueDate;
    // Absent is written as a null select, which clears the priority.
    std::optional<TaskPriority> priority;
    TaskProgress progress = TaskProgress::notStarted;
};

// Collects the property values of one page, keyed partly by id and partly by name, since Notion
// accepts both. It either returns the complete object for the page type or throws, so no
// half-filled body gets sent.
QJsonObject pageProperties(const PageFields& fields, const NotionPropertyMap& map, const QTimeZone& zone)
{
    QJsonObject properties;
    properties.insert(map.name.id, QJsonObject{{QStringLiteral("title"), richText(fields.title)}});
    properties.insert(map.source.id, QJsonObject{{QStringLiteral("rich_text"), sourceRichText(fields.sourceURL)}});
    // Without a value the key is left out and Notion keeps the checkbox as it stands; sending
    // false would reopen a finished page.
    if (fields.done) {
        properties.insert(QStringLiteral("Done"), QJsonObject{{QStringLiteral("checkbox"), *fields.done}});
    }
    properties.insert(QStringLiteral("Labels"), labelsValue(fields.labels));
    // Must stay ahead of the check below, because a bookmark's map need not hold due date,
    // priority or notes.
    if (fields.type == CaptureType::bookmark) {
        return properties;
    }
    // Guards the dereferences that follow. Progress is not tested, as it has a fallback.
    if (!map.dueDate || !map.priority || !map.notes) {
        throw OrlinError::incompatibleSchema({});
    }
    properties.insert(map.notes->id, QJsonObject{{QStringLiteral("rich_text"), richText(fields.notes)}});
    properties.insert(map.dueDate->id, QJsonObject{{QStringLiteral("date"), dateValue(fields.dueDate, zone)}});
    std::optional<QString> priorityName;
    if (fields.priority) {
        priorityName = displayName(*fields.priority);
    }
    properties.insert(map.priority->id, QJsonObject{{QStringLiteral("select"), selectValue(priorityName)}});
    // A map without a progress entry is allowed: the property is then addressed by its name
    // instead of its id.
    const QString progressKey = map.progress ? map.progress->id : QStringLiteral("Progress");
    // Progress has a value in every PageFields, so unlike priority it is never written as null.
    properties.insert(progressKey, QJsonObject{{QStringLiteral("select"), selectValue(rawValue(fields.progress))}});
    return properties;
}

} // namespace

// ---- pieces ----------------------------------------------------------------

QStringList textPieces(const QString& input)
{
    // Splits the text greedily into pieces of at most kMaxTextPieceLength UTF-16 units, without
    // separating the parts of a visible character where possible. Joined in order, the pieces give
    // the input again; empty input gives no pieces.
    QStringList pieces;
    QString current;
    auto appendCluster = [&](QStringView cluster) {
        // Suppose the limit were 10: with 9 units collected, an emoji of 2 units would make 11, so
        // the 9 are closed off as a piece and the emoji starts the next one.
        if (current.size() + cluster.size() <= kMaxTextPieceLength) {
            current += cluster;
            return;
        }
        // Without this test, an overlong first character would put an empty piece at the front.
        if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
        // One character longer than a whole piece (a long run of combining
        // marks): cut it between code points, never inside a surrogate pair.
        while (cluster.size() > kMaxTextPieceLength) {
            qsizetype cut = kMaxTextPieceLength;
            // Reading cluster[cut] is in range because the loop runs only while the cluster is
            // longer than the limit. Stepping back one unit keeps the pair together in the next
            // piece; this relies on a limit above 1, since a cut of 0 would make no progress.
            if (cluster[cut - 1].isHighSurrogate() && cluster[cut].isLowSurrogate()) {
                --cut;
            }
            pieces.append(cluster.left(cut).toString());
            cluster = cluster.mid(cut);
        }
        // What is left is not closed yet, so following characters can still fill it up.
        current = cluster.toString();
    };

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, input);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Skips an empty range, so that only real characters reach appendCluster.
        if (end > start) {
            appendCluster(QStringView(input).mid(start, end - start));
        }
        start = end;
    }
    // appendCluster closes a piece only when the next character does not fit, so the last one is
    // still open here.
    if (!current.isEmpty()) {
        pieces.append(current);
    }
    return pieces;
}

// Returns the text itself if it fits, else only its first piece; the rest is dropped.
QString leadingPiece(const QString& input)
{
    if (input.size() <= kMaxTextPieceLength) {
        return input;
    }
    // Twice the limit is enough to find the first piece and spares segmenting a very long text.
    // The first piece ends within the first limit, and a character that overruns the limit still
    // overruns it after this cut.
    const QStringList pieces = textPieces(input.left(kMaxTextPieceLength * 2));
    return pieces.isEmpty() ? QString() : pieces.first();
}

QJsonArray richText(const QString& input)
{
    const QStringList pieces = textPieces(input);
    // Too much text is refused, not shortened; exactly kMaxTextPieces pieces still pass. Empty
    // input gives an empty array, which clears the property in Notion.
    if (pieces.size() > kMaxTextPieces) {
        throw OrlinError::contentTooLong();
    }
    QJsonArray array;
    for (const auto& piece : pieces) {
        array.append(plainTextElement(piece));
    }
    return array;
}

QJsonArray sourceRichText(const std::optional<Url>& url)
{
    if (!url) {
        return {};
    }
    // A local file is written as its plain path without a link. A path may span several pieces,
    // and richText can throw for it.
    if (url->isFileUrl()) {
        return richText(url->decodedPath());
    }
    // The same string serves as visible text and link target, and it has to fit into a single
    // element.
    const QString address = leadingPiece(url->text());
    QJsonObject content{{QStringLiteral("content"), address},
                        {QStringLiteral("link"), QJsonObject{{QStringLiteral("url"), address}}}};
    return QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), content}}};
}

QJsonObject labelsValue(const std::vector<RecordLabel>& labels)
{
    // Duplicates are dropped and the names sorted, so the same set of labels gives the same body
    // in any order: B, A, B becomes A, B. No labels give an empty array, which clears the
    // property.
    QStringList names;
    for (const auto label : labels) {
        const QString name = rawValue(label);
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    std::sort(names.begin(), names.end());
    QJsonArray array;
    for (const auto& name : names) {
        array.append(QJsonObject{{QStringLiteral("name"), name}});
    }
    return QJsonObject{{QStringLiteral("multi_select"), array}};
}

// Used both for a new tasks database and for adding the property later, so the two offer the same
// options and colours.
QJsonObject progressProperty()
{
    return selectWithOptions("select", {optionDefinition("Not Started", "gray"), optionDefinition("Working", "blue"),
                                        optionDefinition("Waiting", "yellow"), optionDefinition("Completed", "green"),
                                        optionDefinition("Failed", "red")});
}

// Shared in the same way by both database schemas and by makeAddLabelsPropertyBody.
QJsonObject labelsProperty()
{
    return selectWithOptions("multi_select", {optionDefinition("Work", "blue"), optionDefinition("Personal", "purple")});
}

// ---- database creation, search, query ----------------------------------

QByteArray makeCreateTasksDatabaseBody(const QString& parentPageID)
{
    return makeCreateDatabaseBody(parentPageID, text(kTasksDatabaseTitle), tasksSchema());
}

QByteArray makeCreateBookmarksDatabaseBody(const QString& parentPageID)
{
    return makeCreateDatabaseBody(parentPageID, text(kBookmarksDatabaseTitle), bookmarksSchema());
}

QByteArray makeDatabaseSearchBody(const QString& title)
{
    // Notion's search matches titles loosely and across all pages shared with the integration, so
    // a hit still has to be compared with the wanted name and parent.
    return serialized(QJsonObject{
        {QStringLiteral("query"), title},
        {QStringLiteral("filter"),
         QJsonObject{{QStringLiteral("property"), QStringLiteral("object")}, {QStringLiteral("value"), QStringLiteral("data_source")}}},
        {QStringLiteral("page_size"), 100},
    });
}

QByteArray makeDataSourceQueryBody(const std::optional<QString>& startCursor, bool includeDone)
{
    // Newest pages come first. A cursor continues one particular query, so includeDone should stay
    // the same for all pages of a fetch.
    QJsonObject body{
        {QStringLiteral("page_size"), 100},
        {QStringLiteral("sorts"), QJsonArray{QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("created_time")},
                                                        {QStringLiteral("direction"), QStringLiteral("descending")}}}},
    };
    // The filter names the property "Done", so the data source must have one; with includeDone no
    // filter is sent, and open and finished pages both come back.
    if (!includeDone) {
        body.insert(QStringLiteral("filter"),
                    QJsonObject{{QStringLiteral("property"), QStringLiteral("Done")},
                                {QStringLiteral("checkbox"), QJsonObject{{QStringLiteral("equals"), false}}}});
    }
    // The first page has no cursor, and the key is then left out instead of being sent as null.
    if (startCursor) {
        body.insert(QStringLiteral("start_cursor"), *startCursor);
    }
    return serialized(body);
}

// ---- pages -----------------------------------------------------------------

QByteArray makeCreatePageBody(const Capture& capture, const DestinationConfiguration& destination, const QTimeZone& zone)
{
    PageFields fields;
    fields.type = capture.type;
    fields.title = capture.title;
    fields.sourceURL = capture.source.sourceURL;
    // Set explicitly, so a new page carries an unchecked Done from the start.
    fields.done = false;
    fields.labels = capture.recordLabels();
    fields.notes = capture.body;
    fields.dueDate = capture.dueDate;
    fields.priority = capture.priority;
    fields.progress = TaskProgress::notStarted;
    const QJsonObject properties = pageProperties(fields, destination.propertyMap, zone);
    // The parent is the data source, not the database that contains it.
    return serialized(QJsonObject{
        {QStringLiteral("parent"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("data_source_id")},
                     {QStringLiteral("data_source_id"), destination.dataSourceID}}},
        {QStringLiteral("properties"), properties},
    });
}

QByteArray makeUpdateDetailsBody(const RecordDetailsUpdate& details, const DestinationConfiguration& destination,
                                 const QTimeZone& zone)
{
    // Checked before anything is built, as an empty title would otherwise blank the page's name.
    if (details.title.isEmpty()) {
        throw OrlinError::invalidTitle();
    }
    // The done field stays unset, so editing the details does not touch the checkbox.
    PageFields fields;
    fields.type = details.type;
    fields.title = details.title;
    // The source is normalized here, whereas the create and reconcile bodies take the sourceURL
    // already held in theirs.
    fields.sourceURL = SourceLocationResolver::normalize(details.source);
    fields.labels = details.labels;
    fields.notes = details.notes;
    fields.dueDate = details.dueDate;
    fields.priority = details.priority;
    fields.progress = details.progress;
    return serialized(propertiesBody(pageProperties(fields, destination.propertyMap, zone)));
}

// Overwrites every property that pageProperties writes for the record's type, so differing values
// on the Notion page are replaced by the record's.
QByteArray makeReconcilePageBody(const CloudRecord& record, const DestinationConfiguration& destination,
                                 const QTimeZone& zone)
{
    PageFields fields;
    fields.type = record.type;
    fields.title = record.title;
    fields.sourceURL = record.source.sourceURL;
    // An absent value counts as not done and unchecks the page, unlike in the details body, where
    // absent means not sent.
    fields.done = record.done.value_or(false);
    // Absent labels become an empty list, which removes the labels on the page.
    fields.labels = record.labels.value_or(std::vector<RecordLabel>{});
    fields.notes = record.body;
    fields.dueDate = record.dueDate;
    fields.priority = record.priority;
    fields.progress = record.progress;
    return serialized(propertiesBody(pageProperties(fields, destination.propertyMap, zone)));
}

QByteArray makeSetDoneBody(bool isDone)
{
    return serialized(propertiesBody(
        QJsonObject{{QStringLiteral("Done"), QJsonObject{{QStringLiteral("checkbox"), isDone}}}}));
}

QByteArray makeTrashPageBody()
{
    // The page moves to Notion's trash, from where it can be restored, and is not erased.
    return serialized(QJsonObject{{QStringLiteral("in_trash"), true}});
}

QByteArray makeSetTaskPriorityBody(TaskPriority priority, const DestinationConfiguration& destination)
{
    // Throws if the map has no priority entry, since there is no fallback to the name here.
    const auto& reference = requireReference(destination.propertyMap.priority);
    return serialized(propertiesBody(QJsonObject{
        {reference.id, QJsonObject{{QStringLiteral("select"), selectValue(displayName(priority))}}}}));
}

QByteArray makeSetTaskDueDateBody(const std::optional<QDateTime>& dueDate, const DestinationConfiguration& destination,
                                  const QTimeZone& zone)
{
    // The property must be mapped even when the date is only being cleared.
    const auto& reference = requireReference(destination.propertyMap.dueDate);
    return serialized(propertiesBody(
        QJsonObject{{reference.id, QJsonObject{{QStringLiteral("date"), dateValue(dueDate, zone)}}}}));
}

QByteArray makeSetTaskProgressBody(TaskProgress progress, const QString& propertyID)
{
    // Takes the property id ready-made, so resolving a missing map entry is up to the caller.
    return serialized(propertiesBody(
        QJsonObject{{propertyID, QJsonObject{{QStringLiteral("select"), selectValue(rawValue(progress))}}}}));
}

QByteArray makeSetLabelsBody(const std::vector<RecordLabel>& labels)
{
    // Replaces the whole set on the page; labels to be kept must be in the list.
    return serialized(propertiesBody(QJsonObject{{QStringLiteral("Labels"), labelsValue(labels)}}));
}

// ---- data-source schema changes ----------------------------------------

QByteArray makeAddCreatedDatePropertyBody()
{
    // In a schema update Notion adds a property whose name is new and leaves those not mentioned
    // alone, so one entry is enough.
    return serialized(propertiesBody(QJsonObject{{QStringLiteral("Created Date"), emptyDefinition("created_time")}}));
}

QByteArray makeAddDonePropertyBody()
{
    return serialized(propertiesBody(QJsonObject{{QStringLiteral("Done"), emptyDefinition("checkbox")}}));
}

QByteArray makeAddProgressPropertyBody()
{
    return serialized(propertiesBody(QJsonObject{{QStringLiteral("Progress"), progressProperty()}}));
}

QByteArray makeAddLabelsPropertyBody()
{
    return serialized(propertiesBody(QJsonObject{{QStringLiteral("Labels"), labelsProperty()}}));
}

QByteArray makeRemovePropertyBody(const QString& propertyID)
{
    // A null definition deletes the property together with its values on every page, so check for
    // values first. The id stays valid if the property is renamed.
    return serialized(propertiesBody(QJsonObject{{propertyID, QJsonValue(QJsonValue::Null)}}));
}

} // namespace tt::NotionPayloadBuilder
