// The Claude hand-off itself, the conversation captures and the two watchers
// of ClaudeTaskCoordinator. Everything runs on the main thread; every step
// after a suspension checks that the coordinator still exists and looks its
// maps up again.
#include "core/agents/agent_terminal.h"
#include "core/agents/claude_accessibility.h"
#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/services/interfaces/user_defaults.h"
#include "core/agents/claude_desktop_code_session_index.h"
#include "core/agents/claude_task_coordinator.h"
#include "core/agents/claude_workspace.h"
#include "core/text/uuid.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {

// Gives a lower-case UUID of 36 characters. startInTerminal uses it as the real session identifier
// and saves it; the desktop and Cowork paths return a fresh one only to mark the launch, so it
// cannot be used to find their conversation.
QString newStartedText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); // The system's own: it only tells one launch from the next.
}

// Returned while isStarting_ is set. Only the Cowork branch of start() checks that flag, so
// desktop Code and terminal hand-offs are not held back by it.
const QString alreadyOpening = QStringLiteral("A Claude Cowork handoff is already opening. Try again shortly.");
// Keys of one association entry, whose values are texts. startInTerminal writes the first two
// together; runTerminalWatcher adds the linked flag, as the word "true", once it has found the
// transcript.
const QString sessionIDKey = QStringLiteral("sessionID");
const QString workspacePathKey = QStringLiteral("workspacePath");
const QString linkedKey = QStringLiteral("linked");

} // namespace

// The desktop application wins when both it and the terminal program are present. A null terminal
// counts as no terminal. availability() repeats this order in its worker, so a change here has to
// be made there too, or the settings would announce another route than start() takes.
ClaudeTaskCoordinator::CodeRoute ClaudeTaskCoordinator::codeRoute() const
{
    if (ClaudeCoworkHandoff::applicationURL(*env_.workspace))
        return CodeRoute::desktopApplication;
    if (env_.terminal && env_.terminal->findProgram(QLatin1String(terminalProgram)))
        return CodeRoute::terminal;
    return CodeRoute::none;
}

namespace {

} // namespace

// Only the exact text "cowork" selects Cowork. A missing value, one of another type or any other
// text falls back to desktop Code.
ClaudeDestination ClaudeTaskCoordinator::destinationSetting() const
{
    const QVariant stored = defaults_->value(QLatin1String(destinationKey));
    if (stored.typeId() == QMetaType::QString && stored.toString() == QLatin1String("cowork"))
        return ClaudeDestination::cowork;
    return ClaudeDestination::desktopCode;
}

// The setting is read before the suspension and compared with the route after it. With only the
// terminal program present, desktop Code is available while Cowork asks for setup, because Cowork
// accepts no route but the desktop application. No member is touched after the co_await, so the
// coordinator may be gone by then.
QCoro::Task<AIProviderAvailability> ClaudeTaskCoordinator::availability()
{
    const bool cowork = destinationSetting() == ClaudeDestination::cowork;
    // Finding an installed application may touch the disk: off the main thread.
    QFuture<CodeRoute> lookup = QtConcurrent::run([workspace = env_.workspace, terminal = env_.terminal] {
        // Works on its own copies of the workspace and terminal handles, not on this, so the
        // lookup can finish after the coordinator was destroyed.
        if (ClaudeCoworkHandoff::applicationURL(*workspace))
            return CodeRoute::desktopApplication;
        if (terminal && terminal->findProgram(QLatin1String(terminalProgram)))
            return CodeRoute::terminal;
        return CodeRoute::none;
    });
    const CodeRoute route = co_await lookup;
    if (cowork && route != CodeRoute::desktopApplication)
        co_return AIProviderAvailability::setupRequired(
            QStringLiteral("Claude Cowork needs the Claude desktop app, which is not installed on this computer."));
    if (route == CodeRoute::none)
        co_return AIProviderAvailability::setupRequired(
            QStringLiteral("Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude."));
    co_return AIProviderAvailability::available();
}

QCoro::Task<AITaskResult> ClaudeTaskCoordinator::start(AITaskRequest request)
{
    // Settled before the first suspension: changing the setting during a hand-off does not
    // redirect it.
    const ClaudeDestination destination = destinationSetting();
    AITaskResult result = co_await start(std::move(request), destination);
    co_return result;
}

QCoro::Task<void> ClaudeTaskCoordinator::removeLocalAuthorization()
{
    co_return;
}

