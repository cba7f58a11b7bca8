/*
 * Checks how the Codex coordinator launches its server, cuts the output into lines, pairs replies
 * with requests and turns failures into task errors. Most tests script the server's answers as
 * JSON before they open a session, send requests through the coordinator and then compare the
 * results with what the server logged. A session carries the state that these steps share: the
 * unread bytes, the pending requests and the outcome declared by the agent. The last two tests
 * need no server and call the coordinator's input builder and message handler directly.
 */
#include "codex_fake_server.h"

#include "core/agents/codex_task_error.h"
#include "support/run_task.h"

#include <QTemporaryFile>

using namespace tt;
using tt::test::CodexFixture;

namespace {

// Runs the task and returns the CodexTaskError it threw, or nullopt on success. Other exception
// types pass through and fail the test.
template <typename T>
std::optional<CodexTaskError> codexErrorOf(QCoro::Task<T>&& task)
{
    try {
        test::runTask(std::move(task));
    } catch (const CodexTaskError& error) {
        return error;
    }
    return std::nullopt;
}

// Sends one request and waits for its result, which comes back as compact JSON bytes. By default
// params is an empty object, which is still sent.
QByteArray run(CodexFixture& f, const QString& method, const std::shared_ptr<CodexTaskCoordinator::Session>& session,
               QJsonObject params = {})
{
    return test::runTask(f.coordinator->request(method, params, session));
}

} // namespace

TEST(CodexAppServerClientTest, LaunchesWithAppServerArguments)
{
    CodexFixture f;
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
    // The method has no script, and the server answers it with an empty object. Waiting for that
    // answer also ensures that the server is running before its log is read.
    EXPECT_EQ(run(f, QStringLiteral("anything"), session), QByteArray("{}"));
    // value(0) gives an empty array if nothing was logged, so the check fails instead of reading
    // out of range.
    EXPECT_EQ(f.receivedLines().value(0), QByteArray("ARGS app-server --stdio"));
}

TEST(CodexAppServerClientTest, NoExecutableMeansNotInstalled)
{
    // With false the fixture provides no executable, and opening a session must fail before
    // anything is launched.
    CodexFixture f(false);
    try {
        test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
        FAIL() << "opened a session without an executable";
    } catch (const CodexTaskError& error) {
        EXPECT_EQ(error, CodexTaskError::appNotInstalled());
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Install or update the Codex desktop app before using Ask Codex."));
    }
    EXPECT_TRUE(f.receivedLines().isEmpty());
}

TEST(CodexAppServerClientTest, ExecutableThatCannotRunMeansCouldNotStart)
{
    CodexFixture f(false);
    // Puts the file where the coordinator looks for the app's program, so the search succeeds and
    // the failure comes from the launch.
    const QString resources = f.applications + QStringLiteral("/ChatGPT.app/Contents/Resources");
    QDir().mkpath(resources);
    QFile bogus(resources + QStringLiteral("/codex"));
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes all hex digits that follow, and the E of ELF
    // would be read as part of it. The bytes begin like a Linux program but hold no valid one.
    bogus.write("\x7f" "ELF not really");
    bogus.close();
    // The execute bit lets the file pass as a program, which separates this case from a missing
    // executable.
    bogus.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    try {
        test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
        FAIL() << "launched a broken executable";
    } catch (const CodexTaskError& error) {
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("TackTrove could not start Codex. Open Codex once, sign in, and try again."));
    }
}

