/*
 * Runs the task coordinator against a fake server process and checks hand-offs, continued turns,
 * failures, time-outs, withdrawal, folder discovery, saved threads and the provider adapter. A
 * typical test writes a JSON script, calls start(), runs the event loop until the fixture has
 * recorded a release, and then compares progress, releases and the messages the server logged. The
 * script has to be in place before the call that launches the server. start() can return while the
 * turn is still running, so the outcome is checked only after that wait.
 */
#include "codex_fake_server.h"

#include "core/agents/codex_task_error.h"
#include "support/run_task.h"

#include <QSettings>
#include <QTimer>

using namespace tt;
using tt::test::CodexFixture;
using Progress = CodexFixture::Progress;
using Release = CodexFixture::Release;

namespace {

// The last eight digits, C3D2E1F0, come back in the thread name the first test expects,
// "TACK-C3D2E1F0".
const QString kRecord = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

NotionListItem item()
{
    NotionListItem i;
    i.id = kRecord;
    i.title = QStringLiteral("Fix the login form");
    return i;
}

// Runs the task to its end and hands back the E it threw, or nullopt if it finished normally. An
// exception of another type passes through and fails the test, so a wrong error type cannot be
// mistaken for success.
template <typename E, typename T>
std::optional<E> errorOf(QCoro::Task<T>&& task)
{
    try {
        test::runTask(std::move(task));
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// A script whose thread is "thr-1" and whose turns play the given steps.
std::string turnScript(const std::string& turns)
{
    // The argument is a JSON list of turns, each a list of steps: "[[a, b], [c]]" plays a and b
    // for the first turn/start and c for the second. When requests outnumber the lists, the last
    // list is played again. The closing braces end "methods" and the whole script.
    return R"({"methods": {"thread/start": [[{"reply": {"thread": {"id": "thr-1", "preview": "x"}}}]], "turn/start": )" +
           turns + "}}";
}

// The marker in the message text declares the outcome, but the message alone does not end the
// turn; a turn end has to follow it.
const char* kAgentCompleted =
    R"({"send": {"method": "item/completed", "params": {"threadId": "thr-1", "item": {"type": "agentMessage", "text": "Done.\n<!-- TACKTROVE_TASK_STATUS: COMPLETED -->"}}}})";
// Ends the turn without saying how the task went. Sent without a marker before it, it makes the
// coordinator ask the agent to continue.
const char* kTurnCompleted =
    R"({"send": {"method": "turn/completed", "params": {"threadId": "thr-1", "turn": {"id": "t", "status": "completed"}}}})";

// Reads a text parameter of a message. A missing key yields an empty string, so the comparison
// fails instead of the helper.
QString thread(const QJsonObject& message, const char* key)
{
    return message.value(QStringLiteral("params")).toObject().value(QString::fromUtf8(key)).toString();
}

} // namespace

TEST(CodexTaskCoordinatorTest, HandOffRunsToCompletion)
{
    CodexFixture f;
    f.script(turnScript(std::string("[[{\"reply\": {}}, ") + kAgentCompleted + ", " + kTurnCompleted + "]]").c_str());
    const QStringList attachments{QStringLiteral("/a/shot.png"), QStringLiteral("/a/notes.txt"), QStringLiteral("/a/Makefile")};
    // The workspace is passed as "/./sub/..", which must reach the server as the plain workspace
    // path, although no folder "sub" exists.
    const QString threadID = test::runTask(f.coordinator->start(item(), QStringLiteral("Be quick"),
                                                                f.workspace + QStringLiteral("/./sub/.."), attachments));
    EXPECT_EQ(threadID, QStringLiteral("thr-1"));
    // The association is already saved when start() returns, whether or not the turn has ended.
    EXPECT_EQ(f.coordinator->threadAssociations(), (std::map<QString, QString>{{kRecord, QStringLiteral("thr-1")}}));

    ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }));
    EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::completed}}));
    EXPECT_EQ(f.releases, (std::vector<Release>{{QStringLiteral("thr-1"), kRecord}}));
    // One progress report had been recorded when the release arrived, which proves that progress
    // comes before release.
    EXPECT_EQ(f.progressAtRelease.front(), 1u);
    EXPECT_TRUE(f.coordinator->sessionsByThreadID().empty());
    EXPECT_EQ(f.coordinator->startingSessionCount(), 0u);

    const auto messages = f.received();
    // The five are initialize, initialized, thread/start, thread/name/set and turn/start. The
    // second is a notification without an id, so the ids of the requests run from 1 to 4.
    ASSERT_EQ(messages.size(), 5u);
    const auto expected = QJsonDocument::fromJson(R"([
        {"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "orlin", "title": "TackTrove", "version": "0.1"},
                                                      "capabilities": {"experimentalApi": true}}},
        {"method": "initialized"},
        {"id": 2, "method": "thread/start", "params": {"cwd": "WS", "ephemeral": false, "approvalPolicy": "never",
                                                        "sandbox": "workspace-write", "serviceName": "TackTrove"}},
        {"id": 3, "method": "thread/name/set", "params": {"threadId": "thr-1", "name": "TACK-C3D2E1F0 \u2014 Fix the login form"}}
    ])").array();
    for (qsizetype i = 0; i < 4; ++i) {
        QJsonObject want = expected.at(i).toObject();
        // The temporary workspace path differs from run to run, so the "WS" in the expected text
        // is replaced here.
        if (i == 2) {
            QJsonObject params = want.value(QStringLiteral("params")).toObject();
            params.insert(QStringLiteral("cwd"), f.workspace);
            want.insert(QStringLiteral("params"), params);
        }
        EXPECT_EQ(messages[std::size_t(i)], want) << i;
    }
    const QJsonObject turn = messages[4];
    EXPECT_EQ(turn.value(QStringLiteral("id")).toInt(), 4);
    EXPECT_EQ(turn.value(QStringLiteral("method")).toString(), QStringLiteral("turn/start"));
    const QJsonObject params = turn.value(QStringLiteral("params")).toObject();
    EXPECT_EQ(params.value(QStringLiteral("threadId")).toString(), QStringLiteral("thr-1"));
    // The expected input is built with the same helpers the coordinator offers, so this checks
    // that title, instructions and attachments all reach them, not the wording of the prompt.
    EXPECT_EQ(params.value(QStringLiteral("input")).toArray(),
              CodexTaskCoordinator::turnInput(AgentTaskHandoff::prompt(item(), QStringLiteral("Be quick"),
                                                                       QStringLiteral("Codex"), attachments),
                                              attachments));
    // Entry 0 is the prompt text, so entry 1 is the first attachment, shot.png, which goes out as
    // an image.
    EXPECT_EQ(params.value(QStringLiteral("input")).toArray().at(1).toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("localImage"));
}

