/*
 * Runs whole hand-offs of a task to Claude through ClaudeTaskCoordinator, with fakes for the
 * workspace, accessibility, clock and terminal, and with settings, session and transcript files in
 * a temporary directory. In Harness a start opens a link in the fake workspace, scanner passes
 * take their answers from Window, and results come back as a change count and progress strings.
 * TerminalHarness replaces the app with a recorded terminal and a transcript the test writes.
 * Tests arrange the fakes first, run a start or an open, then turn the event loop where a
 * background watcher has to finish.
 */
#include "claude_fakes.h"
#include "recording_agent_terminal.h"

#include "core/agents/ai_provider_service.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/agents/claude_task_coordinator.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QDir>
#include <QSemaphore>
#include <QUrlQuery>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// The request carries the UUID, while stores and progress reports use its upper-case text in
// `key`. Both must name the same value, or the lookups in these tests would miss.
const QUuid recordUuid = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
const QString key = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString chat = QStringLiteral("claude://claude.ai/chat/11111111-1111-4111-8111-111111111111");

// The conversation's answer of one scanner pass.
struct Window {
    // `pass` counts from 1, because the scanner callback appends to `prompts` before it asks for
    // the answer. Clearing `prompts` therefore restarts the numbering. A prompt is passed while it
    // may still be submitted; without one the pass only looks.
    std::function<ClaudeCoworkScanResult(int pass, const std::optional<QString>& prompt)> answer =
        [](int, const std::optional<QString>&) { return ClaudeCoworkScanResult{}; };
    QList<std::optional<QString>> prompts;
};

// Scan result in which the task `id` has the conversation `chat`. The id has to be in the
// upper-case form for the coordinator to match it to the record.
ClaudeCoworkScanResult showing(const QString& id)
{
    ClaudeCoworkScanResult r;
    r.conversations.insert(id, *Url::parse(chat));
    return r;
}

// Member order matters: the scanner's initialiser uses `accessibility` and `clock`, and
// `coordinator` comes last so that it is destroyed first, while the counters and lists its
// callbacks write to still exist.
struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> settings =
        std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    std::shared_ptr<FakeClaudeAccessibility> accessibility = std::make_shared<FakeClaudeAccessibility>();
    std::shared_ptr<FakeClaudeClock> clock = std::make_shared<FakeClaudeClock>();
    std::shared_ptr<FakeClaudeWorkspace> workspace = std::make_shared<FakeClaudeWorkspace>();
    Window window;
    // What a look at whether Claude's page shows its content finds.
    ClaudeCoworkScanResult contentLook;
    int contentLooks = 0;
    QStringList questions;
    bool restartAnswer = false;
    // Stands in for reading Claude's window. A call without ids is the look at whether the page
    // shows content and is counted apart, so that it does not shift the pass numbers on which the
    // tests' answers depend.
    std::shared_ptr<ClaudeCoworkScanner> scanner = std::make_shared<ClaudeCoworkScanner>(
        accessibility, clock, [this](qint64, QStringList ids, std::optional<QString> prompt) {
            if (ids.isEmpty()) {
                ++contentLooks;
                return contentLook;
            }
            window.prompts.append(prompt);
            return window.answer(int(window.prompts.size()), prompt);
        });
    int changes = 0;
    QStringList progress;
    std::unique_ptr<ClaudeTaskCoordinator> coordinator;

    Harness()
    {
        workspace->running = 77;
        // Lets a coroutine give way at a sleep, so that a start can be caught half done and
        // watchers can take turns with the test while virtual time moves on.
        clock->yieldOnSleep = true;
        makeCoordinator(nullptr);
        // A start checks that the workspace folder exists before it opens anything, so without
        // this directory the default request would fail as unavailable.
        QDir().mkpath(dir.filePath(QStringLiteral("work")));
    }

    // The coordinator over these fakes; `terminal`, where there is one, runs
    // the Code hand-off without the desktop application.
    void makeCoordinator(std::shared_ptr<AgentTerminal> terminal)
    {
        ClaudeTaskCoordinator::Environment env{
            workspace,
            std::make_shared<ClaudeCoworkSubmitter>(workspace, accessibility, clock, scanner),
            clock,
            [](const AITaskRequest& r, const QString& agent) {
                return QStringLiteral("Prompt for ") + agent + QStringLiteral(": ") + r.title;
            },
            dir.filePath(QStringLiteral("sessions")),
            dir.filePath(QStringLiteral("projects")),
            std::move(terminal),
            [this](QString question) -> QCoro::Task<bool> {
                questions.append(question);
                co_return restartAnswer;
            },
        };
        // The new coordinator is built before the old one is destroyed. Both use the same
        // settings, and TerminalHarness relies on this to replace the one its base class made.
        coordinator = std::make_unique<ClaudeTaskCoordinator>(
            settings, [this] { ++changes; },
            [this](QString recordKey, TaskProgress p) -> QCoro::Task<void> {
                progress.append(recordKey + QLatin1Char(' ') + rawValue(p));
                co_return;
            },
            env);
    }

    // No argument means the existing `work` folder, not a request without a folder. A test that
    // wants none has to reset workspacePath itself.
    AITaskRequest request(std::optional<QString> folder = std::nullopt)
    {
        AITaskRequest r;
        r.recordID = recordUuid;
        r.title = QStringLiteral("Fix it");
        r.workspacePath = folder ? folder : std::optional<QString>(dir.filePath(QStringLiteral("work")));
        return r;
    }

    // Empty both when the task has no entry and when the entry has no fields; use hasCoworkHandoff
    // to tell the two apart.
    QVariantMap coworkEntry()
    {
        QSettings fresh(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        return fresh.value(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey)).toMap().value(key).toMap();
    }

    // A Claude Desktop code session whose transcript carries the record's details.
    void writeCodeSession()
    {
        const QString session = QStringLiteral("local_22222222-0000-4000-8000-000000000001");
        const QString cli = QStringLiteral("c2222222-0000-4000-8000-000000000001");
        QDir().mkpath(dir.filePath(QStringLiteral("sessions/o/a")));
        QDir().mkpath(dir.filePath(QStringLiteral("projects/p")));
        QFile s(dir.filePath(QStringLiteral("sessions/o/a/") + session + QStringLiteral(".json")));
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(QStringLiteral(R"({"sessionId":"%1","cliSessionId":"%2","createdAt":1})").arg(session, cli).toUtf8());
        QFile t(dir.filePath(QStringLiteral("projects/p/") + cli + QStringLiteral(".jsonl")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("{\"type\":\"user\",\"message\":{\"content\":\"TackTrove task details:\\n- TackTrove record ID: " + key.toUtf8()
                + "\\n- Agent: Claude Code\"}}\n");
    }
};

const QString sessionLink = QStringLiteral("claude://claude.ai/epitaxy/local_22222222-0000-4000-8000-000000000001");

} // namespace