// Desktop Code picks a route and either runs the terminal or opens a link, then leaves the search
// for the conversation to a watcher. Cowork goes through startSession, one hand-off at a time. A
// ClaudeCoworkError from either path becomes a failed result, so the caller reads the outcome from
// the result.
QCoro::Task<AITaskResult> ClaudeTaskCoordinator::start(AITaskRequest request, ClaudeDestination destination)
{
    if (destination == ClaudeDestination::desktopCode) {
        // Cleared before the route is known. startInTerminal sets it again as its last step, so it
        // stays false after a terminal launch that failed.
        lastCodeHandoffInTerminal_ = false;
        const CodeRoute route = codeRoute();
        if (route == CodeRoute::terminal)
            co_return startInTerminal(request);
        if (route == CodeRoute::none)
            co_return AITaskResult::setupRequired(
                QStringLiteral("Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude."));
        std::optional<Url> link;
        // Building the link can throw; at this point nothing has been opened or saved, so the
        // failure leaves no trace to undo.
        try {
            link = ClaudeCoworkHandoff::desktopCodeURL(request, env_.prompt);
        } catch (const ClaudeCoworkError& error) {
            co_return AITaskResult::failed(error.errorDescription());
        }
        QPointer<ClaudeTaskCoordinator> self(this);
        try {
            // The final false leaves out the accessibility check and the restart question: a
            // running Claude just receives the link.
            co_await openInAccessibleClaude(self, link->text(),
                                            ClaudeCoworkHandoff::applicationURL(*env_.workspace).value_or(QString()),
                                            false);
        } catch (const ClaudeCoworkError& error) {
            co_return AITaskResult::failed(error.errorDescription());
        }
        // The link was already accepted, so the hand-off counts as started even though nobody is
        // left to save or watch it.
        if (!self)
            co_return AITaskResult::started(newStartedText());
        const QString key = uuidText(request.recordID);
        // Records the hand-off without a session. The watcher started next fills the session in
        // through captureDesktopCodeConversations, which skips records that already have a
        // conversation link.
        setDesktopCodeAssociation(std::nullopt, key);
        observeDesktopCodeHandoff(key);
        co_return AITaskResult::started(newStartedText());
    }

    // The test and the setting of the flag below have no suspension between them, so on the one
    // main thread two calls cannot both get past this point.
    if (isStarting_)
        co_return AITaskResult::failed(alreadyOpening);
    lastHandoffAutomaticallySubmitted_ = false;
    lastHandoffWithoutAccessibility_ = false;
    isStarting_ = true;
    QPointer<ClaudeTaskCoordinator> self(this);
    std::optional<QString> started;
    // The error is kept as text and returned only after isStarting_ was cleared, so that success
    // and failure pass through the same clean-up. Returning from the handler would leave later
    // Cowork hand-offs refused.
    std::optional<QString> failure;
    try {
        started = co_await startSession(std::move(request));
    } catch (const ClaudeCoworkError& error) {
        failure = error.errorDescription();
    }
    if (self)
        self->isStarting_ = false;
    if (failure)
        co_return AITaskResult::failed(*failure);
    co_return AITaskResult::started(*started);
}

