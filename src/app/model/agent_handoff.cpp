#include "app/model/agent_handoff.h"
#include "app/model/model_log.h"

#include "app/model/cloud_sync.h"
#include "app/model/record_edit_path.h"
#include "core/agents/agent_terminal.h"
#include "core/agents/ai_provider_service.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/library/library_service.h"
#include "core/models/commercial_error.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/sync/cloud_record_service.h"
#include "core/text/text.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {

const QString kClaudeDestinationKey = QStringLiteral("orlin.claudeDestination");
const QString kCodexWorkspacePathKey = QStringLiteral("orlin.codexWorkspacePath");
const QString kClaudeWorkspacePathKey = QStringLiteral("orlin.claudeWorkspacePath");

QString storedString(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.value(key);
    return value.isValid() ? value.toString() : QString();
}

// Trimmed, with a leading "~" expanded to the home folder.
QString expandedWorkspacePath(const QString& typed)
{
    QString path = text::trimmed(typed);
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

bool isExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QString statusWord(TaskProgress progress) { return displayName(taskStatus(progress)); }

QStringList listedFolderPaths(const std::vector<WorkspaceFolderOption>& options)
{
    QStringList paths;
    for (const WorkspaceFolderOption& option : options)
        paths.push_back(option.path());
    return paths;
}

AITaskRequest taskRequest(const NotionListItem& item, const QUuid& recordID, TaskProgress progress,
                          const QString& instruction, const QString& folder, const QStringList& attachments)
{
    AITaskRequest request;
    request.recordID = recordID;
    request.url = item.url;
    request.type = CaptureType::task;
    request.title = item.title;
    request.notes = item.notes;
    if (!item.source.isEmpty())
        request.source = item.source;
    request.dueDate = item.dueDate;
    request.priority = item.priority;
    request.progress = progress;
    request.labels = item.labels;
    request.isDone = item.isDone;
    request.createdAt = item.createdAt;
    request.updatedAt = item.updatedAt;
    request.instruction = instruction;
    request.workspacePath = folder;
    for (const QString& path : attachments)
        request.attachmentPaths.push_back(QDir::cleanPath(path));
    return request;
}

} // namespace

AgentHandoff::AgentHandoff(ModelPublisher& published, const AttachedAccount& account, CloudSync& sync,
                           RecordEditPath& edits, std::shared_ptr<LibraryService> library,
                           std::shared_ptr<TaskAttachmentStore> attachments, Environment environment)
    : published_(published), account_(account), sync_(sync), edits_(edits), library_(std::move(library)),
      attachments_(std::move(attachments)), environment_(std::move(environment))
{
}

void AgentHandoff::restoreSettings(ModelState& state, const UserDefaults& defaults)
{
    state.claudeDestination = storedString(defaults, kClaudeDestinationKey) == QLatin1String("cowork")
                                  ? ClaudeDestination::cowork
                                  : ClaudeDestination::desktopCode;
    state.codexWorkspacePath = storedString(defaults, kCodexWorkspacePathKey);
    // Before Claude had a folder of its own it shared the Codex one.
    const QString claude = storedString(defaults, kClaudeWorkspacePathKey);
    state.claudeWorkspacePath = claude.isEmpty() ? state.codexWorkspacePath : claude;
    state.workspaceFolders = WorkspaceFolderCatalog::options(state.codexWorkspacePath, {});
}

// ---------------------------------------------------------------- coordinators

