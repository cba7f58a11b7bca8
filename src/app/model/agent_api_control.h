#pragma once

#include "app/model/model_state.h"
#include "core/agent_api/agent_api_messages.h"
#include "core/models/capture_draft.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace tt {

class CaptureSaving;
class CloudSync;
class CredentialStore;
class UserDefaults;

// The local agent API as the model sees it: the switch, the bearer token,
// the configuration handed to the application delegate, and the records
// agents create.
class AgentAPIControl final : public QObject {
public:
    using ConfigurationChanged = std::function<void(bool enabled, std::optional<QString> token)>;

    // `configurationChanged` is the delegate's callback, read at every use.
    AgentAPIControl(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync, CaptureSaving& capture,
                    std::shared_ptr<CredentialStore> tokenStore, std::shared_ptr<UserDefaults> defaults,
                    std::function<void(const QString&)> writeClipboard,
                    const ConfigurationChanged& configurationChanged);

    static void restoreSettings(ModelState& state, const UserDefaults& defaults);
    static QString signInBeforeAgentAPIMessage();

    QCoro::Task<void> setAgentAPIEnabled(bool enabled);
    // Hands the listener its token after an account attached.
    QCoro::Task<void> activateIfEnabled();
    // Stops the listener while no account is attached; the switch stays.
    void suspend();
    QCoro::Task<void> copyConfiguration();
    QCoro::Task<void> regenerateToken();
    QCoro::Task<AgentAPIRecordResponse> createAgentRecord(CaptureDraft draft);

private:
    QCoro::Task<QString> token(bool createIfMissing);
    using FailureDisplay = void (AgentAPIControl::*)(const std::exception_ptr&);
    // The stored token (made when missing), or with `fresh` a new one saved
    // in its place; nothing after a failure, which `showFailure` presents.
    QCoro::Task<std::optional<QString>> obtainToken(bool fresh, FailureDisplay showFailure);
    void showAsAPIError(const std::exception_ptr& error);
    void showAsStatus(const std::exception_ptr& error);
    static QString newToken();
    void announce(bool enabled, std::optional<QString> token);

    ModelPublisher& published_;
    const AttachedAccount& account_;
    CloudSync& sync_;
    CaptureSaving& capture_;
    std::shared_ptr<CredentialStore> tokenStore_;
    std::shared_ptr<UserDefaults> defaults_;
    std::function<void(const QString&)> writeClipboard_;
    const ConfigurationChanged& configurationChanged_;
};

} // namespace tt
