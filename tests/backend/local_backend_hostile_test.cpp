// The local backend program facing clients that misbehave: broken JSON and
// HTTP, wrong, forged, expired and other accounts' tokens, oversized and
// slow requests, a flood of connections, bad realtime messages. Each gets a
// clear answer, the program keeps running, and no account reaches another's
// rows.

#include "backend/crypto.h"
#include "local_backend_process.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

using namespace tt::test;

namespace {

// Every helper below reads this pointer directly, so none may run before SetUpTestSuite has set
// it. All tests share the one process and its data: accounts and rows of one test are still there
// in the next, so each test signs up addresses that no other test uses.
BackendProcess* backend = nullptr;

// Writes the request by hand so that a case can leave out the key or send a broken body. Each
// header comes without its line ending, which is added here.
QByteArray request(const QByteArray& method, const QString& target, const QByteArray& body, const QList<QByteArray>& headers)
{
    QByteArray out = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const QByteArray& header : headers) {
        out += header + "\r\n";
    }
    // The test is for a null body, not an empty one: QByteArray() sends no content headers at all,
    // while an empty but non-null body would still declare a length of 0.
    if (!body.isNull()) {
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

QByteArray apikey()
{
    return "apikey: " + backend->key().toUtf8();
}

// Sends the right key each time. An empty bearer leaves the Authorization header out altogether,
// so such a call counts as keyed but not signed in.
RawAnswer call(const QByteArray& method, const QString& target, const QByteArray& body = QByteArray(), const QString& bearer = QString())
{
    QList<QByteArray> headers{apikey()};
    if (!bearer.isEmpty()) {
        headers << "Authorization: Bearer " + bearer.toUtf8();
    }
    return exchange(backend->port(), request(method, target, body, headers));
}

struct Account {
    QString id;
    QString accessToken;
    QString refreshToken;
};

// Does not check the answer: when sign-up fails, the missing JSON values turn into empty strings.
// A test that depends on the account has to look at the fields, as the one with Alice and Bob
// does.
Account signUp(const QString& email)
{
    const RawAnswer answer = call("POST", QStringLiteral("/auth/v1/signup"),
                                  QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("correct horse")}})
                                      .toJson(QJsonDocument::Compact));
    const QJsonObject session = answer.json();
    return {session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(),
            session.value(QStringLiteral("access_token")).toString(), session.value(QStringLiteral("refresh_token")).toString()};
}

// An answer that is not a JSON array, such as an error object, also comes back as an empty array.
QJsonArray rows(const QString& bearer)
{
    return QJsonDocument::fromJson(call("GET", QStringLiteral("/rest/v1/orlin_records?select=*"), QByteArray(), bearer).body).array();
}

// Reads the signing secret from the running backend's own data folder. With it a test can sign
// tokens whose signature is right, so that the other checks on a token are reached too.
QByteArray tokenSecret()
{
    QFile file(backend->dataDirectory() + QStringLiteral("/secrets.json"));
    file.open(QIODevice::ReadOnly);
    return QByteArray::fromBase64(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tokenSecret")).toString().toLatin1());
}

// The process state is looked at first, so no request goes to a program that has already ended.
// The health request carries no key and must still get 200.
bool stillServes()
{
    return backend->process().state() == QProcess::Running
           && exchange(backend->port(), request("GET", QStringLiteral("/auth/v1/health"), QByteArray(), {})).status == 200;
}

// Starts the backend once for the whole suite and checks it around each test. Because TearDown
// asks for a health answer every time, a crash or hang shows up in the test that caused it and not
// in a later one.
class LocalBackendHostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tests sign tokens in their own process, so the crypto code has to be set up here as
        // well as in the backend.
        tt::backend::crypto::initialize();
        backend = new BackendProcess();
    }
    static void TearDownTestSuite()
    {
        delete backend;
        backend = nullptr;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so no test talks to a backend
    // that never started.
    void SetUp() override { ASSERT_TRUE(backend->running()) << backend->output().toStdString(); }
    void TearDown() override { EXPECT_TRUE(stillServes()); }
};

