// startup_time [records,records...] [--runs N]
//
// For each number of records (10,000 and 50,000 unless given), starts the
// real program signed in on a private desktop with a busy user's records
// (60-character titles, 500-character bodies, labels, tags, sources), lets
// it pull them into its store and stops it.
// Then it starts the program again N times (3 unless given), the records
// now coming from the store file as on every later start, and reads
//   shown  the time from the start until the main window is shown;
//   quiet  the time until the processor is quiet (no 500 ms with more than
//          10 ms of processor time);
//   CPU    the processor time of the whole process (every thread) used
//          until then;
// and the same for CopyQ (a clipboard manager with a window of its own)
// holding 10,000 items of about the records' size, started on the same
// desktop with its main window shown ("copyq --start-server show"), as the
// reference from the same run, the two started in turns. Prints the medians and their ratios, with their spreads,
// and last how each size's start-up CPU compares with the first size's. The
// sizes take turns too: each is made ready on a desktop of its own, then
// their starts alternate, so that the machine's pace, which drifts over a
// run, weighs on every size alike. The program's backend stand-in answers
// at once, so that no network wait is counted.
#include "cloud/supabase_record_client.h"
#include "core/text/uuid.h"
#include "support/harness/program_harness.h"
#include "support/raw_http.h"
#include "support/harness/x_probe.h"
#include "support/realistic_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <tuple>
#include <unistd.h>

using namespace tt::test;

