/*
 * Switches the local agent API on and off, keeps its bearer token in the credential store, and
 * turns an agent's draft into an account record. Operations that need the token go through
 * obtainToken, which reports a failure in the way its caller picked and hands back nothing, so the
 * caller stops on an empty result. The listener is not driven directly: announce passes the switch
 * and the token to a callback. The public coroutines hold a QPointer to this object and test it
 * after a wait, before they use its members again.
 */
#include "app/model/agent_api_control.h"

#include "app/model/capture_saving.h"
#include "app/model/cloud_sync.h"
#include "core/agent_api/agent_api_server.h"
#include "core/models/orlin_error.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/sync/cloud_record_service.h"
#include "core/sync/record_limits.h"

#include <QPointer>

namespace tt {

namespace {

const QString kAgentAPIEnabledKey = QStringLiteral("orlin.agentAPIEnabled");

} // namespace

AgentAPIControl::AgentAPIControl(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                                 CaptureSaving& capture, std::shared_ptr<CredentialStore> tokenStore,
                                 std::shared_ptr<UserDefaults> defaults,
                                 std::function<void(const QString&)> writeClipboard,
                                 const ConfigurationChanged& configurationChanged)
    : published_(published), account_(account), sync_(sync), capture_(capture), tokenStore_(std::move(tokenStore)),
      defaults_(std::move(defaults)), writeClipboard_(std::move(writeClipboard)),
      configurationChanged_(configurationChanged)
{
}

// Restores the switch alone. The listener hears nothing yet; it gets its token from
// activateIfEnabled, which needs a signed-in account.
void AgentAPIControl::restoreSettings(ModelState& state, const UserDefaults& defaults)
{
    state.agentAPIEnabled = defaults.value(kAgentAPIEnabledKey).toBool();
}

QString AgentAPIControl::signInBeforeAgentAPIMessage()
{
    return QStringLiteral("Sign in before turning on the agent API.");
}

QString AgentAPIControl::newToken()
{
    // Id128 writes a UUID as 32 hex digits without braces or dashes, so two of them make a token
    // of 64 characters.
    return QUuid::createUuid().toString(QUuid::Id128).toLower() + QUuid::createUuid().toString(QUuid::Id128).toLower(); // The system's own: a secret of random bits, no identifier.
}

// The callers pair true with a token and false with none. An unset callback is skipped.
void AgentAPIControl::announce(bool enabled, std::optional<QString> token)
{
    if (configurationChanged_)
        configurationChanged_(enabled, std::move(token));
}

QCoro::Task<QString> AgentAPIControl::token(bool createIfMissing)
{
    // The copy keeps the store alive across both waits, even when this object is destroyed in
    // between.
    auto store = tokenStore_;
    const std::optional<QString> stored = co_await store->readToken();
    if (stored && !stored->isEmpty())
        co_return QString(*stored);
    // An empty stored token counts as missing, so it is replaced here or reported as not found,
    // never handed out.
    if (!createIfMissing)
        throw OrlinError::credentialNotFound();
    const QString created = newToken();
    co_await store->saveToken(created);
    co_return QString(created);
}

QCoro::Task<std::optional<QString>> AgentAPIControl::obtainToken(bool fresh, FailureDisplay showFailure)
{
    QPointer<AgentAPIControl> self(this);
    try {
        // A fresh token is saved before it is returned: if saving throws, the caller gets nothing
        // and does not announce a token the store lacks.
        if (fresh) {
            const QString created = newToken();
            co_await tokenStore_->saveToken(created);
            co_return std::optional<QString>(created);
        }
        const QString current = co_await token(true);
        co_return std::optional<QString>(current);
    } catch (...) {
        // The failure may arrive after this object is gone, and both display methods use its
        // members.
        if (self)
            (this->*showFailure)(std::current_exception());
    }
    co_return std::optional<QString>{};
}

void AgentAPIControl::showAsAPIError(const std::exception_ptr& error)
{
    published_.publish(&ModelState::agentAPIError, std::optional<QString>(safeStatusText(error)));
}

void AgentAPIControl::showAsStatus(const std::exception_ptr& error) { published_.setStatusFor(error); }

QCoro::Task<void> AgentAPIControl::setAgentAPIEnabled(bool enabled)
{
    QPointer<AgentAPIControl> self(this);
    // Asking for the present state does nothing, so repeated calls neither write the setting nor
    // call the delegate again.
    if (enabled == published_.state().agentAPIEnabled)
        co_return;
    if (!enabled) {
        published_.publish(&ModelState::agentAPIEnabled, false);
        published_.publish(&ModelState::agentAPIIsRunning, false);
        published_.publish(&ModelState::agentAPIError, std::optional<QString>{});
        defaults_->setValue(kAgentAPIEnabledKey, false);
        announce(false, std::nullopt);
        co_return;
    }
    if (!published_.isSignedIn()) {
        published_.setStatus(signInBeforeAgentAPIMessage());
        co_return;
    }
    // Turning on gets the token first. A failure shows as the API's error and leaves the switch,
    // the saved setting and the listener as they were.
    const std::optional<QString> current = co_await obtainToken(false, &AgentAPIControl::showAsAPIError);
    if (!current || !self)
        co_return;
    published_.publish(&ModelState::agentAPIEnabled, true);
    defaults_->setValue(kAgentAPIEnabledKey, true);
    announce(true, current);
}

QCoro::Task<void> AgentAPIControl::activateIfEnabled()
{
    QPointer<AgentAPIControl> self(this);
    if (!published_.state().agentAPIEnabled || !published_.isSignedIn())
        co_return;
    const std::optional<QString> current = co_await obtainToken(false, &AgentAPIControl::showAsAPIError);
    if (current && self)
        announce(true, current);
}

// Unlike switching off, this leaves the enabled flag and the saved setting alone, so
// activateIfEnabled can start the listener again for the next account.
void AgentAPIControl::suspend()
{
    announce(false, std::nullopt);
    published_.publish(&ModelState::agentAPIIsRunning, false);
}

QCoro::Task<void> AgentAPIControl::copyConfiguration()
{
    QPointer<AgentAPIControl> self(this);
    const std::optional<QString> current = co_await obtainToken(false, &AgentAPIControl::showAsStatus);
    if (!current || !self)
        co_return;
    // Two lines in NAME=value form. A missing token is created on the way, so this works before
    // the API was first turned on.
    writeClipboard_(QStringLiteral("ORLIN_API_URL=http://127.0.0.1:") + QString::number(kAgentAPIPort) +
                    QStringLiteral("\nORLIN_API_TOKEN=") + *current);
    published_.setStatus(QStringLiteral("Agent API URL and token copied."));
}

QCoro::Task<void> AgentAPIControl::regenerateToken()
{
    QPointer<AgentAPIControl> self(this);
    const std::optional<QString> fresh = co_await obtainToken(true, &AgentAPIControl::showAsStatus);
    if (!fresh || !self)
        co_return;
    // A running setup must hear of the new token at once. With the switch off it is only stored,
    // and the next activation reads it from there.
    if (published_.state().agentAPIEnabled)
        announce(true, fresh);
    published_.setStatus(QStringLiteral("Agent API token regenerated. Update any agents using the old token."));
}

QCoro::Task<AgentAPIRecordResponse> AgentAPIControl::createAgentRecord(CaptureDraft draft)
{
    QPointer<AgentAPIControl> self(this);
    if (!published_.isSignedIn())
        throw AgentAPIHandlerError(503, QStringLiteral("sign_in_required"),
                                   QStringLiteral("TackTrove must be signed in before agents can create records."));
    // One copy of the service is used throughout, so a change of the attached account during the
    // wait does not redirect this create.
    auto recordService = account_.recordService;
    if (!recordService)
        throw AgentAPIHandlerError(503, QStringLiteral("not_ready"),
                                   QStringLiteral("TackTrove is still preparing the account record store."));
    // Optional, so that the envelope can be filled inside the try block and used after it.
    // Failures other than a backend refusal pass through to the caller.
    std::optional<LocalRecordEnvelope> created;
    try {
        created = co_await recordService->create(std::move(draft));
    } catch (const record_limits::BackendRefusal& refusal) {
        // The agent hears what the backend would have said, by its code.
        throw AgentAPIHandlerError(422, refusal.code(), refusal.errorDescription());
    }
    const LocalRecordEnvelope envelope = std::move(*created);
    // Created is created once stored: an agent told otherwise would file
    // the record again, and one kept waiting for the window's list would
    // wait for the whole account to be shown again. The list follows in
    // the background, once for a burst of creates; one that could not be
    // reloaded is the user's to hear of. The record is pushed by the next
    // pass when the model is gone.
    if (self) {
        sync_.requestRefresh();
        capture_.scheduleRecordDelivery(envelope.record);
    }
    co_return AgentAPIRecordResponse::fromRecord(envelope.record);
}

} // namespace tt
