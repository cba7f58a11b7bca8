#pragma once

// The transport-independent values of the loopback agent API: one parsed
// request, one response, the create-request body with its validation into a
// capture draft, the description of a created record, and the two errors that
// choose an error response.

#include "core/models/capture_draft.h"
#include "core/models/cloud_record.h"
#include "core/json/json.h"
#include "core/models/capture.h"
#include "core/base/error.h"
#include "core/url/url.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <optional>
#include <vector>

namespace tt {

// Header names are lower-cased and the method upper-cased on construction,
// so the router matches them whatever their case on the wire.
struct AgentAPIHTTPRequest {
    AgentAPIHTTPRequest() = default;
    AgentAPIHTTPRequest(const QString& method, QString path, const QMap<QString, QString>& headers, QByteArray body);

    QString method;
    QString path;
    QMap<QString, QString> headers;
    QByteArray body;

    bool operator==(const AgentAPIHTTPRequest&) const = default;
};

struct AgentAPIHTTPResponse {
    qint64 statusCode = 200;
    // Names as they are to be written.
    QMap<QString, QString> headers;
    QByteArray body;

    bool operator==(const AgentAPIHTTPResponse&) const = default;
};

// The JSON body of a create request. Every field stays raw text until
// draft() interprets it.
struct AgentAPICreateRecordRequest {
    QString title;
    std::optional<QString> notes;
    std::optional<QString> sourceURL;
    std::optional<QString> dueDate;
    std::optional<QString> priority;
    std::optional<QStringList> tags;
    std::optional<QStringList> labels;

    // Throws AgentAPIValidationError with the message of the first failing check.
    CaptureDraft draft(CaptureType type) const;

    // An RFC 3339 date-time with or without a fraction of a second, or a
    // calendar date (yyyy-MM-dd, midnight UTC); the text is not trimmed.
    static std::optional<QDateTime> parseDate(const QString& text);

    bool operator==(const AgentAPICreateRecordRequest&) const = default;
};
void toJson(json::ObjectWriter& out, const AgentAPICreateRecordRequest& value);
// Text that is no Unicode (half of a surrogate pair written as an escape)
// fails like a value of the wrong type.
void fromJson(const json::ObjectReader& in, AgentAPICreateRecordRequest& value);

// Decodes the body of a create request. Besides what the JSON reader refuses,
// a control character written raw inside a string (JSON requires it escaped)
// fails with a DecodingError.
AgentAPICreateRecordRequest decodeCreateRecordRequest(const QByteArray& body);

// The description of a created record, as the API answers it.
struct AgentAPIRecordResponse {
    QUuid id;
    CaptureType type = CaptureType::task;
    QString title;
    QString notes;
    std::optional<Url> sourceURL;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    QStringList tags;
    std::vector<RecordLabel> labels;
    QDateTime createdAt;

    // The description of a stored record: its notes are the record's body,
    // its source URL that of the record's source, no labels an empty list.
    static AgentAPIRecordResponse fromRecord(const CloudRecord& record);

    bool operator==(const AgentAPIRecordResponse&) const = default;
};
// Dates go out as whole-second UTC with "Z"; "tags" and "labels" are always written.
void toJson(json::ObjectWriter& out, const AgentAPIRecordResponse& value);
void fromJson(const json::ObjectReader& in, AgentAPIRecordResponse& value);

// A create request that decodes but breaks a rule; answered with 422.
class AgentAPIValidationError : public Error {
public:
    explicit AgentAPIValidationError(QString message) : message_(std::move(message)) {}
    const QString& message() const { return message_; }
    QString errorDescription() const override { return message_; }

    bool operator==(const AgentAPIValidationError& other) const { return message_ == other.message_; }

private:
    QString message_;
};

// Thrown by a record-creation handler to choose the status, code and message
// of the error response; the router passes all three through unchanged.
class AgentAPIHandlerError : public Error {
public:
    AgentAPIHandlerError(qint64 statusCode, QString code, QString message)
        : statusCode_(statusCode), code_(std::move(code)), message_(std::move(message)) {}
    qint64 statusCode() const { return statusCode_; }
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    QString errorDescription() const override { return message_; }

    bool operator==(const AgentAPIHandlerError& other) const
    {
        return statusCode_ == other.statusCode_ && code_ == other.code_ && message_ == other.message_;
    }

private:
    qint64 statusCode_;
    QString code_;
    QString message_;
};

// The source schemes an agent may attach to a record; anything else (for
// example javascript: or data:) would later be opened from the library.
inline constexpr std::array<const char*, 5> kAgentAPISourceSchemes{"http", "https", "file", "slack", "message"};

namespace agent_api_text {
inline constexpr char kTitleEmpty[] = "title must not be empty";
inline constexpr char kTitleTooLong[] = "title must not exceed 500 characters";
inline constexpr char kNotesTooLong[] = "notes must not exceed 100000 characters";
inline constexpr char kTooManyTags[] = "tags must not contain more than 50 values";
inline constexpr char kSourceNotAbsolute[] = "source_url must be an absolute URL";
inline constexpr char kSourceScheme[] = "source_url must use http, https, file, slack, or message";
inline constexpr char kDueDateBookmark[] = "due_date is only supported for tasks";
inline constexpr char kDueDateInvalid[] = "due_date must be an ISO 8601 date or timestamp";
inline constexpr char kPriorityBookmark[] = "priority is only supported for tasks";
inline constexpr char kPriorityInvalid[] = "priority must be low, medium, or high";
inline constexpr char kLabelsInvalid[] = "labels may contain only Work or Personal";
} // namespace agent_api_text

} // namespace tt