// Takes a Code start through its obstacles in turn: no app and no terminal, an app that does not
// accept the link, and a prompt that is too long. None of them may leave a watcher running.
TEST(ClaudeTaskHandoff, CodeTabFailures)
{
    Harness h;
    h.workspace->installed.reset();
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)),
              AITaskResult::setupRequired(QStringLiteral("Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude.")));
    h.workspace->installed = QStringLiteral("/apps/claude.desktop");
    h.workspace->acceptOpen = false;
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)),
              AITaskResult::failed(QStringLiteral("TackTrove could not open Claude Code in the Claude app.")));
    h.workspace->acceptOpen = true;
    AITaskRequest longer = h.request();
    // The prompt builder adds 24 characters ("Prompt for Claude Code: "), so the prompt has 14025
    // characters.
    longer.title = QString(14001, QLatin1Char('x'));
    EXPECT_EQ(runTask(h.coordinator->start(longer, ClaudeDestination::desktopCode)).text(),
              ClaudeCoworkError::promptTooLong().errorDescription());
    EXPECT_FALSE(h.coordinator->isWatchingDesktopCode());
}

TEST(ClaudeTaskHandoff, CodeTabStartWatchesForTheSession)
{
    Harness h;
    const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    ASSERT_EQ(result.kind(), AITaskResult::Case::started);
    // The result carries a lower-case identifier of the hand-off itself, which must not be
    // mistaken for the record's.
    EXPECT_EQ(result.text(), result.text().toLower());
    EXPECT_NE(result.text(), key.toLower());
    // The prompt is fully percent-encoded (a space as %20, the colon as %3A), while the folder
    // keeps its slashes.
    EXPECT_EQ(h.workspace->opened, QStringList{QStringLiteral("claude://code/new?q=Prompt%20for%20Claude%20Code%3A%20Fix%20it&folder=")
                                               + QString::fromLatin1(QUrl::toPercentEncoding(h.dir.filePath(QStringLiteral("work")), "/"))});
    EXPECT_TRUE(h.progress.isEmpty());
    // No session yet: the watcher scans every 3 s for 600 s, then ends by itself.
    EXPECT_TRUE(h.coordinator->isWatchingDesktopCode());
    // Measured on the fake clock, which the watcher's own pauses move forward. The 600 s therefore
    // pass in a short real time, and the loop below ends only because the watcher gives up.
    const qint64 started = h.clock->current;
    while (h.coordinator->isWatchingDesktopCode())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(h.clock->current - started, ClaudeTaskCoordinator::watchPeriodMs);
    EXPECT_TRUE(h.coordinator->desktopCodeSearches().isEmpty());

    // A later hand-off starts a new watcher, which finds the session file.
    h.writeCodeSession();
    // The previous watcher has ended, so this start has to register a new one; a registration left
    // behind would keep the session from ever being found.
    runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    while (h.coordinator->isWatchingDesktopCode())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.coordinator->desktopCodeConversationURL(key)->text(), sessionLink);
    EXPECT_GE(h.changes, 1);

    // Another Code start of the record forgets the stored session first.
    const int before = h.changes;
    h.workspace->acceptOpen = true;
    // With the session files gone the new watcher cannot find the old session again. The single
    // change counted below is thus the removal of the stored link, made by the start itself.
    QDir(h.dir.filePath(QStringLiteral("sessions"))).removeRecursively();
    runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    EXPECT_EQ(h.changes, before + 1);
    EXPECT_FALSE(h.coordinator->hasDesktopCodeHandoff(key));
}

