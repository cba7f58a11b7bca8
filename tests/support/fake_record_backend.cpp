/*
 * Plays a record-syncing server on top of a FakeBackend, holding accounts, sessions and versioned
 * rows in maps. Sign-in hands out tokens, and pulls and mutations first turn the bearer token into
 * an account, answering 401 without one. Both then pass their work through withFault(), which may
 * skip the work, lose its answer or delay it. An accepted write stamps the row with a strictly
 * rising time, and pulls page through rows by that time and the row's id. Mutation ids that were
 * accepted are remembered, so a client can repeat a request whose answer was lost.
 */
#include "support/fake_record_backend.h"

#include "core/text/uuid.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tt::test {

namespace {

const QString kTable = QStringLiteral("/rest/v1/orlin_records");
const QString kProcedure = QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation");

QString timeText(qint64 micros)
{
    // The fraction is padded to six digits: 1000042 microseconds end in "00:00:01.000042+00:00".
    return QDateTime::fromSecsSinceEpoch(micros / 1000000, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QStringLiteral(".%1+00:00").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// "2026-01-05T10:00:00.123456Z" (the client's cursor form) as microseconds.
std::optional<qint64> microsecondsOf(const QString& text)
{
    const QDateTime whole = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!whole.isValid())
        return std::nullopt;
    // The parsed value carries no zone, so its date and time are read again as UTC; otherwise the
    // machine's own zone would shift the cursor.
    qint64 micros = QDateTime(whole.date(), whole.time(), QTimeZone::utc()).toSecsSinceEpoch() * 1000000;
    if (text.size() > 20 && text[19] == u'.') {
        int scale = 100000;
        // Each digit weighs a tenth of the one before, so ".123" adds 100000 + 20000 + 3000 =
        // 123000. The scale reaches zero after six digits, and further ones are ignored.
        for (qsizetype i = 20; i < text.size() && text[i].isDigit() && scale > 0; ++i, scale /= 10)
            micros += (text[i].unicode() - u'0') * scale;
    }
    return micros;
}

// A client's zone-less wire date as the database gives it back; other
// fields as sent.
QJsonValue withZone(const QString& key, const QJsonValue& value)
{
    if (!value.isString() || !(key.endsWith(QLatin1String("_at")) || key == QLatin1String("due_date")))
        return value;
    const QString text = value.toString();
    // A text that already ends in Z or has a plus sign is left alone; "2026-01-05T10:00:00"
    // becomes "2026-01-05T10:00:00+00:00".
    return text.endsWith(u'Z') || text.contains(u'+') ? text : text + QStringLiteral("+00:00");
}

// Conflicts and rejections also travel as HTTP 200; only `outcome` in the body tells them from
// success. The record and the error code are left out when there is none.
FakeHttpResponse answer(const QString& outcome, const std::optional<QJsonObject>& row,
                        const std::optional<QString>& code = std::nullopt)
{
    QJsonObject body{{QStringLiteral("outcome"), outcome}};
    if (row)
        body.insert(QStringLiteral("record"), *row);
    if (code)
        body.insert(QStringLiteral("safe_error_code"), *code);
    return FakeHttpResponse::json(200, body);
}

} // namespace

// The handlers keep `this`, so the object must stay alive and in place for as long as the backend
// may call them. Only the table and the procedure go through the fault script; the sign-in routes
// always answer normally.
FakeRecordBackend::FakeRecordBackend(FakeBackend& backend) : backend_(backend)
{
    backend_.on("POST", QStringLiteral("/auth/v1/token"), [this](const FakeHttpRequest& r) { return signIn(r); });
    backend_.on("POST", QStringLiteral("/auth/v1/logout"), [](const FakeHttpRequest&) { return FakeHttpResponse{204, {}}; });
    backend_.on("GET", QStringLiteral("/auth/v1/user"), [this](const FakeHttpRequest& r) {
        const auto account = accountOf(r);
        if (!account)
            return FakeHttpResponse::error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid token"));
        return FakeHttpResponse::json(200, FakeBackend::userJson(uuidText(*account), emails_.at(*account)));
    });
    backend_.on("GET", kTable, [this](const FakeHttpRequest& r) { return pull(r); });
    backend_.on("POST", kProcedure, [this](const FakeHttpRequest& r) { return mutate(r); });
}

QUuid FakeRecordBackend::addAccount(const QString& email)
{
    const QUuid id = QUuid::createUuid();
    // Both maps are filled together, because the user and session answers look the address up with
    // emails_.at(), which throws for an unknown id.
    accounts_[email] = id;
    emails_[id] = email;
    return id;
}

std::optional<QUuid> FakeRecordBackend::accountOf(const FakeHttpRequest& request) const
{
    const auto found = accessTokens_.find(request.bearer());
    if (found == accessTokens_.end())
        return std::nullopt;
    return found->second;
}

FakeHttpResponse FakeRecordBackend::signIn(const FakeHttpRequest& request)
{
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    std::optional<QUuid> account;
    if (grant == QLatin1String("password")) {
        const auto found = accounts_.find(request.json().value(QStringLiteral("email")).toString());
        if (found != accounts_.end())
            account = found->second;
    } else if (grant == QLatin1String("refresh_token")) {
        const auto found = refreshTokens_.find(request.json().value(QStringLiteral("refresh_token")).toString());
        if (found != refreshTokens_.end())
            account = found->second;
    }
    if (!account)
        return FakeHttpResponse::error(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    // Counted only for a successful sign-in or refresh, so the first session gets "access-1" and
    // "refresh-1". Tokens given out earlier stay in the maps and keep working.
    ++sessions_;
    const QString access = QStringLiteral("access-%1").arg(sessions_);
    const QString refresh = QStringLiteral("refresh-%1").arg(sessions_);
    accessTokens_[access] = *account;
    refreshTokens_[refresh] = *account;
    return FakeHttpResponse::json(
        200, FakeBackend::sessionJson(access, refresh, 3600, FakeBackend::userJson(uuidText(*account), emails_.at(*account))));
}

FakeHttpResponse FakeRecordBackend::withFault(const FakeHttpRequest& request, const std::function<FakeHttpResponse()>& work,
                                              const std::function<void(const FakeHttpResponse&)>& delivered)
{
    // Without a script each request runs normally. The script is asked before the work, so it sees
    // the rows as they were before this request.
    const Fault fault = faults ? faults(QString::fromUtf8(request.header("apikey")), request) : Fault::none;
    if (fault != Fault::none)
        ++faultCounts[fault];
    switch (fault) {
    case Fault::drop:
        return FakeHttpResponse::hangUp();
    case Fault::serverError:
        return FakeHttpResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("Service Unavailable"));
    case Fault::rateLimited:
        return FakeHttpResponse::error(429, QStringLiteral("rate_limited"), QStringLiteral("Too Many Requests"));
    case Fault::timeOut:
        return FakeHttpResponse::silence();
    case Fault::dropAfterWork:
        // The work takes effect but `delivered` is not called, since the client never sees the
        // answer. Repeating an accepted mutation after this gets "duplicate".
        work();
        return FakeHttpResponse::hangUp();
    case Fault::slow: {
        // The work is done at once and only its answer is held back, so other requests can already
        // see the change.
        FakeHttpResponse response = work();
        if (delivered)
            delivered(response);
        response.delay = slowAnswerDelay;
        return response;
    }
    case Fault::none:
        break;
    }
    FakeHttpResponse response = work();
    if (delivered)
        delivered(response);
    return response;
}

QString FakeRecordBackend::nextTimeText()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The clock ticks in milliseconds, so two writes within one would tie. Taking at least one
    // microsecond more than the last time keeps the times strictly rising, even if the clock steps
    // back: with 5000 as both clock and last time, the result is 5001.
    lastTime_ = std::max(now, lastTime_ + 1);
    return timeText(lastTime_);
}

