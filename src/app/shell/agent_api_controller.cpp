#include "app/shell/agent_api_controller.h"

#include "app/model/app_model.h"
#include "core/agent_api/agent_api_messages.h"

namespace tt::shell {

namespace {

// A coroutine of its own, taking everything by value: the handler object may
// be gone (a new token replaced the server) while a request still waits.
QCoro::Task<AgentAPIRecordResponse> createThroughModel(QPointer<AppModel> model, CaptureDraft draft)
{
    if (!model)
        throw AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("TackTrove is not ready."));
    co_return co_await model->createAgentRecord(std::move(draft));
}

} // namespace

AgentAPIController::AgentAPIController(AppModel* model, AgentAPIServerOptions options, QObject* parent,
                                       std::chrono::milliseconds portCheckInterval)
    : QObject(parent), model_(model), options_(options)
{
    portCheck_ = new QTimer(this);
    portCheck_->setInterval(portCheckInterval);
    connect(portCheck_, &QTimer::timeout, this, &AgentAPIController::lookAtPort);
    portCheck_->start();
    QTimer::singleShot(0, this, &AgentAPIController::lookAtPort);
}

AgentAPIController::~AgentAPIController() = default;

void AgentAPIController::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
    wanted_.reset();
    portCheck_->stop();
}

void AgentAPIController::configure(bool enabled, std::optional<QString> token)
{
    if (server_)
        server_->stop();
    server_.reset();
    wanted_.reset();
    foreignHolder_.reset();
    if (!model_)
        return;
    portCheck_->start();
    if (!enabled || !token) {
        model_->setAgentAPIState(false, std::nullopt);
        // Told at once, not at the next look: the user has just turned it off.
        lookAtPort();
        return;
    }
    wanted_ = token;
    start(*token);
}

void AgentAPIController::start(const QString& token)
{
    QPointer<AppModel> model = model_;
    AgentAPICreateRecord createRecord = [model](CaptureDraft draft) { return createThroughModel(model, std::move(draft)); };
    auto server = std::make_unique<AgentAPIServer>(token, std::move(createRecord), options_);
    QPointer<AgentAPIController> self(this);
    try {
        server->start([self](bool running, std::optional<QString> error) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, running, error] {
                    if (self && self->model_)
                        self->model_->setAgentAPIState(running, error);
                },
                Qt::QueuedConnection);
        });
    } catch (const AgentAPIServerError& error) {
        model_->setAgentAPIState(false, error.errorDescription());
        // Not only in the settings: the user's agents may already be
        // calling that address.
        if (error.kind() == AgentAPIServerError::Kind::portHeldByAnotherUser) {
            foreignHolder_ = error.errorDescription();
            model_->setStatusMessage(error.errorDescription());
        }
        return;
    }
    server_ = std::move(server);
    foreignHolder_.reset();
}

void AgentAPIController::lookAtPort()
{
    if (!model_ || (server_ && server_->isRunning()))
        return;
    const std::optional<AgentAPIServerError> held = AgentAPIServer::portHeldByAnotherUser(options_.port);
    const std::optional<QString> text = held ? std::optional<QString>(held->errorDescription()) : std::nullopt;
    const std::optional<QString> before = std::exchange(foreignHolder_, text);
    if (text) {
        // Told again where something since cleared it (a sign-in, a load),
        // as long as the other user holds the port.
        if (text != before || !model_->agentAPIError())
            model_->setAgentAPIState(false, text);
        if (text != before || !model_->statusMessage())
            model_->setStatusMessage(text);
        return;
    }
    if (!before)
        return;
    // Freed: the warning goes (only ours: another failure stays shown), and
    // an API the user turned on starts now.
    if (wanted_) {
        start(*wanted_);
        return;
    }
    if (model_->agentAPIError() == before)
        model_->setAgentAPIState(false, std::nullopt);
}

} // namespace tt::shell