TEST_F(LocalBackendHostileTest, BrokenRequestsGetClearAnswers)
{
    // Cases with the key in place must fail for the reason they name and not for a missing key.
    // The raw requests at the end have no key and still expect 400, 501, 413 or 431 instead of
    // 401, so faults in the HTTP itself have to be found before the key is looked at.
    const struct {
        const char* name;
        QByteArray bytes;
        int status;
    } cases[] = {
        {"no key", request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), "{}", {}), 401},
        {"wrong key", request("GET", QStringLiteral("/rest/v1/orlin_records"), QByteArray(), {"apikey: nope"}), 401},
        {"broken JSON at sign-up", request("POST", QStringLiteral("/auth/v1/signup"), "{\"email\":", {apikey()}), 400},
        {"JSON array at sign-in", request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), "[1,2]", {apikey()}), 400},
        {"unknown grant", request("POST", QStringLiteral("/auth/v1/token?grant_type=magic"), "{}", {apikey()}), 400},
        {"broken JSON at a procedure", request("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), "{\"p_", {apikey()}), 400},
        {"procedure by GET", request("GET", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), QByteArray(), {apikey()}), 405},
        {"unknown procedure", request("POST", QStringLiteral("/rest/v1/rpc/pg_sleep"), "{}", {apikey()}), 404},
        {"write to a table", request("POST", QStringLiteral("/rest/v1/orlin_records"), "{}", {apikey()}), 405},
        {"statement in an order", request("GET", QStringLiteral("/rest/v1/orlin_records?order=id;drop%20table%20x"), QByteArray(), {apikey()}), 400},
        {"quoted column", request("GET", QStringLiteral("/rest/v1/orlin_records?select=%22id%22%22"), QByteArray(), {apikey()}), 400},
        {"unknown operator", request("GET", QStringLiteral("/rest/v1/orlin_records?id=like.x"), QByteArray(), {apikey()}), 400},
        {"unbalanced tree", request("GET", QStringLiteral("/rest/v1/orlin_records?or=(id.eq.1"), QByteArray(), {apikey()}), 400},
        {"malformed request line", "GARBAGE\r\n\r\n", 400},
        {"chunked body", "POST /auth/v1/signup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"huge declared body", "POST /auth/v1/signup HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"huge head", "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        const RawAnswer answer = exchange(backend->port(), c.bytes);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.toStdString();
        EXPECT_FALSE(answer.body.contains("ERROR:")) << c.name;
    }
    // Here the 5 MiB (5,242,880 bytes) are really sent with a matching length, while the case in
    // the table only declares a huge one and must be refused from its head alone.
    const RawAnswer oversized = call("POST", QStringLiteral("/auth/v1/signup"), QByteArray(5 * 1024 * 1024, ' '));
    EXPECT_EQ(oversized.status, 413);
}

