/*
 * Hands tasks to AI agents and carries the progress they report back into the records and listed
 * rows. A hand-off in askAI marks the task busy, sets it to working, starts the agent, and either
 * applies the progress the agent gives or puts the old progress back. Agents are reached through
 * provider(), which connects each one on first use with callbacks into this object. Settings such
 * as workspace folders and start choices live in the published state and are mirrored to the user
 * defaults. A last pass completes older records that lack a normalized source or the AI mark.
 */
#include "app/model/agent_handoff.h"
#include "app/model/model_log.h"

#include "app/model/cloud_sync.h"
#include "app/model/record_edit_path.h"
#include "core/agents/agent_terminal.h"
#include "core/agents/ai_provider_service.h"
#include "core/library/library_service.h"
#include "core/models/commercial_error.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/sync/cloud_record_service.h"
#include "core/text/text.h"
#include "core/text/uuid.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tt {

namespace {

QString storedString(const UserDefaults& defaults, const QString& key)
{
    const QVariant value = defaults.value(key);
    return value.isValid() ? value.toString() : QString();
}

// Trimmed, with a leading "~" expanded to the home folder.
QString expandedWorkspacePath(const QString& typed)
{
    QString path = text::trimmed(typed);
    // With the home folder /home/u, "~/work" becomes "/home/u/work", because mid(1) drops the
    // tilde and keeps the slash. A form such as "~other/x" is left as typed.
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

// A path to a plain file or to nothing fails as well. A relative path is judged against the
// process's current folder.
bool isExistingFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QString statusWord(TaskProgress progress) { return displayName(taskStatus(progress)); }

QStringList listedFolderPaths(const std::vector<WorkspaceFolderOption>& options)
{
    QStringList paths;
    for (const WorkspaceFolderOption& option : options)
        paths.push_back(option.path());
    return paths;
}

// Whose project list the hand-off offers while no provider is chosen: the
// one that says it stands in then, else the first registered.
AgentProvider* providerWhenNoneChosen(const AgentProviderRegistry& providers)
{
    // The pointer is borrowed from the registry, which keeps ownership. It is null when no
    // provider is registered.
    for (const std::shared_ptr<AgentProvider>& provider : providers.providers()) {
        if (provider->standsInWhenNoneChosen())
            return provider.get();
    }
    return providers.providers().empty() ? nullptr : providers.providers().front().get();
}

// The progress is passed apart from the item because the caller hands in the value from before the
// hand-off, while the record itself has already been set to working.
AITaskRequest taskRequest(const NotionListItem& item, const QUuid& recordID, TaskProgress progress,
                          const QString& instruction, const QString& folder, const QStringList& attachments)
{
    AITaskRequest request;
    request.recordID = recordID;
    request.url = item.url;
    request.type = CaptureType::task;
    request.title = item.title;
    request.notes = item.notes;
    // An empty source leaves the request's field unset rather than set to an empty text.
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
    // cleanPath works on the text alone: "/a/./b//c" becomes "/a/b/c", without a look at the disk.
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
    // An empty registry stands in for an absent one, so the loops and lookups below need no null
    // check.
    if (!environment_.providers)
        environment_.providers = std::make_shared<AgentProviderRegistry>();
}

void AgentHandoff::restoreSettings(ModelState& state, const UserDefaults& defaults,
                                   const AgentProviderRegistry& providers)
{
    // Empty settings add no entry to the maps, and the lookups later read a missing entry as an
    // empty string. The provider's own workspace key wins; its fallback key is read only when the
    // first gives nothing.
    for (const std::shared_ptr<AgentProvider>& provider : providers.providers()) {
        if (QString choice = provider->savedStartChoice(defaults); !choice.isEmpty())
            state.agentStartChoices[provider->kind()] = std::move(choice);
        QString path = storedString(defaults, provider->workspaceKey());
        if (path.isEmpty() && !provider->fallbackWorkspaceKey().isEmpty())
            path = storedString(defaults, provider->fallbackWorkspaceKey());
        if (!path.isEmpty())
            state.agentWorkspacePaths[provider->kind()] = path;
    }
    // Seeds the folder list from the saved workspace alone, without asking the provider for its
    // projects; loadWorkspaceFolders does that later.
    if (const AgentProvider* first = providerWhenNoneChosen(providers))
        state.workspaceFolders = WorkspaceFolderCatalog::options(storedString(defaults, first->workspaceKey()), {});
}

// ---------------------------------------------------------------- providers

AgentProvider* AgentHandoff::provider(AIProviderKind kind)
{
    // Returns null for a kind that is not registered. Other methods must fetch agents through here
    // rather than from the registry, or they could call one that has no context yet.
    AgentProvider* found = environment_.providers->find(kind);
    if (found && !attached_.contains(kind)) {
        // Noted before attach runs, so a call that leads back here during attaching does not
        // attach the agent a second time.
        attached_.insert(kind);
        QPointer<AgentHandoff> self(this);
        AgentProviderContext context;
        context.published = &published_;
        context.defaults = environment_.defaults;
        context.terminal = environment_.terminal;
        context.openURL = environment_.openURL;
        context.owner = this;
        // The callbacks hold a QPointer, because a provider is shared and may outlive this object;
        // a late report is then dropped.
        context.reportProgress = [self, kind](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
            if (self)
                co_await self->receiveAgentProgress(kind, pageID, progress);
        };
        context.announce = [self] {
            if (!self)
                return;
            // The revision goes up before the announcement, so whoever reacts to it already sees
            // the new number.
            ++self->conversationRevision_;
            self->published_.announce();
        };
        found->attach(std::move(context));
    }
    return found;
}

std::vector<AIProviderKind> AgentHandoff::providerKinds() const { return environment_.providers->kinds(); }

std::vector<std::shared_ptr<AIProviderAdapter>> AgentHandoff::providerAdapters()
{
    std::vector<std::shared_ptr<AIProviderAdapter>> adapters;
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* agent = provider(kind)) {
            if (std::shared_ptr<AIProviderAdapter> adapter = agent->adapter())
                adapters.push_back(std::move(adapter));
        }
    }
    return adapters;
}

