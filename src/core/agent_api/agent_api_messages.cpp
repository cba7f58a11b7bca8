/*
 * Checks and converts the values that pass between the agent API's JSON and the stored records. A
 * create request is decoded by fromJson, which refuses text that is not valid Unicode but leaves
 * the fields as raw text. draft() then applies the value rules for the chosen capture type and
 * either returns a finished CaptureDraft or throws at the first broken rule. In the other
 * direction, fromRecord copies a stored record into a response that toJson writes out. The HTTP
 * request constructor also lives here and normalizes the method and header names.
 */
#include "core/agent_api/agent_api_messages.h"

#include "core/text/dates.h"
#include "core/text/text.h"

#include <QDate>
#include <QTimeZone>

namespace tt {

namespace {

// Title and notes are limited in characters as text::characterCount counts them, tags in list
// entries. The messages in agent_api_text spell out the same numbers, so change both together.
constexpr qsizetype kTitleLimit = 500;
constexpr qsizetype kNotesLimit = 100000;
constexpr qsizetype kTagLimit = 50;

// draft() puts this pair into the source of each record it describes, whatever the client sent.
const QString kAgentApplicationName = QStringLiteral("AI Coding Agent");
const QString kAgentBundleIdentifier = QStringLiteral("com.orlin.agent-api");

// Being noreturn, it lets the checks below use a value right after testing it: nothing continues
// past a failed check.
[[noreturn]] void fail(const char* message)
{
    throw AgentAPIValidationError(QString::fromUtf8(message));
}

// The comparison is exact, case included, against the list in the header.
bool allowedSourceScheme(const QString& scheme)
{
    for (const char* allowed : kAgentAPISourceSchemes) {
        if (scheme == QLatin1String(allowed)) {
            return true;
        }
    }
    return false;
}

// Exactly four, two and two ASCII digits around two hyphens, naming a real day.
std::optional<QDateTime> parseCalendarDate(const QString& text)
{
    // The length is tested first, which keeps the indexes 4 and 7 in range.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-') {
        return std::nullopt;
    }
    int parts[3] = {0, 0, 0};
    // The starts step over the hyphens at 4 and 7. A month "12" is read from positions 5 and 6 as
    // 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
    const qsizetype starts[3] = {0, 5, 8};
    const qsizetype lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (qsizetype i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const char16_t c = text[i].unicode();
            // An explicit range, because QChar::isDigit would also accept the digits of other
            // scripts.
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            parts[p] = parts[p] * 10 + (c - u'0');
        }
    }
    // The digits alone do not make a date: QDate refuses a 30 February, a month 13 and the year 0.
    const QDate date(parts[0], parts[1], parts[2]);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

// A lone surrogate would silently become a replacement character once the
// record is written out as UTF-8.
QString unicodeText(QString value, const QString& key)
{
    if (!value.isValidUtf16()) {
        throw json::DecodingError(key, QStringLiteral("not Unicode text"));
    }
    return value;
}

std::optional<QString> unicodeText(std::optional<QString> value, const QString& key)
{
    if (value) {
        // Called for its exception; the returned copy is not needed. An absent value passes
        // through as absent.
        unicodeText(*value, key);
    }
    return value;
}

std::optional<QStringList> unicodeText(std::optional<QStringList> values, const QString& key)
{
    if (values) {
        for (qsizetype i = 0; i < values->size(); ++i) {
            // The error names the entry as well as the field: a bad second tag is reported as
            // "tags[1]".
            unicodeText(values->at(i), QStringLiteral("%1[%2]").arg(key).arg(i));
        }
    }
    return values;
}

} // namespace

AgentAPIHTTPRequest::AgentAPIHTTPRequest(const QString& method_, QString path_, const QMap<QString, QString>& headers_,
                                         QByteArray body_)
    : method(method_.toUpper()), path(std::move(path_)), body(std::move(body_))
{
    // Names that differ only in case fall together and the later one in map order wins: "Host"
    // sorts before "host", so the value of "host" stays.
    for (auto it = headers_.cbegin(); it != headers_.cend(); ++it) {
        headers.insert(text::lowercased(it.key()), it.value());
    }
}