namespace {

// Between a size's process and the parent that gives the sizes turns.
constexpr const char* kReadyForTurn = "ready for a turn";
constexpr const char* kTurnDone = "turn done";
// The items CopyQ holds, as the reference: as many as a busy account.
constexpr int kCopyQItems = 10000;

struct Start {
    double shownMs = -1;
    double quietMs = -1;
    double cpuMs = -1;
};

// From a start at `clock`'s beginning: the window `title` shown, then the
// processor quiet.
Start measure(const QElapsedTimer& clock, XProbe& probe, const QString& title, const std::function<qint64()>& pid)
{
    Start start;
    if (!waitUntil([&] { return probe.isShown(title); }, std::chrono::seconds(60)))
        return start;
    start.shownMs = double(clock.nsecsElapsed()) / 1e6;
    // Quiet: a 500 ms window with at most 10 ms of processor time.
    std::vector<std::pair<double, double>> samples; // (elapsed, cpu)
    while (clock.elapsed() < 60000) {
        const qint64 process = pid();
        const double cpu = process > 0 ? tt::bench::processCpuMs(process) : -1;
        const double now = double(clock.nsecsElapsed()) / 1e6;
        samples.emplace_back(now, cpu);
        auto since = std::find_if(samples.begin(), samples.end(), [now](const auto& s) { return s.first >= now - 500; });
        if (since != samples.begin() && now - std::prev(since)->first >= 500 && cpu - std::prev(since)->second <= 10) {
            start.quietMs = std::prev(since)->first;
            start.cpuMs = std::prev(since)->second;
            return start;
        }
        waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// "median [lowest-highest]".
QByteArray spread(const std::vector<double>& values)
{
    if (values.empty())
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QByteArray::number(median(values), 'f', 0) + " [" + QByteArray::number(*low, 'f', 0) + "-" +
           QByteArray::number(*high, 'f', 0) + "]";
}

void addRealisticRows(BackendStandIn& backend, int records)
{
    backend.addRows(realisticAccountDocument(records));
}

struct Figures {
    std::vector<double> shown, quiet, cpu;
    void add(const Start& s)
    {
        shown.push_back(s.shownMs);
        quiet.push_back(s.quietMs);
        cpu.push_back(s.cpuMs);
    }
    void print(const char* name) const
    {
        std::printf("%-28s shown %-18s ms  quiet %-18s ms  CPU %-18s ms\n", name, spread(shown).constData(),
                    spread(quiet).constData(), spread(cpu).constData());
    }
};

// Run by a parent that gives the sizes turns: each start waits for its turn.
bool takesTurns = false;

// Tells the parent this size is ready for its next start, and waits for it
// to say go; false when the parent is gone.
bool awaitTurn()
{
    if (!takesTurns)
        return true;
    std::printf("%s\n", kReadyForTurn);
    std::fflush(stdout);
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

void endTurn()
{
    if (!takesTurns)
        return;
    std::printf("%s\n", kTurnDone);
    std::fflush(stdout);
}

// Starts the program with `records` records `runs` times (CopyQ in turns)
// and prints the figures; the program's, or nothing when it failed.
std::optional<Figures> measureSize(int records, int runs)
{
    const auto run = SignedInProgram::start([records](BackendStandIn& backend) { addRealisticRows(backend, records); });
    if (!run)
        return std::nullopt;
    ProgramUnderTest& program = *run->program;
    XProbe& probe = *run->probe;
    if (!run->waitForRecordPages(records, std::chrono::seconds(180 + records / 200)))
        return std::nullopt;
    // The last pages are still being stored when they have been asked for:
    // stopped then, the next start would pull and store them again, and
    // that start would not be like the others.
    // Settled: no more than 10 ms of processor time in 2 s.
    QElapsedTimer settling;
    settling.start();
    for (double before = tt::bench::processCpuMs(program.processId()); settling.elapsed() < 600000;) {
        waitUntil([] { return false; }, std::chrono::seconds(2));
        const double now = tt::bench::processCpuMs(program.processId());
        if (now - before <= 10)
            break;
        before = now;
    }
    program.stop();

    std::printf("startup_time: %d realistic records in the store, median of %d starts each\n", records, runs);
    const QString copyq = QStandardPaths::findExecutable(QStringLiteral("copyq"));
    if (copyq.isEmpty())
        std::fprintf(stderr, "copyq not found (scripts/install-deps.sh --tests installs it): no reference\n");
    // CopyQ's items, filled once: every start of it below loads them.
    QTemporaryDir copyqHome;
    const QString session = QStringLiteral("bench");
    QProcessEnvironment copyqEnvironment = run->desktop.environment();
    copyqEnvironment.insert(QStringLiteral("HOME"), copyqHome.path());
    copyqEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), copyqHome.path() + QStringLiteral("/.config"));
    copyqEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), copyqHome.path() + QStringLiteral("/.local/share"));
    copyqEnvironment.insert(QStringLiteral("COPYQ_SESSION_NAME"), session);
    const auto copyqCommand = [&](const QStringList& arguments, int timeoutMs = 120000) {
        QProcess command;
        command.setProcessEnvironment(copyqEnvironment);
        command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        command.start(copyq, arguments);
        return command.waitForFinished(timeoutMs) && command.exitCode() == 0;
    };
    if (!copyq.isEmpty()) {
        QProcess server;
        server.setProcessEnvironment(copyqEnvironment);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(copyq, {QStringLiteral("--start-server")});
        const bool filled = waitUntil([&] { return copyqCommand({QStringLiteral("size")}, 5000); }, std::chrono::seconds(30))
            && copyqCommand({QStringLiteral("config"), QStringLiteral("maxitems"), QString::number(kCopyQItems)})
            && copyqCommand({QStringLiteral("eval"),
                             QStringLiteral("var body = '%1'; for (var i = 0; i < %2; ++i) "
                                            "add('Item ' + i + ' of a busy clipboard, about as long as a title. ' + body)")
                                 .arg(QString(500, QLatin1Char('x')))
                                 .arg(kCopyQItems)},
                            600000);
        copyqCommand({QStringLiteral("exit")});
        server.waitForFinished(30000);
        if (server.state() != QProcess::NotRunning)
            server.kill();
        if (!filled)
            std::fprintf(stderr, "CopyQ could not be filled with %d items: its figures are of fewer\n", kCopyQItems);
    }
    // The program and CopyQ start in turns, so that the machine's pace,
    // which drifts over a run, weighs on both alike.
    Figures ours;
    Figures reference;
    for (int i = 0; i < runs; ++i) {
        if (!awaitTurn())
            return std::nullopt;
        QElapsedTimer clock;
        clock.start();
        if (!program.start()) {
            std::fprintf(stderr, "the program did not start\n");
            return std::nullopt;
        }
        const Start start = measure(clock, probe, kMainTitle, [&] { return program.processId(); });
        ours.add(start);
        // Each start as it comes, for comparing builds started in turns.
        std::printf("  start %d: shown %.0f ms, quiet %.0f ms, CPU %.0f ms\n", i + 1, start.shownMs, start.quietMs,
                    start.cpuMs);
        std::fflush(stdout);
        program.stop();
        waitUntil([] { return false; }, std::chrono::seconds(1));
        if (copyq.isEmpty()) {
            endTurn();
            continue;
        }

        // CopyQ names its window after the session it serves.
        const QString title = QStringLiteral("CopyQ-") + session;
        QProcess server;
        server.setProcessEnvironment(copyqEnvironment);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clock.restart();
        server.start(copyq, {QStringLiteral("--start-server"), QStringLiteral("show")});
        const Start s = measure(clock, probe, title, [&] {
            // The server is the process that owns the window.
            if (const auto window = probe.findWindow(title))
                return probe.processOf(*window).value_or(server.processId());
            return server.processId();
        });
        reference.add(s);
        copyqCommand({QStringLiteral("exit")}, 10000);
        server.waitForFinished(10000);
        if (server.state() != QProcess::NotRunning)
            server.kill();
        waitUntil([] { return false; }, std::chrono::seconds(1));
        endTurn();
    }
    ours.print("TackTrove");
    if (copyq.isEmpty())
        return ours;
    reference.print("CopyQ, 10,000 items (reference)");
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& r) {
        return median(r) > 0 ? median(a) / median(r) : 0.0;
    };
    std::printf("against CopyQ (goal within 2x, and at most 800 ms shown and quiet): shown %.2fx, quiet %.2fx, "
                "CPU %.2fx\n",
                ratio(ours.shown, reference.shown), ratio(ours.quiet, reference.quiet), ratio(ours.cpu, reference.cpu));
    return ours;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    std::vector<int> sizes;
    int runs = 3;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--runs") && i + 1 < arguments.size()) {
            runs = std::max(1, arguments[++i].toInt());
        } else if (arguments[i] == QStringLiteral("--turns")) {
            takesTurns = true;
        } else if (!arguments[i].startsWith(QLatin1Char('-'))) {
            for (const QString& size : arguments[i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                sizes.push_back(std::max(0, size.toInt()));
        }
    }
    if (sizes.empty())
        sizes = {10000, 50000};
    if (sizes.size() == 1) {
        const std::optional<Figures> ours = measureSize(sizes.front(), runs);
        if (!ours)
            return 1;
        // For a parent run over several sizes.
        std::printf("medians for %d records: CPU %.1f ms, shown %.1f ms\n", sizes.front(), median(ours->cpu),
                    median(ours->shown));
        return 0;
    }
    // Each size in a process of its own, with a private desktop and keyring
    // of its own, as every start of the program has. They are made ready
    // side by side, then their starts take turns: one start of each size,
    // then the next round.
    struct Size {
        int records = 0;
        std::unique_ptr<QProcess> process;
        QByteArray output;
        bool ready = false;
        bool failed = false;
    };
    std::vector<Size> children;
    for (const int records : sizes) {
        Size child{records, std::make_unique<QProcess>(), {}, false, false};
        child.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.process->start(QCoreApplication::applicationFilePath(),
                             {QString::number(records), QStringLiteral("--runs"), QString::number(runs),
                              QStringLiteral("--turns")});
        children.push_back(std::move(child));
    }
    // Reads the size's lines up to `marker` (kept apart from its figures);
    // false when it ended first.
    const auto readUntil = [](Size& child, const char* marker) {
        for (;;) {
            while (child.process->canReadLine()) {
                const QByteArray line = child.process->readLine();
                if (line.trimmed() == marker)
                    return true;
                child.output += line;
            }
            if (child.process->state() == QProcess::NotRunning && !child.process->canReadLine())
                return false;
            child.process->waitForReadyRead(1000);
        }
    };
    // No start is measured while another size is still pulling its records
    // or filling CopyQ.
    const auto makeReady = [&](Size& child) {
        if (!child.failed && !child.ready)
            child.ready = readUntil(child, kReadyForTurn);
        child.failed = !child.ready;
    };
    for (Size& child : children)
        makeReady(child);
    for (int round = 0; round < runs; ++round) {
        for (Size& child : children) {
            makeReady(child);
            if (child.failed)
                continue;
            child.ready = false;
            child.process->write("go\n");
            child.process->waitForBytesWritten(10000);
            if (!readUntil(child, kTurnDone))
                child.failed = true;
        }
        std::printf("round %d of %d done\n", round + 1, runs);
        std::fflush(stdout);
    }
    std::vector<std::tuple<int, double, double>> figures; // records, CPU, shown
    bool failed = false;
    for (Size& child : children) {
        child.process->closeWriteChannel();
        child.process->waitForFinished(-1);
        child.output += child.process->readAllStandardOutput();
        std::fputs(child.output.constData(), stdout);
        std::fflush(stdout);
        if (child.failed || child.process->exitStatus() != QProcess::NormalExit || child.process->exitCode() != 0) {
            failed = true;
            continue;
        }
        const QRegularExpression line(QStringLiteral("medians for (\\d+) records: CPU ([0-9.]+) ms, shown ([0-9.]+) ms"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(child.output));
        if (match.hasMatch())
            figures.emplace_back(child.records, match.captured(2).toDouble(), match.captured(3).toDouble());
    }
    if (failed)
        return 1;
    if (figures.size() > 1) {
        const auto [first, baseCpu, baseShown] = figures.front();
        std::printf("start-up CPU against %d records (%.0f ms), goal at most 2x at 50,000 against 10,000:\n", first,
                    baseCpu);
        for (const auto& [records, cpu, shown] : figures) {
            std::printf("  %8d records: CPU %.0f ms = %.2fx, shown %.0f ms = %.2fx\n", records, cpu, cpu / baseCpu,
                        shown, shown / baseShown);
        }
    }
    return 0;
}
