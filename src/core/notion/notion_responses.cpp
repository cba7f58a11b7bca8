/*
 * Maps the JSON of Notion's answers to plain structs and back, one fromJson/toJson pair for each
 * type. Reading starts at a response type and descends through the nested types: a query answer
 * leads to pages, a page to its property map, and that to the property values. Required keys are
 * those an answer is useless without; optional ones may be absent without failing it. Members that
 * are not named here are dropped on reading, so writing a struct back gives a reduced form of the
 * answer. Both functions of a pair spell the same keys and must be changed together.
 */
#include "core/notion/notion_responses.h"

#include <QJsonObject>

namespace tt::notion {

namespace {

// An object whose member names are free (property names): every member is
// read as a T; one failing member fails the whole answer.
template <typename T>
std::map<QString, T> requiredMap(const json::ObjectReader& in, const QString& key)
{
    // value() gives Undefined for an absent key, so a missing key and an explicit null share one
    // error.
    const QJsonValue value = in.object().value(key);
    const QString path = json::childPath(in.path(), key);
    if (value.isUndefined() || value.isNull()) {
        throw json::DecodingError(path, QStringLiteral("required key is missing or null"));
    }
    // toObject() on another type gives an empty object, so without this test a wrong type would
    // read as a map with no properties.
    if (!value.isObject()) {
        json::failType(path, "an object");
    }
    const QJsonObject object = value.toObject();
    std::map<QString, T> result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The child path carries the property's name into the decoding, so an error can point at
        // the property that failed. Names are unique within a QJsonObject, so emplace() drops
        // nothing.
        result.emplace(it.key(), json::decode<T>(it.value(), in.context(), json::childPath(path, it.key())));
    }
    return result;
}

// The counterpart of requiredMap(): each map key becomes a member name again, and an empty map is
// written as an empty object, which requiredMap() accepts.
template <typename T>
void setMap(json::ObjectWriter& out, const QString& key, const std::map<QString, T>& map)
{
    QJsonObject object;
    for (const auto& [name, value] : map) {
        object.insert(name, json::encode(value, out.context()));
    }
    out.setRaw(key, object);
}

} // namespace

QString QueryPropertyValue::plainText() const
{
    // A title wins whenever it is present, even with no segments, and then the rich text is not
    // looked at. A property with neither gives empty text.
    const std::vector<QueryRichText>* segments = title ? &*title : (richText ? &*richText : nullptr);
    QString text;
    if (segments) {
        for (const auto& segment : *segments) {
            // Notion splits text where its formatting changes and keeps the spaces inside the
            // segments, so they are joined without a separator: "Buy " and "milk" give "Buy milk".
            text += segment.plainText;
        }
    }
    return text;
}

void fromJson(const json::ObjectReader& in, PropertyOption& v)
{
    // Only the name is kept. An option's id and colour are not read, so they are also absent from
    // what toJson() writes.
    v.name = in.required<QString>(QStringLiteral("name"));
}

void toJson(json::ObjectWriter& out, const PropertyOption& v)
{
    out.set(QStringLiteral("name"), v.name);
}

void fromJson(const json::ObjectReader& in, OptionContainer& v)
{
    v.options = in.required<std::vector<PropertyOption>>(QStringLiteral("options"));
}

void toJson(json::ObjectWriter& out, const OptionContainer& v)
{
    out.set(QStringLiteral("options"), v.options);
}

void fromJson(const json::ObjectReader& in, PropertySchema& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    v.type = in.required<QString>(QStringLiteral("type"));
    // Notion puts a property's settings under a key named after its type, so a select property has
    // "select" and a text property has neither of these. Code that wants the options must test for
    // the container first.
    v.select = in.optional<OptionContainer>(QStringLiteral("select"));
    v.multiSelect = in.optional<OptionContainer>(QStringLiteral("multi_select"));
}