// Alice's single record is the target throughout: bad tokens, then Bob's valid one, then the
// deletion of Bob's account all come before the last look at her rows, which must show it
// unchanged.
TEST_F(LocalBackendHostileTest, TokensThatAreNotTheCallersOwnOpenNothing)
{
    const Account alice = signUp(QStringLiteral("alice@example.com"));
    const Account bob = signUp(QStringLiteral("bob@example.com"));
    ASSERT_FALSE(alice.accessToken.isEmpty());
    ASSERT_FALSE(bob.accessToken.isEmpty());
    // The caller chooses the record's id, which lets Bob name the very same record further down.
    const QString record = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_EQ(call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), mutation(record, QStringLiteral("create"), QStringLiteral("Alice's")),
                   alice.accessToken)
                  .json()
                  .value(QStringLiteral("outcome"))
                  .toString(),
              QStringLiteral("accepted"));

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The session id is made up and belongs to no session the backend opened. Expiry is in
    // seconds: ten seconds ago for the first token, then an hour ahead for the next two.
    QJsonObject claims{{QStringLiteral("sub"), alice.id},
                       {QStringLiteral("role"), QStringLiteral("authenticated")},
                       {QStringLiteral("session_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("exp"), double(now - 10)}};
    const QString expired = tt::backend::crypto::signToken(claims, tokenSecret());
    claims.insert(QStringLiteral("exp"), double(now + 3600));
    const QString forged = tt::backend::crypto::signToken(claims, QByteArray(32, 'k'));
    // Same claims as the forged token but signed with the real secret, so signature and expiry
    // both hold and only the unknown session is left to refuse it.
    const QString unknownSession = tt::backend::crypto::signToken(claims, tokenSecret());
    QString tampered = alice.accessToken;
    // Changes one character of the payload, the fifth after the first dot, and leaves the
    // signature as it was. With the dot at index 36, index 41 changes. An A becomes B and anything
    // else becomes A, so the result is always different from the real token.
    tampered[tampered.indexOf(QLatin1Char('.')) + 5] = tampered[tampered.indexOf(QLatin1Char('.')) + 5] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    for (const QString& token : {expired, forged, unknownSession, tampered, QStringLiteral("garbage"), QStringLiteral("a.b.c")}) {
        const RawAnswer read = call("GET", QStringLiteral("/rest/v1/orlin_records?select=*"), QByteArray(), token);
        EXPECT_EQ(read.status, 401) << token.toStdString();
        EXPECT_TRUE(read.body.toLower().contains("jwt")) << read.body.toStdString();
        // The update names Alice's existing record, so a token let through by mistake would have
        // something real to change, which the title check at the end would show.
        EXPECT_EQ(call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), mutation(record, QStringLiteral("update"), QStringLiteral("x")), token)
                      .status,
                  401);
        // Only success is ruled out here, since this endpoint need not refuse with 401: the
        // account tests expect 403 from it for a session that has ended.
        EXPECT_EQ(call("GET", QStringLiteral("/auth/v1/user"), QByteArray(), token).status == 200, false);
    }

    // Bob's own token: his rows only, and none of Alice's changes.
    EXPECT_EQ(rows(bob.accessToken).size(), 0);
    const QJsonObject overwrite = call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"),
                                       mutation(record, QStringLiteral("update"), QStringLiteral("Bob was here")), bob.accessToken)
                                      .json();
    EXPECT_EQ(overwrite.value(QStringLiteral("outcome")).toString(), QStringLiteral("rejected"));
    // The refusal must not carry the stored row either, or Bob could read Alice's record by trying
    // to write it.
    EXPECT_FALSE(overwrite.contains(QStringLiteral("record")));
    // Creating with an id that is already taken by another account must neither take the row over
    // nor replace it.
    const QJsonObject steal = call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"),
                                   mutation(record, QStringLiteral("create"), QStringLiteral("Bob's now")), bob.accessToken)
                                  .json();
    EXPECT_EQ(steal.value(QStringLiteral("safe_error_code")).toString(), QStringLiteral("record_unavailable"));
    // Done before Alice's rows are read again, so that check also proves that deleting one account
    // leaves the other's data alone.
    EXPECT_EQ(call("POST", QStringLiteral("/rest/v1/rpc/delete_orlin_account"), "{}", bob.accessToken).status, 204);
    const QJsonArray aliceRows = rows(alice.accessToken);
    ASSERT_EQ(aliceRows.size(), 1);
    EXPECT_EQ(aliceRows.at(0).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Alice's"));

    // Bob's account is gone: his unexpired token opens nothing any more.
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/orlin_records?select=*"), QByteArray(), bob.accessToken).status, 401);
    EXPECT_EQ(call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                   QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), bob.refreshToken}}).toJson(QJsonDocument::Compact))
                  .status,
              400);
}

