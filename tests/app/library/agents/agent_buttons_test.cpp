/*
 * Checks which agents a task row shows, which control each agent gets, and what the resulting
 * widgets say and do. The tests build an AgentButtonState, query shownProviders and agentControl
 * for the decisions, and pass the same kind of state to agentCell or agentButton to inspect child
 * widgets by object name. Work in progress is recorded in the state under the task's id, so the
 * fixture task and the entries in those sets have to share one id. Clicks end in recording
 * lambdas.
 */
#include "app/library/agents/agent_buttons.h"

#include "core/base/enum_traits.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

using namespace tt;

namespace {

// The id is the same on each call, so separately built tasks match each other in the state's id
// sets. Its last eight characters, E82C3301, reappear in the tooltip expected further down.
NotionListItem task(QString title = QStringLiteral("Fix login"))
{
    NotionListItem item;
    item.id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    item.title = std::move(title);
    return item;
}

// Builds a state that lists both providers. Claude is always reported available, so its cases
// differ only by workspace path and conversation; Codex's availability is up to the caller.
AgentButtonState state(QString claude, QString codex, std::optional<AIProviderAvailability> codexAvailability,
                       std::set<AIProviderKind> conversations = {})
{
    AgentButtonState s;
    s.providers = {AIProviderKind::claude, AIProviderKind::codex};
    s.workspacePaths = {{AIProviderKind::claude, std::move(claude)}, {AIProviderKind::codex, std::move(codex)}};
    // With nullopt the map gets no Codex entry at all, which is a separate case from an entry
    // saying unavailable.
    if (codexAvailability) {
        s.aiProviderAvailability.emplace(AIProviderKind::codex, *codexAvailability);
    }
    // Claude is reachable here (its program or app is installed).
    s.aiProviderAvailability.emplace(AIProviderKind::claude, AIProviderAvailability::available());
    // The set is captured by copy because the callback outlives this function's parameter. The
    // item is ignored, so a listed provider has a conversation for whichever task is asked about.
    s.hasAgentConversation = [conversations](const NotionListItem&, AIProviderKind provider) {
        return conversations.contains(provider);
    };
    return s;
}

using P = AIProviderKind;

TEST(AgentButtons, WhichProvidersAreShown)
{
    const auto available = AIProviderAvailability::available();
    struct Case {
        const char* name;
        AgentButtonState state;
        std::vector<P> expected;
    };
    // A provider needs a non-blank workspace path and an available status; a path of only spaces,
    // tabs or newlines counts as unset. An existing conversation overrides both conditions, as the
    // last two rows show.
    const std::vector<Case> cases{
        {"nothing set up", state("", "", available), {}},
        {"spaces only", state("  \n", " \t", available), {}},
        {"both", state("/w", "/w", available), {P::claude, P::codex}},
        {"claude only", state("/w", "", available), {P::claude}},
        {"codex unavailable", state("", "/w", AIProviderAvailability::unavailable("no")), {}},
        {"codex needs setup", state("", "/w", AIProviderAvailability::setupRequired("x")), {}},
        {"codex not reported", state("", "/w", std::nullopt), {}},
        {"codex unavailable with conversation",
         state("", "/w", AIProviderAvailability::unavailable("no"), {P::codex}),
         {P::codex}},
        {"claude conversation without workspace", state("", "", std::nullopt, {P::claude}), {P::claude}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing vectors checks order too: Claude comes before Codex.
        EXPECT_EQ(shownProviders(task(), c.state), c.expected);
    }
}

TEST(AgentButtons, ControlStateTable)
{
    const QString id = task().id;
    struct Case {
        const char* name;
        P provider;
        std::set<P> conversations;
        bool running, asking;
        AgentControl expected;
    };
    // The rows fix a precedence: an existing conversation wins, then this provider working, then a
    // hand-off in progress, and start is what remains.
    const std::vector<Case> cases{
        {"idle claude", P::claude, {}, false, false, AgentControl::start},
        {"idle codex", P::codex, {}, false, false, AgentControl::start},
        {"conversation beats running", P::codex, {P::codex}, true, true, AgentControl::openConversation},
        {"codex running", P::codex, {}, true, true, AgentControl::agentWorking},
        {"claude ignores codex running", P::claude, {}, true, false, AgentControl::start},
        {"claude while codex runs and asks", P::claude, {}, true, true, AgentControl::starting},
        {"asking any provider", P::codex, {}, false, true, AgentControl::starting},
        {"claude conversation while asking", P::claude, {P::claude}, false, true, AgentControl::openConversation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentButtonState s = state("/w", "/w", AIProviderAvailability::available(), c.conversations);
        // Running is always recorded under Codex, while asking is recorded for the task without a
        // provider. So with both set, Claude skips agentWorking and yields starting, but Codex
        // yields agentWorking.
        if (c.running) {
            s.workingTaskIDs[AIProviderKind::codex].insert(id);
        }
        if (c.asking) {
            s.handingOffTaskIDs.insert(id);
        }
        EXPECT_EQ(agentControl(task(), c.provider, s), c.expected);
    }
}

TEST(AgentButtons, SetUpHint)
{
    QWidget parent;
    QWidget* cell = agentCell(task(), state("", "", std::nullopt), {}, &parent);
    auto* label = cell->findChild<QLabel*>("setUpAI");
    // Stops the test here if the label is absent, since the next check dereferences it.
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No AI agent set up");
    EXPECT_EQ(cell->toolTip(), "To hand tasks to Claude or Codex, install it and choose its workspace folder in "
                               "Settings, under AI Assistance");
    // The hint stands in place of the buttons, not beside them.
    EXPECT_EQ(cell->findChild<QToolButton*>(), nullptr);
}

// While an agent works on a task the row names that agent alone, whatever
// else is set up; the other rows keep every agent.
TEST(AgentButtons, AWorkingAgentIsTheRowsOnlyControl)
{
    for (const AIProviderKind working : {AIProviderKind::claude, AIProviderKind::codex}) {
        SCOPED_TRACE(rawValue(working).toStdString());
        AgentButtonState s = state("/tmp", "/tmp", AIProviderAvailability::available());
        s.workingTaskIDs[working].insert(task().id);
        // Both providers are set up here, so the single entry comes from the working set alone.
        EXPECT_EQ(shownProviders(task(), s), std::vector<AIProviderKind>{working});
        EXPECT_EQ(agentControl(task(), working, s), AgentControl::agentWorking);
        QWidget parent;
        QWidget* cell = agentCell(task(), s, {}, &parent);
        EXPECT_EQ(cell->findChild<QToolButton*>(), nullptr) << "no second start beside the working agent";
        ASSERT_NE(cell->findChild<QLabel*>("agentWorkingText"), nullptr);
        EXPECT_EQ(cell->findChild<QLabel*>("agentWorkingText")->text(), displayName(working));
        // Work is tracked by task id: the same state with an id outside the set gives both
        // providers again.
        NotionListItem other = task();
        other.id = QStringLiteral("other");
        EXPECT_EQ(shownProviders(other, s).size(), 2u);
    }
}

TEST(AgentButtons, ControlTextsAndActions)
{
    QWidget parent;
    std::vector<AgentLaunchSelection> launched;
    std::vector<std::pair<QString, P>> opened;
    AgentButtonActions actions;
    actions.selectLaunch = [&](AgentLaunchSelection s) { launched.push_back(std::move(s)); };
    actions.openAgentConversation = [&](const NotionListItem& item, P provider) { opened.emplace_back(item.id, provider); };

    // Only Claude has a conversation, so one cell holds both kinds of button: open for Claude,
    // start for Codex.
    AgentButtonState s = state("/w", "/w", AIProviderAvailability::available(), {P::claude});
    // The empty title brings out the "Untitled" fallback in the accessible name.
    QWidget* cell = agentCell(task(""), s, actions, &parent);
    const auto buttons = cell->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    auto* open = cell->findChild<QToolButton*>("openConversation");
    EXPECT_EQ(open->property("provider").toString(), "claude");
    EXPECT_EQ(open->text(), "Claude");
    EXPECT_EQ(open->toolTip(), "Open the Claude conversation for TACK-E82C3301");
    EXPECT_EQ(open->accessibleName(), "Open Claude conversation for Untitled");
    // click() emits its signal synchronously, so the recorded call can be checked at once without
    // running an event loop.
    open->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(task().id, P::claude));

    auto* start = cell->findChild<QToolButton*>("startAgent");
    EXPECT_EQ(start->property("provider").toString(), "codex");
    EXPECT_EQ(start->text(), "Codex");
    EXPECT_EQ(start->toolTip(), "Send this task to Codex after confirmation");
    start->click();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].provider, P::codex);
    EXPECT_EQ(launched[0].item.id, task().id);