CodexTaskCoordinator* AgentHandoff::codexTaskCoordinator()
{
    if (!codexTaskCoordinator_) {
        CodexTaskCoordinator* codex = environment_.makeCodexTaskCoordinator
                                          ? environment_.makeCodexTaskCoordinator(this)
                                          : new CodexTaskCoordinator(environment_.defaults,
                                                                     CodexExecutableLocator::SearchRoots::defaults(),
                                                                     this);
        QPointer<AgentHandoff> self(this);
        codex->onProgress = [self](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
            if (self)
                co_await self->receiveAgentProgress(AIProviderKind::codex, pageID, progress);
        };
        codex->onContinuationsExhausted = [self](QString pageID, QString lastMessage) {
            if (self)
                self->codexLastMessages_[pageID] = lastMessage;
        };
        codex->onThreadReleased = [self](QString threadID, QString pageID) {
            if (!self)
                return;
            self->published_.removeBusy(&ModelState::runningCodexTaskIDs, pageID);
            self->openCodexThread(threadID);
        };
        codexTaskCoordinator_ = codex;
    }
    return codexTaskCoordinator_.data();
}

ClaudeCoordinating* AgentHandoff::claudeTaskCoordinator()
{
    ClaudeCoordinating* claude = environment_.claudeCoordinator.get();
    if (claude && !claudeHooksInstalled_) {
        claudeHooksInstalled_ = true;
        QPointer<AgentHandoff> self(this);
        claude->setHooks(
            [self] {
                if (self)
                    self->published_.announce();
            },
            [self](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
                if (self)
                    co_await self->receiveAgentProgress(AIProviderKind::claude, pageID, progress);
            });
    }
    return claude;
}

std::vector<std::shared_ptr<AIProviderAdapter>> AgentHandoff::providerAdapters()
{
    std::vector<std::shared_ptr<AIProviderAdapter>> adapters;
    if (CodexTaskCoordinator* codex = codexTaskCoordinator())
        adapters.push_back(std::make_shared<CodexAIProviderAdapter>(AIProviderKind::codex, QPointer(codex)));
    if (claudeTaskCoordinator())
        adapters.push_back(environment_.claudeCoordinator);
    return adapters;
}

void AgentHandoff::forgetAssociations(const QString& itemID)
{
    if (CodexTaskCoordinator* codex = codexTaskCoordinator())
        codex->removeSavedThreadID(itemID);
    if (ClaudeCoordinating* claude = claudeTaskCoordinator())
        claude->removeSavedSession(itemID);
    try {
        attachments_->removeAttachments(itemID);
    } catch (...) {
        logHandledFailure("remove a task's attachments");
    }
}

// ---------------------------------------------------------------- hand-off

QString AgentHandoff::workspacePath(AIProviderKind provider) const
{
    switch (provider) {
    case AIProviderKind::none:
        return QString();
    case AIProviderKind::claude:
        return published_.state().claudeWorkspacePath;
    case AIProviderKind::codex:
        return published_.state().codexWorkspacePath;
    }
    return QString();
}

