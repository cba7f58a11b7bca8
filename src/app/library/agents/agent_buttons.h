#pragma once

#include "app/library/common/library_state.h"
#include "core/models/account.h"
#include "core/models/ai_task.h"
#include "core/models/library_items.h"

#include <QString>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QWidget;

namespace tt {

// The model's published state the Agent column is drawn from.
struct AgentButtonState {
    // The agents the library offers, in the order the cell shows them.
    std::vector<AIProviderKind> providers;
    std::map<AIProviderKind, QString> workspacePaths;
    std::map<AIProviderKind, AIProviderAvailability> aiProviderAvailability;
    // How each agent is reached here, as its setup texts name it ("Claude
    // Code in a terminal"); absent or empty: by its name.
    std::map<AIProviderKind, QString> reachNames;
    std::set<QString> handingOffTaskIDs;
    // Per agent, the tasks it still works on.
    std::map<AIProviderKind, std::set<QString>> workingTaskIDs;
    // Whether the model keeps a conversation of the task with the provider.
    std::function<bool(const NotionListItem&, AIProviderKind)> hasAgentConversation;
};

struct AgentButtonActions {
    // Reopens the conversation the model keeps for the task and provider.
    std::function<void(const NotionListItem&, AIProviderKind)> openAgentConversation;
    // Records the choice; the library view then shows the hand-off dialog.
    std::function<void(AgentLaunchSelection)> selectLaunch;
};

// What tells two launch selections apart: "<item id>-<provider raw value>".
QString agentLaunchSelectionID(const AgentLaunchSelection& selection);

enum class AgentControl { openConversation, agentWorking, starting, start };

bool isProviderSetUp(AIProviderKind provider, const AgentButtonState& state);
// The offered agents in their order, each when set up or when the task has a
// conversation with it.
std::vector<AIProviderKind> shownProviders(const NotionListItem& item, const AgentButtonState& state);
AgentControl agentControl(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state);

// The Agent cell of a task row, and the control of one provider in it.
QWidget* agentCell(const NotionListItem& item, const AgentButtonState& state,
                        const AgentButtonActions& actions, QWidget* parent);
QWidget* agentButton(const NotionListItem& item, AIProviderKind provider, const AgentButtonState& state,
                     const AgentButtonActions& actions, QWidget* parent);

} // namespace tt