void toJson(json::ObjectWriter& out, const PropertySchema& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("type"), v.type);
    out.set(QStringLiteral("select"), v.select);
    out.set(QStringLiteral("multi_select"), v.multiSelect);
}

void fromJson(const json::ObjectReader& in, SearchParent& v)
{
    // A parent is one kind of thing, so normally one id at most is set. Both stay empty for
    // another kind, such as a workspace, and that is not an error.
    v.pageID = in.optional<QString>(QStringLiteral("page_id"));
    v.databaseID = in.optional<QString>(QStringLiteral("database_id"));
}

void toJson(json::ObjectWriter& out, const SearchParent& v)
{
    out.set(QStringLiteral("page_id"), v.pageID);
    out.set(QStringLiteral("database_id"), v.databaseID);
}

void fromJson(const json::ObjectReader& in, SearchTitle& v)
{
    v.plainText = in.required<QString>(QStringLiteral("plain_text"));
}

void toJson(json::ObjectWriter& out, const SearchTitle& v)
{
    out.set(QStringLiteral("plain_text"), v.plainText);
}

void fromJson(const json::ObjectReader& in, DatabaseSearchResult& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    // A data source's "parent" is its database, while "database_parent" says where that database
    // itself sits. Code looking for the enclosing page has to consider both.
    v.parent = in.required<SearchParent>(QStringLiteral("parent"));
    v.databaseParent = in.optional<SearchParent>(QStringLiteral("database_parent"));
    v.title = in.required<std::vector<SearchTitle>>(QStringLiteral("title"));
}

void toJson(json::ObjectWriter& out, const DatabaseSearchResult& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("parent"), v.parent);
    out.set(QStringLiteral("database_parent"), v.databaseParent);
    out.set(QStringLiteral("title"), v.title);
}

void fromJson(const json::ObjectReader& in, QueryRichText& v)
{
    v.plainText = in.required<QString>(QStringLiteral("plain_text"));
}

void toJson(json::ObjectWriter& out, const QueryRichText& v)
{
    out.set(QStringLiteral("plain_text"), v.plainText);
}

void fromJson(const json::ObjectReader& in, QueryDate& v)
{
    // An end date or time zone in the answer is ignored. The start stays text because it may be a
    // bare day or a full time; telling them apart is left to the code that uses it.
    v.start = in.required<QString>(QStringLiteral("start"));
}

void toJson(json::ObjectWriter& out, const QueryDate& v)
{
    out.set(QStringLiteral("start"), v.start);
}

void fromJson(const json::ObjectReader& in, QuerySelect& v)
{
    v.name = in.required<QString>(QStringLiteral("name"));
}

void toJson(json::ObjectWriter& out, const QuerySelect& v)
{
    out.set(QStringLiteral("name"), v.name);
}

void fromJson(const json::ObjectReader& in, QueryPropertyValue& v)
{
    // No key is required, so a property of a kind not listed here, such as a number, decodes with
    // little more than its id instead of failing the page.
    v.id = in.optional<QString>(QStringLiteral("id"));
    v.title = in.optional<std::vector<QueryRichText>>(QStringLiteral("title"));
    v.richText = in.optional<std::vector<QueryRichText>>(QStringLiteral("rich_text"));
    // Notion sends null for a date or select that has no value, so an empty one here is an
    // ordinary state of a page.
    v.date = in.optional<QueryDate>(QStringLiteral("date"));
    v.select = in.optional<QuerySelect>(QStringLiteral("select"));
    v.multiSelect = in.optional<std::vector<QuerySelect>>(QStringLiteral("multi_select"));
    v.checkbox = in.optional<bool>(QStringLiteral("checkbox"));
}

void toJson(json::ObjectWriter& out, const QueryPropertyValue& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("title"), v.title);
    out.set(QStringLiteral("rich_text"), v.richText);
    out.set(QStringLiteral("date"), v.date);
    out.set(QStringLiteral("select"), v.select);
    out.set(QStringLiteral("multi_select"), v.multiSelect);
    out.set(QStringLiteral("checkbox"), v.checkbox);
}