QCoro::Task<bool> AgentHandoff::askAI(NotionListItem item, AIProviderKind provider, QString instruction,
                                      QString workspacePath, ClaudeDestination destination)
{
    QPointer<AgentHandoff> self(this);
    const auto asking = &ModelState::handingOffTaskIDs;
    if (item.type != CaptureType::task || provider == AIProviderKind::none)
        co_return false;
    // One agent per task at a time: a second hand-off would start a second
    // conversation whose outcome overwrites the first one's.
    if (published_.isBusy(asking, item.id)) {
        published_.setStatus(item.taskID() + QStringLiteral(" is already being handed off."));
        co_return false;
    }
    if (published_.isBusy(&ModelState::runningCodexTaskIDs, item.id)) {
        published_.setStatus(QStringLiteral("Codex is still working on ") + item.taskID() + u'.');
        co_return false;
    }
    published_.insertBusy(asking, item.id);

    const QString folder = expandedWorkspacePath(workspacePath);
    if (!isExistingFolder(folder)) {
        published_.setStatus(QStringLiteral("Choose an existing workspace folder before starting the AI task."));
        published_.removeBusy(asking, item.id);
        co_return false;
    }
    const QStringList attachments = attachments_->attachments(item.id);
    const TaskProgress previous = item.progress;

    std::optional<QString> failureText;
    std::optional<AITaskResult> result;
    try {
        const QUuid recordID(item.id);
        auto providers = account_.aiProviders;
        if (recordID.isNull() || !providers)
            throw CommercialError::invalidRecord();
        co_await applyTaskProgress(item.id, TaskProgress::working, true);
        if (!self)
            co_return false;
        AITaskRequest request = taskRequest(item, recordID, previous, instruction, folder, attachments);
        if (provider == AIProviderKind::claude) {
            ClaudeCoordinating* claude = claudeTaskCoordinator();
            if (!claude)
                throw CommercialError::providerUnavailable(AIProviderKind::claude);
            result = co_await claude->start(std::move(request), destination);
        } else {
            result = co_await providers->start(std::move(request), provider);
        }
    } catch (const Error& error) {
        failureText = error.errorDescription();
    } catch (...) {
        failureText = defaultSafeStatusText();
    }
    if (!self)
        co_return false;

    if (result && result->kind() == AITaskResult::Case::started) {
        const QString taskID = item.taskID();
        if (provider == AIProviderKind::codex) {
            CodexTaskCoordinator* codex = codexTaskCoordinator();
            rememberCodexThreadWorkspace(result->text(), folder);
            if (codex && codex->sessionsByThreadID().contains(result->text())) {
                published_.insertBusy(&ModelState::runningCodexTaskIDs, item.id);
                published_.setStatus(QStringLiteral("Codex is working on ") + taskID +
                                     QStringLiteral(". The conversation will open in a terminal when Codex responds "
                                                    "or needs you."));
            } else {
                published_.setStatus(displayName(provider) + QStringLiteral(" started ") + taskID + QStringLiteral("."));
            }
        } else if (destination == ClaudeDestination::cowork) {
            ClaudeCoordinating* claude = claudeTaskCoordinator();
            if (claude && claude->lastHandoffAutomaticallySubmitted())
                published_.setStatus(QStringLiteral("Submitted ") + taskID +
                                     QStringLiteral(" in Claude Cowork. Continue the conversation there."));
            else if (published_.state().accessibilityGranted)
                published_.setStatus(QStringLiteral("Opened ") + taskID +
                                     QStringLiteral(" in Claude Cowork. TackTrove presses Start task once Claude "
                                                    "enables it; confirm any folder access request there."));
            else
                published_.setStatus(QStringLiteral("Opened ") + taskID +
                                     QStringLiteral(" in Claude Cowork. Press Start task in Claude to send it."));
        } else if (ClaudeCoordinating* claude = claudeTaskCoordinator();
                   claude && claude->lastCodeHandoffInTerminal()) {
            // The prompt went in as Claude Code's first message: it is
            // working, and its transcript reports what comes of it.
            published_.setStatus(QStringLiteral("Started Claude Code on ") + taskID +
                                 QStringLiteral(" in a terminal in ") + folder + u'.');
        } else {
            co_await receiveAgentProgress(AIProviderKind::claude, item.id, TaskProgress::waiting);
            if (!self)
                co_return false;
            published_.setStatus(
                QStringLiteral("Opened the Claude app. Confirm the workspace and send the prompt in Code."));
        }
        published_.removeBusy(asking, item.id);
        co_return true;
    }

    // Not started: the task goes back to where it was.
    try {
        co_await applyTaskProgress(item.id, previous, false);
    } catch (...) {
        logHandledFailure("put a task back to its progress before the hand-off");
    }
    if (!self)
        co_return false;
    if (failureText)
        published_.setStatus(*failureText);
    else if (result && result->kind() == AITaskResult::Case::cancelled)
        published_.setStatus(QStringLiteral("AI task cancelled."));
    else if (result)
        published_.setStatus(result->text());
    published_.removeBusy(asking, item.id);
    co_return false;
}

