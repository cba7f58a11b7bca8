/*
 * Drives ClaudeTaskCoordinator through hand-offs to the Code tab and to Cowork, with fakes for the
 * desktop, the accessibility layer and the clock. Harness wires these together and keeps settings
 * and session files in a temporary folder; its window scripts what each scanner pass sees. A test
 * sets up the fakes, runs a start or open call to its end, pumps the event loop while background
 * watchers go on, and then checks the result, the opened links, the stored entry and the reported
 * progress. Time in the watchers is the fake clock's, so long watches pass quickly.
 */
#include "claude_fakes.h"

#include "core/agents/ai_provider_service.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/agents/claude_task_coordinator.h"
#include "support/run_task.h"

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

const QUuid recordUuid = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
// The same UUID as recordUuid, in upper case and without braces, the form in which the coordinator
// stores and reports a record. The two must be changed together.
const QString key = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString chat = QStringLiteral("claude://claude.ai/chat/11111111-1111-4111-8111-111111111111");

// The conversation's answer of one scanner pass.
struct Window {
    // Passes count from 1, because the scanner callback in Harness appends the prompt before it
    // asks for the answer. By default a pass finds nothing and presses nothing.
    std::function<ClaudeCoworkScanResult(int pass, const std::optional<QString>& prompt)> answer =
        [](int, const std::optional<QString>&) { return ClaudeCoworkScanResult{}; };
    // One entry for each pass, in order; an empty one marks a pass that got no prompt. The size
    // doubles as the pass number, so clearing the list restarts the count.
    QList<std::optional<QString>> prompts;
};

// A scan in which the conversation of record `id` is visible under the link `chat`. It leaves
// didPress untouched.
ClaudeCoworkScanResult showing(const QString& id)
{
    ClaudeCoworkScanResult r;
    r.conversations.insert(id, *Url::parse(chat));
    return r;
}

