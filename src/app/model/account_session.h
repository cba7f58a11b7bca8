#pragma once

#include "app/model/model_state.h"
#include "core/url/url.h"

#include <QObject>
#include <QTimer>

#include <chrono>

#include <QCoro/QCoroTask>

namespace tt {

class AccountServiceStatus;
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
        // Absent for a hosted service, which is always there to be asked.
        std::shared_ptr<AccountServiceStatus> serviceStatus;
        // Where a service that sends no mail writes its links.
        std::optional<QString> linkLog;
    };

    // `authenticationCompleted` is the delegate's callback, read at every use.
    AccountSession(ModelPublisher& published, AttachedAccount& account, CloudSync& sync, NotionLibrary& library,
                   AgentHandoff& handoff, AgentAPIControl& agentAPI, RecordDeliveryQueue& deliveryQueue,
                   Services services, const std::function<void()>& authenticationCompleted);
    ~AccountSession() override;

    const std::optional<QString>& linkLog() const { return services_.linkLog; }

    // Never throws; failures end in the status line. `whenListed` is called
    // at most once: as soon as the account's records are listed from this
    // computer's store (or no account is signed in), before the backend is
    // first asked.
    QCoro::Task<void> load(std::function<void()> whenListed = {});
    std::optional<QUuid> attachedAccountID() const;

    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password);
    // Waits for the browser at most the time set below; ends earlier, as
    // cancelled, with cancelGoogleSignIn().
    QCoro::Task<void> startGoogleSignIn();
    void cancelGoogleSignIn();
    bool offersGoogleSignIn() const;
    void setGoogleSignInTimeout(std::chrono::milliseconds timeout) { googleTimeout_.setInterval(timeout); }
    QCoro::Task<void> handleAuthenticationCallback(Url url);
    QCoro::Task<void> sendPasswordRecovery(QString email);
    QCoro::Task<void> updatePassword(QString newPassword);
    QCoro::Task<void> signOut();
    QCoro::Task<void> deleteAccount();
    // Before the program ends: syncing stops and the account's store puts
    // everything it holds into its file. Never fails.
    QCoro::Task<void> closeAccountStore();

private:
    using AuthenticationOperation = std::function<QCoro::Task<AuthenticationState>()>;
    // Runs a sign-in, sign-up, callback or password change and attaches the
    // account it ends in; `completesSignIn` also tells the delegate and
    // aligns the Notion schema.
    QCoro::Task<void> performAuthentication(AuthenticationOperation operation,
                                            std::optional<QString> successMessage = std::nullopt,
                                            bool completesSignIn = true);
    // `whenListed`, if any, is called once the records are listed, before
    // the first pass with the backend.
    QCoro::Task<void> attachAccount(UserAccount user, std::function<void()> whenListed = {});
    // The first pass of an attached account and what follows it.
    QCoro::Task<void> finishAttaching(std::shared_ptr<AccountRecordRepository> store);
    // The same, started without waiting; its failure reaches the status line.
    QCoro::Task<void> finishAttachingLater(std::shared_ptr<AccountRecordRepository> store);
    // The browser part of a Google sign-in, while the sign-in form offers
    // to cancel it.
    QCoro::Task<AuthenticationState> waitForGoogle(std::shared_ptr<AuthenticationService> authentication);
    void detachAccount();
    void emptyAccountLists();
    // Publishes the service's state and the error's text after a failed
    // account action; a service that could not be started says why.
    void showFailure(const std::exception_ptr& error);
    // Tells the user an action waits for the account service to start.
    void announceWaitForService();
    void reportServiceStartFailure(const QString& reason);

    ModelPublisher& published_;
    AttachedAccount& account_;
    CloudSync& sync_;
    NotionLibrary& library_;
    AgentHandoff& handoff_;
    AgentAPIControl& agentAPI_;
    RecordDeliveryQueue& deliveryQueue_;
    Services services_;
    const std::function<void()>& authenticationCompleted_;
    QTimer googleTimeout_;
    bool googleTimedOut_ = false;
};

} // namespace tt
