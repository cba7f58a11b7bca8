#pragma once

#include "core/agent_api/agent_api_server.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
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
// While no server runs, the port is looked at again every
// `portCheckInterval`: another user who takes it is named in the settings
// and the status line before the user turns the API on, and a server that
// could not start for that starts once the port is free.
class AgentAPIController final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPortCheckInterval{5000};

    // `options` are the product's (fixed port) except in tests.
    explicit AgentAPIController(AppModel* model, AgentAPIServerOptions options = {}, QObject* parent = nullptr,
                                std::chrono::milliseconds portCheckInterval = kPortCheckInterval);
    ~AgentAPIController() override;

    void configure(bool enabled, std::optional<QString> token);
    // At exit: the listener stops, nothing new is accepted.
    void stop();

    const AgentAPIServer* server() const { return server_.get(); }

private:
    void start(const QString& token);
    void lookAtPort();

    QPointer<AppModel> model_;
    AgentAPIServerOptions options_;
    std::unique_ptr<AgentAPIServer> server_;
    QTimer* portCheck_ = nullptr;
    // The token of an API the user turned on, while it is.
    std::optional<QString> wanted_;
    // The warning last published for another user's socket on the port.
    std::optional<QString> foreignHolder_;
};

} // namespace tt::shell
