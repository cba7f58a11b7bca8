#pragma once

#include "app/model/model_state.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/models/ai_task.h"
#include "core/models/library_items.h"
#include "core/services/interfaces/ai_provider_adapter.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace tt {

class AIProviderService;
class AgentTerminal;
class UserDefaults;

// An agent conversation the library can reopen.
struct AgentConversation {
    AIProviderKind provider;
    // Which of the provider's conversations, for a provider that keeps more
    // than one kind (Claude: "code" or "cowork"); empty otherwise.
    QString place;
    // What the provider finds the conversation by (a task id, a thread id).
    QString identifier;

    bool operator==(const AgentConversation&) const = default;
};

// What a provider may use of the model. Given once, before anything else.
struct AgentProviderContext {
    ModelPublisher* published = nullptr;
    std::shared_ptr<UserDefaults> defaults;
    // The desktop's terminal, where the agents' command-line programs run.
    std::shared_ptr<AgentTerminal> terminal;
    std::function<void(const QUrl&)> openURL;
    // The agent's progress on a task: the record and its page follow, and
    // the status line says so.
    std::function<QCoro::Task<void>(QString pageID, TaskProgress progress)> reportProgress;
    // Something the library shows of the provider changed outside the
    // published state (a conversation link).
    std::function<void()> announce;
    // The parent of the provider's main-thread objects.
    QObject* owner = nullptr;
};

// One hand-off as the user confirmed it.
struct AgentHandoffRequest {
    NotionListItem item;
    AITaskRequest request;
    // The existing workspace folder it runs in.
    QString folder;
    // Where the agent starts it: the value of one of its start choices;
    // empty for an agent that starts tasks one way only.
    QString startChoice;
};

// One way an agent can start a task, as the windows offer it.
struct AgentStartChoice {
    // What is saved and handed to the provider ("cowork").
    QString value;
    // Its name in the pickers and the texts ("Claude Cowork").
    QString label;
    // The hand-off dialog's start button while it is chosen; empty for
    // "Start in <label>".
    QString startButton;
    // Shown under the hand-off dialog's picker while it is chosen.
    QString notice;
    // Shown in the settings while it is chosen.
    QString settingsNote;

    bool operator==(const AgentStartChoice&) const = default;
};

// What the windows show of an agent beyond its name and folder. Worked out
// from what the provider knows now (how the agent is reached).
struct AgentPresentation {
    // The hand-off dialog's title; empty for "Ask <name>".
    QString dialogTitle;
    // The line in the hand-off dialog's footer; none for no line.
    std::optional<QString> footerNote = QStringLiteral("Only the selected provider will receive this task.");
    // The settings' name of the choice ("Claude destination").
    QString choiceHeading;
    // More than one: the user picks where a task starts. The first is the
    // one taken when nothing else was saved.
    std::vector<AgentStartChoice> startChoices;
    // How the agent is reached on this computer, as the setup texts name it
    // ("Claude Code in a terminal"); empty for its name alone.
    QString reachName;

    bool operator==(const AgentPresentation&) const = default;
};

// What came of a started hand-off: the status line, and a progress to
// report when the provider knows one at once.
struct AgentHandoffStarted {
    QString status;
    std::optional<TaskProgress> progress;
};

// One agent the library hands tasks to: its kind, its adapter for the
// account's provider service, its workspace folder and project list, the
// tasks it is still working on, the hand-off itself and the conversations
// it keeps. Lives on the main thread; one per program, registered in the
// agent provider registry.
class AgentProvider {
public:
    virtual ~AgentProvider() = default;

    virtual AIProviderKind kind() const = 0;
    virtual void attach(AgentProviderContext context) = 0;
    // For a new account's provider service; none when it has no adapter.
    virtual std::shared_ptr<AIProviderAdapter> adapter() = 0;

