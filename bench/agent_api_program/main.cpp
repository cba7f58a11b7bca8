// agent_api_program [--runs N] [--creates C] [--states S,...] [records ...]
//
// Starts the real program signed in on a private desktop with a busy user's
// records (1,000 and 10,000 unless given), with the agent API switched on and
// its bearer token in the keyring, and creates tasks through
// POST /v1/tasks on 127.0.0.1:32145 from this process:
//   p50      the median time of one create, 200 sent one after another on
//            one kept connection;
//   rate     creates per second from 4 clients, each on its own kept
//            connection, C creates in all (1,000 unless given), with the
//            90th and 99th percentiles of their times;
//   CPU      the program's processor time (every thread, /proc/<pid>/stat)
//            per create during the rate phase;
//   held     with sync on, the time from the last answer until the
//            backend stand-in holds every record created.
// Each size is measured in four states (all unless --states names some of
// "shown-sync", "shown-nosync", "hidden-sync", "hidden-nosync"): the main
// window with the library shown or closed, and sync switched on or off.
// Sizes and states take turns within each of the N runs (5 unless given);
// each measurement starts a new program. Beside them, in the same turns, a
// minimal durable server (append the body to a file and fdatasync it, per
// create) answers the same clients: what a create costs at the least.
// Prints every run, then the medians with their spreads, and the library
// shown and hidden side by side for each size and sync setting; the reference is
// the smallest size's figures (the goal: the largest within 1.3x of it, at
// most 5 ms p50 and at least 500 creates/s; the library shown within 1.5x of
// hidden). The backend stand-in accepts every change the program pushes and
// answers as the backend does.
// Each measurement runs in a process of its own (this program again, with
// --measure-one), so that each has one private desktop and its keyring.
#include "support/durable_server.h"
#include "support/raw_http.h"

#include "platform/keyring/keychain_credential_store.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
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
const QStringList kStates{QStringLiteral("shown-sync"), QStringLiteral("shown-nosync"), QStringLiteral("hidden-sync"),
                          QStringLiteral("hidden-nosync")};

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
    double p90Ms = -1;
    double p99Ms = -1;
    double cpuMsPerCreate = -1;
    double heldMs = -1;
    int failures = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

// Clients on kept connections to `port`, `total` creates shared out among
// them; the latencies of every create, and when the last answer came. The
// calling thread runs its event loop meanwhile (the backend stand-in lives
// there).
std::vector<double> createOnKeptConnections(quint16 port, int clients, int total, int first, int& failures,
                                            Clock::time_point* lastAnswer = nullptr)
{
    std::vector<double> latencies;
    std::mutex lock;
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    Clock::time_point last = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            int failed = 0;
            int fd = tt::bench::connectLoopback(port, 20);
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
                    fd = tt::bench::connectLoopback(port, 20);
                    pending.clear();
                }
            }
            const auto end = Clock::now();
            if (fd >= 0)
                ::close(fd);
            std::lock_guard guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            failures += failed;
            last = std::max(last, end);
            ++finished;
        });
    }
    waitUntil([&] { return finished.load() == clients; }, std::chrono::hours(1));
    for (auto& t : threads)
        t.join();
    if (lastAnswer)
        *lastAnswer = last;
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

// Brings the main window, with its library, into view or closes it.
bool showMainWindow(SignedInProgram& run, bool shown)
{
    XProbe& probe = *run.probe;
    const qint64 pid = run.program->processId();
    if (shown) {
        if (!probe.isShown(kMainTitle, pid))
            run.program->startAgain({});
        return waitUntil([&] { return probe.isShown(kMainTitle, pid); }, std::chrono::seconds(30));
    }
    if (const auto window = probe.findWindow(kMainTitle, pid); window && probe.isShown(kMainTitle, pid)) {
        probe.activate(*window);
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        probe.pressKeys(QStringLiteral("alt+F4"));
    }
    return waitUntil([&] { return !probe.isShown(kMainTitle, pid); }, std::chrono::seconds(30));
}