TEST(CodexAppServerClientTest, FramingAndIdentifiers)
{
    CodexFixture f;
    // For each method the outer list holds one entry per call, and each entry lists the steps to
    // run; $ID stands for the identifier of the request. In "split", lines that are not JSON
    // objects come first, then a reply cut in the middle of the key "result", with its rest 100 ms
    // later. In "fraction", neither 1.5 nor the identifier as a string may match the request, so
    // the third line gives the result.
    f.script(R"({"methods": {
        "split": [[{"raw": "not json\n[1,2]\n\n\"text\"\n{\"id\":$ID,\"res"}, {"sleepMs": 100}, {"raw": "ult\":{\"x\":1}}\n"}]],
        "two": [[{"raw": "{\"id\":$ID,\"result\":{\"first\":true}}\n\n{\"id\":$ID,\"result\":{\"second\":true}}\n"}]],
        "bare": [[{"replyBare": true}]],
        "crlf": [[{"raw": "{\"id\":$ID,\"result\":[1]}\r\n"}]],
        "scalar": [[{"reply": "just text"}]],
        "errorNotObject": [[{"raw": "{\"id\":$ID,\"error\":\"bad\",\"result\":{\"ok\":1}}\n"}]],
        "fraction": [[{"raw": "{\"id\":1.5,\"result\":{}}\n{\"id\":\"$ID\",\"result\":{}}\n{\"id\":$ID,\"result\":{\"n\":1}}\n"}]]
    }})");
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
    EXPECT_EQ(run(f, QStringLiteral("split"), session), QByteArray(R"({"x":1})"));
    // Only the first of two answers with the same identifier counts.
    EXPECT_EQ(run(f, QStringLiteral("two"), session), QByteArray(R"({"first":true})"));
    EXPECT_EQ(run(f, QStringLiteral("bare"), session), QByteArray("{}"));
    EXPECT_EQ(run(f, QStringLiteral("crlf"), session), QByteArray("[1]"));
    // A plain string is a valid result and keeps its JSON quotes.
    EXPECT_EQ(run(f, QStringLiteral("scalar"), session), QByteArray(R"("just text")"));
    // An error that is not an object does not count as one, so the result beside it is used.
    EXPECT_EQ(run(f, QStringLiteral("errorNotObject"), session), QByteArray(R"({"ok":1})"));
    EXPECT_EQ(run(f, QStringLiteral("fraction"), session), QByteArray(R"({"n":1})"));

    // With nullopt the params key is left out altogether, unlike a request, which carries an empty
    // object.
    f.coordinator->notify(QStringLiteral("initialized"), std::nullopt, *session);
    f.coordinator->notify(QStringLiteral("with/params"), QJsonObject{{QStringLiteral("a"), 1}}, *session);
    // Notifications get no reply to wait for, so the test polls the log until the seven requests
    // and two notifications are there.
    ASSERT_TRUE(test::waitUntil([&] { return f.received().size() == 9; }));

    const auto messages = f.received();
    for (qsizetype i = 0; i < 7; ++i) {
        const QJsonObject& m = messages[std::size_t(i)];
        // Identifiers start at 1 and go up by one per request in a session.
        EXPECT_EQ(m.value(QStringLiteral("id")).toInteger(), i + 1);
        // keys() is sorted and complete, so this also shows that no other member, such as a
        // version tag, is sent.
        EXPECT_EQ(m.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("method"), QStringLiteral("params")}));
        EXPECT_TRUE(m.value(QStringLiteral("params")).isObject());
    }
    EXPECT_EQ(messages[7], QJsonObject({{QStringLiteral("method"), QStringLiteral("initialized")}}));
    EXPECT_EQ(messages[8], QJsonObject({{QStringLiteral("method"), QStringLiteral("with/params")},
                                        {QStringLiteral("params"), QJsonObject{{QStringLiteral("a"), 1}}}}));
    // Every line was taken out of the buffer, the ignored and repeated ones included.
    EXPECT_TRUE(session->buffer.isEmpty());
}

