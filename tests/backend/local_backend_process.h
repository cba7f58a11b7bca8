/*
 * Runs the backend executable as a child process and talks to it over raw sockets. A
 * BackendProcess starts the program on a data folder and waits until backend.json there names that
 * very process, then takes the address and key from it. Requests are built as plain bytes, with
 * the key where wanted, and exchange() sends them to port() on a fresh connection and splits what
 * comes back into a RawAnswer. Check running() before using the port or key, since both are empty
 * or zero after a failed start.
 */
#pragma once

// The real tacktrove-backend program on a folder of the test's own, and a
// plain HTTP client that says exactly what the test wants it to say.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace tt::test {

// The status stays 0 when no connection was made or no status line could be read, and json() gives
// an empty object for a body that is not a JSON object.
struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Named apart from the helpers' parseAnswer(): an inline function of the same
// name and arguments would be one symbol with theirs, and the link could
// take theirs, which writes another type.
inline RawAnswer parseRawAnswer(const QByteArray& bytes)
{
    RawAnswer answer;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    answer.head = end < 0 ? bytes : bytes.left(end);
    answer.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    // "HTTP/1.1 303 See Other" splits at the spaces, and item 1 is "303". value() yields an empty
    // item where indexing would fail, so an empty answer ends as status 0.
    const QList<QByteArray> first = answer.head.split('\r').value(0).split(' ');
    answer.status = first.value(1).toInt();
    return answer;
}

// Sends `bytes` and reads until the server closes or `timeoutMs` passes.
inline RawAnswer exchange(quint16 port, const QByteArray& bytes, int timeoutMs = 15000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) {
        return {};
    }
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The end of an answer is known only by the server closing, so a request should carry
    // "Connection: close"; on a kept connection this runs for the whole timeout. The 200 ms slices
    // let the state and the timer be checked again.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        if (socket.waitForReadyRead(200)) {
            received += socket.readAll();
        }
    }
    // Bytes that came in together with the close are still buffered once the loop has ended.
    received += socket.readAll();
    return parseRawAnswer(received);
}

class BackendProcess {
public:
    explicit BackendProcess(QStringList arguments = {}, QString dataDirectory = {})
        : data_(dataDirectory.isEmpty() ? dir_.path() : dataDirectory)
    {
        process_.setProgram(QStringLiteral(TT_BACKEND_EXECUTABLE));
        process_.setArguments(QStringList{QStringLiteral("--data-dir"), data_} + arguments);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += process_.readAll(); });
        process_.start();
        const bool ready = QTest::qWaitFor(
            [this] {
                // A program that stopped early or never started ends the wait at once instead of
                // after two minutes; running_ then becomes false below.
                if (process_.state() == QProcess::NotRunning) {
                    return true;
                }
                QFile state(data_ + QStringLiteral("/backend.json"));
                if (!state.open(QIODevice::ReadOnly)) {
                    return false;
                }
                const QJsonObject object = QJsonDocument::fromJson(state.readAll()).object();
                // A reused data folder may still hold the file of an earlier run, so only one with
                // this process's id counts. A half-written file parses to an empty object, gives
                // id 0 and is tried again.
                if (qint64(object.value(QStringLiteral("pid")).toDouble()) != process_.processId()) {
                    return false;
                }
                url_ = object.value(QStringLiteral("url")).toString();
                key_ = object.value(QStringLiteral("publishableKey")).toString();
                return true;
            },
            120000);
        running_ = ready && process_.state() == QProcess::Running;
    }
    ~BackendProcess()
    {
        // The program must be gone before the members are destroyed, because dir_ removes its
        // folder then.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(40000);
        }
    }

    bool running() const { return running_; }
    QString url() const { return url_; }
    quint16 port() const { return quint16(url_.section(QLatin1Char(':'), -1).toUInt()); }
    QString key() const { return key_; }
    QString dataDirectory() const { return data_; }
    QProcess& process() { return process_; }
    // Everything the program wrote so far.
    QByteArray output()
    {
        output_ += process_.readAll();
        return output_;
    }

private:
    // Declared before data_, whose initialiser reads its path.
    QTemporaryDir dir_;
    QString data_;
    QProcess process_;
    QByteArray output_;
    QString url_;
    QString key_;
    bool running_ = false;
};

// A request with the backend's key, and a bearer token when one is given.
inline QByteArray keyedRequest(const BackendProcess& backend, const QByteArray& method, const QString& target,
                               const QByteArray& body, const QString& bearer = QString())
{
    QByteArray out = method + ' ' + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\napikey: "
                     + backend.key().toUtf8() + "\r\n";
    if (!bearer.isEmpty()) {
        out += "Authorization: Bearer " + bearer.toUtf8() + "\r\n";
    }
    // A null body sends no content headers, while an empty but non-null one sends "Content-Length:
    // 0".
    if (!body.isNull()) {
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

// The body of a call to apply_orlin_record_mutation: `operation` on the
// task `record` with this title.
inline QByteArray mutation(const QString& record, const QString& operation, const QString& title)
{
    const QJsonObject payload{{QStringLiteral("record_type"), QStringLiteral("task")},
                              {QStringLiteral("title"), title},
                              {QStringLiteral("body"), QString()},
                              {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Safari")}}},
                              {QStringLiteral("tags"), QJsonArray{}},
                              {QStringLiteral("labels"), QJsonArray{}},
                              {QStringLiteral("progress"), QStringLiteral("Not Started")},
                              {QStringLiteral("is_done"), false},
                              {QStringLiteral("ai_assisted"), false},
                              {QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T00:00:00.000")}};
    // Each call gets a new mutation id, so equal arguments still make distinct mutations. A
    // "create" carries a null base version, and every other operation carries 1.
    return QJsonDocument(QJsonObject{{QStringLiteral("p_mutation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {QStringLiteral("p_record_id"), record},
                                     {QStringLiteral("p_operation"), operation},
                                     {QStringLiteral("p_base_version"), operation == QLatin1String("create") ? QJsonValue() : QJsonValue(1)},
                                     {QStringLiteral("p_record"), payload}})
        .toJson(QJsonDocument::Compact);
}

} // namespace tt::test
