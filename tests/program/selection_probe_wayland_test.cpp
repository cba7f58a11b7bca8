// selection-probe on a Wayland desktop of its own (a headless sway with its
// XWayland): without being told a window, it finds the native window in
// front the way the program does, reads it through the program's own
// reader, says which path it used, and ends with its output even when it
// is read through a pipe.
#include "support/harness/private_desktop.h"
#include "support/harness/x_probe.h"
#include "support/machine_pace.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace tt::test {
namespace {

PrivateDesktop::Options swayDesktop()
{
    PrivateDesktop::Options options;
    options.compositor = PrivateDesktop::Compositor::sway;
    return options;
}

TEST(SelectionProbeOnWayland, FindsTheNativeWindowInFrontAndEndsWithItsOutput)
{
    if (const QStringList missing = PrivateDesktop::missingPrograms(swayDesktop()); !missing.isEmpty()) {
        GTEST_SKIP() << "no Wayland desktop on this machine: " << missing.join(QStringLiteral(", ")).toStdString()
                     << " not installed (scripts/install-deps.sh --tests installs them)";
    }
    PrivateDesktop desktop(swayDesktop());
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();

    // A GTK application as a native Wayland client, its first line selected
    // and the keyboard in it since it opened.
    const QString selected = QStringLiteral("Ship the quarterly report by Friday");
    QProcess source;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    source.setProcessEnvironment(environment);
    source.setProcessChannelMode(QProcess::MergedChannels);
    source.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TT_GTK_SELECTION_WINDOW), QStringLiteral("Quarterly notes"),
                  QStringLiteral("QuarterlyNotes"), selected + QStringLiteral("\nNot this line."),
                  QString::number(selected.size())});
    QString sourceOutput;
    ASSERT_TRUE(waitUntil(
        [&] {
            sourceOutput += QString::fromLocal8Bit(source.readAll());
            return sourceOutput.contains(QStringLiteral("ready")) && desktop.shownWindow(QStringLiteral("Quarterly notes"));
        },
        std::chrono::seconds(30)))
        << sourceOutput.toStdString();
    const auto window = desktop.shownWindow(QStringLiteral("Quarterly notes"));
    ASSERT_EQ(window->shell, QStringLiteral("xdg_shell"));
    ASSERT_TRUE(desktop.sway(QStringLiteral("[pid=%1] focus").arg(source.processId())));

    // Read through a pipe, as "selection-probe | grep" reads it: the pipe
    // ends when the probe does.
    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" | cat"),
                                            QStringLiteral(TT_SELECTION_PROBE)});
    ASSERT_TRUE(probe.waitForFinished(60000)) << "the probe's output never ended: "
                                              << QString::fromLocal8Bit(probe.readAll()).toStdString();
    const QString report = QString::fromLocal8Bit(probe.readAll());
    std::printf("%s", qPrintable(report));
    EXPECT_TRUE(report.contains(QStringLiteral("session: Wayland"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("process %1").arg(source.processId()))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("source found by: the accessibility bus's window activations")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("text: ") + selected)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: accessibility"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("as a capture in the program takes it"))) << report.toStdString();

    // Told the process, it names and identifies the application as the
    // program does, and reads the same.
    QProcess byProcess;
    byProcess.setProcessEnvironment(desktop.environment());
    byProcess.start(QStringLiteral(TT_SELECTION_PROBE), {QStringLiteral("--pid"), QString::number(source.processId())});
    ASSERT_TRUE(byProcess.waitForFinished(60000));
    const QString told = QString::fromLocal8Bit(byProcess.readAllStandardOutput());
    EXPECT_TRUE(told.contains(QStringLiteral("source found by: --pid"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("application: QuarterlyNotes (QuarterlyNotes), process %1")
                                  .arg(source.processId())))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("text: ") + selected)) << told.toStdString();

    source.terminate();
    source.waitForFinished(3000);
}

