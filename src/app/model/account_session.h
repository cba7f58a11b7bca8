#pragma once

#include "app/model/model_state.h"
#include "core/url/url.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace tt {

class AgentAPIControl;
class AgentHandoff;
class AuthenticationService;
class CaptureRepository;
class CloudRecordTransport;
class CloudSync;
class DateProviding;
class DeliveryCoordinator;
class NotionLibrary;
class RecordDeliveryQueue;
class UUIDProviding;

// Signing in and out and the account's services: restoring the session at
// start, attaching the per-account group (record store, record service,
// sync, older-record import, AI providers) and detaching it again.
class AccountSession final : public QObject {
public:
    struct Services {
        std::shared_ptr<AuthenticationService> authentication;
        std::shared_ptr<DeliveryCoordinator> deliveryCoordinator;
        std::shared_ptr<CaptureRepository> captureRepository;
        // Absent when the backend is not available: records stay local.
        std::shared_ptr<CloudRecordTransport> cloudTransport;
        std::function<std::shared_ptr<AccountRecordRepository>(QUuid accountID)> makeAccountRepository;
        std::shared_ptr<DateProviding> dateProvider;
        std::shared_ptr<UUIDProviding> uuidProvider;
    };

    // `authenticationCompleted` is the delegate's callback, read at every use.
    AccountSession(ModelPublisher& published, AttachedAccount& account, CloudSync& sync, NotionLibrary& library,
                   AgentHandoff& handoff, AgentAPIControl& agentAPI, RecordDeliveryQueue& deliveryQueue,
                   Services services, const std::function<void()>& authenticationCompleted);

    // Never throws; failures end in the status line.
    QCoro::Task<void> load();
    std::optional<QUuid> attachedAccountID() const;

    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password);
    QCoro::Task<void> startGoogleSignIn();
    QCoro::Task<void> handleAuthenticationCallback(Url url);
    QCoro::Task<void> sendPasswordRecovery(QString email);
    QCoro::Task<void> updatePassword(QString newPassword);
    QCoro::Task<void> signOut();
    QCoro::Task<void> deleteAccount();

private:
    using AuthenticationOperation = std::function<QCoro::Task<AuthenticationState>()>;
    // Runs a sign-in, sign-up, callback or password change and attaches the
    // account it ends in; `completesSignIn` also tells the delegate and
    // aligns the Notion schema.
    QCoro::Task<void> performAuthentication(AuthenticationOperation operation,
                                            std::optional<QString> successMessage = std::nullopt,
                                            bool completesSignIn = true);
    QCoro::Task<void> attachAccount(UserAccount user);
    void detachAccount();
    void emptyAccountLists();
    // Publishes the service's state and the error's text after a failed
    // account action.
    void showFailure(const std::exception_ptr& error);

    ModelPublisher& published_;
    AttachedAccount& account_;
    CloudSync& sync_;
    NotionLibrary& library_;
    AgentHandoff& handoff_;
    AgentAPIControl& agentAPI_;
    RecordDeliveryQueue& deliveryQueue_;
    Services services_;
    const std::function<void()>& authenticationCompleted_;
};

} // namespace tt