    s = state("/w", "/w", AIProviderAvailability::available());
    s.workingTaskIDs[AIProviderKind::codex] = {task().id};
    QWidget* working = agentButton(task(), P::codex, s, actions, &parent);
    EXPECT_EQ(working->findChild<QLabel*>("agentWorkingText")->text(), "Codex");
    EXPECT_EQ(working->toolTip(), "Codex is working; its conversation will open when it responds or needs input");
    EXPECT_EQ(working->accessibleName(), "Codex is working on Fix login");

    // Codex must leave the working set first; otherwise the row would narrow to Codex and not show
    // two starting indicators.
    s.workingTaskIDs.clear();
    s.handingOffTaskIDs = {task().id};
    QWidget* both = agentCell(task(), s, actions, &parent);
    const auto indicators = both->findChildren<QProgressBar*>("startingIndicator");
    ASSERT_EQ(indicators.size(), 2);
    // This text names no provider, because the hand-off belongs to the task.
    EXPECT_EQ(indicators[0]->accessibleName(), "Starting AI assistance for Fix login");
}

// The provider suffix keeps two selections of one task distinct, and none gets a suffix as well.
TEST(AgentButtons, SelectionIdentifiers)
{
    EXPECT_EQ(agentLaunchSelectionID({task(), P::claude}), task().id + "-claude");
    EXPECT_EQ(agentLaunchSelectionID({task(), P::codex}), task().id + "-codex");
    EXPECT_EQ(agentLaunchSelectionID({task(), P::none}), task().id + "-none");
}

} // namespace
