// agent_api_health [--runs N] [--seconds S] [--records R] [--server-cpus LIST] [--client-cpus LIST]
//
// GET /v1/health of the real program's agent API, against nginx as the
// reference: nginx serves the same small JSON answer on another loopback
// port from a throw-away configuration, with worker_processes 1 (one worker
// under its master), so that one process of each does the serving.
//
// The program runs signed in on a private desktop with R records (1,000
// unless given) and its agent API on 127.0.0.1:32145. wrk, from its own
// process, loads each server in turn:
//   kept  wrk -t2 -c8 -dS s: eight kept connections;
//   new   the same with "Connection: close": a new connection per request.
// Both servers are pinned to the same CPUs (every thread, taskset; CPU 1
// unless given) and wrk to others (2,3 unless given). A server's CPU is the
// user and system time of every one of its processes (/proc/<pid>/stat, the
// program's children and nginx's master and worker included), read before
// and after each load; CPU per request is that over wrk's request count.
// N rounds (5 unless given) interleave the two servers, the one that goes
// first alternating; prints every measurement, then medians with their
// spreads (lowest-highest) and the program-to-nginx ratios of each round.
// The goal: at least 0.9x nginx's rate, at most 1.2x its CPU per request.
#include "support/raw_http.h"

#include "core/base/loopback_sockets.h"
#include "platform/keyring/keychain_credential_store.h"
#include "support/harness/program_harness.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tt::test;

namespace {

// The port is fixed for the whole run, so main first waits until nothing listens here and later
// checks that the listener's socket belongs to the program it started.
constexpr quint16 kProgramPort = 32145;
// Saved as the agent API's bearer token during start-up. Neither healthAnswer nor the wrk command
// line sends it, so the measured requests carry no Authorization header.
const QByteArray kToken = "agent-api-health-bench-token";
// Used twice: nginx is configured to return exactly these 30 bytes, and healthAnswer accepts an
// answer from either server only if it ends with them. If the program's health body changes, this
// must change too, or the start-up wait runs out after 30 seconds. The text sits between single
// quotes in the nginx configuration, so it must not contain one.
const QByteArray kHealthBody = R"({"status":"ok","version":"v1"})";

struct Options {
    int runs = 5;
    int seconds = 5;
    int records = 1000;
    // Both CPU lists go unchanged to taskset -c, so its own syntax applies, including ranges such
    // as 2-3. Overlapping lists would make wrk and the servers compete for the same CPU.
    QString serverCpus = QStringLiteral("1");
    QString clientCpus = QStringLiteral("2,3");
};

// ---- processes and their CPU ------------------------------------------------

struct ProcessTimes {
    // CPU time totalled since the processes began. A single reading says little; callers subtract
    // an earlier reading of the same tree.
    double cpuMs = 0;
    int processes = 0;
};

// The user and system time of `root` and of every process below it.
ProcessTimes treeTimes(qint64 root)
{
    // All of /proc is read before the walk, because a child's entry can be listed before or after
    // its parent's. The map goes from parent pid to child pid, so the tree below root can then be
    // followed in memory.
    std::multimap<qint64, qint64> children;
    std::map<qint64, double> ticks;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process can end between the listing and this open; it is then left out of the reading.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name in parentheses may hold spaces: fields count from its end.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Counted from the process state, which follows the closing parenthesis, index 1 is the
        // parent pid, and 11 and 12 are user and system time in clock ticks. Index 12 therefore
        // has to exist.
        if (fields.size() < 13)
            continue;
        children.emplace(fields[1].toLongLong(), pid);
        ticks[pid] = fields[11].toDouble() + fields[12].toDouble();
    }
    ProcessTimes times;
    std::vector<qint64> pending{root};
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        // A pid without a reading adds neither time nor a process, so a root that is gone yields
        // zero for both.
        if (!ticks.count(pid))
            continue;
        ++times.processes;
        // Ticks become milliseconds through the system's tick rate: at 100 ticks per second, 250
        // ticks are 2,500 ms. One tick is then 10 ms, which is the finest step a reading can show.
        times.cpuMs += ticks[pid] * 1000.0 / double(::sysconf(_SC_CLK_TCK));
        const auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it)
            pending.push_back(it->second);
    }
    return times;
}