// Throws ClaudeCoworkError for whatever prevents the opening. Once the link is open it saves the
// hand-off, tries to submit the prompt, and either stores the conversation or leaves a watcher to
// go on trying. A prompt not yet submitted is therefore no failure; it is reported as waiting.
QCoro::Task<QString> ClaudeTaskCoordinator::startSession(AITaskRequest request)
{
    if (!request.workspacePath)
        throw ClaudeCoworkError::workspaceUnavailable(QString());
    // Makes the path absolute and resolves dots, so "/home/u/work/../notes/" becomes
    // "/home/u/notes". The result serves the check and the error text; the link is built from the
    // request itself.
    const QString folder = QDir::cleanPath(QDir(*request.workspacePath).absolutePath());
    if (!QFileInfo(folder).isDir())
        throw ClaudeCoworkError::workspaceUnavailable(folder);
    const std::optional<QString> application = ClaudeCoworkHandoff::applicationURL(*env_.workspace);
    if (!application)
        throw ClaudeCoworkError::desktopNotInstalled();
    const Url link = ClaudeCoworkHandoff::url(request, env_.prompt);
    QPointer<ClaudeTaskCoordinator> self(this);
    // Throws when the link could not be opened, so nothing below is saved for a hand-off that
    // never reached Claude.
    co_await openInAccessibleClaude(self, link.text(), *application, true);
    if (!self)
        co_return newStartedText();

    const QString key = uuidText(request.recordID);
    // The entry must exist before the watcher runs, because runCoworkWatcher ends as soon as
    // hasCoworkHandoff is false for the key.
    saveCoworkHandoff(key, std::nullopt);
    const QString prompt = env_.prompt(request, QLatin1String(ClaudeCoworkHandoff::coworkAgentName));
    {
        // The block ends the life of this reference into the map before the next co_await, during
        // which other code may change the map.
        auto& entry = coworkAssociations()[key];
        entry.insert(QStringLiteral("prompt"), prompt);
        entry.insert(QStringLiteral("pressed"), QStringLiteral("false"));
        writeCowork();
    }
    // The same attempt object goes to this submission and then to the watcher, so its later tries
    // share the state of the first instead of beginning a new attempt.
    const auto attempt = submissionAttempt(key);
    const auto submitter = env_.submitter;
    const std::optional<Url> conversation = co_await submitter->submit(prompt, key, attempt, 12);
    if (!self)
        co_return newStartedText();
    lastHandoffAutomaticallySubmitted_ = conversation.has_value();
    if (conversation)
        saveCoworkHandoff(key, conversation);
    else
        observeConversation(key, attempt);
    // A local copy keeps the callback alive while it is awaited, even if the coordinator or its
    // callback goes away meanwhile. Nothing after the call uses a member.
    const auto onProgress = onProgress_;
    if (onProgress)
        co_await onProgress(key, conversation ? TaskProgress::working : TaskProgress::waiting);
    co_return newStartedText();
}

// Returns normally once the link was delivered and throws when it was not. A Claude that is not
// running is started with the link. A running one gets the link directly, and only for Cowork may
// a restart follow: when it was started without accessibility, its content is known to be
// unreadable and the user agrees. The pointer must be valid on entry, since the environment is
// read from it at once.
QCoro::Task<void> ClaudeTaskCoordinator::openInAccessibleClaude(QPointer<ClaudeTaskCoordinator> self, QString link,
                                                                QString application, bool askToRestart)
{
    // Copied while the coordinator surely exists; the steps after a suspension use these handles
    // and need the coordinator only for its flag.
    const auto workspace = self->env_.workspace;
    const auto submitter = self->env_.submitter;
    const auto confirm = self->env_.confirmRestart;
    const ClaudeCoworkError failure =
        askToRestart ? ClaudeCoworkError::couldNotOpen() : ClaudeCoworkError::couldNotOpenCode();
    const std::optional<qint64> running =
        workspace->runningProcess(QLatin1String(ClaudeCoworkHandoff::bundleIdentifier));
    if (!running) {
        if (!co_await workspace->openURLWithApplication(link, application))
            throw failure;
        co_return;
    }
    // A running Claude takes the link itself, started however it was.
    if (!workspace->openURL(link))
        throw failure;
    // Code hand-offs end here, and so does a process that already exposes its pages.
    if (!askToRestart || workspace->startedWithAccessibility(*running))
        co_return;
    const std::optional<bool> content = co_await submitter->showsPageContent(*running, contentPolls);
    // The comparison is with an optional: an empty answer differs from false just as true does, so
    // both return. Only a definite false, meaning no page content can be read, leads to the
    // restart question.
    if (!self || content != false)
        co_return;
    bool restart = false;
    // Without a confirm callback the answer stays no; a running Claude is not ended without
    // consent.
    if (confirm)
        restart = co_await confirm(QLatin1String(restartQuestion));
    if (!self)
        co_return;
    if (!restart) {
        // Not an error, as the running Claude already took the link. The flag tells that the
        // prompt may have to be sent by hand.
        self->lastHandoffWithoutAccessibility_ = true;
        co_return;
    }
    // quit answers true only once the process is gone. The link is then opened a second time,
    // because the first delivery ended with that process; opening it earlier could hand it to the
    // Claude that is closing.
    if (!co_await workspace->quit(*running))
        throw ClaudeCoworkError::couldNotRestart();
    if (!co_await workspace->openURLWithApplication(link, application))
        throw ClaudeCoworkError::couldNotRestart();
}