// Calling the tokens in order T1 to T4: T1 gives T2, T1 again gives T3 because T2 was never used,
// and T3 gives T4. Once T3 has been used, T1 is refused and the whole session ends with it.
TEST_F(LocalBackendHostileTest, RefreshTokensRotateAndACopiedOneEndsTheSession)
{
    const Account carol = signUp(QStringLiteral("carol@example.com"));
    const auto refresh = [](const QString& token) {
        return call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), token}}).toJson(QJsonDocument::Compact));
    };
    const RawAnswer first = refresh(carol.refreshToken);
    ASSERT_EQ(first.status, 200);
    const QString second = first.json().value(QStringLiteral("refresh_token")).toString();
    EXPECT_NE(second, carol.refreshToken);
    // The answer that carried the second token may have been lost: the first
    // is taken once more as long as the second was never used.
    const RawAnswer retried = refresh(carol.refreshToken);
    ASSERT_EQ(retried.status, 200);
    const QString third = retried.json().value(QStringLiteral("refresh_token")).toString();
    ASSERT_EQ(refresh(third).status, 200);
    // Now the first token is a copy in the wrong hands: the session ends.
    const RawAnswer stolen = refresh(carol.refreshToken);
    EXPECT_EQ(stolen.status, 400);
    EXPECT_EQ(stolen.json().value(QStringLiteral("error_code")).toString(), QStringLiteral("refresh_token_already_used"));
    // The access token from sign-up goes down with its session, even though nobody presented it
    // during the refreshes.
    EXPECT_EQ(call("GET", QStringLiteral("/rest/v1/orlin_records?select=*"), QByteArray(), carol.accessToken).status, 401);
    EXPECT_EQ(call("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                   R"({"email":"carol@example.com","password":"wrong password"})")
                  .json()
                  .value(QStringLiteral("error_code"))
                  .toString(),
              QStringLiteral("invalid_credentials"));
}

TEST_F(LocalBackendHostileTest, SlowClientsAndFloodsDoNotHoldTheServer)
{
    // Sends a request line and one header but never the blank line that ends the head, so the
    // backend keeps waiting for the rest.
    QTcpSocket slow;
    slow.connectToHost(QStringLiteral("127.0.0.1"), backend->port());
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n");
    // No event loop runs at this point, so the bytes are pushed out by hand instead of staying in
    // the socket's buffer.
    slow.flush();
    // Others are served while it dawdles.
    EXPECT_TRUE(stillServes());

    // The vector keeps all 200 silent connections open together until it is cleared.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), backend->port());
        flood.push_back(std::move(socket));
    }
    for (auto& socket : flood) {
        // The result is ignored on purpose: the backend may turn some of these away, as long as it
        // goes on serving.
        socket->waitForConnected(2000);
    }
    QTest::qWait(300);
    flood.clear();

    QElapsedTimer timer;
    // Started after the flood, so the limits below count from here and not from when the slow
    // client connected.
    timer.start();
    QByteArray received;
    // Ends when the backend closes the connection. The 20 seconds here are longer than the 15
    // allowed below, so an answer that comes too late is still read and its status reported.
    while (slow.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 20000) {
        if (slow.waitForReadyRead(200)) {
            received += slow.readAll();
        }
    }
    // The answer and the close can arrive together, which ends the loop with bytes still unread.
    received += slow.readAll();
    EXPECT_EQ(parseRawAnswer(received).status, 408);
    EXPECT_LT(timer.elapsed(), 15000);
}

