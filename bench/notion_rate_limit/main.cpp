// notion_rate_limit: exports a burst of records to an in-memory Notion that
// enforces Notion's rate (three requests a second, a burst of three), through
// the application's Notion client and its limiter, on the real clock.
//
//   notion_rate_limit [--records N] [--rate R] [--burst B]
//
// Prints the wall time, the requests per second Notion accepted, how many it
// refused (each one waited out and sent again) and the bound N / R.

#include "core/async/monotonic_clock.h"
#include "core/notion/notion_client.h"
#include "core/notion/notion_rate_limiter.h"
#include "core/services/capture_service.h"
#include "core/services/settings_service.h"
#include "support/fake_clock.h"
#include "support/fake_notion.h"
#include "support/in_memory_capture_repository.h"
#include "support/in_memory_credential_store.h"
#include "support/rate_limited_notion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <set>

using namespace tt;

namespace {

// The id follows from n, so the records of one run differ in id and title while their times are
// all the same fixed start. Runs can therefore be compared with each other.
Capture record(int n)
{
    Capture capture = Capture::make(Capture{});
    capture.id = test::SequentialUUIDs::nth(1 + quint64(n));
    capture.title = QStringLiteral("Record %1").arg(n);
    capture.type = CaptureType::task;
    capture.source = SourceContext::unknown();
    capture.labels = std::vector<RecordLabel>{};
    capture.createdAt = test::FakeClock::defaultStart();
    capture.updatedAt = capture.createdAt;
    return capture;
}

// Delivered and distinct pages are kept apart to show exports that ended on the same page: 100
// delivered with 98 distinct pages means two of them shared one.
struct Figures {
    int delivered = 0;
    int distinctPages = 0;
    double seconds = 0;
};

// Sets up the workspace through the settings service, waits for the allowance to refill, starts
// all exports together and then collects them. The limiter and the limited Notion get the same
// clock, rate and burst, so refusals come from how the two keep time and not from different
// limits.
QCoro::Task<void> run(int records, double rate, int burst)
{
    auto clock = std::make_shared<SystemMonotonicClock>();
    auto workspace = std::make_shared<test::FakeNotion>();
    auto notion = std::make_shared<test::RateLimitedNotion>(workspace, clock, rate, burst);
    auto limiter = std::make_shared<notion::NotionRateLimiter>(clock, notion::NotionRateLimiter::Limits{rate, burst});
    // This clock supplies dates to the client and the capture service. The pacing runs on the real
    // clock above.
    auto dates = std::make_shared<test::FakeClock>();
    auto client = std::make_shared<NotionClient>(notion, *Url::parse(QString::fromLatin1(test::FakeNotion::kDefaultBaseURL)),
                                                 dates, limiter);
    auto repository = std::make_shared<test::InMemoryCaptureRepository>();
    auto credentials = std::make_shared<test::InMemoryCredentialStore>();
    SettingsService settings(repository, credentials, client);
    CaptureService captures(repository, credentials, client, dates, std::make_shared<test::SequentialUUIDs>());

    // This has to finish before any export: the capture service shares the repository and
    // credential store that the settings are saved through.
    co_await settings.provisionAndSave(QString::fromLatin1(test::FakeNotion::kDefaultToken), workspace->addParentPage());
    // The setup's own requests are noted here so that they can be taken off the accepted count
    // below.
    const int setupRequests = notion->accepted();
    // Let the bucket fill again, so that the burst starts as it would.
    co_await clock->sleep(std::chrono::milliseconds(qint64(1000.0 * burst / rate) + 1));

    QElapsedTimer wall;
    wall.start();
    // A QCoro task starts running when it is called, so this loop puts every export in flight. The
    // loop that awaits them only collects results, and one that finished early simply keeps its
    // result until its turn.
    std::vector<QCoro::Task<Capture>> exports;
    for (int i = 0; i < records; ++i) {
        exports.push_back(captures.exportToNotion(record(i)));
    }
    Figures figures;
    std::set<QString> pages;
    for (auto& task : exports) {
        const Capture done = co_await std::move(task);
        // A record counts only if it is marked delivered and also names its page.
        if (done.delivery == DeliveryState::delivered && done.remotePageID) {
            ++figures.delivered;
            pages.insert(*done.remotePageID);
        }
    }
    figures.seconds = double(wall.nsecsElapsed()) / 1e9;
    figures.distinctPages = int(pages.size());
    const int sent = notion->accepted() - setupRequests;
    std::printf("records            %d\n", records);
    std::printf("exported           %d (%d distinct pages)\n", figures.delivered, figures.distinctPages);
    // The percentage carries a sign because the bound leaves out the opening burst. For 100
    // records at 3 a second it is 33.33 s; if each took one request, the first 3 could go at once
    // and the rest need about 32.33 s, which prints as -3.0 %.
    std::printf("wall time          %.2f s (bound %d / %.1f = %.2f s, %+.1f %%)\n", figures.seconds, records, rate,
                records / rate, 100.0 * (figures.seconds - records / rate) / (records / rate));
    std::printf("accepted requests  %d (%.2f per second)\n", sent, sent / figures.seconds);
    std::printf("refused (429)      %d, each waited out and sent again\n", notion->refused());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("records"), QStringLiteral("Records exported at once."), QStringLiteral("N"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("Requests a second."), QStringLiteral("R"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("burst"), QStringLiteral("Burst size."), QStringLiteral("B"), QStringLiteral("3")});
    parser.process(app);
    const int records = parser.value(QStringLiteral("records")).toInt();
    const double rate = parser.value(QStringLiteral("rate")).toDouble();
    const int burst = parser.value(QStringLiteral("burst")).toInt();
    // Text that is not a number parses as 0 and is turned away here too. The rate must also be
    // above zero because it is used as a divisor.
    if (records <= 0 || rate <= 0 || burst <= 0) {
        std::fprintf(stderr, "records, rate and burst must be positive\n");
        return 2;
    }
    // Started from the event loop, since a quit() called before exec() would have no effect.
    QTimer::singleShot(0, [&] {
        // The values are passed as parameters, which the coroutine copies into its own frame.
        // Captures would belong to the temporary lambda, which is gone after the first suspension.
        [](int n, double r, int b) -> QCoro::Task<void> {
            co_await run(n, r, b);
            QCoreApplication::quit();
        }(records, rate, burst);
    });
    return app.exec();
}
