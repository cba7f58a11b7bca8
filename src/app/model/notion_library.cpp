/*
 * Fills the published task and bookmark lists from Notion or, when the account has a record
 * service, synchronises the records with a Notion mirror pass in between. It also exports single
 * records as pages and sets up, checks or removes the connection. Outcomes reach the window mainly
 * as published state and status texts. The mirror pass and the single export share one mutex and
 * read the records only while holding it, so they cannot both create a page for the same record.
 * Account data is reached through a reference and can change during a wait, so it is compared or
 * checked again afterwards.
 */
#include "app/model/notion_library.h"

#include "app/model/model_log.h"
#include "app/model/agent_handoff.h"
#include "app/model/cloud_sync.h"
#include "core/library/library_service.h"
#include "core/models/orlin_error.h"
#include "core/services/capture_service.h"
#include "core/services/settings_service.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/cloud_sync_service.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace tt {

namespace {

// An exception_ptr can only be inspected by rethrowing it, so the error is thrown again and sorted
// by type here. The pointer must not be null. An OrlinError of another kind, or a different
// exception type, gives false.
bool isCredentialProblem(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OrlinError& orlin) {
        return orlin.kind() == OrlinError::Case::keychainFailure ||
               orlin.kind() == OrlinError::Case::credentialNotFound;
    } catch (...) {
        return false;
    }
}

} // namespace

// Keeps references to the state, account, sync and handoff, so those four must outlive this
// object. The account is not copied: a service attached or replaced later is seen at the next read
// of account_.
NotionLibrary::NotionLibrary(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                             AgentHandoff& handoff, std::shared_ptr<CaptureService> captureService,
                             std::shared_ptr<SettingsService> settingsService, std::shared_ptr<LibraryService> library,
                             std::chrono::milliseconds reloadDelay)
    : published_(published), account_(account), sync_(sync), handoff_(handoff),
      captureService_(std::move(captureService)), settingsService_(std::move(settingsService)),
      library_(std::move(library)), reloadDelay_(reloadDelay)
{
}

// ---------------------------------------------------------------- library

QCoro::Task<void> NotionLibrary::loadLibrary()
{
    // This object may be destroyed while a co_await is suspended. The QPointer turns null then, so
    // it is tested after a wait before members are touched again.
    QPointer<NotionLibrary> self(this);
    if (published_.state().isLibraryLoading)
        co_return;
    // Set before the first suspension, so a second call made during the load sees the flag and
    // returns at once without waiting for the first. Paths that end with the object alive have to
    // clear it, or later loads would be refused.
    published_.publish(&ModelState::isLibraryLoading, true);
    if (account_.recordService) {
        try {
            // A failure here is only logged: the synchronisation and mirror steps below still run.
            co_await sync_.refreshCloudRecords();
        } catch (...) {
            logHandledFailure("list the account's records for the library");
        }
        if (!self)
            co_return;
        // Comes before the mirror pass because that pass asks hasCompletePull() and writes nothing
        // to Notion while the latest pull is missing or failed.
        co_await sync_.reconcileCloud(false);
        if (!self)
            co_return;
        co_await reconcileNotionProjection();
        if (!self)
            co_return;
        // Sends the page links the mirror pass may just have stored. The pass's answer is not
        // used, so this runs even when nothing was linked.
        co_await sync_.reconcileCloud(false);
        if (!self)
            co_return;
        co_await handoff_.reconcileAgentProgress(false);
        if (self)
            published_.publish(&ModelState::isLibraryLoading, false);
        co_return;
    }
    // Without destinations there is nothing to read from, and the lists are emptied so that rows
    // of an earlier connection do not stay on screen.
    if (!published_.state().destinations) {
        published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
        published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
        published_.publish(&ModelState::isLibraryLoading, false);
        co_return;
    }
    std::optional<LibraryExport> lists;
    try {
        lists = co_await library_->loadNotionExportIfConfigured();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // Only a missing or unreadable credential marks the token as gone and empties the lists.
        // Another error, such as a failed request, leaves the rows already shown and only sets the
        // status.
        if (isCredentialProblem(error)) {
            published_.publish(&ModelState::hasToken, false);
            published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
            published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
        }
        published_.setStatusFor(error);
        published_.publish(&ModelState::isLibraryLoading, false);
        co_return;
    }
    if (!self)
        co_return;
    // An empty result is not an empty library: the lists published earlier stay as they are.
    if (!lists) {
        published_.publish(&ModelState::isLibraryLoading, false);
        co_return;
    }
    published_.publish(&ModelState::notionTasks, std::move(lists->tasks));
    published_.publish(&ModelState::notionBookmarks, std::move(lists->bookmarks));
    published_.publish(&ModelState::hasToken, true);
    published_.clearStatusUnlessStorageProblem();
    co_await handoff_.reconcileAgentProgress(false);
    if (self)
        published_.publish(&ModelState::isLibraryLoading, false);
}

