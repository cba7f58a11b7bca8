#pragma once

#include "core/json/json.h"
#include "core/base/error.h"

#include <QString>
#include <optional>
#include <vector>

namespace tt {

// One problem found in a Notion data source's properties.
struct SchemaIssue {
    QString propertyName;
    QString expectedType;
    std::optional<QString> actualType; // absent when the property is missing
    QString message;

    bool operator==(const SchemaIssue&) const = default;
};
size_t qHash(const SchemaIssue& value, size_t seed = 0) noexcept;
void toJson(json::ObjectWriter& out, const SchemaIssue& value);
void fromJson(const json::ObjectReader& in, SchemaIssue& value);

// One data source of a Notion database.
struct NotionDataSourceSummary {
    QString id;
    QString name;

    bool operator==(const NotionDataSourceSummary&) const = default;
};
size_t qHash(const NotionDataSourceSummary& value, size_t seed = 0) noexcept;
void toJson(json::ObjectWriter& out, const NotionDataSourceSummary& value);
void fromJson(const json::ObjectReader& in, NotionDataSourceSummary& value);

// The errors of the capture pipeline: the capture store, the credential
// store, the capture service, the Notion connection and the Notion client.
class OrlinError : public Error {
public:
    enum class Case {
        unsupportedStoreVersion,
        keychainFailure,
        multipleDataSources,
        incompatibleSchema,
        rateLimited,
        retryableServiceFailure,
        permanentServiceFailure,
        transportFailure,
        invalidTitle,
        invalidBody,
        invalidURL,
        contentTooLong,
        storeCorrupted,
        credentialNotFound,
        invalidResponse,
        authenticationFailed,
        accessDenied,
        destinationNotFound,
        ambiguousDelivery,
        destinationNotConfigured,
    };

    static OrlinError unsupportedStoreVersion(qint64 version);
    static OrlinError keychainFailure(qint32 status);
    static OrlinError multipleDataSources(std::vector<NotionDataSourceSummary> sources);
    static OrlinError incompatibleSchema(std::vector<SchemaIssue> issues);
    static OrlinError rateLimited(std::optional<double> retryAfter);
    static OrlinError retryableServiceFailure(qint64 statusCode);
    static OrlinError permanentServiceFailure(qint64 statusCode, QString message);
    // `requestSent`: false only when the request certainly never left this
    // computer (the connection was refused, the host not found), so that a
    // request which creates something can be sent again without a doubt.
    static OrlinError transportFailure(QString message, bool requestSent = true);
    static OrlinError invalidTitle() { return OrlinError(Case::invalidTitle); }
    static OrlinError invalidBody() { return OrlinError(Case::invalidBody); }
    static OrlinError invalidURL() { return OrlinError(Case::invalidURL); }
    static OrlinError contentTooLong() { return OrlinError(Case::contentTooLong); }
    static OrlinError storeCorrupted() { return OrlinError(Case::storeCorrupted); }
    static OrlinError credentialNotFound() { return OrlinError(Case::credentialNotFound); }
    static OrlinError invalidResponse() { return OrlinError(Case::invalidResponse); }
    static OrlinError authenticationFailed() { return OrlinError(Case::authenticationFailed); }
    static OrlinError accessDenied() { return OrlinError(Case::accessDenied); }
    static OrlinError destinationNotFound() { return OrlinError(Case::destinationNotFound); }
    static OrlinError ambiguousDelivery() { return OrlinError(Case::ambiguousDelivery); }
    static OrlinError destinationNotConfigured() { return OrlinError(Case::destinationNotConfigured); }

    Case kind() const { return case_; }
    // Payloads; each is meaningful only for the cases that carry it.
    qint64 storeVersion() const { return number_; }
    qint32 keychainStatus() const { return qint32(number_); }
    qint64 statusCode() const { return number_; }
    std::optional<double> retryAfter() const { return retryAfter_; }
    const QString& message() const { return message_; }
    // transportFailure only: whether the request may have reached the server.
    bool requestMayHaveArrived() const { return requestSent_; }
    const std::vector<NotionDataSourceSummary>& dataSources() const { return dataSources_; }
    const std::vector<SchemaIssue>& schemaIssues() const { return schemaIssues_; }

    QString errorDescription() const override;

    friend bool operator==(const OrlinError& a, const OrlinError& b);

private:
    explicit OrlinError(Case c) : case_(c) {}

    Case case_;
    qint64 number_ = 0;
    std::optional<double> retryAfter_;
    QString message_;
    bool requestSent_ = true;
    std::vector<NotionDataSourceSummary> dataSources_;
    std::vector<SchemaIssue> schemaIssues_;
};

} // namespace tt
