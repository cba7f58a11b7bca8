#pragma once

#include "core/async/async_mutex.h"
#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/base/error.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/interfaces/date_providing.h"
#include "core/services/interfaces/notion_servicing.h"
#include "core/services/interfaces/uuid_providing.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace tt {

class DeliveryCoordinator;

// Notion made the page (or may have made it: an ambiguous answer) but the
// store would not take the resulting capture, not even on a second try.
// Carries that capture, so that the page reference or the ambiguous attempt
// is not lost, and the store's own error. Its text is the store error's text.
class DeliveryNotRecordedError : public Error {
public:
    DeliveryNotRecordedError(Capture delivered, std::exception_ptr cause);

    const Capture& capture() const { return capture_; }
    const std::exception_ptr& cause() const { return cause_; }

    QString errorDescription() const override;

private:
    Capture capture_;
    std::exception_ptr cause_;
};

// Turns drafts into stored captures and delivers captures to Notion, keeping
// every attempt on the capture itself. A delivery ends as the capture's state
// and newest attempt; it fails toward the caller only when Notion made (or
// may have made) the page and the store refused the result
// (DeliveryNotRecordedError).
//
// Deliveries of one capture never overlap: a call for a capture that is
// being delivered in the same way waits for that delivery and answers with
// its result, so one request never makes two pages.
class CaptureService {
public:
    static constexpr std::size_t kAttemptLimit = 20;

    CaptureService(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CredentialStore> credentialStore,
                   std::shared_ptr<NotionServicing> notion, std::shared_ptr<DateProviding> dateProvider,
                   std::shared_ptr<UUIDProviding> uuidProvider);
    CaptureService(const CaptureService&) = delete;
    CaptureService& operator=(const CaptureService&) = delete;

    // enqueue(), then a delivery with the states written to the store when
    // a Notion connection and a token exist.
    QCoro::Task<Capture> confirm(CaptureDraft draft);
    // As confirm(draft) when exportToNotion is true; otherwise only enqueue().
    QCoro::Task<Capture> confirm(CaptureDraft draft, bool exportToNotion);

    // Destinations saved and a non-empty token readable; any failure is "no".
    QCoro::Task<bool> isNotionConfigured();

    // Validates the draft, stores the new pending capture and returns it.
    QCoro::Task<Capture> enqueue(CaptureDraft draft);

    // Delivers the capture and writes its delivery states to the store.
    QCoro::Task<Capture> attemptDelivery(Capture capture);
    // Delivers a capture that is not kept in the local store; the store is
    // only read (for the destinations).
    QCoro::Task<Capture> exportToNotion(Capture capture);

private:
    friend class DeliveryCoordinator;

    // The per-capture guard: the deliveries of one capture, and what the
    // delivery coordinator does around a retry or a delete, run one at a time.
    struct Lane {
        AsyncMutex mutex;
        quint64 acquisitions = 0;
        struct Outcome {
            quint64 serial = 0;
            bool persisting = false;
            std::optional<Capture> capture;
            std::exception_ptr error;
        };
        std::optional<Outcome> last;
    };

    class LaneLock {
    public:
        LaneLock(CaptureService* service, QUuid id, std::shared_ptr<Lane> lane, AsyncLockGuard guard, quint64 serial);
        LaneLock(LaneLock&&) noexcept = default;
        LaneLock& operator=(LaneLock&&) = delete;
        LaneLock(const LaneLock&) = delete;
        LaneLock& operator=(const LaneLock&) = delete;
        ~LaneLock();

        // What this holder's work ended with, for callers that join it.
        void publish(bool persisting, std::optional<Capture> capture, std::exception_ptr error);

    private:
        CaptureService* service_;
        QUuid id_;
        std::shared_ptr<Lane> lane_;
        AsyncLockGuard guard_;
        quint64 serial_;
    };

    // Waits until no other holder works on capture `id`. When `joined` is
    // given and a holder was at work on arrival, it receives what that holder
    // (or a later one) published.
    QCoro::Task<LaneLock> lockCapture(QUuid id, std::optional<Lane::Outcome>* joined = nullptr);

    QCoro::Task<Capture> deliver(Capture capture, bool persistingDeliveryState);
    // The delivery itself, for a caller that holds the capture's lane.
    QCoro::Task<Capture> deliverHoldingLane(Capture capture, bool persistingDeliveryState);
    // The final write of a delivery that made, or may have made, a page:
    // tried twice, then reported.
    QCoro::Task<void> recordDelivered(Capture capture);

    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<CredentialStore> credentialStore_;
    std::shared_ptr<NotionServicing> notion_;
    std::shared_ptr<DateProviding> dateProvider_;
    std::shared_ptr<UUIDProviding> uuidProvider_;

    std::map<QUuid, std::shared_ptr<Lane>> lanes_;
};

} // namespace tt