// Lists root and its descendants with the same walk as treeTimes, always parents before their
// children: root 100 with children 110 and 120 gives 100, 120, 110. Root is in the list even when
// its stat entry could not be read, so pin then fails on it instead of silently doing nothing.
std::vector<qint64> treePids(qint64 root)
{
    std::vector<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::multimap<qint64, qint64> children;
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toLongLong(), pid);
    }
    std::vector<qint64> pending{root};
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        pids.push_back(pid);
        const auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it)
            pending.push_back(it->second);
    }
    return pids;
}

// Every thread of every process of the tree, on `cpus`; threads made later
// inherit it from their makers.
bool pin(qint64 root, const QString& cpus)
{
    // The list is taken once, before the first taskset call. A failure stops at that process and
    // leaves the earlier ones pinned; main ends the run in that case.
    for (const qint64 pid : treePids(root)) {
        QProcess taskset;
        taskset.start(QStringLiteral("taskset"), {QStringLiteral("-a"), QStringLiteral("-p"), QStringLiteral("-c"), cpus,
                                                  QString::number(pid)});
        // waitForFinished also returns false when taskset could not be started, so a missing tool
        // is reported here as well.
        if (!taskset.waitForFinished(10000) || taskset.exitCode() != 0) {
            std::fprintf(stderr, "taskset could not pin process %lld to CPUs %s\n", qlonglong(pid), qPrintable(cpus));
            return false;
        }
    }
    return true;
}

// Waits for `process` while this thread's events go on: the backend
// stand-in the program talks to lives on them.
bool waitWithEvents(QProcess& process, std::chrono::milliseconds timeout)
{
    // A process that has already ended will not emit finished again, and the loop below would then
    // sit until the timeout.
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // The timer and the finished signal both quit the loop, so the process state read afterwards
    // decides which of the two happened. On a timeout the process is still running and the result
    // is false.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

// ---- one raw request, to check and show each server's answer -----------------

// The whole answer to one GET /v1/health, as wrk sends it; empty when none.
QByteArray healthAnswer(quint16 port)
{
    const int fd = tt::bench::connectLoopback(port, 5);
    if (fd < 0)
        return {};
    const QByteArray request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    QByteArray answer;
    // If the request does not go out whole, reading is skipped, answer stays empty, and the caller
    // sees the same result as for no answer.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char chunk[4096];
        for (;;) {
            // The connection is kept open by the server, so the end of the answer has to be worked
            // out from its head; waiting for a close would stall. The head is searched again after
            // every chunk because it may arrive in pieces.
            const qsizetype headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QByteArray head = answer.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype end = at < 0 ? -1 : head.indexOf('\r', at);
                // The head was put in lower case, so any spelling of the header matches; 15 is the
                // length of "content-length:". When it is the last header there is no '\r' after
                // it and the rest of the head is taken. Without the header the length is 0, the
                // answer is cut after its head, and the final check on the body rejects it.
                const qsizetype length = at < 0 ? 0 : head.mid(at + 15, end < 0 ? -1 : end - at - 15).trimmed().toLongLong();
                if (answer.size() >= headEnd + 4 + length) {
                    answer.truncate(headEnd + 4 + length);
                    break;
                }
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // A close, an error or a timeout before the whole body is in discards what was read,
            // so a partial answer never counts.
            if (n <= 0) {
                answer.clear();
                break;
            }
            answer.append(chunk, n);
        }
    }
    ::close(fd);
    // Status and body must both match, so a different service on the port is treated like no
    // answer. main and Nginx::start rely on this when they poll for readiness.
    return answer.startsWith("HTTP/1.1 200") && answer.endsWith(kHealthBody) ? answer : QByteArray();
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back. The
// result is 0 when either call fails, and Nginx::start refuses that value.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// ---- the reference ----------------------------------------------------------

class Nginx {
public:
    bool start(const QString& cpus)
    {
        port_ = freePort();
        const QString dir = folder_.path();
        // Each arg call replaces the lowest-numbered marker left, everywhere it occurs: first the
        // folder, then the port, then the body. The order of the three calls must follow the
        // marker numbers. The pid file, error log and temporary paths all point into the
        // throw-away folder, so nothing is written to the system's nginx directories.
        const QString conf = QStringLiteral(
                                 "worker_processes 1;\n"
                                 "master_process on;\n"
                                 "daemon off;\n"
                                 "pid %1/nginx.pid;\n"
                                 "error_log %1/error.log;\n"
                                 "events { worker_connections 1024; }\n"
                                 "http {\n"
                                 "  access_log off;\n"
                                 "  server_tokens off;\n"
                                 // Kept connections stay kept, as the program keeps them.
                                 "  keepalive_requests 1000000000;\n"
                                 "  keepalive_timeout 60s;\n"
                                 "  client_body_temp_path %1/body;\n"
                                 "  proxy_temp_path %1/proxy;\n"
                                 "  fastcgi_temp_path %1/fastcgi;\n"
                                 "  uwsgi_temp_path %1/uwsgi;\n"
                                 "  scgi_temp_path %1/scgi;\n"
                                 "  server {\n"
                                 "    listen 127.0.0.1:%2;\n"
                                 "    location = /v1/health {\n"
                                 "      default_type \"application/json; charset=utf-8\";\n"
                                 "      add_header Cache-Control no-store;\n"
                                 "      return 200 '%3';\n"
                                 "    }\n"
                                 "  }\n"
                                 "}\n")
                                 .arg(dir)
                                 .arg(port_)
                                 .arg(QString::fromLatin1(kHealthBody));
        QFile file(dir + QStringLiteral("/nginx.conf"));
        if (!port_ || !file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0)
            return false;
        // Closing flushes the buffered text; nginx reads the file as soon as it starts.
        file.close();
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // taskset replaces itself with nginx, so the process id kept here is the nginx master's.
        // The worker is forked from it and inherits the CPU list, which is why only the program
        // needs pin. With "daemon off" the master stays this object's child and can be ended by
        // the destructor.
        process_.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cpus, QStringLiteral("nginx"), QStringLiteral("-p"),
                                                   dir, QStringLiteral("-e"), dir + QStringLiteral("/error.log"),
                                                   QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf")});
        if (!process_.waitForStarted(10000))
            return false;
        // A started process may not be listening yet, so start succeeds only once the expected
        // answer comes back.
        const bool up = waitUntil([this] { return !healthAnswer(port_).isEmpty(); }, std::chrono::seconds(10));
        if (!up) {
            QFile log(dir + QStringLiteral("/error.log"));
            log.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "nginx did not answer on port %u:\n%s\n", unsigned(port_), log.readAll().constData());
        }
        return up;
    }

    ~Nginx()
    {
        // Ends nginx before the members are destroyed, since the folder holding its configuration
        // and logs is removed with them. It gets 10 seconds to leave on the terminate request
        // before it is killed.
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }

    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }

private:
    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
};

QString nginxVersion()
{
    // nginx prints its version on standard error, in the form "nginx version: nginx/...", and the
    // part after the last slash is kept. If nginx cannot be run, the result is empty and only the
    // printed heading is affected.
    QProcess nginx;
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-v")});
    nginx.waitForFinished(10000);
    return QString::fromLocal8Bit(nginx.readAllStandardError()).trimmed().section(u'/', -1);
}

// ---- the load ---------------------------------------------------------------

struct Load {
    qint64 requests = 0;
    double seconds = 0;
    qint64 errors = 0;  // socket errors other than the server's own closes
    qint64 non2xx = 0;
    double serverCpuMs = 0;
    double clientCpuMs = 0;
    // Both figures fall back to 0 instead of dividing by zero. For example, 2,500 ms of server CPU
    // over 200,000 requests is 12.5 us per request.
    double rate() const { return seconds > 0 ? double(requests) / seconds : 0; }
    double cpuUsPerRequest() const { return requests > 0 ? serverCpuMs * 1000.0 / double(requests) : 0; }
};

// RUSAGE_CHILDREN covers children that have ended and been waited for, so the program and nginx,
// still running during a load, add nothing. The difference around one wrk run is therefore wrk's
// own CPU time. User 1.25 s and system 0.5 s give 1,000 + 750 = 1,750 ms.
double childrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

