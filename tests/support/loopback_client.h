#pragma once

// A blocking TCP client over plain POSIX sockets, so that tests control
// exactly how bytes are split, when the sending side is shut down and what
// the server's closing looks like from outside.

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <optional>
#include <vector>

namespace tt::test {

class LoopbackClient {
public:
    // Connects to 127.0.0.1:port (or ::1 when `ipv6`).
    explicit LoopbackClient(quint16 port, bool ipv6 = false);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int connectError() const { return connectError_; }

    // Sends everything; false when the connection failed on the way.
    bool send(QByteArrayView bytes);
    void shutdownWrite();

    struct Received {
        QByteArray bytes;
        bool closed = false;   // orderly end of stream
        bool reset = false;    // the connection was reset
        bool timedOut = false; // neither within the wait
    };
    // Reads until the server closes, the connection fails or `wait` passes.
    Received readAll(std::chrono::milliseconds wait = std::chrono::seconds(15));
    // Reads until the bytes hold `count` whole answers (each framed by its
    // Content-Length), the server closes, the connection fails or `wait`
    // passes; a server that keeps the connection open is not waited for.
    Received readAnswers(int count, std::chrono::milliseconds wait = std::chrono::seconds(15));
    // True when neither a byte nor the end of the stream arrives within `wait`.
    bool silentFor(std::chrono::milliseconds wait);

private:
    int fd_ = -1;
    int connectError_ = 0;
};

struct HttpAnswer {
    int status = 0;
    QString reason;
    QList<QPair<QString, QString>> headers; // in the order written
    QByteArray body;

    QString header(const QString& name) const;
    QStringList headerNames() const;
};

// Splits one complete response; nothing when the bytes are not one.
std::optional<HttpAnswer> parseAnswer(const QByteArray& bytes);
// Splits the whole responses at the start of the bytes, one after another,
// each framed by its Content-Length.
std::vector<HttpAnswer> parseAnswers(const QByteArray& bytes);

// Runs blocking client work on another thread while this thread keeps
// serving its event loop (the server routes requests here).
template <typename F>
auto offMainThread(F work)
{
    auto future = QtConcurrent::run(std::move(work));
    QFutureWatcher<decltype(future.result())> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec();
    }
    return future.result();
}

// Serves the event loop until `done` holds or `limit` passes.
template <typename P>
bool pumpUntil(P done, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace tt::test
