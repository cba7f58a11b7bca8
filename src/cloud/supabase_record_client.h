#pragma once

#include "cloud/backend_client.h"
#include "core/models/commercial_error.h"
#include "core/services/interfaces/cloud_record_transport.h"

#include <QJsonObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <vector>

namespace tt {

// The records of the signed-in account on the hosted backend: the table
// "orlin_records", the procedure "apply_orlin_record_mutation" and the
// realtime channel "orlin-record-changes". Keeps no state, never retries;
// every request carries the session of the shared backend client, and the
// backend confines rows, effects and events to that account.
class SupabaseRecordClient final : public CloudRecordTransport {
public:
    explicit SupabaseRecordClient(std::shared_ptr<BackendClient> client);

    QCoro::Task<MutationResult> apply(PendingMutation mutation) override;
    QCoro::Task<RecordPage> pull(SyncCursor after) override;
    // One hint per change event and one per (re)join of the channel; ends
    // silently when the subscription fails or the connection ends. Leaving
    // the stream leaves the channel.
    QCoro::AsyncGenerator<ChangeHint> changeHints(std::stop_token stop) override;

    // By what the backend answered: no session or 401 needs a sign-in, 403
    // is refused, anything else is unavailable for now.
    static CommercialError safeTransportError(std::exception_ptr error);

    // The wire forms, public for their tests.
    static QJsonObject mutationParameters(const PendingMutation& mutation);
    static QJsonObject recordPayload(const CloudRecord& record);
    // Throws json::DecodingError when a required column is missing or null,
    // or a value has the wrong type.
    static CloudRecord recordFromRow(const QJsonValue& row);
    static CloudRecord recordFromRow(const json::ObjectReader& row);
    static MutationResult mutationResult(const QJsonValue& answer);
    // A 400 answer to the mutation procedure for a value the database
    // cannot take, as the rejection of `mutation`'s record (with the code of
    // the part at fault where it can be told); none for any other failure.
    static std::optional<MutationResult> refusedAsInvalid(const BackendError& error, const PendingMutation& mutation);

    // A pulled row and its update time at the server's precision.
    struct PulledRow {
        CloudRecord record;
        qint64 micros = 0;
    };
    // The rows of a page as the server sent them. Throws BackendError when
    // the answer is no JSON, json::DecodingError when a row cannot be read.
    static std::vector<PulledRow> pulledRows(const QByteArray& answer);

private:
    // The backend answered a request: a change feed that lost its
    // connection tries again at once.
    void backendAnswered();
    void logMutationFailure(const CommercialError& error, std::exception_ptr cause);

    std::shared_ptr<BackendClient> client_;
    // The reason of the last failed mutation call that was logged, until a
    // call succeeds.
    QString lastMutationFailure_;
    // The channel of the open change stream, if any.
    QPointer<RealtimeChannel> feed_;
};

} // namespace tt
