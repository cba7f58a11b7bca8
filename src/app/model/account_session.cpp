/*
 * Takes an account through its life in the program: restoring the session, signing in, attaching
 * the account's record store, and detaching it on sign-out or deletion. Sign-in, sign-up, Google,
 * callback and password changes all run through `performAuthentication`, which publishes the new
 * state, attaches the account and then syncs. The attached store and services live in `account_`,
 * which this class holds by reference, and results reach the user through `published_`. The work
 * is done in coroutines, so after a wait the code checks that this object still exists and, while
 * attaching, that the same store is still attached.
 */
#include "app/model/account_session.h"
#include "app/model/model_log.h"

#include "app/model/agent_api_control.h"
#include "app/model/agent_handoff.h"
#include "app/model/cloud_sync.h"
#include "app/model/notion_library.h"
#include "app/model/record_delivery_queue.h"
#include "core/agents/ai_provider_service.h"
#include "core/models/commercial_error.h"
#include "core/services/authentication_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/interfaces/account_record_repository.h"
#include "core/services/interfaces/account_service_status.h"
#include "core/sync/legacy_capture_import.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/cloud_sync_service.h"

#include <QPointer>

namespace tt {

AccountSession::AccountSession(ModelPublisher& published, AttachedAccount& account, CloudSync& sync,
                               NotionLibrary& library, AgentHandoff& handoff, AgentAPIControl& agentAPI,
                               RecordDeliveryQueue& deliveryQueue, Services services,
                               const std::function<void()>& authenticationCompleted)
    : published_(published), account_(account), sync_(sync), library_(library), handoff_(handoff),
      agentAPI_(agentAPI), deliveryQueue_(deliveryQueue), services_(std::move(services)),
      authenticationCompleted_(authenticationCompleted)
{
    googleTimeout_.setSingleShot(true);
    googleTimeout_.setInterval(std::chrono::minutes(5));
    // Only sets the flag and cancels. The cancelled wait then ends in `waitForGoogle`, and
    // `startGoogleSignIn` turns the flag into a message.
    connect(&googleTimeout_, &QTimer::timeout, this, [this] {
        googleTimedOut_ = true;
        services_.authentication->cancelGoogleSignIn();
    });
    if (services_.serviceStatus) {
        services_.serviceStatus->setStartFailedHandler(
            [this](const QString& reason) { reportServiceStartFailure(reason); });
        services_.serviceStatus->setAnswersAgainHandler([this] { sync_.serviceAnswersAgain(); });
    }
}

AccountSession::~AccountSession()
{
    // The handlers capture `this`, and the status object is shared with others that may keep it
    // alive longer, so they are replaced with empty ones.
    if (services_.serviceStatus) {
        services_.serviceStatus->setStartFailedHandler({});
        services_.serviceStatus->setAnswersAgainHandler({});
    }
}

void AccountSession::announceWaitForService()
{
    // Says nothing unless the service is still starting. `performAuthentication` clears the
    // message again once its operation returns.
    if (services_.serviceStatus && services_.serviceStatus->isStarting())
        published_.publish(&ModelState::authenticationMessage,
                           std::optional<QString>(QStringLiteral("Starting the account service…")));
}

void AccountSession::reportServiceStartFailure(const QString& reason)
{
    // Signed out, the user looks at the sign-in form; signed in, at the
    // library, whose status line tells that syncing cannot go on.
    if (published_.isSignedIn())
        published_.setStatus(reason);
    else
        published_.publish(&ModelState::authenticationMessage, std::optional<QString>(reason));
}

std::optional<QUuid> AccountSession::attachedAccountID() const
{
    if (!account_.repository)
        return std::nullopt;
    return account_.repository->accountID();
}

// Restores the saved session and publishes it. Without an account the lists are emptied and
// `whenListed` runs at once; with one, the callback goes to `attachAccount`, which runs it when
// the local records have been published. Recovery, sync, storage notices and the Notion schema
// check follow in that order.
QCoro::Task<void> AccountSession::load(std::function<void()> whenListed)
{
    // Turns null when this object is destroyed during a wait. It is tested before any member is
    // used again.
    QPointer<AccountSession> self(this);
    const AuthenticationState state = co_await services_.authentication->restore();
    if (!self)
        co_return;
    published_.publish(&ModelState::authenticationState, state);
    const std::optional<UserAccount> account = state.account();
    if (!account) {
        published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
        published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
        if (whenListed)
            whenListed();
        co_return;
    }
    co_await attachAccount(*account, std::move(whenListed));
    if (!self)
        co_return;
    try {
        // Deliveries cut short by an earlier run are recovered before the refresh.
        co_await services_.deliveryCoordinator->recoverInterruptedDeliveries();
        if (!self)
            co_return;
        co_await sync_.refresh();
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
        // A failure here ends the load, so its status message is not replaced by the notices below
        // and the schema check does not run.
        co_return;
    }
    if (!self)
        co_return;
    // Both are taken, so that neither is told later out of its place.
    const bool restored = account_.repository && account_.repository->takeRestoredFromBackup();
    const bool keptAside = account_.repository && account_.repository->takeChangesKeptAside();
    // What keeps every change from being stored is told first: the user can
    // do something about it.
    const std::exception_ptr storage = account_.repository ? account_.repository->takeStorageProblem() : nullptr;
    // One notice at most is shown. If there is a storage problem and a restored backup as well,
    // only the storage problem is told.
    if (storage)
        published_.setStatusFor(storage);
    else if (restored)
        published_.setStatus(QStringLiteral("TackTrove restored your records from the backup copy."));
    else if (keptAside)
        published_.setStatus(QStringLiteral(
            "TackTrove could not read some of your latest changes and kept them aside in your records folder."));
    co_await library_.alignNotionSchemaIfConfigured();
}

// Makes `user` the attached account in stages, publishing each result as it arrives: AI provider,
// old records to import, local records, then the first cloud pass. Failures to read optional
// details are logged and replaced with defaults, so they do not stop the attaching. If another
// account is attached during a wait, the rest is abandoned.
QCoro::Task<void> AccountSession::attachAccount(UserAccount user, std::function<void()> whenListed)
{
    QPointer<AccountSession> self(this);
    // The account is already attached, so nothing is rebuilt. `whenListed` is not called on this
    // path.
    if (account_.repository && account_.repository->accountID() == user.id)
        co_return;
    // Clears the previous account before the new store goes in; done later, it would wipe the new
    // one.
    detachAccount();

    auto store = services_.makeAccountRepository(user.id);
    auto recordService =
        std::make_shared<CloudRecordService>(store, services_.dateProvider, services_.uuidProvider);
    // Set before the first wait, because `stillAttached` compares against it. Stores are compared
    // by pointer, so the same user attached anew counts as a different attachment.
    account_.repository = store;
    account_.recordService = recordService;
    // Every wait below may end after another account attached.
    const auto stillAttached = [&self, &store, this] { return self && account_.repository == store; };

    auto providers =
        std::make_shared<AIProviderService>(store, handoff_.providerAdapters(), services_.dateProvider);
    account_.aiProviders = providers;
    // A preference that cannot be read counts as no active provider.
    AIProviderKind active = AIProviderKind::none;
    try {
        active = (co_await providers->preference()).activeProvider;
    } catch (...) {
        logHandledFailure("read the account's AI provider preference");
        active = AIProviderKind::none;
    }
    if (!stillAttached())
        co_return;
    published_.publish(&ModelState::activeAIProvider, active);

    co_await handoff_.refreshAIProviderAvailability();
    if (!stillAttached())
        co_return;

    auto migration =
        std::make_shared<LegacyAccountMigration>(services_.captureRepository, store, recordService,
                                                 services_.dateProvider);
    account_.legacyMigration = migration;
    qint64 count = 0;
    try {
        // On failure the count becomes 0, which also keeps the import offer below from showing.
        count = co_await migration->availableRecordCount();
    } catch (...) {
        logHandledFailure("count the records left to import");
        count = 0;
    }
    if (!stillAttached())
        co_return;
    published_.publish(&ModelState::legacyImportCount, count);

    // A receipt that cannot be read counts as absent, so the import is still offered if records
    // are waiting.
    bool hasReceipt = false;
    try {
        hasReceipt = (co_await store->snapshot())->migrationReceipt.has_value();
    } catch (...) {
        logHandledFailure("read the account's import receipt");
        hasReceipt = false;
    }
    if (!stillAttached())
        co_return;
    // Three waiting records and no receipt show the offer; no waiting records, or a receipt, hide
    // it.
    published_.publish(&ModelState::showsLegacyImport, published_.state().legacyImportCount > 0 && !hasReceipt);

    // Without a transport no sync service is made, and `finishAttaching` skips its cloud pass.
    if (services_.cloudTransport) {
        account_.syncService =
            std::make_shared<CloudSyncService>(store, services_.cloudTransport, services_.dateProvider,
                                               services_.uuidProvider);
        sync_.startObservationIfNeeded();
    }

    // A failure is only logged, so that `whenListed` still runs below and the caller is not left
    // waiting.
    try {
        co_await sync_.refreshCloudRecords();
    } catch (...) {
        logHandledFailure("refresh the account's records");
    }
    if (!stillAttached())
        co_return;
    // What this computer holds can be shown now: the backend may be slow to
    // answer, or not answer at all, and the first pass waits for it.
    if (whenListed)
        whenListed();
    // `attachAccount` returns here without waiting for the first pass, so its callers go on while
    // that pass is still under way.
    if (services_.serviceStatus && services_.serviceStatus->isStarting()) {
        // The account service is still starting: the library shows the
        // local store now, and the first pass follows once it answers.
        finishAttachingLater(store);
        co_return;
    }
    co_await finishAttaching(store);
}

// `attachAccount` starts this without awaiting it, so an exception would reach nobody. Failures
// are therefore caught here, shown as the status and logged.
QCoro::Task<void> AccountSession::finishAttachingLater(std::shared_ptr<AccountRecordRepository> store)
{
    QPointer<AccountSession> self(this);
    try {
        co_await finishAttaching(std::move(store));
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
        logHandledFailure("finish attaching the account once the account service answered");
    }
}

// The part of attaching that may need the account service. `store` tells which attachment this run
// belongs to: once `account_` holds another one, the remaining steps are dropped.
QCoro::Task<void> AccountSession::finishAttaching(std::shared_ptr<AccountRecordRepository> store)
{
    QPointer<AccountSession> self(this);
    const auto stillAttached = [&self, &store, this] { return self && account_.repository == store; };
    if (account_.syncService) {
        co_await sync_.reconcileCloud(true);
        if (!stillAttached())
            co_return;
    }
    // Runs after the cloud pass, so it works on records that have already been reconciled.
    co_await handoff_.migrateProductivityMetadata();
    if (!stillAttached())
        co_return;
    // Comes last, so the agent API is not activated before the reconciling and the migration are
    // over.
    co_await agentAPI_.activateIfEnabled();
}

QCoro::Task<void> AccountSession::closeAccountStore()
{
    // The store keeps recent changes in a journal beside its file; another
    // version of the program reads the file alone. Nothing is pushed or
    // pulled from here on, so nothing lands in the journal after the fold.
    const std::shared_ptr<AccountRecordRepository> store = account_.repository;
    // Stops syncing before the wait below. The local `store` keeps the repository alive through
    // that wait, even if the account is detached meanwhile.
    sync_.forgetAccount();
    if (!store)
        co_return;
    try {
        co_await store->clearMemoryCache();
    } catch (...) {
        // The journal stays, and the next start reads it with the file.
        logHandledFailure("fold the account store before the program ends");
    }
}

// Stops the work that depends on the account, then drops the account, then publishes empty values.
// The order matters: deliveries, agent API and sync are told to stop while `account_` is still
// filled. With no account attached it just publishes the empty values again.
void AccountSession::detachAccount()
{
    deliveryQueue_.cancelAll();
    agentAPI_.suspend();
    sync_.forgetAccount();
    // Gives up this session's share of the store and services. A coroutine still holding the old
    // store keeps it alive, but finds that it is no longer the attached one.
    account_ = AttachedAccount{};
    published_.publish(&ModelState::activeAIProvider, AIProviderKind::none);
    published_.publish(&ModelState::aiProviderAvailability, std::map<AIProviderKind, AIProviderAvailability>{});
    published_.publish(&ModelState::cloudRecords, std::vector<LocalRecordEnvelope>{});
    published_.publish(&ModelState::syncConflicts, std::vector<SynchronizationConflict>{});
    published_.publish(&ModelState::showsLegacyImport, false);
    published_.publish(&ModelState::legacyImportCount, qint64(0));
}

// Kept apart from `detachAccount` because `attachAccount` calls that one too, and there the Notion
// lists are left as they are. Sign-out and account deletion call both.
void AccountSession::emptyAccountLists()
{
    published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
    published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
    published_.publish(&ModelState::destinations, std::optional<DestinationSet>{});
}

void AccountSession::showFailure(const std::exception_ptr& error)
{
    // The state is read from the service again, so what is shown matches what the service holds
    // after the failure.
    published_.publish(&ModelState::authenticationState, services_.authentication->state());
    std::optional<QString> startFailure;
    if (services_.serviceStatus)
        startFailure = services_.serviceStatus->startFailure();
    // If the account service could not start, that reason is shown in place of the operation's own
    // error, which would only be a consequence of it.
    published_.publish(&ModelState::authenticationMessage,
                       std::optional<QString>(startFailure.value_or(safeStatusText(error))));
}

// ---------------------------------------------------------------- account actions

QCoro::Task<void> AccountSession::performAuthentication(AuthenticationOperation operation,
                                                        std::optional<QString> successMessage, bool completesSignIn)
{
    // The common path of the account actions. It marks the form busy, runs `operation`, publishes
    // the state it returns and, if that state has an account, attaches and syncs it. An exception
    // from any of these steps, not just from the operation, ends in `showFailure`.
    QPointer<AccountSession> self(this);
    published_.publish(&ModelState::isAuthenticating, true);
    published_.publish(&ModelState::authenticationMessage, std::optional<QString>{});
    announceWaitForService();
    try {
        const AuthenticationState state = co_await operation();
        // Takes away the notice that the service is starting. This has to come before the success
        // message, or it would erase that message.
        if (self && services_.serviceStatus)
            published_.publish(&ModelState::authenticationMessage, std::optional<QString>{});
        if (!self)
            co_return;
        published_.publish(&ModelState::authenticationState, state);
        if (successMessage)
            published_.publish(&ModelState::authenticationMessage, successMessage);
        // An operation can succeed without leaving an account signed in; then there is nothing to
        // attach or sync.
        if (const std::optional<UserAccount> account = state.account()) {
            co_await attachAccount(*account);
            if (!self)
                co_return;
            // Runs once the account is attached but before the refresh, so whoever waits for the
            // sign-in does not wait for the sync.
            if (completesSignIn && authenticationCompleted_)
                authenticationCompleted_();
            co_await sync_.refresh();
            if (!self)
                co_return;
            if (completesSignIn) {
                co_await library_.alignNotionSchemaIfConfigured();
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        if (!self)
            co_return;
        showFailure(std::current_exception());
    }
    // Reached after success and failure alike, so the form does not stay busy. The early returns
    // above are taken only when this object is gone.
    published_.publish(&ModelState::isAuthenticating, false);
}

QCoro::Task<void> AccountSession::signIn(QString email, QString password)
{
    auto authentication = services_.authentication;
    // Holds its own copies of the email and password and a share of the service, so it does not
    // depend on this object.
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signIn(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::signUp(QString email, QString password)
{
    // A new account's address is checked before anything else: "incorrect"
    // would send the user looking for a password that does not exist yet.
    try {
        (void)AuthenticationService::validatedEmail(email);
    } catch (const CommercialError&) {
        // Quiet on purpose: the address is the user's own typing, answered in the form.
        published_.publish(&ModelState::authenticationMessage,
                           std::optional<QString>(QStringLiteral("Enter a valid email address, such as name@example.com.")));
        // Returns before `isAuthenticating` is set, so there is no busy state to undo.
        co_return;
    }
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signUp(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::startGoogleSignIn()
{
    QPointer<AccountSession> self(this);
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [this, authentication] { return waitForGoogle(authentication); };
    co_await performAuthentication(std::move(operation));
    // The cancelled sign-in has already published its own failure. This message comes after it and
    // replaces it with the real reason.
    if (self && googleTimedOut_) {
        googleTimedOut_ = false;
        published_.publish(&ModelState::authenticationMessage,
                           std::optional<QString>(QStringLiteral(
                               "Google sign-in timed out. Try again, or sign in with your email and password.")));
    }
}

QCoro::Task<AuthenticationState> AccountSession::waitForGoogle(std::shared_ptr<AuthenticationService> authentication)
{
    QPointer<AccountSession> self(this);
    // Clears a flag left from an earlier attempt, which would otherwise report a timeout that did
    // not happen.
    googleTimedOut_ = false;
    // A browser that never comes back (closed, or a page that cannot
    // answer) would otherwise hold the form for good.
    googleTimeout_.start();
    published_.publish(&ModelState::isWaitingForGoogle, true);
    // Ends the waiting state on success and on failure. Without stopping the timer, a finished
    // attempt could later cancel a newer one.
    const auto ended = [self, this] {
        if (!self)
            return;
        googleTimeout_.stop();
        published_.publish(&ModelState::isWaitingForGoogle, false);
    };
    std::optional<AuthenticationState> state;
    try {
        state = co_await authentication->signInWithGoogle();
    } catch (...) {
        ended();
        // Passed on so that `performAuthentication` shows the failure.
        throw;
    }
    ended();
    co_return *state;
}

void AccountSession::cancelGoogleSignIn()
{
    // Does nothing unless a Google sign-in is under way. The waiting flag is left alone here;
    // `waitForGoogle` clears it when the cancelled wait ends.
    if (published_.state().isWaitingForGoogle)
        services_.authentication->cancelGoogleSignIn();
}

bool AccountSession::offersGoogleSignIn() const
{
    return services_.authentication->offersGoogleSignIn();
}

QCoro::Task<void> AccountSession::handleAuthenticationCallback(Url url)
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, url] { return authentication->handleCallback(url); };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::sendPasswordRecovery(QString email)
{
    // The reply is chosen before the request is sent, and most failures leave it unchanged, so it
    // does not reveal whether the address has an account.
    QPointer<AccountSession> self(this);
    // This computer's own service sends no mail: the window says where its
    // link is instead.
    QString message = services_.linkLog
                          ? QStringLiteral("This computer’s account service sends no mail. If that address has an "
                                           "account, its recovery link is in the terminal TackTrove was started from "
                                           "and in %1.")
                                .arg(*services_.linkLog)
                          : QStringLiteral("If that address can receive recovery mail, instructions are on the way.");
    announceWaitForService();
    try {
        co_await services_.authentication->sendPasswordRecovery(email);
    } catch (const CommercialError& error) {
        // Whether the address has an account stays untold; a request that
        // never reached the account service is no mail on its way.
        if (error.kind() == CommercialError::Case::serviceUnreachable
            || error.kind() == CommercialError::Case::configurationMissing) {
            message = error.errorDescription();
            // The reason the service failed to start says more than the general error, so it takes
            // its place.
            if (services_.serviceStatus && services_.serviceStatus->startFailure())
                message = *services_.serviceStatus->startFailure();
        }
    } catch (...) {
        // The failure goes to the log only; the form keeps the neutral reply.
        logHandledFailure("ask for a password recovery mail");
    }
    if (self)
        published_.publish(&ModelState::authenticationMessage, std::optional<QString>(message));
}

QCoro::Task<void> AccountSession::updatePassword(QString newPassword)
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, newPassword] {
        return authentication->updatePassword(newPassword);
    };
    // The `false` leaves out the sign-in callback and the schema check. The account is still
    // attached if it was not, and refreshed.
    co_await performAuthentication(std::move(operation), QStringLiteral("Your password has been updated."), false);
}

QCoro::Task<void> AccountSession::signOut()
{
    QPointer<AccountSession> self(this);
    published_.publish(&ModelState::isSigningOut, true);
    AuthenticationState state = AuthenticationState::signedOut();
    std::optional<QString> failure;
    try {
        state = co_await services_.authentication->signOut();
    } catch (...) {
        // Signed out here all the same (the service never restores such a
        // session), but the user hears that the keyring kept it for now.
        state = AuthenticationState::signedOut();
        // Kept until the account has been detached, and published at the end.
        failure = safeStatusText(std::current_exception());
    }
    if (!self)
        co_return;
    // The signed-out state is published first, then the lists and the account data are cleared.
    // This happens even when the service reported a failure.
    published_.publish(&ModelState::authenticationState, state);
    emptyAccountLists();
    detachAccount();
    // After a clean sign-out `failure` is empty, which also removes any older message.
    published_.publish(&ModelState::authenticationMessage, failure);
    published_.publish(&ModelState::isSigningOut, false);
}

QCoro::Task<void> AccountSession::deleteAccount()
{
    QPointer<AccountSession> self(this);
    auto authentication = services_.authentication;
    published_.publish(&ModelState::isAuthenticating, true);
    announceWaitForService();
    try {
        // Nothing is cleared until the service has confirmed the deletion. If it throws, the
        // account stays attached with its lists, and `showFailure` tells why.
        const AuthenticationState state = co_await authentication->deleteAccount();
        if (!self)
            co_return;
        published_.publish(&ModelState::authenticationState, state);
        emptyAccountLists();
        detachAccount();
        published_.publish(&ModelState::authenticationMessage,
                           std::optional<QString>(QStringLiteral("Your account was deleted.")));
    } catch (...) {
        if (!self)
            co_return;
        showFailure(std::current_exception());
    }
    published_.publish(&ModelState::isAuthenticating, false);
}

} // namespace tt
