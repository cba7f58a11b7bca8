// Record mutations of one account that reach the real backend together are
// committed together: each still gets the answer it would get alone, and
// none that was answered is lost when the backend is killed mid-burst.

#include "local_backend_process.h"
#include "support/machine_pace.h"

#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QTcpSocket>

#include <algorithm>
#include <optional>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/types.h>

using namespace tt::test;
using namespace std::chrono_literals;

namespace {

// Makes one exchange on a connection that is not kept, which is enough for the steps done one at a
// time. The time limit is scaled to the pace of the machine.
RawAnswer call(const BackendProcess& backend, const QByteArray& method, const QString& target, const QByteArray& body = QByteArray(),
               const QString& bearer = QString())
{
    return exchange(backend.port(), keyedRequest(backend, method, target, body, bearer), scaledMsecs(30s));
}

// An answer without a token gives an empty string, which the callers check for.
QString accessTokenOf(const RawAnswer& answer) { return answer.json().value(QStringLiteral("access_token")).toString(); }

// Every account here has the same password, so an address is enough to sign up and later to sign
// in again.
QByteArray credentials(const QString& email)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("correct horse")}})
        .toJson(QJsonDocument::Compact);
}

QString signUp(const BackendProcess& backend, const QString& email)
{
    return accessTokenOf(call(backend, "POST", QStringLiteral("/auth/v1/signup"), credentials(email)));
}

// Opens a further session beside the one from signing up, with a token of its own, so one can be
// ended while the other goes on.
QString signIn(const BackendProcess& backend, const QString& email)
{
    return accessTokenOf(call(backend, "POST", QStringLiteral("/auth/v1/token?grant_type=password"), credentials(email)));
}

// A keep-alive connection to the backend, as the program's own client keeps
// them. It has carried the key once before it is used, so the server counts
// it among its trusted connections (a burst of fresh ones would be turned
// away as a flood).
class KeptConnection {
public:
    KeptConnection(const BackendProcess& backend, const QString& token)
    {
        // The handler is in place before connecting, so no answer can be missed. It captures this,
        // so the object must stay at one address; its users hold it through a unique_ptr.
        QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { read(); });
        socket_.connectToHost(QStringLiteral("127.0.0.1"), backend.port());
        // QTcpSocket buffers what is written while it is still connecting, so there is no need to
        // wait for the connection first. Another status than 200 leaves the connection not ready.
        send(keptAlive(keyedRequest(backend, "GET", QStringLiteral("/rest/v1/orlin_records?select=id&limit=1"), QByteArray(), token)),
             [this](const RawAnswer& answer) { ready_ = answer.status == 200; });
    }

    bool ready() const { return ready_; }
    // Once the backend has been killed, this tells that no further answer can come on the
    // connection.
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }

    // Sends `request` (which keeps the connection alive); `answered` gets
    // its answer.
    void send(const QByteArray& request, std::function<void(const RawAnswer&)> answered)
    {
        // There is room for one waiting callback, so the next request may be sent only after the
        // last was answered, or from within its callback. Sending earlier would replace the
        // callback still waiting.
        answered_ = std::move(answered);
        socket_.write(request);
    }

    // Works on its own copy, so the caller's request stays as it was. A request without the
    // "Connection: close" header comes back unchanged.
    static QByteArray keptAlive(QByteArray request) { return request.replace("Connection: close", "Connection: keep-alive"); }

private:
    void read()
    {
        // An answer may arrive in several pieces. They gather in the buffer, and each return below
        // leaves them there for the next readyRead.
        buffer_ += socket_.readAll();
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        // Stays 0 when the head names no length, as in an answer without a body, which is then
        // complete at the blank line.
        qsizetype length = 0;
        for (const QByteArray& line : buffer_.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // The header name with its colon is 15 characters long. Splitting at the line feed
                // leaves a carriage return at the end, which trimmed() removes before the number
                // is read.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 20,
        // the answer is complete at 124 bytes.
        if (buffer_.size() < end + 4 + length) {
            return;
        }
        const RawAnswer answer = parseRawAnswer(buffer_.left(end + 4 + length));
        // The answer leaves the buffer before the callback runs, so the next one is read from a
        // clean start.
        buffer_.remove(0, end + 4 + length);
        // The callback is taken out of the member before it is called, because it may call send()
        // and store the next one. Called in place, it would be overwritten while still running.
        if (auto answered = std::exchange(answered_, {})) {
            answered(answer);
        }
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    std::function<void(const RawAnswer&)> answered_;
    bool ready_ = false;
};

// `count` connections, opened a few at a time and each made trusted.
std::vector<std::unique_ptr<KeptConnection>> keptConnections(const BackendProcess& backend, const QString& token, int count)
{
    std::vector<std::unique_ptr<KeptConnection>> connections;
    while (int(connections.size()) < count) {
        // Marks where this round starts, so the wait below looks at the new connections only. For
        // 24 connections there are three rounds of 8.
        const std::size_t from = connections.size();
        for (int i = 0; i < 8 && int(connections.size()) < count; ++i) {
            connections.push_back(std::make_unique<KeptConnection>(backend, token));
        }
        // A round that does not get ready in time fails the test but does not end the loop, so the
        // caller still gets the number of connections it asked for.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::all_of(connections.begin() + std::ptrdiff_t(from), connections.end(), [](const auto& c) { return c->ready(); }); },
            scaledMsecs(30s)));
    }
    return connections;
}

