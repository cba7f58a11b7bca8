/*
 * Runs Codex handoffs through a coordinator that is made on first need and reports back through
 * callbacks. A started task has its thread's folder saved and, while the coordinator still holds a
 * session for it, its item is marked as working. When the coordinator releases the thread, the
 * mark is cleared and the thread is resumed in a terminal, in the saved folder. Saved folders live
 * in the user defaults; working marks and status texts go through the published state. The context
 * must be attached before anything asks for the coordinator.
 */
#include "app/model/agent_providers/codex/codex_agent_provider.h"
#include "app/model/model_log.h"

#include "core/agents/agent_terminal.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/text/text.h"

namespace tt {

CodexAgentProvider::CodexAgentProvider(CoordinatorMaker makeCoordinator) : makeCoordinator_(std::move(makeCoordinator))
{
}

CodexAgentProvider::~CodexAgentProvider()
{
    // Two of these callbacks capture this provider, so a call after its destruction would touch
    // freed memory. The QPointer is null if the coordinator went first, and then there is nothing
    // to clear.
    if (coordinator_) {
        coordinator_->onProgress = {};
        coordinator_->onContinuationsExhausted = {};
        coordinator_->onThreadReleased = {};
    }
}

void CodexAgentProvider::attach(AgentProviderContext context) { context_ = std::move(context); }

bool CodexAgentProvider::cancelStart(const QString& itemID)
{
    // Reads the field instead of calling coordinator(), so a cancel does not create a coordinator.
    // Without one the answer is false.
    return coordinator_ && coordinator_->cancelStart(itemID);
}

CodexTaskCoordinator* CodexAgentProvider::coordinator()
{
    // A null result from the maker is not stored, so a later call asks again.
    if (!coordinator_ && makeCoordinator_) {
        CodexTaskCoordinator* codex = makeCoordinator_(context_.owner);
        if (!codex)
            return nullptr;
        // The callback holds its own copy of the reporter, taken now: a context attached later
        // does not change where this coordinator reports progress.
        const auto report = context_.reportProgress;
        codex->onProgress = [report](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
            if (report)
                co_await report(pageID, progress);
        };
        // The coordinator and this provider live as long as the model.
        codex->onContinuationsExhausted = [this](QString pageID, QString lastMessage) {
            lastMessages_[pageID] = lastMessage;
        };
        // The mark is cleared before the terminal is tried, so the item stops counting as busy
        // even if opening fails.
        codex->onThreadReleased = [this](QString threadID, QString pageID) {
            setWorking(pageID, false);
            open(AgentConversation{kind(), {}, threadID});
        };
        coordinator_ = codex;
    }
    return coordinator_.data();
}

std::shared_ptr<AIProviderAdapter> CodexAgentProvider::adapter()
{
    CodexTaskCoordinator* codex = coordinator();
    if (!codex)
        return nullptr;
    // The adapter is handed a QPointer, which turns null when the coordinator is destroyed.
    return std::make_shared<CodexAIProviderAdapter>(kind(), QPointer(codex));
}

QString CodexAgentProvider::workspaceKey() const { return QStringLiteral("orlin.codexWorkspacePath"); }

QCoro::Task<std::vector<WorkspaceFolderOption>> CodexAgentProvider::projects(QString savedPath)
{
    QPointer<CodexTaskCoordinator> codex = coordinator();
    QStringList discovered;
    // Failed discovery is logged and not passed on: the choices are then built from the saved path
    // and an empty list.
    try {
        if (codex)
            discovered = co_await codex->discoverThreadProjectPaths();
    } catch (...) {
        logHandledFailure("list the folders of earlier Codex conversations");
        discovered.clear();
    }
    co_return WorkspaceFolderCatalog::options(savedPath, discovered);
}

void CodexAgentProvider::setWorking(const QString& pageID, bool working)
{
    AgentProvider::setWorking(context_.published, kind(), pageID, working);
}

std::optional<QString> CodexAgentProvider::busyReason(const NotionListItem& item) const
{
    if (!isWorking(context_.published, kind(), item.id))
        return std::nullopt;
    return QStringLiteral("Codex is still working on ") + item.taskID() + u'.';
}

QCoro::Task<AgentHandoffStarted> CodexAgentProvider::started(AgentHandoffRequest handoff, AITaskResult result)
{
    const QString taskID = handoff.item.taskID();
    // The result's text is the thread ID. The folder is saved whichever answer follows, because
    // open() looks it up by that ID.
    rememberThreadWorkspace(result.text(), handoff.folder);
    CodexTaskCoordinator* codex = coordinator();
    // Only a thread with a session is marked as working, since onThreadReleased is what takes the
    // mark off again.
    if (codex && codex->sessionsByThreadID().contains(result.text())) {
        setWorking(handoff.item.id, true);
        co_return AgentHandoffStarted{QStringLiteral("Codex is working on ") + taskID +
                                          QStringLiteral(". The conversation will open in a terminal when Codex "
                                                         "responds or needs you."),
                                      std::nullopt};
    }
    co_return AgentHandoffStarted{QStringLiteral("Codex started ") + taskID + u'.', std::nullopt};
}

// Codex stopped asking its agent for more: the user reads what it said last.
std::optional<QString> CodexAgentProvider::progressStatus(const QString& pageID, TaskProgress progress)
{
    // A message is used once. It is erased before the progress is checked, so a progress other
    // than waiting drops it and a later waiting does not show old words.
    const auto found = lastMessages_.find(pageID);
    if (found == lastMessages_.end())
        return std::nullopt;
    const QString lastMessage = found->second;
    lastMessages_.erase(found);
    if (progress != TaskProgress::waiting)
        return std::nullopt;
    return QStringLiteral("Codex is waiting for you on ") + tt::taskID(pageID) +
           (lastMessage.isEmpty() ? QStringLiteral(".")
                                  : QStringLiteral(". Its last message: ") +
                                        text::prefixCharacters(text::trimmed(lastMessage), 500));
}

std::optional<AgentConversation> CodexAgentProvider::conversation(const NotionListItem& item)
{
    CodexTaskCoordinator* codex = coordinator();
    if (!codex)
        return std::nullopt;
    // Only the kind and the thread ID are filled in; open() finds the folder itself.
    const auto associations = codex->threadAssociations();
    const auto found = associations.find(item.id);
    if (found == associations.end())
        return std::nullopt;
    return AgentConversation{kind(), {}, found->second};
}

void CodexAgentProvider::rememberThreadWorkspace(const QString& threadID, const QString& folder)
{
    if (threadID.isEmpty() || !context_.defaults)
        return;
    // The whole map is read, changed and written back, which keeps the other threads' folders.
    // With nothing saved yet, toMap() gives an empty map to start from.
    QVariantMap folders = context_.defaults->value(QLatin1String(threadWorkspacesKey)).toMap();
    folders.insert(threadID, folder);
    context_.defaults->setValue(QLatin1String(threadWorkspacesKey), folders);
}

// Codex on Linux is its command-line program: the thread is resumed in the
// desktop's terminal, in the folder the task was handed off in.
void CodexAgentProvider::open(AgentConversation conversation)
{
    const QString threadID = conversation.identifier;
    if (threadID.isEmpty())
        return;
    QString folder;
    if (context_.defaults)
        folder = context_.defaults->value(QLatin1String(threadWorkspacesKey)).toMap().value(threadID).toString();
    // A thread with no saved folder falls back to the workspace path published for Codex; without
    // that too, the folder stays empty.
    if (folder.isEmpty() && context_.published)
        folder = context_.published->state().agentWorkspacePaths.contains(kind())
                     ? context_.published->state().agentWorkspacePaths.at(kind())
                     : QString();
    // A missing terminal and a missing program are thrown as AgentTerminalError, so they end in
    // the same status message as a failure of that type from run(). Other exceptions pass through
    // to the caller.
    try {
        if (!context_.terminal)
            throw AgentTerminalError::noTerminal();
        const std::optional<QString> program = context_.terminal->findProgram(QStringLiteral("codex"));
        if (!program)
            throw AgentTerminalError::programMissing(QStringLiteral("codex"));
        context_.terminal->run(*program, {QStringLiteral("resume"), threadID}, folder);
    } catch (const AgentTerminalError& error) {
        if (context_.published)
            context_.published->setStatus(error.errorDescription());
    }
}

bool CodexAgentProvider::wasHandedOff(const QString& key)
{
    // Even this question may create the coordinator, because the saved threads are known only
    // through it.
    CodexTaskCoordinator* codex = coordinator();
    return codex && codex->hasSavedThreadID(key);
}

bool CodexAgentProvider::hasHandedOffAny()
{
    CodexTaskCoordinator* codex = coordinator();
    return codex && !codex->threadAssociations().empty();
}

void CodexAgentProvider::forget(const QString& itemID)
{
    if (CodexTaskCoordinator* codex = coordinator())
        codex->removeSavedThreadID(itemID);
}

} // namespace tt
