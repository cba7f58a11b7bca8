// Run by hand: build/bench/local_backend_sync/local_backend_sync [records] [changes] [burst] [bursts]
// (TT_BENCH_BACKEND names another backend program to measure.)
// Starts a local backend in a temporary folder, fills one account with
// records through the mutation procedure (the rate the backend takes
// mutations at, 24 requests in flight), then measures
//  1. a first pull into an empty account store (the real file store), pass
//     by pass as the sync engine makes it, in records per second;
//  2. the time from a record saved on one application model to its arrival
//     on another signed in to the same account (p50, p99);
//  3. a burst of agents' creates (1,000 unless given, 5 bursts unless
//     given): the creates go to the model as the agent API hands them on,
//     four at a time, and the figure is the time from the last answer
//     until the backend has taken every one of them (the model's store has
//     no change left waiting for it), with the creates' own rate.

#include "cloud/local_backend_supervisor.h"
#include "core/persistence/account_file_store.h"
#include "core/sync/cloud_sync_service.h"
#include "core/async/detached_task.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tt;
using namespace tt::test;

namespace {

// Runs the event loop until `done` holds, waking for every event as the
// program's own loop does: QTest::qWaitFor sleeps 10 ms between its passes,
// which paces a burst's answers, and so the sync engine's calls, to its
// sleeps.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMsecs)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start();
    limit.start(timeoutMsecs);
    loop.exec();
    return done();
}

// Fills the account through the procedure, 24 requests at a time: four
// network managers of six connections each (Qt's limit per server), so that
// the figure is the backend's rate rather than one client's.
void seed(const CloudConfiguration& configuration, const QString& accessToken, int count)
{
    QNetworkAccessManager networks[4];
    const int inFlight = 24;
    int sent = 0;
    int done = 0;
    int failed = 0;
    std::function<void()> sendNext = [&] {
        if (sent >= count) {
            return;
        }
        ++sent;
        QNetworkRequest request(QUrl(configuration.projectURL.text() + QStringLiteral("/rest/v1/rpc/apply_orlin_record_mutation")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("apikey", configuration.publishableKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        const QJsonObject record{{QStringLiteral("record_type"), QStringLiteral("task")},
                                 {QStringLiteral("title"), QStringLiteral("Seeded record %1").arg(sent)},
                                 {QStringLiteral("body"), QStringLiteral("Some notes of a realistic length for a captured task.")},
                                 {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Firefox")},
                                                                        {QStringLiteral("sourceURL"), QStringLiteral("https://example.com/page")}}},
                                 {QStringLiteral("tags"), QJsonArray{QStringLiteral("bench")}},
                                 {QStringLiteral("labels"), QJsonArray{QStringLiteral("Work")}},
                                 {QStringLiteral("progress"), QStringLiteral("Not Started")},
                                 {QStringLiteral("is_done"), false},
                                 {QStringLiteral("ai_assisted"), false},
                                 {QStringLiteral("client_created_at"), QStringLiteral("2026-01-01T00:00:00.000")}};
        const QJsonObject body{{QStringLiteral("p_mutation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("p_record_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("p_operation"), QStringLiteral("create")},
                               {QStringLiteral("p_base_version"), QJsonValue()},
                               {QStringLiteral("p_record"), record}};
        QNetworkReply* reply = networks[sent % 4].post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
                ++failed;
            }
            reply->deleteLater();
            ++done;
            sendNext();
            // Connections are opened a few at a time: the backend turns
            // away a crowd of new ones as a flood.
            if (sent - done < inFlight) {
                sendNext();
            }
        });
    };
    for (int i = 0; i < 8; ++i) {
        sendNext();
    }
    (void)QTest::qWaitFor([&] { return done >= count; }, 600000);
    if (failed > 0) {
        std::printf("warning: %d seeding requests failed\n", failed);
    }
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::clamp(p * double(values.size()) - 1, 0.0, double(values.size() - 1)));
    return values[index];
}