std::vector<QJsonObject> FakeRecordBackend::rowsOf(const QUuid& account) const
{
    std::vector<QJsonObject> result;
    for (const auto& [id, row] : rows_)
        if (row.value(QStringLiteral("owner_id")).toString() == uuidTextLower(account))
            result.push_back(row);
    return result;
}

FakeHttpResponse FakeRecordBackend::pull(const FakeHttpRequest& request)
{
    const auto account = accountOf(request);
    if (!account)
        return FakeHttpResponse::error(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    // The counter sits inside the work, so a pull that a fault stops beforehand is not counted in
    // `counts.pulls`.
    return withFault(request, [this, request, account] {
        ++counts.pulls;
        // The cursor's condition, as the client writes it.
        std::optional<qint64> after;
        bool inclusive = false;
        QString afterID;
        static const QRegularExpression orForm(QStringLiteral(R"re(updated_at\.gt\."([^"]+)".*id\.gt\.([0-9a-f-]+))re"));
        // There are two cursor forms. The "or" form names a time and an id and continues strictly
        // after that pair; the "gte." form names a time alone and includes rows at it. With
        // neither, or with a time that can't be parsed, `after` stays empty and every row of the
        // account is kept.
        if (const auto match = orForm.match(request.queryValue(QStringLiteral("or"))); match.hasMatch()) {
            after = microsecondsOf(match.captured(1));
            afterID = match.captured(2);
        } else if (const QString gte = request.queryValue(QStringLiteral("updated_at")); gte.startsWith(QLatin1String("gte."))) {
            after = microsecondsOf(gte.mid(4).remove(u'"'));
            inclusive = true;
        }
        std::vector<std::pair<qint64, QString>> keys;
        for (const QJsonObject& row : rowsOf(*account)) {
            const QString id = row.value(QStringLiteral("id")).toString();
            const qint64 time = rowTimes_.at(QUuid(id));
            // With the cursor (100, "b"), a row (100, "a") is dropped, while (100, "c") and (101,
            // "a") are kept. With "gte." and 100, all three are kept.
            const bool keep = !after || time > *after || (time == *after && (inclusive || id > afterID));
            if (keep)
                keys.emplace_back(time, id);
        }
        // Sorted by time and then id, the same order the cursor compares by. The limit below must
        // cut the sorted list, or a client continuing from the last row it got would miss some.
        std::sort(keys.begin(), keys.end());
        // A missing or unreadable limit becomes 0, which means no limit.
        const int limit = request.queryValue(QStringLiteral("limit")).toInt();
        QJsonArray rows;
        for (const auto& [time, id] : keys) {
            if (limit > 0 && rows.size() >= limit)
                break;
            rows.append(rows_.at(QUuid(id)));
        }
        return FakeHttpResponse::json(200, rows);
    });
}

FakeHttpResponse FakeRecordBackend::mutate(const FakeHttpRequest& request)
{
    const auto account = accountOf(request);
    if (!account)
        return FakeHttpResponse::error(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    const QString client = QString::fromUtf8(request.header("apikey"));
    const QJsonObject parameters = request.json();
    const QUuid recordID(parameters.value(QStringLiteral("p_record_id")).toString());
    // Holds copies of the request's values, as it runs later from within withFault(). The order of
    // the checks matters: repeated mutation, then ownership, then existence and version.
    auto work = [this, parameters, account, recordID]() -> FakeHttpResponse {
        ++counts.mutations;
        const QString mutationID = parameters.value(QStringLiteral("p_mutation_id")).toString();
        const auto existing = rows_.find(recordID);
        // Must come before the version check. A mutation with base 3 raises the row to version 4,
        // so its repeat would otherwise be a conflict. The answer carries the row as it is now,
        // not as that mutation left it. Conflicts and rejections are not remembered, so their ids
        // are judged afresh.
        if (acceptedMutations_.contains(QUuid(mutationID))) {
            ++counts.duplicates;
            return answer(QStringLiteral("duplicate"),
                          existing != rows_.end() ? std::optional<QJsonObject>(existing->second) : std::nullopt);
        }
        if (existing != rows_.end()
            && existing->second.value(QStringLiteral("owner_id")).toString() != uuidTextLower(*account)) {
            ++counts.rejected;
            // Another account's row gets the same answer as one that doesn't exist.
            return answer(QStringLiteral("rejected"), std::nullopt, QStringLiteral("not_found"));
        }
        const QString operation = parameters.value(QStringLiteral("p_operation")).toString();
        const QJsonValue base = parameters.value(QStringLiteral("p_base_version"));
        // Reads the existing row, so it may be called only where `existing` has been found.
        const auto conflict = [&] {
            ++counts.conflicts;
            return answer(QStringLiteral("conflict"), existing->second);
        };
        const QString now = nextTimeText();
        const auto write = [&](QJsonObject row) {
            // Set after the payload was merged, so the server's time replaces one the client sent.
            // `lastTime_` still holds the number behind `now`, which keeps the sort key in step
            // with the text.
            row.insert(QStringLiteral("updated_at"), now);
            rows_[recordID] = row;
            rowTimes_[recordID] = lastTime_;
            acceptedMutations_[QUuid(mutationID)] = row;
            ++counts.accepted;
            return answer(QStringLiteral("accepted"), row);
        };
        const auto fromPayload = [&](QJsonObject row) {
            const QJsonObject payload = parameters.value(QStringLiteral("p_record")).toObject();
            for (auto it = payload.begin(); it != payload.end(); ++it)
                row.insert(it.key(), withZone(it.key(), it.value()));
            // A payload without one of these fields clears it in the row. Other fields missing
            // from the payload keep their former value.
            for (const char* optional : {"due_date", "priority", "completed_at", "notion_page_id", "notion_page_url"})
                if (!payload.contains(QLatin1String(optional)))
                    row.remove(QLatin1String(optional));
            return row;
        };
        if (operation == QLatin1String("create")) {
            // A deleted row still occupies its id, so creating over it is a conflict too.
            if (existing != rows_.end())
                return conflict();
            QJsonObject row{{QStringLiteral("id"), uuidTextLower(recordID)},
                            {QStringLiteral("owner_id"), uuidTextLower(*account)},
                            {QStringLiteral("created_at"), now},
                            {QStringLiteral("version"), 1}};
            return write(fromPayload(row));
        }
        if (existing == rows_.end()) {
            if (operation == QLatin1String("delete")) {
                // Deleting a row that isn't there succeeds, with no record in the answer. The id
                // is remembered with an empty object, so a repeat gets "duplicate".
                acceptedMutations_[QUuid(mutationID)] = QJsonObject{};
                ++counts.accepted;
                return answer(QStringLiteral("accepted"), std::nullopt);
            }
            ++counts.rejected;
            return answer(QStringLiteral("rejected"), std::nullopt, QStringLiteral("not_found"));
        }
        const qint64 version = existing->second.value(QStringLiteral("version")).toInteger();
        // The client must have seen the current version: with the row at 4, a base of 3 or none at
        // all is a conflict, and the answer carries the stored row.
        if (!base.isDouble() || base.toInteger() != version)
            return conflict();
        QJsonObject row = existing->second;
        row.insert(QStringLiteral("version"), version + 1);
        if (operation == QLatin1String("delete")) {
            // The row stays, with a higher version and a new time, so that pulls tell other
            // clients about the deletion.
            row.insert(QStringLiteral("deleted_at"), now);
            return write(row);
        }
        // Whatever is neither a create nor a delete is handled as an update, and it brings a
        // deleted row back.
        row.remove(QStringLiteral("deleted_at"));
        return write(fromPayload(row));
    };
    return withFault(
        request,
        [this, work] {
            FakeHttpResponse response = work();
            // Announced as part of the work, so other clients hear of an accepted write even when
            // its own answer is then lost. Duplicates, conflicts and rejections change nothing and
            // are not announced.
            if (QJsonDocument::fromJson(response.body).object().value(QStringLiteral("outcome")).toString()
                == QLatin1String("accepted"))
                backend_.broadcastChange();
            return response;
        },
        [this, client, account, recordID, parameters](const FakeHttpResponse& response) {
            // Runs only when the answer is handed over, on time or late, so a conflict lost to a
            // dropped connection is not listed.
            const QJsonObject body = QJsonDocument::fromJson(response.body).object();
            if (body.value(QStringLiteral("outcome")).toString() != QLatin1String("conflict"))
                return;
            const bool deletion = parameters.value(QStringLiteral("p_operation")).toString() == QLatin1String("delete");
            const bool rowDeleted = body.value(QStringLiteral("record")).toObject().value(QStringLiteral("deleted_at")).isString();
            conflictsAnswered.push_back({client, *account, recordID, deletion && rowDeleted});
        });
}

} // namespace tt::test