// A scan reads files on a worker thread, so a removal can happen between its start and its answer.
// Storing the answer then could bring back a link the user has just removed.
TEST(ClaudeTaskHandoff, RemovalDuringACodeScanDropsItsResult)
{
    Harness h;
    h.writeCodeSession();
    // Hold the scan in the worker pool until the removal has happened.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QSemaphore release;
    auto blocker = QtConcurrent::run([&release] { release.acquire(); });
    auto capture = h.coordinator->captureDesktopCodeConversations({key});
    // The removed record is not the one being scanned. A removal of another record is already
    // enough to discard the pending result.
    h.coordinator->removeSavedSession(QStringLiteral("99999999-0000-4000-8000-000000000000"));
    release.release();
    blocker.waitForFinished();
    runTask(std::move(capture));
    // The pool is shared by the whole process, so the limit would otherwise stay in force for
    // later tests.
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    EXPECT_FALSE(h.coordinator->hasDesktopCodeHandoff(key));
    // The same files are found when nothing interferes, which shows that the earlier miss came
    // from the removal and not from the session data.
    runTask(h.coordinator->captureDesktopCodeConversations({key}));
    EXPECT_TRUE(h.coordinator->hasDesktopCodeHandoff(key));
}

TEST(ClaudeTaskHandoff, CoworkFailures)
{
    Harness h;
    const QString file = h.dir.filePath(QStringLiteral("plain.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    AITaskRequest noFolder = h.request();
    noFolder.workspacePath.reset();
    // The message ends with the path in its cleaned form: "work/../missing/" is reported as
    // "missing" without the trailing slash. A request with no folder leaves the end of the message
    // empty, and a path to a plain file is as unavailable as a missing one.
    const std::pair<AITaskRequest, QString> cases[] = {
        {noFolder, QStringLiteral("The configured Claude Cowork folder is unavailable: ")},
        {h.request(file), QStringLiteral("The configured Claude Cowork folder is unavailable: ") + file},
        {h.request(h.dir.filePath(QStringLiteral("work/../missing/"))),
         QStringLiteral("The configured Claude Cowork folder is unavailable: ") + h.dir.filePath(QStringLiteral("missing"))},
    };
    for (const auto& [request, text] : cases)
        EXPECT_EQ(runTask(h.coordinator->start(request, ClaudeDestination::cowork)), AITaskResult::failed(text));
    h.workspace->installed.reset();
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork)),
              AITaskResult::failed(QStringLiteral("Install the Claude app and sign in to use Cowork.")));
    h.workspace->installed = QStringLiteral("/apps/claude.desktop");
    h.workspace->acceptOpen = false;
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork)),
              AITaskResult::failed(QStringLiteral("TackTrove could not open Claude Cowork.")));
    EXPECT_FALSE(h.coordinator->hasCoworkHandoff(key)); // nothing stored before the link was opened
    EXPECT_FALSE(h.coordinator->isStarting());
}

// Covers the case where the conversation appears while the start is still polling: the link is
// stored, the task goes straight to Working and no watcher is needed.
TEST(ClaudeTaskHandoff, CoworkSubmittedAtOnce)
{
    Harness h;
    // The second pass finds the conversation, well within the start's 12 polls.
    h.window.answer = [](int pass, const std::optional<QString>&) {
        return pass == 2 ? showing(key) : ClaudeCoworkScanResult{};
    };
    const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    EXPECT_EQ(result.kind(), AITaskResult::Case::started);
    EXPECT_TRUE(h.coordinator->lastHandoffAutomaticallySubmitted());
    EXPECT_EQ(h.coordinator->coworkConversationURL(key)->text(), chat);
    // The whole entry is compared, because prompt and pressed have to disappear once the link is
    // known.
    EXPECT_EQ(h.coworkEntry(), (QVariantMap{{QStringLiteral("url"), chat}}));
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Working")});
    EXPECT_FALSE(h.coordinator->isWatchingCowork(key));
    EXPECT_EQ(h.window.prompts.first(), QStringLiteral("Prompt for Claude Cowork: Fix it"));
    ASSERT_EQ(h.workspace->opened.size(), 1);
    EXPECT_TRUE(h.workspace->opened.first().startsWith(QStringLiteral("claude://cowork/new?q=Prompt%20for%20Claude%20Cowork")));

    // A new start of the linked record puts prompt and pressed back beside the link.
    h.window.answer = [](int, const std::optional<QString>&) { return ClaudeCoworkScanResult{}; };
    // Cleared so that the size below counts this start's passes alone. With nothing found, the
    // start uses up all 12 polls and then returns without an automatic submission.
    h.window.prompts.clear();
    auto again = h.coordinator->start(h.request(), ClaudeDestination::cowork);
    runTask(std::move(again));
    EXPECT_FALSE(h.coordinator->lastHandoffAutomaticallySubmitted());
    EXPECT_EQ(h.window.prompts.size(), 12);
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("url")), chat);
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("pressed")), QStringLiteral("false"));
}