TEST(CodexTaskCoordinatorTest, TurnsWithoutAMarkerAreContinued)
{
    CodexFixture f;
    // Turn 1: a marker in an earlier message does not count once a later one
    // has none. Turn 2: no message at all. Turn 3: waiting, and the turn end
    // is signalled twice.
    f.script(turnScript(std::string("[[{\"reply\": {}}, ") + kAgentCompleted +
                        R"(, {"send": {"method": "item/completed", "params": {"threadId": "thr-1", "item": {"type": "agentMessage", "text": "more to do"}}}}, )" +
                        kTurnCompleted + "], [{\"reply\": {}}, " + kTurnCompleted +
                        R"(], [{"reply": {}}, {"send": {"method": "item/completed", "params": {"threadId": "thr-1", "item": {"type": "agentMessage", "text": "Need input <!-- TACKTROVE_TASK_STATUS: WAITING -->"}}}},
                            {"send": {"method": "thread/status/changed", "params": {"threadId": "thr-1", "status": {"type": "idle"}}}}, )" +
                        kTurnCompleted + "]]")
                 .c_str());
    // The attachment is there to show that it is not sent again: the continuations below must
    // consist of the text alone.
    test::runTask(f.coordinator->start(item(), {}, f.workspace, {QStringLiteral("/a/shot.png")}));
    ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }));
    // The third turn signals its end by the idle status and again by turn/completed, yet a single
    // report is expected.
    EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::waiting}}));

    const auto turns = f.receivedWithMethod(QStringLiteral("turn/start"));
    ASSERT_EQ(turns.size(), 3u);
    const QJsonArray continuation{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                              {QStringLiteral("text"), AgentTaskHandoff::continuationPrompt()}}};
    // Starts at 1 because turn 0 carries the full hand-off prompt.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(turns[i].value(QStringLiteral("params")).toObject().value(QStringLiteral("input")).toArray(), continuation);
        EXPECT_EQ(thread(turns[i], "threadId"), QStringLiteral("thr-1"));
    }
}

