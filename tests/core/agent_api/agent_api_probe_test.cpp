// Drives tools/agent-api-probe with curl, the way an agent or script would.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Handed to the probe on its command line and sent by post() unless a test passes another token,
// so both sides agree.
const QString kToken = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// Starts a probe process of its own for each test and talks to it over real HTTP through the curl
// program. SetUp() must learn the port before url() or post() can build a request. curl() then
// runs one request to its end and splits the output into a Reply. Records the probe creates can be
// read back from its standard output.
class Probe : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray path = qgetenv("TT_AGENT_API_PROBE");
        // A failed ASSERT in SetUp() skips the test body, but TearDown() still runs, which is why
        // that one checks the state of the process first.
        ASSERT_FALSE(path.isEmpty()) << "TT_AGENT_API_PROBE names the agent-api-probe executable";
        curl_ = QStandardPaths::findExecutable(QStringLiteral("curl"));
        ASSERT_FALSE(curl_.isEmpty()) << "curl is needed (scripts/install-deps.sh --tests installs it)";

        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The real number has to be read back from the probe.
        probe_.start(QString::fromLocal8Bit(path), {QStringLiteral("--token"), kToken, QStringLiteral("--port"), QStringLiteral("0")});
        ASSERT_TRUE(probe_.waitForStarted(10000));
        // The probe names its port on standard error once it listens.
        probe_.setReadChannel(QProcess::StandardError);
        QByteArray err;
        // The line can arrive in pieces, so reading goes on until a newline is there. The loop
        // also ends when nothing comes for ten seconds or the probe exits, and the check of the
        // prefix below then fails with what was received.
        while (!err.contains('\n') && probe_.waitForReadyRead(10000)) {
            err += probe_.readAllStandardError();
        }
        const qsizetype colon = err.lastIndexOf(':');
        ASSERT_TRUE(err.startsWith("listening on 127.0.0.1:")) << err.constData();
        // Takes what follows the last colon, so a line ending in ":54321" and a newline gives
        // 54321. toUInt() returns 0 for text that is no number, which the next check catches.
        port_ = err.mid(colon + 1).trimmed().toUInt();
        ASSERT_NE(port_, 0);
    }

    void TearDown() override
    {
        if (probe_.state() != QProcess::NotRunning) {
            // Asks the probe to stop first and kills it only if it is still running after five
            // seconds. Waiting after the kill keeps the QProcess member from being destroyed with
            // a live child.
            probe_.terminate();
            if (!probe_.waitForFinished(5000)) {
                probe_.kill();
                probe_.waitForFinished(5000);
            }
        }
    }

    struct Reply {
        int status = 0;
        QByteArray headers;
        QJsonObject body;
    };

    // curl -sS -D - ...; the status is the first line's code.
    Reply curl(QStringList arguments)
    {
        QProcess process;
        // The steps up to the insert build "--max-time 20 -sS" in front of the caller's arguments.
        // The insert at index 1 puts the number right behind its option.
        arguments.prepend(QStringLiteral("-sS"));
        arguments.prepend(QStringLiteral("--max-time"));
        arguments.insert(1, QStringLiteral("20"));
        // Sends the response headers to standard output ahead of the body, so one stream holds
        // both, parted by an empty line.
        arguments << QStringLiteral("-D") << QStringLiteral("-");
        process.start(curl_, arguments);
        // Waits longer than the 20 seconds curl allows itself, so that a stalled request ends with
        // curl's own error. These are EXPECT checks because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(process.waitForFinished(30000));
        // Without its fail option curl exits with 0 for 4xx and 5xx answers too, so this catches
        // only trouble with the connection or the arguments.
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        const QByteArray out = process.readAllStandardOutput();
        Reply reply;
        const qsizetype headEnd = out.indexOf("\r\n\r\n");
        // Stops before the empty line, so the last header has no line ending behind it. Tests that
        // search for a header should anchor on the line break in front.
        reply.headers = out.left(headEnd);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
        reply.status = out.mid(9, 3).toInt();
        reply.body = QJsonDocument::fromJson(out.mid(headEnd + 4)).object();
        return reply;
    }

    QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)); }

    // A null token or content type means that the header is not sent, whereas an empty but
    // non-null string would still send one. The body must not begin with '@', because curl would
    // then read it as a file name.
    QStringList post(const char* path, const QByteArray& body, const QString& token = kToken,
                     const QString& contentType = QStringLiteral("application/json")) const
    {
        QStringList args{QStringLiteral("-X"), QStringLiteral("POST"), url(path), QStringLiteral("--data-binary"), QString::fromUtf8(body)};
        if (!token.isNull()) {
            args << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + token;
        }
        if (!contentType.isNull()) {
            args << QStringLiteral("-H") << QStringLiteral("Content-Type: ") + contentType;
        } else {
            // A header name with nothing after the colon makes curl drop that header. Without this
            // it would add its default form type to the posted data.
            args << QStringLiteral("-H") << QStringLiteral("Content-Type:");
        }
        return args;
    }

    // Missing keys give an empty string at each step, so a success body has the code "".
    static QString code(const Reply& reply) { return reply.body.value("error").toObject().value("code").toString(); }

    QProcess probe_;
    QString curl_;
    quint16 port_ = 0;
};

} // namespace