// Claude Code runs in the desktop's terminal with the prompt as its first
// message, under a session identifier chosen here so that its transcript
// can be found and the session resumed.
AITaskResult ClaudeTaskCoordinator::startInTerminal(const AITaskRequest& request)
{
    const QString folder = request.workspacePath ? QDir::cleanPath(QDir(*request.workspacePath).absolutePath())
                                                 : QString();
    // A request without a folder and a folder that no longer exists get the same answer. Here
    // failures are returned as results, whereas startSession throws them.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return AITaskResult::failed(QStringLiteral("The configured Claude workspace folder is unavailable: ") + folder);
    // Looked up again although codeRoute() found it: the path is needed for the launch, and the
    // program may have gone in between.
    const auto program = env_.terminal->findProgram(QLatin1String(terminalProgram));
    if (!program)
        return AITaskResult::failed(AgentTerminalError::programMissing(QLatin1String(terminalProgram)).errorDescription());
    const QString prompt = env_.prompt(request, QLatin1String(ClaudeCoworkHandoff::codeAgentName));
    const QString sessionID = newStartedText();
    try {
        // Associations are changed only after run() returned. A launch that throws leaves the
        // record's earlier session and its watcher as they were.
        env_.terminal->run(*program, {QStringLiteral("--session-id"), sessionID, prompt}, folder);
    } catch (const AgentTerminalError& error) {
        return AITaskResult::failed(error.errorDescription());
    }
    const QString key = uuidText(request.recordID);
    setDesktopCodeAssociation(std::nullopt, key);
    // Takes the record off the desktop Code watcher's list, which would otherwise go on scanning
    // for a conversation that now lives in the terminal.
    desktopCodeHandoffDeadlines_.remove(key);
    // Replaces the whole entry, so the linked flag of an earlier session disappears and the new
    // transcript has to be found before it is set again.
    legacyAssociations().insert(key, Entry{{sessionIDKey, sessionID}, {workspacePathKey, folder}});
    writeLegacy();
    // Cancels the watcher of the previous session and takes its handle out. With the handle still
    // in the map, observeTerminalSession would return without starting a new one.
    if (const auto previous = terminalObservations_.take(key))
        previous->store(true);
    observeTerminalSession(key);
    conversationChanged();
    lastCodeHandoffInTerminal_ = true;
    return AITaskResult::started(sessionID);
}

// Resumes a saved session in its own folder. On failure the text goes to lastOpenFailure_ and the
// result is false; the association is kept, so the user can try again.
bool ClaudeTaskCoordinator::openTerminalConversation(const QString& key, const ClaudeCodeSessionReference& session)
{
    if (!env_.terminal) {
        lastOpenFailure_ = AgentTerminalError::noTerminal().errorDescription();
        return false;
    }
    const auto program = env_.terminal->findProgram(QLatin1String(terminalProgram));
    if (!program) {
        lastOpenFailure_ = AgentTerminalError::programMissing(QLatin1String(terminalProgram)).errorDescription();
        return false;
    }
    try {
        env_.terminal->run(*program, {QStringLiteral("--resume"), session.sessionID}, session.workspacePath);
    } catch (const AgentTerminalError& error) {
        lastOpenFailure_ = error.errorDescription();
        return false;
    }
    // The resumed session may carry on the work: follow it again.
    observeTerminalSession(key);
    return true;
}

// Keeps one watcher for each key. The shared flag both cancels the watcher and identifies it, and
// it is inserted first because the coroutine runs at once up to its first suspension and may
// already remove its handle there.
void ClaudeTaskCoordinator::observeTerminalSession(const QString& key)
{
    if (terminalObservations_.contains(key))
        return;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    terminalObservations_.insert(key, cancelled);
    runTerminalWatcher(QPointer<ClaudeTaskCoordinator>(this), key, cancelled);
}