std::optional<QDateTime> AgentAPICreateRecordRequest::parseDate(const QString& text)
{
    // The date-time reader takes the fraction as optional, which covers both
    // RFC 3339 forms in one pass.
    if (auto moment = dates::parseWithFraction(text)) {
        return moment;
    }
    // Reached when the text is no date-time; an empty result from here means that neither form
    // matched.
    return parseCalendarDate(text);
}

// The order of the checks decides which message a request with several mistakes gets: title,
// notes, tags, source, due date, priority, labels. The request itself is not changed.
CaptureDraft AgentAPICreateRecordRequest::draft(CaptureType type) const
{
    using namespace agent_api_text;

    // The trimmed title is what gets measured and stored, so a title of spaces counts as empty and
    // surrounding spaces do not use up the limit.
    const QString trimmedTitle = text::trimmed(title);
    if (trimmedTitle.isEmpty()) {
        fail(kTitleEmpty);
    }
    if (text::characterCount(trimmedTitle) > kTitleLimit) {
        fail(kTitleTooLong);
    }

    // Absent notes become empty text, and notes are not trimmed. 60000 emoji of two code units
    // each make 120000 units, so they are counted, and pass as 60000 characters.
    const QString body = notes.value_or(QString());
    // Counting clusters is costly; a text with no more code units than the
    // limit cannot hold more characters.
    if (body.size() > kNotesLimit && text::characterCount(body) > kNotesLimit) {
        fail(kNotesTooLong);
    }

    const QStringList tagList = tags.value_or(QStringList());
    // Limits the number of tags; their text is taken as it is, and repeated tags each count.
    if (tagList.size() > kTagLimit) {
        fail(kTooManyTags);
    }

    std::optional<Url> source;
    if (sourceURL) {
        source = Url::parse(*sourceURL);
        // The empty result is tested first, since isAbsolute() may be asked only of a URL that
        // parsed.
        if (!source || !source->isAbsolute()) {
            fail(kSourceNotAbsolute);
        }
        if (!allowedSourceScheme(source->scheme())) {
            fail(kSourceScheme);
        }
    }

    std::optional<QDateTime> due;
    if (dueDate) {
        // The type is tested before the text, so a bookmark with an unreadable date is told that
        // the field does not apply, not that the date is wrong.
        if (type == CaptureType::bookmark) {
            fail(kDueDateBookmark);
        }
        due = parseDate(*dueDate);
        if (!due) {
            fail(kDueDateInvalid);
        }
    }

    std::optional<TaskPriority> taskPriority;
    if (priority) {
        if (type == CaptureType::bookmark) {
            fail(kPriorityBookmark);
        }
        // Lower-casing first makes "High" and "high" the same priority.
        taskPriority = enumFromRaw<TaskPriority>(text::lowercased(*priority));
        if (!taskPriority) {
            fail(kPriorityInvalid);
        }
    } else if (type == CaptureType::task) {
        // A task sent without a priority becomes medium; a bookmark keeps none.
        taskPriority = TaskPriority::medium;
    }

    std::vector<RecordLabel> recordLabels;
    // value_or returns a temporary list, which the range-for keeps alive for the whole loop.
    // Labels match in any case but are not trimmed, so "work" is accepted and " Work" fails. Order
    // and repeats are kept.
    for (const QString& label : labels.value_or(QStringList())) {
        if (label.compare(QLatin1String("Work"), Qt::CaseInsensitive) == 0) {
            recordLabels.push_back(RecordLabel::work);
        } else if (label.compare(QLatin1String("Personal"), Qt::CaseInsensitive) == 0) {
            recordLabels.push_back(RecordLabel::personal);
        } else {
            fail(kLabelsInvalid);
        }
    }

    // Filled in after the last check, so a failing request leaves no half-made draft.
    CaptureDraft result;
    result.title = trimmedTitle;
    result.body = body;
    result.type = type;
    result.source = SourceContext{kAgentApplicationName, kAgentBundleIdentifier, std::nullopt, source};
    result.dueDate = due;
    result.priority = taskPriority;
    result.tags = tagList;
    result.labels = std::move(recordLabels);
    return result;
}