TEST_F(Probe, CreatesATaskAndPrintsIt)
{
    // The two raw literals join into one JSON object. Its padded title and mixed-case priority and
    // labels must come back cleaned up in the answer.
    const Reply reply = curl(post("/v1/tasks",
                                  R"({"title":"  Review PR 42 ","notes":"see diff","source_url":"https://example.com/pr/42",)"
                                  R"("due_date":"2026-03-01","priority":"High","tags":["review"],"labels":["work","Personal"]})"));
    EXPECT_EQ(reply.status, 201);
    EXPECT_TRUE(reply.headers.startsWith("HTTP/1.1 201 Created\r\n"));
    // curl keeps its connection unless told otherwise, and the server with it.
    EXPECT_TRUE(reply.headers.contains("\r\nCache-Control: no-store\r\nConnection: keep-alive\r\nContent-Length: "));
    EXPECT_TRUE(reply.headers.contains("\r\nContent-Type: application/json; charset=utf-8"));

    const QJsonObject& body = reply.body;
    EXPECT_EQ(body.keys(), (QStringList{"created_at", "due_date", "id", "labels", "notes", "priority", "source_url", "tags", "title", "type"}));
    EXPECT_EQ(body.value("type").toString(), QStringLiteral("task"));
    EXPECT_EQ(body.value("title").toString(), QStringLiteral("Review PR 42"));
    EXPECT_EQ(body.value("notes").toString(), QStringLiteral("see diff"));
    EXPECT_EQ(body.value("source_url").toString(), QStringLiteral("https://example.com/pr/42"));
    EXPECT_EQ(body.value("due_date").toString(), QStringLiteral("2026-03-01T00:00:00Z"));
    EXPECT_EQ(body.value("priority").toString(), QStringLiteral("high"));
    EXPECT_EQ(body.value("tags").toArray(), QJsonArray({"review"}));
    EXPECT_EQ(body.value("labels").toArray(), QJsonArray({"Work", "Personal"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(body.value("id").toString())
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(body.value("created_at").toString())
                    .hasMatch());

    // The probe printed the same record as one JSON line.
    probe_.setReadChannel(QProcess::StandardOutput);
    // Waits for a whole line and not just for some bytes, since half a JSON line would parse to an
    // empty object.
    while (!probe_.canReadLine() && probe_.waitForReadyRead(10000)) {
    }
    const QJsonObject printed = QJsonDocument::fromJson(probe_.readLine()).object();
    // Compares the whole object, id and creation time included, so the printed line must describe
    // this very record.
    EXPECT_EQ(printed, body);

    const Reply bookmark = curl(post("/v1/bookmarks", R"({"title":"Docs"})"));
    EXPECT_EQ(bookmark.status, 201);
    // With only a title given, the unset optional keys are gone, but labels, notes and tags stay.
    EXPECT_EQ(bookmark.body.keys(), (QStringList{"created_at", "id", "labels", "notes", "tags", "title", "type"}));
}

TEST_F(Probe, HealthNeedsNoToken)
{
    const Reply reply = curl({url("/v1/health")});
    EXPECT_EQ(reply.status, 200);
    // Compares parsed objects, so the order of the keys in the answer does not matter here.
    EXPECT_EQ(reply.body, QJsonObject({{"status", "ok"}, {"version", "v1"}}));
}

TEST_F(Probe, ErrorAnswers)
{
    struct Case {
        const char* name;
        QStringList arguments;
        int status;
        const char* code;
        const char* message; // nullptr: not checked
    };
    // The cases use the real command line of curl, so the GET case spells out its own arguments.
    // The script source needs the R"j( delimiter, because its text contains a parenthesis followed
    // by a quote, which would end a plain raw literal early.
    const std::vector<Case> cases = {
        {"no token", post("/v1/tasks", R"({"title":"t"})", QString()), 401, "unauthorized", "A valid bearer token is required."},
        {"wrong token", post("/v1/tasks", R"({"title":"t"})", QString(kToken).replace(0, 1, "f")), 401, "unauthorized", nullptr},
        {"unknown route", post("/v1/notes", R"({"title":"t"})"), 404, "not_found", "No API route matches this request."},
        {"GET on tasks", {url("/v1/tasks"), "-H", "Authorization: Bearer " + kToken}, 404, "not_found", nullptr},
        {"form body", post("/v1/tasks", "title=t", kToken, "application/x-www-form-urlencoded"), 415, "unsupported_media_type",
         "Content-Type must be application/json."},
        {"no content type", post("/v1/tasks", R"({"title":"t"})", kToken, QString()), 415, "unsupported_media_type", nullptr},
        {"broken JSON", post("/v1/tasks", R"({"title":)"), 400, "invalid_json", "The request body is not valid for this endpoint."},
        {"blank title", post("/v1/tasks", R"({"title":" "})"), 422, "validation_error", "title must not be empty"},
        {"bookmark due date", post("/v1/bookmarks", R"({"title":"b","due_date":"2026-03-01"})"), 422, "validation_error",
         "due_date is only supported for tasks"},
        {"bad priority", post("/v1/tasks", R"({"title":"t","priority":"urgent"})"), 422, "validation_error",
         "priority must be low, medium, or high"},
        {"script source", post("/v1/tasks", R"j({"title":"t","source_url":"javascript:alert(1)"})j"), 422, "validation_error",
         "source_url must use http, https, file, slack, or message"},
        {"relative source", post("/v1/tasks", R"({"title":"t","source_url":"example.com/x"})"), 422, "validation_error",
         "source_url must be an absolute URL"},
    };
    for (const auto& c : cases) {
        const Reply reply = curl(c.arguments);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(code(reply), QString::fromUtf8(c.code)) << c.name;
        if (c.message) {
            EXPECT_EQ(reply.body.value("error").toObject().value("message").toString(), QString::fromUtf8(c.message)) << c.name;
        }
    }
    // Nothing was created.
    probe_.setReadChannel(QProcess::StandardOutput);
    EXPECT_FALSE(probe_.canReadLine());
    EXPECT_TRUE(probe_.readAllStandardOutput().isEmpty());
}
