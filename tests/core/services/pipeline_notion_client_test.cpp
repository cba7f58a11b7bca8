// The capture pipeline over the real Notion client and an in-memory Notion
// workspace: what the services decide must hold for the client's own
// answers, not only for scripted ones.

#include "pipeline_fixture.h"

#include "core/notion/notion_client.h"
#include "core/notion/url_session_http_transport.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/settings_service.h"
#include "support/fake_notion.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// Puts the real NotionClient between the services and the FakeNotion workspace. Members are
// initialised in declaration order and each relies on those above it: the client needs the
// workspace and the clock, the settings and the service need the client, and the coordinator needs
// the service. Reordering them would use a pointer before it is set.
struct ConnectedPipeline {
    std::shared_ptr<FakeNotion> workspace = std::make_shared<FakeNotion>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<NotionClient> client = std::make_shared<NotionClient>(
        workspace, *Url::parse(QString::fromLatin1(FakeNotion::kDefaultBaseURL)), clock);
    std::shared_ptr<InMemoryCaptureRepository> repository = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(repository, credentials, client);
    std::shared_ptr<CaptureService> service = std::make_shared<CaptureService>(
        repository, credentials, client, clock, std::make_shared<SequentialUUIDs>());
    DeliveryCoordinator coordinator{repository, service};
    DestinationSet destinations;

    ConnectedPipeline()
    {
        const QString parent = workspace->addParentPage();
        // The token is padded with spaces and a newline on purpose; a test below expects the
        // stored one to be trimmed. Once this returns, the destinations exist in the workspace.
        destinations = runTask(settings->provisionAndSave(
            QStringLiteral("  ") + QString::fromLatin1(FakeNotion::kDefaultToken) + QStringLiteral("\n"), parent));
    }

    // Counts only the rows of the tasks data source, so bookmarks do not show up here.
    int taskPages() const { return int(workspace->rowsOf(destinations.tasks.dataSourceID).size()); }

    // The client reaches the workspace through the transport `network` builds around it.
    explicit ConnectedPipeline(const std::function<std::shared_ptr<HTTPTransport>(std::shared_ptr<FakeNotion>)>& network)
        : client(std::make_shared<NotionClient>(network(workspace), *Url::parse(QString::fromLatin1(FakeNotion::kDefaultBaseURL)), clock))
    {
        // Provisioning already passes through the custom transport, so the network must be up
        // during construction. The settings and the service are initialised after the client and
        // therefore use this one too.
        const QString parent = workspace->addParentPage();
        destinations = runTask(settings->provisionAndSave(QString::fromLatin1(FakeNotion::kDefaultToken), parent));
    }

    // Limits the injected answer to POST requests under "pages", so other requests are not
    // affected. Injections made in a row are used up one per page creation.
    void failNextPageCreation(FakeNotion::Injection injection)
    {
        injection.method = QStringLiteral("POST");
        injection.pathPrefix = QStringLiteral("pages");
        workspace->inject(std::move(injection));
    }
};

// Notion behind a network that can go away: while `offline`, every request
// really goes out over the loopback interface to a port nobody listens on, and
// is refused before anything is sent.
class FlakyNetwork final : public HTTPTransport {
public:
    // Port 0 lets the system pick a free port, whose number is noted. The probe stops listening
    // when it leaves the scope, so later connections to that port are refused.
    explicit FlakyNetwork(std::shared_ptr<FakeNotion> notion) : notion_(std::move(notion))
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort_ = probe.serverPort();
    }

    // Read at each send, so a test can switch it between calls.
    bool offline = false;

    QCoro::Task<HTTPResponse> send(HTTPRequest request) override
    {
        if (!offline) {
            co_return co_await notion_->send(std::move(request));
        }
        // Only the address changes. The fixed path does not matter, since the connection is
        // refused before a path could be read.
        request.url = *Url::parse(QStringLiteral("http://127.0.0.1:%1/v1/pages").arg(closedPort_));
        co_return co_await network_.send(std::move(request));
    }

private:
    std::shared_ptr<FakeNotion> notion_;
    // Must come before network_, which is built from its address: it is then created earlier and
    // destroyed later.
    QNetworkAccessManager session_;
    URLSessionHTTPTransport network_{&session_};
    quint16 closedPort_ = 0;
};

} // namespace

