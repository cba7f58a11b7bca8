// Two application models, each in a home of its own, signed in to one
// account through the local backend that the supervisor runs: a record made
// on one reaches the other through the change feed, an edit made on both at
// once becomes a conflict on one of them and is resolved, a delete reaches
// both, and the backend killed in the middle loses nothing.

#include "cloud/local_backend_supervisor.h"
#include "local_backend_process.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>

#include <csignal>

using namespace tt;
using namespace tt::test;

namespace {

constexpr int kWaitMs = 60000;

const QString kEmail = QStringLiteral("pat@example.com");
const QString kPassword = QStringLiteral("a long password");

LocalBackendSupervisor::Options supervisorOptions(const QString& folder, QStringList arguments = {})
{
    LocalBackendSupervisor::Options options;
    options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    options.dataDirectory = folder;
    options.extraArguments = std::move(arguments);
    options.firstRestartDelay = std::chrono::milliseconds(200);
    return options;
}

bool signedIn(const SyncedModel& side)
{
    return side.model->authenticationState().account().has_value();
}

TEST(LocalBackendEndToEndTest, TwoModelsSyncOneAccountThroughTheLocalBackend)
{
    QTemporaryDir folder;
    LocalBackendSupervisor supervisor(supervisorOptions(folder.path()), std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());

    SyncedModel first(configuration);
    SyncedModel second(configuration);
    runTask(first.model->load());
    runTask(second.model->load());
    EXPECT_FALSE(signedIn(first));

    // The local default confirms nothing by mail: creating the account signs in.
    runTask(first.model->signUp(kEmail, kPassword));
    ASSERT_TRUE(signedIn(first)) << first.model->authenticationMessage().value_or(QString()).toStdString();
    runTask(second.model->signIn(kEmail, kPassword));
    ASSERT_TRUE(signedIn(second)) << second.model->authenticationMessage().value_or(QString()).toStdString();
    EXPECT_EQ(first.model->authenticationState().account()->id, second.model->authenticationState().account()->id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.model->isObservingChangeHints() && second.model->isObservingChangeHints(); }, kWaitMs));
    QTest::qWait(500); // both feeds joined

    // Made on the first; the second hears of it through the change feed alone.
    ASSERT_TRUE(runTask(first.model->confirm(taskDraft(QStringLiteral("Water the plants")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.record(QStringLiteral("Water the plants")).has_value(); }, kWaitMs));
    const QUuid recordID = second.record(QStringLiteral("Water the plants"))->record.id;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto mine = first.record(QStringLiteral("Water the plants"));
            return mine && mine->syncState == RecordSyncState::synchronized;
        },
        kWaitMs));

    // Both edit the same version at once: one of them meets a conflict.
    const NotionListItem onFirst = AppModel::libraryItem(first.record(QStringLiteral("Water the plants"))->record);
    const NotionListItem onSecond = AppModel::libraryItem(second.record(QStringLiteral("Water the plants"))->record);
    auto firstEdit = first.model->updateTaskPriority(onFirst, TaskPriority::high);
    auto secondEdit = second.model->updateTaskPriority(onSecond, TaskPriority::low);
    runTask(std::move(firstEdit));
    runTask(std::move(secondEdit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.model->syncConflicts().empty() || !second.model->syncConflicts().empty(); }, kWaitMs));
    SyncedModel& loser = first.model->syncConflicts().empty() ? second : first;
    SyncedModel& winner = &loser == &first ? second : first;
    const TaskPriority losing = &loser == &first ? TaskPriority::high : TaskPriority::low;
    EXPECT_TRUE(winner.model->syncConflicts().empty());
    const SynchronizationConflict conflict = loser.model->syncConflicts().front();
    EXPECT_EQ(conflict.localCandidate.priority, losing);
    EXPECT_EQ(conflict.recordID, recordID);

    // The loser keeps its own edit; the winner follows.
    runTask(loser.model->resolveConflict(conflict, true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto there = winner.record(QStringLiteral("Water the plants"));
            return loser.model->syncConflicts().empty() && there && there->record.priority == losing;
        },
        kWaitMs));

    // The backend dies in the middle of the work: what is made meanwhile
    // waits on this computer and arrives once it is back.
    QSignalSpy restarted(&supervisor, &LocalBackendSupervisor::restarted);
    ::kill(pid_t(supervisor.processId()), SIGKILL);
    ASSERT_TRUE(runTask(first.model->confirm(taskDraft(QStringLiteral("Call the plumber")))));
    ASSERT_TRUE(restarted.wait(120000));
    EXPECT_EQ(supervisor.configuration(), configuration);
    // The client joins its change feed again on its own, one try every two
    // seconds here; it does not ask for what changed while it was away, so
    // the push waits until both feeds are back.
    QTest::qWait(5000);
    runTask(first.model->reconcileCloud(true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto mine = first.record(QStringLiteral("Call the plumber"));
            return mine && mine->syncState == RecordSyncState::synchronized;
        },
        kWaitMs));
    // The second's feed joins the new backend again by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.record(QStringLiteral("Call the plumber")).has_value(); }, kWaitMs));
    EXPECT_TRUE(second.record(QStringLiteral("Water the plants")).has_value());

    // A delete on the second reaches the first.
    const auto plumber = second.record(QStringLiteral("Call the plumber"));
    runTask(second.model->deleteItem(AppModel::libraryItem(plumber->record)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.record(QStringLiteral("Call the plumber")).has_value(); }, kWaitMs));
    EXPECT_TRUE(first.holdsTombstoneOf(plumber->record.id));
    EXPECT_TRUE(first.record(QStringLiteral("Water the plants")).has_value());

    // Google sign-in has no provider here: the sign-in fails at once through
    // the usual failure path instead of waiting for a browser.
    SyncedModel third(configuration);
    third.browser->onOpen = [&third](const Url& url) {
        QNetworkAccessManager network;
        QNetworkRequest request(url.toQUrl());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const QByteArray location = reply->rawHeader("Location");
        delete reply;
        if (const auto callback = Url::parse(QString::fromUtf8(location))) {
            third.authClient->deliverWebAuthenticationCallback(*callback);
        }
    };
    runTask(third.model->load());
    runTask(third.model->startGoogleSignIn());
    EXPECT_FALSE(signedIn(third));
    EXPECT_TRUE(third.model->authenticationMessage().has_value());
    EXPECT_EQ(third.browser->opened.size(), 1U);
}

