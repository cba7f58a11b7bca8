// capture_latency [presses] [--timings] [--no-applications] [--application=NAME]
//
// Starts the real program signed in on a private desktop (Xvfb, openbox, a
// tray, a keyring, the loopback backend) and another application showing a
// selected text, then presses the capture shortcut with XTest `presses` times
// (default 60, the first 5 not counted) and measures how long it takes until
// the capture panel is mapped; Escape closes it and gives the focus back.
// Once with the source's accessible tree exposed, once without (the reader
// then sends the copy key and waits the prescribed 180 ms for the copy).
// Then, in turn, real applications that are installed, each with a word
// selected by the keyboard: a GTK 4 editor (gnome-text-editor), LibreOffice
// Writer, Emacs (its primary selection) and vim in xterm (the terminal's).
// The budget is p50 100 ms and p99 250 ms from the press to the panel.
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <csignal>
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

// An application to capture from: how to start it, how to find its window,
// how to select a word in it once it is in front.
struct Source {
    QString name;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    // A part of its window's title.
    QString title;
    // Keys (XProbe combinations) that select the word, typed once.
    QStringList selectKeys;
    int startLimitMs = 60000;
};

// The managed window whose title contains the text.
std::optional<unsigned long> windowTitled(const QString& displayName, const QString& part)
{
    Display* display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display)
        return std::nullopt;
    std::optional<unsigned long> found;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            unsigned char* name = nullptr;
            unsigned long length = 0;
            if (XGetWindowProperty(display, windows[i], XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                                   XInternAtom(display, "UTF8_STRING", False), &type, &format, &length, &after, &name)
                    == Success
                && name) {
                if (QString::fromUtf8(reinterpret_cast<const char*>(name), qsizetype(length)).contains(part))
                    found = windows[i];
                XFree(name);
            }
            // X toolkits (xterm's) name their windows only in WM_NAME.
            char* plain = nullptr;
            if (!found && XFetchName(display, windows[i], &plain) && plain) {
                if (QString::fromLocal8Bit(plain).contains(part))
                    found = windows[i];
                XFree(plain);
            }
        }
        XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

// Presses the capture shortcut and answers the milliseconds until the panel
// is on screen (found once, then remembered in `panel`), or -1 after 10 s.
double pressForPanel(XProbe& probe, std::optional<unsigned long>& panel)
{
    QElapsedTimer clock;
    clock.start();
    probe.pressKeys(QStringLiteral("ctrl+alt+c"));
    // The program makes the panel's window anew for each capture.
    const bool opened = waitPolling([&] {
        if (!panel || !probe.isViewable(*panel))
            panel = probe.findWindow(kPanel);
        return panel && probe.isViewable(*panel);
    }, 10000);
    return opened ? double(clock.nsecsElapsed()) / 1e6 : -1.0;
}

