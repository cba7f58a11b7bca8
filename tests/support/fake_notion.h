#pragma once

// An in-memory Notion workspace that answers the Notion REST API through the
// HTTP transport seam: pages, databases, data sources with typed properties
// and property ids, search and data-source queries with cursors, the trash,
// injected failures and a log of every request it received.
//
// It models what the Notion client relies on and a little of the service's
// own behaviour that matters for it (search that lists trashed data sources
// and runs over several pages, automatic select options, validation errors
// for unknown properties); it is not a full Notion.

#include "core/services/interfaces/http_transport.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tt::test {

class FakeNotion : public HTTPTransport {
public:
    static constexpr const char* kDefaultToken = "secret_test_token";
    static constexpr const char* kDefaultBaseURL = "https://api.notion.test/v1";

    // One exchange as the fake saw it.
    struct LoggedRequest {
        QString method;                  // "GET", "POST", "PATCH", ...
        QString path;                    // below the base URL, segments decoded: "pages/<id>"
        QString url;                     // the full URL as sent
        QMap<QString, QString> headers;  // as sent
        std::optional<QByteArray> body;  // as sent
        int statusCode = 0;              // what the fake answered

        bool isWrite() const;            // creates or changes something
        QJsonObject json() const;        // the body parsed (empty when none)
    };

    // An answer of the fake: status, headers and body.
    struct Answer {
        int statusCode = 200;
        QMap<QString, QString> headers;
        QByteArray body;
    };

    // A canned answer that replaces the fake's own for matching requests.
    struct Injection {
        QString method;                  // empty matches every method
        QString pathPrefix;              // empty matches every path
        int statusCode = 500;
        QByteArray body;                 // empty: a Notion error object
        QString message = QStringLiteral("Injected failure.");
        std::optional<QString> retryAfter; // sent as "Retry-After"
        bool transportFailure = false;   // the exchange itself fails
        int times = 1;                   // how many matching requests it answers; < 0 for all
        // When set, builds the answer from the request (status and body above are unused).
        std::function<Answer(const LoggedRequest&)> respond;
    };

    struct SelectOption {
        QString name;
        QString color = QStringLiteral("default");
    };

    // A property as the setup helpers describe it.
    struct Property {
        QString name;
        QString type;
        std::vector<SelectOption> options; // select and multi_select only
        std::optional<QString> id;         // generated when absent
    };

    explicit FakeNotion(QString token = QString::fromLatin1(kDefaultToken),
                        QString baseURL = QString::fromLatin1(kDefaultBaseURL));

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override;

    // The whole exchange without the transport's types.
    Answer answer(const QString& method, const QString& url, const QMap<QString, QString>& headers,
                  const std::optional<QByteArray>& body);

    const QString& token() const { return token_; }
    const QString& baseURL() const { return baseURL_; }

    // ---- workspace set-up (no request is logged) ---------------------------
    // A page the integration can reach, at the workspace's top level.
    QString addParentPage(const QString& title = QStringLiteral("Parent"));
    // A database under a page with one data source of the same name; the ids
    // are generated unless given.
    QString addDatabase(const QString& parentPageID, const QString& title, const std::vector<Property>& properties,
                        const std::optional<QString>& databaseID = std::nullopt,
                        const std::optional<QString>& dataSourceID = std::nullopt);
    // A further data source of a database.
    QString addDataSource(const QString& databaseID, const QString& name, const std::vector<Property>& properties,
                          const std::optional<QString>& dataSourceID = std::nullopt);
    // A page (row) in a data source; `properties` in the request form
    // ({"Name": {"title": [...]}}), keyed by property name or id.
    QString addRow(const QString& dataSourceID, const QJsonObject& properties);
    void addProperty(const QString& dataSourceID, const Property& property);
    void removeProperty(const QString& dataSourceID, const QString& name);
    void setTrashed(const QString& id, bool trashed); // a page, a database or a data source
    void setClock(const QDateTime& now) { now_ = now; }
    // Search answers at most this many results per page (Notion's limit is 100).
    void setSearchPageLimit(int limit) { searchPageLimit_ = limit; }
    // Answers after a turn of the event loop, as a network would, so that two
    // operations awaiting the fake interleave. Off by default.
    void setAnswersLater(bool later) { answersLater_ = later; }

    // The common shapes of request-form values, for addRow.
    static QJsonObject titleValue(const QString& text);
    static QJsonObject richTextValue(const QString& text);
    static QJsonObject checkboxValue(bool value);
    static QJsonObject selectValue(const QString& name);
    static QJsonObject multiSelectValue(const QStringList& names);
    static QJsonObject dateValue(const QString& start);