TEST(CodexTaskCoordinatorTest, TurnThatEndsBeforeItsReplyStillCountsAsHandedOver)
{
    CodexFixture f;
    // The message and the turn end are sent before the reply, and the 100 ms pause keeps them
    // apart, so the coordinator sees the task finish while it still awaits the answer to
    // turn/start. start() must return the thread all the same.
    f.script(turnScript(std::string("[[") + kAgentCompleted + ", " + kTurnCompleted + R"(, {"sleepMs": 100}, {"reply": {}}]])").c_str());
    EXPECT_EQ(test::runTask(f.coordinator->start(item(), {}, f.workspace, {})), QStringLiteral("thr-1"));
    ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }));
    EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::completed}}));
    EXPECT_EQ(f.coordinator->threadAssociations().at(kRecord), QStringLiteral("thr-1"));
}

// Every row has to settle the task within its first turn: one progress report, one release and no
// second turn/start. A row that led to a continuation would fail on the last count.
TEST(CodexTaskCoordinatorTest, HowATurnEnds)
{
    // The steps are played after the reply to turn/start, so the hand-off has been accepted before
    // the events under test arrive.
    struct Row {
        const char* name;
        std::string turnSteps;
        TaskProgress expected;
    };
    // This flag settles the task as waiting by itself, which is why the completed marker sent
    // after it in the first row changes nothing.
    const std::string waitingFlag =
        R"({"send": {"method": "thread/status/changed", "params": {"threadId": "thr-1", "status": {"type": "active", "activeFlags": ["waitingOnUserInput"]}}}})";
    // Three contrasts matter here. A turn status of "interrupted" outweighs a completed marker. An
    // error without a thread identifier ends the task, while one that names another thread is
    // ignored. A turn end with neither identifier nor marker fails the task, whereas with the
    // identifier it would be continued.
    const Row rows[] = {
        {"waiting on input, later messages unread", waitingFlag + ", " + kAgentCompleted + ", " + kTurnCompleted,
         TaskProgress::waiting},
        {"active without flags does nothing, approval waits",
         R"({"send": {"method": "thread/status/changed", "params": {"threadId": "thr-1", "status": {"type": "active", "activeFlags": []}}}},
            {"send": {"method": "thread/status/changed", "params": {"threadId": "thr-1", "status": {"type": "notLoaded"}}}},
            {"send": {"method": "thread/status/changed", "params": {"threadId": "thr-1", "status": {"type": "active", "activeFlags": ["waitingOnApproval"]}}}})",
         TaskProgress::waiting},
        {"other turn status with a completed marker",
         std::string(kAgentCompleted) +
             R"(, {"send": {"method": "turn/completed", "params": {"threadId": "thr-1", "turn": {"status": "interrupted"}}}})",
         TaskProgress::failed},
        {"error notification", R"({"send": {"method": "error", "params": {"message": "boom"}}})", TaskProgress::failed},
        {"other threads are ignored",
         R"({"send": {"method": "turn/completed", "params": {"threadId": "thr-other", "turn": {"status": "failed"}}}},
            {"send": {"method": "error", "params": {"threadId": "thr-other"}}}, )" +
             std::string(kAgentCompleted) + ", " + kTurnCompleted,
         TaskProgress::completed},
        {"turn end without thread identifier and marker",
         R"({"send": {"method": "turn/completed", "params": {"turn": {"status": "completed"}}}})", TaskProgress::failed},
        {"turn end without thread identifier but with marker",
         std::string(kAgentCompleted) + R"(, {"send": {"method": "turn/completed", "params": {"turn": {"status": "completed"}}}})",
         TaskProgress::completed},
        {"server exits during the turn", R"({"sleepMs": 50}, {"exit": 0})", TaskProgress::failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for every row gives it its own log, saved threads and recorded reports,
        // so the exact comparisons below hold.
        CodexFixture f;
        f.script(turnScript("[[{\"reply\": {}}, " + row.turnSteps + "]]").c_str());
        test::runTask(f.coordinator->start(item(), {}, f.workspace, {}));
        ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }));
        EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, row.expected}}));
        EXPECT_EQ(f.releases, (std::vector<Release>{{QStringLiteral("thr-1"), kRecord}}));
        EXPECT_EQ(f.receivedWithMethod(QStringLiteral("turn/start")).size(), 1u);
    }
}