// Member order matters: the folder comes first because the settings path is built from it, and the
// coordinator comes last so that it is destroyed before the objects its callbacks use. Those
// callbacks hold `this`, so a Harness must stay where it was made.
struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> settings =
        std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    std::shared_ptr<FakeClaudeAccessibility> accessibility = std::make_shared<FakeClaudeAccessibility>();
    std::shared_ptr<FakeClaudeClock> clock = std::make_shared<FakeClaudeClock>();
    std::shared_ptr<FakeClaudeWorkspace> workspace = std::make_shared<FakeClaudeWorkspace>();
    Window window;
    std::shared_ptr<ClaudeCoworkScanner> scanner = std::make_shared<ClaudeCoworkScanner>(
        accessibility, clock, [this](qint64, QStringList, std::optional<QString> prompt) {
            window.prompts.append(prompt);
            return window.answer(int(window.prompts.size()), prompt);
        });
    // Counts calls of the coordinator's change callback, so tests can demand an exact number of
    // notifications.
    int changes = 0;
    // Each report as "<key> <state>", in the order of arrival.
    QStringList progress;
    std::unique_ptr<ClaudeTaskCoordinator> coordinator;

    Harness()
    {
        // Claude Desktop counts as running unless a test resets this.
        workspace->running = 77;
        // Sleeps give the event loop a turn, so a test can look at a start that is half done and
        // watchers can run beside it.
        clock->yieldOnSleep = true;
        ClaudeTaskCoordinator::Environment env{
            workspace,
            std::make_shared<ClaudeCoworkSubmitter>(workspace, accessibility, clock, scanner),
            clock,
            [](const AITaskRequest& r, const QString& agent) {
                // Short and built from the agent's name, so that links and scanner prompts show
                // which destination the coordinator chose.
                return QStringLiteral("Prompt for ") + agent + QStringLiteral(": ") + r.title;
            },
            dir.filePath(QStringLiteral("sessions")),
            dir.filePath(QStringLiteral("projects")),
        };
        coordinator = std::make_unique<ClaudeTaskCoordinator>(
            settings, [this] { ++changes; },
            [this](QString recordKey, TaskProgress p) -> QCoro::Task<void> {
                progress.append(recordKey + QLatin1Char(' ') + rawValue(p));
                // Makes the lambda a coroutine, as the callback's type demands; it never waits for
                // anything.
                co_return;
            },
            env);
        // The default request points here, and a Cowork start fails when its folder doesn't exist.
        QDir().mkpath(dir.filePath(QStringLiteral("work")));
    }

    // Without an argument the request still gets the work folder; a test that wants none must
    // reset workspacePath afterwards.
    AITaskRequest request(std::optional<QString> folder = std::nullopt)
    {
        AITaskRequest r;
        r.recordID = recordUuid;
        r.title = QStringLiteral("Fix it");
        r.workspacePath = folder ? folder : std::optional<QString>(dir.filePath(QStringLiteral("work")));
        return r;
    }

    QVariantMap coworkEntry()
    {
        // Reads the ini file through a QSettings of its own instead of asking the coordinator, so
        // tests see the stored fields themselves. A missing store or record gives an empty map.
        QSettings fresh(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        return fresh.value(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey)).toMap().value(key).toMap();
    }

    // A Claude Desktop code session whose transcript carries the record's details.
    void writeCodeSession()
    {
        // The two IDs tie the files together: the session file names the cli ID, the transcript
        // has that ID as its file name, and its text holds the record's key.
        const QString session = QStringLiteral("local_22222222-0000-4000-8000-000000000001");
        const QString cli = QStringLiteral("c2222222-0000-4000-8000-000000000001");
        QDir().mkpath(dir.filePath(QStringLiteral("sessions/o/a")));
        QDir().mkpath(dir.filePath(QStringLiteral("projects/p")));
        QFile s(dir.filePath(QStringLiteral("sessions/o/a/") + session + QStringLiteral(".json")));
        // A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(QStringLiteral(R"({"sessionId":"%1","cliSessionId":"%2","createdAt":1})").arg(session, cli).toUtf8());
        QFile t(dir.filePath(QStringLiteral("projects/p/") + cli + QStringLiteral(".jsonl")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        // The doubled backslashes put a JSON escape into the file, not a real line break, so the
        // whole message stays on one line of the transcript. Both files are closed when the helper
        // returns, so a scan can read them at once.
        t.write("{\"type\":\"user\",\"message\":{\"content\":\"TackTrove task details:\\n- TackTrove record ID: " + key.toUtf8()
                + "\\n- Agent: Claude Code\"}}\n");
    }
};

// Ends in the session ID that writeCodeSession uses, so the two must match.
const QString sessionLink = QStringLiteral("claude://claude.ai/epitaxy/local_22222222-0000-4000-8000-000000000001");

} // namespace

TEST(ClaudeTaskHandoff, CodeTabFailures)
{
    Harness h;
    // A missing app is a setup matter for the Code tab, while a Cowork start reports the same
    // condition as a failure.
    h.workspace->installed.reset();
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)),
              AITaskResult::setupRequired(QStringLiteral("Install the Claude app and sign in to use its Code tab.")));
    h.workspace->installed = QStringLiteral("/apps/claude.desktop");
    h.workspace->acceptOpen = false;
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode)),
              AITaskResult::failed(QStringLiteral("TackTrove could not open Claude Code in the Claude app.")));
    h.workspace->acceptOpen = true;
    AITaskRequest longer = h.request();
    // The title alone has 14001 characters and the prompt adds more around it, so the length check
    // answers.
    longer.title = QString(14001, QLatin1Char('x'));
    EXPECT_EQ(runTask(h.coordinator->start(longer, ClaudeDestination::desktopCode)).text(),
              ClaudeCoworkError::promptTooLong().errorDescription());
    // None of the three failed starts may leave a watcher behind.
    EXPECT_FALSE(h.coordinator->isWatchingDesktopCode());
}

