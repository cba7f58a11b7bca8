/*
 * Brings the locally stored captures into the account as cloud records, guarded by a receipt in
 * the account document. An import hashes the captures, opens a receipt under that hash, saves the
 * fitted records one at a time and only then stamps the receipt as completed. This order lets an
 * interrupted run be repeated: a receipt without a completion time blocks nothing, and records
 * saved earlier are left alone. The hash covers the captures as loaded, before any fitting to the
 * limits.
 */
#include "core/sync/legacy_capture_import.h"

#include "core/json/json.h"
#include "core/models/capture_draft.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"
#include "core/text/uuid.h"

#include <QCryptographicHash>
#include <algorithm>

namespace tt {

namespace {

const QString kParagraphBreak = QStringLiteral("\n\n");

// An empty side adds no separator, so text moved into an empty body stands there without a blank
// line around it.
QString joinedParagraphs(const QString& first, const QString& second)
{
    if (first.isEmpty()) {
        return second;
    }
    if (second.isEmpty()) {
        return first;
    }
    return first + kParagraphBreak + second;
}

} // namespace

LegacyAccountMigration::LegacyAccountMigration(std::shared_ptr<CaptureRepository> legacyRepository,
                                               std::shared_ptr<AccountRecordRepository> accountRepository,
                                               std::shared_ptr<CloudRecordService> recordService,
                                               std::shared_ptr<DateProviding> dateProvider)
    : legacyRepository_(std::move(legacyRepository)), accountRepository_(std::move(accountRepository)),
      recordService_(std::move(recordService)), dateProvider_(std::move(dateProvider))
{
}

QCoro::Task<qint64> LegacyAccountMigration::availableRecordCount()
{
    const auto document = co_await legacyRepository_->load();
    // Counts the whole store without asking the receipt, so a finished import does not lower the
    // number.
    co_return qint64(document.captures.size());
}

QCoro::Task<qint64> LegacyAccountMigration::importRecords()
{
    // Copied out in an inner scope, so the loaded document is released before the later awaits
    // while the captures live on in the coroutine.
    std::vector<Capture> captures;
    {
        const auto local = co_await legacyRepository_->load();
        captures.assign(local.captures.begin(), local.captures.end());
    }
    if (captures.empty()) {
        co_return 0;
    }
    const QString sourceChecksum = checksum(captures);
    // Both the checksum and a completion time are needed: a receipt left open by an interrupted
    // run must not stop the next one.
    const auto alreadyImported = [&](const AccountStoreDocument& document) {
        return document.migrationReceipt && document.migrationReceipt->sourceChecksum == sourceChecksum
            && document.migrationReceipt->completedAt.has_value();
    };

    {
        const AccountStoreDocument document = co_await accountRepository_->load();
        if (alreadyImported(document)) {
            co_return 0;
        }
    }

    const QDateTime startedAt = dateProvider_->now();
    bool finishedMeanwhile = false;
    // Asks again inside the mutation, because another import of the same content may have finished
    // while this coroutine was suspended. Otherwise a new open receipt replaces whatever receipt
    // was there.
    auto openReceipt = [&](AccountStoreDocument& document) {
        if (alreadyImported(document)) {
            finishedMeanwhile = true;
            return;
        }
        LegacyMigrationReceipt receipt;
        receipt.accountID = document.accountID;
        receipt.sourceChecksum = sourceChecksum;
        receipt.startedAt = startedAt;
        receipt.recordCount = qint64(captures.size());
        document.migrationReceipt = receipt;
    };
    co_await accountRepository_->mutate(openReceipt);
    if (finishedMeanwhile) {
        co_return 0;
    }

    qint64 imported = 0;
    // If an earlier run stopped after saving 4 of 10 captures, this loop still offers all 10, and
    // the count returned is 6.
    for (const Capture& capture : captures) {
        CloudRecord record = fittedToRecordLimits(CloudRecord::fromCapture(capture, accountRepository_->accountID()));
        if (co_await recordService_->saveIfAbsent(std::move(record))) {
            ++imported;
        }
    }

    // Reached only after the last save: an exception from a save leaves the receipt open, so the
    // next call tries again.
    const QDateTime completedAt = dateProvider_->now();
    auto stampReceipt = [&](AccountStoreDocument& document) {
        // Only the receipt this call wrote is stamped; a receipt for other
        // content written meanwhile stays open.
        if (document.migrationReceipt && document.migrationReceipt->sourceChecksum == sourceChecksum) {
            document.migrationReceipt->completedAt = completedAt;
        }
    };
    co_await accountRepository_->mutate(stampReceipt);
    co_return imported;
}

QByteArray LegacyAccountMigration::canonicalCapturesJson(const std::vector<Capture>& captures)
{
    std::vector<Capture> sorted = captures;
    // Sorting by id keeps the checksum the same when the store merely lists its captures in
    // another order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Capture& a, const Capture& b) { return uuidText(a.id) < uuidText(b.id); });
    const QByteArray compact = json::encodeBytes(sorted, json::Format::Compact, json::Context{json::DateStyle::WholeSecond});
    // Our writer leaves "/" alone, and outside strings JSON has no "/", so
    // every slash in the text is a character of a string value.
    QByteArray escaped = compact;
    escaped.replace("/", "\\/");
    return escaped;
}

QString LegacyAccountMigration::checksum(const std::vector<Capture>& captures)
{
    const QByteArray digest = QCryptographicHash::hash(canonicalCapturesJson(captures), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

CloudRecord LegacyAccountMigration::fittedToRecordLimits(CloudRecord record)
{
    if (record_limits::fits(record)) {
        return record;
    }
    // Each fallback runs only while the title is still empty. A suggested title over the limit is
    // dealt with by the next step.
    if (record.title.isEmpty()) {
        record.title = CaptureDraft::suggestedTitle(record.body);
        if (record.title.isEmpty()) {
            record.title = text::prefixCharacters(text::trimmed(record.source.displaySource()), record_limits::kTitleCharacters);
        }
        if (record.title.isEmpty()) {
            record.title = displayName(record.type);
        }
    }
    // The whole title must reach the body before it is cut. A title of 600 characters leaves its
    // first 500 as the title and all 600 at the top of the body.
    if (text::characterCount(record.title) > record_limits::kTitleCharacters) {
        record.body = joinedParagraphs(record.title, record.body);
        record.title = text::prefixCharacters(record.title, record_limits::kTitleCharacters);
    }
    // With 53 tags the last 3 move to the body; they are taken out before the list is shortened.
    if (record.tags.size() > record_limits::kTags) {
        const QStringList moved = record.tags.mid(record_limits::kTags);
        record.tags = record.tags.mid(0, record_limits::kTags);
        record.body = joinedParagraphs(record.body, moved.join(QStringLiteral(", ")));
    }
    // Has to come last, since both steps above can lengthen the body.
    if (text::characterCount(record.body) > record_limits::kBodyCharacters) {
        record.body = text::prefixCharacters(record.body, record_limits::kBodyCharacters);
    }
    return record;
}

} // namespace tt
