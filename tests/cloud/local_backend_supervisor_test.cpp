// The supervisor over the real tacktrove-backend program: it starts the
// backend and waits until it answers, shares one backend per folder, starts
// it again when it dies, and stops it.

#include "cloud/backend_client.h"
#include "cloud/cloud_backend_selection.h"
#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Sends a real HTTP request to the health path and runs the event loop for up to 10 seconds until
// it ends. The result of the wait is ignored on purpose: a request that was refused or is still
// pending has no status attribute, so toInt() gives 0 and the answer is false, the same as for a
// status other than 200.
bool answers(const CloudConfiguration& configuration)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(configuration.projectURL.text() + QStringLiteral("/auth/v1/health"))));
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
    const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    delete reply;
    return ok;
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. The pid > 0 test
// is needed because kill() takes 0 as the caller's own process group, which would make a
// supervisor without a backend (processId() 0) look alive. A dead child that nobody has waited for
// still counts as existing.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Options shared by the tests here. Each test passes its own temporary folder, so no two of them
// find each other's backend; tests that need a failing program replace the executable afterwards.
LocalBackendSupervisor::Options options(const QString& folder)
{
    LocalBackendSupervisor::Options result;
    result.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    result.dataDirectory = folder;
    // The first test waits for a restart after a kill, so the first delay is set explicitly to
    // keep that wait short.
    result.firstRestartDelay = std::chrono::milliseconds(200);
    return result;
}

TEST(LocalBackendSupervisorTest, StartsSharesRestartsAndStopsTheBackend)
{
    // Declared before the supervisor so that it is destroyed after it: the directory is deleted
    // only once the supervisor that uses it is gone.
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(options(folder.path()), std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());
    EXPECT_EQ(configuration.projectURL.host(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(configuration.publishableKey.isEmpty());
    EXPECT_EQ(configuration.environment, QStringLiteral("local"));
    EXPECT_EQ(configuration.callbackURL.text(), CloudConfiguration::defaultCallbackURL());
    EXPECT_TRUE(answers(configuration));
    const qint64 first = supervisor.processId();
    // An ASSERT, because the pid is signalled further down and must belong to a running process by
    // then.
    ASSERT_TRUE(alive(first));

    // A second start for the same folder (another window of the same user,
    // say) finds the running backend; stopping it leaves that backend alone.
    {
        LocalBackendSupervisor second(options(folder.path()), std::make_shared<SystemMonotonicClock>());
        EXPECT_EQ(runTask(second.start()), configuration);
        EXPECT_EQ(second.processId(), first);
        second.stop();
    }
    // Checked after the inner scope has ended, so it covers the destructor of the second
    // supervisor as well as its stop().
    EXPECT_TRUE(alive(first));
    EXPECT_TRUE(answers(configuration));

    // Killed, it comes back at the same address with the same key.
    QSignalSpy restarted(&supervisor, &LocalBackendSupervisor::restarted);
    ::kill(pid_t(first), SIGKILL);
    // The spy was connected before the kill, so the signal cannot be missed. wait() also runs the
    // event loop in which the supervisor can notice the death; the 120 seconds only bound a
    // failing run.
    ASSERT_TRUE(restarted.wait(120000));
    // A new process id together with an equal configuration shows a real restart that kept its
    // port and key, so clients holding the old configuration go on working.
    EXPECT_NE(supervisor.processId(), first);
    EXPECT_EQ(supervisor.configuration(), configuration);
    EXPECT_TRUE(answers(configuration));

    // Read before stop(), since afterwards the supervisor may no longer name the process whose end
    // is checked.
    const qint64 second = supervisor.processId();
    supervisor.stop();
    EXPECT_FALSE(alive(second));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("backend.json"))));
}

// The file the windows send a user to for a link the backend would have
// mailed is the one that holds it.
TEST(LocalBackendSupervisorTest, TheLinksFileHoldsTheMailedLinks)
{
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(options(folder.path()), std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());
    QNetworkAccessManager network;
    // One request object serves both calls: setUrl() below changes only the address, so the apikey
    // and content type headers set here go out with the recovery request too.
    QNetworkRequest request(QUrl(configuration.projectURL.text() + QStringLiteral("/auth/v1/signup")));
    request.setRawHeader("apikey", configuration.publishableKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, QByteArray(R"({"email":"new@example.com","password":"long enough"})"));
    // An ASSERT on purpose: the status is read and the reply deleted right after, which only makes
    // sense for a finished request.
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->readAll().toStdString();
    delete reply;
    // Recovery is asked for the address that signup has just registered, so the order of the two
    // requests matters.
    request.setUrl(QUrl(configuration.projectURL.text() + QStringLiteral("/auth/v1/recover")));
    reply = network.post(request, QByteArray(R"({"email":"new@example.com"})"));
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->readAll().toStdString();
    delete reply;

    EXPECT_EQ(QFileInfo(supervisor.linksLog()).dir().path(), QDir(folder.path()).path());
    QByteArray links;
    // The file is written by another process, possibly after the reply has arrived, so it is
    // opened and read afresh on each poll. A file that is not there yet reads as empty and the
    // polling goes on; the last content stays in links for the failure text.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QFile file(supervisor.linksLog());
        links = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return links.contains("recovery link for new@example.com");
    }, 10000)) << links.toStdString();
    EXPECT_TRUE(links.contains("http://127.0.0.1:")) << links.toStdString();
    supervisor.stop();
}