TEST(ClaudeTaskHandoff, CodeTabStartWatchesForTheSession)
{
    Harness h;
    const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    ASSERT_EQ(result.kind(), AITaskResult::Case::started);
    // The text of a started Code hand-off is in lower case and is not the record's key.
    EXPECT_EQ(result.text(), result.text().toLower());
    EXPECT_NE(result.text(), key.toLower());
    // Spaces must arrive as %20 and the colon as %3A, while the slashes of the folder stay as they
    // are.
    EXPECT_EQ(h.workspace->opened, QStringList{QStringLiteral("claude://code/new?q=Prompt%20for%20Claude%20Code%3A%20Fix%20it&folder=")
                                               + QString::fromLatin1(QUrl::toPercentEncoding(h.dir.filePath(QStringLiteral("work")), "/"))});
    // A Code start reports no progress, unlike a Cowork start.
    EXPECT_TRUE(h.progress.isEmpty());
    // No session yet: the watcher scans every 3 s for 600 s, then ends by itself.
    EXPECT_TRUE(h.coordinator->isWatchingDesktopCode());
    // Fake time in milliseconds. The loop below has no limit of its own, so a watcher that never
    // ended would hang the test, not fail it.
    const qint64 started = h.clock->now;
    while (h.coordinator->isWatchingDesktopCode())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(h.clock->now - started, ClaudeTaskCoordinator::watchPeriodMs);
    EXPECT_TRUE(h.coordinator->desktopCodeSearches().isEmpty());

    // A later hand-off starts a new watcher, which finds the session file.
    h.writeCodeSession();
    runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    while (h.coordinator->isWatchingDesktopCode())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.coordinator->desktopCodeConversationURL(key)->text(), sessionLink);
    EXPECT_GE(h.changes, 1);

    // Another Code start of the record forgets the stored session first.
    const int before = h.changes;
    h.workspace->acceptOpen = true;
    // With the files gone the new watcher can't find the session again, which would add a second
    // change and bring the hand-off back. The one change left is the forgetting itself.
    QDir(h.dir.filePath(QStringLiteral("sessions"))).removeRecursively();
    runTask(h.coordinator->start(h.request(), ClaudeDestination::desktopCode));
    EXPECT_EQ(h.changes, before + 1);
    EXPECT_FALSE(h.coordinator->hasDesktopCodeHandoff(key));
}

TEST(ClaudeTaskHandoff, RemovalDuringACodeScanDropsItsResult)
{
    Harness h;
    h.writeCodeSession();
    // Hold the scan in the worker pool until the removal has happened.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QSemaphore release;
    auto blocker = QtConcurrent::run([&release] { release.acquire(); });
    auto capture = h.coordinator->captureDesktopCodeConversations({key});
    // This is another record's key on purpose: a removal drops the result of a scan in progress
    // even when that scan looks for a different record.
    h.coordinator->removeSavedSession(QStringLiteral("99999999-0000-4000-8000-000000000000"));
    release.release();
    blocker.waitForFinished();
    runTask(std::move(capture));
    // The pool is shared by the whole process, so later tests need its usual size back.
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    EXPECT_FALSE(h.coordinator->hasDesktopCodeHandoff(key));
    // The same files are found when no removal comes between, which shows that the first result
    // was dropped and not merely missing.
    runTask(h.coordinator->captureDesktopCodeConversations({key}));
    EXPECT_TRUE(h.coordinator->hasDesktopCodeHandoff(key));
}

TEST(ClaudeTaskHandoff, CoworkFailures)
{
    Harness h;
    const QString file = h.dir.filePath(QStringLiteral("plain.txt"));
    // Creates an empty file, closed again at the end of the statement. The path exists but is no
    // folder, which has to fail as well.
    QFile(file).open(QIODevice::WriteOnly);
    AITaskRequest noFolder = h.request();
    noFolder.workspacePath.reset();
    // The message shows the cleaned path: "work/../missing/" is reported as "missing", without the
    // trailing slash. With no folder set, nothing follows the colon.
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
    // A failed start must clear this flag, or later starts would be told that a hand-off is
    // already opening.
    EXPECT_FALSE(h.coordinator->isStarting());
}

