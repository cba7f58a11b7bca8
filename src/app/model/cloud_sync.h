#pragma once

#include "app/model/model_state.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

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
        // Cascades the synchronised records into the Notion mirror.
        std::function<QCoro::Task<void>()> reconcileNotion;
        // Reads agent progress back; `recoverConversations` also looks for
        // conversation links that were never captured.
        std::function<QCoro::Task<void>(bool recoverConversations)> reconcileAgentProgress;
    };

    CloudSync(ModelPublisher& published, const AttachedAccount& account, std::shared_ptr<CaptureRepository> repository,
              std::shared_ptr<UserDefaults> defaults, std::shared_ptr<AccessibilityTrust> accessibility,
              Followers followers);

    static void restoreSettings(ModelState& state, const UserDefaults& defaults);
    // A synchronised record as a library row.
    static NotionListItem libraryItem(const CloudRecord& record);

    // Reloads the Notion connection, the account's records and the
    // accessibility state.
    QCoro::Task<void> refresh();
    // Publishes the account's records, open conflicts and library rows.
    QCoro::Task<void> refreshCloudRecords();
    QCoro::Task<void> reconcileCloud(bool force);
    QCoro::Task<void> syncNow();
    QCoro::Task<void> setCloudSyncEnabled(bool enabled);
    QCoro::Task<void> importLegacyRecords();
    QCoro::Task<void> resolveConflict(SynchronizationConflict conflict, bool keepLocal);

    void startObservationIfNeeded();
    void stopObservation();
    bool isObservingChangeHints() const { return observation_ != nullptr; }

    bool isSyncedToCloud() const;
    std::optional<RecordSyncState> syncState(const QUuid& recordID) const;
    // The listed record behind a library row's identifier.
    std::optional<CloudRecord> cloudRecord(const QString& itemID) const;
    bool ownsRecord(const CloudRecord& record) const;
    bool isAccessibilityTrusted() const;

private:
    static QCoro::Task<void> observeChangeHints(QPointer<CloudSync> self, std::shared_ptr<CloudSyncService> service,
                                                std::shared_ptr<bool> cancelled);
    void projectIntoLibrary();

    ModelPublisher& published_;
    const AttachedAccount& account_;
    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<AccessibilityTrust> accessibility_;
    Followers followers_;
    // The cancellation flag of the running change-hint observation.
    std::shared_ptr<bool> observation_;
    bool followUpRequested_ = false;
    bool followUpForced_ = false;
};

} // namespace tt
