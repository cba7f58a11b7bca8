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

namespace {

struct Wired {
    explicit Wired(SettingsFixture& f, quint16 port)
        : model(f.build()), controller(&model, options(port), nullptr, std::chrono::milliseconds(100))
    {
        model.onAgentAPIConfigurationChanged = [this](bool enabled, std::optional<QString> token) {
            controller.configure(enabled, std::move(token));
        };
    }
    ~Wired() { model.onAgentAPIConfigurationChanged = nullptr; }
    Wired(const Wired&) = delete;
    Wired& operator=(const Wired&) = delete;
    static AgentAPIServerOptions options(quint16 port)
    {
        AgentAPIServerOptions options;
        options.port = port;
        return options;
    }
    AppModel& model;
    shell::AgentAPIController controller;
};

} // namespace

// Bound without listening yet, or on the IPv6 loopback address that
// "localhost" may lead to: the port is still another user's.
TEST(SettingsAgentAPIPort, AnyLoopbackSocketOfAnotherUserOnThePortIsNamed)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    struct Case {
        const char* name;
        ForeignSocket::Address address;
        bool listening;
    };
    const Case cases[] = {
        {"127.0.0.1, bound, not listening", ForeignSocket::Address::ipv4Loopback, false},
        {"[::1], listening", ForeignSocket::Address::ipv6Loopback, true},
        {"[::1], bound, not listening", ForeignSocket::Address::ipv6Loopback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForeignSocket squatter(c.address, 0, c.listening);
        const quint16 port = squatter.port();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(squatter.runsAsOtherUser());
        const QString told =
            AgentAPIServerError::portHeldByAnotherUserText(port, c.address == ForeignSocket::Address::ipv6Loopback);

        SettingsFixture f;
        f.authClient->storedSession = account(1);
        Wired w(f, port);
        f.open();
        f.click("agentAPIToggle");
        ASSERT_TRUE(settle([&] { return w.model.agentAPIEnabled() && w.model.agentAPIError() == told; }))
            << w.model.agentAPIError().value_or(QString()).toStdString();
        EXPECT_FALSE(w.model.agentAPIIsRunning());
        EXPECT_EQ(w.controller.server(), nullptr);
        EXPECT_EQ(f.text("agentAPIExplanation"), told);
        EXPECT_EQ(f.status(), told);
        EXPECT_FALSE(f.find<QPushButton>("agentAPICopyButton")->isEnabled()) << "the address is not the program's";
    }
}

// The user learns of the port before turning the API on, and an API turned
// on starts once the other user lets the port go.
TEST(SettingsAgentAPIPort, ThePortIsLookedAtWhileTheAPIIsOff)
{
    if (!ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    std::optional<ForeignSocket> squatter;
    squatter.emplace(ForeignSocket::Address::ipv4Loopback, 0, false);
    const quint16 port = squatter->port();
    ASSERT_NE(port, 0);
    const QString told = AgentAPIServerError::portHeldByAnotherUserText(port);

    SettingsFixture f;
    f.authClient->storedSession = account(1);
    Wired w(f, port);
    f.open();
    ASSERT_TRUE(settle([&] { return f.text("agentAPIExplanation") == told && f.status() == told; }))
        << f.text("agentAPIExplanation").toStdString();
    EXPECT_FALSE(w.model.agentAPIEnabled());

    // Gone: the warning goes with it.
    squatter.reset();
    ASSERT_TRUE(settle([&] { return !w.model.agentAPIError().has_value(); }));
    EXPECT_NE(f.text("agentAPIExplanation"), told);

    // Taken again while off, on [::1] this time: told again.
    squatter.emplace(ForeignSocket::Address::ipv6Loopback, port, true);
    ASSERT_EQ(squatter->port(), port);
    const QString toldAgain = AgentAPIServerError::portHeldByAnotherUserText(port, true);
    ASSERT_TRUE(settle([&] { return f.text("agentAPIExplanation") == toldAgain && f.status() == toldAgain; }));

    // Turned on meanwhile, the API waits for the port and then starts.
    f.click("agentAPIToggle");
    ASSERT_TRUE(settle([&] { return w.model.agentAPIEnabled(); }));
    EXPECT_FALSE(w.model.agentAPIIsRunning());
    squatter.reset();
    ASSERT_TRUE(settle([&] { return w.model.agentAPIIsRunning(); }));
    EXPECT_FALSE(w.model.agentAPIError().has_value());

    // Running, the server keeps [::1] of its port too: nobody else binds it.
    ForeignSocket late(ForeignSocket::Address::ipv6Loopback, port, true);
    EXPECT_EQ(late.port(), 0);
    ForeignSocket lateBound(ForeignSocket::Address::ipv6Loopback, port, false);
    EXPECT_EQ(lateBound.port(), 0);
}