TEST(ClaudeTaskHandoff, CoworkSubmittedAtOnce)
{
    Harness h;
    // The conversation appears on the second pass, while the start itself is still polling, so no
    // watcher is needed to finish the hand-off.
    h.window.answer = [](int pass, const std::optional<QString>&) {
        return pass == 2 ? showing(key) : ClaudeCoworkScanResult{};
    };
    const AITaskResult result = runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    EXPECT_EQ(result.kind(), AITaskResult::Case::started);
    EXPECT_TRUE(h.coordinator->lastHandoffAutomaticallySubmitted());
    EXPECT_EQ(h.coordinator->coworkConversationURL(key)->text(), chat);
    // Once linked, the entry holds the link alone; prompt and pressed are gone.
    EXPECT_EQ(h.coworkEntry(), (QVariantMap{{QStringLiteral("url"), chat}}));
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Working")});
    EXPECT_FALSE(h.coordinator->isWatchingCowork(key));
    EXPECT_EQ(h.window.prompts.first(), QStringLiteral("Prompt for Claude Cowork: Fix it"));
    ASSERT_EQ(h.workspace->opened.size(), 1);
    EXPECT_TRUE(h.workspace->opened.first().startsWith(QStringLiteral("claude://cowork/new?q=Prompt%20for%20Claude%20Cowork")));

    // A new start of the linked record puts prompt and pressed back beside the link.
    h.window.answer = [](int, const std::optional<QString>&) { return ClaudeCoworkScanResult{}; };
    // Restarts the pass count, so the 12 passes expected below belong to the second start alone.
    h.window.prompts.clear();
    auto again = h.coordinator->start(h.request(), ClaudeDestination::cowork);
    runTask(std::move(again));
    EXPECT_FALSE(h.coordinator->lastHandoffAutomaticallySubmitted());
    EXPECT_EQ(h.window.prompts.size(), 12);
    // The old link survives a start that finds nothing, and pressed is false because no pass
    // reported a press.
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("url")), chat);
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("pressed")), QStringLiteral("false"));
}

TEST(ClaudeTaskHandoff, CoworkWatcherFinishesTheHandoff)
{
    Harness h;
    // The first poll presses; the conversation shows up only after the 12 polls.
    h.window.answer = [](int pass, const std::optional<QString>&) {
        // Pass 15 comes after the start's 12 polls, so it is the watcher's third.
        ClaudeCoworkScanResult r = pass == 15 ? showing(key) : ClaudeCoworkScanResult{};
        r.didPress = pass == 1;
        return r;
    };
    runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    EXPECT_FALSE(h.coordinator->lastHandoffAutomaticallySubmitted());
    // The prompt was pressed but no conversation seen, so the start reports Waiting and leaves
    // Working to the watcher.
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Waiting")});
    EXPECT_EQ(h.coworkEntry().value(QStringLiteral("pressed")), QStringLiteral("true"));
    EXPECT_EQ(h.window.prompts.count(std::nullopt), h.window.prompts.size() - 1); // pressed once, then only watched
    // The watcher ran on and found it (with the virtual clock it needs no real time).
    while (h.coordinator->isWatchingCowork(key))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(h.coordinator->coworkConversationURL(key)->text(), chat);
    EXPECT_EQ(h.progress, (QStringList{key + QStringLiteral(" Waiting"), key + QStringLiteral(" Working")}));
}