QCoro::Task<void> NotionLibrary::refreshAfterDelivery()
{
    co_await loadLibrary();
    reloadLater(QPointer<NotionLibrary>(this), reloadDelay_);
}

// Static, and handed a QPointer instead of using this, so the wait does not depend on the object
// still existing. If it is gone when the timer fires, nothing is loaded.
QCoro::Task<void> NotionLibrary::reloadLater(QPointer<NotionLibrary> self, std::chrono::milliseconds delay)
{
    // The timer lives in the coroutine's own frame, which keeps it alive until the wait is over.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    if (self)
        co_await self->loadLibrary();
}

// ---------------------------------------------------------------- Notion mirror

QCoro::Task<bool> NotionLibrary::reconcileNotionProjection()
{
    QPointer<NotionLibrary> self(this);
    // Remembers the service the pass began with. The later comparisons with account_.recordService
    // notice an account that was switched or detached during a wait, and stop before one account's
    // records are written for another.
    auto recordService = account_.recordService;
    if (!recordService)
        co_return false;
    const bool configured = co_await library_->isNotionConfigured();
    if (!self || !configured)
        co_return false;
    // Two passes (change hint, window, sync button) never run side by side:
    // the second waits and then works from the records as the first left them.
    auto mutex = projectionMutex_;
    // The guard locks through a local shared pointer, so the mutex survives even if this object is
    // destroyed meanwhile. The pointer is declared first and therefore released after the guard.
    auto guard = co_await mutex->lock();
    if (!self || account_.recordService != recordService)
        co_return false;
    const bool complete = co_await hasCompletePull();
    if (!self || !complete || account_.recordService != recordService)
        co_return false;
    bool linked = false;
    try {
        std::vector<CloudRecord> records;
        for (LocalRecordEnvelope& envelope : co_await recordService->records(true))
            records.push_back(std::move(envelope.record));
        const NotionReconciliationResult result = co_await library_->reconcileCloudRecords(std::move(records));
        // Uses only locals and does not test self, so pages already matched to records are still
        // linked when this object goes away midway. The flag is raised after a link is stored: if
        // the third of three links throws, the answer is still true and the first two get sent.
        for (const auto& [recordID, page] : result.linkedRecords) {
            co_await recordService->linkNotionPage(recordID, page.id, page.url);
            linked = true;
        }
        if (!self)
            co_return linked;
        co_await sync_.refreshCloudRecords();
        if (!self)
            co_return linked;
        // The status changes only if the pass altered something in Notion. With counts of 0, 0 and
        // 0 the previous text stays, even when existing pages were linked.
        if (result.createdCount + result.updatedCount + result.completedCount > 0)
            published_.setStatus(QStringLiteral("TackTrove changes cascaded to Notion."));
    } catch (...) {
        if (self)
            published_.setStatus(QStringLiteral("TackTrove is safe in the Cloud, but Notion reconciliation failed: ") +
                                 safeStatusText(std::current_exception()));
    }
    co_return linked;
}

