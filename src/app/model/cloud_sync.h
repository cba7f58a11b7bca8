#pragma once

#include "app/model/model_state.h"
#include "core/async/monotonic_clock.h"

#include <QObject>
#include <QTimer>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tt {

class CaptureRepository;
class UserDefaults;

// The stored records of the model and their synchronisation with the
// backend: reloading what is stored, reconciliation passes (one at a time,
// with at most one follow-up), the change-hint loop, the sync switch, the
// import of older records and conflict resolution.
class CloudSync final : public QObject {
public:
    // The passes that follow a synchronisation, owned by later parts.
    struct Followers {
        // Cascades the synchronised records into the Notion mirror; answers
        // whether that changed records (pages linked) that still need a pass.
        std::function<QCoro::Task<bool>()> reconcileNotion;
        // Reads agent progress back; `recoverConversations` also looks for
        // conversation links that were never captured.
        std::function<QCoro::Task<void>(bool recoverConversations)> reconcileAgentProgress;
    };

    // `clock` paces the reopening of the change feed.
    CloudSync(ModelPublisher& published, const AttachedAccount& account, std::shared_ptr<CaptureRepository> repository,
              std::shared_ptr<UserDefaults> defaults, std::shared_ptr<AccessibilityTrust> accessibility,
              std::shared_ptr<MonotonicClock> clock, Followers followers);
    ~CloudSync() override;

    static void restoreSettings(ModelState& state, const UserDefaults& defaults);
    // A synchronised record as a library row.
    static NotionListItem libraryItem(const CloudRecord& record);

    // The library rows of one type of record, made from the record list
    // when asked and kept only while a caller holds them. Rows of a list
    // made from the last one (see CloudRecordList::updated) are the last
    // rows with only the touched records' rows made again, and say so (see
    // SharedList::step), so the library re-sorts only those.
    class RecordRows {
    public:
        explicit RecordRows(CaptureType type) : type_(type) {}
        SharedList<NotionListItem> get(const CloudRecordList& records) const;
        // The rows get() made of this very list, while a caller still holds
        // them; nothing otherwise (none are made).
        std::optional<SharedList<NotionListItem>> held(const CloudRecordList& records) const;

    private:
        CaptureType type_;
        mutable quint64 source_ = 0;
        mutable std::weak_ptr<const SharedList<NotionListItem>::Data> made_;
        // The record key of each row made (see CloudRecordList::keyOf).
        mutable std::vector<quint64> keys_;
        mutable quint64 revision_ = 0;
        mutable std::shared_ptr<const SharedList<NotionListItem>::Step> step_;
    };

    // The library's rows of one type: the account's records as rows, worked
    // out when asked and kept only while a caller holds them (a closed
    // library window leaves nothing of its thousands of rows behind), or
    // Notion's rows when no account with synchronised records is attached.
    SharedList<NotionListItem> libraryRows(CaptureType type) const;
    // Each listed task's row identifier and progress, without making rows.
    TaskProgressList taskProgress() const;

    // Reloads the Notion connection, the account's records and the
    // accessibility state.
    QCoro::Task<void> refresh();
    // Publishes the account's records, open conflicts and library rows.
    QCoro::Task<void> refreshCloudRecords();
    // The same once the event loop is free: the requests of one turn, and
    // those made while it runs, are answered by one reload each, so that a
    // burst of changes (agents filing records) is not a reload per change
    // and a change is acknowledged without waiting for the window. A
    // failure is shown in the status line.
    void requestRefresh();
    QCoro::Task<void> reconcileCloud(bool force);
    // The pass that follows a record stored in the background (an agent's
    // create, a capture's delivery): a pass like any other while records
    // sync; otherwise only the list follows, through requestRefresh, so
    // that a burst of creates does not make the whole list again per record.
    QCoro::Task<void> reconcileAfterBackgroundChange();
    QCoro::Task<void> syncNow();
    QCoro::Task<void> setCloudSyncEnabled(bool enabled);
    QCoro::Task<void> importLegacyRecords();
    QCoro::Task<void> resolveConflict(SynchronizationConflict conflict, bool keepLocal);

    void startObservationIfNeeded();
    // The account service was restarted: the change feed is opened again at
    // once instead of at its next try.
    void serviceAnswersAgain();
    void stopObservation();
    void setChangeFeedDown(bool down);
    // The account is being detached: its observation and passes end, and
    // nothing they still receive is applied.
    void forgetAccount();
    bool isObservingChangeHints() const { return observation_ != nullptr; }
    // The pause before the change feed is opened again after `quietAttempts`
    // openings in a row that brought nothing: 1 s (also after a feed that
    // worked for a while), doubling from the second quiet attempt on, at
    // most 5 minutes.
    static std::chrono::milliseconds observationRetryDelay(int quietAttempts);