TEST(ClaudeTaskHandoff, SecondCoworkStartWhileOpening)
{
    Harness h;
    h.clock->yieldOnSleep = true;
    // The call runs up to its first wait and then returns, so the hand-off is open while the test
    // goes on.
    auto first = h.coordinator->start(h.request(), ClaudeDestination::cowork);
    EXPECT_TRUE(h.coordinator->isStarting());
    EXPECT_EQ(runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork)),
              AITaskResult::failed(QStringLiteral("A Claude Cowork handoff is already opening. Try again shortly.")));
    EXPECT_EQ(runTask(std::move(first)).kind(), AITaskResult::Case::started);
    EXPECT_FALSE(h.coordinator->isStarting());
    // Removing the record stops its watcher without saving or reporting.
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
    // From here on a pass would find the conversation, so a watcher still at work would store a
    // link and report Working.
    h.window.answer = [](int, const std::optional<QString>&) { return showing(key); };
    h.coordinator->removeSavedSession(key);
    // Gives the stopped watcher several turns in which it could still do harm.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(h.coordinator->hasCoworkHandoff(key));
    EXPECT_EQ(h.progress, QStringList{key + QStringLiteral(" Waiting")});
}

TEST(ClaudeTaskHandoff, OpeningConversations)
{
    Harness h;
    // Not linked, Claude Desktop not running: false, nothing activated, a watcher starts.
    h.workspace->running.reset();
    // Stores a hand-off without a link, the state in which opening has to search for the
    // conversation.
    h.coordinator->saveCoworkHandoff(key, std::nullopt);
    EXPECT_FALSE(runTask(h.coordinator->openCoworkConversation(key)));
    EXPECT_TRUE(h.workspace->activated.isEmpty());
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
    // Also stops the watcher just started, so it can't interfere with the linked case.
    h.coordinator->removeSavedSession(key);
    // Linked: the stored link is opened.
    h.coordinator->saveCoworkHandoff(key, Url::parse(chat));
    // Claude Desktop still counts as not running here; a stored link is opened all the same.
    EXPECT_TRUE(runTask(h.coordinator->openCoworkConversation(key)));
    EXPECT_EQ(h.workspace->opened.last(), chat);

    // Code: a record never handed over scans once, starts no watcher and opens the application.
    const QString other = QStringLiteral("33333333-0000-4000-8000-000000000000");
    EXPECT_FALSE(runTask(h.coordinator->openDesktopCodeConversation(other)));
    EXPECT_FALSE(h.coordinator->isWatchingDesktopCode());
    EXPECT_EQ(h.workspace->launched, QStringList{QStringLiteral("/usr/share/applications/claude-desktop.desktop")});
    // Once its session is on disk it opens with Claude Desktop.
    h.writeCodeSession();
    // The record was never handed to the Code tab in this test; the scan made on opening finds the
    // session on disk.
    EXPECT_TRUE(runTask(h.coordinator->openDesktopCodeConversation(key)));
    EXPECT_EQ(h.workspace->openedWith, QStringList{sessionLink});
}

TEST(ClaudeTaskHandoff, AdapterFollowsTheDestinationSetting)
{
    Harness h;
    // Only the exact lower-case "cowork" selects Cowork. An unset value, another spelling or an
    // unknown word means the Code tab.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(), QStringLiteral("Claude Code (app)")},
        {QStringLiteral("Cowork"), QStringLiteral("Claude Code (app)")},
        {QStringLiteral("other"), QStringLiteral("Claude Code (app)")},
        {QStringLiteral("cowork"), QStringLiteral("Claude Cowork")},
    };
    // With the app missing, the answer names the destination, which makes the choice visible.
    h.workspace->installed.reset();
    for (const auto& [setting, name] : cases) {
        h.settings->setValue(QLatin1String(ClaudeTaskCoordinator::destinationKey), setting);
        EXPECT_EQ(runTask(h.coordinator->availability()),
                  AIProviderAvailability::setupRequired(QStringLiteral("Install the Claude app and sign in to use ") + name
                                                        + QLatin1Char('.')));
    }
    h.settings->setValue(QLatin1String(ClaudeTaskCoordinator::destinationKey), QStringLiteral("Cowork"));
    // Without a destination argument, start takes it from the setting.
    EXPECT_EQ(runTask(h.coordinator->start(h.request())).kind(), AITaskResult::Case::setupRequired); // the Code tab's answer
    h.workspace->installed = QStringLiteral("/apps/claude.desktop");
    EXPECT_EQ(runTask(h.coordinator->availability()), AIProviderAvailability::available());
    runTask(h.coordinator->removeLocalAuthorization());
    EXPECT_EQ(h.coordinator->kind(), AIProviderKind::claude);
}