// Clears the item from each registered agent, since any of them may have worked on it. A failure
// to remove the attachments is logged and does not undo the forgetting or reach the caller.
void AgentHandoff::forgetAssociations(const QString& itemID)
{
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* agent = provider(kind))
            agent->forget(itemID);
    }
    ++conversationRevision_;
    try {
        attachments_->removeAttachments(itemID);
    } catch (...) {
        logHandledFailure("remove a task's attachments");
    }
}

// ---------------------------------------------------------------- hand-off

QString AgentHandoff::workspacePath(AIProviderKind provider) const
{
    const auto& paths = published_.state().agentWorkspacePaths;
    const auto found = paths.find(provider);
    return found == paths.end() ? QString() : found->second;
}

// Returns true only when the agent reports the task as started. Otherwise it returns false, in
// most cases with the reason in the status line.
QCoro::Task<bool> AgentHandoff::askAI(NotionListItem item, AIProviderKind provider, QString instruction,
                                      QString workspacePath, QString startChoice)
{
    QPointer<AgentHandoff> self(this);
    const auto asking = &ModelState::handingOffTaskIDs;
    // An item that is not a task is treated like an unknown provider: false, with no status text.
    AgentProvider* agent = item.type == CaptureType::task ? this->provider(provider) : nullptr;
    if (!agent)
        co_return false;
    // One agent per task at a time: a second hand-off would start a second
    // conversation whose outcome overwrites the first one's.
    if (published_.isBusy(asking, item.id)) {
        published_.setStatus(item.taskID() + QStringLiteral(" is already being handed off."));
        co_return false;
    }
    // Each registered agent is asked, not just the chosen one, because another may still be
    // working on the same task.
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* other = this->provider(kind)) {
            if (const std::optional<QString> reason = other->busyReason(item)) {
                published_.setStatus(*reason);
                co_return false;
            }
        }
    }
    // No wait lies between the busy check and this insert, so a second call for the task finds it
    // busy. A withdrawal left from an earlier hand-off is cleared, or it would cancel this one.
    published_.insertBusy(asking, item.id);
    withdrawn_.erase(item.id);

    const QString folder = expandedWorkspacePath(workspacePath);
    if (!isExistingFolder(folder)) {
        published_.setStatus(QStringLiteral("Choose an existing workspace folder before starting the AI task."));
        published_.removeBusy(asking, item.id);
        co_return false;
    }
    const QStringList attachments = attachments_->attachments(item.id);
    // Remembered before the task is set to working; it goes into the request and is what a failed
    // start restores.
    const TaskProgress previous = item.progress;

    std::optional<QString> failureText;
    std::optional<AITaskResult> result;
    std::optional<AgentHandoffRequest> handoff;
    try {
        // QUuid gives a null value for text that is no UUID, so such an item is refused below
        // along with the case where no AI providers are attached.
        const QUuid recordID(item.id);
        auto providers = account_.aiProviders;
        if (recordID.isNull() || !providers)
            throw CommercialError::invalidRecord();
        // The task shows as working, and is marked as AI assisted, before the agent starts. If
        // this edit throws, the agent is not started.
        co_await applyTaskProgress(item.id, TaskProgress::working, true);
        if (!self)
            co_return false;
        handoff = AgentHandoffRequest{item, taskRequest(item, recordID, previous, instruction, folder, attachments),
                                      folder, startChoice};
        // A cancel during the edit above came before there was a start to stop, so it is found
        // here and the agent is never called.
        if (withdrawn_.contains(item.id))
            result = AITaskResult::cancelled();
        else
            result = co_await agent->start(*handoff, providers);
    } catch (const Error& error) {
        // An application error brings its own text for the user. Anything else is logged and shown
        // with the general text.
        failureText = error.errorDescription();
    } catch (...) {
        logHandledFailure("hand a task to its agent");
        failureText = defaultSafeStatusText();
    }
    if (!self)
        co_return false;

    // The agent gets a chance to record the start and name the status. Its progress, if any, is
    // applied first, so the agent's own status text replaces the one receiveAgentProgress sets.
    if (handoff && result && result->kind() == AITaskResult::Case::started) {
        const AgentHandoffStarted started = co_await agent->started(*handoff, *result);
        if (!self)
            co_return false;
        if (started.progress) {
            co_await receiveAgentProgress(provider, item.id, *started.progress);
            if (!self)
                co_return false;
        }
        withdrawn_.erase(item.id);
        published_.setStatus(started.status);
        published_.removeBusy(asking, item.id);
        co_return true;
    }

    // Not started: the task goes back to where it was.
    try {
        // Also reached when the edit to working failed or was not tried. A failure here is only
        // logged, so the reason for the failed start still reaches the user below.
        co_await applyTaskProgress(item.id, previous, false);
    } catch (...) {
        logHandledFailure("put a task back to its progress before the hand-off");
    }
    if (!self)
        co_return false;
    // A withdrawal wins over the other outcomes: if the user cancels and the start then fails with
    // an error, the status says cancelled and not the error. The erase also clears the entry for
    // the next hand-off.
    if (withdrawn_.erase(item.id) > 0)
        published_.setStatus(QStringLiteral("AI task cancelled."));
    else if (failureText)
        published_.setStatus(*failureText);
    else if (result && result->kind() == AITaskResult::Case::cancelled)
        published_.setStatus(QStringLiteral("AI task cancelled."));
    else if (result)
        published_.setStatus(result->text());
    published_.removeBusy(asking, item.id);
    co_return false;
}

