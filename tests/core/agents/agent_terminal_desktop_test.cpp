// The agents Linux users run, opened in a real terminal (xterm) on a desktop
// of the test's own: fake "claude" and "codex" programs stand in for the
// agents. The fake Claude writes its transcript where Claude Code keeps it,
// and the task's progress and conversation link follow it through the model.
#include "app_model_fixture.h"
#include "core/agents/agent_terminal.h"
#include "core/agents/claude_code_session_index.h"
#include "support/harness/private_desktop.h"
#include "support/fake_accessibility.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace tt::test {
namespace {

using namespace std::chrono_literals;

// This folder has to hold files named exactly "claude" and "codex", because the fixture builds its
// copy paths from those two names.
const QString kFakePrograms = QStringLiteral(TT_FAKE_AGENT_PROGRAMS);

// The predicate runs on every turn of the loop, so it must be cheap and free of side effects. The
// terminal and agent are separate processes, and events have to keep flowing here for the model to
// notice their work. It returns false when the limit passes, so callers wrap it in ASSERT_TRUE.
bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asking once more after the loop counts a condition that came true during the last round of
    // events, even when the limit ran out in that same round.
    return done();
}

// The starts a fake program logged: its arguments and working folder.
struct Started {
    QStringList arguments;
    QString folder;
};

// The log holds one JSON object per line, in the order of the starts, so index 0 is the first run
// and index 1 the one after it. It can be polled while a program is still writing: a log that does
// not exist yet gives an empty list, which the tests read as "not started".
std::vector<Started> startsIn(const QString& log)
{
    std::vector<Started> starts;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return starts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The piece after the last newline is empty and a half-written line does not parse. Both
        // end up as an empty object and are skipped, and a later poll picks up the finished line.
        if (object.isEmpty())
            continue;
        Started started;
        for (const QJsonValue& argument : object.value(QStringLiteral("args")).toArray())
            started.arguments << argument.toString();
        started.folder = object.value(QStringLiteral("cwd")).toString();
        starts.push_back(started);
    }
    return starts;
}

// Construction order matters here: the environment and the programs in `bin` are put in place
// first, then the terminal, then the model and its single task. One fixture therefore stands for
// one machine with a fixed set of installed programs.
struct DesktopAgentFixture : ModelFixture {
    // These options must match the ones desktopPossible() asks about, otherwise that check would
    // cover a different set of programs than the desktop needs.
    PrivateDesktop desktop{PrivateDesktop::Options{PrivateDesktop::Compositor::xvfb, true, false}};
    UserAccount user = account(1);
    QString workspace = dir.filePath(QStringLiteral("work"));
    QString bin = dir.filePath(QStringLiteral("bin"));
    QString claudeLog = dir.filePath(QStringLiteral("claude.log"));
    QString codexLog = dir.filePath(QStringLiteral("codex.log"));
    // Holds the value each variable had before the fixture first touched it; a null value stands
    // for a variable that was not set at all.
    std::map<QByteArray, QByteArray> savedEnvironment;

    // `programs`: which of "claude", "codex" and "terminal" (xterm as the
    // desktop's x-terminal-emulator) the search path holds.
    explicit DesktopAgentFixture(const QStringList& programs)
    {
        // The terminal and the programs it runs see this desktop and home.
        setEnvironment("DISPLAY", desktop.display().toUtf8());
        setEnvironment("HOME", dir.path().toUtf8());
        // The paths given to the fake programs are the same ones the tests pass to startsIn(),
        // which is how a start in another process becomes visible here.
        setEnvironment("TT_FAKE_CLAUDE_LOG", claudeLog.toUtf8());
        setEnvironment("TT_FAKE_CODEX_CLI_LOG", codexLog.toUtf8());
        setEnvironment("TT_FAKE_CLAUDE_PAUSE", "1");
        // The workspace has to exist before a hand-off: a terminal asked to start in a missing
        // folder starts in the home folder instead, and the folder comparisons in the tests would
        // fail.
        QDir().mkpath(workspace);
        QDir().mkpath(bin);
        for (const QString& name : {QStringLiteral("claude"), QStringLiteral("codex")}) {
            if (programs.contains(name)) {
                // The owner's execute bit is set explicitly because the program search passes over
                // files that cannot be run.
                QFile::copy(kFakePrograms + u'/' + name, bin + u'/' + name);
                QFile::setPermissions(bin + u'/' + name,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther);
            }
        }
        // The xterm itself is looked up on the real PATH, but the agent terminal sees it only
        // through this link. Leaving "terminal" out of `programs` is what produces the "no
        // terminal" situation on a machine that does have xterm.
        if (programs.contains(QStringLiteral("terminal")))
            QFile::link(QStandardPaths::findExecutable(QStringLiteral("xterm")),
                        bin + QStringLiteral("/x-terminal-emulator"));
        // Filled in by hand rather than with fromEnvironment(), so the PATH and TERMINAL of the
        // machine running the tests do not decide which programs are found. No launcher is
        // replaced, so real processes start.
        SystemAgentTerminal::Settings settings;
        settings.pathFolders = {bin};
        agentTerminal = std::make_shared<SystemAgentTerminal>(settings);
        // The model builds its own Claude hand-off; no Claude desktop app is
        // installed in this home.
        claudeOverTree = std::make_shared<FakeAccessibility>();
        build();
        signedInLoad(user);
        // The task is written straight to the account's store, and the refresh after it brings it
        // into the model's list. The accessors below read index 0 and depend on this one record.
        CloudRecordService service(accountStore(user), clock, uuids);
        runTask(service.create(draft(QStringLiteral("Tidy the parser"))));
        runTask(model->refresh());
        runTask(model->refreshAIProviderAvailability());
    }

