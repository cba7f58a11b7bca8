// Prints, for the local backend's server and the agent API, how many of 20
// requests are answered under a flood of fresh connections (and the slowest
// answer), for clients that send at once, 5, 50 and 200 ms after
// connecting; then the size of the real backend's log and standard error
// after 10 s of requests without the key.

#include "backend/context.h"
#include "backend/http_server.h"
#include "core/agent_api/agent_api_server.h"
#include "support/backend_server_thread.h"
#include "support/foreign_listener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <functional>

using namespace tt;
using namespace tt::test;

namespace {

// The key is given both to the backend server in main and to the request's apikey header. The two
// must stay the same, since measure counts nothing but status 200 as an answer.
const QString kKey = QStringLiteral("sb_publishable_local_bench_key_0123456789");
const QString kToken = QStringLiteral("agent-token-0123456789");
constexpr int kDelaysMs[] = {0, 5, 50, 200};

// Each call makes 2 floods x 4 delays x 20 requests, 160 in all, sent one after another, so that a
// slow answer is due to the flood and not to the other measured requests. The flood object lives
// for one pass of the outer loop, so each kind of opening is measured with a flood of its own.
void measure(const char* server, quint16 port, const QByteArray& request, int held, bool otherUser)
{
    struct Flood {
        const char* name;
        QByteArray opening;
    };
    // The second opening stops inside the Host header with no blank line after it, so the server
    // has bytes to read but never a complete request head.
    const Flood floods[] = {{"nothing sent", QByteArray()}, {"half a head", "GET /auth/v1/health HTTP/1.1\r\nHo"}};
    for (const Flood& flood : floods) {
        ForeignFlood attacker(port, held, flood.opening, otherUser);
        if (!attacker.started()) {
            std::printf("%s: the flood could not start\n", server);
            return;
        }
        // The flood gets a moment to build up before the first request is timed.
        QThread::msleep(300);
        // The label comes from what the flood reports about itself, not from the otherUser
        // argument.
        std::printf("%-12s flood by %-10s (%s):", server, attacker.runsAsOtherUser() ? "another user" : "this user", flood.name);
        for (const int delay : kDelaysMs) {
            int answered = 0;
            qint64 slowest = 0;
            for (int i = 0; i < 20; ++i) {
                QElapsedTimer timer;
                timer.start();
                answered += statusAfterDelay(port, delay, request) == 200 ? 1 : 0;
                // The timer also covers the deliberate pause, which is taken off: 53 ms measured
                // with a delay of 50 counts as 3 ms. The maximum is over all 20 attempts, whatever
                // their status.
                slowest = std::max(slowest, timer.elapsed() - delay);
            }
            std::printf("  %3d ms: %2d/20 (slowest %lld ms)", delay, answered, static_cast<long long>(slowest));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

void logAfterFlood()
{
    // Declared before the process, so that the folder is removed only after the process object is
    // gone.
    QTemporaryDir dir;
    QProcess backend;
    backend.setProgram(QStringLiteral(TT_BACKEND_EXECUTABLE));
    backend.setArguments({QStringLiteral("--data-dir"), dir.path()});
    QByteArray errors;
    QObject::connect(&backend, &QProcess::readyReadStandardError, [&] { errors += backend.readAllStandardError(); });
    backend.start();
    QString url;
    const bool ready = QTest::qWaitFor(
        [&] {
            // A file that is missing, or only half written and so not valid JSON, leaves the
            // address empty, and the next poll tries again.
            QFile state(dir.filePath(QStringLiteral("backend.json")));
            if (!state.open(QIODevice::ReadOnly)) {
                return false;
            }
            url = QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("url")).toString();
            return !url.isEmpty();
        },
        120000);
    if (!ready) {
        std::printf("the backend did not start\n");
        return;
    }
    const quint16 port = quint16(url.section(QLatin1Char(':'), -1).toUInt());
    // Sizes are taken once the backend is ready, so that its startup output is left out of the
    // growth.
    const qint64 logBefore = QFileInfo(dir.filePath(QStringLiteral("backend.log"))).size();
    const qint64 errorsBefore = errors.size();
    // Four kept connections, each with requests pipelined 200 at a time.
    const QByteArray one = "GET /auth/v1/authorize?provider=google&redirect_to=orlin-commercial%3A%2F%2Fauth%2Fcallback HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n\r\n";
    std::atomic<qint64> answered{0};
    std::vector<std::unique_ptr<QThread>> clients;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < 4; ++c) {
        // The socket is made inside the thread that uses it and is driven by blocking waits, as no
        // event loop runs there. Capturing locals by reference holds because every thread is
        // joined before this function goes on.
        clients.emplace_back(QThread::create([&] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (!socket.waitForConnected(5000)) {
                return;
            }
            QByteArray pending;
            // The time is checked between batches only, so a batch begun just before 10 s is still
            // read to its end.
            while (timer.elapsed() < 10000) {
                socket.write(one.repeated(200));
                int got = 0;
                while (got < 200 && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(5000))) {
                    pending += socket.readAll();
                    // Replies are counted by the blank line that ends each head. A body stays in
                    // the buffer until the next head's end removes it, and an end split over two
                    // reads is found once the rest has come. The count relies on bodies that hold
                    // no blank line.
                    for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
                        ++got;
                        pending.remove(0, end + 4);
                    }
                }
                answered += got;
                if (got < 200) {
                    // The server closed the kept connection: a new one.
                    socket.abort();
                    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
                    if (!socket.waitForConnected(5000)) {
                        return;
                    }
                    // Part of a reply from the old connection must not run into the first reply of
                    // the new one.
                    pending.clear();
                }
            }
        }));
        clients.back()->start();
    }
    for (auto& client : clients) {
        client->wait();
    }
    // This thread's event loop stood still during the joins. Running it now delivers the standard
    // error still to be read, and gives the backend time to finish writing its log.
    QTest::qWait(2500);
    QCoreApplication::processEvents();
    const qint64 log = QFileInfo(dir.filePath(QStringLiteral("backend.log"))).size() - logBefore;
    // This is the whole size of the rotated file, not a growth, and 0 if there is none.
    const qint64 rotated = QFileInfo(dir.filePath(QStringLiteral("backend.log.1"))).size();
    std::printf("10 s of keyless sign-in requests: %lld answered; backend.log grew by %lld bytes (rotated file: %lld bytes); "
                "standard error by %lld bytes\n",
                static_cast<long long>(answered.load()), static_cast<long long>(log), static_cast<long long>(rotated),
                static_cast<long long>(errors.size() - errorsBefore));
    backend.terminate();
    backend.waitForFinished(40000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray backendRequest = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + kKey.toUtf8()
                                      + "\r\nConnection: close\r\n\r\n";
    const QByteArray agentRequest = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken.toUtf8()
                                    + "\r\nConnection: close\r\n\r\n";
    // The flood by another user needs the right to change user. Without it that round is skipped
    // and the round as this user still runs.
    for (const bool otherUser : {true, false}) {
        if (otherUser && !ForeignListener::canChangeUser()) {
            std::printf("(not root: no flood by another user)\n");
            continue;
        }
        {
            BackendServerThread server(kKey);
            measure("backend", server.port(), backendRequest, 64, otherUser);
        }
        {
            AgentAPIServerOptions options;
            // Port 0 lets the system choose a free port, so the real one is asked for only after
            // start().
            options.port = 0;
            AgentAPIServer server(kToken, {}, options);
            server.start();
            measure("agent API", server.port(), agentRequest, 256, otherUser);
        }
    }
    logAfterFlood();
    return 0;
}
