// agent_api_load: a bounded load client for the agent API.
//
//   agent_api_load [--connections C] [--requests N] [--seconds T] [--port P --token TOKEN]
//                  [--reference-port P [--reference-pid PID]] [--nginx] [--rounds R]
//
// C client threads each send up to N requests one after another, first to
// GET /v1/health and then to POST /v1/tasks, in two ways: every request on a
// new connection ("Connection: close"), and every request of a client on the
// one connection it keeps (HTTP/1.1 keep-alive); each phase stops after T
// seconds at the latest. Without --port the server runs in this
// process on a free port with a handler that keeps records in memory.
// Prints requests per second, p50/p99 latency and, where it can be read, the
// server's CPU time per request: for the in-process server its socket thread
// ("com.orlin.app.agent-api") and, apart, the main thread that routes.
//
// A reference server on any loopback port is measured by the same client in
// the same run with the health request, both ways: --reference-port, and
// --reference-pid for its CPU time (every thread of that process). --nginx
// starts nginx itself (one worker process, no master, a fixed JSON answer,
// keep-alive when the client keeps its connection) on a free port as that
// reference. With a reference, the last lines give the agent API's
// requests per second and CPU time per request (every thread of the
// server) against the reference's: the medians of --rounds R rounds (9 by
// default) in which the two servers take turns, the first of them the
// phases printed above. Last, how often work crossed between the
// socket thread and the main thread for the records created.

#include "support/raw_http.h"

#include "core/agent_api/agent_api_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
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

// Nanoseconds on CPU of one thread (/proc/<pid>/task/<tid>/schedstat), or -1.
qint64 threadCpuNs(const QString& taskFolder)
{
    QFile file(taskFolder + QStringLiteral("/schedstat"));
    if (file.open(QIODevice::ReadOnly)) {
        return file.readAll().split(' ').value(0).toLongLong();
    }
    // Without schedstat: user and system clock ticks from stat.
    QFile stat(taskFolder + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000000000LL / ::sysconf(_SC_CLK_TCK);
}

// The threads whose CPU time is the server's: those of a process, or one
// named thread of this process.
struct CpuSource {
    QString label;
    qint64 pid = 0;
    QByteArray threadName; // empty: every thread of the process
    bool mainThreadOnly = false;

    std::vector<QString> tasks() const
    {
        std::vector<QString> result;
        const QString root = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& tid : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = root + QLatin1Char('/') + tid;
            if (mainThreadOnly && tid.toLongLong() != pid) {
                continue;
            }
            if (!threadName.isEmpty()) {
                QFile comm(folder + QStringLiteral("/comm"));
                if (!comm.open(QIODevice::ReadOnly) || !threadName.startsWith(comm.readAll().trimmed())) {
                    continue;
                }
            }
            result.push_back(folder);
        }
        return result;
    }

    qint64 cpuNs() const
    {
        qint64 total = 0;
        const auto folders = tasks();
        if (folders.empty()) {
            return -1;
        }
        for (const QString& folder : folders) {
            total += std::max<qint64>(0, threadCpuNs(folder));
        }
        return total;
    }
};

std::vector<CpuSource> cpuSources;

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

