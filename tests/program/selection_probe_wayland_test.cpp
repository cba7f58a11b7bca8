// selection-probe on a Wayland desktop of its own (a headless sway with its
// XWayland): without being told a window, it finds the native window in
// front the way the program does, reads it through the program's own
// reader, says which path it used, and ends with its output even when it
// is read through a pipe.
#include "support/harness/private_desktop.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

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

// foot offers nothing to the accessibility bus; its selection is the
// compositor's primary selection, which sway hands to a data-control
// client. Words selected in foot are read from there,
// attributed to foot because foot had the keyboard as they were selected.
void readsFootsSelection(const PrivateDesktop::Options& options)
{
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
    ASSERT_TRUE(desktop.sway(QStringLiteral("[pid=%1] focus").arg(foot.processId())));

    // foot's scrollback search puts what it found in the primary selection
    // as it ends, as a drag over the words does (sway's seat commands move
    // no pointer while a button is held). Searched again until the probe sees it: a loaded
    // desktop may hand foot the keyboard late.
    const auto search = [&] {
        if (!desktop.pressKeys(QStringLiteral("Escape")) || !desktop.pressKeys(QStringLiteral("ctrl+shift+r")))
            return false;
        for (const QChar character : words) {
            if (!desktop.pressKeys(character == u' ' ? QStringLiteral("space") : QString(character)))
                return false;
        }
        return desktop.pressKeys(QStringLiteral("Return"));
    };
    const auto runProbe = [&] {
        QProcess probe;
        probe.setProcessEnvironment(desktop.environment());
        probe.start(QStringLiteral(TT_SELECTION_PROBE), {});
        const bool ended = probe.waitForFinished(60000);
        return std::pair{ended, QString::fromLocal8Bit(probe.readAllStandardOutput())};
    };
    QString report;
    const bool read = waitUntil(
        [&] {
            if (!search())
                return false;
            const auto [ended, output] = runProbe();
            report = output;
            return ended && report.contains(QStringLiteral("text: ") + words);
        },
        std::chrono::seconds(120));
    std::printf("%s", qPrintable(report));
    ASSERT_TRUE(read) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("process %1").arg(foot.processId()))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: primary selection"))) << report.toStdString();

    foot.terminate();
    foot.waitForFinished(3000);
}

TEST(SelectionProbeOnWayland, ReadsFootsSelectionThroughSwaysDataControl)
{
    readsFootsSelection(swayDesktop());
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