// GNOME Terminal as a native Wayland client: its windows belong to
// gnome-terminal-server, which the session bus starts through the service
// file named like the desktop entry (an entry that says nothing of the bus
// and names another window class). The probe names it as the entry does,
// "Terminal", as the program does on X11, not by its process or its
// application id.
TEST(SelectionProbeOnWayland, NamesGnomeTerminalAsItsDesktopEntryDoes)
{
    if (const QStringList missing = PrivateDesktop::missingPrograms(swayDesktop()); !missing.isEmpty()) {
        GTEST_SKIP() << "no Wayland desktop on this machine: " << missing.join(QStringLiteral(", ")).toStdString()
                     << " not installed (scripts/install-deps.sh --tests installs them)";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-terminal")).isEmpty())
        << "gnome-terminal not installed (scripts/install-deps.sh --tests installs it)";
    PrivateDesktop desktop(swayDesktop());
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();

    QProcess terminal;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    terminal.setProcessEnvironment(environment);
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    terminal.start(QStringLiteral("gnome-terminal"), {QStringLiteral("--wait")});
    ASSERT_TRUE(terminal.waitForStarted());
    std::optional<PrivateDesktop::SwayWindow> window;
    ASSERT_TRUE(waitUntil(
        [&] {
            window = desktop.focusedWindow();
            return window && window->processId > 0 && window->processId != terminal.processId();
        },
        std::chrono::seconds(60)))
        << QString::fromLocal8Bit(terminal.readAll()).toStdString();
    ASSERT_EQ(window->shell, QStringLiteral("xdg_shell"));

    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(TT_SELECTION_PROBE), QStringList{});
    ASSERT_TRUE(probe.waitForFinished(60000)) << QString::fromLocal8Bit(probe.readAll()).toStdString();
    const QString report = QString::fromLocal8Bit(probe.readAll());
    std::printf("%s", qPrintable(report));
    EXPECT_TRUE(report.contains(QStringLiteral("application: Terminal (")))
        << "window of " << window->application.toStdString() << ", process " << window->processId << "\n"
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("process %1").arg(window->processId))) << report.toStdString();

    ::kill(pid_t(window->processId), SIGTERM);
    terminal.waitForFinished(10000);
}

// The probe's report, the probe started with a wait of `seconds` before it
// reads: `meanwhile` runs once its reader listens to the compositor (it
// says what the desktop tells of native windows then), as a user selects
// after the program started. Empty when `meanwhile` failed.
QString probeWhile(const PrivateDesktop& desktop, int seconds, const std::function<bool()>& meanwhile)
{
    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.start(QStringLiteral(TT_SELECTION_PROBE), {QStringLiteral("--delay"), QString::number(seconds)});
    QString report;
    const bool listening = waitUntil(
        [&] {
            report += QString::fromLocal8Bit(probe.readAllStandardOutput());
            return report.contains(QStringLiteral("native windows off the accessibility bus:"))
                   || probe.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    // Done in time only if the probe had not read yet.
    bool done = listening && meanwhile();
    report += QString::fromLocal8Bit(probe.readAllStandardOutput());
    done = done && !report.contains(QStringLiteral("\ntext: "));
    if (!probe.waitForFinished(scaledMsecs(std::chrono::seconds(60 + seconds)))) {
        probe.kill();
        probe.waitForFinished();
    }
    report += QString::fromLocal8Bit(probe.readAllStandardOutput());
    std::printf("%s", qPrintable(report));
    return done ? report : QString();
}

// Selects with `select` while a probe waits, until the probe reads
// `words`: a loaded desktop may hand the keys over late, so the probe waits
// longer each time. The last report.
QString readAfterSelecting(const PrivateDesktop& desktop, const QString& words, const std::function<bool()>& select)
{
    QString report;
    int seconds = 3;
    waitUntil(
        [&] {
            report = probeWhile(desktop, seconds, select);
            seconds = std::min(seconds + 3, 20);
            return report.contains(QStringLiteral("text: ") + words);
        },
        std::chrono::seconds(150));
    return report;
}

// A native GTK window kept off the accessibility bus, as a program started
// before the bus was is: TEXT with its first SELECTED characters selected.
class NativeWindowOffTheBus {
public:
    NativeWindowOffTheBus(const PrivateDesktop& desktop, const QString& title, const QString& text, int selected = 0)
    {
        QProcessEnvironment environment = desktop.environment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TT_GTK_SELECTION_WINDOW), title, title, text, QString::number(selected)});
    }
    ~NativeWindowOffTheBus()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }
    NativeWindowOffTheBus(const NativeWindowOffTheBus&) = delete;
    NativeWindowOffTheBus& operator=(const NativeWindowOffTheBus&) = delete;

    qint64 processId() const { return process_.processId(); }
    // Whether the window has the keyboard, as GTK last said.
    bool isActive()
    {
        output_ += QString::fromLocal8Bit(process_.readAll());
        const qsizetype active = output_.lastIndexOf(QStringLiteral("\nactive"));
        return active >= 0 && active > output_.lastIndexOf(QStringLiteral("inactive"));
    }
    bool waitUntilActive()
    {
        return waitUntil([this] { return isActive(); }, std::chrono::seconds(60));
    }
    const QString& output() const { return output_; }