void fromJson(const json::ObjectReader& in, QueryPage& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    v.url = in.optional<QString>(QStringLiteral("url"));
    // Both times are kept as the text Notion sent; a malformed time is therefore not noticed here.
    v.createdTime = in.required<QString>(QStringLiteral("created_time"));
    v.lastEditedTime = in.required<QString>(QStringLiteral("last_edited_time"));
    // One property that does not decode fails the page. The map is keyed by property name, while
    // the id inside each value stays the same when a user renames the property.
    v.properties = requiredMap<QueryPropertyValue>(in, QStringLiteral("properties"));
}

void toJson(json::ObjectWriter& out, const QueryPage& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("url"), v.url);
    out.set(QStringLiteral("created_time"), v.createdTime);
    out.set(QStringLiteral("last_edited_time"), v.lastEditedTime);
    setMap(out, QStringLiteral("properties"), v.properties);
}

void fromJson(const json::ObjectReader& in, DatabaseResponse& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    // A database lists its data sources but no properties; those come with DataSourceResponse, so
    // reading a schema takes the data source's id from here first.
    v.dataSources = in.required<std::vector<NotionDataSourceSummary>>(QStringLiteral("data_sources"));
}

void toJson(json::ObjectWriter& out, const DatabaseResponse& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("data_sources"), v.dataSources);
}

void fromJson(const json::ObjectReader& in, DataSourceResponse& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    // Each entry describes a column, its id and type, whereas the "properties" of a QueryPage hold
    // one row's values. The key is the same but the element types differ.
    v.properties = requiredMap<PropertySchema>(in, QStringLiteral("properties"));
}

void toJson(json::ObjectWriter& out, const DataSourceResponse& v)
{
    out.set(QStringLiteral("id"), v.id);
    setMap(out, QStringLiteral("properties"), v.properties);
}

void fromJson(const json::ObjectReader& in, DatabaseSearchResponse& v)
{
    v.results = in.required<std::vector<DatabaseSearchResult>>(QStringLiteral("results"));
}

void toJson(json::ObjectWriter& out, const DatabaseSearchResponse& v)
{
    out.set(QStringLiteral("results"), v.results);
}

void fromJson(const json::ObjectReader& in, DataSourceQueryResponse& v)
{
    v.results = in.required<std::vector<QueryPage>>(QStringLiteral("results"));
    // Required, so that an answer without it fails instead of passing for the last page of
    // results.
    v.hasMore = in.required<bool>(QStringLiteral("has_more"));
    // The cursor for the next query, sent back as "start_cursor". It is empty on the last page,
    // and nothing here checks it against has_more.
    v.nextCursor = in.optional<QString>(QStringLiteral("next_cursor"));
}

void toJson(json::ObjectWriter& out, const DataSourceQueryResponse& v)
{
    out.set(QStringLiteral("results"), v.results);
    out.set(QStringLiteral("has_more"), v.hasMore);
    out.set(QStringLiteral("next_cursor"), v.nextCursor);
}

void fromJson(const json::ObjectReader& in, CreatedDatabaseResponse& v)
{
    // The id is enough to go on with; the rest of the new database's description is not read.
    v.id = in.required<QString>(QStringLiteral("id"));
}

void toJson(json::ObjectWriter& out, const CreatedDatabaseResponse& v)
{
    out.set(QStringLiteral("id"), v.id);
}

void fromJson(const json::ObjectReader& in, PageResponse& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    // Optional on purpose of the outcome: where decodeAnswer() runs for a page creation, a missing
    // id becomes ambiguousDelivery, but a missing address leaves the creation a success.
    v.url = in.optional<QString>(QStringLiteral("url"));
}

void toJson(json::ObjectWriter& out, const PageResponse& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("url"), v.url);
}

} // namespace tt::notion
