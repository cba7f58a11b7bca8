// Records the backend will refuse, through the real agent API server, the
// real application model and the real local backend: the agent hears 422
// with the backend's code and nothing is stored; a record refused on its
// way to the backend is shown as refused, not as an outage, and is not
// sent again.

#include "cloud/local_backend_supervisor.h"
#include "core/agent_api/agent_api_server.h"
#include "local_backend_process.h"
#include "support/run_task.h"
#include "synced_model.h"

#include <QtConcurrent/QtConcurrentRun>

using namespace tt;
using namespace tt::test;

namespace {

constexpr int kWaitMs = 60000;

// `count` code points, 41 to a character as a reader counts them.
QString markedText(qsizetype count)
{
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        text += i % 41 == 0 ? QChar(u'x') : QChar(0x0301);
    }
    return text;
}

// Sends one create request from another thread while this one serves the
// model, and returns the answer.
RawAnswer post(quint16 port, const QString& token, const QJsonObject& body)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray request = "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer "
                               + token.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
    QFuture<RawAnswer> answer = QtConcurrent::run([port, request] { return exchange(port, request, kWaitMs); });
    if (!QTest::qWaitFor([&] { return answer.isFinished(); }, kWaitMs)) {
        return {};
    }
    return answer.result();
}

} // namespace

TEST(AgentAPIRefusedRecords, WhatTheBackendRefusesIsRefusedAndNeverWaitsAsAnOutage)
{
    QTemporaryDir folder;
    LocalBackendSupervisor::Options options;
    options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    options.dataDirectory = folder.path();
    LocalBackendSupervisor supervisor(options, std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());
    SyncedModel side(configuration);
    runTask(side.model->load());
    runTask(side.model->signUp(QStringLiteral("agent@example.com"), QStringLiteral("a long password")));
    ASSERT_TRUE(side.model->authenticationState().account().has_value());

    QPointer<AppModel> model = side.model.get();
    const QString token = QStringLiteral("agent-token");
    AgentAPIServerOptions serverOptions;
    serverOptions.port = 0;
    AgentAPIServer server(
        token, [model](CaptureDraft draft) { return model->createAgentRecord(std::move(draft)); }, serverOptions);
    server.start();

    struct Case {
        const char* name;
        QJsonObject body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"a title of 500 characters and 20,500 code points", {{"title", markedText(20500)}}, 422, "invalid_title"},
        {"a tag of 1,001 characters", {{"title", "Tagged"}, {"tags", QJsonArray{QString(1001, QLatin1Char('t'))}}}, 422, "invalid_tags"},
        {"a source URL of 30,000 characters",
         {{"title", "Sourced"}, {"source_url", QStringLiteral("https://example.com/") + QString(30000, QLatin1Char('a'))}},
         422,
         "invalid_source"},
        {"a NUL in the title", {{"title", QStringLiteral("Water") + QChar(0) + QStringLiteral("plants")}}, 422, "invalid_title"},
        {"a NUL in the notes", {{"title", "Noted"}, {"notes", QString(1, QChar(0))}}, 422, "invalid_body"},
        {"a record the backend takes", {{"title", "Water the plants"}}, 201, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = post(server.port(), token, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.left(300).toStdString();
        if (c.code) {
            const QJsonObject error = answer.json().value(QStringLiteral("error")).toObject();
            EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QString::fromLatin1(c.code));
            EXPECT_TRUE(error.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("The cloud refuses this record")))
                << error.value(QStringLiteral("message")).toString().toStdString();
        }
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = side.record(QStringLiteral("Water the plants"));
            return stored && stored->syncState == RecordSyncState::synchronized;
        },
        kWaitMs));
    EXPECT_EQ(side.model->cloudRecords().size(), 1u) << "nothing refused was stored";

    // Changed afterwards into something the backend refuses: the record is
    // shown as refused with its reason, and its change is not sent again.
    const CloudRecord stored = side.record(QStringLiteral("Water the plants"))->record;
    const NotionListItem item = AppModel::libraryItem(stored);
    RecordDetailsUpdate details = RecordDetailsUpdate::fromItem(item);
    const QString refusedTitle = QStringLiteral("Water") + QChar(0) + QStringLiteral("the plants");
    details.title = refusedTitle;
    runTask(side.model->updateDetails(item, details, std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto refused = side.record(refusedTitle);
            return refused && refused->syncState != RecordSyncState::pending && refused->syncState != RecordSyncState::syncing;
        },
        kWaitMs));
    const LocalRecordEnvelope refused = *side.record(refusedTitle);
    EXPECT_EQ(refused.syncState, RecordSyncState::failed);
    EXPECT_EQ(refused.safeError.value_or(QString()), QStringLiteral("invalid_title"));
    const QString outage = CommercialError::syncUnavailable().errorDescription();
    EXPECT_NE(side.model->statusMessage().value_or(QString()), outage);
    const auto account = side.accountStores.begin()->second;
    EXPECT_TRUE(account->document.pendingMutations.empty()) << "nothing is left to send again";

    // A later pass leaves it so.
    runTask(side.model->reconcileCloud(true));
    EXPECT_EQ(side.record(refusedTitle)->syncState, RecordSyncState::failed);
    EXPECT_NE(side.model->statusMessage().value_or(QString()), outage);
}
