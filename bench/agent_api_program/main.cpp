// agent_api_program [--runs N] [--creates C] [records ...]
//
// Starts the real program signed in on a private desktop with a busy user's
// records (1,000 and 10,000 unless given), with the agent API switched on and
// its bearer token in the keyring, and creates tasks through
// POST /v1/tasks on 127.0.0.1:32145 from this process:
//   p50      the median time of one create, 200 sent one after another on
//            one kept connection;
//   rate     creates per second from 4 clients, each on its own kept
//            connection, C creates in all (1,000 unless given);
//   CPU      the program's processor time (every thread, /proc/<pid>/stat)
//            per create during the rate phase.
// The sizes take turns within each of the N runs (5 unless given); each run
// starts a new program. Prints every run, then the medians with their
// spreads; the reference is the smallest size's figures (the goal: the
// largest within 1.3x of it, at most 5 ms p50 and at least 500 creates/s).
// The backend stand-in accepts every change the program pushes meanwhile.
// Each measurement runs in a process of its own (this program again, with
// --measure-one), so that each has one private desktop and its keyring.
#include "support/raw_http.h"

#include "platform/keyring/keychain_credential_store.h"
#include "support/harness/program_harness.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tt::test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr quint16 kPort = 32145;
const QByteArray kToken = "agent-api-program-bench-token";

QByteArray createRequest(int n)
{
    const QByteArray body = R"({"title":"Bench task )" + QByteArray::number(n) +
                            R"(","notes":"created by agent_api_program","priority":"low","tags":["bench"],"labels":["Work"]})";
    return "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

struct Figures {
    double p50Ms = -1;
    double createsPerSecond = -1;
    double cpuMsPerCreate = -1;
    int failures = 0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Clients on kept connections, `total` creates shared out among them; the
// latencies of every create.
std::vector<double> createOnKeptConnections(int clients, int total, int first, int& failures)
{
    std::vector<double> latencies;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            int failed = 0;
            int fd = tt::bench::connectLoopback(kPort, 20);
            QByteArray pending;
            for (int i = c; i < total; i += clients) {
                const auto t0 = Clock::now();
                const bool ok = fd >= 0 && tt::bench::sendAll(fd, createRequest(first + i)) && tt::bench::readOneAnswer(fd, pending);
                if (ok) {
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                } else {
                    ++failed;
                    if (fd >= 0)
                        ::close(fd);
                    fd = tt::bench::connectLoopback(kPort, 20);
                    pending.clear();
                }
            }
            if (fd >= 0)
                ::close(fd);
            std::lock_guard guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            failures += failed;
        });
    }
    for (auto& t : threads)
        t.join();
    return latencies;
}

