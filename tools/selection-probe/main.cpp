// selection-probe: reads the selected text of the frontmost window (or of a
// given window or process) exactly as a capture does, and tells what it found,
// where it came from, which path found it and how long that took.
#include "core/async/monotonic_clock.h"
#include "core/selection/accessibility.h"
#include "core/selection/source_location_resolver.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/common/terminal_process.h"
#include "platform/desktop_platform.h"
#include "platform/factory/desktop_platform_factory.h"
#include "platform/platform_selection_reader.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/x11/x11_frontmost_application.h"
#include "platform/x11/x11_primary_selection.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/xtest_synthetic_input.h"

#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using tt::selection::RunningApplication;

void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString pathName(tt::SelectionPath path)
{
    switch (path) {
    case tt::SelectionPath::none:
        return QStringLiteral("none");
    case tt::SelectionPath::mailMessage:
        return QStringLiteral("mail message");
    case tt::SelectionPath::accessibility:
        return QStringLiteral("accessibility");
    case tt::SelectionPath::primarySelection:
        return QStringLiteral("primary selection");
    case tt::SelectionPath::copyCommand:
        return QStringLiteral("copy key");
    }
    return {};
}

QString reasonName(tt::SelectionFailureReason reason)
{
    switch (reason) {
    case tt::SelectionFailureReason::permissionDenied:
        return QStringLiteral("no access to other applications (the desktop's accessibility is off)");
    case tt::SelectionFailureReason::noSelection:
        return QStringLiteral("no source application");
    case tt::SelectionFailureReason::unsupported:
        return QStringLiteral("the application exposes no selected text");
    case tt::SelectionFailureReason::sourceUnresponsive:
        return QStringLiteral("the application did not answer in time");
    }
    return {};
}

// The application of a window, as the frontmost-application reader names it.
std::optional<RunningApplication> applicationOfWindow(quint64 window)
{
    tt::platform::x11::Connection connection;
    if (!connection) {
        return std::nullopt;
    }
    return tt::platform::applicationOfWindow(connection.display(), window);
}

// A copy key's capture puts the user's clipboard back by serving it from
// this process; on X11 a clipboard lives only as long as the process that
// serves it. Before the probe ends, a detached copy of it takes the
// contents over (every type, byte for byte) and serves them until another
// program takes the clipboard, as clipboard tools do.
const QString kKeepClipboard = QStringLiteral("keep-clipboard");

void handOverClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* current = clipboard->mimeData();
    if (!clipboard->ownsClipboard() || !current) {
        return;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/selection-probe-clipboard-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open()) {
        say(QStringLiteral("clipboard: could not be handed over (%1); it empties as the probe ends")
                .arg(file.errorString()));
        return;
    }
    QDataStream out(&file);
    QList<QPair<QString, QByteArray>> formats;
    for (const QString& format : current->formats()) {
        formats.append({format, current->data(format)});
    }
    out << formats;
    file.close();
    // The helper shares nothing with the probe's output: a pipe into grep
    // ends with the probe, not with the helper.
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments({QStringLiteral("--") + kKeepClipboard, file.fileName()});
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    if (!helper.startDetached()) {
        QFile::remove(file.fileName());
        say(QStringLiteral("clipboard: could not be handed over; it empties as the probe ends"));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (clipboard->ownsClipboard() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    say(clipboard->ownsClipboard() ? QStringLiteral("clipboard: the helper did not take it over in time")
                                   : QStringLiteral("clipboard: restored, served until another program takes it"));
}

// The detached helper: serves the saved contents until they are replaced.
int keepClipboard(QApplication& app, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    QDataStream in(&file);
    QList<QPair<QString, QByteArray>> formats;
    in >> formats;
    file.close();
    file.remove();
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : formats) {
        data->setData(format, bytes);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data);
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard, &app](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
            app.quit();
        }
    });
    // Also when the change was not announced, or announced in a way Qt
    // set aside (a clear it took as older than its own ownership): the X
    // server is asked who owns the clipboard. At most one helper lives.
    tt::platform::x11::Connection connection;
    const auto ownedHere = [&connection, clipboard] {
        if (!clipboard->ownsClipboard()) {
            return false;
        }
        Display* display = connection.display();
        if (!display) {
            return true;
        }
        const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
        if (owner == None) {
            return false;
        }
        const auto process = tt::platform::x11::windowProcess(display, owner);
        return !process || qint64(*process) == QCoreApplication::applicationPid();
    };
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, [&app, &ownedHere] {
        if (!ownedHere()) {
            app.quit();
        }
    });
    check.start(500);
    return app.exec();
}

