#pragma once

#include "core/agent_api/agent_api_server.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace tt {
class AppModel;
}

namespace tt::shell {

// Starts and stops the loopback agent API server as the application model
// asks (`onAgentAPIConfigurationChanged`): every call drops the running
// server first; a new one starts only when enabled with a token. Records
// are created through the model; the listener's state is published there.
class AgentAPIController final : public QObject {
    Q_OBJECT
public:
    // `options` are the product's (fixed port) except in tests.
    explicit AgentAPIController(AppModel* model, AgentAPIServerOptions options = {}, QObject* parent = nullptr);
    ~AgentAPIController() override;

    void configure(bool enabled, std::optional<QString> token);
    // At exit: the listener stops, nothing new is accepted.
    void stop();

    const AgentAPIServer* server() const { return server_.get(); }

private:
    QPointer<AppModel> model_;
    AgentAPIServerOptions options_;
    std::unique_ptr<AgentAPIServer> server_;
};

} // namespace tt::shell