// What a failed start leaves behind depends on how far it got. Before the server has named a
// thread, the caller gets the error and nothing else is reported; once the thread exists, a failed
// progress report and a release follow as well.
TEST(CodexTaskCoordinatorTest, StartFailures)
{
    {
        SCOPED_TRACE("workspace is a file");
        CodexFixture f;
        QFile file(f.workspace + QStringLiteral("/file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The path is cleaned before it is checked: "/./x/../file/" appears in the message as
        // "/file".
        const auto error = errorOf<CodexTaskError>(
            f.coordinator->start(item(), {}, f.workspace + QStringLiteral("/./x/../file/"), {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(),
                  QStringLiteral("The configured Codex workspace is unavailable: ") + f.workspace + QStringLiteral("/file"));
        // The server logs its argument line first, so an empty log shows that it was never
        // launched.
        EXPECT_TRUE(f.receivedLines().isEmpty());
    }
    {
        SCOPED_TRACE("error reply to thread/start");
        CodexFixture f;
        // The error carries a code but no message, which is what brings up the "Unknown protocol
        // error" text below.
        f.script(R"({"methods": {"thread/start": [[{"error": {"code": 3}}]]}})");
        const auto error = errorOf<CodexTaskError>(f.coordinator->start(item(), {}, f.workspace, {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), QStringLiteral("Codex could not start this task: Unknown protocol error"));
        EXPECT_TRUE(f.coordinator->threadAssociations().empty());
        EXPECT_EQ(f.coordinator->startingSessionCount(), 0u);
        // The condition never holds, so this simply runs the event loop for 400 ms. A late
        // progress report or release would arrive in that time; without the pause the two checks
        // below would prove nothing.
        test::waitUntil([] { return false; }, 400);
        EXPECT_TRUE(f.progress.empty());
        EXPECT_TRUE(f.releases.empty());
    }
    {
        SCOPED_TRACE("thread/start answer without an identifier");
        CodexFixture f;
        f.script(R"({"methods": {"thread/start": [[{"reply": {"thread": {"name": "x"}}}]]}})");
        // The server did answer, only without the required id, so the error is one of decoding and
        // not a CodexTaskError.
        EXPECT_TRUE(errorOf<json::DecodingError>(f.coordinator->start(item(), {}, f.workspace, {})));
        EXPECT_EQ(f.coordinator->startingSessionCount(), 0u);
    }
    {
        SCOPED_TRACE("output ends while the thread is named");
        CodexFixture f;
        // The thread has its identifier by now and the server exits on the next request, so the
        // failure reaches both the caller and the callbacks.
        f.script(R"({"methods": {"thread/start": [[{"reply": {"thread": {"id": "thr-1"}}}]], "thread/name/set": [[{"exit": 0}]]}})");
        EXPECT_EQ(errorOf<CodexTaskError>(f.coordinator->start(item(), {}, f.workspace, {})), CodexTaskError::couldNotStart());
        ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }));
        EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::failed}}));
        // Although the thread was created, the record must not stay tied to it after the failed
        // start.
        EXPECT_TRUE(f.coordinator->threadAssociations().empty());
        EXPECT_TRUE(f.coordinator->sessionsByThreadID().empty());
    }
}

TEST(CodexTaskCoordinatorTest, ARequestWithoutAnAnswerFailsTheHandOffWithItsMessage)
{
    struct Row {
        const char* name;
        const char* script;
        const char* method;
    };
    // An empty list of steps makes the server take the request and send nothing. Methods the
    // script does not mention are still answered, so each hand-off gets exactly as far as the
    // method in its row.
    const Row rows[] = {
        {"initialize", R"({"methods": {"initialize": [[]]}})", "initialize"},
        {"thread/start", R"({"methods": {"thread/start": [[]]}})", "thread/start"},
        {"turn/start", R"({"methods": {"thread/start": [[{"reply": {"thread": {"id": "thr-1"}}}]], "turn/start": [[]]}})",
         "turn/start"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CodexFixture f;
        // Long enough for a loaded machine to start the fake server.
        f.coordinator->setRequestTimeout(std::chrono::milliseconds(1500));
        f.script(row.script);
        std::optional<CodexTaskError> error;
        bool ended = false;
        // Named, so that its captures outlive the coroutine that uses them.
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await f.coordinator->start(item(), {}, f.workspace, {});
            } catch (const CodexTaskError& e) {
                error = e;
            }
            ended = true;
        };
        // The coroutine runs at once up to its first suspension. The task object is kept while the
        // loop below turns, and the end is read from the flag.
        auto handOff = body();
        // The limit of 10 seconds lies well above the 1.5 second time-out, so reaching it means
        // that the time-out did not work.
        ASSERT_TRUE(test::waitUntil([&] { return ended; }, 10000)) << "the hand-off waits for ever";
        ASSERT_TRUE(error);
        // The message names the request that stayed unanswered, which also proves that the
        // hand-off stopped at the intended step.
        EXPECT_EQ(error->errorDescription(), QStringLiteral("Codex could not start this task: Codex did not answer \"%1\" in time.")
                                                 .arg(QString::fromLatin1(row.method)));
        EXPECT_EQ(f.coordinator->startingSessionCount(), 0u);
        EXPECT_TRUE(f.coordinator->sessionsByThreadID().empty());
        EXPECT_TRUE(f.coordinator->threadAssociations().empty());
    }
}