bool healthAnswers()
{
    const int fd = tt::bench::connectLoopback(kPort, 20);
    if (fd < 0)
        return false;
    QByteArray pending;
    const bool ok = tt::bench::sendAll(fd, "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && tt::bench::readOneAnswer(fd, pending);
    ::close(fd);
    return ok;
}

std::optional<Figures> measureOnce(int records, int creates)
{
    QTemporaryDir home;
    const QProcessEnvironment extra = homeEnvironment(home.path());
    // The setting the program reads at start: the agent API is on.
    QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
    QFile settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[General]\norlin.agentAPIEnabled=true\n") < 0)
        return std::nullopt;
    settings.close();
    const auto run = SignedInProgram::start(
        [records](BackendStandIn& backend) {
            backend.addRows(realisticAccountDocument(records));
            runTask(tt::KeychainCredentialStore::agentAPIBearerToken()->saveToken(QString::fromLatin1(kToken)));
        },
        extra);
    if (!run)
        return std::nullopt;
    if (!run->waitForRecordPages(records, std::chrono::seconds(180)))
        return std::nullopt;
    if (!waitUntil([] { return healthAnswers(); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the agent API did not answer on port %u (another program holding it?)\n", unsigned(kPort));
        return std::nullopt;
    }
    // Settled: the pull is done and the store written.
    waitUntil([] { return false; }, std::chrono::seconds(3));

    Figures figures;
    int failures = 0;
    figures.p50Ms = median(createOnKeptConnections(1, 200, 0, failures));
    const qint64 pid = run->program->processId();
    const double cpuBefore = tt::bench::processCpuMs(pid);
    const auto t0 = Clock::now();
    const std::vector<double> latencies = createOnKeptConnections(4, creates, 200, failures);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = tt::bench::processCpuMs(pid) - cpuBefore;
    figures.createsPerSecond = double(latencies.size()) / seconds;
    figures.cpuMsPerCreate = latencies.empty() ? -1 : cpu / double(latencies.size());
    figures.failures = failures;
    run->program->stop();
    return figures;
}

void printSpread(const char* what, const std::vector<double>& values, const char* unit)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-16s median %9.2f %-9s [%.2f-%.2f]\n", what, median(values), unit, values.empty() ? -1 : *low,
                values.empty() ? -1 : *high);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    int runs = 5;
    int creates = 1000;
    std::vector<int> sizes;
    if (arguments.size() == 3 && arguments[0] == QStringLiteral("--measure-one")) {
        const auto figures = measureOnce(arguments[1].toInt(), arguments[2].toInt());
        if (!figures)
            return 1;
        std::printf("figures %.4f %.4f %.4f %d\n", figures->p50Ms, figures->createsPerSecond, figures->cpuMsPerCreate,
                    figures->failures);
        return 0;
    }
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QStringLiteral("--creates") && i + 1 < arguments.size())
            creates = std::max(1, arguments[++i].toInt());
        else if (!arguments[i].startsWith(QLatin1Char('-')))
            sizes.push_back(std::max(0, arguments[i].toInt()));
    }
    if (sizes.empty())
        sizes = {1000, 10000};
    std::printf("agent_api_program: the real program, POST /v1/tasks on port %u; %d runs, sizes taking turns\n",
                unsigned(kPort), runs);
    std::map<int, std::vector<Figures>> all;
    for (int r = 0; r < runs; ++r) {
        for (int size : sizes) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            one.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--measure-one"), QString::number(size), QString::number(creates)});
            one.waitForFinished(-1);
            const QByteArray out = one.readAllStandardOutput();
            const qsizetype at = out.lastIndexOf("figures ");
            if (at < 0 || one.exitCode() != 0) {
                std::fprintf(stderr, "the measurement at %d records failed\n", size);
                return 1;
            }
            const QList<QByteArray> words = out.mid(at).trimmed().split(' ');
            std::optional<Figures> figures = Figures{words.value(1).toDouble(), words.value(2).toDouble(),
                                                     words.value(3).toDouble(), words.value(4).toInt()};
            all[size].push_back(*figures);
            std::printf("run %d  %6d records: p50 %6.2f ms  %7.1f creates/s (4 kept connections)  program CPU %6.2f ms "
                        "per create  %d failed\n",
                        r + 1, size, figures->p50Ms, figures->createsPerSecond, figures->cpuMsPerCreate, figures->failures);
            std::fflush(stdout);
        }
    }
    std::map<int, std::vector<double>> p50, rate, cpu;
    for (const auto& [size, list] : all) {
        for (const Figures& f : list) {
            p50[size].push_back(f.p50Ms);
            rate[size].push_back(f.createsPerSecond);
            cpu[size].push_back(f.cpuMsPerCreate);
        }
        std::printf("%d records (%s):\n", size, size == sizes.front() ? "the reference" : "measured");
        printSpread("create p50", p50[size], "ms");
        printSpread("creates/s", rate[size], "/s");
        printSpread("program CPU", cpu[size], "ms/create");
    }
    const int reference = sizes.front();
    for (int size : sizes) {
        if (size == reference)
            continue;
        std::printf("%d against %d records (goal within 1.3x; at most 5 ms p50, at least 500/s): p50 %.2fx, "
                    "creates/s %.2fx, CPU per create %.2fx\n",
                    size, reference, median(p50[size]) / median(p50[reference]),
                    median(rate[size]) / median(rate[reference]), median(cpu[size]) / median(cpu[reference]));
    }
    return 0;
}
