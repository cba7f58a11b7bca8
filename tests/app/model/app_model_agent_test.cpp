// Handing tasks to AI agents, their progress reports and the conversations
// the library can reopen.

#include "app_model_fixture.h"

namespace tt::test {
namespace {

using Requirement = ScriptedNotionService::Requirement;

// Follows a task from the moment it is handed to an AI agent to the progress that is stored, the
// status the user reads and the conversation that can be reopened. The fixture signs in and writes
// one task straight into the account's store, then lets the model refresh, so tests can compare
// the model's list with what was really saved. A scripted Claude records each start and answers
// with a prepared result, and a gate can hold a start open. Further tests cover workspace folders,
// progress reports and transcripts, and the last one replaces the scripted Claude with a fake
// accessibility tree.
struct AgentFixture : ModelFixture {
    UserAccount user = account(1);
    QString workspace;
    QByteArray savedHome;

    AgentFixture()
    {
        // "~" means this temporary home during the test.
        savedHome = qgetenv("HOME");
        // HOME belongs to the whole process, so the old value is kept and put back by the
        // destructor. Otherwise later tests would run with a folder that is gone.
        qputenv("HOME", dir.path().toUtf8());
        workspace = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(workspace);
        build();
        signedInLoad(user);
        // This service writes past the model, which therefore knows nothing of the task until the
        // refresh below. Without that refresh task() would find an empty list and throw.
        CloudRecordService service(accountStore(user), clock, uuids);
        runTask(service.create(draft(QStringLiteral("Hand me over"))));
        runTask(model->refresh());
    }
    ~AgentFixture() { qputenv("HOME", savedHome); }

