#pragma once

#include "core/async/async_mutex.h"
#include "core/models/capture.h"
#include "core/models/cloud_record.h"
#include "core/models/library_items.h"
#include "core/models/notion_destinations.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/interfaces/notion_servicing.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// The two Notion databases as the library shows them, each list exactly as
// the Notion client returned it.
struct LibraryExport {
    std::vector<NotionListItem> tasks;
    std::vector<NotionListItem> bookmarks;

    bool operator==(const LibraryExport&) const = default;
};

// The library window's door to Notion: reads the tasks and bookmarks
// databases back, edits single properties of one page, and brings both
// databases in line with the account's cloud records.
//
// It owns no data. Every call reads the saved connection from the capture
// store and the token from the credential store afresh, so a connection or
// token changed in Settings is used by the very next call. Page identifiers
// and values reach the Notion client unchanged.
//
// Page edits and loads may interleave at their waits; they share no state.
// Reconciliations run one at a time (see reconcileCloudRecords).
class LibraryService {
public:
    // No I/O. `timeZone` decides which calendar day a due date falls on
    // when a record is compared with its page.
    LibraryService(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CredentialStore> credentialStore,
                   std::shared_ptr<NotionServicing> notion, QTimeZone timeZone = QTimeZone::systemTimeZone());
    LibraryService(const LibraryService&) = delete;
    LibraryService& operator=(const LibraryService&) = delete;

    // Both databases, done pages included, read concurrently. Throws
    // destinationNotConfigured without a saved connection, credentialNotFound
    // without a token, or what the store, the credential store or either read
    // threw; never a partial result.
    QCoro::Task<LibraryExport> loadAll();

    // None while Notion is not set up (no request is made); otherwise
    // loadAll().
    QCoro::Task<std::optional<LibraryExport>> loadNotionExportIfConfigured();

    // Makes both databases mirror the records (deleted and done ones
    // included): creates missing pages, links records to their pages,
    // rewrites pages that differ, ticks Done or trashes the pages of closed
    // records (and of no other page), then repairs both schemas. Returns the links of records that got a page in this call.
    // A failure ends the call and returns nothing; Notion keeps the changes
    // made before it. A call waits for any reconciliation still running, so
    // that two passes never create a page each for the same record.
    QCoro::Task<NotionReconciliationResult> reconcileCloudRecords(std::vector<CloudRecord> records);

    // Whether a page edit can be attempted at all: a saved connection and a
    // non-empty token. Never throws; any failure answers false.
    QCoro::Task<bool> isNotionConfigured();

    // setDone and deletePage need only a token; they work on any page the
    // token reaches, with or without a saved connection.
    QCoro::Task<void> setDone(QString pageID, bool isDone);
    // Moves the page to the Notion trash.
    QCoro::Task<void> deletePage(QString pageID);
    // Priority, due date and progress always concern the tasks database.
    QCoro::Task<void> updateTaskPriority(QString pageID, TaskPriority priority);
    // None clears the page's due date.
    QCoro::Task<void> updateTaskDueDate(QString pageID, std::optional<QDateTime> dueDate);
    QCoro::Task<void> updateTaskProgress(QString pageID, TaskProgress progress);
    QCoro::Task<void> updateLabels(QString pageID, CaptureType type, std::vector<RecordLabel> labels);
    QCoro::Task<void> updateDetails(QString pageID, RecordDetailsUpdate details);

    // The page's key: 32 lower-case hexadecimal digits without dashes, read
    // as the Notion client reads ids and links (a link's last path segment,
    // never its query). Text with fewer ASCII digits gives its last 32
    // hexadecimal digits, full-width ones folded to ASCII, or all of them.
    static QString normalizedPageID(const QString& pageIDOrURL);

private:
    struct UpdateContext {
        DestinationConfiguration destination;
        QString token;
    };
    class PageIndex;

    QCoro::Task<DestinationSet> connection();
    QCoro::Task<QString> requiredToken();
    QCoro::Task<UpdateContext> updateContext(CaptureType type);
    QCoro::Task<LibraryExport> fetchBoth(DestinationSet destinations, QString token, bool includeDone);
    QCoro::Task<NotionReconciliationResult> reconcile(std::vector<CloudRecord> records);

    static const NotionListItem* uniqueMatch(const CloudRecord& record, const PageIndex& index);
    bool matches(const CloudRecord& record, const NotionListItem& page) const;
    bool sameDay(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) const;

    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<CredentialStore> credentialStore_;
    std::shared_ptr<NotionServicing> notion_;
    QTimeZone timeZone_;
    AsyncMutex reconcileMutex_;
};

} // namespace tt