// The keys must stay the same as those fromJson reads below, or a written request would not read
// back.
void toJson(json::ObjectWriter& out, const AgentAPICreateRecordRequest& value)
{
    out.set(QStringLiteral("title"), value.title);
    out.set(QStringLiteral("notes"), value.notes);
    out.set(QStringLiteral("source_url"), value.sourceURL);
    out.set(QStringLiteral("due_date"), value.dueDate);
    out.set(QStringLiteral("priority"), value.priority);
    out.set(QStringLiteral("tags"), value.tags);
    out.set(QStringLiteral("labels"), value.labels);
}

void fromJson(const json::ObjectReader& in, AgentAPICreateRecordRequest& value)
{
    // Both helpers use the key twice: to find the field, and to name it in the error when its text
    // is not valid Unicode.
    const auto text = [&](const char* key) { return unicodeText(in.optional<QString>(QString::fromUtf8(key)), QString::fromUtf8(key)); };
    const auto list = [&](const char* key) { return unicodeText(in.optional<QStringList>(QString::fromUtf8(key)), QString::fromUtf8(key)); };
    // The one field read as required. An empty title still decodes; draft() is what refuses it.
    value.title = unicodeText(in.required<QString>(QStringLiteral("title")), QStringLiteral("title"));
    value.notes = text("notes");
    value.sourceURL = text("source_url");
    value.dueDate = text("due_date");
    value.priority = text("priority");
    value.tags = list("tags");
    value.labels = list("labels");
}

AgentAPICreateRecordRequest decodeCreateRecordRequest(const QByteArray& body)
{
    // Success here says nothing about limits, dates or labels, which wait for draft().
    return json::decodeBytes<AgentAPICreateRecordRequest>(body);
}

AgentAPIRecordResponse AgentAPIRecordResponse::fromRecord(const CloudRecord& record)
{
    AgentAPIRecordResponse response;
    response.id = record.id;
    response.type = record.type;
    response.title = record.title;
    response.notes = record.body;
    response.sourceURL = record.source.sourceURL;
    response.dueDate = record.dueDate;
    response.priority = record.priority;
    response.tags = record.tags;
    response.labels = record.recordLabels();
    response.createdAt = record.createdAt;
    return response;
}

// Fields shared with the create request use the same keys, so a client sees its input under the
// names it sent.
void toJson(json::ObjectWriter& out, const AgentAPIRecordResponse& value)
{
    out.set(QStringLiteral("id"), value.id);
    out.set(QStringLiteral("type"), value.type);
    out.set(QStringLiteral("title"), value.title);
    out.set(QStringLiteral("notes"), value.notes);
    out.set(QStringLiteral("source_url"), value.sourceURL);
    out.set(QStringLiteral("due_date"), value.dueDate);
    out.set(QStringLiteral("priority"), value.priority);
    out.set(QStringLiteral("tags"), value.tags);
    out.set(QStringLiteral("labels"), value.labels);
    out.set(QStringLiteral("created_at"), value.createdAt);
}

// Notes, tags and labels are required here although a create request may omit them, because a
// response writes them even when empty. Only the source URL, due date and priority may be absent.
void fromJson(const json::ObjectReader& in, AgentAPIRecordResponse& value)
{
    value.id = in.required<QUuid>(QStringLiteral("id"));
    value.type = in.required<CaptureType>(QStringLiteral("type"));
    value.title = in.required<QString>(QStringLiteral("title"));
    value.notes = in.required<QString>(QStringLiteral("notes"));
    value.sourceURL = in.optional<Url>(QStringLiteral("source_url"));
    value.dueDate = in.optional<QDateTime>(QStringLiteral("due_date"));
    value.priority = in.optional<TaskPriority>(QStringLiteral("priority"));
    value.tags = in.required<QStringList>(QStringLiteral("tags"));
    value.labels = in.required<std::vector<RecordLabel>>(QStringLiteral("labels"));
    value.createdAt = in.required<QDateTime>(QStringLiteral("created_at"));
}

} // namespace tt