std::optional<Load> runWrk(const Options& options, qint64 serverPid, quint16 port, bool newConnections, int seconds)
{
    // The first -c belongs to taskset and takes the CPU list; -c8, after the word wrk, is wrk's
    // connection count.
    QStringList arguments{QStringLiteral("-c"), options.clientCpus, QStringLiteral("wrk"), QStringLiteral("-t2"),
                          QStringLiteral("-c8"), QStringLiteral("-d%1s").arg(seconds)};
    if (newConnections)
        arguments << QStringLiteral("-H") << QStringLiteral("Connection: close");
    arguments << QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port);
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    // Both readings come before wrk starts, so the server's work for the first connections is
    // included.
    const ProcessTimes before = treeTimes(serverPid);
    const double clientBefore = childrenCpuMs();
    wrk.start(QStringLiteral("taskset"), arguments);
    // The limit is a minute beyond the load itself. The wait has to keep events running, because
    // the program may talk to its backend on this thread while it is under load.
    if (!wrk.waitForStarted(10000) || !waitWithEvents(wrk, std::chrono::seconds(seconds + 60))) {
        std::fprintf(stderr, "wrk did not run\n");
        return std::nullopt;
    }
    // Read before wrk's output is parsed, so that as little of the server's later idle time as
    // possible falls into the load.
    const ProcessTimes after = treeTimes(serverPid);
    const QString output = QString::fromLocal8Bit(wrk.readAll());
    if (wrk.exitCode() != 0) {
        std::fprintf(stderr, "wrk failed:\n%s\n", qPrintable(output));
        return std::nullopt;
    }
    Load load;
    load.serverCpuMs = after.cpuMs - before.cpuMs;
    load.clientCpuMs = childrenCpuMs() - clientBefore;
    const auto match = [&output](const QString& pattern) {
        return QRegularExpression(pattern).match(output);
    };
    // In the unit, "ms" has to be tried before "m"; the other way round, milliseconds would be
    // taken for minutes.
    const auto total = match(QStringLiteral("(\\d+) requests in ([0-9.]+)(us|ms|s|m)"));
    if (!total.hasMatch()) {
        std::fprintf(stderr, "wrk said:\n%s\n", qPrintable(output));
        return std::nullopt;
    }
    load.requests = total.captured(1).toLongLong();
    // The duration is turned into seconds: "1.10m" becomes 66, "5.01s" stays 5.01. The measured
    // duration is used for the rate rather than the requested one.
    const double scale = total.captured(3) == u"us" ? 1e-6 : total.captured(3) == u"ms" ? 1e-3 : total.captured(3) == u"m" ? 60 : 1;
    load.seconds = total.captured(2).toDouble() * scale;
    // wrk prints this line only when there were socket errors, so no match leaves the count at 0.
    // The same holds for the non-2xx line below.
    if (const auto errors = match(QStringLiteral("connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)")); errors.hasMatch()) {
        // wrk counts a server's close after a "Connection: close" answer as a
        // read error; only the others are failures.
        load.errors = errors.captured(1).toLongLong() + errors.captured(3).toLongLong() + errors.captured(4).toLongLong() +
                      (newConnections ? 0 : errors.captured(2).toLongLong());
    }
    if (const auto non2xx = match(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")); non2xx.hasMatch())
        load.non2xx = non2xx.captured(1).toLongLong();
    return load;
}

// ---- figures ----------------------------------------------------------------

double median(std::vector<double> values)
{
    // The vector is taken by value, so sorting leaves the caller's round order alone. An even
    // count averages the two middle values: 3, 1, 2, 10 gives 2.5.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString spread(const std::vector<double>& values, int decimals)
{
    if (values.empty())
        return QStringLiteral("-");
    // The rounds 1.04, 0.96 and 1.00 with two decimals become "1.00 [0.96-1.04]".
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 [%2-%3]")
        .arg(median(values), 0, 'f', decimals)
        .arg(*low, 0, 'f', decimals)
        .arg(*high, 0, 'f', decimals);
}

std::optional<Options> parse(const QStringList& arguments)
{
    Options options;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Text that is not a number converts to 0, so it ends up as the lower bound: 1 for runs
        // and seconds, 0 for records. An option given last without its value fails every branch
        // and leads to the usage message.
        if (a == u"--runs" && hasValue)
            options.runs = std::max(1, arguments[++i].toInt());
        else if (a == u"--seconds" && hasValue)
            options.seconds = std::max(1, arguments[++i].toInt());
        else if (a == u"--records" && hasValue)
            options.records = std::max(0, arguments[++i].toInt());
        else if (a == u"--server-cpus" && hasValue)
            options.serverCpus = arguments[++i];
        else if (a == u"--client-cpus" && hasValue)
            options.clientCpus = arguments[++i];
        else {
            std::fprintf(stderr, "usage: agent_api_health [--runs N] [--seconds S] [--records R] [--server-cpus LIST] "
                                 "[--client-cpus LIST]\n");
            return std::nullopt;
        }
    }
    return options;
}

struct Server {
    // Also the key under which main files results, so it must be spelled "program" or "nginx" as
    // in the lookups there.
    const char* name;
    qint64 pid;
    quint16 port;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto parsed = parse(application.arguments().mid(1));
    if (!parsed)
        return 2;
    const Options options = *parsed;

    // Another program (a second bench, say) on the agent API's port would be
    // measured in the program's place.
    if (!waitUntil([] { return !tt::loopback::listenerOn(kProgramPort); }, std::chrono::minutes(10))) {
        std::fprintf(stderr, "port %u stays taken by another program\n", unsigned(kProgramPort));
        return 1;
    }

    // Declared before the running program, so it is destroyed after it and the program's home
    // folder exists for as long as the program does.
    QTemporaryDir home;
    const QProcessEnvironment extra = homeEnvironment(home.path());
    // The setting the program reads at start: the agent API is on.
    QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
    QFile settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("[General]\norlin.agentAPIEnabled=true\n") < 0)
        return 1;
    // The text must reach the disk before the program starts, and closing the file flushes it.
    settings.close();
    const int records = options.records;
    const auto run = SignedInProgram::start(
        [records](BackendStandIn& backend) {
            backend.addRows(realisticAccountDocument(records));
            runTask(tt::KeychainCredentialStore::agentAPIBearerToken()->saveToken(QString::fromLatin1(kToken)));
        },
        extra);
    if (!run || !run->waitForRecordPages(records, std::chrono::seconds(180)))
        return 1;
    if (!waitUntil([] { return !healthAnswer(kProgramPort).isEmpty(); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the program's agent API did not answer on port %u\n", unsigned(kProgramPort));
        return 1;
    }
    const qint64 programPid = run->program->processId();
    const auto listener = tt::loopback::listenerOn(kProgramPort);
    // An answer alone does not show who sent it: another process could have taken the port after
    // the wait above. Comparing the socket's inode with those the program holds settles it.
    if (!listener || !tt::loopback::processHoldsSocket(programPid, listener->inode)) {
        std::fprintf(stderr, "another process answers on port %u\n", unsigned(kProgramPort));
        return 1;
    }
    Nginx nginx;
    // nginx is started already pinned, while the program is pinned only now, after its start-up
    // and record download have run on whatever CPUs it was given.
    if (!nginx.start(options.serverCpus) || !pin(programPid, options.serverCpus))
        return 1;
    // Settled: the pull is done and the store written.
    waitUntil([] { return false; }, std::chrono::seconds(3));

    // Pids and ports are copied here, so this has to follow nginx.start: before it there is no
    // process id and the port is 0.
    const Server program{"program", programPid, kProgramPort};
    const Server reference{"nginx", nginx.pid(), nginx.port()};
    std::printf("agent_api_health: GET /v1/health of the real program (agent API on 127.0.0.1:%u, signed in, %d records)\n"
                "  against the reference nginx %s (worker_processes 1: one worker and its master, on 127.0.0.1:%u)\n",
                unsigned(kProgramPort), options.records, qPrintable(nginxVersion()), unsigned(nginx.port()));
    std::printf("  load: wrk -t2 -c8 -d%ds in its own process on CPUs %s; both servers pinned to CPUs %s (taskset, "
                "every thread)\n",
                options.seconds, qPrintable(options.clientCpus), qPrintable(options.serverCpus));
    std::printf("  CPU: user+system time of every process of each server (/proc/<pid>/stat; program %d processes, "
                "nginx %d), before and after each load\n",
                treeTimes(programPid).processes, treeTimes(nginx.pid()).processes);
    for (const Server& server : {program, reference}) {
        const QByteArray answer = healthAnswer(server.port);
        // The head size includes the blank line's four bytes, hence the + 4, so total minus head
        // is the body.
        std::printf("  %-7s answer: %lld bytes (%lld of head)\n", server.name, qlonglong(answer.size()),
                    qlonglong(answer.indexOf("\r\n\r\n") + 4));
    }
    {
        // Both trees are read around one shared wait as long as a load, which shows how much
        // background CPU may be contained in each load's figure.
        const ProcessTimes p0 = treeTimes(programPid), n0 = treeTimes(nginx.pid());
        waitUntil([] { return false; }, std::chrono::seconds(options.seconds));
        std::printf("  idle over %d s: program %.0f ms CPU, nginx %.0f ms\n", options.seconds,
                    treeTimes(programPid).cpuMs - p0.cpuMs, treeTimes(nginx.pid()).cpuMs - n0.cpuMs);
    }
    // Warm both (first connections, caches) before anything counts.
    for (const Server& server : {program, reference}) {
        for (const bool fresh : {false, true}) {
            // The figures of these one-second runs are dropped; only a run that could not be
            // completed matters, and it ends the bench.
            if (!runWrk(options, server.pid, server.port, fresh, 1))
                return 1;
        }
    }
    std::fflush(stdout);

    struct Series {
        std::vector<double> rate, cpu, rateRatio, cpuRatio;
    };
    // The key is the connection mode (true for new connections) and a name. The name "ratio" holds
    // only the two ratio lists, while the server names hold only rate and cpu.
    std::map<std::pair<bool, QString>, Series> series;
    int failures = 0;
    for (int round = 1; round <= options.runs; ++round) {
        for (const bool fresh : {false, true}) {
            std::map<QString, Load> loads;
            // Odd rounds begin with nginx, even rounds with the program, so a steady drift of the
            // machine does not favour one server throughout. With an odd number of rounds nginx
            // goes first once more often.
            const std::vector<Server> order = round % 2 ? std::vector<Server>{reference, program} : std::vector<Server>{program, reference};
            for (const Server& server : order) {
                const auto load = runWrk(options, server.pid, server.port, fresh, options.seconds);
                if (!load)
                    return 1;
                failures += int(load->errors + load->non2xx);
                loads[QString::fromLatin1(server.name)] = *load;
                Series& s = series[{fresh, QString::fromLatin1(server.name)}];
                s.rate.push_back(load->rate());
                s.cpu.push_back(load->cpuUsPerRequest());
                std::printf("round %d %-4s %-7s %9.0f requests/s  %6.2f us CPU per request  (%lld requests in %.2f s, "
                            "server %.0f ms CPU, wrk %.0f ms, %lld errors, %lld not 2xx)\n",
                            round, fresh ? "new" : "kept", server.name, load->rate(), load->cpuUsPerRequest(),
                            qlonglong(load->requests), load->seconds, load->serverCpuMs, load->clientCpuMs,
                            qlonglong(load->errors), qlonglong(load->non2xx));
                std::fflush(stdout);
            }
            // Both entries exist at this point, because a load that yields no result has already
            // ended main.
            const Load& p = loads[QStringLiteral("program")];
            const Load& n = loads[QStringLiteral("nginx")];
            Series& ratios = series[{fresh, QStringLiteral("ratio")}];
            // Ratios are formed within a round and their median is taken later, so the two loads
            // compared ran close together. 95,000 against 100,000 requests per second gives 0.95,
            // which meets the goal of 0.90. A zero nginx figure records a ratio of 0.
            ratios.rateRatio.push_back(n.rate() > 0 ? p.rate() / n.rate() : 0);
            ratios.cpuRatio.push_back(n.cpuUsPerRequest() > 0 ? p.cpuUsPerRequest() / n.cpuUsPerRequest() : 0);
        }
    }
    for (const bool fresh : {false, true}) {
        std::printf("%s (wrk -t2 -c8 -d%ds%s), medians of %d rounds [lowest-highest]:\n",
                    fresh ? "new connection per request" : "kept connections", options.seconds,
                    fresh ? ", \"Connection: close\"" : "", options.runs);
        for (const char* name : {"nginx", "program"}) {
            const Series& s = series[{fresh, QString::fromLatin1(name)}];
            // The string_view makes this compare text; two plain char pointers would compare
            // addresses.
            std::printf("  %-19s %s requests/s   %s us CPU per request\n",
                        name == std::string_view("nginx") ? "nginx (reference)" : "program", qPrintable(spread(s.rate, 0)),
                        qPrintable(spread(s.cpu, 2)));
        }
        const Series& r = series[{fresh, QStringLiteral("ratio")}];
        std::printf("  %-19s rate %sx (goal at least 0.90x)   CPU per request %sx (goal at most 1.20x)\n",
                    "program / nginx", qPrintable(spread(r.rateRatio, 2)), qPrintable(spread(r.cpuRatio, 2)));
    }
    if (failures > 0)
        std::printf("%d requests failed\n", failures);
    run->program->stop();
    // The status reflects failed requests only. Missing the rate or CPU goal is visible in the
    // printed ratios but still ends with 0.
    return failures > 0 ? 1 : 0;
}