void AgentHandoff::cancelAskAI(const QString& itemID)
{
    if (!published_.isBusy(&ModelState::handingOffTaskIDs, itemID))
        return;
    // The entry covers a hand-off whose agent has not started yet, and cancelStart covers one that
    // is starting. Agents other than the chosen one are told too, since the chosen kind is not
    // kept.
    withdrawn_.insert(itemID);
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* agent = provider(kind))
            agent->cancelStart(itemID);
    }
}

bool AgentHandoff::saveWorkspacePath(const QString& path, AIProviderKind provider)
{
    AgentProvider* agent = this->provider(provider);
    if (!agent)
        return false;
    const QString expanded = expandedWorkspacePath(path);
    // "/home/u/work/../repo/" is stored as "/home/u/repo", so one folder is not saved in several
    // spellings.
    const QString standardized = expanded.isEmpty() ? QString() : QDir::cleanPath(expanded);
    if (!isExistingFolder(standardized)) {
        published_.setStatus(QStringLiteral("Choose an existing folder for the ") + displayName(provider) +
                             QStringLiteral(" workspace."));
        return false;
    }
    // The map is copied, changed and published whole, as the state is changed through the
    // publisher.
    auto paths = published_.state().agentWorkspacePaths;
    paths[provider] = standardized;
    published_.publish(&ModelState::agentWorkspacePaths, std::move(paths));
    environment_.defaults->setValue(agent->workspaceKey(), standardized);
    QPointer<AgentHandoff> self(this);
    // Selecting the workspace waits on the provider service, so it runs from the event loop after
    // this call has returned. With this object as the timer's context, the call is dropped if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [self, provider, standardized] { selectProviderLater(self, provider, standardized); });
    // The folder list belongs to the active provider, so saving another one's workspace leaves it
    // alone. The folders already listed are passed along as discovered ones.
    if (published_.state().activeAIProvider == provider)
        published_.publish(&ModelState::workspaceFolders,
                           WorkspaceFolderCatalog::options(standardized,
                                                        listedFolderPaths(published_.state().workspaceFolders)));
    published_.setStatus(displayName(provider) + QStringLiteral(" workspace saved."));
    return true;
}

