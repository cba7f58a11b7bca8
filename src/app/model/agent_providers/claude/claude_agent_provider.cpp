/*
 * Connects the model's agent interface to a shared Claude coordinator: it starts tasks, reopens
 * their conversations and turns session reports into task progress. Calls that need the
 * coordinator go through one accessor, which installs the hooks on first use from the attached
 * context, so attach() has to come first. Working marks, the start choice and the reach are read
 * from the published state. A hand-off runs start() and then started(), which asks the coordinator
 * how the last start went. Later, reconcile() clears stale marks and reads older sessions back
 * from their transcripts.
 */
#include "app/model/agent_providers/claude/claude_agent_provider.h"
#include "app/model/model_log.h"

#include "core/base/enum_traits.h"
#include "core/models/commercial_error.h"
#include "core/services/interfaces/user_defaults.h"

#include <QCoro/QCoroFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

ClaudeAgentProvider::ClaudeAgentProvider(std::shared_ptr<ClaudeCoordinating> coordinator,
                                         std::function<std::optional<TaskProgress>(QString sessionID)> sessionProgress)
    : coordinator_(std::move(coordinator)), sessionProgress_(std::move(sessionProgress))
{
}

// The hooks copy their callbacks out of this context when they are installed, so a context
// attached after that changes the owner and published state but not the callbacks.
void ClaudeAgentProvider::attach(AgentProviderContext context) { context_ = std::move(context); }

// Gives null when the provider was built without a coordinator. ClaudeTaskCoordinatorAdapter
// builds its inner coordinator in setHooks() and forwards to it unchecked, so the other methods
// must come through here before they use coordinator_.
ClaudeCoordinating* ClaudeAgentProvider::coordinator()
{
    if (coordinator_ && !hooksInstalled_) {
        // A second setHooks() would replace the adapter's inner coordinator, so the flag goes up
        // before the call and stays up.
        hooksInstalled_ = true;
        // A session in a terminal stops working on its task once it
        // reports anything but working. The provider lives as long as the
        // model that the hooks report to.
        auto report = context_.reportProgress;
        // The captures live in the closure, not in the coroutine frame, so a line added after the
        // co_await must not read them unless the closure is sure to outlive the call.
        std::function<QCoro::Task<void>(QString, TaskProgress)> reportProgress =
            [this, report](QString pageID, TaskProgress progress) -> QCoro::Task<void> {
            if (progress != TaskProgress::working)
                setWorking(pageID, false);
            if (report)
                co_await report(pageID, progress);
        };
        // Calling an empty std::function throws, so a function that does nothing takes the place
        // of an unset announce.
        coordinator_->setHooks(context_.announce ? context_.announce : std::function<void()>([] {}),
                               std::move(reportProgress));
    }
    return coordinator_.get();
}

std::shared_ptr<AIProviderAdapter> ClaudeAgentProvider::adapter()
{
    // Called for its side effect too: without the hooks, the adapter handed out here would have no
    // inner coordinator to forward to.
    if (!coordinator())
        return nullptr;
    return coordinator_;
}

QString ClaudeAgentProvider::workspaceKey() const { return QStringLiteral("orlin.claudeWorkspacePath"); }
QString ClaudeAgentProvider::fallbackWorkspaceKey() const { return QStringLiteral("orlin.codexWorkspacePath"); }

QCoro::Task<std::vector<WorkspaceFolderOption>> ClaudeAgentProvider::projects(QString savedPath)
{
    if (!coordinator())
        co_return WorkspaceFolderCatalog::options(savedPath, {});
    // The copy sits in the coroutine frame and keeps the coordinator alive until the listing ends,
    // even if the provider goes first.
    auto keepAlive = coordinator_;
    co_return co_await keepAlive->availableProjects(savedPath);
}

// Failure reaches the caller in two ways: a missing coordinator throws, while the coordinator's
// own problems come back as a result.
QCoro::Task<AITaskResult> ClaudeAgentProvider::start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService>)
{
    if (!coordinator())
        throw CommercialError::providerUnavailable(AIProviderKind::claude);
    auto keepAlive = coordinator_;
    // A choice that enumFromRaw() does not recognise falls back to the Code tab, the same default
    // that destination() and savedStartChoice() use.
    const ClaudeDestination destination =
        enumFromRaw<ClaudeDestination>(handoff.startChoice).value_or(ClaudeDestination::desktopCode);
    co_return co_await keepAlive->start(std::move(handoff.request), destination);
}