template <typename T>
T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    auto running = runner();
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "selection-probe: no X display (DISPLAY is not set)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    tt::platform::AtspiAccessibility::prepareProcess();
    QApplication app(argc, argv);
    if (app.arguments().size() == 3 && app.arguments().at(1) == QStringLiteral("--") + kKeepClipboard) {
        return keepClipboard(app, app.arguments().at(2));
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the selected text of the frontmost window the way a capture does, and tells where it came from "
        "and which path found it: accessibility, the primary selection or the copy key."));
    parser.addHelpOption();
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait this many seconds first, to "
                                                                           "switch to the window to read."),
                                   QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Read this X window (decimal or 0x hexadecimal)."),
                                    QStringLiteral("id"));
    const QCommandLineOption pid(QStringLiteral("pid"), QStringLiteral("Read this process."), QStringLiteral("pid"));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("Read this many times and print the times (default 1)."),
                                    QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption enable(QStringLiteral("enable-accessibility"),
                                    QStringLiteral("Switch the desktop's accessibility on first (as granting "
                                                   "selection access does)."));
    parser.addOptions({delay, window, pid, repeat, enable});
    parser.process(app);

    tt::platform::A11yBusStatus flag;
    if (parser.isSet(enable)) {
        say(flag.setEnabled(true) ? QStringLiteral("desktop accessibility: switched on")
                                  : QStringLiteral("desktop accessibility: could not be switched on"));
    }
    const auto enabled = flag.isEnabled();
    say(QStringLiteral("desktop accessibility: %1")
            .arg(!enabled ? QStringLiteral("no accessibility bus")
                          : *enabled ? QStringLiteral("on") : QStringLiteral("off (Qt, Chromium and Electron "
                                                                                 "applications expose nothing)")));

    // Made before the wait, as the program makes them at its start: the
    // application in front (on Wayland the accessibility bus's window
    // activations beside the X11 active window) and the focus inside each
    // application are followed as they change, so that switching to the
    // window during --delay is seen as the program sees it.
    const auto desktop =
        tt::platform::makeDesktopPlatform(tt::platform::DesktopSession::detect(QProcessEnvironment::systemEnvironment()));
    const bool wayland = desktop->session().kind == tt::platform::SessionKind::wayland;
    say(QStringLiteral("session: %1").arg(wayland ? QStringLiteral("Wayland (native windows through the "
                                                                   "accessibility bus, X11 ones through XWayland)")
                                                   : QStringLiteral("X11")));
    tt::SystemMonotonicClock clock;
    tt::SystemUUIDProvider uuids;
    tt::platform::PlatformSelectionReader reader(tt::platform::SelectionDesktopParts::madeBy(*desktop), clock, uuids);
    const auto frontmost = desktop->makeFrontmostApplication();
    // Known once the reader's parts are made.
    const auto nativeWindows = desktop->nativeWindowAccess();
    if (nativeWindows) {
        say(QStringLiteral("native windows off the accessibility bus: %1; %2")
                .arg(nativeWindows->tellsFocus ? QStringLiteral("the compositor names the one with the keyboard")
                                               : QStringLiteral("the compositor does not say which has the keyboard"),
                     nativeWindows->readsPrimarySelection
                         ? QStringLiteral("their primary selection is read through its data control")
                         : QStringLiteral("it offers no data control, so their primary selection is not read")));
    }

    if (const int seconds = parser.value(delay).toInt(); seconds > 0) {
        QEventLoop pause;
        QTimer::singleShot(seconds * 1000, &pause, &QEventLoop::quit);
        pause.exec();
    }

    std::optional<RunningApplication> source;
    QString foundBy;
    if (parser.isSet(window)) {
        bool ok = false;
        const quint64 id = parser.value(window).toULongLong(&ok, 0);
        if (!ok) {
            std::fprintf(stderr, "selection-probe: not a window id: %s\n", qPrintable(parser.value(window)));
            return 2;
        }
        source = applicationOfWindow(id);
        foundBy = QStringLiteral("--window");
    } else if (parser.isSet(pid)) {
        // Named and identified as the program names an application the
        // accessibility bus reports: by its desktop entry, its known
        // identifier (a browser's, a mail client's) or its command.
        RunningApplication told{parser.value(pid).toInt(), std::nullopt, std::nullopt, std::nullopt};
        const auto accessibility = desktop->makeAccessibility();
        const tt::ax::Read name =
            accessibility->applicationElement(told.processIdentifier)->attribute(QStringLiteral("AXTitle"));
        if (const auto* text = name.hasValue() ? std::get_if<QString>(&name.value) : nullptr; text && !text->isEmpty()) {
            told.localizedName = *text;
        }
        source = tt::platform::WaylandActiveApplication::recognised(told);
        foundBy = QStringLiteral("--pid");
    } else {
        // The program's own account of the application in front. The program
        // has been running for long when a capture starts; the probe gives
        // its accounts (on Wayland the accessibility bus, whose connection
        // is made while the probe starts) a moment to answer.
        QElapsedTimer settling;
        settling.start();
        source = frontmost->frontmostApplication();
        while (!source && settling.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
            source = frontmost->frontmostApplication();
        }
        foundBy = !source                     ? QString()
            : source->windowIdentifier        ? QStringLiteral("the X11 active window")
                                              : QStringLiteral("the accessibility bus's window activations or "
                                                               "the compositor (a native Wayland window)");
    }
    if (!source) {
        say(wayland ? QStringLiteral("source: no application in front (on Wayland a native window is known once "
                                     "it is activated: give --delay and switch to it, or give --pid)")
                    : QStringLiteral("source: no frontmost window (give --window or --pid)"));
    } else {
        say(QStringLiteral("source: %1, process %2, window %3")
                .arg(source->localizedName.value_or(QStringLiteral("(no name)")))
                .arg(source->processIdentifier)
                .arg(source->windowIdentifier ? QStringLiteral("0x%1").arg(*source->windowIdentifier, 0, 16)
                                              : QStringLiteral("none (a native Wayland window)")));
        say(QStringLiteral("source found by: %1").arg(foundBy));
        if (const auto owner = tt::platform::X11PrimarySelection::currentOwner()) {
            say(QStringLiteral("primary selection: owned by window 0x%1 of process %2")
                    .arg(owner->window, 0, 16)
                    .arg(owner->processIdentifier ? QString::number(*owner->processIdentifier)
                                                  : QStringLiteral("unknown")));
        } else {
            say(QStringLiteral("primary selection: not owned"));
        }
        tt::platform::x11::Connection connection;
        if (connection) {
            const auto verdict = tt::platform::judgeKeyTarget(connection.display(), source->processIdentifier,
                                                              tt::platform::TerminalProcessCheck());
            say(QStringLiteral("copy key: %1 (%2)")
                    .arg(verdict == tt::platform::KeyTarget::allowed ? QStringLiteral("may be sent")
                                                                      : QStringLiteral("never sent"),
                         tt::platform::describeKeyTarget(verdict)));
        }
    }

    // The program has talked to the application long before a capture: a
    // first contact opens the connections, so that the times below are what
    // a capture takes in the program.
    QElapsedTimer contact;
    contact.start();
    if (source && source->processIdentifier > 0) {
        const auto accessibility = desktop->makeAccessibility();
        const auto application = accessibility->applicationElement(source->processIdentifier);
        application->setMessagingTimeout(tt::AccessibilitySelectionReader::kMainReadTimeout);
        application->attribute(QStringLiteral("AXFocusedWindow"));
        // A Qt 5 application builds its tree once the bus first asks for
        // it and names its focus a moment later (on Wayland it is told of
        // its focus only then): the program, running long before, finds it
        // there. Asked again, for a few seconds at most, until it answers.
        QElapsedTimer building;
        building.start();
        for (;;) {
            const tt::ax::Read focused = application->attribute(QStringLiteral("AXFocusedUIElement"));
            const auto* element = focused.hasValue() ? std::get_if<tt::ax::ElementRef>(&focused.value) : nullptr;
            // Only an application that answered without a focus yet is
            // waited for; one not on the bus answers nothing ever.
            if ((element && *element) || focused.error != tt::ax::Error::noValue || building.elapsed() > 3000) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        }
    }
    const double firstContact = static_cast<double>(contact.nsecsElapsed()) / 1e6;
    const int count = std::max(1, parser.value(repeat).toInt());
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        const tt::TracedSelection traced = wait(reader.readSelectionTraced(source, std::nullopt));
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (i + 1 < count) {
            continue;
        }
        const tt::SourceContext context = traced.outcome.source();
        if (const auto* success = traced.outcome.asSuccess()) {
            say(QStringLiteral("text: %1").arg(success->text));
        } else {
            say(QStringLiteral("text: none: %1").arg(reasonName(traced.outcome.asUnavailable()->reason)));
            if (!source && nativeWindows && !nativeWindows->tellsFocus) {
                // XWayland's PRIMARY mirrors a native window's selection here,
                // but nothing ties it to the window in front.
                say(QStringLiteral("why: the window in front is not on the accessibility bus and this desktop does "
                                   "not say which it is, so no selection can be tied to it; the primary "
                                   "selection is not read"));
            }
        }
        say(QStringLiteral("found by: %1").arg(pathName(traced.path)));
        say(QStringLiteral("application: %1 (%2), process %3")
                .arg(context.applicationName, context.bundleIdentifier.value_or(QStringLiteral("no identifier")))
                .arg(context.processIdentifier.value_or(0)));
        say(QStringLiteral("address: %1")
                .arg(context.sourceURL ? context.sourceURL->text() : QStringLiteral("none")));
    }
    std::sort(times.begin(), times.end());
    say(QStringLiteral("time: %1 ms%2, as a capture in the program takes it (the probe's first contact with "
                       "the application took %3 ms before)")
            .arg(times[times.size() / 2], 0, 'f', 1)
            .arg(count > 1 ? QStringLiteral(" (median of %1; fastest %2 ms, slowest %3 ms)")
                                 .arg(count)
                                 .arg(times.front(), 0, 'f', 1)
                                 .arg(times.back(), 0, 'f', 1)
                           : QString())
            .arg(firstContact, 0, 'f', 1));
    handOverClipboard();
    return 0;
}