QCoro::Task<void> AgentHandoff::selectProviderLater(QPointer<AgentHandoff> self, AIProviderKind provider, QString path)
{
    // Checked when the call runs: by then the account may be detached or another provider active,
    // and selecting this one would override that choice.
    if (!self || !self->account_.aiProviders || self->published_.state().activeAIProvider != provider)
        co_return;
    // The local copy is used across the wait, so a detach meanwhile does not take the service away
    // from the call.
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
    // A load under way makes a second one return at once, whichever provider it asks for.
    if (published_.state().isLoadingWorkspaceFolders)
        co_return;
    const AIProviderKind kind = provider.value_or(published_.state().activeAIProvider);
    AgentProvider* agent = this->provider(kind);
    if (!agent && kind == AIProviderKind::none) {
        if (const AgentProvider* first = providerWhenNoneChosen(*environment_.providers))
            agent = this->provider(first->kind());
    }
    if (!agent)
        co_return;
    published_.publish(&ModelState::isLoadingWorkspaceFolders, true);
    std::vector<WorkspaceFolderOption> options = co_await agent->projects(workspacePath(agent->kind()));
    if (!self)
        co_return;
    // The list is in place before the loading flag drops, so no one sees a finished load with the
    // old folders.
    published_.publish(&ModelState::workspaceFolders, std::move(options));
    published_.publish(&ModelState::isLoadingWorkspaceFolders, false);
}

void AgentHandoff::includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider)
{
    const AIProviderKind kind = provider.value_or(published_.state().activeAIProvider);
    // The new folder joins those already listed. The provider's saved workspace is passed
    // separately, and is empty when none is saved.
    QStringList discovered = listedFolderPaths(published_.state().workspaceFolders);
    discovered.push_back(path);
    published_.publish(&ModelState::workspaceFolders, WorkspaceFolderCatalog::options(workspacePath(kind), discovered));
}

