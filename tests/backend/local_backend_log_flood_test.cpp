// A process without the key that makes the backend log as fast as it can:
// its lines are summarised in the log and on standard error alike, and the
// mailed links, in a file of their own, stay.

#include "backend/log_text.h"
#include "local_backend_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

using namespace tt::test;

namespace {

QByteArray keyed(const BackendProcess& backend, const QByteArray& method, const QString& target, const QJsonObject& body)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: " + backend.key().toUtf8()
           + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
}

// Sends `count` key-less sign-in requests pipelined on one kept connection
// and reads their answers; returns how many were answered.
int flood(quint16 port, int count)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return 0;
    }
    const QByteArray one = "GET /auth/v1/authorize?provider=google&redirect_to=orlin-commercial%3A%2F%2Fauth%2Fcallback HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n\r\n";
    int answered = 0;
    QByteArray pending;
    for (int sent = 0; sent < count;) {
        const int batch = std::min(200, count - sent);
        socket.write(one.repeated(batch));
        sent += batch;
        while (answered < sent && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000))) {
            pending += socket.readAll();
            // Every answer is a head without a body.
            for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
                answered += pending.startsWith("HTTP/1.1 303") ? 1 : 0;
                pending.remove(0, end + 4);
            }
        }
        if (answered < sent) {
            break;
        }
    }
    return answered;
}

int linesWith(const QByteArray& text, const QByteArray& part)
{
    int count = 0;
    for (const QByteArray& line : text.split('\n')) {
        count += line.contains(part) ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(LocalBackendLogFlood, KeylessRequestsAreSummarisedAndTheLinksStay)
{
    BackendProcess backend;
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    const QString data = backend.dataDirectory();
    const QJsonObject alice{{QStringLiteral("email"), QStringLiteral("alice@example.com")}, {QStringLiteral("password"), QStringLiteral("correct horse")}};
    ASSERT_EQ(exchange(backend.port(), keyed(backend, "POST", QStringLiteral("/auth/v1/signup"), alice)).status, 200);
    ASSERT_EQ(exchange(backend.port(), keyed(backend, "POST", QStringLiteral("/auth/v1/recover"), {{QStringLiteral("email"), alice.value(QStringLiteral("email"))}})).status, 200);

    const int requests = 20000;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(flood(backend.port(), requests), requests);
    const qint64 seconds = timer.elapsed() / 1000 + 1;
    // The count of the last second is written once that second is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.output().contains("more like it"); }, 10000));
    QTest::qWait(int(tt::backend::LineSummary::kIntervalMs) * 2);

    QFile log(data + QStringLiteral("/backend.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    const QByteArray output = backend.output();
    // At most a line of its own and a line of counts a second, in the log
    // and on standard error alike.
    EXPECT_LE(linesWith(logged, "sign-in with"), 2 * seconds + 2) << logged.size();
    EXPECT_LE(linesWith(output, "sign-in with"), 2 * seconds + 2) << output.size();
    EXPECT_LT(logged.size(), 64 * 1024);
    EXPECT_LT(output.size(), 64 * 1024);
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/backend.log.1")));
    // Every request is counted.
    qint64 counted = 0;
    const QRegularExpression number(QStringLiteral(R"((\d+) more like it)"));
    for (auto match = number.globalMatch(QString::fromUtf8(logged)); match.hasNext();) {
        counted += match.next().captured(1).toLongLong();
    }
    EXPECT_EQ(counted + linesWith(logged, "sign-in with \"google\""), requests);

    QFile links(data + QStringLiteral("/links.log"));
    ASSERT_TRUE(links.open(QIODevice::ReadOnly));
    EXPECT_TRUE(links.readAll().contains("Password recovery link for alice@example.com: http://127.0.0.1:"));
    EXPECT_EQ(QFileInfo(links).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}