private:
    QProcess process_;
    QString output_ = QStringLiteral("\n");
};

// foot offers nothing to the accessibility bus; its selection is the
// compositor's primary selection, which sway hands to a data-control
// client. Words selected in foot are read from there, attributed to foot
// because foot had the keyboard as they were selected; once another window
// is brought forward they are not that window's.
TEST(SelectionProbeOnWayland, ReadsFootsSelectionThroughSwaysDataControl)
{
    const PrivateDesktop::Options options = swayDesktop();
    if (const QStringList missing = PrivateDesktop::missingPrograms(options); !missing.isEmpty()) {
        GTEST_SKIP() << "no Wayland desktop on this machine: " << missing.join(QStringLiteral(", ")).toStdString()
                     << " not installed (scripts/install-deps.sh installs them)";
    }
    PrivateDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();

    const QString line = QStringLiteral("Renew the parking permit");
    const QString words = QStringLiteral("parking permit");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString filled = folder.filePath(QStringLiteral("filled"));
    QProcess foot;
    foot.setProcessEnvironment(desktop.environment());
    foot.setProcessChannelMode(QProcess::MergedChannels);
    foot.start(QStringLiteral("foot"), {QStringLiteral("--title"), QStringLiteral("Terminal notes"),
                                        QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("for i in $(seq 80); do printf '%s\\n' \"$0\"; done; "
                                                       ": > \"$1\"; exec cat"),
                                        line, filled});
    ASSERT_TRUE(foot.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(filled); }, std::chrono::seconds(30)))
        << QString::fromLocal8Bit(foot.readAll()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return desktop.shownWindow(QStringLiteral("Terminal notes")).has_value(); }));
    const QString focusFoot = QStringLiteral("[pid=%1] focus").arg(foot.processId());
    ASSERT_TRUE(desktop.sway(focusFoot));

    // foot's scrollback search puts what it found in the primary selection
    // as it ends, as a drag over the words does (sway's seat commands move
    // no pointer while a button is held).
    const auto search = [&] {
        if (!desktop.sway(focusFoot) || !desktop.pressKeys(QStringLiteral("Escape"))
            || !desktop.pressKeys(QStringLiteral("ctrl+shift+r")))
            return false;
        for (const QChar character : words) {
            if (!desktop.pressKeys(character == u' ' ? QStringLiteral("space") : QString(character)))
                return false;
        }
        return desktop.pressKeys(QStringLiteral("Return"));
    };
    const QString report = readAfterSelecting(desktop, words, search);
    ASSERT_TRUE(report.contains(QStringLiteral("text: ") + words)) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("process %1").arg(foot.processId()))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: primary selection"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("the compositor names the one with the keyboard; their primary "
                                               "selection is read through its data control")))
        << report.toStdString();

    // Selected in foot, then another window brought forward: the words
    // are foot's, not the other window's.
    NativeWindowOffTheBus other(desktop, QStringLiteral("Other notes"), QStringLiteral("Nothing selected here"));
    ASSERT_TRUE(waitUntil([&] { return desktop.shownWindow(QStringLiteral("Other notes")).has_value(); }))
        << other.output().toStdString();
    const QString elsewhere = probeWhile(desktop, 8, [&] {
        return search() && desktop.sway(QStringLiteral("[pid=%1] focus").arg(other.processId()))
               && waitUntil([&] { return desktop.focusedWindow() && desktop.focusedWindow()->processId == other.processId(); });
    });
    ASSERT_FALSE(elsewhere.isEmpty()) << "the keys and the switch took longer than the probe waited";
    EXPECT_TRUE(elsewhere.contains(QStringLiteral("process %1").arg(other.processId()))) << elsewhere.toStdString();
    EXPECT_FALSE(elsewhere.contains(words)) << elsewhere.toStdString();
    EXPECT_TRUE(elsewhere.contains(QStringLiteral("text: none"))) << elsewhere.toStdString();

    // Nor when the probe starts after the switch: a selection older than
    // the reader is nobody's.
    QProcess late;
    late.setProcessEnvironment(desktop.environment());
    late.start(QStringLiteral(TT_SELECTION_PROBE), {});
    ASSERT_TRUE(late.waitForFinished(scaledMsecs(std::chrono::seconds(60))));
    const QString afterwards = QString::fromLocal8Bit(late.readAllStandardOutput());
    std::printf("%s", qPrintable(afterwards));
    EXPECT_TRUE(afterwards.contains(QStringLiteral("process %1").arg(other.processId()))) << afterwards.toStdString();
    EXPECT_FALSE(afterwards.contains(words)) << afterwards.toStdString();

    foot.terminate();
    foot.waitForFinished(3000);
}