void AgentHandoff::setStartChoice(AIProviderKind provider, const QString& choice)
{
    AgentProvider* agent = this->provider(provider);
    if (!agent || choice == startChoice(provider))
        return;
    const std::vector<AgentStartChoice> offered = agent->presentation().startChoices;
    // A value the provider does not offer is ignored without a message; with no choices on offer,
    // nothing can be set.
    if (std::none_of(offered.begin(), offered.end(), [&](const AgentStartChoice& c) { return c.value == choice; }))
        return;
    auto choices = published_.state().agentStartChoices;
    choices[provider] = choice;
    published_.publish(&ModelState::agentStartChoices, std::move(choices));
    agent->saveStartChoice(*environment_.defaults, choice);
    // The known availability was found with the old choice, so it is removed at once and asked for
    // again from the event loop.
    auto availability = published_.state().aiProviderAvailability;
    availability.erase(provider);
    published_.publish(&ModelState::aiProviderAvailability, std::move(availability));
    QPointer<AgentHandoff> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshAIProviderAvailability();
    });
}

QString AgentHandoff::startChoice(AIProviderKind provider) const
{
    const auto& choices = published_.state().agentStartChoices;
    const auto found = choices.find(provider);
    return found == choices.end() ? QString() : found->second;
}

AgentPresentation AgentHandoff::presentation(AIProviderKind provider)
{
    AgentProvider* agent = this->provider(provider);
    return agent ? agent->presentation() : AgentPresentation{};
}

QCoro::Task<void> AgentHandoff::refreshAIProviderAvailability()
{
    QPointer<AgentHandoff> self(this);
    // Reach is refreshed even with no account attached; only the availability answer needs the
    // account's provider service.
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* agent = provider(kind))
            agent->refreshReach();
    }
    auto providers = account_.aiProviders;
    if (!providers)
        co_return;
    // A choice made meanwhile asks again; this answer may be of the old one.
    const std::map<AIProviderKind, QString> choices = published_.state().agentStartChoices;
    auto availability = co_await providers->availability();
    if (self && published_.state().agentStartChoices == choices)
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
    // A failed edit throws from here, so the listed row is not changed to a progress that was not
    // saved.
    co_await edits_.edit(pageID, CaptureType::task, std::move(edit));
    if (!self)
        co_return;
    edits_.updateNotionRow(CaptureType::task, pageID, changeRow);
}

QCoro::Task<void> AgentHandoff::receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress)
{
    QPointer<AgentHandoff> self(this);
    AgentProvider* reporter = provider(agent);
    // Asked before the wait, so the agent is not needed afterwards. Without a text of its own, the
    // status is built from the agent's name and the progress word.
    const std::optional<QString> status = reporter ? reporter->progressStatus(pageID, progress) : std::nullopt;
    try {
        co_await applyTaskProgress(pageID, progress, false);
        if (self)
            published_.setStatus(status ? *status
                                        : displayName(agent) + QStringLiteral(" status: ") + statusWord(progress) +
                                              QStringLiteral("."));
    } catch (...) {
        // Failures end in the status line and do not travel on, so an agent's report callback and
        // askAI can await this without handling errors.
        if (self)
            published_.setStatusFor(std::current_exception());
    }
}

QCoro::Task<void> AgentHandoff::reconcileAgentProgress(bool recoverConversations)
{
    QPointer<AgentHandoff> self(this);
    // The agents share one read-only list, taken before the first wait. Changes they apply do not
    // alter the list for those that follow.
    const auto tasks = std::make_shared<const TaskProgressList>(sync_.taskProgress());
    std::function<QCoro::Task<void>(QString, TaskProgress)> apply = [self](QString id,
                                                                           TaskProgress progress) -> QCoro::Task<void> {
        if (self)
            co_await self->applyTaskProgress(id, progress, false);
    };
    for (const std::shared_ptr<AgentProvider>& registered : environment_.providers->providers()) {
        AgentProvider* agent = provider(registered->kind());
        if (!agent)
            continue;
        // Holds the agent for the length of its wait. If this object is gone afterwards, the
        // return below comes before the loop touches the registry again.
        std::shared_ptr<AgentProvider> keepAlive = registered;
        co_await keepAlive->reconcile(tasks, recoverConversations, apply);
        if (!self)
            co_return;
    }
}

// ---------------------------------------------------------------- conversations

std::optional<AgentConversation> AgentHandoff::agentConversation(const NotionListItem& item, AIProviderKind provider)
{
    if (item.type != CaptureType::task)
        return std::nullopt;
    AgentProvider* agent = this->provider(provider);
    return agent ? agent->conversation(item) : std::nullopt;
}