// Builds the message for the user from the coordinator's flags about its last hand-off, not from
// the AITaskResult, so it has to run before another start changes those flags. Without a
// coordinator each flag test fails and a general message is used.
QCoro::Task<AgentHandoffStarted> ClaudeAgentProvider::started(AgentHandoffRequest handoff, AITaskResult)
{
    const QString taskID = handoff.item.taskID();
    ClaudeCoordinating* claude = coordinator();
    if (handoff.startChoice == rawValue(ClaudeDestination::cowork)) {
        if (claude && claude->lastHandoffAutomaticallySubmitted())
            co_return AgentHandoffStarted{QStringLiteral("Submitted ") + taskID +
                                              QStringLiteral(" in Claude Cowork. Continue the conversation there."),
                                          std::nullopt};
        // Tested before accessibilityGranted: when Claude itself runs without accessibility
        // nothing can be pressed in it, so the later message, which promises the press, would be
        // wrong even with the permission granted.
        if (claude && claude->lastHandoffWithoutAccessibility())
            co_return AgentHandoffStarted{QStringLiteral("Opened ") + taskID +
                                              QStringLiteral(" in Claude Cowork. Claude is running without "
                                                             "accessibility: press Start task in Claude to send it."),
                                          std::nullopt};
        if (context_.published && context_.published->state().accessibilityGranted)
            co_return AgentHandoffStarted{QStringLiteral("Opened ") + taskID +
                                              QStringLiteral(" in Claude Cowork. TackTrove presses Start task once "
                                                             "Claude enables it; confirm any folder access request "
                                                             "there."),
                                          std::nullopt};
        co_return AgentHandoffStarted{QStringLiteral("Opened ") + taskID +
                                          QStringLiteral(" in Claude Cowork. Press Start task in Claude to send it."),
                                      std::nullopt};
    }
    // The prompt went in as Claude Code's first message: it is working, and
    // its transcript reports what comes of it.
    if (claude && claude->lastCodeHandoffInTerminal()) {
        // The mark is keyed by the item's id, which forget() and reconcile() also use to clear it;
        // taskID is only for the message.
        setWorking(handoff.item.id, true);
        co_return AgentHandoffStarted{QStringLiteral("Started Claude Code on ") + taskID +
                                          QStringLiteral(" in a terminal in ") + handoff.folder + u'.',
                                      std::nullopt};
    }
    // Here the prompt is still a draft in the app, so this is the one result that carries a
    // progress.
    co_return AgentHandoffStarted{
        QStringLiteral("Opened the Claude app. Confirm the workspace and send the prompt in Code."),
        TaskProgress::waiting};
}

void ClaudeAgentProvider::setWorking(const QString& pageID, bool working)
{
    AgentProvider::setWorking(context_.published, kind(), pageID, working);
}

// Reads the published mark and does not ask the coordinator, so a terminal closed without an
// outcome still counts as busy until reconcile() clears the mark.
std::optional<QString> ClaudeAgentProvider::busyReason(const NotionListItem& item) const
{
    if (!isWorking(context_.published, kind(), item.id))
        return std::nullopt;
    return QStringLiteral("Claude Code is still working on ") + item.taskID() + QStringLiteral(" in a terminal.");
}

std::optional<AgentConversation> ClaudeAgentProvider::conversation(const NotionListItem& item)
{
    ClaudeCoordinating* claude = coordinator();
    if (!claude)
        return std::nullopt;
    const bool code = claude->hasDesktopCodeHandoff(item.id);
    const bool cowork = claude->hasCoworkHandoff(item.id);
    // The place tells openLater() which of the two links to open, as both use the same item id.
    const AgentConversation codeConversation{kind(), QLatin1String(codePlace), item.id};
    const AgentConversation coworkConversation{kind(), QLatin1String(coworkPlace), item.id};
    // The destination the user works with comes first.
    const bool coworkFirst = destination() == ClaudeDestination::cowork;
    // The destination decides between two saved links but does not hide a single one. With Cowork
    // chosen and only a Code hand-off saved, this test looks at cowork and fails; the next looks
    // at code and returns that conversation.
    if (coworkFirst ? cowork : code)
        return coworkFirst ? coworkConversation : codeConversation;
    if (coworkFirst ? code : cowork)
        return coworkFirst ? codeConversation : coworkConversation;
    return std::nullopt;
}

// Returns before anything opens: the zero timer leaves the work to the event loop, and it does not
// fire once context_.owner is destroyed.
void ClaudeAgentProvider::open(AgentConversation conversation)
{
    if (!coordinator())
        return;
    QPointer<QObject> owner(context_.owner);
    auto claude = coordinator_;
    ModelPublisher* published = context_.published;
    // The lambda captures copies and not the provider. It is no coroutine itself, so openLater()
    // takes its arguments by value into a frame of its own that outlasts the timer's closure.
    QTimer::singleShot(0, context_.owner, [owner, claude, published, conversation] {
        openLater(owner, claude, published, conversation);
    });
}

