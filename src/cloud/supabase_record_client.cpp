#include "cloud/supabase_record_client.h"

#include "core/async/handled_failure.h"
#include "core/json/json.h"
#include "core/sync/record_limits.h"
#include "core/text/dates.h"
#include "core/text/uuid.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <functional>
#include <optional>
#include <stop_token>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(cloudRecordsLog, "com.orlin.app.cloud-records")

const QString kTable = QStringLiteral("orlin_records");
const QString kProcedure = QStringLiteral("apply_orlin_record_mutation");
const QString kChannel = QStringLiteral("orlin-record-changes");
// No more than a hosted project answers by default: a server that cuts a
// page short of what was asked leaves a page that looks like the last one,
// and the rows after it would wait for another pass.
const QString kRowLimit = QStringLiteral("1000");

const json::Context kWire{json::DateStyle::Fractional};

// The backend reads a zone-less time as UTC.
QString wireDate(const QDateTime& value)
{
    return value.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A server time stamp as microseconds since 1970, at the full precision of
// its text ("2026-01-05T10:00:00.123456+00:00"; digits beyond the sixth are
// dropped). None when the text is no ISO 8601 date-time.
std::optional<qint64> microsecondsOf(const QString& text)
{
    qsizetype fractionEnd = 19;
    qint64 micros = 0;
    if (text.size() > 19 && text[19] == u'.') {
        fractionEnd = 20;
        int scale = 100000;
        while (fractionEnd < text.size() && text[fractionEnd] >= u'0' && text[fractionEnd] <= u'9') {
            micros += (text[fractionEnd].unicode() - u'0') * scale;
            scale /= 10;
            ++fractionEnd;
        }
    }
    const auto whole = dates::parseWithFraction(QString(text.left(19) + text.mid(fractionEnd)));
    if (!whole) {
        return std::nullopt;
    }
    return whole->toSecsSinceEpoch() * 1000000 + micros;
}

QString microsecondText(qint64 micros)
{
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'.'
           + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + u'Z';
}

// The cursor's time in microseconds: its precise text when that names the
// same second as `changedAt` (which the store keeps to the second), else
// `changedAt` itself.
std::optional<qint64> cursorMicroseconds(const SyncCursor& cursor)
{
    if (!cursor.changedAt) {
        return std::nullopt;
    }
    if (cursor.changedAtText) {
        if (const auto micros = microsecondsOf(*cursor.changedAtText);
            micros && *micros / 1000000 == dates::truncatedToSecond(*cursor.changedAt).toSecsSinceEpoch()) {
            return micros;
        }
    }
    return cursor.changedAt->toMSecsSinceEpoch() * 1000;
}

template <typename E>
std::optional<E> exactCase(const QString& text)
{
    return enumFromRaw<E>(text);
}

// Why a call failed, for whoever reads the log: the user hears only the
// mapped error, which says nothing of an answer that could not be read. A
// server's own message may quote what it was sent and stays out.
QString failureReason(std::exception_ptr cause)
{
    try {
        std::rethrow_exception(cause);
    } catch (const BackendError& backend) {
        switch (backend.kind()) {
        case BackendError::Kind::status:
            return QStringLiteral("the backend answered with status %1%2")
                .arg(backend.status())
                .arg(backend.code().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(backend.code()));
        case BackendError::Kind::unreachable:
            // Our own words, which tell a refused connection from a time-out.
            return QStringLiteral("the backend could not be reached: ") + backend.errorDescription();
        case BackendError::Kind::sessionMissing:
            return QStringLiteral("no session the backend accepts");
        case BackendError::Kind::other:
            return backend.errorDescription();
        }
    } catch (const json::DecodingError& decoding) {
        return QStringLiteral("the answer was refused: ") + decoding.errorDescription();
    } catch (...) {
        return describeHandledFailure();
    }
    return QStringLiteral("an unknown failure");
}

void logFailure(const char* what, const CommercialError& error, std::exception_ptr cause)
{
    qCCritical(cloudRecordsLog, "%s: %s (%s)", what, qUtf8Printable(error.errorDescription()),
               qUtf8Printable(failureReason(cause)));
}

} // namespace

template <>
struct json::Codec<SupabaseRecordClient::PulledRow> {
    static SupabaseRecordClient::PulledRow read(const TextValue& v)
    {
        const ObjectReader in(v);
        SupabaseRecordClient::PulledRow row;
        row.record = SupabaseRecordClient::recordFromRow(in);
        // Compared at the server's own precision: a QDateTime keeps
        // milliseconds, and two rows of one millisecond must not tie.
        row.micros = microsecondsOf(in.required<QString>(QStringLiteral("updated_at")))
                         .value_or(row.record.updatedAt.toMSecsSinceEpoch() * 1000);
        return row;
    }
};