// A server that never answers holds the hand-off for the whole request
// time-out; the user withdraws it at any step and it ends at once, its
// server ended and no thread remembered.
TEST(CodexTaskCoordinatorTest, AWithdrawnStartEndsAtOnceWithNothingKept)
{
    struct Row {
        const char* name;
        const char* script;
        const char* method;
    };
    // The same three silent servers as in the time-out test, but with the default time-out left in
    // place.
    const Row rows[] = {
        {"initialize", R"({"methods": {"initialize": [[]]}})", "initialize"},
        {"thread/start", R"({"methods": {"thread/start": [[]]}})", "thread/start"},
        {"turn/start", R"({"methods": {"thread/start": [[{"reply": {"thread": {"id": "thr-1"}}}]], "turn/start": [[]]}})",
         "turn/start"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CodexFixture f;
        f.script(row.script);
        EXPECT_FALSE(f.coordinator->cancelStart(kRecord)) << "nothing to withdraw yet";
        std::optional<CodexTaskError> error;
        bool ended = false;
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await f.coordinator->start(item(), {}, f.workspace, {});
            } catch (const CodexTaskError& e) {
                error = e;
            }
            ended = true;
        };
        auto handOff = body();
        // Waiting until the request shows up in the server's log makes sure that the withdrawal
        // hits the hand-off at this very step and not an earlier one.
        ASSERT_TRUE(test::waitUntil([&] { return !f.receivedWithMethod(QString::fromLatin1(row.method)).empty(); },
                                    10000));
        // The hand-off must still be suspended here, or the withdrawal below would have nothing to
        // end.
        EXPECT_FALSE(ended);
        EXPECT_TRUE(f.coordinator->cancelStart(kRecord));
        // Far below the request time-out: only the withdrawal can end it.
        ASSERT_TRUE(test::waitUntil([&] { return ended; }, 10000)) << "the withdrawn hand-off still waits";
        ASSERT_TRUE(error);
        // A withdrawal has its own kind of error, so a caller can tell it from a start that
        // failed.
        EXPECT_EQ(error->kind(), CodexTaskError::Case::cancelled);
        EXPECT_EQ(f.coordinator->startingSessionCount(), 0u);
        // In the turn/start row the thread already had its identifier, so this and the next check
        // show that it is forgotten again.
        EXPECT_TRUE(f.coordinator->sessionsByThreadID().empty());
        EXPECT_TRUE(f.coordinator->threadAssociations().empty());
        EXPECT_FALSE(f.coordinator->cancelStart(kRecord)) << "a finished start is not withdrawn again";
    }
}

TEST(CodexTaskCoordinatorTest, AContinuationWithoutAnAnswerEndsTheTaskFailed)
{
    CodexFixture f;
    f.coordinator->setRequestTimeout(std::chrono::milliseconds(1500));
    // The first turn ends without a marker and so leads to a continuation. That is the second
    // turn/start, whose empty list leaves it unanswered. By then start() has succeeded and has no
    // caller left to throw to, so the time-out must show up as failed progress.
    f.script(turnScript(std::string("[[{\"reply\": {}}, ") + kTurnCompleted + "], []]").c_str());
    test::runTask(f.coordinator->start(item(), {}, f.workspace, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }, 10000)) << "the task stays working for ever";
    EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::failed}}));
}