QCoro::Task<void> ClaudeAgentProvider::openLater(QPointer<QObject> owner, std::shared_ptr<ClaudeCoordinating> claude,
                                                 ModelPublisher* published, AgentConversation conversation)
{
    const bool desktopCode = conversation.place == QLatin1String(codePlace);
    const bool opened = desktopCode ? co_await claude->openDesktopCodeConversation(conversation.identifier)
                                    : co_await claude->openCoworkConversation(conversation.identifier);
    // The owner may have gone during the wait, and the raw published pointer with it, so this test
    // has to come before any status is set. A conversation that opened needs no message.
    if (!owner || !published || opened)
        co_return;
    // The coordinator's own reason takes precedence over the general advice below, which assumes
    // that no link is there yet.
    if (const std::optional<QString> failure = claude->lastOpenFailure()) {
        published->setStatus(*failure);
        co_return;
    }
    published->setStatus(
        desktopCode ? QStringLiteral("The Claude Code conversation is not available yet. Send the draft in the "
                                     "Claude app, then try again.")
                    : QStringLiteral("This Claude handoff has no saved conversation link yet. Submit the prompt in "
                                     "Claude, then refresh TackTrove while that conversation is visible."));
}

// Uses the same two kinds of link as hasSavedSessionOrCoworkHandoff(), so that this and
// hasHandedOffAny() agree; a change to one needs the same change to the other.
bool ClaudeAgentProvider::wasHandedOff(const QString& key)
{
    ClaudeCoordinating* claude = coordinator();
    return claude && (claude->savedSession(key) || claude->hasCoworkHandoff(key));
}

bool ClaudeAgentProvider::hasHandedOffAny()
{
    ClaudeCoordinating* claude = coordinator();
    return claude && claude->hasSavedSessionOrCoworkHandoff();
}

void ClaudeAgentProvider::forget(const QString& itemID)
{
    // Done outside the coordinator test because the mark lives in the published state and has to
    // go even when there is no coordinator.
    setWorking(itemID, false);
    if (ClaudeCoordinating* claude = coordinator())
        claude->removeSavedSession(itemID);
}

// presentation() is const and cannot call coordinator(), so the route is stored in the published
// state for it to read. Without a coordinator the stored reach stays as it was.
void ClaudeAgentProvider::refreshReach()
{
    if (ClaudeCoordinating* claude = coordinator())
        setReach(context_.published, kind(), claude->codeRoute());
}

ClaudeDestination ClaudeAgentProvider::destination() const
{
    return enumFromRaw<ClaudeDestination>(startChoice(context_.published, kind())).value_or(ClaudeDestination::desktopCode);
}

AgentPresentation ClaudeAgentProvider::presentation() const { return presentationFor(reach(context_.published, kind())); }

// Depends on the route alone, so it needs no provider. Only "terminal" changes the Code texts;
// "app" and an empty route share the app wording and differ in reachName, which keeps its default
// for the empty one.
AgentPresentation ClaudeAgentProvider::presentationFor(const QString& route)
{
    const bool terminal = route == QLatin1String("terminal");
    AgentPresentation shown;
    shown.dialogTitle = QStringLiteral("Start with Claude");
    // The picker's notice says where the task goes instead.
    shown.footerNote = std::nullopt;
    shown.choiceHeading = QStringLiteral("Claude destination");
    AgentStartChoice code;
    // Labels may change with the route, but this value comes back as a hand-off's startChoice and
    // is compared there, so it has to stay the enum's raw value.
    code.value = rawValue(ClaudeDestination::desktopCode);
    code.label = terminal ? QStringLiteral("Claude Code (terminal)") : QStringLiteral("Claude Code (app)");
    code.startButton = terminal ? QStringLiteral("Start in a terminal") : QStringLiteral("Open in the Claude app");
    code.notice = terminal ? QStringLiteral("Claude Code starts in a terminal in the workspace with this task as its "
                                            "first message. Continue it there; its progress comes back to this task.")
                           : QStringLiteral("Confirm the workspace and send the draft in the Claude app. Add any "
                                            "attachments there and track progress in Claude.");
    AgentStartChoice cowork;
    cowork.value = rawValue(ClaudeDestination::cowork);
    cowork.label = QStringLiteral("Claude Cowork");
    cowork.settingsNote = QStringLiteral(
        "Tasks open as a new Cowork task in the Claude desktop app. With accessibility on, TackTrove brings Claude "
        "forward and presses Start task once Claude enables it; otherwise press Start task in Claude. Confirm any "
        "folder access request there.");
    shown.startChoices = {std::move(code), std::move(cowork)};
    if (terminal)
        shown.reachName = QStringLiteral("Claude Code in a terminal");
    else if (route == QLatin1String("app"))
        shown.reachName = QStringLiteral("the Claude desktop app");
    return shown;
}

