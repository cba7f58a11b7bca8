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
#include "core/services/legacy_capture_import.h"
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
}

std::optional<QUuid> AccountSession::attachedAccountID() const
{
    if (!account_.repository)
        return std::nullopt;
    return account_.repository->accountID();
}

QCoro::Task<void> AccountSession::load()
{
    QPointer<AccountSession> self(this);
    const AuthenticationState state = co_await services_.authentication->restore();
    if (!self)
        co_return;
    published_.publish(&ModelState::authenticationState, state);
    const std::optional<UserAccount> account = state.account();
    if (!account) {
        published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
        published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
        co_return;
    }
    co_await attachAccount(*account);
    if (!self)
        co_return;
    try {
        co_await services_.deliveryCoordinator->recoverInterruptedDeliveries();
        if (!self)
            co_return;
        co_await sync_.refresh();
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    co_await library_.alignNotionSchemaIfConfigured();
}

QCoro::Task<void> AccountSession::attachAccount(UserAccount user)
{
    QPointer<AccountSession> self(this);
    if (account_.repository && account_.repository->accountID() == user.id)
        co_return;
    detachAccount();

    auto store = services_.makeAccountRepository(user.id);
    auto recordService =
        std::make_shared<CloudRecordService>(store, services_.dateProvider, services_.uuidProvider);
    account_.repository = store;
    account_.recordService = recordService;
    // Every wait below may end after another account attached.
    const auto stillAttached = [&self, &store, this] { return self && account_.repository == store; };

    auto providers =
        std::make_shared<AIProviderService>(store, handoff_.providerAdapters(), services_.dateProvider);
    account_.aiProviders = providers;
    AIProviderKind active = AIProviderKind::none;
    try {
        active = (co_await providers->preference()).activeProvider;
    } catch (...) {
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
        count = co_await migration->availableRecordCount();
    } catch (...) {
        count = 0;
    }
    if (!stillAttached())
        co_return;
    published_.publish(&ModelState::legacyImportCount, count);

    bool hasReceipt = false;
    try {
        hasReceipt = (co_await store->snapshot())->migrationReceipt.has_value();
    } catch (...) {
        hasReceipt = false;
    }
    if (!stillAttached())
        co_return;
    published_.publish(&ModelState::showsLegacyImport, published_.state().legacyImportCount > 0 && !hasReceipt);

    if (services_.cloudTransport) {
        account_.syncService =
            std::make_shared<CloudSyncService>(store, services_.cloudTransport, services_.dateProvider);
        sync_.startObservationIfNeeded();
    }

    try {
        co_await sync_.refreshCloudRecords();
    } catch (...) {
        logHandledFailure("refresh the account's records");
    }
    if (!stillAttached())
        co_return;
    if (account_.syncService) {
        co_await sync_.reconcileCloud(true);
        if (!stillAttached())
            co_return;
    }
    co_await handoff_.migrateProductivityMetadata();
    if (!stillAttached())
        co_return;
    co_await agentAPI_.activateIfEnabled();
}

void AccountSession::detachAccount()
{
    deliveryQueue_.cancelAll();
    agentAPI_.suspend();
    sync_.forgetAccount();
    account_ = AttachedAccount{};
    published_.publish(&ModelState::activeAIProvider, AIProviderKind::none);
    published_.publish(&ModelState::aiProviderAvailability, std::map<AIProviderKind, AIProviderAvailability>{});
    published_.publish(&ModelState::cloudRecords, std::vector<LocalRecordEnvelope>{});
    published_.publish(&ModelState::syncConflicts, std::vector<SynchronizationConflict>{});
    published_.publish(&ModelState::showsLegacyImport, false);
    published_.publish(&ModelState::legacyImportCount, qint64(0));
}

void AccountSession::emptyAccountLists()
{
    published_.publish(&ModelState::notionTasks, std::vector<NotionListItem>{});
    published_.publish(&ModelState::notionBookmarks, std::vector<NotionListItem>{});
    published_.publish(&ModelState::destinations, std::optional<DestinationSet>{});
}

void AccountSession::showFailure(const std::exception_ptr& error)
{
    published_.publish(&ModelState::authenticationState, services_.authentication->state());
    published_.publish(&ModelState::authenticationMessage, std::optional<QString>(safeStatusText(error)));
}

// ---------------------------------------------------------------- account actions

QCoro::Task<void> AccountSession::performAuthentication(AuthenticationOperation operation,
                                                        std::optional<QString> successMessage, bool completesSignIn)
{
    QPointer<AccountSession> self(this);
    published_.publish(&ModelState::isAuthenticating, true);
    published_.publish(&ModelState::authenticationMessage, std::optional<QString>{});
    try {
        const AuthenticationState state = co_await operation();
        if (!self)
            co_return;
        published_.publish(&ModelState::authenticationState, state);
        if (successMessage)
            published_.publish(&ModelState::authenticationMessage, successMessage);
        if (const std::optional<UserAccount> account = state.account()) {
            co_await attachAccount(*account);
            if (!self)
                co_return;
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
    published_.publish(&ModelState::isAuthenticating, false);
}

QCoro::Task<void> AccountSession::signIn(QString email, QString password)
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signIn(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::signUp(QString email, QString password)
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, email, password] {
        return authentication->signUp(email, password);
    };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::startGoogleSignIn()
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication] { return authentication->signInWithGoogle(); };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::handleAuthenticationCallback(Url url)
{
    auto authentication = services_.authentication;
    AuthenticationOperation operation = [authentication, url] { return authentication->handleCallback(url); };
    co_await performAuthentication(std::move(operation));
}

QCoro::Task<void> AccountSession::sendPasswordRecovery(QString email)
{
    QPointer<AccountSession> self(this);
    QString message = QStringLiteral("If that address can receive recovery mail, instructions are on the way.");
    try {
        co_await services_.authentication->sendPasswordRecovery(email);
    } catch (const CommercialError& error) {
        // Whether the address has an account stays untold; a request that
        // never reached the account service is no mail on its way.
        if (error.kind() == CommercialError::Case::serviceUnreachable
            || error.kind() == CommercialError::Case::configurationMissing)
            message = error.errorDescription();
    } catch (...) {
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
        failure = safeStatusText(std::current_exception());
    }
    if (!self)
        co_return;
    published_.publish(&ModelState::authenticationState, state);
    emptyAccountLists();
    detachAccount();
    published_.publish(&ModelState::authenticationMessage, failure);
    published_.publish(&ModelState::isSigningOut, false);
}

QCoro::Task<void> AccountSession::deleteAccount()
{
    QPointer<AccountSession> self(this);
    auto authentication = services_.authentication;
    published_.publish(&ModelState::isAuthenticating, true);
    try {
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