TEST(ClaudeTaskHandoff, CoworkWatcherFinishesTheHandoff)
{
    Harness h;
    // The first poll presses; the conversation shows up only after the 12 polls.
    h.window.answer = [](int pass, const std::optional<QString>&) {
        ClaudeCoworkScanResult r = pass == 15 ? showing(key) : ClaudeCoworkScanResult{};
        r.didPress = pass == 1;
        return r;
    };
    runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    EXPECT_FALSE(h.coordinator->lastHandoffAutomaticallySubmitted());
    // A press without a visible conversation counts as Waiting; Working is added only once the
    // watcher finds the conversation.
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Waiting")});
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("pressed")), QStringLiteral("true"));
    // Every pass but the first came without a prompt. Offering the prompt again after a press
    // could submit the task twice.
    EXPECT_EQ(h.window.prompts.count(std::nullopt), h.window.prompts.size() - 1); // pressed once, then only watched
    // The watcher ran on and found it (with the virtual clock it needs no real time).
    while (h.coordinator->isWatchingCowork(key))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.coordinator->coworkConversationURL(key)->text(), chat);
    EXPECT_EQ(h.progress, (QStringList{key + QStringLiteral(" Waiting"), key + QStringLiteral(" Working")}));
}

// Goes through the decision whether Claude has to be started or restarted for its page to be
// readable, and checks for each case what is asked, quit, opened and reported.
TEST(ClaudeTaskHandoff, ClaudeIsStartedAndRestartedWithItsPagesAccessibilityOn)
{
    using Look = ClaudeCoworkScanResult;
    // `windowRead` says that a window could be examined at all, `pageContent` that the page inside
    // it exposed something. Only the pair true and false is evidence that accessibility is off.
    const auto look = [](bool windowRead, bool pageContent) {
        Look r;
        r.windowRead = windowRead;
        r.pageContent = pageContent;
        return r;
    };
    // `quits` means that an end was requested, not that it succeeded: in the last case it is true
    // together with a failed restart. `answer` matters only where a question is expected.
    struct Case {
        const char* name;
        bool running;
        bool startedAccessible;
        Look look;
        bool answer;
        bool quitSucceeds;
        int questions;
        bool quits;
        bool startsClaude; // through its desktop entry, accessibility on
        std::optional<QString> failure;
        bool leftWithoutAccessibility;
    };
    const QString restartFailure =
        QStringLiteral("TackTrove could not restart the Claude app. Quit Claude, then try again.");
    // The user is asked only if Claude runs, was not started with accessibility, and shows a
    // readable window without content. For example look(true, true) needs no restart, look(false,
    // false) proves nothing and is let through, and look(true, false) leads to the question.
    // Declining still completes the hand-off, but it is marked as left without accessibility.
    const Case cases[] = {
        {"not running: started with accessibility", false, false, look(false, false), false, true, 0, false, true,
         std::nullopt, false},
        {"running, started with accessibility", true, true, look(true, false), false, true, 0, false, false,
         std::nullopt, false},
        {"running, its page shows content", true, false, look(true, true), false, true, 0, false, false, std::nullopt,
         false},
        {"running, no window to read", true, false, look(false, false), false, true, 0, false, false, std::nullopt,
         false},
        {"running without, the user restarts it", true, false, look(true, false), true, true, 1, true, true,
         std::nullopt, false},
        {"running without, the user keeps it", true, false, look(true, false), false, true, 1, false, false,
         std::nullopt, true},
        {"running without, it does not end", true, false, look(true, false), true, false, 1, true, false,
         restartFailure, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (!c.running)
            h.workspace->running.reset();
        h.workspace->startedAccessible = c.startedAccessible;
        h.workspace->quitSucceeds = c.quitSucceeds;
        // Differs from the 77 of the running Claude, so the recorded quit shows that the old
        // process was the one told to end.
        h.workspace->startsAs = 88;
        h.contentLook = c.look;
        h.restartAnswer = c.answer;
        const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
        if (c.failure) {
            EXPECT_EQ(result, AITaskResult::failed(*c.failure));
            // A restart that fails must not leave an entry behind, or the task would look handed
            // over.
            EXPECT_FALSE(h.coordinator->hasCoworkHandoff(key));
        } else {
            EXPECT_EQ(result.kind(), AITaskResult::Case::started);
            // The hand-off goes on: the prompt is offered to the composer.
            EXPECT_EQ(h.window.prompts.value(0), QStringLiteral("Prompt for Claude Cowork: Fix it"));
        }
        EXPECT_EQ(h.questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(h.questions.first(), QLatin1String(ClaudeTaskCoordinator::restartQuestion));
        }
        EXPECT_EQ(h.workspace->quits, c.quits ? QList<qint64>{77} : QList<qint64>{});
        // A running Claude gets the link itself; a started one on its command line.
        EXPECT_EQ(h.workspace->opened.size(), c.running ? 1 : 0);
        // In the restart case both lists hold one link: the running Claude received it before the
        // look at its page, and the newly started one needs it again on its command line.
        EXPECT_EQ(h.workspace->openedWith.size(), c.startsClaude ? 1 : 0);
        if (c.startsClaude) {
            EXPECT_TRUE(h.workspace->openedWith.first().startsWith(QStringLiteral("claude://cowork/new?q=")));
        }
        EXPECT_EQ(h.coordinator->lastHandoffWithoutAccessibility(), c.leftWithoutAccessibility);
        // Its page is looked at only when it runs without the switch.
        EXPECT_EQ(h.contentLooks > 0, c.running && !c.startedAccessible);
        // The looks are bounded, so a page that never shows content cannot hold up the start
        // forever.
        EXPECT_LE(h.contentLooks, ClaudeTaskCoordinator::contentPolls);
        h.coordinator.reset();
    }
}

// The Code tab is reached by link alone, so the page look and the restart question of the Cowork
// path must not appear here, although a Claude that has to be started is still started through its
// desktop entry.
TEST(ClaudeTaskHandoff, TheCodeTabStartsClaudeWithAccessibilityWithoutAskingAboutIt)
{
    Harness h;
    h.workspace->running.reset();
    h.workspace->startedAccessible = false;
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)).kind(),
              AITaskResult::Case::started);
    EXPECT_EQ(h.workspace->openedWith.size(), 1);
    EXPECT_TRUE(h.workspace->opened.isEmpty());
    // Running without accessibility: the Code tab needs none, nothing is asked.
    h.workspace->running = 77;
    // Together with no page content this is the state that makes a Cowork start ask. The counters
    // below prove that the Code start did not even look.
    h.contentLook.windowRead = true;
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)).kind(),
              AITaskResult::Case::started);
    EXPECT_EQ(h.workspace->opened.size(), 1);
    EXPECT_EQ(h.contentLooks, 0);
    EXPECT_TRUE(h.questions.isEmpty());
    // Failing to start Claude gives the same message as a link that was not accepted, so the
    // caller sees one kind of failure for both.
    h.workspace->openWithSucceeds = false;
    h.workspace->running.reset();
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)),
              AITaskResult::failed(QStringLiteral("TackTrove could not open Claude Code in the Claude app.")));
}