    // The body runs before the members are destroyed, so the old environment is back before the
    // private desktop goes away. Variables that were unset are removed again instead of being left
    // behind as empty strings.
    ~DesktopAgentFixture()
    {
        for (const auto& [name, value] : savedEnvironment) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

    void setEnvironment(const char* name, const QByteArray& value)
    {
        // Only the first change of a variable saves its value. With TT_FAKE_CLAUDE_PAUSE set to
        // "1" by the constructor and then to "8" by a test, saving twice would restore "1" instead
        // of what was there before the fixture.
        if (!savedEnvironment.contains(name))
            savedEnvironment[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        qputenv(name, value);
    }

    // Reads the list afresh on each call, so a test sees the model's current progress. stored()
    // gives the saved record instead, and checking both shows that the screen and the store agree.
    NotionListItem task() const { return model->notionTasks().at(0); }
    CloudRecord stored() const { return accountStores.at(user.id)->document.records.at(0).record; }

    void screenshot(const QString& name) const
    {
        desktop.screenshot(QStringLiteral(TT_AGENT_SCREENSHOTS) + u'/' + name + QStringLiteral(".png"));
    }
};

// Must be asked before a fixture is made, since the fixture starts the desktop in its member
// initialiser. The tests assert on it, so a machine without these programs fails them rather than
// skipping them.
bool desktopPossible()
{
    const QStringList missing = PrivateDesktop::missingPrograms({PrivateDesktop::Compositor::xvfb, true, false});
    return missing.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

TEST(AgentTerminalDesktop, ClaudeCodeRunsInAnXtermAndItsTranscriptReportsBack)
{
    ASSERT_TRUE(desktopPossible()) << "xvfb, openbox, xterm and python3 come with scripts/install-deps.sh --tests";
    DesktopAgentFixture f({QStringLiteral("claude"), QStringLiteral("terminal")});
    ASSERT_TRUE(f.desktop.isRunning()) << f.desktop.failure().toStdString();
    AppModel& model = *f.model;
    EXPECT_EQ(model.agentReach(AIProviderKind::claude), QStringLiteral("terminal"));
    EXPECT_EQ(model.aiProviderAvailability().at(AIProviderKind::claude), AIProviderAvailability::available());

    // Success here means the terminal was started, not that the agent has run. What the agent does
    // is waited for separately with settle().
    ASSERT_TRUE(runTask(model.askAI(f.task(), AIProviderKind::claude, QStringLiteral("Keep it short"), f.workspace,
                                    QStringLiteral("desktopCode"))))
        << f.status().toStdString();
    EXPECT_EQ(f.status(), QStringLiteral("Started Claude Code on ") + f.task().taskID()
                              + QStringLiteral(" in a terminal in ") + f.workspace + u'.');

    // The terminal ran the program in the workspace with the prompt as its
    // first message.
    ASSERT_TRUE(settle([&] { return !startsIn(f.claudeLog).empty(); })) << "the terminal never started claude";
    const Started first = startsIn(f.claudeLog).at(0);
    // An assertion rather than an expectation, because the three arguments are indexed right after
    // it: the option, the session ID and the whole prompt as one argument.
    ASSERT_EQ(first.arguments.size(), 3);
    EXPECT_EQ(first.arguments[0], QStringLiteral("--session-id"));
    // The ID is handed to the agent on the command line, so it is known before any transcript
    // exists. It is kept to prove that reopening resumes this same session.
    const QString session = first.arguments[1];
    EXPECT_TRUE(first.arguments[2].contains(QStringLiteral("- TackTrove record ID: ") + f.task().id));
    EXPECT_TRUE(first.arguments[2].contains(QStringLiteral("- Agent: Claude Code")));
    EXPECT_TRUE(first.arguments[2].contains(QStringLiteral("Additional instruction: Keep it short")));
    EXPECT_EQ(first.folder, f.workspace);
    f.screenshot(QStringLiteral("claude-code-in-xterm"));

    // Its transcript brings the conversation link and the declared outcome.
    ASSERT_TRUE(settle([&] { return model.agentConversation(f.task(), AIProviderKind::claude).has_value(); }));
    // The wait is on the stored record; once that says completed, the model's own list is expected
    // to agree without further waiting.
    ASSERT_TRUE(settle([&] { return f.stored().progress == TaskProgress::completed; }))
        << "progress " << rawValue(f.stored().progress).toStdString();
    EXPECT_EQ(f.task().progress, TaskProgress::completed);

    // Reopening from the agent cell resumes that session in a terminal.
    const auto conversation = model.agentConversation(f.task(), AIProviderKind::claude);
    ASSERT_TRUE(conversation);
    model.openAgentConversation(*conversation);
    // The log is appended to, so the resumed run is the second entry. It gets only the session ID
    // and no prompt, in the folder of the first run.
    ASSERT_TRUE(settle([&] { return startsIn(f.claudeLog).size() == 2; })) << f.status().toStdString();
    const Started resumed = startsIn(f.claudeLog).at(1);
    EXPECT_EQ(resumed.arguments, (QStringList{QStringLiteral("--resume"), session}));
    EXPECT_EQ(resumed.folder, f.workspace);
}

// While Claude Code works in its terminal its replies carry no marker yet;
// the library's reconcile must not read them as the agent waiting for the
// user, and the final marker still decides.
TEST(AgentTerminalDesktop, ALiveClaudeCodeSessionStaysWorkingThroughReconciles)
{
    ASSERT_TRUE(desktopPossible()) << "xvfb, openbox, xterm and python3 come with scripts/install-deps.sh --tests";
    DesktopAgentFixture f({QStringLiteral("claude"), QStringLiteral("terminal")});
    ASSERT_TRUE(f.desktop.isRunning()) << f.desktop.failure().toStdString();
    // The transcript reader the program itself reconciles with.
    const QString projects = f.dir.filePath(QStringLiteral(".claude/projects"));
    // The path is captured by value, so the reader does not depend on the local variable. It calls
    // the same function the test calls directly below, so both judge the same transcript.
    f.claudeSessionProgress = [projects](QString sessionID) {
        return ClaudeCodeSessionIndex::reconciledProgress(sessionID, projects);
    };
    // A long pause between the first reply and the final one.
    f.setEnvironment("TT_FAKE_CLAUDE_PAUSE", "8");
    AppModel& model = *f.model;
    ASSERT_TRUE(runTask(model.askAI(f.task(), AIProviderKind::claude, {}, f.workspace, QStringLiteral("desktopCode"))))
        << f.status().toStdString();
    ASSERT_TRUE(settle([&] { return model.agentConversation(f.task(), AIProviderKind::claude).has_value(); }))
        << "the transcript with the first reply never appeared";
    const QString session = startsIn(f.claudeLog).at(0).arguments.at(1);
    // Guards the meaning of the loop below: read on its own, the transcript says waiting at this
    // moment. Without this check the loop could pass simply because there was nothing to misread.
    ASSERT_EQ(ClaudeCodeSessionIndex::reconciledProgress(session, projects), TaskProgress::waiting)
        << "the transcript holds a reply without a marker";

    // The second pass starts from whatever the first one left behind, so a wrong state that only
    // shows after an earlier reconcile is caught too.
    for (int pass = 0; pass < 2; ++pass) {
        runTask(model.loadLibrary());
        EXPECT_EQ(f.stored().progress, TaskProgress::working) << "reconcile " << pass;
        EXPECT_EQ(f.task().progress, TaskProgress::working) << "reconcile " << pass;
    }
    ASSERT_TRUE(settle([&] { return f.stored().progress == TaskProgress::completed; }))
        << "progress " << rawValue(f.stored().progress).toStdString();

    // Once the session is no longer followed the transcript is read as for
    // any older hand-off: its final marker stands.
    runTask(model.loadLibrary());
    EXPECT_EQ(f.stored().progress, TaskProgress::completed);
}

TEST(AgentTerminalDesktop, CodexConversationsResumeInAnXterm)
{
    ASSERT_TRUE(desktopPossible()) << "xvfb, openbox, xterm and python3 come with scripts/install-deps.sh --tests";
    DesktopAgentFixture f({QStringLiteral("codex"), QStringLiteral("terminal")});
    ASSERT_TRUE(f.desktop.isRunning()) << f.desktop.failure().toStdString();
    const QString threadFolder = f.dir.filePath(QStringLiteral("thread-folder"));
    // Created for real, and different from `workspace`, so the folder check below can tell the
    // remembered folder from both the usual one and the home fallback.
    QDir().mkpath(threadFolder);
    // No hand-off takes place in this test; its traces are planted instead. The first map leads
    // from the task's ID to "thread-7", the second from "thread-7" to the folder the resumed
    // conversation must start in.
    f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                         QVariantMap{{f.task().id, QStringLiteral("thread-7")}});
    f.defaults->setValue(QStringLiteral("orlin.codexThreadWorkspaces"),
                         QVariantMap{{QStringLiteral("thread-7"), threadFolder}});
    const auto conversation = f.model->agentConversation(f.task(), AIProviderKind::codex);
    ASSERT_TRUE(conversation);
    // A successful reopening is silent, so the message is compared with what stood there before
    // rather than with a fixed text.
    const auto before = f.model->statusMessage();
    f.model->openAgentConversation(*conversation);
    ASSERT_TRUE(settle([&] { return !startsIn(f.codexLog).empty(); })) << f.status().toStdString();
    const Started started = startsIn(f.codexLog).at(0);
    EXPECT_EQ(started.arguments, (QStringList{QStringLiteral("resume"), QStringLiteral("thread-7")}));
    EXPECT_EQ(started.folder, threadFolder) << "the folder the task was handed off in";
    EXPECT_EQ(f.model->statusMessage(), before);
}

TEST(AgentTerminalDesktop, WhatIsMissingIsSaid)
{
    ASSERT_TRUE(desktopPossible()) << "xvfb, openbox, xterm and python3 come with scripts/install-deps.sh --tests";
    struct Case {
        const char* name;
        QStringList programs;
        QString status;
    };
    // Each case removes one thing and leaves the rest installed. In the second, claude is present,
    // which shows that another agent's program does not make up for the missing codex.
    const std::vector<Case> cases{
        {"no terminal", {QStringLiteral("codex"), QStringLiteral("claude")},
         AgentTerminalError::noTerminal().errorDescription()},
        {"no codex program", {QStringLiteral("terminal"), QStringLiteral("claude")},
         AgentTerminalError::programMissing(QStringLiteral("codex")).errorDescription()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopAgentFixture f(c.programs);
        f.defaults->setValue(QStringLiteral("orlin.codexTaskThreadAssociations"),
                             QVariantMap{{f.task().id, QStringLiteral("thread-7")}});
        const auto conversation = f.model->agentConversation(f.task(), AIProviderKind::codex);
        ASSERT_TRUE(conversation);
        f.model->openAgentConversation(*conversation);
        // Checked without settle(): the failure is expected to be reported by the time
        // openAgentConversation() returns.
        EXPECT_EQ(f.status(), c.status);
        EXPECT_TRUE(startsIn(f.codexLog).empty());
    }

    // Claude without a terminal: the hand-off says so and the task keeps
    // its progress.
    DesktopAgentFixture f({QStringLiteral("claude")});
    // The reach follows from the claude program alone; it stays "terminal" although none is
    // installed, and the lack of one only comes out when the hand-off is tried.
    EXPECT_EQ(f.model->agentReach(AIProviderKind::claude), QStringLiteral("terminal"));
    EXPECT_FALSE(runTask(f.model->askAI(f.task(), AIProviderKind::claude, {}, f.workspace,
                                        QStringLiteral("desktopCode"))));
    EXPECT_EQ(f.status(), AgentTerminalError::noTerminal().errorDescription());
    EXPECT_EQ(f.stored().progress, TaskProgress::notStarted);
    EXPECT_TRUE(startsIn(f.claudeLog).empty());
}

} // namespace
} // namespace tt::test