// Read straight from the answer's bytes: thousands of rows build no tree of
// values on the way, whose many small blocks, freed among the records'
// strings, would leave the heap full of gaps.
std::vector<SupabaseRecordClient::PulledRow> SupabaseRecordClient::pulledRows(const QByteArray& answer)
{
    std::optional<json::CheckedText> text;
    try {
        text.emplace(answer);
    } catch (const json::DecodingError&) {
        throw BackendError(QStringLiteral("The backend answer could not be decoded."));
    }
    return text->decode<std::vector<PulledRow>>(kWire);
}

SupabaseRecordClient::SupabaseRecordClient(std::shared_ptr<BackendClient> client) : client_(std::move(client)) {}

CommercialError SupabaseRecordClient::safeTransportError(std::exception_ptr error)
{
    // By the status the server answered with: its message may mention any
    // number or word (a 500 whose text holds "401" is still a 500).
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& backend) {
        if (backend.kind() == BackendError::Kind::sessionMissing
            || (backend.kind() == BackendError::Kind::status && backend.status() == 401)) {
            return CommercialError::authenticationRequired();
        }
        if (backend.kind() == BackendError::Kind::status && backend.status() == 403) {
            return CommercialError::authorizationDenied();
        }
    } catch (...) {
        // Anything else is the transport's own failure; its caller logs it.
        return CommercialError::syncUnavailable();
    }
    return CommercialError::syncUnavailable();
}

QJsonObject SupabaseRecordClient::recordPayload(const CloudRecord& record)
{
    const bool bookmark = record.type == CaptureType::bookmark;
    QJsonObject payload;
    payload.insert(QStringLiteral("record_type"), bookmark ? QStringLiteral("bookmark") : QStringLiteral("task"));
    payload.insert(QStringLiteral("title"), record.title.toString());
    payload.insert(QStringLiteral("body"), record.body.toString());
    payload.insert(QStringLiteral("source"), json::encode(record.source, kWire));
    if (record.dueDate) {
        payload.insert(QStringLiteral("due_date"), wireDate(*record.dueDate));
    }
    if (record.priority) {
        payload.insert(QStringLiteral("priority"), rawValue(*record.priority));
    }
    payload.insert(QStringLiteral("tags"), QJsonArray::fromStringList(record.tags));
    QJsonArray labels;
    for (const RecordLabel label : record.recordLabels()) {
        labels.append(rawValue(label));
    }
    payload.insert(QStringLiteral("labels"), labels);
    payload.insert(QStringLiteral("progress"), rawValue(bookmark ? TaskProgress::notStarted : record.progress));
    payload.insert(QStringLiteral("is_done"), record.isDone());
    payload.insert(QStringLiteral("ai_assisted"), record.wasAIAssisted());
    if (record.completedAt) {
        payload.insert(QStringLiteral("completed_at"), wireDate(*record.completedAt));
    }
    payload.insert(QStringLiteral("client_created_at"), wireDate(record.createdAt));
    if (record.notionPageID) {
        payload.insert(QStringLiteral("notion_page_id"), *record.notionPageID);
    }
    if (record.notionPageURL) {
        payload.insert(QStringLiteral("notion_page_url"), record.notionPageURL->text());
    }
    return payload;
}

