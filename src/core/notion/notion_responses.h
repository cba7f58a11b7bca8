#pragma once

// The answers of the Notion API that the client reads. Each record holds only
// the members the client uses; every other key of an answer is ignored.
// Reading is strict: a required member that is missing, null or of another
// JSON type fails the whole answer, and an optional member is absent when it
// is missing or null but still fails the answer when it has another type.
// Times stay text here; the query projection turns them into dates.

#include "core/json/json.h"
#include "core/models/orlin_error.h"

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace tt::notion {

// ---- nested records -----------------------------------------------------

struct PropertyOption {
    QString name;
    bool operator==(const PropertyOption&) const = default;
};

struct OptionContainer {
    std::vector<PropertyOption> options;
    bool operator==(const OptionContainer&) const = default;
};

struct PropertySchema {
    QString id;
    QString type; // the Notion property type text, e.g. "select"
    std::optional<OptionContainer> select;
    std::optional<OptionContainer> multiSelect; // "multi_select"
    bool operator==(const PropertySchema&) const = default;
};

struct SearchParent {
    std::optional<QString> pageID;     // "page_id"
    std::optional<QString> databaseID; // "database_id"
    bool operator==(const SearchParent&) const = default;
};

struct SearchTitle {
    QString plainText; // "plain_text"
    bool operator==(const SearchTitle&) const = default;
};

struct DatabaseSearchResult {
    QString id;
    SearchParent parent;
    std::optional<SearchParent> databaseParent; // "database_parent"
    std::vector<SearchTitle> title;
    bool operator==(const DatabaseSearchResult&) const = default;
};

struct QueryRichText {
    QString plainText; // "plain_text"
    bool operator==(const QueryRichText&) const = default;
};

struct QueryDate {
    QString start; // a day or a full time stamp
    bool operator==(const QueryDate&) const = default;
};

struct QuerySelect {
    QString name;
    bool operator==(const QuerySelect&) const = default;
};

// The value of one page property; a value without any of these keys reads
// with every member absent.
struct QueryPropertyValue {
    std::optional<QString> id;
    std::optional<std::vector<QueryRichText>> title;
    std::optional<std::vector<QueryRichText>> richText; // "rich_text"
    std::optional<QueryDate> date;
    std::optional<QuerySelect> select;
    std::optional<std::vector<QuerySelect>> multiSelect; // "multi_select"
    std::optional<bool> checkbox;

    // The title when present (even an empty one), else the rich text, joined
    // without separator; empty when neither is present.
    QString plainText() const;

    bool operator==(const QueryPropertyValue&) const = default;
};

struct QueryPage {
    QString id;
    std::optional<QString> url;
    QString createdTime;    // "created_time"
    QString lastEditedTime; // "last_edited_time"
    std::map<QString, QueryPropertyValue> properties;
    bool operator==(const QueryPage&) const = default;
};

// ---- top-level answers --------------------------------------------------

// GET databases/{id}
struct DatabaseResponse {
    QString id;
    std::vector<NotionDataSourceSummary> dataSources; // "data_sources"
    bool operator==(const DatabaseResponse&) const = default;
};

// GET and PATCH data_sources/{id}; properties by name, exactly as sent.
struct DataSourceResponse {
    QString id;
    std::map<QString, PropertySchema> properties;
    bool operator==(const DataSourceResponse&) const = default;
};

// POST search
struct DatabaseSearchResponse {
    std::vector<DatabaseSearchResult> results;
    bool operator==(const DatabaseSearchResponse&) const = default;
};

// POST data_sources/{id}/query
struct DataSourceQueryResponse {
    std::vector<QueryPage> results;
    bool hasMore = false;              // "has_more"
    std::optional<QString> nextCursor; // "next_cursor"
    bool operator==(const DataSourceQueryResponse&) const = default;
};

// POST databases
struct CreatedDatabaseResponse {
    QString id;
    bool operator==(const CreatedDatabaseResponse&) const = default;
};

// POST pages
struct PageResponse {
    QString id;
    std::optional<QString> url;
    bool operator==(const PageResponse&) const = default;
};

// Reading and writing. Writing gives the same keys back (test doubles of the
// service answer with it); absent members are left out.
void fromJson(const json::ObjectReader& in, PropertyOption& value);
void toJson(json::ObjectWriter& out, const PropertyOption& value);
void fromJson(const json::ObjectReader& in, OptionContainer& value);
void toJson(json::ObjectWriter& out, const OptionContainer& value);
void fromJson(const json::ObjectReader& in, PropertySchema& value);
void toJson(json::ObjectWriter& out, const PropertySchema& value);
void fromJson(const json::ObjectReader& in, SearchParent& value);
void toJson(json::ObjectWriter& out, const SearchParent& value);
void fromJson(const json::ObjectReader& in, SearchTitle& value);
void toJson(json::ObjectWriter& out, const SearchTitle& value);
void fromJson(const json::ObjectReader& in, DatabaseSearchResult& value);
void toJson(json::ObjectWriter& out, const DatabaseSearchResult& value);
void fromJson(const json::ObjectReader& in, QueryRichText& value);
void toJson(json::ObjectWriter& out, const QueryRichText& value);
void fromJson(const json::ObjectReader& in, QueryDate& value);
void toJson(json::ObjectWriter& out, const QueryDate& value);
void fromJson(const json::ObjectReader& in, QuerySelect& value);
void toJson(json::ObjectWriter& out, const QuerySelect& value);
void fromJson(const json::ObjectReader& in, QueryPropertyValue& value);
void toJson(json::ObjectWriter& out, const QueryPropertyValue& value);
void fromJson(const json::ObjectReader& in, QueryPage& value);
void toJson(json::ObjectWriter& out, const QueryPage& value);
void fromJson(const json::ObjectReader& in, DatabaseResponse& value);
void toJson(json::ObjectWriter& out, const DatabaseResponse& value);
void fromJson(const json::ObjectReader& in, DataSourceResponse& value);
void toJson(json::ObjectWriter& out, const DataSourceResponse& value);
void fromJson(const json::ObjectReader& in, DatabaseSearchResponse& value);
void toJson(json::ObjectWriter& out, const DatabaseSearchResponse& value);
void fromJson(const json::ObjectReader& in, DataSourceQueryResponse& value);
void toJson(json::ObjectWriter& out, const DataSourceQueryResponse& value);
void fromJson(const json::ObjectReader& in, CreatedDatabaseResponse& value);
void toJson(json::ObjectWriter& out, const CreatedDatabaseResponse& value);
void fromJson(const json::ObjectReader& in, PageResponse& value);
void toJson(json::ObjectWriter& out, const PageResponse& value);

} // namespace tt::notion