bool AgentHandoff::saveWorkspacePath(const QString& path, AIProviderKind provider)
{
    if (provider == AIProviderKind::none)
        return false;
    const QString expanded = expandedWorkspacePath(path);
    const QString standardized = expanded.isEmpty() ? QString() : QDir::cleanPath(expanded);
    if (!isExistingFolder(standardized)) {
        published_.setStatus(QStringLiteral("Choose an existing folder for the ") +
                             (provider == AIProviderKind::codex ? QStringLiteral("Codex") : QStringLiteral("Claude")) +
                             QStringLiteral(" workspace."));
        return false;
    }
    if (provider == AIProviderKind::codex) {
        published_.publish(&ModelState::codexWorkspacePath, standardized);
        environment_.defaults->setValue(kCodexWorkspacePathKey, standardized);
    } else {
        published_.publish(&ModelState::claudeWorkspacePath, standardized);
        environment_.defaults->setValue(kClaudeWorkspacePathKey, standardized);
    }
    QPointer<AgentHandoff> self(this);
    QTimer::singleShot(0, this, [self, provider, standardized] { selectProviderLater(self, provider, standardized); });
    if (published_.state().activeAIProvider == provider)
        published_.publish(&ModelState::workspaceFolders,
                           WorkspaceFolderCatalog::options(standardized,
                                                        listedFolderPaths(published_.state().workspaceFolders)));
    published_.setStatus(displayName(provider) + QStringLiteral(" workspace saved."));
    return true;
}

QCoro::Task<void> AgentHandoff::selectProviderLater(QPointer<AgentHandoff> self, AIProviderKind provider, QString path)
{
    if (!self || !self->account_.aiProviders || self->published_.state().activeAIProvider != provider)
        co_return;
    auto providers = self->account_.aiProviders;
    try {
        co_await providers->select(provider, path);
    } catch (...) {
        logHandledFailure("select the agent's workspace");
    }
}

QCoro::Task<void> AgentHandoff::loadWorkspaceFolders(std::optional<AIProviderKind> provider)
{
    QPointer<AgentHandoff> self(this);
    if (published_.state().isLoadingWorkspaceFolders)
        co_return;
    published_.publish(&ModelState::isLoadingWorkspaceFolders, true);
    const AIProviderKind kind = provider.value_or(published_.state().activeAIProvider);
    std::vector<WorkspaceFolderOption> options;
    if (kind == AIProviderKind::claude) {
        const QString claudePath = published_.state().claudeWorkspacePath;
        if (ClaudeCoordinating* claude = claudeTaskCoordinator())
            options = co_await claude->availableProjects(claudePath);
        else
            options = WorkspaceFolderCatalog::options(claudePath, {});
    } else {
        QStringList discovered;
        try {
            if (CodexTaskCoordinator* codex = codexTaskCoordinator())
                discovered = co_await codex->discoverThreadProjectPaths();
        } catch (...) {
            discovered.clear();
        }
        if (!self)
            co_return;
        options = WorkspaceFolderCatalog::options(published_.state().codexWorkspacePath, discovered);
    }
    if (!self)
        co_return;
    published_.publish(&ModelState::workspaceFolders, std::move(options));
    published_.publish(&ModelState::isLoadingWorkspaceFolders, false);
}

void AgentHandoff::includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider)
{
    const AIProviderKind kind = provider.value_or(published_.state().activeAIProvider);
    QStringList discovered = listedFolderPaths(published_.state().workspaceFolders);
    discovered.push_back(path);
    published_.publish(&ModelState::workspaceFolders, WorkspaceFolderCatalog::options(workspacePath(kind), discovered));
}

void AgentHandoff::setClaudeDestination(ClaudeDestination destination)
{
    if (destination == published_.state().claudeDestination)
        return;
    published_.publish(&ModelState::claudeDestination, destination);
    environment_.defaults->setValue(kClaudeDestinationKey, rawValue(destination));
    auto availability = published_.state().aiProviderAvailability;
    availability.erase(AIProviderKind::claude);
    published_.publish(&ModelState::aiProviderAvailability, std::move(availability));
    QPointer<AgentHandoff> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshAIProviderAvailability();
    });
}

