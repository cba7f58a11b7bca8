/*
 * Builds the capture pipeline's errors, compares them and turns them into the sentences shown to
 * users. Each factory sets the case and fills just the payload fields that belong to it, leaving
 * the others at their defaults. The case then decides which payload the description and the
 * comparison look at, so a new case with a payload needs its factory, its sentence and its
 * comparison kept in step. The hash and JSON functions serve the two small types carried as
 * payload lists.
 */
#include "core/models/orlin_error.h"

#include <QHashFunctions>
#include <cmath>

namespace tt {

size_t qHash(const SchemaIssue& v, size_t seed) noexcept
{
    // Whether the actual type is present is hashed on its own, so that a missing property and one
    // with an empty type name feed different values in. The fields hashed are the ones equality
    // compares; equal issues must keep equal hashes.
    return qHashMulti(seed, v.propertyName, v.expectedType, v.actualType.has_value(), v.actualType.value_or(QString()),
                      v.message);
}

size_t qHash(const NotionDataSourceSummary& v, size_t seed) noexcept
{
    return qHashMulti(seed, v.id, v.name);
}

void toJson(json::ObjectWriter& out, const SchemaIssue& v)
{
    out.set(QStringLiteral("propertyName"), v.propertyName);
    out.set(QStringLiteral("expectedType"), v.expectedType);
    out.set(QStringLiteral("actualType"), v.actualType);
    out.set(QStringLiteral("message"), v.message);
}

void fromJson(const json::ObjectReader& in, SchemaIssue& v)
{
    v.propertyName = in.required<QString>(QStringLiteral("propertyName"));
    v.expectedType = in.required<QString>(QStringLiteral("expectedType"));
    // Stays absent when the property was missing from the data source, which is not an error in
    // the JSON.
    v.actualType = in.optional<QString>(QStringLiteral("actualType"));
    v.message = in.required<QString>(QStringLiteral("message"));
}

void toJson(json::ObjectWriter& out, const NotionDataSourceSummary& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("name"), v.name);
}

void fromJson(const json::ObjectReader& in, NotionDataSourceSummary& v)
{
    v.id = in.required<QString>(QStringLiteral("id"));
    v.name = in.required<QString>(QStringLiteral("name"));
}

OrlinError OrlinError::unsupportedStoreVersion(qint64 version)
{
    OrlinError e(Case::unsupportedStoreVersion);
    // This field is shared by the store version, the keyring status and the HTTP status code, so
    // its meaning depends on the case.
    e.number_ = version;
    return e;
}

OrlinError OrlinError::keychainFailure(qint32 status)
{
    OrlinError e(Case::keychainFailure);
    // Widened to 64 bits here; keychainStatus() narrows it again without loss, since the value
    // began as 32 bits.
    e.number_ = status;
    return e;
}

OrlinError OrlinError::multipleDataSources(std::vector<NotionDataSourceSummary> sources)
{
    OrlinError e(Case::multipleDataSources);
    e.dataSources_ = std::move(sources);
    return e;
}

OrlinError OrlinError::incompatibleSchema(std::vector<SchemaIssue> issues)
{
    OrlinError e(Case::incompatibleSchema);
    e.schemaIssues_ = std::move(issues);
    return e;
}

OrlinError OrlinError::rateLimited(std::optional<double> retryAfter)
{
    OrlinError e(Case::rateLimited);
    // Stored unchecked, odd values included; rateLimitedText sorts those out when the sentence is
    // made.
    e.retryAfter_ = retryAfter;
    return e;
}

OrlinError OrlinError::retryableServiceFailure(qint64 statusCode)
{
    OrlinError e(Case::retryableServiceFailure);
    e.number_ = statusCode;
    return e;
}

OrlinError OrlinError::permanentServiceFailure(qint64 statusCode, QString message)
{
    OrlinError e(Case::permanentServiceFailure);
    e.number_ = statusCode;
    // This text reaches the user unchanged through errorDescription(), unlike the message of a
    // transport failure.
    e.message_ = std::move(message);
    return e;
}

OrlinError OrlinError::transportFailure(QString message, bool requestSent)
{
    OrlinError e(Case::transportFailure);
    e.message_ = std::move(message);
    // Does not affect the description. Callers read it through requestMayHaveArrived() to decide
    // whether sending again could create something twice.
    e.requestSent_ = requestSent;
    return e;
}