TEST(ClaudeTaskHandoff, SecondCoworkStartWhileOpening)
{
    Harness h;
    h.clock->yieldOnSleep = true;
    // The coroutine runs at once up to its first suspension, so the start is already under way
    // here although nothing has waited for it yet.
    auto first = h.coordinator->start(h.request(), ClaudeDestination::cowork);
    EXPECT_TRUE(h.coordinator->isStarting());
    // Refused even for the same record. The refusal must leave the first start untouched, which is
    // finished normally afterwards.
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork)),
              AITaskResult::failed(QStringLiteral("A Claude Cowork handoff is already opening. Try again shortly.")));
    EXPECT_EQ(runTask(std::move(first)).kind(), AITaskResult::Case::started);
    EXPECT_FALSE(h.coordinator->isStarting());
    // Removing the record stops its watcher without saving or reporting.
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
    // From now on a scan would find the conversation. If the watcher outlived the removal, the
    // turns below would let it store the link again and report Working.
    h.window.answer = [](int, const std::optional<QString>&) { return showing(key); };
    h.coordinator->removeSavedSession(key);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(h.coordinator->hasCoworkHandoff(key));
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Waiting")});
}

// Opening depends on what is known of a task: a stored link is opened directly, and without one
// the coordinator searches, then reports false if it finds nothing.
TEST(ClaudeTaskHandoff, OpeningConversations)
{
    Harness h;
    // Not linked, Claude Desktop not running: false, nothing activated, a watcher starts.
    h.workspace->running.reset();
    h.coordinator->saveCoworkHandoff(key, std::nullopt);
    // False tells the caller that no conversation was opened. The watcher is started all the same,
    // so that the link can still be found later.
    EXPECT_FALSE(runTask(h.coordinator->openCoworkConversation(key)));
    EXPECT_TRUE(h.workspace->activated.isEmpty());
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
    h.coordinator->removeSavedSession(key);
    // Linked: the stored link is opened.
    h.coordinator->saveCoworkHandoff(key, Url::parse(chat));
    EXPECT_TRUE(runTask(h.coordinator->openCoworkConversation(key)));
    EXPECT_EQ(h.workspace->opened.last(), chat);

    // Code: a record never handed over scans once, starts no watcher and opens the application.
    const QString other = QStringLiteral("33333333-0000-4000-8000-000000000000");
    // No hand-off was recorded for this record, so there is nothing to wait for: one scan, no
    // watcher, and the application is launched by its desktop entry instead of a link.
    EXPECT_FALSE(runTask(h.coordinator->openDesktopCodeConversation(other)));
    EXPECT_FALSE(h.coordinator->isWatchingDesktopCode());
    EXPECT_EQ(h.workspace->launched, QStringList{QStringLiteral("/usr/share/applications/claude-desktop.desktop")});
    // Once its session is on disk it opens with Claude Desktop.
    h.writeCodeSession();
    // This record has no stored link either; the scan made by the open itself finds the session in
    // the files, and the result is opened in the same call.
    EXPECT_TRUE(runTask(h.coordinator->openDesktopCodeConversation(key)));
    EXPECT_EQ(h.workspace->openedWith, QStringList{sessionLink});
}