TEST(CodexTaskCoordinatorTest, AnAgentThatNeverDeclaresAnOutcomeIsLeftToTheUser)
{
    CodexFixture f;
    std::vector<std::pair<QString, QString>> lastWords;
    // Collects the calls, so that the comparison at the end also proves there was just one.
    // Progress is still empty at this point because the callback has to run first.
    f.coordinator->onContinuationsExhausted = [&](QString recordID, QString text) {
        lastWords.emplace_back(recordID, text);
        EXPECT_TRUE(f.progress.empty()) << "the last words come before the progress";
    };
    const std::string message =
        R"({"send": {"method": "item/completed", "params": {"threadId": "thr-1", "item": {"type": "agentMessage", "text": "Still looking into it."}}}})";
    // The script holds a single turn, which the server replays for every continuation, so the
    // agent gives the same answer without a marker each time.
    f.script(turnScript("[[{\"reply\": {}}, " + message + ", " + kTurnCompleted + "]]").c_str());
    test::runTask(f.coordinator->start(item(), {}, f.workspace, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !f.releases.empty(); }, 10000)) << "the agent is asked again and again";
    // Runs the event loop for another 200 ms, so that a turn/start sent after the release would
    // still be counted below.
    test::waitUntil([] { return false; }, 200);
    // The first turn plus the permitted continuations: with a limit of 3, for example, the server
    // would see 4 requests.
    EXPECT_EQ(f.receivedWithMethod(QStringLiteral("turn/start")).size(), std::size_t(1 + CodexTaskCoordinator::maximumContinuations));
    // Giving up on the agent counts as waiting and not as failed, and the thread stays saved for
    // the record.
    EXPECT_EQ(f.progress, (std::vector<Progress>{{kRecord, TaskProgress::waiting}}));
    EXPECT_EQ(lastWords, (std::vector<std::pair<QString, QString>>{{kRecord, QStringLiteral("Still looking into it.")}}));
    EXPECT_EQ(f.coordinator->threadAssociations().at(kRecord), QStringLiteral("thr-1"));
}

TEST(CodexTaskCoordinatorTest, TheServerIsLaunchedWithoutHoldingTheEventLoop)
{
    CodexFixture f;
    bool opened = false;
    std::optional<bool> openAtTick;
    // Queued before the session is opened, so it fires on an early pass of the event loop and
    // notes whether the opening was already over. If launching blocked, the coroutine would have
    // run to its end before the loop got its turn, and the note would be true.
    QTimer::singleShot(0, [&] { openAtTick = opened; });
    std::shared_ptr<CodexTaskCoordinator::Session> session;
    auto body = [&]() -> QCoro::Task<> {
        session = co_await f.coordinator->openSession(QStringLiteral("page"), true);
        opened = true;
    };
    auto opening = body();
    ASSERT_TRUE(test::waitUntil([&] { return opened && openAtTick; }));
    // Comparing the optional with false demands both that the timer fired and that the session was
    // not open yet.
    EXPECT_EQ(openAtTick, false) << "the interface waited for the child to start";
    // The script has no entry for this method, so the server's default answer, an empty object,
    // comes back as raw bytes. That shows the session is usable.
    EXPECT_EQ(test::runTask(f.coordinator->request(QStringLiteral("anything"), {}, session)), QByteArray("{}"));
}

TEST(CodexTaskCoordinatorTest, DiscoversThreadFoldersPageByPage)
{
    CodexFixture f;
    // The first page mixes a usable folder with entries whose cwd is missing, null or empty, and
    // its cursor "c2" leads to the second page, where a null cursor ends the listing.
    f.script(R"({"methods": {"thread/list": [
        [{"reply": {"data": [{"cwd": "/a", "id": "1"}, {"id": "2"}, {"cwd": null}, {"cwd": ""}], "nextCursor": "c2"}}],
        [{"reply": {"data": [{"cwd": "/b"}, {"cwd": "/a"}], "nextCursor": null}}]
    ]}})");
    // Missing and null folders are dropped, while the empty string is kept and so is the repeated
    // "/a". Whoever uses the list has to deal with blanks and duplicates.
    EXPECT_EQ(test::runTask(f.coordinator->discoverThreadProjectPaths()),
              (QStringList{QStringLiteral("/a"), QString(), QStringLiteral("/b"), QStringLiteral("/a")}));
    const auto lists = f.receivedWithMethod(QStringLiteral("thread/list"));
    ASSERT_EQ(lists.size(), 2u);
    // The first request leaves the cursor out altogether; only the second one carries "c2".
    EXPECT_EQ(lists[0].value(QStringLiteral("params")).toObject(),
              QJsonObject({{QStringLiteral("limit"), 100}, {QStringLiteral("archived"), false}}));
    EXPECT_EQ(lists[1].value(QStringLiteral("params")).toObject(),
              QJsonObject({{QStringLiteral("limit"), 100}, {QStringLiteral("archived"), false}, {QStringLiteral("cursor"), QStringLiteral("c2")}}));
    EXPECT_EQ(f.received().at(0).value(QStringLiteral("method")).toString(), QStringLiteral("initialize"));
    EXPECT_TRUE(f.progress.empty());
}

