#pragma once

#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/date_providing.h"
#include "core/sync/cloud_record_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <vector>

namespace tt {

// Copies the captures of the local capture store into the signed-in
// account's records, once per content of that store. A receipt in the
// account document, keyed by a checksum of the captures, makes a repeated
// import of the same content do nothing. The local store is only read.
class LegacyAccountMigration {
public:
    LegacyAccountMigration(std::shared_ptr<CaptureRepository> legacyRepository, std::shared_ptr<AccountRecordRepository> accountRepository,
                           std::shared_ptr<CloudRecordService> recordService, std::shared_ptr<DateProviding> dateProvider);

    // Every capture of the local store, whatever its delivery state.
    QCoro::Task<qint64> availableRecordCount();

    // Returns the number of records this call added to the account. A
    // capture whose id the account already holds is left alone (the
    // account's copy may have been edited or deleted since), and a capture
    // beyond the record limits is fitted to them (fittedToRecordLimits), so
    // one unusual capture never stops the ones after it.
    QCoro::Task<qint64> importRecords();

    // 64 lower-case hexadecimal digits: SHA-256 of canonicalCapturesJson.
    static QString checksum(const std::vector<Capture>& captures);

    // The captures sorted by id text (stably), as one compact JSON array
    // with sorted keys, whole-second UTC dates and "/" written as "\/".
    // The receipt depends on these exact bytes: changing them makes every
    // completed import look like one of other content.
    static QByteArray canonicalCapturesJson(const std::vector<Capture>& captures);

    // The record with the least change that fits the record limits, keeping
    // the user's text:
    // - a blank title becomes the first non-blank line of the body (as a
    //   suggested title), else the source's address, else the type's name;
    // - a title longer than 500 characters keeps its first 500, and the
    //   whole title goes at the start of the body, followed by a blank line;
    // - beyond 50 tags the first 50 (in their sorted order) stay tags, the
    //   others are added at the end of the body after a blank line, joined
    //   by ", ";
    // - last, a body longer than 100000 characters keeps its first 100000.
    // A record within the limits comes back unchanged.
    static CloudRecord fittedToRecordLimits(CloudRecord record);

private:
    std::shared_ptr<CaptureRepository> legacyRepository_;
    std::shared_ptr<AccountRecordRepository> accountRepository_;
    std::shared_ptr<CloudRecordService> recordService_;
    std::shared_ptr<DateProviding> dateProvider_;
};

} // namespace tt