// The destination setting decides which availability message the user gets and where a start
// without an explicit destination goes.
TEST(ClaudeTaskHandoff, AdapterFollowsTheDestinationSetting)
{
    Harness h;
    const QString cowork =
        QStringLiteral("Claude Cowork needs the Claude desktop app, which is not installed on this computer.");
    const QString code = QStringLiteral("Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude.");
    // The comparison is exact. An unset value, an unknown one and "Cowork" with a capital letter
    // all fall back to the Code tab; only "cowork" selects Cowork.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(), code},
        {QStringLiteral("Cowork"), code},
        {QStringLiteral("other"), code},
        {QStringLiteral("cowork"), cowork},
    };
    h.workspace->installed.reset();
    for (const auto& [setting, text] : cases) {
        h.settings->setValue(QLatin1String(ClaudeTaskCoordinator::destinationKey), setting);
        EXPECT_EQ(runTask(h.coordinator->availability()), AIProviderAvailability::setupRequired(text));
    }
    h.settings->setValue(QLatin1String(ClaudeTaskCoordinator::destinationKey), QStringLiteral("Cowork"));
    EXPECT_EQ(runTask(h.coordinator->start(h.request())).kind(), AITaskResult::Case::setupRequired); // the Code tab's answer
    h.workspace->installed = QStringLiteral("/apps/claude.desktop");
    EXPECT_EQ(runTask(h.coordinator->availability()), AIProviderAvailability::available());
    runTask(h.coordinator->removeLocalAuthorization());
    EXPECT_EQ(h.coordinator->kind(), AIProviderKind::claude);
}

// Folder choices come from two sources: the folder passed in and the working directories that
// transcripts record in their "cwd" field.
TEST(ClaudeTaskHandoff, WorkspaceChoicesIncludeClaudeCodeProjects)
{
    Harness h;
    const QString project = h.dir.filePath(QStringLiteral("code-project"));
    QDir().mkpath(project);
    QDir().mkpath(h.dir.filePath(QStringLiteral("projects/p")));
    QFile t(h.dir.filePath(QStringLiteral("projects/p/s.jsonl")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("{\"cwd\":\"" + project.toUtf8() + "\"}\n");
    // The file object lives until the end of the test, so it has to be closed here for the line to
    // be written out before the scan reads it.
    t.close();
    const QString work = h.dir.filePath(QStringLiteral("work"));
    const std::vector<WorkspaceFolderOption> options = runTask(h.coordinator->availableProjects(work));
    // The current folder comes first, ahead of the project found in the transcript.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].path(), work);
    EXPECT_EQ(options[1].path(), project);
}

TEST(ClaudeTaskHandoff, DefaultPromptIsTheConfirmedPayload)
{
    Harness h;
    // Callbacks and prompt builder are empty here, so a start has to manage without them, and the
    // coordinator falls back to confirmedPayload for the prompt. The submitter is null, which a
    // Code start does not need.
    ClaudeTaskCoordinator plain(h.settings, {}, {}, ClaudeTaskCoordinator::Environment{h.workspace, nullptr, h.clock, {}, {}, {}});
    AITaskRequest request = h.request();
    runTask(plain.start(request, ClaudeDestination::desktopCode));
    ASSERT_EQ(h.workspace->opened.size(), 1);
    // Decoded fully, because the link carries the prompt percent-encoded while the expected
    // payload is plain text.
    const QString q = QUrlQuery(QUrl(h.workspace->opened.first())).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    EXPECT_EQ(q, confirmedPayload(request, QStringLiteral("Claude Code")));
    EXPECT_TRUE(q.contains(QStringLiteral("- TackTrove record ID: ") + key));
}

// Both watchers are registered under the same key. If the first one cleared that key on its way
// out regardless of who owns it now, the second would run on unregistered and another could be
// started beside it.
TEST(ClaudeTaskHandoff, AStoppedWatcherDoesNotUnregisterItsSuccessor)
{
    Harness h;
    runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    ASSERT_TRUE(h.coordinator->isWatchingCowork(key));
    h.coordinator->removeSavedSession(key); // the first watcher is told to stop
    h.coordinator->saveCoworkHandoff(key, std::nullopt);
    EXPECT_FALSE(runTask(h.coordinator->openCoworkConversation(key))); // starts a second watcher
    ASSERT_TRUE(h.coordinator->isWatchingCowork(key));
    // One turn of the event loop resumes the first watcher, which sees that it
    // was stopped and ends (the second only pauses again).
    const qint64 before = h.clock->current;
    QCoreApplication::processEvents();
    // Rules out that so much virtual time has passed that the second watcher could have ended by
    // itself, which would make the check below meaningless.
    ASSERT_LT(h.clock->current - before, ClaudeTaskCoordinator::watchPeriodMs / 2);
    // The first watcher has ended by now; the second one is still registered,
    // so a third cannot start beside it.
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
}

namespace {

// Where no Claude desktop app is installed: the Code hand-off goes to the
// claude program in the desktop's terminal.
struct TerminalHarness : Harness {
    std::shared_ptr<RecordingAgentTerminal> terminal = std::make_shared<RecordingAgentTerminal>();

    TerminalHarness()
    {
        workspace->installed.reset();
        terminal->programs.insert(QStringLiteral("claude"), QStringLiteral("/opt/bin/claude"));
        makeCoordinator(terminal);
    }

    // Appends transcript lines where Claude Code keeps the session.
    void transcript(const QString& session, const QList<QByteArray>& lines)
    {
        const QString folder = dir.filePath(QStringLiteral("projects/-work"));
        QDir().mkpath(folder);
        // Opened for appending, so successive calls grow the same transcript as a running session
        // would. Closing at the end of the call makes the lines visible to the reader.
        QFile file(folder + u'/' + session + QStringLiteral(".jsonl"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (const QByteArray& line : lines)
            file.write(line + '\n');
    }

    // The text goes into the JSON unescaped, so it must not contain quotes, backslashes or line
    // breaks, or the transcript line would no longer parse.
    static QByteArray reply(const QString& text)
    {
        return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text.toUtf8() + R"("}]}})";
    }

    // Turns the event loop for up to 20 s of real time: the transcript is
    // read off the main thread, so turns without a pause can all pass
    // before it answers.
    bool settle(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return done();
    }
};

} // namespace