// Escape, again while the panel has not yet taken the keyboard, then its
// Cancel button (bottom left) as a last resort.
bool closePanel(XProbe& probe, unsigned long panel)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        probe.pressKeys(QStringLiteral("Escape"));
        if (waitPolling([&] { return !probe.isViewable(panel); }, 1000))
            return true;
    }
    if (const auto frame = probe.frame(panel)) {
        probe.click(QPoint(frame->left() + 60, frame->bottom() - 30));
        return waitPolling([&] { return !probe.isViewable(panel); }, 2000);
    }
    return false;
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
        const double elapsed = pressForPanel(probe, panel);
        if (elapsed < 0) {
            std::fprintf(stderr, "press %d: no panel\n", i);
            break;
        }
        if (i >= 5)
            samples.push_back(elapsed);
        // Escape reaches the panel once the window manager has given it the focus.
        waitPolling([&] { return probe.activeWindow() == panel; }, 5000);
        if (!closePanel(probe, *panel)) {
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

// The same presses against a real application with a word selected.
Measurement measureApplication(const PrivateDesktop& desktop, XProbe& probe, qint64 program, const Source& app,
                               int presses)
{
    Measurement result;
    QProcess source;
    QProcessEnvironment environment = desktop.environment();
    for (const QString& key : app.environment.keys())
        environment.insert(key, app.environment.value(key));
    source.setProcessEnvironment(environment);
    source.start(app.program, app.arguments);
    std::optional<unsigned long> window;
    if (!source.waitForStarted()
        || !waitPolling([&] { return (window = windowTitled(desktop.display(), app.title)).has_value() && probe.isViewable(*window); },
                        app.startLimitMs)) {
        std::fprintf(stderr, "%s: its window did not appear\n", qPrintable(app.name));
        source.kill();
        source.waitForFinished();
        return result;
    }
    probe.activate(*window);
    waitPolling([&] { return probe.activeWindow() == window; }, 5000);
    QThread::msleep(1500);
    for (const QString& keys : app.selectKeys) {
        probe.pressKeys(keys);
        QThread::msleep(120);
    }
    QThread::msleep(500);
    std::optional<unsigned long> panel;
    for (int i = 0; i < presses; ++i) {
        probe.activate(*window);
        if (!waitPolling([&] { return probe.activeWindow() == window; }, 5000)) {
            std::fprintf(stderr, "%s: it did not come to the front\n", qPrintable(app.name));
            break;
        }
        QThread::msleep(50);
        if (i == 5)
            result.programCpu = -cpuMilliseconds(program);
        const double elapsed = pressForPanel(probe, panel);
        if (elapsed < 0) {
            std::fprintf(stderr, "%s, press %d: no panel\n", qPrintable(app.name), i);
            break;
        }
        if (i >= 5)
            result.milliseconds.push_back(elapsed);
        waitPolling([&] { return probe.activeWindow() == panel; }, 5000);
        if (!closePanel(probe, *panel)) {
            std::fprintf(stderr, "%s, press %d: the panel did not close\n", qPrintable(app.name), i);
            result.milliseconds.clear();
            break;
        }
    }
    if (!result.milliseconds.empty())
        result.programCpu = (result.programCpu + cpuMilliseconds(program)) / double(result.milliseconds.size());
    // Launchers (LibreOffice's) leave the real program behind: it goes by its window.
    if (const auto shown = probe.processOf(*window); shown && *shown != source.processId())
        ::kill(pid_t(*shown), SIGTERM);
    source.terminate();
    if (!source.waitForFinished(5000)) {
        source.kill();
        source.waitForFinished();
    }
    return result;
}

// The installed applications among the four, each with a document of its own.
std::vector<Source> realApplications(const QTemporaryDir& folder)
{
    std::vector<Source> sources;
    const QString notes = folder.filePath(QStringLiteral("orchard-notes.txt"));
    {
        QFile file(notes);
        if (file.open(QIODevice::WriteOnly))
            file.write("Capture the kumquat grove\nWater the lemon trees on Friday\n");
    }
    if (const QString editor = QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor")); !editor.isEmpty()) {
        Source s{QStringLiteral("GTK 4 editor"), editor, {QStringLiteral("--standalone"), notes}, {},
                 QStringLiteral("orchard-notes"),
                 {QStringLiteral("ctrl+Home"), QStringLiteral("ctrl+Right"), QStringLiteral("ctrl+shift+Right")}};
        sources.push_back(s);
    }
    if (const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice")); !office.isEmpty()) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
        Source s{QStringLiteral("LibreOffice Writer"), office,
                 {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                  QStringLiteral("--nolockcheck"), QStringLiteral("--nodefault"),
                  QStringLiteral("-env:UserInstallation=")
                      + QUrl::fromLocalFile(folder.filePath(QStringLiteral("office-profile"))).toString(),
                  notes},
                 environment, QStringLiteral("orchard-notes"),
                 {QStringLiteral("ctrl+Home"), QStringLiteral("ctrl+Right"), QStringLiteral("ctrl+shift+Right")},
                 120000};
        sources.push_back(s);
    }
    if (const QString emacs = QStandardPaths::findExecutable(QStringLiteral("emacs")); !emacs.isEmpty()) {
        Source s{QStringLiteral("Emacs"), emacs,
                 {QStringLiteral("-Q"), QStringLiteral("--no-splash"), notes}, {}, QStringLiteral("orchard-notes"),
                 {QStringLiteral("ctrl+Home"), QStringLiteral("Escape"), QStringLiteral("f"),
                  QStringLiteral("ctrl+space"), QStringLiteral("Escape"), QStringLiteral("f")}};
        sources.push_back(s);
    }
    const QString vim = QStandardPaths::findExecutable(QStringLiteral("vim.gtk3"));
    if (const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm")); !xterm.isEmpty() && !vim.isEmpty()) {
        Source s{QStringLiteral("vim in xterm"), xterm,
                 {QStringLiteral("-T"), QStringLiteral("orchard terminal"), QStringLiteral("-e"), vim,
                  QStringLiteral("-u"), QStringLiteral("NONE"), QStringLiteral("-N"), QStringLiteral("-i"),
                  QStringLiteral("NONE"), QStringLiteral("-c"), QStringLiteral("set clipboard=autoselect notitle"), notes},
                 {}, QStringLiteral("orchard terminal"),
                 {QStringLiteral("w"), QStringLiteral("v"), QStringLiteral("i"), QStringLiteral("w")}};
        sources.push_back(s);
    }
    return sources;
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
    QTemporaryDir folder;
    std::vector<std::pair<QString, Measurement>> applications;
    if (!QCoreApplication::arguments().contains(QStringLiteral("--no-applications"))) {
        // "--application=vim" measures only the applications whose name holds the word.
        QString only;
        for (const QString& argument : QCoreApplication::arguments())
            if (argument.startsWith(QStringLiteral("--application=")))
                only = argument.mid(14);
        for (const Source& source : realApplications(folder))
            if (source.name.contains(only, Qt::CaseInsensitive))
                applications.emplace_back(source.name,
                                          measureApplication(run->desktop, *run->probe, program, source, presses));
    }
    std::printf("capture shortcut to panel on screen (%d presses each, first 5 not counted)\n", presses);
    report("selection by accessibility", accessible, 0);
    report("selection by the copy key", copyKey, 180);
    std::printf("real applications (budget: p50 100 ms, p99 250 ms)\n");
    for (const auto& [name, measurement] : applications)
        report(qPrintable(name), measurement, 0);
    if (timings)
        std::printf("%s", qPrintable(run->program->log()));
    return accessible.milliseconds.empty() || copyKey.milliseconds.empty() ? 1 : 0;
}