QCoro::Task<bool> NotionLibrary::hasCompletePull()
{
    // Notion follows the records; records missing from a store that never
    // finished a pull, or older than the backend's after a failed one, would
    // write their stale state over the pages.
    auto syncService = account_.syncService;
    auto store = account_.repository;
    if (!syncService || !store)
        co_return true; // no backend: the store is all the account has
    // The optional has three outcomes: true or false is the answer as it stands, and a false ends
    // here without a look at the store. Only an empty value falls through to the reconciliation
    // time saved in the store's cursor.
    if (const std::optional<bool> pulled = syncService->lastPullSucceeded())
        co_return *pulled;
    try {
        co_return (co_await store->snapshot())->cursor.lastFullReconciliationAt.has_value();
    } catch (...) {
        // A store that cannot be read counts as incomplete, which holds the mirror pass back.
        logHandledFailure("read whether the account's store finished a pull");
        co_return false;
    }
}

QCoro::Task<void> NotionLibrary::exportToNotionIfConnected(CloudRecord record, DeliveryJobCancellation cancellation)
{
    QPointer<NotionLibrary> self(this);
    const bool configured = co_await captureService_->isNotionConfigured();
    if (!self || !configured || !account_.recordService)
        co_return;
    if (cancellation.isCancelled() || !sync_.ownsRecord(record))
        co_return;
    auto recordService = account_.recordService;
    // The projection passes create pages too: one of them at a time, and the
    // record is read again under the guard, so that it never gets a second
    // page. The guard is held until the new page is linked.
    auto mutex = projectionMutex_;
    auto guard = co_await mutex->lock();
    // The wait for the lock can be long, so cancellation and ownership are tested again before the
    // store is read.
    if (!self || cancellation.isCancelled() || !sync_.ownsRecord(record))
        co_return;
    // The store's own document, read in place: one record is looked for, the
    // account's thousands are neither copied nor sorted.
    auto store = account_.repository;
    if (!store)
        co_return;
    std::shared_ptr<const AccountStoreDocument> stored;
    try {
        stored = co_await store->snapshot();
    } catch (...) {
        logHandledFailure("read the account's store before a Notion export");
        co_return;
    }
    if (!self)
        co_return;
    // The iterator points into the snapshot held by stored, which must stay in scope through the
    // export loop below. A record that is absent or marked deleted is not exported.
    const auto current =
        std::find_if(stored->records.begin(), stored->records.end(), [&](const LocalRecordEnvelope& envelope) {
            return envelope.record.id == record.id && !envelope.record.deletedAt;
        });
    if (current == stored->records.end())
        co_return;
    // A mirror pass that held the lock earlier may have linked a page already, in which case there
    // is nothing left to create.
    if (current->record.notionPageID)
        co_return;
    // An export that ends pending made nothing in Notion (Notion asked us to
    // slow down, or the request never left): the job sends it again by
    // itself, each time when the application's Notion limiter lets it go.
    // An ambiguous or refused export ends failed and is left alone.
    constexpr int kExportAttempts = 5;
    Capture exported;
    // Sends at most five times: a fifth pending answer meets attempt >= 5 and leaves the loop.
    // Repeats use the same snapshot, so an edit made meanwhile is not part of them.
    for (int attempt = 1;; ++attempt) {
        exported = co_await captureService_->exportToNotion(current->record.capture());
        if (!self)
            co_return;
        if (exported.delivery != DeliveryState::pending || attempt >= kExportAttempts || cancellation.isCancelled()
            || !sync_.ownsRecord(record))
            break;
    }
    if (exported.delivery != DeliveryState::delivered) {
        published_.setStatus(QStringLiteral("Saved to TackTrove. The optional Notion export can be retried later."));
        co_return;
    }
    if (cancellation.isCancelled() || !sync_.ownsRecord(record))
        co_return;
    try {
        co_await recordService->linkNotionPage(record.id, exported.remotePageID, exported.remotePageURL);
        // Once the link is stored, a waiting pass will find the page ID, so the lock need not be
        // held through the refresh. If linking throws instead, the guard lets go when the
        // coroutine ends.
        guard.unlock();
        if (!self)
            co_return;
        co_await sync_.refreshCloudRecords();
    } catch (...) {
        logHandledFailure("link a record to its exported Notion page");
        if (self)
            published_.setStatus(
                QStringLiteral("Saved to TackTrove. Notion exported, but its link will reconcile later."));
        co_return;
    }
    if (!self)
        co_return;
    // The new link is so far a local change, and this pass sends it.
    co_await sync_.reconcileCloud(false);
    if (!self)
        co_return;
    published_.setStatus(QStringLiteral("Saved to TackTrove and exported to Notion."));
}