TEST(ClaudeTaskHandoff, WorkspaceChoicesIncludeClaudeCodeProjects)
{
    Harness h;
    const QString project = h.dir.filePath(QStringLiteral("code-project"));
    QDir().mkpath(project);
    QDir().mkpath(h.dir.filePath(QStringLiteral("projects/p")));
    QFile t(h.dir.filePath(QStringLiteral("projects/p/s.jsonl")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("{\"cwd\":\"" + project.toUtf8() + "\"}\n");
    // Writes are buffered, and the file object lives on to the end of the test, so without closing
    // it the scan might find an empty file.
    t.close();
    const QString work = h.dir.filePath(QStringLiteral("work"));
    const std::vector<CodexProjectOption> options = runTask(h.coordinator->availableProjects(work));
    ASSERT_EQ(options.size(), 2u);
    // The folder passed in comes first, followed by the project named in the transcript.
    EXPECT_EQ(options[0].path(), work);
    EXPECT_EQ(options[1].path(), project);
}

TEST(ClaudeTaskHandoff, DefaultPromptIsTheConfirmedPayload)
{
    Harness h;
    // No prompt builder, callbacks, submitter or folders are given: a Code start has to work
    // without them and falls back to confirmedPayload.
    ClaudeTaskCoordinator plain(h.settings, {}, {}, ClaudeTaskCoordinator::Environment{h.workspace, nullptr, h.clock, {}, {}, {}});
    AITaskRequest request = h.request();
    runTask(plain.start(request, ClaudeDestination::desktopCode));
    ASSERT_EQ(h.workspace->opened.size(), 1);
    // Undoes the percent-encoding, so the link's text can be compared with the plain payload.
    const QString q = QUrlQuery(QUrl(h.workspace->opened.first())).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    EXPECT_EQ(q, confirmedPayload(request, QStringLiteral("Claude Code")));
    // The transcript of writeCodeSession carries the same line, which is what leads from a session
    // back to its record.
    EXPECT_TRUE(q.contains(QStringLiteral("- TackTrove record ID: ") + key));
}

TEST(ClaudeTaskHandoff, AStoppedWatcherDoesNotUnregisterItsSuccessor)
{
    Harness h;
    // No pass finds anything, so the start ends with a watcher running.
    runTask(h.coordinator->start(h.request(), ClaudeDestination::cowork));
    ASSERT_TRUE(h.coordinator->isWatchingCowork(key));
    // That watcher is still asleep, so it learns of the stop only when it next wakes.
    h.coordinator->removeSavedSession(key); // the first watcher is told to stop
    // The removal deleted the entry, and opening needs one to start a new watcher.
    h.coordinator->saveCoworkHandoff(key, std::nullopt);
    EXPECT_FALSE(runTask(h.coordinator->openCoworkConversation(key))); // starts a second watcher
    ASSERT_TRUE(h.coordinator->isWatchingCowork(key));
    // One turn of the event loop resumes the first watcher, which sees that it
    // was stopped and ends (the second only pauses again).
    const qint64 before = h.clock->now;
    QCoreApplication::processEvents();
    // Too little fake time has passed for the second watcher to run out by itself, so the check
    // below tests the registration and not the time limit.
    ASSERT_LT(h.clock->now - before, ClaudeTaskCoordinator::watchPeriodMs / 2);
    // The first watcher has ended by now; the second one is still registered,
    // so a third cannot start beside it.
    EXPECT_TRUE(h.coordinator->isWatchingCowork(key));
}