    // ---- failures and inspection -------------------------------------------
    void inject(Injection injection);
    void clearInjections() { injections_.clear(); }
    const std::vector<LoggedRequest>& requests() const { return log_; }
    std::vector<LoggedRequest> requests(const QString& method, const QString& pathPrefix = {}) const;
    int writeCount() const;
    void clearLog() { log_.clear(); }

    // Untrashed databases under a page with the given title, oldest first.
    QStringList databasesTitled(const QString& title, const QString& parentPageID) const;
    QStringList dataSourcesOf(const QString& databaseID) const;
    // The data source's properties as GET data_sources answers them.
    QJsonObject schema(const QString& dataSourceID) const;
    // Property names of a data source, sorted.
    QStringList propertyNames(const QString& dataSourceID) const;
    std::optional<QString> propertyType(const QString& dataSourceID, const QString& name) const;
    std::optional<QString> propertyID(const QString& dataSourceID, const QString& name) const;
    // A page as GET pages answers it.
    QJsonObject page(const QString& pageID) const;
    bool pageExists(const QString& pageID) const;
    bool isTrashed(const QString& id) const;
    QStringList rowsOf(const QString& dataSourceID) const; // untrashed, oldest first

    // Canonical dashed lower-case form of any id the fake handed out (or any
    // 32 hex digits); the fake accepts ids with or without dashes.
    static QString canonicalID(const QString& id);

private:
    struct PropertyState {
        QString id;
        QString name;
        QString type;
        std::vector<SelectOption> options;
        qint64 order = 0;
    };
    struct DataSourceState {
        QString id;
        QString databaseID;
        QString name;
        std::vector<PropertyState> properties; // declaration order
        bool trashed = false;
        qint64 order = 0;
    };
    struct DatabaseState {
        QString id;
        QString parentPageID;
        QString title;
        QStringList dataSources;
        bool trashed = false;
        qint64 order = 0;
    };
    struct PageState {
        QString id;
        QString title;                 // workspace pages only
        std::optional<QString> dataSourceID; // rows only
        std::optional<QString> parentPageID; // workspace pages: none (top level)
        QMap<QString, QJsonValue> values; // property id -> stored value in request form
        QDateTime createdTime;
        QDateTime lastEditedTime;
        bool trashed = false;
        qint64 order = 0;
    };

    Answer route(const QString& method, const QStringList& segments, const QJsonObject& body, bool hasBody);
    Answer error(int status, const QString& code, const QString& message) const;
    Answer ok(const QJsonValue& value) const;

    Answer getPage(const QString& id);
    Answer createPage(const QJsonObject& body);
    Answer patchPage(const QString& id, const QJsonObject& body);
    Answer search(const QJsonObject& body);
    Answer createDatabase(const QJsonObject& body);
    Answer getDatabase(const QString& id);
    Answer getDataSource(const QString& id);
    Answer patchDataSource(const QString& id, const QJsonObject& body);
    Answer queryDataSource(const QString& id, const QJsonObject& body);

    QString newID(const char* prefix);
    QString newPropertyID();
    QDateTime tick();

    DataSourceState* dataSource(const QString& id);
    const DataSourceState* dataSource(const QString& id) const;
    DatabaseState* database(const QString& id);
    const DatabaseState* database(const QString& id) const;
    PageState* pageState(const QString& id);
    const PageState* pageState(const QString& id) const;
    static PropertyState* findProperty(DataSourceState& ds, const QString& nameOrID);
    static const PropertyState* findProperty(const DataSourceState& ds, const QString& nameOrID);

    // Reads a schema definition such as {"select": {"options": [...]}}; an
    // error text when it names no known type.
    std::optional<QString> readDefinition(const QJsonObject& definition, PropertyState& into);
    std::optional<QString> setPageValues(PageState& page, DataSourceState& ds, const QJsonObject& properties);
    bool dataSourceTrashed(const DataSourceState& ds) const;

    QJsonObject propertySchemaJson(const PropertyState& p) const;
    QJsonObject dataSourceJson(const DataSourceState& ds) const;
    QJsonObject databaseJson(const DatabaseState& db) const;
    QJsonObject pageJson(const PageState& page) const;
    QJsonValue propertyValueJson(const PageState& page, const PropertyState& p) const;
    QJsonObject searchResultJson(const DataSourceState& ds) const;

    // Evaluates a query filter against a page; an error text for filters the
    // fake does not understand or that name unknown properties.
    std::optional<QString> matches(const QJsonObject& filter, const PageState& page, const DataSourceState& ds,
                                   bool& result) const;

    QString token_;
    QString baseURL_;
    QDateTime now_;
    qint64 counter_ = 0;
    int searchPageLimit_ = 100;
    bool answersLater_ = false;
    std::map<QString, DataSourceState> dataSources_;
    std::map<QString, DatabaseState> databases_;
    std::map<QString, PageState> pages_;
    std::vector<Injection> injections_;
    std::vector<LoggedRequest> log_;
};

} // namespace tt::test