// Follows the transcript of a terminal session: once it appears the
// conversation can be resumed and the task is worked on; the outcome its
// last reply declares is the task's progress. The watch lasts as long as the
// transcript keeps growing, and a watch period past its last change.
QCoro::Task<void> ClaudeTaskCoordinator::runTerminalWatcher(QPointer<ClaudeTaskCoordinator> self, QString key,
                                                            ClaudeCancelToken cancelled)
{
    if (!self)
        co_return;
    const auto clock = self->env_.clock;
    const QString projectsRoot = self->env_.projectsRoot;
    qint64 deadline = clock->now().count() + watchPeriodMs;
    // No file has this size, so even an empty transcript, with size 0, counts as a change on the
    // first pass and renews the deadline.
    qint64 lastSize = -1;
    std::optional<TaskProgress> reported;
    while (true) {
        if (!self || *cancelled || clock->now().count() >= deadline)
            break;
        // Read afresh on each pass: a removed association ends the watch.
        const auto session = self->savedSession(key);
        if (!session)
            break;
        const QString sessionID = session->sessionID;
        QFuture<ClaudeCodeSessionIndex::SessionActivity> reading = QtConcurrent::run(
            [sessionID, projectsRoot] { return ClaudeCodeSessionIndex::sessionActivity(sessionID, projectsRoot); });
        const ClaudeCodeSessionIndex::SessionActivity activity = co_await reading;
        if (!self || *cancelled)
            break;
        if (activity.transcriptFound) {
            if (activity.size != lastSize) {
                lastSize = activity.size;
                deadline = clock->now().count() + watchPeriodMs;
            }
            // The reference is used only up to the next suspension. Testing the flag first means
            // the map is written and the change announced once, not on each pass.
            auto& entry = self->legacyAssociations()[key];
            if (entry.value(linkedKey) != QLatin1String("true")) {
                entry.insert(linkedKey, QStringLiteral("true"));
                self->writeLegacy();
                self->conversationChanged();
            }
            // A reply without a marker: the agent is still at it, or waits
            // in the terminal for the user without having said so.
            const TaskProgress progress = activity.declaredProgress.value_or(TaskProgress::working);
            // An empty reported value differs from any progress, so the first one is sent. Passes
            // that find working, working, waiting call the receiver twice, with working and then
            // waiting.
            if (progress != reported) {
                reported = progress;
                const auto onProgress = self->onProgress_;
                if (onProgress)
                    co_await onProgress(key, progress);
                if (!self || *cancelled)
                    break;
            }
            // A declared outcome ends the watch. openTerminalConversation starts a new one when
            // the user resumes the session.
            if (activity.declaredProgress)
                break;
        }
        co_await clock->sleep(std::chrono::milliseconds(desktopCodePauseMs));
    }
    // A new hand-off for the same record may have replaced the handle; comparing it keeps this
    // ending from removing the handle of the newer watcher.
    if (self && self->terminalObservations_.value(key) == cancelled)
        self->terminalObservations_.remove(key);
}

// The folders are read in a worker that has its own copy of the root path, then combined with the
// default path. No member is used after the wait.
QCoro::Task<std::vector<WorkspaceFolderOption>> ClaudeTaskCoordinator::availableProjects(QString defaultPath)
{
    const QString projectsRoot = env_.projectsRoot;
    QFuture<QStringList> discovery =
        QtConcurrent::run([projectsRoot] { return ClaudeCodeSessionIndex::discoverProjectPaths(projectsRoot); });
    const QStringList discovered = co_await discovery;
    co_return WorkspaceFolderCatalog::options(defaultPath, discovered);
}

// Asks the submitter only about records without a link, so a saved link is not looked up again,
// and stores each one it returns.
QCoro::Task<void> ClaudeTaskCoordinator::captureConversations(QStringList recordIDs)
{
    QStringList missing;
    for (const QString& id : recordIDs) {
        if (!coworkConversationURL(id))
            missing.append(id);
    }
    QPointer<ClaudeTaskCoordinator> self(this);
    const auto submitter = env_.submitter;
    const QHash<QString, Url> found = co_await submitter->currentConversationURLs(missing);
    if (!self)
        co_return;
    for (auto it = found.begin(); it != found.end(); ++it)
        saveCoworkHandoff(it.key(), it.value());
}