// Every request on a connection of its own, all written before any answer
// is read: the backend has them all at once.
std::vector<RawAnswer> exchangeTogether(const BackendProcess& backend, const QString& token, const std::vector<QByteArray>& requests)
{
    // The token serves only to make the connections trusted. Each request brings its own bearer,
    // so one group can mix accounts and ended sessions.
    const auto connections = keptConnections(backend, token, int(requests.size()));
    std::vector<std::optional<RawAnswer>> received(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The index is captured by value, so an answer lands in its request's place whatever order
        // the answers come in. No events are handled inside this loop, so none is read before the
        // last request is written.
        connections[i]->send(KeptConnection::keptAlive(requests[i]), [&received, i](const RawAnswer& answer) { received[i] = answer; });
    }
    const bool all = QTest::qWaitFor([&] { return std::all_of(received.begin(), received.end(), [](const auto& r) { return r.has_value(); }); },
                                     scaledMsecs(60s));
    EXPECT_TRUE(all) << "the backend did not answer every request of the group";
    std::vector<RawAnswer> answers;
    for (const auto& answer : received) {
        // A request left unanswered gets an empty answer in its place, so the positions still
        // match those of the requests.
        answers.push_back(answer.value_or(RawAnswer{}));
    }
    return answers;
}

QByteArray mutationBody(const QString& mutationID, const QString& recordID, const QString& operation, QJsonValue baseVersion,
                        const QString& title)
{
    // Starts from the shared helper's body and overwrites the mutation id and base version in it.
    // The base version is JSON null for a create, and for an update or delete the version the
    // change was made from.
    QJsonObject body = QJsonDocument::fromJson(mutation(recordID, operation, title)).object();
    body.insert(QStringLiteral("p_mutation_id"), mutationID);
    body.insert(QStringLiteral("p_base_version"), baseVersion);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One account's records and the mutations sent for them.
struct Account {
    // The session from signing up, which stays valid throughout.
    QString token;
    QString endedToken; // a second session of the account, signed out
    // Holds ids for "a" to "e", "missing" and "taken", but only "a", "b" and "e" are created in
    // advance; the others are there for the cases to use.
    QMap<QString, QString> records; // by name: "a", "b", ...
    // Kept so that the cases can send it again, once with the same record and once with another.
    QString firstMutationOfA;
};

// What a case sends, for an account.
struct Case {
    const char* name;
    // A function rather than a finished body, because the record ids belong to the account and
    // most cases need a new mutation id each time they are sent.
    std::function<QByteArray(const Account&)> body;
    bool endedSession = false;
    // What it must answer.
    int status;
    const char* outcome;       // for 200: accepted, duplicate, conflict, rejected
    // Null when the title is not to be checked.
    const char* codeOrRecord;  // the safe code or the error code, or the record's title
    int version = 0;           // of the record answered, when there is one
};

QString recordTitle(const RawAnswer& answer)
{
    // A missing record or title gives an empty string, not an error.
    return answer.json().value(QStringLiteral("record")).toObject().value(QStringLiteral("title")).toString();
}

// What an answer says, without what differs between accounts (ids, times).
QString summary(const RawAnswer& answer)
{
    const QJsonObject json = answer.json();
    const QJsonObject record = json.value(QStringLiteral("record")).toObject();
    // An accepted create reads "200 accepted", then its title and "v1". Absent fields stay empty
    // and an absent record counts as v0, so errors can be compared in the same way.
    return QStringLiteral("%1 %2 %3 %4 %5 v%6 %7")
        .arg(answer.status)
        .arg(json.value(QStringLiteral("outcome")).toString(), json.value(QStringLiteral("safe_error_code")).toString(),
             json.value(QStringLiteral("code")).toString(), record.value(QStringLiteral("title")).toString())
        .arg(record.value(QStringLiteral("version")).toInteger())
        .arg(record.value(QStringLiteral("deleted_at")).isString() ? QStringLiteral("deleted") : QString());
}

// The account's records by title: version, and whether deleted.
QMap<QString, QString> heldRecords(const BackendProcess& backend, const QString& token)
{
    // Deleted records are rows like the others here, told apart by deleted_at, which is a string
    // once set. The title is the key, so the records of one account need different titles to be
    // counted rightly.
    const RawAnswer answer = call(backend, "GET", QStringLiteral("/rest/v1/orlin_records?select=title,version,deleted_at"), QByteArray(), token);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    QMap<QString, QString> held;
    for (const QJsonValue& row : QJsonDocument::fromJson(answer.body).array()) {
        const QJsonObject record = row.toObject();
        held.insert(record.value(QStringLiteral("title")).toString(),
                    QStringLiteral("v%1%2").arg(record.value(QStringLiteral("version")).toInteger())
                        .arg(record.value(QStringLiteral("deleted_at")).isString() ? QStringLiteral(" deleted") : QString()));
    }
    return held;
}

class BackendWriteGroupsTest : public ::testing::Test {
protected:
    // Signs up an account with records "a", "b" and "e" made one at a time.
    Account prepared(const BackendProcess& backend, const QString& email)
    {
        Account account;
        account.token = signUp(backend, email);
        account.endedToken = signIn(backend, email);
        EXPECT_FALSE(account.token.isEmpty() || account.endedToken.isEmpty());
        // The local scope ends just the session whose token is sent; the account's other token is
        // used for everything that follows.
        EXPECT_EQ(call(backend, "POST", QStringLiteral("/auth/v1/logout?scope=local"), QByteArray(""), account.endedToken).status, 204);
        for (const char* name : {"a", "b", "c", "d", "e", "missing", "taken"}) {
            account.records.insert(QString::fromLatin1(name), newID());
        }
        account.firstMutationOfA = newID();
        const QString procedure = QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation");
        // The creates go one after the other, each answered before the next is sent, so the
        // starting state does not depend on the grouping under test. All three records begin at
        // version 1.
        const auto made = [&](const QString& mutationID, const QString& name, const QString& title) {
            const RawAnswer answer = call(backend, "POST", procedure,
                                          mutationBody(mutationID, account.records.value(name), QStringLiteral("create"), QJsonValue(), title),
                                          account.token);
            EXPECT_EQ(answer.json().value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted")) << answer.body.toStdString();
        };
        // Title, id and mutation id must be the ones the "same mutation again" case sends, or that
        // case would not be a true repeat.
        made(account.firstMutationOfA, QStringLiteral("a"), QStringLiteral("Record A"));
        made(newID(), QStringLiteral("b"), QStringLiteral("Record B"));
        made(newID(), QStringLiteral("e"), QStringLiteral("Record E"));
        return account;
    }

    static std::vector<Case> cases()
    {
        const auto id = [](const Account& account, const char* name) { return account.records.value(QString::fromLatin1(name)); };
        // The cases do not build on one another: each record is changed by at most one of them, so
        // the answers are the same whatever order a group is handled in.
        const std::vector<Case> special{
            {"a create", [=](const Account& a) { return mutationBody(newID(), id(a, "c"), QStringLiteral("create"), QJsonValue(), QStringLiteral("Record C")); },
             false, 200, "accepted", "Record C", 1},
            {"the same mutation again", [=](const Account& a) {
                 // Repeats the request that made the record, so the answer is the stored record at
                 // version 1 and nothing is written again.
                 return mutationBody(a.firstMutationOfA, id(a, "a"), QStringLiteral("create"), QJsonValue(), QStringLiteral("Record A"));
             }, false, 200, "duplicate", "Record A", 1},
            {"an update of an older version", [=](const Account& a) {
                 // Record A stands at version 1, so a base of 7 does not match. The answer carries
                 // the record as it is held, with its old title.
                 return mutationBody(newID(), id(a, "a"), QStringLiteral("update"), 7, QStringLiteral("Record A, late"));
             }, false, 200, "conflict", "Record A", 1},
            {"a create of a record that exists", [=](const Account& a) {
                 // The mutation id is new, so this is no repeat: the record id is what clashes,
                 // and the answer is a conflict rather than a duplicate.
                 return mutationBody(newID(), id(a, "a"), QStringLiteral("create"), QJsonValue(), QStringLiteral("Record A, again"));
             }, false, 200, "conflict", "Record A", 1},
            {"a record without a title", [=](const Account& a) {
                 return mutationBody(newID(), id(a, "d"), QStringLiteral("create"), QJsonValue(), QString());
             }, false, 200, "rejected", "invalid_title"},
            {"an id the database cannot read", [=](const Account&) {
                 // 22P02 is PostgreSQL's code for text it cannot read as the type. Such an error
                 // aborts a whole transaction, so this case shows that its neighbours in the group
                 // are still committed.
                 return mutationBody(newID(), QStringLiteral("not-a-uuid"), QStringLiteral("create"), QJsonValue(), QStringLiteral("Unreadable"));
             }, false, 400, "", "22P02"},
            {"an update of a record nobody made", [=](const Account& a) {
                 return mutationBody(newID(), id(a, "missing"), QStringLiteral("update"), 1, QStringLiteral("Nobody's"));
             }, false, 200, "rejected", "record_not_found"},
            {"a mutation id used for another record", [=](const Account& a) {
                 // The mutation id already belongs to record "a". Taking it for a duplicate would
                 // tell the client that a record was saved which nobody holds.
                 return mutationBody(a.firstMutationOfA, id(a, "taken"), QStringLiteral("create"), QJsonValue(), QStringLiteral("Reused"));
             }, false, 200, "rejected", "mutation_id_reused"},
            {"an update of the current version", [=](const Account& a) {
                 return mutationBody(newID(), id(a, "b"), QStringLiteral("update"), 1, QStringLiteral("Record B, edited"));
             }, false, 200, "accepted", "Record B, edited", 2},
            {"a delete", [=](const Account& a) {
                 // A delete raises the version like an edit, from 1 to 2, and still answers with
                 // the record.
                 return mutationBody(newID(), id(a, "e"), QStringLiteral("delete"), 1, QStringLiteral("Record E"));
             }, false, 200, "accepted", "Record E", 2},
            {"a session that ended", [=](const Account& a) {
                 // The only case sent with the ended token. It shares its group with valid
                 // requests of the same account, so its refusal must not spread to them, nor their
                 // session be lent to it.
                 return mutationBody(newID(), id(a, "d"), QStringLiteral("create"), QJsonValue(), QStringLiteral("From a signed-out session"));
             }, true, 401, "", "PGRST301"},
        };
        // Plain creates around them, so that the refused ones sit in the
        // middle of the groups.
        const auto create = [](int n) {
            // The number is the place in the table, so the titles run 0, 2, 4 up to 22 and stay
            // distinct.
            const QString title = QStringLiteral("Burst record %1").arg(n);
            return Case{"a create in the burst",
                        [title](const Account&) { return mutationBody(newID(), newID(), QStringLiteral("create"), QJsonValue(), title); },
                        false, 200, "accepted", nullptr, 1};
        };
        std::vector<Case> table;
        // Eleven special cases with a plain create before each and one after the last make 23
        // cases, 12 of them plain creates.
        for (const Case& c : special) {
            table.push_back(create(int(table.size())));
            table.push_back(c);
        }
        table.push_back(create(int(table.size())));
        return table;
    }

    static QByteArray request(const BackendProcess& backend, const Case& c, const Account& account)
    {
        // The body is made anew on each call, so sending a case for several accounts does not
        // repeat a mutation id by accident.
        return keyedRequest(backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), c.body(account),
                            c.endedSession ? account.endedToken : account.token);
    }

    static void expectAnswers(const Case& c, const RawAnswer& answer)
    {
        SCOPED_TRACE(c.name);
        // ASSERT leaves only this function, so the test goes on to compare the remaining cases.
        ASSERT_EQ(answer.status, c.status) << answer.body.toStdString();
        const QJsonObject json = answer.json();
        // Errors carry their code in "code" and have no outcome to check.
        if (c.status != 200) {
            EXPECT_EQ(json.value(QStringLiteral("code")).toString(), QString::fromLatin1(c.codeOrRecord)) << answer.body.toStdString();
            return;
        }
        EXPECT_EQ(json.value(QStringLiteral("outcome")).toString(), QString::fromLatin1(c.outcome)) << answer.body.toStdString();
        // A rejection is still a 200, with its reason in safe_error_code. No record is expected
        // with it, so title and version are left out.
        if (QLatin1String(c.outcome) == QLatin1String("rejected")) {
            EXPECT_EQ(json.value(QStringLiteral("safe_error_code")).toString(), QString::fromLatin1(c.codeOrRecord));
        } else {
            if (c.codeOrRecord != nullptr) {
                EXPECT_EQ(recordTitle(answer), QString::fromLatin1(c.codeOrRecord)) << answer.body.toStdString();
            }
            EXPECT_EQ(json.value(QStringLiteral("record")).toObject().value(QStringLiteral("version")).toInteger(), c.version);
        }
    }
};

TEST_F(BackendWriteGroupsTest, MutationsThatArriveTogetherAnswerAsEachDoesAlone)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const std::vector<Case> table = cases();

    // One request at a time.
    const Account alone = prepared(backend, QStringLiteral("alone@example.com"));
    // These answers are the measure for the grouped ones below.
    std::vector<RawAnswer> answeredAlone;
    for (const Case& c : table) {
        answeredAlone.push_back(exchange(backend.port(), request(backend, c, alone), scaledMsecs(30s)));
    }

    // Two accounts, each case of both sent at once.
    const Account first = prepared(backend, QStringLiteral("first@example.com"));
    const Account second = prepared(backend, QStringLiteral("second@example.com"));
    std::vector<QByteArray> together;
    for (const Case& c : table) {
        // The accounts alternate, so case i is at 2i for the first and 2i + 1 for the second: case
        // 3 gives answers 6 and 7. Neighbouring requests thus come from different accounts.
        together.push_back(request(backend, c, first));
        together.push_back(request(backend, c, second));
    }
    const std::vector<RawAnswer> answeredTogether = exchangeTogether(backend, first.token, together);
    ASSERT_EQ(answeredTogether.size(), 2 * table.size());
    // A backend that crashed would leave empty answers; stopping here shows its output instead of
    // a long row of mismatches.
    ASSERT_EQ(backend.process().state(), QProcess::Running) << backend.output().toStdString();

    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        expectAnswers(table[i], answeredAlone[i]);
        expectAnswers(table[i], answeredTogether[2 * i]);
        expectAnswers(table[i], answeredTogether[2 * i + 1]);
        // The table checks only the fields it names. The summary also compares the rest, such as
        // the deletion mark, with what the same case answered alone.
        EXPECT_EQ(summary(answeredTogether[2 * i]).toStdString(), summary(answeredAlone[i]).toStdString());
        EXPECT_EQ(summary(answeredTogether[2 * i + 1]).toStdString(), summary(answeredAlone[i]).toStdString());
    }

    // What the accounts hold afterwards: the accepted changes, and nothing
    // of the refused ones.
    const QMap<QString, QString> heldAlone = heldRecords(backend, alone.token);
    EXPECT_EQ(heldAlone.value(QStringLiteral("Record A")), QStringLiteral("v1"));
    EXPECT_EQ(heldAlone.value(QStringLiteral("Record B, edited")), QStringLiteral("v2"));
    EXPECT_EQ(heldAlone.value(QStringLiteral("Record C")), QStringLiteral("v1"));
    EXPECT_EQ(heldAlone.value(QStringLiteral("Record E")), QStringLiteral("v2 deleted"));
    // Records A, B, C and E, the deleted one included, and the 12 plain creates. One more would
    // mean that a refused change was written, one fewer that an accepted one was lost.
    EXPECT_EQ(heldAlone.size(), 4 + 12) << QStringList(heldAlone.keys()).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(heldRecords(backend, first.token), heldAlone);
    EXPECT_EQ(heldRecords(backend, second.token), heldAlone);
}