namespace {

QString rateLimitedText(std::optional<double> retryAfter)
{
    // A wait that is not a finite number, is negative, or does not fit a
    // 64-bit whole number after rounding up reads as an unknown wait.
    if (!retryAfter || !std::isfinite(*retryAfter) || *retryAfter < 0) {
        return QStringLiteral("Notion is busy. Try again shortly.");
    }
    // Rounded up so that the user is not told to come back too early: 1.2 reads as 2 seconds,
    // while 0 stays 0.
    const double seconds = std::ceil(*retryAfter);
    // The limit is 2 to the power 63, one above the largest qint64. That largest value has no
    // exact double, hence the comparison with >= against the power itself. The check must come
    // before the cast below, because converting a double that is out of range is undefined
    // behaviour.
    if (seconds >= 9223372036854775808.0) {
        return QStringLiteral("Notion is busy. Try again shortly.");
    }
    return QStringLiteral("Notion is busy. Try again in %1 seconds.").arg(qint64(seconds));
}

} // namespace

QString OrlinError::errorDescription() const
{
    // There is no default branch, which lets the compiler warn when a case is added without a
    // sentence.
    switch (case_) {
    case Case::unsupportedStoreVersion:
        return QStringLiteral("This capture store uses unsupported version %1.").arg(number_);
    case Case::keychainFailure:
        // The status number is left out of the sentence and is available from keychainStatus().
        return QStringLiteral("TackTrove could not access the token in the keyring.");
    case Case::multipleDataSources:
        return QStringLiteral("This database has multiple data sources. Choose one in Settings.");
    case Case::incompatibleSchema:
        return QStringLiteral("The Notion data source does not have the required TackTrove fields.");
    case Case::rateLimited:
        return rateLimitedText(retryAfter_);
    case Case::retryableServiceFailure:
        return QStringLiteral("Notion is temporarily unavailable. The capture remains safe in TackTrove.");
    case Case::permanentServiceFailure:
        return message_;
    case Case::transportFailure:
        // The stored message is not shown here; it remains available from message().
        return QStringLiteral("The network request failed. The capture remains safe in TackTrove.");
    case Case::invalidTitle:
        return QStringLiteral("Add a title before saving.");
    case Case::invalidBody:
        return QStringLiteral("Add some content before saving.");
    case Case::invalidURL:
        return QStringLiteral("Source must be a web URL or an absolute file path.");
    case Case::contentTooLong:
        return QStringLiteral("The selected content is too long for one Notion item.");
    case Case::storeCorrupted:
        return QStringLiteral("TackTrove could not read its local capture store.");
    case Case::credentialNotFound:
        return QStringLiteral("Add your Notion integration token in Settings.");
    case Case::invalidResponse:
        return QStringLiteral("Notion returned an unreadable response.");
    case Case::authenticationFailed:
        return QStringLiteral("The Notion token is invalid or expired.");
    case Case::accessDenied:
        return QStringLiteral("Share the Notion parent page and enable Read, Insert, and Update content for the integration.");
    case Case::destinationNotFound:
        return QStringLiteral("The Notion parent page or a TackTrove database could not be found.");
    case Case::ambiguousDelivery:
        return QStringLiteral("TackTrove could not confirm whether Notion accepted this capture. Check Notion before retrying.");
    case Case::destinationNotConfigured:
        return QStringLiteral("Create the TackTrove Tasks and Bookmarks databases in Settings before delivering captures.");
    }
    // Reached only if the value matches none of the enumerators; it also gives the function a
    // return on each path.
    return {};
}

bool operator==(const OrlinError& a, const OrlinError& b)
{
    // Different cases are never equal, so below this point both sides carry the same kind of
    // payload.
    if (a.case_ != b.case_) {
        return false;
    }
    switch (a.case_) {
    case OrlinError::Case::unsupportedStoreVersion:
    case OrlinError::Case::keychainFailure:
    case OrlinError::Case::retryableServiceFailure:
        return a.number_ == b.number_;
    case OrlinError::Case::permanentServiceFailure:
        return a.number_ == b.number_ && a.message_ == b.message_;
    case OrlinError::Case::transportFailure:
        return a.message_ == b.message_ && a.requestSent_ == b.requestSent_;
    case OrlinError::Case::rateLimited:
        // Two unknown waits are equal, but an unknown wait differs from a wait of 0.
        return a.retryAfter_ == b.retryAfter_;
    case OrlinError::Case::multipleDataSources:
        // Order counts: the same sources listed in another order make a different error.
        return a.dataSources_ == b.dataSources_;
    case OrlinError::Case::incompatibleSchema:
        return a.schemaIssues_ == b.schemaIssues_;
    // The remaining cases carry no payload, so the same case is enough. A new case with a payload
    // has to be listed above, or two errors with different contents would compare equal.
    default:
        return true;
    }
}

} // namespace tt