TEST(PipelineWithNotionClient, aCaptureMadeWhileNotionIsUnreachableWaitsForTheAutomaticRetry)
{
    // Filled by the factory while the pipeline is being constructed; the test keeps this handle to
    // take the network down and bring it back.
    std::shared_ptr<FlakyNetwork> network;
    ConnectedPipeline pipeline([&network](std::shared_ptr<FakeNotion> workspace) {
        network = std::make_shared<FlakyNetwork>(std::move(workspace));
        return network;
    });

    // Not earlier, because the constructor had to provision over a working network.
    network->offline = true;
    const Capture captured = runTask(pipeline.service->confirm(sampleDraft(QStringLiteral("Offline"))));
    // Nothing was sent, so no page can exist. The capture therefore stays pending with a retryable
    // attempt and is not marked ambiguous.
    EXPECT_EQ(captured.delivery, DeliveryState::pending);
    ASSERT_EQ(captured.attempts.size(), 1u);
    EXPECT_EQ(captured.attempts.back().outcome, DeliveryOutcome::retryableFailure);
    EXPECT_EQ(pipeline.taskPages(), 0);

    // Back online, the retry that runs by itself (pending captures only) sends it.
    network->offline = false;
    const std::vector<Capture> retried = runTask(pipeline.coordinator.retryAll());
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].delivery, DeliveryState::delivered);
    // One page and not two: the refused attempt left nothing behind.
    EXPECT_EQ(pipeline.taskPages(), 1);
}

TEST(PipelineWithNotionClient, connectsWithATrimmedTokenAndDeliversACapture)
{
    ConnectedPipeline pipeline;
    EXPECT_EQ(pipeline.credentials->token, QString::fromLatin1(FakeNotion::kDefaultToken));
    EXPECT_EQ(pipeline.destinations.tasks.dataSourceName, QStringLiteral("TackTrove Tasks"));

    const Capture capture = runTask(pipeline.service->confirm(sampleDraft()));

    EXPECT_EQ(capture.delivery, DeliveryState::delivered);
    ASSERT_TRUE(capture.remotePageID.has_value());
    // The identifier kept on the capture must name a page the workspace really holds.
    EXPECT_TRUE(pipeline.workspace->pageExists(*capture.remotePageID));
    EXPECT_EQ(pipeline.taskPages(), 1);
}

// Answers after which the page may exist end `failed` and ambiguous; only the
// user's own retry of that capture sends it again.
TEST(PipelineWithNotionClient, answersThatLeaveThePageInDoubtAreNotRetriedInBulk)
{
    ConnectedPipeline pipeline;
    FakeNotion::Injection serverError;
    // A server error does not tell whether the page was created before it occurred.
    serverError.statusCode = 500;
    pipeline.failNextPageCreation(serverError);
    FakeNotion::Injection unreadableSuccess;
    unreadableSuccess.statusCode = 200;
    // A success status with JSON cut off before its closing brace: the page may exist, but the
    // answer cannot be parsed.
    unreadableSuccess.body = "{\"object\": \"page\"";
    pipeline.failNextPageCreation(unreadableSuccess);
    FakeNotion::Injection busy;
    // Too many requests: the call was turned away, so sending it again does not risk a second
    // page.
    busy.statusCode = 429;
    pipeline.failNextPageCreation(busy);

    // Each confirm uses up the next injection, so this order pairs One with the 500, Two with the
    // cut JSON and Three with the 429.
    const Capture afterServerError = runTask(pipeline.service->confirm(sampleDraft(QStringLiteral("One"))));
    const Capture afterUnreadable = runTask(pipeline.service->confirm(sampleDraft(QStringLiteral("Two"))));
    const Capture afterBusy = runTask(pipeline.service->confirm(sampleDraft(QStringLiteral("Three"))));

    for (const Capture* capture : {&afterServerError, &afterUnreadable}) {
        EXPECT_EQ(capture->delivery, DeliveryState::failed) << capture->title.toStdString();
        EXPECT_EQ(capture->attempts.back().outcome, DeliveryOutcome::ambiguous);
        EXPECT_EQ(capture->attempts.back().safeMessage, OrlinError::ambiguousDelivery().errorDescription());
    }
    EXPECT_EQ(afterBusy.delivery, DeliveryState::pending);
    EXPECT_EQ(afterBusy.attempts.back().outcome, DeliveryOutcome::retryableFailure);

    // Three captures are stored but one comes back: the bulk retry passes over the two failed
    // ones, whose resending could create duplicate pages.
    const std::vector<Capture> retried = runTask(pipeline.coordinator.retryAll());
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].title, QStringLiteral("Three"));
    EXPECT_EQ(retried[0].delivery, DeliveryState::delivered);

    // Retrying by identifier does send a failed capture. Its two attempts are the ambiguous one
    // and this delivery.
    const Capture confirmedByUser = runTask(pipeline.coordinator.retry(afterServerError.id));
    EXPECT_EQ(confirmedByUser.delivery, DeliveryState::delivered);
    EXPECT_EQ(confirmedByUser.attempts.size(), 2u);
}