QCoro::Task<void> ClaudeTaskCoordinator::captureDesktopCodeConversations(QStringList recordIDs)
{
    QStringList missing;
    for (const QString& id : recordIDs) {
        if (!desktopCodeConversationURL(id))
            missing.append(id);
    }
    if (missing.isEmpty())
        co_return;
    // Counts removals. If it reads 3 here and 4 after the scan, not one of the links found is
    // stored, including those of records that were not removed; a later pass can find them again.
    const int generation = desktopCodeDeletions_;
    const QString sessionsRoot = env_.sessionsRoot;
    const QString projectsRoot = env_.projectsRoot;
    QPointer<ClaudeTaskCoordinator> self(this);
    QFuture<QHash<QString, Url>> scan = QtConcurrent::run([missing, sessionsRoot, projectsRoot] {
        return ClaudeDesktopCodeSessionIndex::conversations(missing, sessionsRoot, projectsRoot);
    });
    const QHash<QString, Url> result = co_await scan;
    // A removal while the files were read drops the whole result, so that a
    // removed record does not get its link back.
    if (!self || self->desktopCodeDeletions_ != generation)
        co_return;
    for (auto it = result.begin(); it != result.end(); ++it) {
        // Another capture may have stored a link while this scan ran; the one stored first stays.
        if (self->desktopCodeConversationURL(it.key()))
            continue;
        const QString path = it.value().path();
        // Takes what follows the last slash: "/code/abc" gives "abc". Without a slash the search
        // gives -1, so the text is taken from position 0, whole.
        const QString session = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        self->setDesktopCodeAssociation(session, it.key());
        // The record is settled, so the desktop Code watcher need not ask for it again.
        self->desktopCodeHandoffDeadlines_.remove(it.key());
    }
}

// True only when a saved or newly captured link was accepted. Otherwise a running Claude is
// brought forward, a watcher goes on looking, and the answer is false.
QCoro::Task<bool> ClaudeTaskCoordinator::openCoworkConversation(QString recordID)
{
    if (const auto link = coworkConversationURL(recordID))
        co_return env_.workspace->openURL(link->text());
    QPointer<ClaudeTaskCoordinator> self(this);
    QStringList ids;
    ids.append(recordID);
    co_await captureConversations(ids);
    if (!self)
        co_return false;
    if (const auto link = coworkConversationURL(recordID))
        co_return env_.workspace->openURL(link->text());
    if (const auto pid = env_.workspace->runningProcess(QLatin1String(ClaudeCoworkHandoff::bundleIdentifier)))
        env_.workspace->activate(*pid);
    // The null attempt makes observeConversation fetch the record's own one. If a watcher already
    // runs for the record, the call changes nothing.
    observeConversation(recordID, nullptr);
    co_return false;
}

// Tries the cheapest source first: a terminal session when there is no desktop link, then the
// saved link, then a scan of the session files. If these give nothing, the watch is renewed and
// the application opened without a link, which still counts as false.
QCoro::Task<bool> ClaudeTaskCoordinator::openDesktopCodeConversation(QString recordID)
{
    // Forgets the failure of an earlier opening, so that a text found here afterwards belongs to
    // this call.
    lastOpenFailure_.reset();
    if (const auto key = recordKey(recordID); key && !desktopCodeConversationURL(recordID)) {
        if (const auto session = savedSession(*key); session && hasTerminalSession(*key))
            co_return openTerminalConversation(*key, *session);
    }
    QPointer<ClaudeTaskCoordinator> self(this);
    if (!desktopCodeConversationURL(recordID)) {
        QStringList ids;
        ids.append(recordID);
        co_await captureDesktopCodeConversations(ids);
        if (!self)
            co_return false;
    }
    const auto link = desktopCodeConversationURL(recordID);
    const auto application = ClaudeCoworkHandoff::applicationURL(*env_.workspace);
    if (link && application) {
        const auto workspace = env_.workspace;
        const bool opened = co_await workspace->openURLWithApplication(link->text(), *application);
        co_return opened;
    }
    // Gives the record a full new watch period, as its conversation may only appear after the
    // application was opened below.
    if (hasDesktopCodeHandoff(recordID))
        observeDesktopCodeHandoff(*recordKey(recordID));
    if (application)
        env_.workspace->openApplication(*application);
    co_return false;
}

// An identifier that recordKey does not accept is ignored, and so is a record already being
// watched. The handle goes into the map before the watcher starts, because that runs immediately
// up to its first suspension.
void ClaudeTaskCoordinator::observeConversation(const QString& recordID, std::shared_ptr<ClaudeCoworkAttempt> attempt)
{
    const auto key = recordKey(recordID);
    if (!key || observationTasks_.contains(*key))
        return;
    if (!attempt)
        attempt = submissionAttempt(*key);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    observationTasks_.insert(*key, cancelled);
    runCoworkWatcher(QPointer<ClaudeTaskCoordinator>(this), *key, attempt, cancelled);
}