QCoro::Task<void> AgentHandoff::refreshAIProviderAvailability()
{
    QPointer<AgentHandoff> self(this);
    if (ClaudeCoordinating* claude = claudeTaskCoordinator())
        published_.publish(&ModelState::claudeRoute, claude->codeRoute());
    auto providers = account_.aiProviders;
    if (!providers)
        co_return;
    const ClaudeDestination destination = published_.state().claudeDestination;
    auto availability = co_await providers->availability();
    if (self && published_.state().claudeDestination == destination)
        published_.publish(&ModelState::aiProviderAvailability, std::move(availability));
}

// ---------------------------------------------------------------- progress

QCoro::Task<void> AgentHandoff::applyTaskProgress(QString pageID, TaskProgress progress, bool markAIAssisted)
{
    QPointer<AgentHandoff> self(this);
    auto library = library_;
    RecordEdit edit;
    edit.changeRecord = [progress, markAIAssisted](CloudRecord& record) {
        record.progress = progress;
        if (markAIAssisted)
            record.aiAssisted = true;
    };
    edit.changePage = [library, progress](QString page, CaptureType) {
        return library->updateTaskProgress(page, progress);
    };
    // The listed row follows the progress whichever way the edit went.
    std::function<void(NotionListItem&)> changeRow = [progress](NotionListItem& row) { row.progress = progress; };
    co_await edits_.edit(pageID, CaptureType::task, std::move(edit));
    if (!self)
        co_return;
    edits_.updateNotionRow(CaptureType::task, pageID, changeRow);
}

QCoro::Task<void> AgentHandoff::receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress)
{
    QPointer<AgentHandoff> self(this);
    // Codex stopped asking its agent for more: the user reads what it said last.
    std::optional<QString> lastMessage;
    if (agent == AIProviderKind::codex) {
        if (const auto found = codexLastMessages_.find(pageID); found != codexLastMessages_.end()) {
            lastMessage = found->second;
            codexLastMessages_.erase(found);
        }
    }
    try {
        co_await applyTaskProgress(pageID, progress, false);
        if (self && lastMessage && progress == TaskProgress::waiting)
            published_.setStatus(QStringLiteral("Codex is waiting for you on ") + taskID(pageID) +
                                 (lastMessage->isEmpty() ? QStringLiteral(".")
                                                         : QStringLiteral(". Its last message: ") +
                                                               text::prefixCharacters(text::trimmed(*lastMessage), 500)));
        else if (self)
            published_.setStatus(displayName(agent) + QStringLiteral(" status: ") + statusWord(progress) +
                                 QStringLiteral("."));
    } catch (...) {
        if (self)
            published_.setStatusFor(std::current_exception());
    }
}

QCoro::Task<void> AgentHandoff::reconcileClaudeProgress(bool recoverConversations)
{
    QPointer<AgentHandoff> self(this);
    ClaudeCoordinating* claude = claudeTaskCoordinator();
    if (!claude)
        co_return;
    auto keepAlive = environment_.claudeCoordinator;
    const std::vector<std::pair<QString, TaskProgress>> tasks = sync_.taskProgress();
    QStringList ids;
    ids.reserve(qsizetype(tasks.size()));
    for (const std::pair<QString, TaskProgress>& task : tasks)
        ids.push_back(task.first);
    co_await keepAlive->captureDesktopCodeConversations(ids);
    if (!self)
        co_return;
    if (recoverConversations) {
        co_await keepAlive->captureConversations(ids);
        if (!self)
            co_return;
    }
    auto readProgress = environment_.claudeSessionProgress;
    for (const std::pair<QString, TaskProgress>& task : tasks) {
        const QString& id = task.first;
        const TaskProgress progress = task.second;
        if (progress != TaskProgress::working && progress != TaskProgress::waiting)
            continue;
        // Only older Claude Code hand-offs, which saved their session and
        // folder, are read back from their transcripts.
        const std::optional<ClaudeCodeSessionReference> session = keepAlive->savedSession(id);
        if (!session)
            continue;
        const QString sessionID = session->sessionID;
        std::function<std::optional<TaskProgress>()> read = [readProgress, sessionID] { return readProgress(sessionID); };
        QFuture<std::optional<TaskProgress>> reading = QtConcurrent::run(std::move(read));
        std::optional<TaskProgress> found;
        try {
            found = co_await reading;
        } catch (...) {
            continue;
        }
        if (!self)
            co_return;
        // No transcript: nothing is known, and the task keeps its progress.
        if (!found || *found == progress)
            continue;
        try {
            co_await applyTaskProgress(id, *found, false);
        } catch (...) {
            logHandledFailure("apply an agent's progress to its task");
        }
        if (!self)
            co_return;
    }
}