// Two answers are checked side by side: availability() follows the destination setting, while
// codeRoute() depends only on what is installed.
TEST(ClaudeTerminalHandoff, AvailabilitySaysWhichClaudeIsReached)
{
    struct Case {
        const char* name;
        bool app, program;
        QString destination;
        std::optional<AIProviderAvailability> expected;
        ClaudeTaskCoordinator::CodeRoute route;
    };
    using R = ClaudeTaskCoordinator::CodeRoute;
    const auto available = AIProviderAvailability::available();
    const auto nothing = AIProviderAvailability::setupRequired(QStringLiteral(
        "Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude."));
    const auto noCowork = AIProviderAvailability::setupRequired(
        QStringLiteral("Claude Cowork needs the Claude desktop app, which is not installed on this computer."));
    // With both present the app wins over the program. For "Cowork without the app" the two
    // answers differ: Cowork is unavailable, yet the Code route is still the terminal, since the
    // destination plays no part in it.
    const std::vector<Case> cases{
        {"the program only", false, true, {}, available, R::terminal},
        {"the app only", true, false, {}, available, R::desktopApplication},
        {"both: the app is preferred", true, true, {}, available, R::desktopApplication},
        {"neither", false, false, {}, nothing, R::none},
        {"Cowork without the app", false, true, QStringLiteral("cowork"), noCowork, R::terminal},
        {"Cowork with the app", true, false, QStringLiteral("cowork"), available, R::desktopApplication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness h;
        if (c.app)
            h.workspace->installed = QStringLiteral("/apps/claude.desktop");
        if (!c.program)
            h.terminal->programs.clear();
        h.settings->setValue(QLatin1String(ClaudeTaskCoordinator::destinationKey), c.destination);
        EXPECT_EQ(runTask(h.coordinator->availability()), *c.expected);
        EXPECT_EQ(h.coordinator->codeRoute(), c.route);
    }
}

// Follows one terminal hand-off through its whole life: start, first transcript lines, the
// completed marker, reopening and removal.
TEST(ClaudeTerminalHandoff, StartsClaudeCodeAndFollowsItsTranscript)
{
    TerminalHarness h;
    const QString work = h.dir.filePath(QStringLiteral("work"));
    const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    ASSERT_EQ(result.kind(), AITaskResult::Case::started) << result.text().toStdString();
    EXPECT_TRUE(h.coordinator->lastCodeHandoffInTerminal());
    EXPECT_TRUE(h.workspace->opened.isEmpty()) << "no link is opened without the app";

    // The prompt goes in as the first message, under a session chosen here.
    ASSERT_EQ(h.terminal->runs.size(), 1u);
    const auto& run = h.terminal->runs[0];
    EXPECT_EQ(run.program, QStringLiteral("/opt/bin/claude"));
    ASSERT_EQ(run.arguments.size(), 3);
    EXPECT_EQ(run.arguments[0], QStringLiteral("--session-id"));
    // The coordinator picks the session id and hands it to the program, so it knows which
    // transcript to follow without searching for it.
    const QString session = run.arguments[1];
    EXPECT_FALSE(QUuid::fromString(session).isNull());
    EXPECT_EQ(run.arguments[2], QStringLiteral("Prompt for Claude Code: Fix it"));
    EXPECT_EQ(run.folder, work);
    // The session is saved as soon as the terminal has started, before a transcript exists. A
    // saved session is therefore not yet one that can be reopened, which hasTerminalSession tells
    // apart.
    const auto saved = h.coordinator->savedSession(key);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sessionID, session);
    EXPECT_EQ(saved->workspacePath, work);

    // Nothing to reopen until the transcript shows the session exists.
    EXPECT_FALSE(h.coordinator->hasTerminalSession(key));
    EXPECT_TRUE(h.coordinator->isWatchingTerminalSession(key));
    const int changesBefore = h.changes;
    // A reply without a status marker is enough for Working, and the first lines also make the
    // session reopenable, which is reported as a change.
    h.transcript(session, {R"({"type":"user","message":{"content":"Prompt"}})", TerminalHarness::reply("On it.")});
    ASSERT_TRUE(h.settle([&] { return h.coordinator->hasTerminalSession(key); }));
    EXPECT_GT(h.changes, changesBefore);
    ASSERT_TRUE(h.settle([&] { return !h.progress.isEmpty(); }));
    EXPECT_EQ(h.progress, QStringList{key + u' ' + rawValue(TaskProgress::working)}) << h.progress.join(u',').toStdString();

    // The final reply's marker is the task's progress; the watch then ends.
    h.transcript(session, {TerminalHarness::reply(QStringLiteral("Done. <!-- TACKTROVE_TASK_STATUS: COMPLETED -->"))});
    // Waits for exactly two reports, so each new state has to be reported once and not again on
    // every reading of the transcript.
    ASSERT_TRUE(h.settle([&] { return h.progress.size() == 2; }));
    EXPECT_EQ(h.progress.last(), key + u' ' + rawValue(TaskProgress::completed));
    ASSERT_TRUE(h.settle([&] { return !h.coordinator->isWatchingTerminalSession(key); }));

    // Reopening resumes the session in the terminal, in its folder.
    EXPECT_TRUE(runTask(h.coordinator->openDesktopCodeConversation(key)));
    // The second run uses --resume with the same id and passes no prompt, so the conversation
    // continues instead of starting over.
    ASSERT_EQ(h.terminal->runs.size(), 2u);
    EXPECT_EQ(h.terminal->runs[1].arguments, (QStringList{QStringLiteral("--resume"), session}));
    EXPECT_EQ(h.terminal->runs[1].folder, work);

    // Forgetting the record forgets the session and stops following it.
    h.coordinator->removeSavedSession(key.toLower());
    EXPECT_FALSE(h.coordinator->savedSession(key));
    EXPECT_FALSE(h.coordinator->hasTerminalSession(key));
    EXPECT_FALSE(h.coordinator->isWatchingTerminalSession(key));
}