    // Read anew from the model's list on each call, so a later call sees changed progress while an
    // item kept earlier does not.
    NotionListItem task() const { return model->notionTasks().at(0); }
    // Reads the account's store and not the model's list, so a check on it proves that a change
    // was saved and not merely shown.
    CloudRecord stored() const { return accountStores.at(user.id)->document.records.at(0).record; }
    bool ask(AIProviderKind provider, QString destination = QStringLiteral("desktopCode"),
             QString folder = {})
    {
        // Only a null folder is replaced by the workspace. An empty but non-null string is passed
        // on as it is, so a test can still hand over an empty path.
        return runTask(model->askAI(task(), provider, QStringLiteral("Do it"),
                                    folder.isNull() ? workspace : folder, destination));
    }
};

TEST(AppModelAskAI, refusalsChangeNothing)
{
    AgentFixture f;
    const auto status = f.model->statusMessage();
    NotionListItem bookmark = f.task();
    // Everything but the type stays that of a valid task, so the refusal can only come from the
    // type.
    bookmark.type = CaptureType::bookmark;
    EXPECT_FALSE(runTask(f.model->askAI(bookmark, AIProviderKind::claude, {}, f.workspace, QStringLiteral("cowork"))));
    EXPECT_FALSE(f.ask(AIProviderKind::none));
    // These two refusals are silent: the status is still the one read at the start.
    EXPECT_EQ(f.model->statusMessage(), status);
    EXPECT_TRUE(f.claude->starts.empty());

    const QString file = f.dir.filePath(QStringLiteral("file.txt"));
    // Opening for writing creates the file, and the temporary closes it again at the end of the
    // line. The path now exists but is no folder.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(f.ask(AIProviderKind::claude, QStringLiteral("desktopCode"), file));
    EXPECT_EQ(f.status(), QStringLiteral("Choose an existing workspace folder before starting the AI task."));
    // The folder is checked before any progress is written, so there is nothing to restore after
    // this refusal.
    EXPECT_EQ(f.stored().progress, TaskProgress::notStarted);
    EXPECT_TRUE(f.model->handingOffTaskIDs().empty());
}

TEST(AppModelAskAI, aSecondAskWhileOneStartsIsRefused)
{
    AgentFixture f;
    Gate gate;
    // Holds the first start inside the provider, which keeps that hand-off unfinished while the
    // second is tried.
    f.claude->startGate = &gate;
    auto first = f.model->askAI(f.task(), AIProviderKind::claude, {}, f.workspace, QStringLiteral("cowork"));
    // The second ask must wait until Claude has really been called, or it would not be clear which
    // of the two came first.
    ASSERT_TRUE(settle([&] { return !f.claude->starts.empty(); }));
    EXPECT_FALSE(runTask(f.model->askAI(f.task(), AIProviderKind::claude, {}, f.workspace, QStringLiteral("cowork"))));
    EXPECT_EQ(f.status(), f.task().taskID() + QStringLiteral(" is already being handed off."));
    gate.open();
    // The refused ask must not disturb the first, which still succeeds, is the only start recorded
    // and releases the task.
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(f.claude->starts.size(), 1u);
    EXPECT_TRUE(f.model->handingOffTaskIDs().empty());
}

// Claude Code in a terminal works on its task until it reports an outcome:
// the task is its alone, and no agent starts a second session meanwhile.
TEST(AppModelAskAI, claudeCodeInATerminalWorksOnItsTaskAlone)
{
    AgentFixture f;
    f.claude->codeInTerminal = true;
    f.claude->following.insert(f.task().id);
    f.model->saveWorkspacePath(f.workspace, AIProviderKind::codex);
    EXPECT_TRUE(f.ask(AIProviderKind::claude));
    const std::set<QString> working{f.task().id};
    ASSERT_TRUE(f.model->agentWorkingTaskIDs().contains(AIProviderKind::claude));
    EXPECT_EQ(f.model->agentWorkingTaskIDs().at(AIProviderKind::claude), working);
    // Asking the same agent and asking another are both refused, and the message names the agent
    // that has the task, not the one just asked for.
    for (const AIProviderKind second : {AIProviderKind::claude, AIProviderKind::codex}) {
        EXPECT_FALSE(f.ask(second));
        EXPECT_EQ(f.status(), QStringLiteral("Claude Code is still working on ") + f.task().taskID() +
                                  QStringLiteral(" in a terminal."));
    }
    EXPECT_EQ(f.claude->starts.size(), 1u);
    // Its outcome ends the work; the task may go to an agent again.
    ASSERT_TRUE(f.claude->onProgress);
    // Plays Claude's own report through the callback the model installed. Waiting is enough to end
    // the work, so the task need not be completed first.
    runTask(f.claude->onProgress(f.task().id, TaskProgress::waiting));
    EXPECT_FALSE(f.model->agentWorkingTaskIDs().contains(AIProviderKind::claude));
}

// The user withdraws a hand-off while the agent has not answered: the task
// goes back to its progress and the status says it was cancelled; an agent
// that had the task all the same keeps it, started.
TEST(AppModelAskAI, aWithdrawnStartEndsCancelled)
{
    // With false the late answer is a failure, and with true it is a started session. Both arrive
    // after the user has cancelled.
    for (const bool agentHadIt : {false, true}) {
        SCOPED_TRACE(agentHadIt);
        AgentFixture f;
        Gate gate;
        f.claude->startGate = &gate;
        f.claude->nextResult = agentHadIt ? AITaskResult::started(QStringLiteral("claude-session"))
                                          : AITaskResult::failed(QStringLiteral("Claude did not answer."));
        auto asking = f.model->askAI(f.task(), AIProviderKind::claude, {}, f.workspace, QStringLiteral("cowork"));
        ASSERT_TRUE(settle([&] { return !f.claude->starts.empty(); }));
        // The order matters: the start has reached Claude but has no answer yet, and the gate
        // opens only after the cancel.
        f.model->cancelAskAI(f.task().id);
        gate.open();
        // The late answer decides. A started session makes the ask succeed and the task stays
        // Working, since the agent really has it.
        EXPECT_EQ(runTask(std::move(asking)), agentHadIt);
        EXPECT_TRUE(f.model->handingOffTaskIDs().empty());
        if (agentHadIt) {
            EXPECT_EQ(f.stored().progress, TaskProgress::working);
        } else {
            // The text of the failure, "Claude did not answer.", must not replace the news of the
            // user's own cancel.
            EXPECT_EQ(f.status(), QStringLiteral("AI task cancelled."));
            EXPECT_EQ(f.stored().progress, TaskProgress::notStarted);
        }
    }
}

TEST(AppModelAskAI, claudeStartsAndTheirTexts)
{
    struct Case {
        const char* name;
        QString destination;
        bool submitted;
        QString statusStart;
        TaskProgress progress;
        bool withoutAccessibility = false;
    };
    // The Code tab leaves the task waiting, because the user still has to send the prompt there.
    // The Cowork cases count as working whether the prompt was submitted or only opened.
    for (const Case& c : std::vector<Case>{
             {"Code tab", QStringLiteral("desktopCode"), false,
              QStringLiteral("Opened the Claude app. Confirm the workspace and send the prompt in Code."),
              TaskProgress::waiting},
             {"Cowork submitted", QStringLiteral("cowork"), true, QStringLiteral("Submitted TACK-"),
              TaskProgress::working},
             {"Cowork opened", QStringLiteral("cowork"), false, QStringLiteral("Opened TACK-"), TaskProgress::working},
             {"Cowork in a Claude kept without accessibility", QStringLiteral("cowork"), false,
              QStringLiteral("Opened TACK-"), TaskProgress::working, true},
         }) {
        SCOPED_TRACE(c.name);
        AgentFixture f;
        f.claude->submitted = c.submitted;
        f.claude->withoutAccessibility = c.withoutAccessibility;
        // The spaces are cut off and "~" becomes the fixture's HOME, so with a home of /tmp/x the
        // request carries /tmp/x/work.
        EXPECT_TRUE(f.ask(AIProviderKind::claude, c.destination, QStringLiteral("  ~/work  ")));
        EXPECT_TRUE(f.status().startsWith(c.statusStart)) << f.status().toStdString();
        // Nothing can be pressed in such a Claude: the user is told to press it.
        EXPECT_EQ(f.status().endsWith(QStringLiteral(" Claude is running without accessibility: press Start task in "
                                                     "Claude to send it.")),
                  c.withoutAccessibility)
            << f.status().toStdString();
        EXPECT_EQ(f.stored().progress, c.progress);
        EXPECT_EQ(f.stored().aiAssisted, true);
        ASSERT_EQ(f.claude->starts.size(), 1u);
        const AITaskRequest& request = f.claude->starts[0].first;
        EXPECT_EQ(request.workspacePath, f.workspace) << "trimmed and expanded";
        EXPECT_EQ(request.progress, TaskProgress::notStarted) << "the progress before the hand-off";
        // The destination was given as text, and turning the parsed value back into text shows
        // that it was not swapped for a default.
        EXPECT_EQ(rawValue(f.claude->starts[0].second), c.destination);
    }
}

TEST(AppModelAskAI, unsuccessfulStartsRestoreTheProgressButKeepTheMark)
{
    struct Case {
        const char* name;
        AIProviderKind provider;
        AITaskResult result;
        QString status;
    };
    for (const Case& c : std::vector<Case>{
             {"setup", AIProviderKind::claude, AITaskResult::setupRequired(QStringLiteral("Install Claude.")),
              QStringLiteral("Install Claude.")},
             {"failed", AIProviderKind::claude, AITaskResult::failed(QStringLiteral("No.")), QStringLiteral("No.")},
             {"cancelled", AIProviderKind::claude, AITaskResult::cancelled(), QStringLiteral("AI task cancelled.")},
             // No Codex application on this machine: the provider service's answer.
             {"Codex missing", AIProviderKind::codex, AITaskResult::cancelled(),
              QStringLiteral("Install Codex (the codex program) and sign in to it.")},
         }) {
        SCOPED_TRACE(c.name);
        AgentFixture f;
        // Set in every case, but the Codex case never asks Claude. Its status is the Codex setup
        // text and not the cancelled one, which shows that the right provider answered.
        f.claude->nextResult = c.result;
        EXPECT_FALSE(f.ask(c.provider));
        EXPECT_EQ(f.status(), c.status);
        // The progress returns to what it was before the ask, while the mark for AI help stays set
        // even though no agent took the task.
        EXPECT_EQ(f.stored().progress, TaskProgress::notStarted);
        EXPECT_EQ(f.stored().aiAssisted, true);
        EXPECT_TRUE(f.model->handingOffTaskIDs().empty());
    }
}

TEST(AppModelAskAI, aNotionOnlyItemIsRefusedAsAnInvalidRecord)
{
    ModelFixture f;
    // Only Notion is connected here and nobody signs in, so the item has no record in an account's
    // store behind it.
    f.connectNotion();
    AppModel& model = f.build();
    const QString folder = f.dir.filePath(QStringLiteral("w"));
    // The folder is made so that the ask gets past the workspace check and fails on the record
    // itself.
    QDir().mkpath(folder);
    NotionListItem row = NotionListItem::make(QStringLiteral("0123456789abcdef0123456789abcdef"), std::nullopt,
                                              CaptureType::task, QStringLiteral("Row"), {}, {}, std::nullopt,
                                              std::nullopt, TaskProgress::notStarted, {}, false, std::nullopt,
                                              std::nullopt);
    EXPECT_FALSE(runTask(model.askAI(row, AIProviderKind::claude, {}, folder, QStringLiteral("desktopCode"))));
    EXPECT_EQ(f.status(), QStringLiteral("The record is incomplete or too large to save."));
    EXPECT_EQ(f.notion->count(Requirement::updateTaskProgress), 1) << "the unchanged progress is written back";
}

TEST(AppModelWorkspace, savingFoldersAndTheDestination)
{
    AgentFixture f;
    AppModel& model = *f.model;
    EXPECT_FALSE(model.saveWorkspacePath(f.workspace, AIProviderKind::none));
    EXPECT_FALSE(model.saveWorkspacePath(f.dir.filePath(QStringLiteral("missing")), AIProviderKind::codex));
    EXPECT_EQ(f.status(), QStringLiteral("Choose an existing folder for the Codex workspace."));

    // The path is cleaned before it is saved: work/./ is stored as work, so the same folder has
    // one spelling.
    EXPECT_TRUE(model.saveWorkspacePath(f.workspace + QStringLiteral("/./"), AIProviderKind::codex));
    EXPECT_EQ(f.status(), QStringLiteral("Codex workspace saved."));
    EXPECT_EQ(model.workspacePath(AIProviderKind::codex), f.workspace);
    // Each provider keeps its own folder, so saving the Claude workspace below must not change the
    // one for Codex.
    EXPECT_EQ(f.defaults->value(QStringLiteral("orlin.codexWorkspacePath")).toString(), f.workspace);
    EXPECT_TRUE(model.saveWorkspacePath(f.workspace, AIProviderKind::claude));
    EXPECT_EQ(f.status(), QStringLiteral("Claude workspace saved."));
    EXPECT_EQ(model.workspacePath(AIProviderKind::claude), f.workspace);

    // The entry must be there first, or its absence after the change would prove nothing.
    ASSERT_TRUE(model.aiProviderAvailability().contains(AIProviderKind::claude));
    model.setAgentStartChoice(AIProviderKind::claude, QStringLiteral("cowork"));
    EXPECT_EQ(f.defaults->value(QStringLiteral("orlin.claudeDestination")).toString(), QStringLiteral("cowork"));
    // What was known about Claude held for the old destination, so it is dropped at once and comes
    // back only when a new check has finished.
    EXPECT_FALSE(model.aiProviderAvailability().contains(AIProviderKind::claude));
    ASSERT_TRUE(settle([&] { return model.aiProviderAvailability().contains(AIProviderKind::claude); }));
}

TEST(AppModelWorkspace, projectChoices)
{
    AgentFixture f;
    AppModel& model = *f.model;
    ASSERT_TRUE(model.saveWorkspacePath(f.workspace, AIProviderKind::codex));
    runTask(model.loadWorkspaceFolders(AIProviderKind::codex));
    ASSERT_EQ(model.workspaceFolders().size(), 1u) << "a failed discovery leaves the default folder";
    EXPECT_FALSE(model.isLoadingWorkspaceFolders());
    const QString other = f.dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    // A folder picked by hand is added to the choices, and the saved default keeps the first
    // place.
    model.includeWorkspaceFolder(other, AIProviderKind::codex);
    ASSERT_EQ(model.workspaceFolders().size(), 2u);
    EXPECT_EQ(model.workspaceFolders()[0].path(), f.workspace);
}

TEST(AppModelProgress, reportsWriteProgressButNeverCompleteTheRecord)
{
    AgentFixture f;
    runTask(f.model->receiveAgentProgress(AIProviderKind::codex, f.task().id, TaskProgress::completed));
    // An agent's "completed" is shown to the user as Review: the agent is finished, but a person
    // still decides whether the task is done.
    EXPECT_EQ(f.status(), QStringLiteral("Codex status: Review."));
    EXPECT_EQ(f.stored().progress, TaskProgress::completed);
    // Compared with true because both an unset and a false mark are right here.
    EXPECT_NE(f.stored().done, true);
    EXPECT_EQ(f.task().progress, TaskProgress::completed);

    // A later report may move the progress back, here from completed to working, and may come from
    // another agent.
    runTask(f.model->receiveAgentProgress(AIProviderKind::claude, f.task().id, TaskProgress::working));
    EXPECT_EQ(f.status(), QStringLiteral("Claude status: Working."));
    EXPECT_EQ(f.notion->count(Requirement::updateTaskProgress), 0) << "Notion not connected";
}

TEST(AppModelProgress, aReportForAnUnknownPageWithoutNotionShowsTheSafeMessage)
{
    AgentFixture f;
    // The ID matches no record of the account, which leaves Notion as the place to write to, and
    // that is not connected.
    runTask(f.model->receiveAgentProgress(AIProviderKind::codex, QStringLiteral("0123456789abcdef0123456789abcdef"), TaskProgress::failed));
    EXPECT_EQ(f.status(), OrlinError::destinationNotConfigured().errorDescription());
}

TEST(AppModelProgress, transcriptPassUpdatesOlderClaudeCodeHandOffs)
{
    AgentFixture f;
    // Puts the task in progress first, so that the pass over the transcripts has something to
    // change.
    runTask(f.model->receiveAgentProgress(AIProviderKind::claude, f.task().id, TaskProgress::working));
    // The entry for an older hand-off is found by task ID and names both the session and the
    // folder it ran in.
    f.claude->legacy[f.task().id] = {{QStringLiteral("sessionID"), QStringLiteral("s1")},
                                     {QStringLiteral("workspacePath"), f.workspace}};
    // Stands in for reading a transcript: s1 has finished, and any other session gives no answer,
    // as when its transcript is gone.
    f.claudeSessionProgress = [](QString sessionID) -> std::optional<TaskProgress> {
        if (sessionID == QLatin1String("s1"))
            return TaskProgress::completed;
        return std::nullopt;
    };
    runTask(f.model->loadLibrary());
    EXPECT_EQ(f.stored().progress, TaskProgress::completed);
    EXPECT_GE(f.claude->captures, 1);

    // A session whose transcript is gone tells nothing: the task keeps its
    // progress, at every load.
    runTask(f.model->receiveAgentProgress(AIProviderKind::claude, f.task().id, TaskProgress::waiting));
    f.claude->legacy[f.task().id][QStringLiteral("sessionID")] = QStringLiteral("transcript-gone");
    runTask(f.model->loadLibrary());
    runTask(f.model->loadLibrary());
    EXPECT_EQ(f.stored().progress, TaskProgress::waiting);

    // Without the workspace key the entry is skipped.
    runTask(f.model->receiveAgentProgress(AIProviderKind::claude, f.task().id, TaskProgress::working));
    f.claude->legacy[f.task().id].erase(QStringLiteral("workspacePath"));
    runTask(f.model->loadLibrary());
    EXPECT_EQ(f.stored().progress, TaskProgress::working);
}

TEST(AppModelConversations, whichConversationReopens)
{
    AgentFixture f;
    AppModel& model = *f.model;
    const NotionListItem task = f.task();
    EXPECT_FALSE(model.agentConversation(task, AIProviderKind::none));
    EXPECT_FALSE(model.agentConversation(task, AIProviderKind::claude));

    f.claude->desktopCode.insert(task.id);
    model.setAgentStartChoice(AIProviderKind::claude, QStringLiteral("cowork"));
    // Only a Code conversation exists, so it is the one offered although Cowork is the chosen
    // destination.
    EXPECT_EQ(model.agentConversation(task, AIProviderKind::claude)->place, QStringLiteral("code"));
    f.claude->cowork.insert(task.id);
    // Now both kinds exist and the choice decides between them. Switching it back below brings the
    // Code conversation up again.
    EXPECT_EQ(model.agentConversation(task, AIProviderKind::claude)->place, QStringLiteral("cowork"));
    model.setAgentStartChoice(AIProviderKind::claude, QStringLiteral("desktopCode"));
    EXPECT_EQ(model.agentConversation(task, AIProviderKind::claude)->place, QStringLiteral("code"));

    // For Codex the link between a task and its thread is read from the settings, keyed by task
    // ID.
    f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                         QVariantMap{{task.id, QStringLiteral("thread-7")}});
    const auto codex = model.agentConversation(task, AIProviderKind::codex);
    ASSERT_TRUE(codex);
    const auto before = model.statusMessage();
    // Codex conversations resume in the desktop's terminal.
    f.terminal->programs.insert(QStringLiteral("codex"), QStringLiteral("/opt/bin/codex"));
    model.openAgentConversation(*codex);
    ASSERT_EQ(f.terminal->runs.size(), 1u);
    EXPECT_EQ(f.terminal->runs[0].program, QStringLiteral("/opt/bin/codex"));
    EXPECT_EQ(f.terminal->runs[0].arguments, (QStringList{QStringLiteral("resume"), QStringLiteral("thread-7")}));
    // Resuming goes through the terminal alone: no link is opened, and a success leaves the status
    // as it was.
    EXPECT_TRUE(f.openedURLs.empty());
    EXPECT_EQ(model.statusMessage(), before);