// ---------------------------------------------------------------- conversations

std::optional<AgentConversation> AgentHandoff::agentConversation(const NotionListItem& item, AIProviderKind provider)
{
    if (item.type != CaptureType::task || provider == AIProviderKind::none)
        return std::nullopt;
    if (provider == AIProviderKind::codex) {
        CodexTaskCoordinator* codex = codexTaskCoordinator();
        if (!codex)
            return std::nullopt;
        const auto associations = codex->threadAssociations();
        const auto found = associations.find(item.id);
        if (found == associations.end())
            return std::nullopt;
        return AgentConversation{AgentConversation::Kind::codex, found->second};
    }
    ClaudeCoordinating* claude = claudeTaskCoordinator();
    if (!claude)
        return std::nullopt;
    const bool code = claude->hasDesktopCodeHandoff(item.id);
    const bool cowork = claude->hasCoworkHandoff(item.id);
    const AgentConversation codeConversation{AgentConversation::Kind::claudeDesktopCode, item.id};
    const AgentConversation coworkConversation{AgentConversation::Kind::claudeCowork, item.id};
    if (published_.state().claudeDestination == ClaudeDestination::cowork) {
        if (cowork)
            return coworkConversation;
        if (code)
            return codeConversation;
    } else {
        if (code)
            return codeConversation;
        if (cowork)
            return coworkConversation;
    }
    return std::nullopt;
}

void AgentHandoff::openAgentConversation(const AgentConversation& conversation)
{
    if (conversation.kind == AgentConversation::Kind::codex) {
        openCodexThread(conversation.identifier);
        return;
    }
    QPointer<AgentHandoff> self(this);
    QTimer::singleShot(0, this, [self, conversation] { openClaudeConversationLater(self, conversation); });
}

QCoro::Task<void> AgentHandoff::openClaudeConversationLater(QPointer<AgentHandoff> self,
                                                            AgentConversation conversation)
{
    if (!self)
        co_return;
    ClaudeCoordinating* claude = self->claudeTaskCoordinator();
    if (!claude)
        co_return;
    auto keepAlive = self->environment_.claudeCoordinator;
    const bool desktopCode = conversation.kind == AgentConversation::Kind::claudeDesktopCode;
    const bool opened = desktopCode ? co_await keepAlive->openDesktopCodeConversation(conversation.identifier)
                                    : co_await keepAlive->openCoworkConversation(conversation.identifier);
    if (!self || opened)
        co_return;
    if (const std::optional<QString> failure = keepAlive->lastOpenFailure()) {
        self->published_.setStatus(*failure);
        co_return;
    }
    self->published_.setStatus(
        desktopCode ? QStringLiteral("The Claude Code conversation is not available yet. Send the draft in the "
                                     "Claude app, then try again.")
                    : QStringLiteral("This Claude handoff has no saved conversation link yet. Submit the prompt in "
                                     "Claude, then refresh TackTrove while that conversation is visible."));
}

