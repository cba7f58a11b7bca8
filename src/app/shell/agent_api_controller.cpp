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

AgentAPIController::AgentAPIController(AppModel* model, AgentAPIServerOptions options, QObject* parent)
    : QObject(parent), model_(model), options_(options)
{
}

AgentAPIController::~AgentAPIController() = default;

void AgentAPIController::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
}

void AgentAPIController::configure(bool enabled, std::optional<QString> token)
{
    stop();
    if (!model_)
        return;
    if (!enabled || !token) {
        model_->setAgentAPIState(false, std::nullopt);
        return;
    }
    QPointer<AppModel> model = model_;
    AgentAPICreateRecord createRecord = [model](CaptureDraft draft) { return createThroughModel(model, std::move(draft)); };
    auto server = std::make_unique<AgentAPIServer>(*token, std::move(createRecord), options_);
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
        if (error.kind() == AgentAPIServerError::Kind::portHeldByAnotherUser)
            model_->setStatusMessage(error.errorDescription());
        return;
    }
    server_ = std::move(server);
}

} // namespace tt::shell
