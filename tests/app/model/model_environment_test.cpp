// The model is handed everything it works through; what it is not given
// it refuses by name instead of building a system part of its own.

#include "app_model_fixture.h"

#include "app/shell/model_environment.h"
#include "support/fake_accessibility.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tt::test {
namespace {

TEST(ModelEnvironment, aModelMissingARequiredPartIsRefusedByName)
{
    ModelFixture f;
    AppModelEnvironment given;
    given.defaults = f.defaults;
    given.taskAttachmentStore = std::make_shared<TaskAttachmentStore>(f.dir.filePath(QStringLiteral("attachments")));
    // Fills in the parts `given` lacks. The accessibility object is needed here: without it, and
    // without a ready Claude coordinator, the call throws, as the next test shows.
    const AppModelEnvironment complete =
        shell::completedModelEnvironment(given, {std::make_shared<FakeAccessibility>()});
    // The agent API's keyring item is the desktop platform's to make.
    EXPECT_FALSE(complete.agentAPICredentialStore);

    // Each name is the member's own, which the refusal must contain. The first entry removes
    // nothing because the completed environment already comes without that store.
    const std::vector<std::pair<const char*, std::function<void(AppModelEnvironment&)>>> missing = {
        {"agentAPICredentialStore", [](AppModelEnvironment&) {}},
        {"agentProviders", [](AppModelEnvironment& e) { e.agentProviders = nullptr; }},
        {"defaults", [](AppModelEnvironment& e) { e.defaults.reset(); }},
        {"writeClipboard", [](AppModelEnvironment& e) { e.writeClipboard = nullptr; }},
    };
    for (const auto& [name, remove] : missing) {
        SCOPED_TRACE(name);
        // A fresh copy for each case, so that a part removed in one is back in the next.
        AppModelEnvironment environment = complete;
        // The other cases get the credential store, which leaves exactly one part missing;
        // otherwise the refusal could name the store instead of the part under test.
        if (std::string(name) != "agentAPICredentialStore")
            environment.agentAPICredentialStore = f.agentToken;
        remove(environment);
        try {
            // The constructor has to throw std::invalid_argument. Reaching the line after it is a
            // failure, and an exception of another type is not caught here and fails the test too.
            AppModel model(f.captureStore, f.captureService, f.settingsService, f.libraryService,
                           f.deliveryCoordinator, f.hotKeys, f.authentication, nullptr, environment);
            ADD_FAILURE() << "built without its " << name;
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find(name), std::string::npos) << refused.what();
        }
    }

    // The counterpart of the loop: with the credential store added, the same environment builds a
    // model.
    AppModelEnvironment environment = complete;
    environment.agentAPICredentialStore = f.agentToken;
    AppModel model(f.captureStore, f.captureService, f.settingsService, f.libraryService, f.deliveryCoordinator,
                   f.hotKeys, f.authentication, nullptr, environment);
    EXPECT_FALSE(model.isAccessibilityTrusted()) << "without the desktop's switch nothing is trusted";
    // Asking for the permission must not change the answer when there is no switch to grant it.
    model.requestAccessibilityPermission();
    EXPECT_FALSE(model.accessibilityGranted());
}

TEST(ModelEnvironment, theClaudeHandOffIsNotBuiltWithoutAnAccessibleTree)
{
    ModelFixture f;
    AppModelEnvironment environment;
    environment.defaults = f.defaults;
    environment.taskAttachmentStore = std::make_shared<TaskAttachmentStore>(f.dir.filePath(QStringLiteral("attachments")));
    // Neither an accessible tree nor a coordinator is given, so there is nothing to build the
    // Claude hand-off from.
    EXPECT_THROW(shell::completedModelEnvironment(environment), std::invalid_argument);
    ProgramAgentParts agents;
    auto given = std::make_shared<FakeClaudeCoordinator>();
    agents.claude = given;
    AgentProviderRegistry registry;
    // A ready coordinator takes the place of the tree. agentProviders is a function that fills the
    // registry it is handed, so it is called here to see what it registers.
    shell::completedModelEnvironment(environment, {}, agents).agentProviders(registry);
    ASSERT_NE(registry.find(AIProviderKind::claude), nullptr);
    // Compares pointers: the registry must hold the very coordinator that was given, not another
    // one.
    EXPECT_EQ(registry.find(AIProviderKind::claude)->adapter(), given);
    EXPECT_NE(registry.find(AIProviderKind::codex), nullptr) << "Codex is the program's too";
}

} // namespace
} // namespace tt::test