TEST(LocalBackendEndToEndTest, WithConfirmationOnTheMailedLinkSignsTheAccountIn)
{
    // Started directly, to read the links it writes.
    BackendProcess backend({QStringLiteral("--require-email-confirmation")});
    ASSERT_TRUE(backend.running()) << backend.output().toStdString();
    SyncedModel side(LocalBackendSupervisor::configurationFor(backend.url(), backend.key()));
    runTask(side.model->load());
    runTask(side.model->signUp(kEmail, kPassword));
    EXPECT_EQ(side.model->authenticationState().pendingEmail(), kEmail);
    runTask(side.model->signIn(kEmail, kPassword));
    EXPECT_FALSE(signedIn(side));
    EXPECT_EQ(side.model->authenticationMessage(), CommercialError::emailVerificationRequired().errorDescription());

    static const QRegularExpression linkPattern(QStringLiteral("Confirmation link for pat@example.com: (\\S+)"));
    QRegularExpressionMatch match;
    ASSERT_TRUE(QTest::qWaitFor([&] { match = linkPattern.match(QString::fromUtf8(backend.output())); return match.hasMatch(); }, 10000));
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(match.captured(1))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    const auto callback = Url::parse(QString::fromUtf8(reply->rawHeader("Location")));
    delete reply;
    ASSERT_TRUE(callback.has_value());
    EXPECT_TRUE(callback->text().startsWith(CloudConfiguration::defaultCallbackURL() + QStringLiteral("?code="))) << callback->text().toStdString();

    runTask(side.model->handleExternalURL(*callback));
    ASSERT_TRUE(signedIn(side)) << side.model->authenticationMessage().value_or(QString()).toStdString();
    // The link is good once.
    QNetworkReply* again = network.get(request);
    ASSERT_TRUE(QTest::qWaitFor([again] { return again->isFinished(); }, 10000));
    EXPECT_TRUE(again->rawHeader("Location").contains("error=access_denied"));
    delete again;
}

} // namespace
