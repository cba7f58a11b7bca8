// capture_latency [presses]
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
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace tt::test;

namespace {

const QString kPanel = QStringLiteral("Trove It");
const QString kSource = QStringLiteral("Latency source");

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

std::vector<double> measure(const PrivateDesktop& desktop, XProbe& probe, bool accessible, int presses)
{
    QProcess source;
    QProcessEnvironment environment = desktop.environment();
    if (accessible)
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    source.setProcessEnvironment(environment);
    source.start(sourceWindowPath(), {QStringLiteral("--title"), kSource, QStringLiteral("--text"),
                                      QStringLiteral("Latency check: ship the report on Friday.")});
    std::vector<double> samples;
    if (!source.waitForStarted() || !waitUntil([&] { return probe.isShown(kSource); })) {
        std::fprintf(stderr, "the source window did not appear\n");
        return samples;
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
        probe.pressKeys(QStringLiteral("Escape"));
        waitPolling([&] { return !probe.isViewable(*panel); }, 5000);
    }
    source.kill();
    source.waitForFinished();
    return samples;
}

void report(const char* name, const std::vector<double>& samples, double prescribed)
{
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
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    const auto run = SignedInProgram::start();
    if (!run)
        return 1;
    QThread::msleep(1000);
    const auto accessible = measure(run->desktop, *run->probe, true, presses);
    const auto copyKey = measure(run->desktop, *run->probe, false, presses);
    std::printf("capture shortcut to panel on screen (%d presses each, first 5 not counted)\n", presses);
    report("selection by accessibility", accessible, 0);
    report("selection by the copy key", copyKey, 180);
    return accessible.empty() || copyKey.empty() ? 1 : 0;
}