TEST(CodexAppServerClientTest, ErrorRepliesFailWithProtocolFailure)
{
    CodexFixture f;
    f.script(R"({"methods": {
        "m": [[{"error": {"code": -32000}}], [{"error": {"code": 1, "message": "thread not found"}}], [{"error": {"message": 7}}]]
    }})");
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
    // One text per scripted call. The first error has no message and the third has a number for
    // one, so both fall back to the unknown error text.
    const char* expected[] = {"Codex could not start this task: Unknown protocol error",
                              "Codex could not start this task: thread not found",
                              "Codex could not start this task: Unknown protocol error"};
    for (const char* text : expected) {
        const auto error = codexErrorOf(f.coordinator->request(QStringLiteral("m"), {}, session));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), CodexTaskError::Case::protocolFailure);
        EXPECT_EQ(error->errorDescription(), QString::fromUtf8(text));
    }
}

TEST(CodexAppServerClientTest, ServerRequestsAreNeverAnswered)
{
    CodexFixture f;
    f.script(R"({"methods": {
        "m": [[{"send": {"id": 99, "method": "item/commandExecution/requestApproval", "params": {"threadId": "t"}}},
               {"send": {"id": 98}}, {"reply": {"done": 1}}]]
    }})");
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
    // The two messages sent before the reply carry identifiers that match no pending request, so
    // they must not end this one.
    EXPECT_EQ(run(f, QStringLiteral("m"), session), QByteArray(R"({"done":1})"));
    // A second round trip flushes out a stray answer: the client would have written it before this
    // request, so the server would have logged it by now.
    EXPECT_EQ(run(f, QStringLiteral("after"), session), QByteArray("{}"));
    EXPECT_EQ(f.received().size(), 2u);
}

TEST(CodexAppServerClientTest, EndOfOutputFailsEveryPendingRequest)
{
    CodexFixture f;
    f.script(R"({"methods": {"silent": [[]], "leave": [[{"sleepMs": 50}, {"exit": 0}]]}})");
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), false));
    // Both requests are pending together. The server leaves the first without a reply and exits 50
    // ms into the second.
    auto first = f.coordinator->request(QStringLiteral("silent"), {}, session);
    auto second = f.coordinator->request(QStringLiteral("leave"), {}, session);
    // Nothing ever answers this request, so it can finish only because the end of the output fails
    // it.
    EXPECT_EQ(codexErrorOf(std::move(first)), CodexTaskError::couldNotStart());
    EXPECT_EQ(codexErrorOf(std::move(second)), CodexTaskError::couldNotStart());
    EXPECT_TRUE(session->pending.empty());
    // An ended session takes no further requests instead of waiting for ever.
    EXPECT_EQ(codexErrorOf(f.coordinator->request(QStringLiteral("late"), {}, session)), CodexTaskError::couldNotStart());
}

TEST(CodexAppServerClientTest, OverlongLineIsDroppedNotBuffered)
{
    CodexFixture f;
    // Each half alone is longer than the limit of 200 set below, so the line is too long well
    // before its newline arrives.
    const QByteArray longText(300, 'x');
    // Sends one line of more than 600 bytes in two parts, then a short reply with the same
    // identifier. After the first part is dropped, the second must be skipped up to the newline,
    // or its tail would be taken for a new line. If the long line were accepted, the result would
    // be "big" instead of "small".
    const QByteArray script = R"({"methods": {"m": [[{"raw": "{\"id\":$ID,\"result\":{\"big\":\")" + longText +
                              R"("}, {"sleepMs": 100}, {"raw": ")" + longText +
                              R"(\"}}\n{\"id\":$ID,\"result\":{\"small\":1}}\n"}]]}})";
    f.script(script.constData());
    f.coordinator->setMaxLineLength(200);
    auto session = test::runTask(f.coordinator->openSession(QStringLiteral("page"), true));
    EXPECT_EQ(run(f, QStringLiteral("m"), session), QByteArray(R"({"small":1})"));
    // The unread bytes stay within the limit even after the long line has passed through.
    EXPECT_LE(session->buffer.size(), 200);
}