// ---------------------------------------------------------------- connection

QCoro::Task<void> NotionLibrary::alignNotionSchemaIfConfigured()
{
    QPointer<NotionLibrary> self(this);
    // Both the destinations and a saved token are needed to revalidate. If that fails, the
    // destinations published before remain and only the status tells of it.
    if (!published_.state().destinations)
        co_return;
    const bool token = co_await settingsService_->hasToken();
    if (!self || !token)
        co_return;
    try {
        DestinationSet refreshed = co_await settingsService_->revalidate();
        if (!self)
            co_return;
        published_.publish(&ModelState::destinations, std::optional<DestinationSet>(std::move(refreshed)));
        published_.publish(&ModelState::hasToken, true);
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
}

QCoro::Task<bool> NotionLibrary::provisionConnection(QString token, QString parentPageID)
{
    QPointer<NotionLibrary> self(this);
    published_.publish(&ModelState::isBusy, true);
    try {
        DestinationSet provisioned;
        // A blank token field means "keep the saved one". Spaces with hasToken true take the first
        // branch; the same spaces with hasToken false go to provisionAndSave() as typed.
        if (token.trimmed().isEmpty() && published_.state().hasToken)
            provisioned = co_await settingsService_->provisionUsingSavedToken(parentPageID);
        else
            provisioned = co_await settingsService_->provisionAndSave(token, parentPageID);
        // The connection has been made by now, so the answer is true even though nobody is left to
        // publish it.
        if (!self)
            co_return true;
        co_await sync_.refresh();
        if (!self)
            co_return true;
        published_.publish(&ModelState::hasToken, true);
        published_.setStatus(QStringLiteral("Created or connected ") + provisioned.tasks.dataSourceName +
                             QStringLiteral(" and ") + provisioned.bookmarks.dataSourceName + QStringLiteral("."));
        published_.publish(&ModelState::isBusy, false);
        co_return true;
    } catch (...) {
        if (self) {
            published_.setStatusFor(std::current_exception());
            published_.publish(&ModelState::isBusy, false);
        }
    }
    co_return false;
}

QCoro::Task<void> NotionLibrary::removeConnection()
{
    QPointer<NotionLibrary> self(this);
    published_.publish(&ModelState::isBusy, true);
    try {
        co_await settingsService_->removeConnection();
        if (!self)
            co_return;
        co_await sync_.refresh();
        if (!self)
            co_return;
        // No usable token is left behind: the window shows the disconnected
        // state now rather than at the next library load.
        published_.publish(&ModelState::hasToken, false);
        // Reached only when both the removal and the refresh succeeded. If either throws, hasToken
        // keeps its value and the error becomes the status.
        published_.setStatus(QStringLiteral("Notion connection removed."));
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
    // Success and handled failure both arrive here, so the busy flag is cleared in one place.
    if (self)
        published_.publish(&ModelState::isBusy, false);
}

} // namespace tt