QCoro::Task<void> ClaudeTaskCoordinator::runCoworkWatcher(QPointer<ClaudeTaskCoordinator> self, QString key,
                                                          std::shared_ptr<ClaudeCoworkAttempt> attempt,
                                                          ClaudeCancelToken cancelled)
{
    if (!self)
        co_return;
    const auto clock = self->env_.clock;
    const auto submitter = self->env_.submitter;
    // Fixed for the whole watch, unlike the terminal watcher's deadline, which moves with each
    // change.
    const qint64 deadline = clock->now().count() + watchPeriodMs;
    while (true) {
        if (clock->now().count() >= deadline || *cancelled || !self)
            break;
        // Ends when the hand-off was removed or when another path, such as openCoworkConversation,
        // has stored the link in the meantime.
        if (!self->hasCoworkHandoff(key) || self->coworkConversationURL(key))
            break;
        const QString prompt = self->coworkAssociations().value(key).value(QStringLiteral("prompt"));
        bool capture = true;
        // Asks whether the key exists rather than whether the text is empty. While it exists the
        // prompt is submitted again; without it the watcher only looks for the conversation.
        if (self->coworkAssociations().value(key).contains(QStringLiteral("prompt"))) {
            const std::optional<Url> link = co_await submitter->submit(prompt, key, attempt, 1, cancelled);
            if (!self || *cancelled)
                break;
            if (link) {
                // The hand-off may have been removed during the submission. Its link is then
                // dropped, so that the removed record does not come back.
                if (self->hasCoworkHandoff(key)) {
                    self->saveCoworkHandoff(key, link);
                    const auto onProgress = self->onProgress_;
                    if (onProgress)
                        co_await onProgress(key, TaskProgress::working);
                }
                break;
            }
            // Looked up again after the wait: if the prompt left the entry meanwhile, this same
            // pass goes on to capture the conversation.
            capture = !self->coworkAssociations().value(key).contains(QStringLiteral("prompt"));
        }
        if (capture) {
            QStringList ids;
            ids.append(key);
            co_await self->captureConversations(ids);
            if (!self || *cancelled)
                break;
            if (self->coworkConversationURL(key))
                break;
        }
        co_await clock->sleep(std::chrono::milliseconds(coworkPauseMs));
    }
    // Only this watcher's own handle is removed: a removal may already have
    // cancelled it and a new watcher taken its place.
    if (self && self->observationTasks_.value(key) == cancelled)
        self->observationTasks_.remove(key);
}

// One watcher serves the whole set of records, each with a deadline of its own. A repeated call
// for a record only renews its deadline.
void ClaudeTaskCoordinator::observeDesktopCodeHandoff(const QString& key)
{
    desktopCodeHandoffDeadlines_.insert(key, env_.clock->now().count() + watchPeriodMs);
    if (desktopCodeObservation_)
        return;
    desktopCodeObservation_ = std::make_shared<std::atomic<bool>>(false);
    runDesktopCodeWatcher(QPointer<ClaudeTaskCoordinator>(this), desktopCodeObservation_);
}

QCoro::Task<void> ClaudeTaskCoordinator::runDesktopCodeWatcher(QPointer<ClaudeTaskCoordinator> self,
                                                               ClaudeCancelToken cancelled)
{
    if (!self)
        co_return;
    const auto clock = self->env_.clock;
    while (true) {
        if (!self || *cancelled)
            co_return;
        const qint64 now = clock->now().count();
        QStringList pending;
        for (auto it = self->desktopCodeHandoffDeadlines_.begin(); it != self->desktopCodeHandoffDeadlines_.end();) {
            // A deadline equal to the present time has expired: with 5000 against 5000 the entry
            // is erased. erase() returns the next entry, so the iterator is advanced only in the
            // other branch.
            if (it.value() > now) {
                pending.append(it.key());
                ++it;
            } else {
                it = self->desktopCodeHandoffDeadlines_.erase(it);
            }
        }
        if (pending.isEmpty()) {
            // Clearing the handle lets the next hand-off start a new watcher. No suspension lies
            // between finding the list empty and this line, so a record cannot be added unnoticed
            // in between.
            self->desktopCodeObservation_.reset();
            co_return;
        }
        co_await self->captureDesktopCodeConversations(pending);
        if (!self || *cancelled)
            co_return;
        // The capture removes the deadlines of records it settled. When none is left, the loop
        // goes round without a pause and ends above.
        if (!self->desktopCodeHandoffDeadlines_.isEmpty())
            co_await clock->sleep(std::chrono::milliseconds(desktopCodePauseMs));
    }
}

} // namespace tt