TEST_F(BackendWriteGroupsTest, NothingAnsweredIsLostWhenTheBackendIsKilledMidBurst)
{
    QTemporaryDir folder;
    // The folder belongs to the test and not to the process, so the second backend can start on
    // the data the first one left.
    const QString data = folder.filePath(QStringLiteral("backend"));
    auto backend = std::make_unique<BackendProcess>(QStringList(), data);
    ASSERT_TRUE(backend->running()) << backend->output().toStdString();
    const QString token = signUp(*backend, QStringLiteral("burst@example.com"));
    ASSERT_FALSE(token.isEmpty());

    // Twenty-four connections, each sending its next create once the last
    // is answered, until the backend is killed.
    const int killAfter = 150;
    // sent and records share their index, the number of the create, and accepted holds such
    // numbers. That is how an answer is traced back to its body and record id later.
    std::vector<QByteArray> sent;
    std::vector<QString> records;
    QSet<int> accepted;
    bool killed = false;
    const auto connections = keptConnections(*backend, token, 24);
    // A std::function, so that the answer's callback can call it again. Each connection thereby
    // keeps one request on its way, and up to 24 are waiting at the backend at once.
    std::function<void(KeptConnection*)> sendNext = [&](KeptConnection* connection) {
        if (killed) {
            return;
        }
        // Taken before the body is added, so it is the index the new entry gets.
        const int n = int(sent.size());
        records.push_back(newID());
        sent.push_back(mutationBody(newID(), records.back(), QStringLiteral("create"), QJsonValue(), QStringLiteral("Burst %1").arg(n)));
        connection->send(KeptConnection::keptAlive(keyedRequest(*backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"),
                                                                sent.back(), token)),
                         [&, connection, n](const RawAnswer& answer) {
                             if (answer.status == 200 && answer.json().value(QStringLiteral("outcome")).toString() == QLatin1String("accepted")) {
                                 accepted.insert(n);
                             }
                             // The next create follows whatever the answer was, so a refusal does
                             // not end the burst; it is just not counted as accepted.
                             sendNext(connection);
                         });
    };
    for (const auto& connection : connections) {
        sendNext(connection.get());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.size() >= killAfter; }, scaledMsecs(120s))) << accepted.size() << " accepted";
    // SIGKILL cannot be caught, so the backend gets no chance to finish or flush anything: what it
    // has not yet made durable is lost.
    ASSERT_EQ(::kill(pid_t(backend->process().processId()), SIGKILL), 0);
    // No events are handled between the kill and this line, so no callback can send in between.
    // Answers read from here on are still counted but start no new create.
    killed = true;
    ASSERT_TRUE(backend->process().waitForFinished(scaledMsecs(30s)));
    // Answers that were on their way when the program died count too: each
    // was sent only once its change was on disk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(connections.begin(), connections.end(), [](const auto& c) { return c->closed(); }); },
                                scaledMsecs(30s)));
    // Taken only after every connection has closed, when the set can no longer grow.
    const QSet<int> answered = accepted;
    // Each create without an accepted answer makes the difference. Were the two equal, nothing
    // would have been under way at the kill and the test would prove little.
    EXPECT_GT(int(sent.size()), answered.size()) << "the kill came after the burst, not in it";

    backend = std::make_unique<BackendProcess>(QStringList(), data);
    ASSERT_TRUE(backend->running()) << backend->output().toStdString();

    // Every answered create is held; sent again, each answers "duplicate",
    // and the ones that were never answered are taken now.
    QSet<QString> held;
    const RawAnswer rows = call(*backend, "GET", QStringLiteral("/rest/v1/orlin_records?select=id"), QByteArray(), token);
    ASSERT_EQ(rows.status, 200) << rows.body.toStdString();
    for (const QJsonValue& row : QJsonDocument::fromJson(rows.body).array()) {
        // This may hold more than was answered: a create can be committed just before the kill,
        // with its answer never getting out.
        held.insert(row.toObject().value(QStringLiteral("id")).toString());
    }
    for (const int n : answered) {
        EXPECT_TRUE(held.contains(records[std::size_t(n)])) << "create " << n << " was answered and then lost";
    }
    int duplicates = 0;
    for (std::size_t n = 0; n < sent.size(); ++n) {
        // The very same body goes out again, mutation id included, as a client would do that never
        // saw the answer.
        const RawAnswer again = call(*backend, "POST", QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation"), sent[n], token);
        ASSERT_EQ(again.status, 200) << again.body.toStdString();
        const QString outcome = again.json().value(QStringLiteral("outcome")).toString();
        // Judged by what was held and not by what was answered, since a create that was committed
        // but never answered must also come back as a duplicate.
        EXPECT_EQ(outcome, held.contains(records[n]) ? QStringLiteral("duplicate") : QStringLiteral("accepted")) << "create " << n;
        duplicates += outcome == QLatin1String("duplicate") ? 1 : 0;
    }
    // The account holds nothing but the burst, so the two counts must agree. A record kept without
    // its mutation would answer "conflict" and leave the count one short.
    EXPECT_EQ(duplicates, held.size()) << "a record was held without its mutation, or the other way round";
}

} // namespace