void AgentHandoff::openAgentConversation(const AgentConversation& conversation)
{
    if (AgentProvider* agent = provider(conversation.provider))
        agent->open(conversation);
}

// ---------------------------------------------------------------- metadata backfill

std::vector<AgentProvider*> AgentHandoff::providersWithHandOffs()
{
    std::vector<AgentProvider*> agents;
    for (const AIProviderKind kind : providerKinds()) {
        if (AgentProvider* agent = provider(kind); agent && agent->hasHandedOffAny())
            agents.push_back(agent);
    }
    return agents;
}

bool AgentHandoff::wasHandedToAny(const std::vector<AgentProvider*>& agents, const CloudRecord& record)
{
    if (agents.empty())
        return false;
    const QString idText = uuidText(record.id);
    const std::optional<QString> pageID = record.notionPageID;
    for (AgentProvider* agent : agents) {
        // A hand-off may be remembered under the record's ID or under its Notion page's ID, so
        // both are tried; a record without a page has only the first.
        if (agent->wasHandedOff(idText) || (pageID && agent->wasHandedOff(*pageID)))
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
    // A copy, so the positions used in the loop stay valid while the published list changes during
    // the waits.
    const CloudRecordList snapshot = published_.state().cloudRecords;
    // Asked once: most accounts handed no task to any agent, and then no
    // task needs asking about. A task handed off while this runs is marked
    // by its hand-off.
    const std::vector<AgentProvider*> handing = providersWithHandOffs();
    bool saved = false;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        // Stops when the account was detached or replaced, since the rest of the snapshot belongs
        // to the earlier one.
        if (!self || account_.recordService != recordService)
            co_return;
        // A listed record with nothing to complete costs no write, and is
        // told so without a copy of it: every start looks at every record,
        // most of them in the list's order alone, without a visit to each.
        if (!snapshot.liveAt(i))
            continue;
        const LocalRecordEnvelope& envelope = snapshot[i];
        if (snapshot.sourceNamesCategoryAt(i)) {
            // Its source is as it should be: only a task handed to an agent
            // and not yet marked so is left to complete.
            if (handing.empty() || snapshot.typeAt(i) != CaptureType::task)
                continue;
            if (envelope.record.aiAssisted.value_or(false) || !wasHandedToAny(handing, envelope.record))
                continue;
        }
        // Each record is completed as stored, in the write that saves it: a
        // change stored since the list was loaded (a pull, an edit) stays.
        QPointer<AgentHandoff> handoff = self;
        // Shared, because the function is moved into the service while the result is read here
        // after the wait.
        auto changed = std::make_shared<bool>(false);
        std::function<void(CloudRecord&)> complete = [handoff, changed](CloudRecord& record) {
            const SourceContext normalized = record.source.normalizedForAnalytics();
            if (normalized != record.source) {
                record.source = normalized;
                *changed = true;
            }
            // The agents are asked anew at the write instead of using the list from the start, so
            // a hand-off made meanwhile counts.
            if (handoff && record.type == CaptureType::task && !record.aiAssisted.value_or(false)
                && wasHandedToAny(handoff->providersWithHandOffs(), record)) {
                record.aiAssisted = true;
                *changed = true;
            }
        };
        try {
            co_await recordService->change(envelope.record.id, std::move(complete));
            // Counts only writes that altered something. A record that fails is logged and the
            // loop goes on with the next one.
            saved = saved || *changed;
        } catch (...) {
            logHandledFailure("save an agent's progress");
        }
    }
    // With nothing altered, there is no reload and no pass with the backend.
    if (!self || !saved)
        co_return;
    try {
        co_await sync_.refreshCloudRecords();
    } catch (...) {
        logHandledFailure("refresh the records after an agent's progress");
    }
    // Runs even when the reload above failed, since the changes are already in the account's
    // store.
    if (self)
        co_await sync_.reconcileCloud(true);
}

} // namespace tt
