#pragma once

#include "app/model/model_state.h"
#include "app/model/record_delivery_queue.h"
#include "core/async/async_mutex.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>

namespace tt {

class AgentHandoff;
class CaptureService;
class CloudSync;
class LibraryService;
class SettingsService;

// The Notion side of the model: the connection, the library lists, the
// export of new records and the cascade of synchronised records into the
// Notion mirror.
class NotionLibrary final : public QObject {
public:
    NotionLibrary(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, AgentHandoff& handoff,
                  std::shared_ptr<CaptureService> captureService, std::shared_ptr<SettingsService> settingsService,
                  std::shared_ptr<LibraryService> library, std::chrono::milliseconds reloadDelay);

    QCoro::Task<void> loadLibrary();
    // Loads the library now and once more after the reload delay, when
    // Notion has indexed a page just delivered.
    QCoro::Task<void> refreshAfterDelivery();
    // Answers whether it linked pages to records: those links are local
    // changes a synchronisation pass still has to send.
    QCoro::Task<bool> reconcileNotionProjection();
    QCoro::Task<void> alignNotionSchemaIfConfigured();
    QCoro::Task<bool> provisionConnection(QString token, QString parentPageID);
    QCoro::Task<void> removeConnection();
    // Exports a new synchronised record once it is known to the backend
    // and links the page to it; skipped when Notion is not connected.
    QCoro::Task<void> exportToNotionIfConnected(CloudRecord record, DeliveryJobCancellation cancellation);

private:
    // Whether the account's store holds what the backend held at its latest
    // pull: a pull finished, and the latest one did not fail.
    QCoro::Task<bool> hasCompletePull();
    static QCoro::Task<void> reloadLater(QPointer<NotionLibrary> self, std::chrono::milliseconds delay);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    AgentHandoff& handoff_;
    std::shared_ptr<CaptureService> captureService_;
    std::shared_ptr<SettingsService> settingsService_;
    std::shared_ptr<LibraryService> library_;
    std::chrono::milliseconds reloadDelay_;
    // Shared with running passes, which may outlive the model.
    std::shared_ptr<AsyncMutex> projectionMutex_ = std::make_shared<AsyncMutex>();
};

} // namespace tt