    model.openAgentConversation(AgentConversation{AIProviderKind::claude, QStringLiteral("cowork"), task.id});
    // The explanation comes later than the call, so the test waits for the status to differ from
    // the text that was still unchanged above.
    ASSERT_TRUE(settle([&] { return model.statusMessage() != before; }));
    EXPECT_EQ(f.status(), QStringLiteral("This Claude handoff has no saved conversation link yet. Submit the prompt in "
                                         "Claude, then refresh TackTrove while that conversation is visible."));
}

} // namespace
} // namespace tt::test

#include "support/fake_accessibility.h"

namespace tt::test {
namespace {

TEST(AppModelClaudeWiring, theModelBuildsItsOwnClaudeCoordinator)
{
    ModelFixture f;
    // Has to be set before build(), which puts the model together. The scripted Claude of the
    // other tests is not used here.
    f.claudeOverTree = std::make_shared<FakeAccessibility>();
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    EXPECT_TRUE(model.aiProviderAvailability().contains(AIProviderKind::claude));
    runTask(model.syncNow()); // recovers Cowork conversations through the submitter
    NotionListItem row;
    // The ID is all this row has, and no hand-off was made for it, so the lookup must come back
    // empty instead of inventing a conversation.
    row.id = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(model.agentConversation(row, AIProviderKind::claude)) << "nothing was handed over";
}

} // namespace
} // namespace tt::test