    // The user-defaults key of its saved workspace folder.
    virtual QString workspaceKey() const = 0;
    // Read in place of its own key while that holds nothing.
    virtual QString fallbackWorkspaceKey() const { return {}; }
    // Whether its projects are the ones offered while the account has chosen
    // no agent (at most one provider says so; else the first registered).
    virtual bool standsInWhenNoneChosen() const { return false; }
    // The folders it offers, the saved one first.
    virtual QCoro::Task<std::vector<WorkspaceFolderOption>> projects(QString savedPath) = 0;

    // Why a new hand-off of the task must wait (the agent still works on
    // it); none when it may start.
    virtual std::optional<QString> busyReason(const NotionListItem& item) const;
    // Starts the hand-off; by default through the account's provider
    // service, which checks the provider's availability first.
    virtual QCoro::Task<AITaskResult> start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService> service);
    // Withdraws a start() of the task that still waits on the agent, so that
    // it ends at once with nothing begun; false when the agent cannot take a
    // start back (it then finishes as it would have).
    virtual bool cancelStart(const QString& itemID);
    // After a start: what the status line says, and a progress known at once.
    virtual QCoro::Task<AgentHandoffStarted> started(AgentHandoffRequest handoff, AITaskResult result);
    // The status line for a progress report, in place of the plain
    // "<agent> status: <status>."; none for the plain one.
    virtual std::optional<QString> progressStatus(const QString& pageID, TaskProgress progress);

    virtual std::optional<AgentConversation> conversation(const NotionListItem& item) = 0;
    // Opens it; the status says why when it cannot.
    virtual void open(AgentConversation conversation) = 0;
    // Whether the task (by record id or page id) was ever handed to it.
    virtual bool wasHandedOff(const QString& key) = 0;
    // Whether any task was ever handed to it. A start asks wasHandedOff()
    // about every task only of a provider that says so; the default always
    // does.
    virtual bool hasHandedOffAny() { return true; }
    // Forgets every link of a removed task.
    virtual void forget(const QString& itemID) = 0;

    // Before the availability is asked again (the way it is reached may
    // have changed).
    virtual void refreshReach() {}

    // What the windows show of it.
    virtual AgentPresentation presentation() const { return {}; }
    // Its saved start choice (one of presentation().startChoices' values,
    // the first when nothing usable is saved); empty when it has none.
    virtual QString savedStartChoice(const UserDefaults&) const { return {}; }
    // Keeps a start choice under its own key.
    virtual void saveStartChoice(UserDefaults&, const QString& /*value*/) const {}
    // At a library reconcile: brings its links and the tasks' progress up to
    // date from what the agent left behind. `tasks`: every listed task with
    // its progress, one list that every provider reads (a large account's
    // tens of thousands of tasks are not copied for each).
    // `apply` sets a task's progress without marking it as AI-assisted.
    virtual QCoro::Task<void> reconcile(std::shared_ptr<const TaskProgressList> tasks, bool recover,
                                        std::function<QCoro::Task<void>(QString, TaskProgress)> apply);

protected:
    AgentProvider() = default;

protected:
    // The published set of tasks an agent of `kind` is working on: the
    // task is added or taken out (nothing is published when it is already so).
    static void setWorking(ModelPublisher* published, AIProviderKind kind, const QString& pageID, bool working);
    static bool isWorking(const ModelPublisher* published, AIProviderKind kind, const QString& pageID);
    // Publishes how an agent of `kind` is reached here (empty: not at all).
    static void setReach(ModelPublisher* published, AIProviderKind kind, const QString& reach);
    static QString reach(const ModelPublisher* published, AIProviderKind kind);
    // The start choice the user made for an agent of `kind`.
    static QString startChoice(const ModelPublisher* published, AIProviderKind kind);
};

// The agent providers of the program, keyed by kind, in the order they
// were registered (the order the library shows them in).
class AgentProviderRegistry {
public:
    // A second provider of a kind already registered is refused.
    bool add(std::shared_ptr<AgentProvider> provider);
    AgentProvider* find(AIProviderKind kind) const;
    std::vector<AIProviderKind> kinds() const;
    const std::vector<std::shared_ptr<AgentProvider>>& providers() const { return providers_; }

private:
    std::vector<std::shared_ptr<AgentProvider>> providers_;
};

} // namespace tt