TEST(CodexTaskCoordinatorTest, DiscoveryEndsOnARepeatedCursorAndFailsCleanly)
{
    CodexFixture f;
    // With one list of steps the server sends the same page again and again. The second answer
    // repeats the cursor just used, and the listing stops there, with "/a" collected twice.
    f.script(R"({"methods": {"thread/list": [[{"reply": {"data": [{"cwd": "/a"}], "nextCursor": "same"}}]]}})");
    EXPECT_EQ(test::runTask(f.coordinator->discoverThreadProjectPaths()), (QStringList{QStringLiteral("/a"), QStringLiteral("/a")}));

    // Each listing starts a server of its own, so a script replaced between two calls takes effect
    // on the next one.
    f.script(R"({"methods": {"thread/list": [[{"reply": {"data": "nope"}}]]}})");
    EXPECT_TRUE(errorOf<json::DecodingError>(f.coordinator->discoverThreadProjectPaths()));

    // An error notification ends the listing instead of leaving it waiting.
    f.script(R"({"methods": {"thread/list": [[{"send": {"method": "error", "params": {}}}]]}})");
    EXPECT_EQ(errorOf<CodexTaskError>(f.coordinator->discoverThreadProjectPaths()), CodexTaskError::couldNotStart());

    // Building a second fixture points the environment variables for script and log at its own
    // files, so the first fixture must not launch a server after this line.
    CodexFixture missing(false);
    EXPECT_EQ(errorOf<CodexTaskError>(missing.coordinator->discoverThreadProjectPaths()), CodexTaskError::appNotInstalled());
}

TEST(CodexTaskCoordinatorTest, ThreadAssociationsInUserDefaults)
{
    CodexFixture f;
    EXPECT_TRUE(f.coordinator->threadAssociations().empty());
    f.script(turnScript(std::string("[[{\"reply\": {}}, ") + kAgentCompleted + ", " + kTurnCompleted + "]]").c_str());
    test::runTask(f.coordinator->start(item(), {}, f.workspace, {}));
    // Replaces the whole stored map, putting a second record beside the one the hand-off saved.
    f.defaults->setValue(CodexTaskCoordinator::associationsKey,
                         QVariantMap{{QStringLiteral("A"), QStringLiteral("thr-a")}, {kRecord, QStringLiteral("thr-1")}});

    // The file holds the whole map and is read by a fresh reader.
    SettingsUserDefaults reread(f.iniPath);
    // The key is spelled out here instead of taken from the constant, so changing the constant,
    // which would lose the threads users have saved, fails the test.
    EXPECT_EQ(reread.value(QStringLiteral("orlin.codexTaskThreadAssociations")).toMap().value(kRecord).toString(),
              QStringLiteral("thr-1"));

    EXPECT_TRUE(f.coordinator->hasSavedThreadID(kRecord));
    EXPECT_TRUE(f.coordinator->hasSavedThreadID(QStringLiteral("A")));
    EXPECT_FALSE(f.coordinator->hasSavedThreadID(QStringLiteral("missing")));

    // Removing an unknown record must leave the other entries alone: two before, two after.
    f.coordinator->removeSavedThreadID(QStringLiteral("missing"));
    EXPECT_EQ(f.coordinator->threadAssociations().size(), 2u);
    f.coordinator->removeSavedThreadID(QStringLiteral("A"));
    EXPECT_EQ(f.coordinator->threadAssociations(), (std::map<QString, QString>{{kRecord, QStringLiteral("thr-1")}}));

    // Values of the wrong shape read as an empty map; the next save starts afresh.
    for (const QVariant& wrong : {QVariant(QStringLiteral("text")), QVariant(QVariantMap{{kRecord, 5}}),
                                  QVariant(QStringList{QStringLiteral("a")})}) {
        // The three wrong shapes are a plain text, a map whose value is a number, and a list.
        f.defaults->setValue(CodexTaskCoordinator::associationsKey, wrong);
        EXPECT_TRUE(f.coordinator->threadAssociations().empty());
        EXPECT_FALSE(f.coordinator->hasSavedThreadID(kRecord));
    }
    // One value of the wrong shape among good ones leaves none.
    f.defaults->setValue(CodexTaskCoordinator::associationsKey,
                         QVariantMap{{QStringLiteral("A"), 5}, {kRecord, QStringLiteral("thr-1")}});
    EXPECT_TRUE(f.coordinator->threadAssociations().empty());
    EXPECT_FALSE(f.coordinator->hasSavedThreadID(kRecord));
    // The stored map reads as empty because of its one bad value, so even removing an unknown
    // record writes back an empty map, and the good "thr-1" entry goes with it.
    f.coordinator->removeSavedThreadID(QStringLiteral("x"));
    EXPECT_EQ(f.defaults->value(CodexTaskCoordinator::associationsKey).toMap(), QVariantMap());
}