// Only "cowork" as written chooses Cowork; anything else is the Code tab.
QString ClaudeAgentProvider::savedStartChoice(const UserDefaults& defaults) const
{
    const QVariant saved = defaults.value(QLatin1String(destinationKey));
    // The result is one of two raw values whatever was stored. The comparison is exact: a saved
    // "Cowork" with a capital gives the Code tab.
    return rawValue(saved.isValid() && saved.toString() == rawValue(ClaudeDestination::cowork)
                        ? ClaudeDestination::cowork
                        : ClaudeDestination::desktopCode);
}

// Stores the text unchecked; savedStartChoice() sorts out unknown values when it reads.
void ClaudeAgentProvider::saveStartChoice(UserDefaults& defaults, const QString& value) const
{
    defaults.setValue(QLatin1String(destinationKey), value);
}

// Works in three steps: clear the marks of sessions no longer followed, let the coordinator
// capture conversation links, then read transcripts. The model can go away during a wait, so the
// owner is checked before the model is used again.
QCoro::Task<void> ClaudeAgentProvider::reconcile(std::shared_ptr<const TaskProgressList> tasks, bool recover,
                                                 std::function<QCoro::Task<void>(QString, TaskProgress)> apply)
{
    if (!coordinator())
        co_return;
    QPointer<QObject> owner(context_.owner);
    auto keepAlive = coordinator_;
    // A terminal closed without an outcome leaves no session to wait for.
    if (context_.published) {
        const auto& sets = context_.published->state().agentWorkingTaskIDs;
        if (const auto found = sets.find(kind()); found != sets.end()) {
            // A copy, because setWorking() changes the published state and could invalidate an
            // iterator into the live set.
            const std::set<QString> working = found->second;
            for (const QString& id : working) {
                if (!keepAlive->isFollowingSession(id))
                    setWorking(id, false);
            }
        }
    }
    // The captures get the id of every listed task; the filter on progress applies only to the
    // transcripts further down.
    QStringList ids;
    ids.reserve(qsizetype(tasks->size()));
    for (const std::pair<QString, TaskProgress>& task : *tasks)
        ids.push_back(task.first);
    co_await keepAlive->captureDesktopCodeConversations(ids);
    if (!owner)
        co_return;
    if (recover) {
        co_await keepAlive->captureConversations(ids);
        if (!owner)
            co_return;
    }
    // Copied from the member so that the loop does not need the provider across its waits.
    auto readProgress = sessionProgress_;
    if (!readProgress)
        co_return;
    // The references into the list hold across the waits because the coroutine's own shared
    // pointer keeps the list alive.
    for (const std::pair<QString, TaskProgress>& task : *tasks) {
        const QString& id = task.first;
        const TaskProgress progress = task.second;
        // Only a task listed as working or waiting can be moved by its transcript; any other
        // progress stands.
        if (progress != TaskProgress::working && progress != TaskProgress::waiting)
            continue;
        // Only older Claude Code hand-offs, which saved their session and
        // folder, are read back from their transcripts.
        const std::optional<ClaudeCodeSessionReference> session = keepAlive->savedSession(id);
        if (!session)
            continue;
        const QString sessionID = session->sessionID;
        // Runs on a pool thread, so it owns copies of the reader and the session ID and touches
        // neither the provider nor the loop's variables.
        std::function<std::optional<TaskProgress>()> read = [readProgress, sessionID] { return readProgress(sessionID); };
        QFuture<std::optional<TaskProgress>> reading = QtConcurrent::run(std::move(read));
        std::optional<TaskProgress> found;
        try {
            // An exception from the reader travels through the future and is rethrown here, so a
            // failed read skips one task and not the rest.
            found = co_await reading;
        } catch (...) {
            logHandledFailure("read a Claude Code transcript");
            continue;
        }
        if (!owner)
            co_return;
        // No transcript: nothing is known, and the task keeps its progress.
        if (!found || *found == progress)
            continue;
        // A session live in a terminal reports through its own watcher; read
        // here, its replies before the final one would pass for waiting.
        if (keepAlive->isFollowingSession(id))
            continue;
        // Reached only when transcript and list differ: a task listed as waiting whose transcript
        // says working is applied, while one that says waiting was skipped above. A failed apply
        // is logged and the loop goes on.
        try {
            co_await apply(id, *found);
        } catch (...) {
            logHandledFailure("apply an agent's progress to its task");
        }
        if (!owner)
            co_return;
    }
}

} // namespace tt