TEST(CodexAppServerClientTest, TurnInputItems)
{
    // The paths are only examined as text and type, as the files need not exist. Upper-case .PNG
    // counts as an image, and a name with no suffix or an unknown one becomes a mention.
    const QJsonArray input = CodexTaskCoordinator::turnInput(
        QStringLiteral("the prompt"),
        {QStringLiteral("/files/Screen Shot.PNG"), QStringLiteral("/files/notes.txt"), QStringLiteral("/files/README"),
         QStringLiteral("/files/photo.jpeg"), QStringLiteral("relative/unknown.zzqq")});
    // The prompt comes first and the files follow in the order given. A mention is named after the
    // last part of its path.
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        {"type": "text", "text": "the prompt"},
        {"type": "localImage", "path": "/files/Screen Shot.PNG"},
        {"type": "mention", "name": "notes.txt", "path": "/files/notes.txt"},
        {"type": "mention", "name": "README", "path": "/files/README"},
        {"type": "localImage", "path": "/files/photo.jpeg"},
        {"type": "mention", "name": "unknown.zzqq", "path": "relative/unknown.zzqq"}
    ])").array();
    EXPECT_EQ(input, expected);
}

TEST(CodexAppServerClientTest, AgentMessagesSetTheDeclaredOutcome)
{
    CodexFixture f;
    // Built by hand and fed line by line through handle, so no process or timing is involved.
    auto session = std::make_shared<CodexTaskCoordinator::Session>(QStringLiteral("page"), true);
    session->reading = true;
    auto item = [](const char* type, const QJsonValue& text) {
        QJsonObject fields{{QStringLiteral("type"), QString::fromUtf8(type)}};
        // Only an undefined value leaves the key out. The default QJsonValue() in the rows below
        // is null, so that row sends a text that is null.
        if (!text.isUndefined()) {
            fields.insert(QStringLiteral("text"), text);
        }
        return QJsonDocument(QJsonObject{{QStringLiteral("method"), QStringLiteral("item/completed")},
                                         {QStringLiteral("params"), QJsonObject{{QStringLiteral("item"), fields}}}})
            .toJson(QJsonDocument::Compact);
    };
    // Pairs a line with the outcome expected once it has been handled.
    struct Row {
        QByteArray line;
        std::optional<AgentTaskOutcome> after;
    };
    // The rows share one session, so their order matters. The first sets completed, and the next
    // five must leave it alone because they are of another type or lack a usable text. A later
    // agent message replaces the outcome, and one without a marker clears it.
    const Row rows[] = {
        {item("agentMessage", QStringLiteral("done <!-- TACKTROVE_TASK_STATUS: COMPLETED -->")), AgentTaskOutcome::completed},
        {item("reasoning", QStringLiteral("<!-- TACKTROVE_TASK_STATUS: FAILED -->")), AgentTaskOutcome::completed},
        {item("agentMessage", QJsonValue()), AgentTaskOutcome::completed},
        {item("agentMessage", 5), AgentTaskOutcome::completed},
        {"{\"method\":\"item/completed\"}", AgentTaskOutcome::completed},
        {"{\"method\":\"item/completed\",\"params\":[]}", AgentTaskOutcome::completed},
        {item("agentMessage", QStringLiteral("<!-- TACKTROVE_TASK_STATUS: WAITING -->\n")), AgentTaskOutcome::waiting},
        {item("agentMessage", QStringLiteral("still working")), std::nullopt},
    };
    for (const Row& row : rows) {
        f.coordinator->handle(row.line, session);
        EXPECT_EQ(session->declaredOutcome, row.after) << row.line.constData();
    }
    // A notification naming a thread that is not this session's is ignored.
    f.coordinator->handle(R"({"method":"item/completed","params":{"threadId":"elsewhere","item":{"type":"agentMessage","text":"<!-- TACKTROVE_TASK_STATUS: FAILED -->"}}})",
                          session);
    // The last row left no outcome, so a message wrongly accepted from the other thread would show
    // up as failed.
    EXPECT_EQ(session->declaredOutcome, std::nullopt);
}