std::optional<Figures> measureOnce(int records, int creates, const QString& state)
{
    const bool shown = state.startsWith(QLatin1String("shown"));
    const bool sync = !state.endsWith(QLatin1String("nosync"));
    QTemporaryDir home;
    const QProcessEnvironment extra = homeEnvironment(home.path());
    // The settings the program reads at start: the agent API is on, and
    // sync as the state asks.
    QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
    QFile settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
    const QByteArray text = QByteArray("[General]\norlin.agentAPIEnabled=true\norlin.cloudSyncEnabled=") +
                            (sync ? "true" : "false") + "\n";
    if (!settings.open(QIODevice::WriteOnly) || settings.write(text) < 0)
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
    // Sync switched off still lets the account's first pull through.
    if (!run->waitForRecordPages(records, std::chrono::seconds(180)))
        return std::nullopt;
    if (!waitUntil([] { return healthAnswers(); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the agent API did not answer on port %u (another program holding it?)\n", unsigned(kPort));
        return std::nullopt;
    }
    if (!showMainWindow(*run, shown)) {
        std::fprintf(stderr, "the main window could not be %s\n", shown ? "shown" : "closed");
        return std::nullopt;
    }
    // Settled: the pull is done and the store written.
    waitUntil([] { return false; }, std::chrono::seconds(3));

    const std::size_t rowsBefore = run->backend.rows.size();
    Figures figures;
    int failures = 0;
    figures.p50Ms = median(createOnKeptConnections(kPort, 1, 200, 0, failures));
    const qint64 pid = run->program->processId();
    const double cpuBefore = tt::bench::processCpuMs(pid);
    const auto t0 = Clock::now();
    Clock::time_point lastAnswer;
    const std::vector<double> latencies = createOnKeptConnections(kPort, 4, creates, 200, failures, &lastAnswer);
    const double seconds = std::chrono::duration<double>(lastAnswer - t0).count();
    const double cpu = tt::bench::processCpuMs(pid) - cpuBefore;
    figures.createsPerSecond = double(latencies.size()) / seconds;
    figures.p90Ms = percentile(latencies, 0.9);
    figures.p99Ms = percentile(latencies, 0.99);
    figures.cpuMsPerCreate = latencies.empty() ? -1 : cpu / double(latencies.size());
    figures.failures = failures;
    if (sync) {
        const std::size_t wanted = rowsBefore + std::size_t(200 + creates - failures);
        if (waitUntil([&] { return run->backend.rows.size() >= wanted; }, std::chrono::seconds(120)))
            figures.heldMs = std::chrono::duration<double, std::milli>(Clock::now() - lastAnswer).count();
        else
            std::fprintf(stderr, "the backend holds %zu of %zu records 120 s after the last answer\n",
                         run->backend.rows.size() - rowsBefore, wanted - rowsBefore);
    }
    run->program->stop();
    return figures;
}

// The same clients against the minimal durable server.
Figures measureDurableServer(int creates)
{
    Figures figures;
    QTemporaryDir dir;
    tt::bench::DurableAppendServer server(dir.filePath(QStringLiteral("creates.log")));
    if (server.port() == 0)
        return figures;
    int failures = 0;
    figures.p50Ms = median(createOnKeptConnections(server.port(), 1, 200, 0, failures));
    const auto t0 = Clock::now();
    Clock::time_point lastAnswer;
    const std::vector<double> latencies = createOnKeptConnections(server.port(), 4, creates, 200, failures, &lastAnswer);
    figures.createsPerSecond = double(latencies.size()) / std::chrono::duration<double>(lastAnswer - t0).count();
    figures.p90Ms = percentile(latencies, 0.9);
    figures.p99Ms = percentile(latencies, 0.99);
    figures.heldMs = 0;
    figures.failures = failures;
    return figures;
}

void printSpread(const char* what, const std::vector<double>& values, const char* unit)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("    %-14s median %9.2f %-9s [%.2f-%.2f]\n", what, median(values), unit, values.empty() ? -1 : *low,
                values.empty() ? -1 : *high);
}

void printRun(int run, const QString& what, const Figures& f)
{
    std::printf("run %d  %-28s p50 %6.2f ms  %7.1f creates/s  p90 %6.2f  p99 %6.2f ms  CPU %6.2f ms/create  "
                "held %7.0f ms  %d failed\n",
                run, qPrintable(what), f.p50Ms, f.createsPerSecond, f.p90Ms, f.p99Ms, f.cpuMsPerCreate, f.heldMs,
                f.failures);
    std::fflush(stdout);
}

void printSummary(const QString& what, const std::vector<Figures>& list)
{
    std::vector<double> p50, rate, p90, p99, cpu, held;
    for (const Figures& f : list) {
        p50.push_back(f.p50Ms);
        rate.push_back(f.createsPerSecond);
        p90.push_back(f.p90Ms);
        p99.push_back(f.p99Ms);
        cpu.push_back(f.cpuMsPerCreate);
        held.push_back(f.heldMs);
    }
    std::printf("  %s (%zu runs):\n", qPrintable(what), list.size());
    printSpread("create p50", p50, "ms");
    printSpread("creates/s", rate, "/s");
    printSpread("burst p90", p90, "ms");
    printSpread("burst p99", p99, "ms");
    printSpread("program CPU", cpu, "ms/create");
    printSpread("backend holds", held, "ms after");
}

// A median with its spread, in a column of the side-by-side table.
QString spreadCell(const std::vector<double>& values)
{
    if (values.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 [%2-%3]").arg(median(values), 0, 'f', 2).arg(*low, 0, 'f', 1).arg(*high, 0, 'f', 1);
}

// The two window states of one size and sync setting next to each other:
// the latency percentiles and CPU per create, with the shown/hidden ratios
// of the medians below them.
void printSideBySide(const std::map<std::pair<int, QString>, std::vector<Figures>>& all, int size, const QString& sync)
{
    const auto values = [&](const QString& state, double Figures::*field) {
        std::vector<double> found;
        if (const auto it = all.find({size, state}); it != all.end())
            for (const Figures& f : it->second)
                found.push_back(f.*field);
        return found;
    };
    const std::pair<const char*, double Figures::*> columns[] = {
        {"create p50 ms", &Figures::p50Ms}, {"burst p90 ms", &Figures::p90Ms}, {"burst p99 ms", &Figures::p99Ms},
        {"CPU ms/create", &Figures::cpuMsPerCreate}};
    std::printf("  %d records, sync %s:\n    %-8s", size, sync == QLatin1String("sync") ? "on" : "off", "");
    for (const auto& column : columns)
        std::printf("  %-22s", column.first);
    std::printf("\n");
    for (const char* state : {"shown", "hidden"}) {
        std::printf("    %-8s", state);
        for (const auto& column : columns)
            std::printf("  %-22s", qPrintable(spreadCell(values(QLatin1String(state) + u'-' + sync, column.second))));
        std::printf("\n");
    }
    std::printf("    %-8s", "ratio");
    for (const auto& column : columns) {
        const std::vector<double> shown = values(QStringLiteral("shown-") + sync, column.second);
        const std::vector<double> hidden = values(QStringLiteral("hidden-") + sync, column.second);
        std::printf("  %-22s", shown.empty() || hidden.empty()
                                   ? "-"
                                   : qPrintable(QStringLiteral("%1x").arg(median(shown) / median(hidden), 0, 'f', 2)));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    int runs = 5;
    int creates = 1000;
    std::vector<int> sizes;
    QStringList states = kStates;
    if (arguments.size() == 4 && arguments[0] == QStringLiteral("--measure-one")) {
        const auto f = measureOnce(arguments[1].toInt(), arguments[2].toInt(), arguments[3]);
        if (!f)
            return 1;
        std::printf("figures %.4f %.4f %.4f %.4f %.4f %.4f %d\n", f->p50Ms, f->createsPerSecond, f->p90Ms, f->p99Ms,
                    f->cpuMsPerCreate, f->heldMs, f->failures);
        return 0;
    }
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QStringLiteral("--creates") && i + 1 < arguments.size())
            creates = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QStringLiteral("--states") && i + 1 < arguments.size())
            states = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (!arguments[i].startsWith(QLatin1Char('-')))
            sizes.push_back(std::max(0, arguments[i].toInt()));
    }
    for (const QString& state : states) {
        if (!kStates.contains(state)) {
            std::fprintf(stderr, "unknown state %s (one of %s)\n", qPrintable(state), qPrintable(kStates.join(u',')));
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {1000, 10000};
    std::printf("agent_api_program: the real program, POST /v1/tasks on port %u; %d runs, sizes and states taking "
                "turns with a durable append server\n",
                unsigned(kPort), runs);
    std::map<std::pair<int, QString>, std::vector<Figures>> all;
    std::vector<Figures> durable;
    for (int r = 0; r < runs; ++r) {
        durable.push_back(measureDurableServer(creates));
        printRun(r + 1, QStringLiteral("durable append server"), durable.back());
        for (int size : sizes) {
            for (const QString& state : states) {
                QProcess one;
                one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                one.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure-one"), QString::number(size),
                                                                   QString::number(creates), state});
                one.waitForFinished(-1);
                const QByteArray out = one.readAllStandardOutput();
                const qsizetype at = out.lastIndexOf("figures ");
                if (at < 0 || one.exitCode() != 0) {
                    std::fprintf(stderr, "the measurement at %d records, %s, failed\n", size, qPrintable(state));
                    continue;
                }
                const QList<QByteArray> words = out.mid(at).trimmed().split(' ');
                const Figures f{words.value(1).toDouble(), words.value(2).toDouble(), words.value(3).toDouble(),
                                words.value(4).toDouble(), words.value(5).toDouble(), words.value(6).toDouble(),
                                words.value(7).toInt()};
                all[{size, state}].push_back(f);
                printRun(r + 1, QStringLiteral("%1 records %2").arg(size).arg(state), f);
            }
        }
    }
    std::printf("medians [lowest-highest]:\n");
    printSummary(QStringLiteral("durable append server (append + fdatasync per create)"), durable);
    for (const auto& [key, list] : all)
        printSummary(QStringLiteral("%1 records, %2").arg(key.first).arg(key.second), list);
    const int reference = sizes.front();
    const auto medianOf = [&](int size, const QString& state, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : all[{size, state}])
            values.push_back(f.*field);
        return median(values);
    };
    for (const QString& state : states) {
        for (int size : sizes) {
            if (size == reference)
                continue;
            std::printf("%s, %d against %d records (goal within 1.3x): p50 %.2fx, creates/s %.2fx, CPU per create "
                        "%.2fx\n",
                        qPrintable(state), size, reference,
                        medianOf(size, state, &Figures::p50Ms) / medianOf(reference, state, &Figures::p50Ms),
                        medianOf(size, state, &Figures::createsPerSecond) /
                            medianOf(reference, state, &Figures::createsPerSecond),
                        medianOf(size, state, &Figures::cpuMsPerCreate) /
                            medianOf(reference, state, &Figures::cpuMsPerCreate));
        }
    }
    std::printf("the library shown and hidden side by side, medians [lowest-highest] of %d runs:\n", runs);
    for (const QString& sync : {QStringLiteral("sync"), QStringLiteral("nosync")}) {
        if (states.contains(QStringLiteral("shown-") + sync) || states.contains(QStringLiteral("hidden-") + sync))
            for (int size : sizes)
                printSideBySide(all, size, sync);
    }
    for (const QString& sync : {QStringLiteral("sync"), QStringLiteral("nosync")}) {
        const QString shown = QStringLiteral("shown-") + sync;
        const QString hidden = QStringLiteral("hidden-") + sync;
        if (!states.contains(shown) || !states.contains(hidden))
            continue;
        for (int size : sizes) {
            std::printf("library shown against hidden, %s, %d records (goal within 1.5x): p50 %.2fx, p99 %.2fx\n",
                        qPrintable(sync), size,
                        medianOf(size, shown, &Figures::p50Ms) / medianOf(size, hidden, &Figures::p50Ms),
                        medianOf(size, shown, &Figures::p99Ms) / medianOf(size, hidden, &Figures::p99Ms));
        }
    }
    return 0;
}
