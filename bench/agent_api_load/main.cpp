// agent_api_load: a bounded load client for the agent API.
//
//   agent_api_load [--connections C] [--requests N] [--seconds T] [--port P --token TOKEN]
//
// C client threads each send up to N requests one after another, every
// request on a new connection (the server answers one request per
// connection), first to GET /v1/health and then to POST /v1/tasks; each phase
// stops after T seconds at the latest. Without --port the server runs in this
// process on a free port with a handler that keeps records in memory.
// Prints requests per second and p50/p99 latency per route.

#include "core/agent_api/agent_api_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int connections = 8;
    int requests = 500;
    double seconds = 20;
    quint16 port = 0;
    QByteArray token;
};

// One request on a new connection; true when a 2xx answer came back whole.
bool exchange(quint16 port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    qsizetype sent = 0;
    while (ok && sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? n : 0;
    }
    QByteArray answer;
    char chunk[4096];
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        answer.append(chunk, n);
    }
    ::close(fd);
    return ok && answer.startsWith("HTTP/1.1 2");
}

struct PhaseResult {
    std::vector<double> latenciesMs;
    int failures = 0;
    double elapsedSeconds = 0;
};

PhaseResult runPhase(const Settings& settings, const QByteArray& request)
{
    PhaseResult result;
    std::mutex lock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
    std::vector<std::thread> clients;
    for (int c = 0; c < settings.connections; ++c) {
        clients.emplace_back([&] {
            std::vector<double> mine;
            int failures = 0;
            for (int i = 0; i < settings.requests && Clock::now() < deadline; ++i) {
                const auto t0 = Clock::now();
                const bool ok = exchange(settings.port, request);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (ok) {
                    mine.push_back(ms);
                } else {
                    ++failures;
                }
            }
            std::lock_guard guard(lock);
            result.latenciesMs.insert(result.latenciesMs.end(), mine.begin(), mine.end());
            result.failures += failures;
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    result.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = size_t(std::min<double>(double(values.size() - 1), p / 100.0 * double(values.size() - 1) + 0.5));
    return values[index];
}

void report(const char* name, const PhaseResult& r)
{
    std::printf("%-16s %7zu ok %5d failed %9.1f req/s   p50 %7.3f ms   p99 %7.3f ms\n", name, r.latenciesMs.size(),
                r.failures, r.elapsedSeconds > 0 ? double(r.latenciesMs.size()) / r.elapsedSeconds : 0.0,
                percentile(r.latenciesMs, 50), percentile(r.latenciesMs, 99));
}

void runLoad(const Settings& settings)
{
    const QByteArray health = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray body = R"({"title":"Load test task","notes":"created by agent_api_load","priority":"low","tags":["load"],"labels":["Work"]})";
    const QByteArray create = "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + settings.token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body;
    std::printf("agent_api_load: %d connections x %d requests, at most %.0f s per route, port %u\n", settings.connections,
                settings.requests, settings.seconds, unsigned(settings.port));
    report("GET /v1/health", runPhase(settings, health));
    report("POST /v1/tasks", runPhase(settings, create));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption connectionsOption("connections", "Concurrent clients.", "count", "8");
    const QCommandLineOption requestsOption("requests", "Requests per client and route.", "count", "500");
    const QCommandLineOption secondsOption("seconds", "Time cap per route.", "seconds", "20");
    const QCommandLineOption portOption("port", "Use a running server on this port.", "port");
    const QCommandLineOption tokenOption("token", "Bearer token of that server.", "token");
    parser.addOptions({connectionsOption, requestsOption, secondsOption, portOption, tokenOption});
    parser.process(app);

    Settings settings;
    settings.connections = std::clamp(parser.value(connectionsOption).toInt(), 1, 256);
    settings.requests = std::max(1, parser.value(requestsOption).toInt());
    settings.seconds = std::max(0.1, parser.value(secondsOption).toDouble());

    std::unique_ptr<tt::AgentAPIServer> server;
    std::atomic<int> created{0};
    if (parser.isSet(portOption)) {
        settings.port = quint16(parser.value(portOption).toUInt());
        settings.token = parser.value(tokenOption).toUtf8();
    } else {
        settings.token = QUuid::createUuid().toByteArray(QUuid::Id128) + QUuid::createUuid().toByteArray(QUuid::Id128);
        auto handler = [&created](tt::CaptureDraft draft) -> QCoro::Task<tt::AgentAPIRecordResponse> {
            tt::AgentAPIRecordResponse record;
            record.id = QUuid::createUuid();
            record.type = draft.type;
            record.title = draft.title;
            record.notes = draft.body;
            record.priority = draft.priority;
            record.tags = draft.tags;
            record.labels = draft.labels;
            record.createdAt = QDateTime::currentDateTimeUtc();
            ++created;
            co_return record;
        };
        tt::AgentAPIServerOptions options;
        options.port = 0;
        server = std::make_unique<tt::AgentAPIServer>(QString::fromUtf8(settings.token), handler, options);
        server->start();
        settings.port = server->port();
    }

    std::thread load([&] {
        runLoad(settings);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    load.join();
    if (server) {
        std::printf("records created in process: %d\n", created.load());
    }
    return 0;
}
