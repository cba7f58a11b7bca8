// capture_latency [presses] [--timings]
//
// Starts the real program signed in on a private desktop (Xvfb, openbox, a
// tray, a keyring, the loopback backend) and another application showing a
// selected text, then presses the capture shortcut with XTest `presses` times
// (default 60, the first 5 not counted) and measures how long it takes until
// the capture panel is mapped; Escape closes it and gives the focus back.
// Once with the source's accessible tree exposed, once without (the reader
// then sends the copy key and waits the prescribed 180 ms for the copy).
#include "shell/harness/program_harness.h"
#include "shell/harness/x_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace tt::test;

namespace {

const QString kPanel = QStringLiteral("Trove It");
const QString kSource = QStringLiteral("Latency source");

// The processor time a process has used so far, in milliseconds.
double cpuMilliseconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which is in parentheses.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p / 100.0 * double(values.size() - 1) + 0.5));
    return values[index];
}

bool waitPolling(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

struct Measurement {
    std::vector<double> milliseconds;
    // Processor time per counted press, of the program and of the source.
    double programCpu = 0;
    double sourceCpu = 0;
};

Measurement measure(const PrivateDesktop& desktop, XProbe& probe, qint64 program, bool accessible, int presses)
{
    QProcess source;
    QProcessEnvironment environment = desktop.environment();
    if (accessible)
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    source.setProcessEnvironment(environment);
    source.start(sourceWindowPath(), {QStringLiteral("--title"), kSource, QStringLiteral("--text"),
                                      QStringLiteral("Latency check: ship the report on Friday.")});
    Measurement result;
    std::vector<double>& samples = result.milliseconds;
    if (!source.waitForStarted() || !waitUntil([&] { return probe.isShown(kSource); })) {
        std::fprintf(stderr, "the source window did not appear\n");
        return result;
    }
    const unsigned long sourceWindow = *probe.findWindow(kSource);
    std::optional<unsigned long> panel;
    for (int i = 0; i < presses; ++i) {
        probe.activate(sourceWindow);
        if (!waitPolling([&] { return probe.activeWindow() == sourceWindow; }, 5000)) {
            std::fprintf(stderr, "the source did not come to the front\n");
            break;
        }
        QThread::msleep(50);
        if (i == 5) {
            result.programCpu = -cpuMilliseconds(program);
            result.sourceCpu = -cpuMilliseconds(source.processId());
        }
        QElapsedTimer clock;
        clock.start();
        probe.pressKeys(QStringLiteral("ctrl+alt+c"));
        const bool opened = waitPolling([&] {
            if (!panel)
                panel = probe.findWindow(kPanel);
            return panel && probe.isViewable(*panel);
        }, 10000);
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        if (!opened) {
            std::fprintf(stderr, "press %d: no panel\n", i);
            break;
        }
        if (i >= 5)
            samples.push_back(elapsed);
        // Escape reaches the panel once the window manager has given it the focus.
        waitPolling([&] { return probe.activeWindow() == panel; }, 5000);
        probe.pressKeys(QStringLiteral("Escape"));
        if (!waitPolling([&] { return !probe.isViewable(*panel); }, 5000)) {
            // A panel left open would turn the next press into a mere raise.
            std::fprintf(stderr, "press %d: the panel did not close\n", i);
            samples.clear();
            break;
        }
    }
    if (!samples.empty()) {
        result.programCpu = (result.programCpu + cpuMilliseconds(program)) / double(samples.size());
        result.sourceCpu = (result.sourceCpu + cpuMilliseconds(source.processId())) / double(samples.size());
    }
    source.kill();
    source.waitForFinished();
    return result;
}

void report(const char* name, const Measurement& measurement, double prescribed)
{
    const std::vector<double>& samples = measurement.milliseconds;
    if (samples.empty()) {
        std::printf("%-28s no samples\n", name);
        return;
    }
    const double p50 = percentile(samples, 50);
    const double p99 = percentile(samples, 99);
    std::printf("%-28s n=%zu  p50 %.1f ms  p99 %.1f ms  max %.1f ms", name, samples.size(), p50, p99,
                *std::max_element(samples.begin(), samples.end()));
    if (prescribed > 0)
        std::printf("  (beyond the prescribed %.0f ms: p50 %.1f ms, p99 %.1f ms)", prescribed, p50 - prescribed,
                    p99 - prescribed);
    std::printf("\n%-28s processor time per capture: program %.1f ms, source %.1f ms\n", "", measurement.programCpu,
                measurement.sourceCpu);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int presses = argc > 1 && std::atoi(argv[1]) > 0 ? std::max(10, std::atoi(argv[1])) : 60;
    // With "--timings" the program logs, per capture, how long the selection
    // took and when the panel was shown.
    const bool timings = QCoreApplication::arguments().contains(QStringLiteral("--timings"));
    QProcessEnvironment extra;
    if (timings)
        extra.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.orlin.app.capture.debug=true"));
    const auto run = SignedInProgram::start({}, extra);
    if (!run)
        return 1;
    QThread::msleep(1000);
    const qint64 program = run->program->processId();
    const auto accessible = measure(run->desktop, *run->probe, program, true, presses);
    const auto copyKey = measure(run->desktop, *run->probe, program, false, presses);
    std::printf("capture shortcut to panel on screen (%d presses each, first 5 not counted)\n", presses);
    report("selection by accessibility", accessible, 0);
    report("selection by the copy key", copyKey, 180);
    if (timings)
        std::printf("%s", qPrintable(run->program->log()));
    return accessible.milliseconds.empty() || copyKey.milliseconds.empty() ? 1 : 0;
}