QJsonObject SupabaseRecordClient::mutationParameters(const PendingMutation& mutation)
{
    return {{QStringLiteral("p_mutation_id"), uuidText(mutation.id)},
            {QStringLiteral("p_record_id"), uuidText(mutation.recordID)},
            {QStringLiteral("p_operation"), rawValue(mutation.operation)},
            {QStringLiteral("p_base_version"), mutation.baseVersion ? QJsonValue(*mutation.baseVersion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("p_record"), mutation.record ? QJsonValue(recordPayload(*mutation.record)) : QJsonValue(QJsonValue::Null)}};
}

CloudRecord SupabaseRecordClient::recordFromRow(const QJsonValue& row)
{
    return recordFromRow(json::ObjectReader(row, QString(), kWire));
}

CloudRecord SupabaseRecordClient::recordFromRow(const json::ObjectReader& in)
{
    CloudRecord fields;
    fields.id = in.required<QUuid>(QStringLiteral("id"));
    fields.ownerID = in.required<QUuid>(QStringLiteral("owner_id"));
    fields.type = in.required<QString>(QStringLiteral("record_type")) == QLatin1String("task") ? CaptureType::task : CaptureType::bookmark;
    fields.title = in.required<Utf8Text>(QStringLiteral("title"));
    fields.body = in.required<Utf8Text>(QStringLiteral("body"));
    fields.source = in.required<SourceContext>(QStringLiteral("source"));
    fields.dueDate = in.optional<QDateTime>(QStringLiteral("due_date"));
    if (const auto priority = in.optional<QString>(QStringLiteral("priority"))) {
        fields.priority = exactCase<TaskPriority>(*priority);
    }
    fields.tags = in.required<QStringList>(QStringLiteral("tags"));
    std::vector<RecordLabel> labels;
    for (const QString& text : in.required<QStringList>(QStringLiteral("labels"))) {
        if (const auto label = exactCase<RecordLabel>(text)) {
            labels.push_back(*label);
        }
    }
    fields.labels = std::move(labels);
    fields.progress = exactCase<TaskProgress>(in.required<QString>(QStringLiteral("progress"))).value_or(TaskProgress::notStarted);
    fields.done = in.required<bool>(QStringLiteral("is_done"));
    fields.aiAssisted = in.required<bool>(QStringLiteral("ai_assisted"));
    fields.completedAt = in.optional<QDateTime>(QStringLiteral("completed_at"));
    fields.createdAt = in.required<QDateTime>(QStringLiteral("client_created_at"));
    in.required<QDateTime>(QStringLiteral("created_at")); // must be there and valid; the client's time counts
    fields.updatedAt = in.required<QDateTime>(QStringLiteral("updated_at"));
    fields.version = in.required<qint64>(QStringLiteral("version"));
    fields.deletedAt = in.optional<QDateTime>(QStringLiteral("deleted_at"));
    fields.notionPageID = in.optional<Utf8Text>(QStringLiteral("notion_page_id"));
    fields.notionPageURL = in.optional<Url>(QStringLiteral("notion_page_url"));
    return CloudRecord::make(std::move(fields));
}

MutationResult SupabaseRecordClient::mutationResult(const QJsonValue& answer)
{
    const json::ObjectReader in(answer, QString(), kWire);
    MutationResult result;
    result.outcome = exactCase<MutationOutcome>(in.required<QString>(QStringLiteral("outcome"))).value_or(MutationOutcome::rejected);
    if (in.contains(QStringLiteral("record"))) {
        result.record = recordFromRow(in.object().value(QStringLiteral("record")));
    }
    result.safeErrorCode = in.optional<QString>(QStringLiteral("safe_error_code"));
    return result;
}

QCoro::Task<MutationResult> SupabaseRecordClient::apply(PendingMutation mutation)
{
    std::optional<MutationResult> result;
    try {
        const QJsonObject parameters = mutationParameters(mutation);
        const QJsonValue answer = co_await client_->rpc(kProcedure, parameters);
        backendAnswered();
        result = mutationResult(answer);
        lastMutationFailure_.clear();
    } catch (const BackendError& error) {
        if (auto refused = refusedAsInvalid(error, mutation)) {
            co_return std::move(*refused);
        }
        const CommercialError mapped = safeTransportError(std::current_exception());
        logMutationFailure(mapped, std::current_exception());
        throw mapped;
    } catch (...) {
        const CommercialError mapped = safeTransportError(std::current_exception());
        logMutationFailure(mapped, std::current_exception());
        throw mapped;
    }
    co_return std::move(*result);
}

void SupabaseRecordClient::logMutationFailure(const CommercialError& error, std::exception_ptr cause)
{
    // A backend that fails every call fails a whole queue alike: the reason
    // is told when it changes, and the sync engine counts the calls.
    const QString reason = failureReason(std::move(cause));
    if (reason == lastMutationFailure_) {
        return;
    }
    lastMutationFailure_ = reason;
    qCCritical(cloudRecordsLog, "Record mutation transport failed: %s (%s); the same failure is not logged again until "
               "a call succeeds", qUtf8Printable(error.errorDescription()), qUtf8Printable(reason));
}

std::optional<MutationResult> SupabaseRecordClient::refusedAsInvalid(const BackendError& error, const PendingMutation& mutation)
{
    // The database or the mutation procedure refused this record, not the
    // connection or the account: PostgreSQL's data and integrity classes
    // (22 and 23: a NUL in a text, a length beyond a column's check, a key
    // taken; the REST layer answers a key taken with 409), its program
    // limits (54: a row too large to index), or a body too large for the
    // server. (An exception the procedure raised itself may be of the
    // account, not the record: it is retried.) Sending it again
    // unchanged gets the same answer: the record is refused, says why where
    // the code can tell, and leaves the queue until it changes.
    const QString& code = error.code();
    const bool sqlState = code.size() == 5;
    const bool recordClass = sqlState
                             && (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"))
                                 || code.startsWith(QLatin1String("54")));
    const int status = error.kind() == BackendError::Kind::status ? error.status() : 0;
    const bool refusedRecord = ((status == 400 || status == 409 || status == 422) && recordClass) || status == 413;
    if (!refusedRecord) {
        return std::nullopt;
    }
    MutationResult refused;
    refused.outcome = MutationOutcome::rejected;
    const auto reason = mutation.record ? record_limits::backendRefusal(*mutation.record) : std::nullopt;
    refused.safeErrorCode = reason ? reason->code() : QStringLiteral("invalid_record");
    // The sync engine tells the refusals once per pass, with their count.
    qCDebug(cloudRecordsLog, "The backend refused a record (%s, %s)", qPrintable(code), qPrintable(*refused.safeErrorCode));
    return refused;
}

void SupabaseRecordClient::backendAnswered()
{
    if (feed_) {
        feed_->rejoinNow();
    }
}

QCoro::Task<RecordPage> SupabaseRecordClient::pull(SyncCursor after)
{
    QList<QPair<QString, QString>> query{{QStringLiteral("select"), QStringLiteral("*")},
                                         {QStringLiteral("order"), QStringLiteral("updated_at.asc.nullslast,id.asc.nullslast")},
                                         {QStringLiteral("limit"), kRowLimit}};
    const std::optional<qint64> cursorTime = cursorMicroseconds(after);
    // The same condition as the filter below, asked of the server too, so
    // that an account with more rows than one page still moves forward.
    if (after.changedAt) {
        // Quoted inside the logic tree: the time holds colons and full stops.
        const QString time = QLatin1Char('"') + microsecondText(*cursorTime) + QLatin1Char('"');
        if (after.recordID) {
            query.append({QStringLiteral("or"), QStringLiteral("(updated_at.gt.%1,and(updated_at.eq.%1,id.gt.%2))")
                                                    .arg(time, uuidTextLower(*after.recordID))});
        } else {
            query.append({QStringLiteral("updated_at"), QStringLiteral("gte.") + time});
        }
    }
    std::vector<PulledRow> rows;
    try {
        const QByteArray answer = co_await client_->select(kTable, query);
        backendAnswered();
        rows = pulledRows(answer);
    } catch (...) {
        const CommercialError mapped = safeTransportError(std::current_exception());
        logFailure("Record pull transport failed", mapped, std::current_exception());
        throw mapped;
    }

    const QString cursorID = after.recordID ? uuidText(*after.recordID) : QString();
    RecordPage page;
    std::optional<qint64> lastTime;
    for (auto& [record, micros] : rows) {
        const bool keep = !cursorTime || micros > *cursorTime || (micros == *cursorTime && cursorID < uuidText(record.id));
        if (keep) {
            lastTime = micros;
            page.records.push_back(std::move(record));
        }
    }
    page.nextCursor = after;
    page.mayHaveMore = qsizetype(rows.size()) >= kRowLimit.toLongLong();
    if (!page.records.empty()) {
        page.nextCursor.changedAt = page.records.back().updatedAt;
        page.nextCursor.recordID = page.records.back().id;
        page.nextCursor.changedAtText = microsecondText(*lastTime);
    }
    co_return page;
}

QCoro::AsyncGenerator<ChangeHint> SupabaseRecordClient::changeHints(std::stop_token stop)
{
    std::unique_ptr<RealtimeChannel> channel;
    // A stop leaves the channel: that ends a subscription still being made
    // and wakes the wait for the next change below, from the event loop.
    std::optional<std::stop_callback<std::function<void()>>> leaveOnStop;
    bool subscribed = false;
    try {
        channel = co_await client_->postgresChangesChannel(kChannel, QStringLiteral("public"), kTable);
        feed_ = channel.get();
        if (!stop.stop_requested()) {
            leaveOnStop.emplace(stop, [leaving = channel.get()] { leaving->unsubscribe(); });
            co_await channel->subscribe();
            subscribed = true;
        }
    } catch (...) {
        if (!stop.stop_requested())
            logHandledFailure(cloudRecordsLog(), "subscribe to the records' changes");
    }
    if (!subscribed || stop.stop_requested()) {
        co_return;
    }
    // Leaving the loop, or the consumer dropping the stream (which destroys
    // this frame and the channel with it), leaves the channel. Every join
    // counts as a change: nothing was heard of what changed before it (or
    // while the connection was down before a rejoin).
    int announcedJoins = 0;
    bool announcedLoss = false;
    while (!stop.stop_requested()) {
        if (channel->joins() > announcedJoins) {
            announcedJoins = channel->joins();
            announcedLoss = false;
            co_yield ChangeHint{true};
            continue;
        }
        if (channel->pendingEvents() > 0) {
            channel->takeEvent();
            co_yield ChangeHint{};
            continue;
        }
        if (channel->state() == RealtimeChannel::State::closed) {
            break;
        }
        if (channel->state() == RealtimeChannel::State::rejoining && !announcedLoss) {
            announcedLoss = true;
            co_yield ChangeHint{false, true};
            continue;
        }
        co_await channel->changed();
    }
    channel->unsubscribe();
}

} // namespace tt