TEST_F(LocalBackendHostileTest, RealtimeRefusesStrangersAndSurvivesNonsense)
{
    const Account dave = signUp(QStringLiteral("dave@example.com"));
    const QString base = backend->url().replace(QStringLiteral("http://"), QStringLiteral("ws://")) + QStringLiteral("/realtime/v1/websocket");

    QWebSocket stranger;
    stranger.open(QUrl(base + QStringLiteral("?apikey=wrong&vsn=2.0.0")));
    // Passing means waiting out the full three seconds, since a refused connection is recognised
    // by never becoming connected.
    EXPECT_FALSE(QTest::qWaitFor([&] { return stranger.state() == QAbstractSocket::ConnectedState; }, 3000));

    QWebSocket socket;
    // Keeps everything received, in order. Each message is an array of join reference, reference,
    // topic, event and payload, which is why the code below reads positions 1, 3 and 4.
    std::vector<QJsonArray> messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString& text) { messages.push_back(QJsonDocument::fromJson(text.toUtf8()).array()); });
    socket.open(QUrl(base + QStringLiteral("?apikey=") + backend->key() + QStringLiteral("&vsn=2.0.0")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Uses one reference for both the join and the message, so replyTo can tell the answers to
    // several joins on this socket apart.
    const auto join = [&](const QString& ref, const QString& token) {
        const QJsonObject config{{QStringLiteral("postgres_changes"),
                                  QJsonArray{QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                                         {QStringLiteral("schema"), QStringLiteral("public")},
                                                         {QStringLiteral("table"), QStringLiteral("orlin_records")}}}}};
        socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonArray{ref, ref, QStringLiteral("realtime:orlin-record-changes"), QStringLiteral("phx_join"),
                                     QJsonObject{{QStringLiteral("config"), config}, {QStringLiteral("access_token"), token}}})
                .toJson(QJsonDocument::Compact)));
    };
    // Text that is not JSON, an array of the wrong shape, and a well-formed message with a forged
    // token for a topic never joined. The joins that follow use the same socket, so they also
    // prove that none of these closed it.
    socket.sendTextMessage(QStringLiteral("not json"));
    socket.sendTextMessage(QStringLiteral("[1,2,3]"));
    socket.sendTextMessage(QStringLiteral(R"([null,"1","realtime:x","access_token",{"access_token":"forged"}])"));
    // Gives nothing until the reply has arrived, so it can be polled. Messages that are too short
    // do no harm: QJsonArray::at gives an undefined value past the end, which reads as an empty
    // string.
    const auto replyTo = [&](const QString& ref) -> std::optional<QString> {
        for (const QJsonArray& message : messages) {
            if (message.at(1).toString() == ref && message.at(3).toString() == QLatin1String("phx_reply")) {
                return message.at(4).toObject().value(QStringLiteral("status")).toString();
            }
        }
        return std::nullopt;
    };
    join(QStringLiteral("j1"), QStringLiteral("forged.token.here"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replyTo(QStringLiteral("j1")).has_value(); }, 5000));
    EXPECT_EQ(replyTo(QStringLiteral("j1")), QStringLiteral("error"));

    // Same socket and same topic as the refused join: one bad token must not stop a later good
    // one.
    join(QStringLiteral("j2"), dave.accessToken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replyTo(QStringLiteral("j2")).has_value(); }, 5000));
    EXPECT_EQ(replyTo(QStringLiteral("j2")), QStringLiteral("ok"));

    // Another account's change reaches no one else.
    const Account erin = signUp(QStringLiteral("erin@example.com"));
    call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"),
         mutation(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("create"), QStringLiteral("Erin's")), erin.accessToken);
    // Something that must not arrive cannot be waited for, so a fixed pause stands in. The check
    // has to come before Dave's own change, which does put such an event in the list.
    QTest::qWait(500);
    for (const QJsonArray& message : messages) {
        EXPECT_NE(message.at(3).toString(), QStringLiteral("postgres_changes"));
    }
    // Dave's own change does.
    call("POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"),
         mutation(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("create"), QStringLiteral("Dave's")), dave.accessToken);
    // The list cannot be empty here, because the replies to both joins are already in it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return messages.back().at(3).toString() == QLatin1String("postgres_changes"); }, 5000));

    // A message beyond the limit closes that connection only.
    socket.sendTextMessage(QString(200 * 1024, QLatin1Char('x')));
    // The message was 204,800 characters long. That the rest of the backend is unaffected is shown
    // by the health check in TearDown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
}

TEST_F(LocalBackendHostileTest, ExternalSignInAnswersAtOnceWithAnError)
{
    // Sent without the key and still answered with a redirect, as a browser opening this address
    // has no way to add the header. The error travels in the callback address, so the application
    // learns of it the same way as of a successful sign-in.
    const RawAnswer answer = exchange(backend->port(),
                                      request("GET", QStringLiteral("/auth/v1/authorize?provider=google&redirect_to=orlin-commercial%3A%2F%2Fauth%2Fcallback"
                                                                    "&code_challenge=abc&code_challenge_method=s256"),
                                              QByteArray(), {}));
    EXPECT_EQ(answer.status, 303);
    EXPECT_TRUE(answer.head.contains("Location: orlin-commercial://auth/callback?error=access_denied")) << answer.head.toStdString();
    // Never sends a browser to an address it does not know.
    const RawAnswer foreign = exchange(backend->port(), request("GET", QStringLiteral("/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fevil.example"),
                                                                QByteArray(), {}));
    // With no known callback to carry the error, the refusal has to be the answer itself and not a
    // redirect.
    EXPECT_EQ(foreign.status, 400);
}

} // namespace
