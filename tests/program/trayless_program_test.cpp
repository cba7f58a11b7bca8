// The real program on a desktop with no tray host (stock GNOME, a bare
// sway, a plain window manager): closing the main window first says how to
// bring it back and how to quit, and every way of quitting ends the program,
// and the local backend it started, within two seconds whatever is shown.
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace tt::test {
namespace {

// A process that has ended but not been reaped yet counts as ended.
bool processAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

class Trayless : public ProgramTest {
public:
    std::unique_ptr<ProgramUnderTest> program(bool hostedBackend = true)
    {
        return std::make_unique<ProgramUnderTest>(
            *SharedDesktop::desktop(),
            homeEnvironment(home.path(), hostedBackend ? backend.configuration() : QProcessEnvironment()));
    }

    bool bringToFront(const QString& title, qint64 pid)
    {
        const auto window = probe->findWindow(title, pid);
        if (!window)
            return false;
        probe->activate(*window);
        return active(title);
    }

    // How long the program takes to end after `act`, or -1 when it is still
    // running after five seconds.
    qint64 millisecondsToEnd(ProgramUnderTest& app, const std::function<void()>& act)
    {
        QElapsedTimer timer;
        timer.start();
        act();
        if (!waitUntil([&] { return !app.isRunning(); }, std::chrono::seconds(5)))
            return -1;
        return timer.elapsed();
    }

    QTemporaryDir home;
    BackendStandIn backend;
};

TEST_F(Trayless, theFirstCloseSaysHowToComeBackAndTheNextHidesTheWindow)
{
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    ASSERT_TRUE(bringToFront(kMainTitle, app->processId()));

    ASSERT_TRUE(probe->pressKeys(QStringLiteral("alt+F4")));
    QTest::qWait(1000);
    EXPECT_TRUE(probe->isShown(kMainTitle)) << "the first close keeps the window and says why";
    keepScreenshot(QStringLiteral("trayless-close-notice.png"));

    ASSERT_TRUE(bringToFront(kMainTitle, app->processId()));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("alt+F4")));
    EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kMainTitle); })) << "the second close hides it";
    EXPECT_TRUE(app->isRunning());

    // Started again, as the notice says, the running program shows it.
    QString output;
    ASSERT_EQ(app->startAgain({}, &output), 0) << output.toStdString();
    EXPECT_TRUE(shown(kMainTitle)) << app->log().toStdString();
}

// The main window refuses its first close here, which must never hold up a
// quit, whichever way it comes.
TEST_F(Trayless, everyWayOfQuittingEndsTheProgramWithinTwoSeconds)
{
    ASSERT_TRUE(backend.seedSession());
    const std::vector<std::pair<const char*, std::function<void(Trayless&, ProgramUnderTest&)>>> ways{
        {"Ctrl+Q in the main window",
         [](Trayless& t, ProgramUnderTest& app) {
             ASSERT_TRUE(t.bringToFront(kMainTitle, app.processId()));
             ASSERT_TRUE(t.probe->pressKeys(QStringLiteral("ctrl+q")));
         }},
        {"SIGTERM", [](Trayless&, ProgramUnderTest& app) { ::kill(pid_t(app.processId()), SIGTERM); }},
        {"SIGINT", [](Trayless&, ProgramUnderTest& app) { ::kill(pid_t(app.processId()), SIGINT); }},
    };
    for (const auto& [name, quit] : ways) {
        SCOPED_TRACE(name);
        auto app = program();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
        const qint64 took = millisecondsToEnd(*app, [&] { quit(*this, *app); });
        EXPECT_GE(took, 0) << "still running\n" << app->log().toStdString();
        EXPECT_LT(took, 2000);
        app->stop();
        ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kMainTitle); }));
    }
}

// Where the desktop offers no global shortcut, the user binds a key to
// `tacktrove --capture` (the desktop entry's "Trove It" action runs the same):
// it hands the request to the running program, which captures the
// selection in front as the shortcut does.
TEST_F(Trayless, theCaptureCommandOverSelectedTextOpensTheFilledPanel)
{
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();

    QProcess source;
    source.setProcessEnvironment(SharedDesktop::desktop()->environment());
    source.start(sourceWindowPath(), {QStringLiteral("--title"), QStringLiteral("Plans"), QStringLiteral("--text"),
                                      QStringLiteral("Book the venue for the offsite")});
    ASSERT_TRUE(source.waitForStarted());
    ASSERT_TRUE(shown(QStringLiteral("Plans")));
    ASSERT_TRUE(bringToFront(QStringLiteral("Plans"), source.processId()));

    QString output;
    ASSERT_EQ(app->startAgain({QStringLiteral("--capture")}, &output), 0) << output.toStdString();
    ASSERT_TRUE(shown(QStringLiteral("Trove It"))) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        const auto active = probe->activeWindow();
        return active && probe->title(*active) == QStringLiteral("Trove It");
    }, std::chrono::seconds(10))) << "the panel takes the keyboard";
    keepScreenshot(QStringLiteral("trayless-capture-command.png"));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+Return")));
    EXPECT_TRUE(waitUntil([&] { return backend.rows.size() == 1; })) << app->log().toStdString();
    if (!backend.rows.empty()) {
        EXPECT_EQ(backend.rows.begin()->second.value(QStringLiteral("title")).toString(),
                  QStringLiteral("Book the venue for the offsite"));
    }
    source.kill();
    source.waitForFinished();
}

TEST_F(Trayless, quittingStopsTheLocalBackendItStarted)
{
    auto app = program(false);
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kProfileTitle, std::chrono::seconds(90))) << app->log().toStdString();
    QFile state(home.filePath(QStringLiteral("data/TackTrove/LocalBackend/backend.json")));
    ASSERT_TRUE(waitUntil([&] { return state.exists(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const qint64 backendPid = qint64(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("pid")).toDouble());
    ASSERT_TRUE(processAlive(backendPid));

    const qint64 took = millisecondsToEnd(*app, [&] { ::kill(pid_t(app->processId()), SIGTERM); });
    EXPECT_GE(took, 0) << app->log().toStdString();
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(backendPid); }, std::chrono::seconds(2))) << "the local backend ends with it";
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    tt::test::PrivateDesktop::Options trayless;
    trayless.tray = false;
    return tt::test::runOnSharedDesktop(argc, argv, trayless);
}