TEST(LocalBackendSupervisorTest, AMissingProgramIsReportedAtOnce)
{
    QTemporaryDir folder;
    LocalBackendSupervisor::Options missing = options(folder.path());
    // A path inside a fresh temporary folder, so nothing can exist there by chance.
    missing.executable = folder.filePath(QStringLiteral("no-such-program"));
    LocalBackendSupervisor supervisor(missing, std::make_shared<SystemMonotonicClock>());
    EXPECT_THROW(runTask(supervisor.start()), LocalBackendError);
    EXPECT_EQ(supervisor.processId(), 0);
}

TEST(LocalBackendSupervisorTest, AHostedProjectWinsAndTheLocalBackendIsTheDefault)
{
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(options(folder.path()), std::make_shared<SystemMonotonicClock>());
    const QMap<QString, QString> hosted{{QStringLiteral("ORLIN_SUPABASE_URL"), QStringLiteral("https://project.example.co")},
                                        {QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral("key")}};
    // The supervisor is passed in but must stay untouched: a hosted choice carries no
    // localAddress, and the process id of 0 below shows that nothing was started.
    const auto chosenHosted = chooseCloudBackend(hosted, {}, supervisor);
    ASSERT_TRUE(chosenHosted.has_value());
    EXPECT_EQ(chosenHosted->configuration.projectURL.text(), QStringLiteral("https://project.example.co"));
    EXPECT_EQ(chosenHosted->configuration.environment, QStringLiteral("production"));
    EXPECT_EQ(chosenHosted->localAddress, nullptr);
    EXPECT_EQ(supervisor.processId(), 0) << "no local backend for a hosted project";

    // The local backend is begun, not waited for: the choice comes back
    // before the backend answers, and its address follows.
    const auto chosenLocal = chooseCloudBackend({}, {}, supervisor);
    ASSERT_TRUE(chosenLocal.has_value());
    EXPECT_EQ(chosenLocal->configuration.environment, QStringLiteral("local"));
    ASSERT_NE(chosenLocal->localAddress, nullptr);
    // These two checks have to come before runTask(), which drives the start to its end and so
    // would make both fail.
    EXPECT_TRUE(chosenLocal->localAddress->isStarting());
    EXPECT_FALSE(chosenLocal->localAddress->known());
    const BackendAddress address = runTask(chosenLocal->localAddress->address());
    EXPECT_FALSE(chosenLocal->localAddress->isStarting());
    // Every request gets it, not only the first.
    const BackendAddress again = runTask(chosenLocal->localAddress->address());
    EXPECT_EQ(again.projectURL, address.projectURL);
    EXPECT_EQ(again.publishableKey, address.publishableKey);
    EXPECT_NE(supervisor.processId(), 0);
    // Builds a full configuration from just the URL and key of the address, then proves with a
    // real request that the pair leads to a running backend.
    EXPECT_TRUE(answers(LocalBackendSupervisor::configurationFor(address.projectURL.text(), address.publishableKey)));

    LocalBackendSupervisor::Options broken = options(folder.filePath(QStringLiteral("other")));
    broken.executable = folder.filePath(QStringLiteral("no-such-program"));
    LocalBackendSupervisor missing(broken, std::make_shared<SystemMonotonicClock>());
    // A program that does not exist is found out during the choice itself, so the result is empty
    // instead of an address that fails later.
    EXPECT_FALSE(chooseCloudBackend({}, {}, missing).has_value());
}

TEST(LocalBackendSupervisorTest, AFailedStartIsToldAndTriedAgainByTheNextRequest)
{
    QTemporaryDir folder;
    // A program that exits at once stands for a backend that cannot start.
    const QString failing = folder.filePath(QStringLiteral("failing-backend"));
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile script(failing);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 1\n");
    }
    QFile::setPermissions(failing, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LocalBackendSupervisor::Options broken = options(folder.filePath(QStringLiteral("data")));
    broken.executable = failing;
    LocalBackendSupervisor supervisor(broken, std::make_shared<SystemMonotonicClock>());
    LocalBackendAddress address(supervisor);
    QStringList told;
    address.setStartFailedHandler([&told](const QString& reason) { told << reason; });
    // begin() starts the backend and address() below joins that start. One entry in told
    // afterwards shows that the two calls together reported a single failure.
    address.begin();
    // Written as try and catch rather than EXPECT_THROW because the kind and the text of the error
    // are checked too.
    try {
        runTask(address.address());
        ADD_FAILURE() << "a backend that cannot start gave an address";
    } catch (const BackendError& error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::unreachable);
        EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("stopped while starting")))
            << qPrintable(error.errorDescription());
    }
    ASSERT_EQ(told.size(), 1);
    ASSERT_TRUE(address.startFailure().has_value());
    EXPECT_EQ(*address.startFailure(), told.first());
    EXPECT_FALSE(address.isStarting());

    // The next request starts it again; a backend that can start now serves it.
    {
        // Rewrites the script at the same path, so the supervisor's options stay as they are and
        // the execute permission set earlier remains.
        QFile script(failing);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // exec replaces the shell with the backend, so the process the supervisor started is the
        // backend itself and not a shell around it; "$@" hands on the supervisor's arguments
        // unchanged.
        script.write("#!/bin/sh\nexec '" TT_BACKEND_EXECUTABLE "' \"$@\"\n");
    }
    // No begin() here: asking for the address is enough to start again after a failure.
    const BackendAddress served = runTask(address.address());
    EXPECT_EQ(served.projectURL.host(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(address.startFailure().has_value());
    // Still the one entry from the first attempt: a start that succeeds clears startFailure() and
    // does not call the handler.
    EXPECT_EQ(told.size(), 1);
    supervisor.stop();
}

} // namespace