    bool isSyncedToCloud() const;
    // Records whose change waits to reach the backend (queued, on its way,
    // or refused), conflicts aside.
    std::size_t changesWaiting() const;
    std::optional<RecordSyncState> syncState(const QUuid& recordID) const;
    // The listed record behind a library row's identifier.
    std::optional<CloudRecord> cloudRecord(const QString& itemID) const;
    bool ownsRecord(const CloudRecord& record) const;
    bool isAccessibilityTrusted() const;

private:
    static QCoro::Task<void> observeChangeHints(QPointer<CloudSync> self, std::shared_ptr<CloudSyncService> service,
                                                std::shared_ptr<bool> cancelled, std::stop_token feedStop,
                                                std::shared_ptr<MonotonicClock> clock);
    // A change hint asks for a round of passes (backend, Notion, and the
    // backend again when Notion linked pages). Hints that arrive during a
    // round, however many, ask for one more round after it: a burst of
    // changes costs two rounds, not one per change. A round for a feed that
    // (re)joined sends every queued change at once, whatever its retry
    // time: the backend evidently answers again.
    void requestHintRound(std::shared_ptr<bool> cancelled, bool sendEveryQueued);
    static QCoro::Task<void> runHintRounds(QPointer<CloudSync> self, std::shared_ptr<bool> cancelled);
    // One round of passes, for a hint and for "Sync Now" alike: the
    // backend, Notion, and the backend again when Notion linked pages (always
    // when `force`d). Ends early once `self` is gone or `cancelled` is set.
    // `listAtOnce`: see reconcilePasses.
    static QCoro::Task<void> runPasses(QPointer<CloudSync> self, bool force, bool listAtOnce,
                                       std::shared_ptr<bool> cancelled);
    // Passes as reconcileCloud makes them; the list follows each of them
    // when `listAtOnce` (someone waits to see it), otherwise the passes
    // followed by another ask for it through requestRefresh, and only the
    // last one makes it before it returns.
    QCoro::Task<void> reconcilePasses(bool force, bool listAtOnce);
    void projectIntoLibrary();
    static QCoro::Task<void> runRequestedRefreshes(QPointer<CloudSync> self);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<AccessibilityTrust> accessibility_;
    std::shared_ptr<MonotonicClock> clock_;
    Followers followers_;
    // The cancellation flag of the running change-hint observation, and
    // what ends its feed (a feed waits for the next change otherwise).
    std::shared_ptr<bool> observation_;
    std::stop_source feedStop_;
    bool followUpRequested_ = false;
    bool followUpForced_ = false;
    bool hintRoundRunning_ = false;
    bool hintRoundRequested_ = false;
    bool hintRoundForced_ = false;
    // A reload was asked for (see requestRefresh), and one is on its way.
    bool refreshWanted_ = false;
    bool refreshScheduled_ = false;
    // A failed pass leaves its changes backed off, and nothing else may come
    // to start another one (no change, no hint from a feed that already
    // joined): one more pass is asked for after a pause.
    void retryAfterFailedPass();
    bool retryScheduled_ = false;
    // A change backed off after a failed attempt is sent at its time even
    // when the passes since (another change's, a hint's) succeeded: they
    // found it not yet due and left it queued, and may be the last ones.
    void retryWhenDue(std::chrono::milliseconds wait);
    QTimer* waitingChanges_ = nullptr;
    std::optional<std::chrono::milliseconds> lastRequestedRefresh_;
    static constexpr std::chrono::milliseconds kRefreshSpacing{200};
    // A reload that waits its spacing is put off again, up to so many times,
    // while more requests arrive: a burst's list is made about every two
    // seconds, and once more when it ends.
    static constexpr int kMostRefreshPostponements = 9;
    bool refreshPostponable_ = false;
    int requestsWhileWaiting_ = 0;
    int refreshPostponements_ = 0;
    RecordRows taskRows_{CaptureType::task};
    RecordRows bookmarkRows_{CaptureType::bookmark};
    // The store the published record list was made from, at which of its
    // revisions, and that list's own revision: while both still hold, the
    // next list is made from it with what the store says changed since.
    std::weak_ptr<AccountRecordRepository> listedFrom_;
    // How many of the published list's records wait to reach the backend,
    // and how many are not synchronised, for the list of that revision:
    // the status is asked after every change of the model, and counting a
    // large account's records each time cost more than the change.
    struct SyncTally {
        quint64 revision = 0;
        std::size_t waiting = 0;
        std::size_t unsynchronised = 0;
    };
    const SyncTally& syncTally() const;
    mutable std::optional<SyncTally> syncTally_;
    std::optional<quint64> listedStoreRevision_;
    quint64 listedRevision_ = 0;
};

} // namespace tt