PhaseResult runPhase(const Settings& settings, const QByteArray& request, bool keepAlive)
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
            int kept = -1;
            QByteArray pending;
            for (int i = 0; i < settings.requests && Clock::now() < deadline; ++i) {
                const auto t0 = Clock::now();
                bool ok = false;
                if (!keepAlive) {
                    ok = exchange(settings.port, request);
                } else {
                    if (kept < 0) {
                        kept = tt::bench::connectLoopback(settings.port, 10);
                        pending.clear();
                    }
                    ok = kept >= 0 && tt::bench::sendAll(kept, request) && tt::bench::readOneAnswer(kept, pending);
                    if (!ok && kept >= 0) {
                        ::close(kept);
                        kept = -1;
                    }
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (ok) {
                    mine.push_back(ms);
                } else {
                    ++failures;
                }
            }
            if (kept >= 0) {
                ::close(kept);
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

struct Figures {
    double requestsPerSecond = 0;
    double cpuUsPerRequest = -1; // every source together
};

Figures report(const char* name, const PhaseResult& r, const std::vector<std::pair<QString, qint64>>& cpu,
               bool shown)
{
    Figures figures;
    figures.requestsPerSecond = r.elapsedSeconds > 0 ? double(r.latenciesMs.size()) / r.elapsedSeconds : 0.0;
    const auto print = [shown](auto... arguments) {
        if (shown)
            std::printf(arguments...);
    };
    print("%-22s %7zu ok %5d failed %9.1f req/s   p50 %7.3f ms   p99 %7.3f ms", name, r.latenciesMs.size(),
                r.failures, r.elapsedSeconds > 0 ? double(r.latenciesMs.size()) / r.elapsedSeconds : 0.0,
                percentile(r.latenciesMs, 50), percentile(r.latenciesMs, 99));
    const double requests = double(r.latenciesMs.size() + size_t(r.failures));
    double total = 0;
    bool known = !cpu.empty();
    for (const auto& [label, ns] : cpu) {
        if (ns >= 0 && requests > 0) {
            print("   %s %6.1f us/req", qPrintable(label), double(ns) / 1000.0 / requests);
            total += double(ns) / 1000.0 / requests;
        } else {
            known = false;
        }
    }
    print("\n");
    if (known) {
        figures.cpuUsPerRequest = total;
    }
    return figures;
}

// Runs one phase and reports it with the CPU time each source spent.
Figures measured(const char* name, const Settings& settings, const QByteArray& request,
                 const std::vector<CpuSource>& sources, bool keepAlive, bool shown = true)
{
    std::vector<qint64> before;
    for (const auto& source : sources) {
        before.push_back(source.cpuNs());
    }
    const PhaseResult result = runPhase(settings, request, keepAlive);
    std::vector<std::pair<QString, qint64>> spent;
    for (size_t i = 0; i < sources.size(); ++i) {
        const qint64 after = sources[i].cpuNs();
        spent.emplace_back(sources[i].label, before[i] >= 0 && after >= 0 ? after - before[i] : -1);
    }
    return report(name, result, spent, shown);
}

const QByteArray kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const QByteArray kKeptHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The health figures of the agent API, new connections and kept ones.
struct HealthFigures {
    Figures closing;
    Figures kept;
};

HealthFigures runLoad(const Settings& settings, const std::vector<CpuSource>& sources)
{
    const QByteArray body = R"({"title":"Load test task","notes":"created by agent_api_load","priority":"low","tags":["load"],"labels":["Work"]})";
    const QByteArray create = "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + settings.token +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body;
    std::printf("agent_api_load: %d connections x %d requests, at most %.0f s per route, port %u\n", settings.connections,
                settings.requests, settings.seconds, unsigned(settings.port));
    HealthFigures figures;
    figures.closing = measured("GET /v1/health", settings, kHealth, sources, false);
    measured("POST /v1/tasks", settings, create, sources, false);
    figures.kept = measured("GET /v1/health kept", settings, kKeptHealth, sources, true);
    measured("POST /v1/tasks kept", settings, QByteArray(create).replace("Connection: close\r\n", ""), sources, true);
    std::fflush(stdout);
    return figures;
}

// A port nobody listens on right now.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// nginx as a reference: one process, one worker, a fixed answer, closing
// after each answer when asked to and keeping the connection otherwise, like
// the agent API.
struct Nginx {
    QTemporaryDir folder;
    QProcess process;
    quint16 port = 0;

    bool start()
    {
        const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
        if (nginx.isEmpty()) {
            std::fprintf(stderr, "agent_api_load: nginx not found (scripts/install-deps.sh --tests installs it)\n");
            return false;
        }
        port = freePort();
        const QString root = folder.path();
        QFile conf(root + QStringLiteral("/nginx.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr warn;\n"
                                  "pid %1/nginx.pid;\nevents { worker_connections 1024; }\n"
                                  "http {\n access_log off;\n keepalive_timeout 60s;\n keepalive_requests 1000000;\n"
                                  " client_body_temp_path %1/body;\n proxy_temp_path %1/proxy;\n fastcgi_temp_path %1/fastcgi;\n"
                                  " uwsgi_temp_path %1/uwsgi;\n scgi_temp_path %1/scgi;\n"
                                  " server {\n  listen 127.0.0.1:%2;\n"
                                  "  location / { default_type application/json; return 200 '{\"status\":\"ok\"}'; }\n }\n}\n")
                       .arg(root)
                       .arg(port)
                       .toUtf8());
        conf.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(nginx, {QStringLiteral("-p"), root, QStringLiteral("-c"), root + QStringLiteral("/nginx.conf")});
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // Ready once it answers.
        for (int i = 0; i < 100; ++i) {
            if (exchange(port, kHealth)) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    ~Nginx()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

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
    const QCommandLineOption referencePortOption("reference-port", "Also measure a reference server on this loopback port.", "port");
    const QCommandLineOption referencePidOption("reference-pid", "Process whose CPU time is the reference server's.", "pid");
    const QCommandLineOption nginxOption("nginx", "Start nginx as the reference server.");
    const QCommandLineOption roundsOption("rounds", "Rounds the server and the reference take in turn for the ratios.",
                                          "count", "9");
    parser.addOptions({connectionsOption, requestsOption, secondsOption, portOption, tokenOption, referencePortOption,
                       referencePidOption, nginxOption, roundsOption});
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

    std::vector<CpuSource> sources;
    if (server) {
        sources.push_back(CpuSource{QStringLiteral("socket thread"), ::getpid(), QByteArrayLiteral("com.orlin.app.agent-api")});
        sources.push_back(CpuSource{QStringLiteral("main thread"), ::getpid(), {}, true});
    }

    Nginx nginx;
    std::optional<Settings> reference;
    std::vector<CpuSource> referenceSources;
    if (parser.isSet(nginxOption)) {
        if (!nginx.start()) {
            return 1;
        }
        reference = settings;
        reference->port = nginx.port;
        referenceSources.push_back(CpuSource{QStringLiteral("nginx"), nginx.process.processId(), {}});
    } else if (parser.isSet(referencePortOption)) {
        reference = settings;
        reference->port = quint16(parser.value(referencePortOption).toUInt());
        if (parser.isSet(referencePidOption)) {
            referenceSources.push_back(CpuSource{QStringLiteral("reference"), parser.value(referencePidOption).toLongLong(), {}});
        }
    }

    std::thread load([&] {
        const HealthFigures ours = runLoad(settings, sources);
        if (reference) {
            std::printf("reference server on port %u, same client:\n", unsigned(reference->port));
            const Figures closing = measured("GET (reference)", *reference, kHealth, referenceSources, false);
            const Figures kept = measured("GET (reference) kept", *reference, kKeptHealth, referenceSources, true);
            // The machine's pace drifts from one phase to the next by more
            // than the distance to the goals, so the ratios are the medians
            // of rounds in which the two servers take turns.
            struct Ratios {
                std::vector<double> rate;
                std::vector<double> cpu;
                void add(const Figures& a, const Figures& r)
                {
                    if (r.requestsPerSecond > 0)
                        rate.push_back(a.requestsPerSecond / r.requestsPerSecond);
                    if (a.cpuUsPerRequest >= 0 && r.cpuUsPerRequest > 0)
                        cpu.push_back(a.cpuUsPerRequest / r.cpuUsPerRequest);
                }
            };
            Ratios closingRatios;
            Ratios keptRatios;
            closingRatios.add(ours.closing, closing);
            keptRatios.add(ours.kept, kept);
            const int rounds = std::max(1, parser.value(roundsOption).toInt());
            for (int round = 1; round < rounds; ++round) {
                const Figures a = measured("", settings, kHealth, sources, false, false);
                const Figures r = measured("", *reference, kHealth, referenceSources, false, false);
                const Figures ak = measured("", settings, kKeptHealth, sources, true, false);
                const Figures rk = measured("", *reference, kKeptHealth, referenceSources, true, false);
                closingRatios.add(a, r);
                keptRatios.add(ak, rk);
            }
            auto ratio = [rounds](const char* name, const Ratios& ratios) {
                std::printf("%-22s req/s %.2fx the reference (goal at least 0.9x)", name,
                            ratios.rate.empty() ? 0.0 : percentile(ratios.rate, 50));
                if (!ratios.cpu.empty()) {
                    std::printf(", CPU/req %.2fx (goal at most 1.2x)", percentile(ratios.cpu, 50));
                }
                std::printf("; median of %d rounds, from %.2fx to %.2fx\n", rounds,
                            ratios.rate.empty() ? 0.0 : *std::min_element(ratios.rate.begin(), ratios.rate.end()),
                            ratios.rate.empty() ? 0.0 : *std::max_element(ratios.rate.begin(), ratios.rate.end()));
            };
            ratio("GET, new connections", closingRatios);
            ratio("GET, kept connection", keptRatios);
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    load.join();
    if (server) {
        std::printf("records created in process: %d\n", created.load());
        // A record's request crosses to the main thread once, in batches;
        // its answer is written there and nothing is handed back.
        const tt::AgentAPIHandOvers handOvers = server->handOvers();
        std::printf("hand-overs: %llu requests to the main thread in %llu wake-ups, %llu back to the socket thread\n",
                    static_cast<unsigned long long>(handOvers.requests), static_cast<unsigned long long>(handOvers.toOwner),
                    static_cast<unsigned long long>(handOvers.toServerThread));
    }
    return 0;
}