// One agent's create; `answered` runs once it has its answer.
QCoro::Task<void> createOne(AppModel* model, QString title, int* failed, std::function<void()> answered)
{
    try {
        (void)co_await model->createAgentRecord(taskDraft(title));
    } catch (...) {
        ++*failed;
    }
    answered();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const int recordCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int changeCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QTemporaryDir folder;
    LocalBackendSupervisor::Options options;
    // Another build of the backend may be compared with this one.
    options.executable = qEnvironmentVariable("TT_BENCH_BACKEND", QStringLiteral(TT_BACKEND_EXECUTABLE));
    options.dataDirectory = folder.filePath(QStringLiteral("backend"));
    LocalBackendSupervisor supervisor(options, std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());

    // Signed up by the client alone: no model listens while the account fills.
    SyncedModel writer(configuration);
    const SignUpResult signedUp = runTask(writer.authClient->client()->signUp(
        QStringLiteral("bench@example.com"), QStringLiteral("bench password"), configuration.callbackURL));
    const UserAccount account = SupabaseAuthenticationClient::accountFrom(signedUp.user);
    const BackendSession session = *signedUp.session;

    QElapsedTimer seeding;
    seeding.start();
    seed(configuration, session.accessToken, recordCount);
    std::printf("seeded %d records through the procedure, 24 at a time, in %.1f s (%.0f mutations/s)\n", recordCount, seeding.elapsed() / 1000.0,
                recordCount * 1000.0 / std::max<qint64>(1, seeding.elapsed()));

    // 1a. The pages alone, as the transport fetches and decodes them.
    {
        QElapsedTimer timer;
        timer.start();
        SyncCursor cursor;
        std::size_t fetched = 0;
        for (int page = 0; page < recordCount / 2000 + 2; ++page) {
            const RecordPage records = runTask(writer.transport->pull(cursor));
            if (records.records.empty()) {
                break;
            }
            fetched += records.records.size();
            cursor = records.nextCursor;
        }
        const double seconds = timer.elapsed() / 1000.0;
        std::printf("pages alone: %zu records in %.2f s, %.0f records/s\n", fetched, seconds, double(fetched) / seconds);
    }

    // 1b. First pull into an empty store.
    {
        auto store = std::make_shared<AccountFileStore>(account.id, folder.filePath(QStringLiteral("reader-home")));
        auto sync = std::make_shared<CloudSyncService>(store, writer.transport, writer.clock, writer.uuids);
        QElapsedTimer timer;
        timer.start();
        int passes = 0;
        std::size_t held = 0;
        while (held < std::size_t(recordCount) && passes < recordCount / 100 + 10) {
            runTask(sync->reconcile(false));
            ++passes;
            held = runTask(store->load()).records.size();
        }
        const double seconds = timer.elapsed() / 1000.0;
        std::printf("first pull: %zu records in %d passes, %.2f s, %.0f records/s\n", held, passes, seconds, double(held) / seconds);
    }

    // 2. Change-to-arrival latency between two models.
    runTask(writer.model->load());
    SyncedModel reader(configuration);
    runTask(reader.model->load());
    runTask(reader.model->signIn(QStringLiteral("bench@example.com"), QStringLiteral("bench password")));
    // A pass pulls one page: the models catch up pass by pass.
    for (SyncedModel* side : {&writer, &reader}) {
        for (int pass = 0; pass < recordCount / 1000 + 5 && side->model->cloudRecords().size() < std::size_t(recordCount); ++pass) {
            runTask(side->model->reconcileCloud(false));
        }
    }
    (void)QTest::qWaitFor([&] { return reader.model->isObservingChangeHints() && writer.model->isObservingChangeHints(); }, 60000);
    QTest::qWait(1000);
    std::vector<double> latencies;
    for (int i = 0; i < changeCount; ++i) {
        const QString title = QStringLiteral("Latency probe %1").arg(i);
        QElapsedTimer timer;
        timer.start();
        runTask(writer.model->confirm(taskDraft(title)));
        if (!QTest::qWaitFor([&] { return reader.record(title).has_value(); }, 30000)) {
            std::printf("change %d did not arrive\n", i);
            continue;
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (!latencies.empty()) {
        std::printf("change to arrival over %zu changes (%d records held): p50 %.1f ms, p99 %.1f ms\n", latencies.size(), recordCount,
                    percentile(latencies, 0.50), percentile(latencies, 0.99));
    }
    // 3. A burst of creates, until the backend holds them all.
    const int burst = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    const int bursts = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const auto waiting = [&writer] {
        std::size_t count = 0;
        for (const auto& [id, store] : writer.accountStores)
            count += store->document.pendingMutations.size();
        return count;
    };
    std::vector<double> heldAfter;
    std::vector<double> rates;
    for (int round = 0; round < bursts; ++round) {
        (void)waitUntil([&] { return waiting() == 0; }, 120000);
        int sent = 0;
        int answered = 0;
        int failed = 0;
        QElapsedTimer timer;
        timer.start();
        std::function<void()> sendNext = [&] {
            if (sent >= burst)
                return;
            const int n = sent++;
            runDetached(createOne(writer.model.get(), QStringLiteral("Burst %1 task %2").arg(round).arg(n), &failed,
                                  [&] {
                                      ++answered;
                                      sendNext();
                                  }));
        };
        // Four agents' connections, as the agent API serves them.
        for (int i = 0; i < 4; ++i)
            sendNext();
        (void)waitUntil([&] { return answered >= burst; }, 600000);
        const double creating = double(timer.nsecsElapsed()) / 1e9;
        QElapsedTimer sinceLast;
        sinceLast.start();
        if (!waitUntil([&] { return waiting() == 0; }, 120000)) {
            std::printf("burst %d: %zu changes still wait 120 s after the last answer\n", round, waiting());
            continue;
        }
        heldAfter.push_back(double(sinceLast.nsecsElapsed()) / 1e6);
        rates.push_back(burst / creating);
        std::printf("burst %d: %d creates answered at %.0f/s (%d failed), held by the backend %.0f ms after the last answer\n",
                    round, burst, rates.back(), failed, heldAfter.back());
    }
    if (!heldAfter.empty()) {
        std::printf("burst of %d over %zu bursts: held after the last answer median %.0f ms (%.0f-%.0f), creates median %.0f/s\n",
                    burst, heldAfter.size(), percentile(heldAfter, 0.5), *std::min_element(heldAfter.begin(), heldAfter.end()),
                    *std::max_element(heldAfter.begin(), heldAfter.end()), percentile(rates, 0.5));
    }
    supervisor.stop();
    return 0;
}
