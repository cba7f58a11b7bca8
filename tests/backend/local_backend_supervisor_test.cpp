// The supervisor over the real tacktrove-backend program: it starts the
// backend and waits until it answers, shares one backend per folder, starts
// it again when it dies, and stops it.

#include "cloud/cloud_backend_selection.h"
#include "cloud/local_backend_supervisor.h"
#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// True only for a 200 from the health endpoint. If no answer comes within ten seconds, the status
// attribute is unset and reads as 0, so a silent backend counts as not answering.
bool answers(const CloudConfiguration& configuration)
{
    QNetworkAccessManager network;
    // get() returns at once; the request makes progress while the wait below runs the event loop.
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(configuration.projectURL.text() + QStringLiteral("/auth/v1/health"))));
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    delete reply;
    return ok;
}

// Signal 0 delivers nothing and just asks whether the process exists. The test for a positive pid
// matters because processId() is 0 without a backend, and kill(0, 0) would ask about the test's
// own process group and succeed.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

LocalBackendSupervisor::Options options(const QString& folder)
{
    LocalBackendSupervisor::Options result;
    result.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    result.dataDirectory = folder;
    result.firstRestartDelay = std::chrono::milliseconds(200);
    return result;
}

TEST(LocalBackendSupervisorTest, StartsSharesRestartsAndStopsTheBackend)
{
    // Declared before the supervisor, so the folder is removed only after the supervisor has been
    // destroyed.
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(options(folder.path()));
    const CloudConfiguration configuration = runTask(supervisor.start());
    EXPECT_EQ(configuration.projectURL.host(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(configuration.publishableKey.isEmpty());
    EXPECT_EQ(configuration.environment, QStringLiteral("local"));
    EXPECT_EQ(configuration.callbackURL.text(), CloudConfiguration::defaultCallbackURL());
    EXPECT_TRUE(answers(configuration));
    const qint64 first = supervisor.processId();
    ASSERT_TRUE(alive(first));

    // A second start for the same folder (another window of the same user,
    // say) finds the running backend; stopping it leaves that backend alone.
    {
        LocalBackendSupervisor second(options(folder.path()));
        // An equal configuration and the same process id together show that the second start
        // launched nothing of its own.
        EXPECT_EQ(runTask(second.start()), configuration);
        EXPECT_EQ(second.processId(), first);
        second.stop();
    }
    EXPECT_TRUE(alive(first));
    EXPECT_TRUE(answers(configuration));

    // Killed, it comes back at the same address with the same key.
    QSignalSpy restarted(&supervisor, &LocalBackendSupervisor::restarted);
    ::kill(pid_t(first), SIGKILL);
    // The spy was in place before the kill, so the signal cannot slip by unseen. SIGKILL leaves
    // the backend no chance to tidy up, so the restart has to cope with whatever it left in the
    // folder.
    ASSERT_TRUE(restarted.wait(120000));
    EXPECT_NE(supervisor.processId(), first);
    EXPECT_EQ(supervisor.configuration(), configuration);
    EXPECT_TRUE(answers(configuration));

    // Noted before stop(), so that the process itself can still be asked about afterwards.
    const qint64 second = supervisor.processId();
    supervisor.stop();
    EXPECT_FALSE(alive(second));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("backend.json"))));
}

TEST(LocalBackendSupervisorTest, AMissingProgramIsReportedAtOnce)
{
    QTemporaryDir folder;
    LocalBackendSupervisor::Options missing = options(folder.path());
    // A path inside the fresh, empty folder, so no program can be there.
    missing.executable = folder.filePath(QStringLiteral("no-such-program"));
    LocalBackendSupervisor supervisor(missing);
    EXPECT_THROW(runTask(supervisor.start()), LocalBackendError);
    EXPECT_EQ(supervisor.processId(), 0);
}

TEST(LocalBackendSupervisorTest, AHostedProjectWinsAndTheLocalBackendIsTheDefault)
{
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(options(folder.path()));
    const QMap<QString, QString> hosted{{QStringLiteral("ORLIN_SUPABASE_URL"), QStringLiteral("https://project.example.co")},
                                        {QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral("key")}};
    const auto chosenHosted = chooseCloudBackend(hosted, {}, supervisor);
    ASSERT_TRUE(chosenHosted.has_value());
    EXPECT_EQ(chosenHosted->projectURL.text(), QStringLiteral("https://project.example.co"));
    EXPECT_EQ(chosenHosted->environment, QStringLiteral("production"));
    // Checked before the local choice below, which starts a backend on this same supervisor.
    EXPECT_EQ(supervisor.processId(), 0) << "no local backend for a hosted project";

    const auto chosenLocal = chooseCloudBackend({}, {}, supervisor);
    ASSERT_TRUE(chosenLocal.has_value());
    EXPECT_EQ(chosenLocal->environment, QStringLiteral("local"));
    EXPECT_NE(supervisor.processId(), 0);
    EXPECT_TRUE(answers(*chosenLocal));

    // A folder of its own: in the first one the backend started above would be found and shared,
    // and the missing program would not matter.
    LocalBackendSupervisor::Options broken = options(folder.filePath(QStringLiteral("other")));
    broken.executable = folder.filePath(QStringLiteral("no-such-program"));
    LocalBackendSupervisor missing(broken);
    // The failed start comes out as an empty result here, where start() itself throws.
    EXPECT_FALSE(chooseCloudBackend({}, {}, missing).has_value());
}

} // namespace