void AgentHandoff::rememberCodexThreadWorkspace(const QString& threadID, const QString& folder)
{
    if (threadID.isEmpty() || !environment_.defaults)
        return;
    QVariantMap folders = environment_.defaults->value(QLatin1String(codexThreadWorkspacesKey)).toMap();
    folders.insert(threadID, folder);
    environment_.defaults->setValue(QLatin1String(codexThreadWorkspacesKey), folders);
}

// Codex on Linux is its command-line program: the thread is resumed in the
// desktop's terminal, in the folder the task was handed off in.
void AgentHandoff::openCodexThread(const QString& threadID)
{
    if (threadID.isEmpty())
        return;
    QString folder;
    if (environment_.defaults)
        folder = environment_.defaults->value(QLatin1String(codexThreadWorkspacesKey)).toMap().value(threadID).toString();
    if (folder.isEmpty())
        folder = published_.state().codexWorkspacePath;
    try {
        if (!environment_.terminal)
            throw AgentTerminalError::noTerminal();
        const std::optional<QString> codex = environment_.terminal->findProgram(QStringLiteral("codex"));
        if (!codex)
            throw AgentTerminalError::programMissing(QStringLiteral("codex"));
        environment_.terminal->run(*codex, {QStringLiteral("resume"), threadID}, folder);
    } catch (const AgentTerminalError& error) {
        published_.setStatus(error.errorDescription());
    }
}

// ---------------------------------------------------------------- metadata backfill

bool AgentHandoff::wasHandedToAgent(const CloudRecord& record)
{
    const QString idText = record.id.toString(QUuid::WithoutBraces).toUpper();
    const std::optional<QString> pageID = record.notionPageID;
    if (CodexTaskCoordinator* codex = codexTaskCoordinator()) {
        if (codex->threadAssociations().contains(idText))
            return true;
        if (pageID && codex->threadAssociations().contains(*pageID))
            return true;
    }
    if (ClaudeCoordinating* claude = claudeTaskCoordinator()) {
        if (claude->savedSession(idText) || claude->hasCoworkHandoff(idText))
            return true;
        if (pageID && (claude->savedSession(*pageID) || claude->hasCoworkHandoff(*pageID)))
            return true;
    }
    return false;
}

QCoro::Task<void> AgentHandoff::migrateProductivityMetadata()
{
    QPointer<AgentHandoff> self(this);
    auto recordService = account_.recordService;
    if (!recordService)
        co_return;
    const CloudRecordList snapshot = published_.state().cloudRecords;
    bool saved = false;
    for (const LocalRecordEnvelope& envelope : snapshot) {
        if (!self || account_.recordService != recordService)
            co_return;
        // Each record is completed as stored, in the write that saves it: a
        // change stored since the list was loaded (a pull, an edit) stays.
        QPointer<AgentHandoff> handoff = self;
        auto changed = std::make_shared<bool>(false);
        std::function<void(CloudRecord&)> complete = [handoff, changed](CloudRecord& record) {
            const SourceContext normalized = record.source.normalizedForAnalytics();
            if (normalized != record.source) {
                record.source = normalized;
                *changed = true;
            }
            if (handoff && record.type == CaptureType::task && !record.aiAssisted.value_or(false)
                && handoff->wasHandedToAgent(record)) {
                record.aiAssisted = true;
                *changed = true;
            }
        };
        // A listed record with nothing to complete costs no write.
        CloudRecord probe = envelope.record;
        if (probe.deletedAt)
            continue;
        complete(probe);
        if (!*changed)
            continue;
        *changed = false;
        try {
            co_await recordService->change(envelope.record.id, std::move(complete));
            saved = saved || *changed;
        } catch (...) {
            logHandledFailure("save an agent's progress");
        }
    }
    if (!self || !saved)
        co_return;
    try {
        co_await sync_.refreshCloudRecords();
    } catch (...) {
        logHandledFailure("refresh the records after an agent's progress");
    }
    if (self)
        co_await sync_.reconcileCloud(true);
}

} // namespace tt