TEST(CodexAIProviderAdapterTest, AvailabilityAndStart)
{
    CodexFixture missing(false);
    // The adapter is given a bare pointer to the coordinator. It is declared after its fixture and
    // therefore destroyed first.
    CodexAIProviderAdapter absent(AIProviderKind::codex, missing.coordinator.get());
    EXPECT_EQ(test::runTask(absent.availability()),
              AIProviderAvailability::setupRequired(QStringLiteral("Install Codex (the codex program) and sign in to it.")));

    // Created after the fixture without an installation, so that the environment variables name
    // this one's script and log.
    CodexFixture f;
    CodexAIProviderAdapter adapter(AIProviderKind::codex, f.coordinator.get());
    EXPECT_EQ(adapter.kind(), AIProviderKind::codex);
    EXPECT_EQ(test::runTask(adapter.availability()), AIProviderAvailability::available());

    AITaskRequest request;
    // The identifier passes through QUuid, whose text form is lower case, yet the prompt checked
    // at the end must show it in upper case as in kRecord.
    request.recordID = QUuid::fromString(kRecord.toLower());
    request.title = QStringLiteral("Fix the login form");
    // No workspace and an empty one are treated alike: both ask for setup before a server is
    // launched.
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString())}) {
        request.workspacePath = none;
        EXPECT_EQ(test::runTask(adapter.start(request)),
                  AITaskResult::setupRequired(QStringLiteral("Choose a Codex workspace folder in Settings.")));
    }
    // Neither the availability check nor the two refused starts may have launched the server.
    EXPECT_TRUE(f.receivedLines().isEmpty());

    // Blanks do not count as empty, so this path gets as far as the workspace check and fails
    // there. The rest of the message holds the path, hence the comparison of its beginning only.
    request.workspacePath = QStringLiteral("   ");
    EXPECT_TRUE(test::runTask(adapter.start(request)).text().startsWith(QStringLiteral("The configured Codex workspace is unavailable: ")));

    // The server exits on thread/start. The adapter turns the resulting error into a failed result
    // with a text for the user, and does not let the exception through.
    f.script(R"({"methods": {"thread/start": [[{"exit": 0}]]}})");
    request.workspacePath = f.workspace;
    EXPECT_EQ(test::runTask(adapter.start(request)),
              AITaskResult::failed(QStringLiteral("TackTrove could not start Codex. Open Codex once, sign in, and try again.")));

    f.script(turnScript(std::string("[[{\"reply\": {}}, ") + kAgentCompleted + ", " + kTurnCompleted + "]]").c_str());
    EXPECT_EQ(test::runTask(adapter.start(request)), AITaskResult::started(QStringLiteral("thr-1")));
    const auto turns = f.receivedWithMethod(QStringLiteral("turn/start"));
    ASSERT_FALSE(turns.empty());
    // The text is the first input entry. The line breaks on both sides of the searched text make
    // sure that the record ID ends its line, with nothing after it.
    EXPECT_TRUE(turns.back().value(QStringLiteral("params")).toObject().value(QStringLiteral("input")).toArray().at(0)
                    .toObject().value(QStringLiteral("text")).toString()
                    .contains(QStringLiteral("\n- TackTrove record ID: ") + kRecord + u'\n'));
    // Has no result to compare; the call merely has to finish without throwing.
    test::runTask(adapter.removeLocalAuthorization());
}