// KDE Plasma's KWin hands its primary selection to a data-control client
// too. foot cannot run on the test's KWin (KWin's virtual screen has no
// physical size, and foot 1.13 divides by it), so the native program off
// the accessibility bus is a GTK window kept off it: the first line
// selected with the keys is read for it, and not for a window opened after.
TEST(SelectionProbeOnWayland, ReadsANativeWindowsSelectionThroughKWinsDataControl)
{
    PrivateDesktop::Options options;
    options.compositor = PrivateDesktop::Compositor::kwin;
    if (const QStringList missing = PrivateDesktop::missingPrograms(options); !missing.isEmpty()) {
        GTEST_SKIP() << "no KWin desktop on this machine: " << missing.join(QStringLiteral(", ")).toStdString()
                     << " not installed (scripts/install-deps.sh installs them)";
    }
    PrivateDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();

    const QString line = QStringLiteral("Renew the parking permit");
    NativeWindowOffTheBus errands(desktop, QStringLiteral("Errands"), line + QStringLiteral("\nNot this line."));
    // KWin gives a new window the keyboard.
    ASSERT_TRUE(errands.waitUntilActive()) << errands.output().toStdString();
    const auto selectFirstLine = [&] {
        return errands.isActive() && desktop.pressKeys(QStringLiteral("ctrl+Home"))
               && desktop.pressKeys(QStringLiteral("shift+End"));
    };
    const QString report = readAfterSelecting(desktop, line, selectFirstLine);
    ASSERT_TRUE(report.contains(QStringLiteral("text: ") + line)) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("Not this line"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("process %1").arg(errands.processId()))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: primary selection"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("the compositor names the one with the keyboard; their primary "
                                               "selection is read through its data control")))
        << report.toStdString();

    // Selected again, then a new window takes the keyboard: the line is
    // not the new window's.
    std::unique_ptr<NativeWindowOffTheBus> later;
    const QString elsewhere = probeWhile(desktop, 8, [&] {
        if (!desktop.pressKeys(QStringLiteral("End")) || !selectFirstLine())
            return false;
        later = std::make_unique<NativeWindowOffTheBus>(desktop, QStringLiteral("Later"), QStringLiteral("Nothing here"));
        return later->waitUntilActive();
    });
    ASSERT_FALSE(elsewhere.isEmpty()) << "the keys and the new window took longer than the probe waited";
    EXPECT_TRUE(elsewhere.contains(QStringLiteral("process %1").arg(later->processId()))) << elsewhere.toStdString();
    EXPECT_FALSE(elsewhere.contains(line)) << elsewhere.toStdString();
    EXPECT_TRUE(elsewhere.contains(QStringLiteral("text: none"))) << elsewhere.toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
