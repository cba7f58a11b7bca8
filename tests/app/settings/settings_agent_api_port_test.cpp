// Another user of the computer listens on the agent API's port first: the
// program says so in the settings and the status line, does not call the
// API on, and hands nobody that address with the token.

#include "settings_fixture.h"

#include "app/settings/settings_support.h"
#include "app/shell/agent_api_controller.h"
#include "support/foreign_listener.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

TEST(SettingsAgentAPIPort, APortHeldByAnotherUserIsToldAndTheAPIIsNotCalledOn)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    std::optional<ForeignListener> squatter;
    squatter.emplace(0, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const quint16 port = squatter->port();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(squatter->runsAsOtherUser());

    SettingsFixture f;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    AgentAPIServerOptions options;
    options.port = port;
    shell::AgentAPIController controller(&model, options);
    model.onAgentAPIConfigurationChanged = [&controller](bool enabled, std::optional<QString> token) {
        controller.configure(enabled, std::move(token));
    };
    f.open();
    f.click("agentAPIToggle");
    ASSERT_TRUE(settle([&] { return model.agentAPIError().has_value(); }));

    const QString told = AgentAPIServerError::portHeldByAnotherUserText(port);
    EXPECT_TRUE(told.contains(QStringLiteral("another user")));
    EXPECT_FALSE(model.agentAPIIsRunning());
    EXPECT_EQ(controller.server(), nullptr);
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Stopped");
    EXPECT_EQ(f.text("agentAPIExplanation"), told);
    EXPECT_EQ(f.find<QLabel>("agentAPIExplanation")->palette().color(QPalette::WindowText), settings::red());
    EXPECT_FALSE(f.find<QPushButton>("agentAPICopyButton")->isEnabled()) << "the address is not the program's";
    EXPECT_EQ(f.status(), told);
    EXPECT_TRUE(squatter->received().isEmpty());

    // Freed, the next start takes the port; the warning goes.
    squatter.reset();
    controller.configure(true, QStringLiteral("token-1"));
    ASSERT_TRUE(settle([&] { return model.agentAPIIsRunning(); }));
    EXPECT_FALSE(model.agentAPIError().has_value());
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Running");
    EXPECT_TRUE(f.find<QPushButton>("agentAPICopyButton")->isEnabled());
}