// Covers obstacles on the terminal route, first when starting and then when reopening. A start
// returns the reason as its result; an open returns false and leaves the reason in
// lastOpenFailure.
TEST(ClaudeTerminalHandoff, WhatStandsInTheWayIsSaid)
{
    struct Case {
        const char* name;
        std::function<void(TerminalHarness&)> arrange;
        std::optional<QString> folder;
        AITaskResult expected;
    };
    // FILE is a placeholder: the real path lies in a temporary directory that exists only once the
    // loop has built its harness, so the loop puts it into the expected text afterwards.
    const std::vector<Case> cases{
        {"no terminal",
         [](TerminalHarness& h) { h.terminal->failure = AgentTerminalError::noTerminal(); },
         std::nullopt,
         AITaskResult::failed(AgentTerminalError::noTerminal().errorDescription())},
        {"a terminal that does not start",
         [](TerminalHarness& h) { h.terminal->failure = AgentTerminalError::couldNotStart(QStringLiteral("xterm")); },
         std::nullopt,
         AITaskResult::failed(QStringLiteral("The terminal (xterm) could not be started."))},
        {"a workspace that is a file",
         [](TerminalHarness& h) {
             QFile file(h.dir.filePath(QStringLiteral("file")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         QStringLiteral("FILE"),
         AITaskResult::failed(QStringLiteral("The configured Claude workspace folder is unavailable: FILE"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness h;
        c.arrange(h);
        const QString file = h.dir.filePath(QStringLiteral("file"));
        // Only whether `folder` is set counts here, not its text. Without it the request uses the
        // default work folder.
        std::optional<QString> folder = c.folder ? std::optional<QString>(file) : std::nullopt;
        AITaskResult expected = c.expected;
        if (c.folder)
            expected = AITaskResult::failed(QString(expected.text()).replace(QStringLiteral("FILE"), file));
        EXPECT_EQ(runTask(h.coordinator->start(h.request(folder), ClaudeDestination::desktopCode)), expected);
        // The session is normally saved with the start, so a terminal that fails must leave no
        // session, no watcher and no reported change behind.
        EXPECT_FALSE(h.coordinator->savedSession(key)) << "a failed start stores nothing";
        EXPECT_FALSE(h.coordinator->isWatchingTerminalSession(key));
        EXPECT_EQ(h.changes, 0);
    }

    // Reopening says why it cannot.
    TerminalHarness h;
    ASSERT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)).kind(),
              AITaskResult::Case::started);
    // Reopening needs a session that its transcript has confirmed. Without this reply the attempts
    // below would not get as far as the missing program or terminal.
    h.transcript(h.terminal->runs[0].arguments[1], {TerminalHarness::reply(QStringLiteral("Hi"))});
    ASSERT_TRUE(h.settle([&] { return h.coordinator->hasTerminalSession(key); }));
    h.terminal->programs.clear();
    EXPECT_FALSE(runTask(h.coordinator->openDesktopCodeConversation(key)));
    EXPECT_EQ(h.coordinator->lastOpenFailure(), AgentTerminalError::programMissing(QStringLiteral("claude")).errorDescription());
    // The program is put back so that the terminal is the only obstacle left. The second failure
    // must also replace the reason kept from the first.
    h.terminal->programs.insert(QStringLiteral("claude"), QStringLiteral("/opt/bin/claude"));
    h.terminal->failure = AgentTerminalError::noTerminal();
    EXPECT_FALSE(runTask(h.coordinator->openDesktopCodeConversation(key)));
    EXPECT_EQ(h.coordinator->lastOpenFailure(), AgentTerminalError::noTerminal().errorDescription());
}
