/*
 * Runs the provider service against an in-memory account store, a fake clock and scripted
 * adapters, and checks which adapter a start reaches, how the saved preference changes and which
 * errors come out. A fixture holds one set of these doubles and shares them with the service by
 * pointer, so a change to an adapter's answer or to the clock shows in the next call. Tests run
 * each service task to its end, then read the adapters' call records and the stored document. The
 * last test covers the confirmed payload text and needs none of the doubles.
 */
#include "core/agents/ai_provider_service.h"
#include "core/models/commercial_error.h"
#include "support/fake_clock.h"
#include "support/in_memory_account_repository.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace tt;
using namespace std::chrono_literals;

namespace {

const QUuid kAccount = QUuid::fromString(QStringLiteral("{6A2C5E0B-1111-4222-8333-944455556666}"));
// Written in lower case on purpose of the payload test: there the ID comes out in upper case, and
// the last eight digits, 1a2b3c4d, become the tag TACK-1A2B3C4D.
const QUuid kRecord = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));

// Replays the answers held in its public fields and records each call, so a test can change the
// script between calls and count what the service really asked for.
class FakeAdapter final : public AIProviderAdapter {
public:
    // Inside the parentheses, answer is the parameter, which hides the field of the same name.
    FakeAdapter(AIProviderKind kind, AIProviderAvailability answer) : kind_(kind), answer(std::move(answer)) {}

    AIProviderKind kind() const override { return kind_; }
    QCoro::Task<AIProviderAvailability> availability() override
    {
        ++availabilityCalls;
        // Returns a copy, so the scripted answer is still there for the next call.
        co_return AIProviderAvailability(answer);
    }
    QCoro::Task<AITaskResult> start(AITaskRequest request) override
    {
        // Keeps the whole request, so a test can check both that a start got through and that its
        // fields arrived unchanged.
        started.push_back(request);
        co_return AITaskResult(result);
    }
    QCoro::Task<void> removeLocalAuthorization() override
    {
        // Counted before the possible throw, so a refused removal counts as well.
        ++removals;
        if (failRemoval) {
            throw CommercialError::authorizationDenied();
        }
        co_return;
    }

    AIProviderKind kind_;
    AIProviderAvailability answer;
    AITaskResult result = AITaskResult::started(QStringLiteral("thread-1"));
    std::vector<AITaskRequest> started;
    int availabilityCalls = 0;
    int removals = 0;
    bool failRemoval = false;
};

// A store whose loads yield to the event loop, so that two operations of the
// service can interleave the way they do against the file store.
class YieldingRepository final : public AccountRecordRepository {
public:
    explicit YieldingRepository(std::shared_ptr<test::InMemoryAccountRecordRepository> inner) : inner_(std::move(inner)) {}
    QUuid accountID() const override { return inner_->accountID(); }
    // Reads, then yields before answering: the answer may be stale by the
    // time the caller sees it.
    QCoro::Task<AccountStoreDocument> load() override
    {
        // The snapshot is taken before the yield. A change made by another operation while the
        // timer is pending is therefore missing from the answer.
        AccountStoreDocument snapshot = co_await inner_->load();
        // The timer lives in the coroutine's frame, so it survives the suspension. With 0 ms it
        // fires once control is back in the event loop.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0ms);
        co_await timer;
        co_return AccountStoreDocument(snapshot);
    }
    // Writes go straight to the inner store with no yield added here, so the extra interleaving
    // comes from load alone.
    QCoro::Task<void> save(AccountStoreDocument document) override { return inner_->save(std::move(document)); }
    QCoro::Task<void> mutate(Change change) override { return inner_->mutate(std::move(change)); }
    QCoro::Task<bool> mutateIfNeeded(ChangeIfNeeded change) override
    {
        return inner_->mutateIfNeeded(std::move(change));
    }
    QCoro::Task<void> clearMemoryCache() override { return inner_->clearMemoryCache(); }

private:
    std::shared_ptr<test::InMemoryAccountRecordRepository> inner_;
};

// One fresh set of doubles per test. Codex starts out available and Claude unavailable, and tests
// overwrite these answers as needed.
struct Fixture {
    std::shared_ptr<test::InMemoryAccountRecordRepository> store =
        std::make_shared<test::InMemoryAccountRecordRepository>(kAccount);
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<FakeAdapter> codex =
        std::make_shared<FakeAdapter>(AIProviderKind::codex, AIProviderAvailability::available());
    std::shared_ptr<FakeAdapter> claude =
        std::make_shared<FakeAdapter>(AIProviderKind::claude, AIProviderAvailability::unavailable(QStringLiteral("no")));
    // Must stay below the four members it is built from, because members are initialised in the
    // order of their declaration.
    AIProviderService service{store, {codex, claude}, clock};

    void storePreference(AIProviderKind kind, std::optional<QString> path)
    {
        // Writes to the document directly, past the service and its clock. The fixed date lets a
        // test that advances the clock tell a rewritten preference from an untouched one.
        store->document.aiPreference = AIProviderPreference{kind, std::move(path), test::FakeClock::defaultStart()};
    }
};

// Builds an equal request on each call, so a test can compare what an adapter received with a
// fresh one. Fields not set here keep their defaults.
AITaskRequest request()
{
    AITaskRequest r;
    r.recordID = kRecord;
    r.title = QStringLiteral("Write report");
    r.workspacePath = QStringLiteral("/work");
    return r;
}

// Runs the task and hands back the CommercialError it threw, or nullopt if it finished. The task's
// value is dropped, and an exception of another type passes through and fails the test.
template <typename T>
std::optional<CommercialError> commercialErrorOf(QCoro::Task<T>&& task)
{
    try {
        test::runTask(std::move(task));
    } catch (const CommercialError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(AIProviderServiceTest, AvailabilityHasAnEntryPerAdapterAndNone)
{
    Fixture f;
    f.codex->answer = AIProviderAvailability::setupRequired(QStringLiteral("Install Codex (the codex program) and sign in to it."));
    const auto map = test::runTask(f.service.availability());
    // Two adapters plus the entry for none make three. The assertion stops the test here, before
    // at() could throw on a missing key.
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(AIProviderKind::none), AIProviderAvailability::available());
    EXPECT_EQ(map.at(AIProviderKind::codex), f.codex->answer);
    EXPECT_EQ(map.at(AIProviderKind::claude), AIProviderAvailability::unavailable(QStringLiteral("no")));

    // Without adapters just the entry for none is left.
    AIProviderService empty(f.store, {}, f.clock);
    EXPECT_EQ(test::runTask(empty.availability()).size(), 1u);
}

TEST(AIProviderServiceTest, DuplicateKindsKeepTheFirstAdapter)
{
    Fixture f;
    auto second = std::make_shared<FakeAdapter>(AIProviderKind::codex, AIProviderAvailability::available());
    AIProviderService service(f.store, {f.codex, second}, f.clock);
    // Both adapters answer to codex, so their start records show which one was kept. A lookup
    // table that let later entries overwrite earlier ones would fail here.
    test::runTask(service.start(request(), AIProviderKind::codex));
    EXPECT_EQ(f.codex->started.size(), 1u);
    EXPECT_TRUE(second->started.empty());
}

TEST(AIProviderServiceTest, SelectKeepsOrReplacesTheFolder)
{
    Fixture f;
    f.storePreference(AIProviderKind::claude, QStringLiteral("/projects/a"));
    // Moves the time on, so the expected date below differs from the stored one and proves that
    // select stamps the preference anew.
    f.clock->advance(60s);

    // With nullopt the folder /projects/a stays, although the provider changes from claude to
    // codex.
    const AIProviderPreference kept = test::runTask(f.service.select(AIProviderKind::codex, std::nullopt));
    const AIProviderPreference expectedKept{AIProviderKind::codex, QStringLiteral("/projects/a"), f.clock->now()};
    EXPECT_EQ(kept, expectedKept);
    EXPECT_EQ(f.store->document.aiPreference, expectedKept);

    // An empty string is a value, unlike nullopt, so it replaces the folder. The result must hold
    // an empty string, not a missing one.
    const AIProviderPreference emptied = test::runTask(f.service.select(AIProviderKind::codex, QString()));
    EXPECT_EQ(emptied.workspacePath, std::optional<QString>(QString()));
    EXPECT_EQ(test::runTask(f.service.preference()), emptied);
}

TEST(AIProviderServiceTest, StoreFailuresArePassedOnAndChangeNothing)
{
    Fixture f;
    f.storePreference(AIProviderKind::claude, QStringLiteral("/a"));
    // A copy, not a reference, so it still holds the old value if the stored preference changes.
    const AIProviderPreference before = f.store->document.aiPreference;
    f.store->loadFailures.pushError(CommercialError::accountStoreCorrupted());
    EXPECT_EQ(commercialErrorOf(f.service.preference()), CommercialError::accountStoreCorrupted());
    // This failure is queued for mutations rather than loads, so it hits select at its write. The
    // old preference, date included, must survive.
    f.store->mutateFailures.pushError(CommercialError::accountStoreCorrupted());
    EXPECT_EQ(commercialErrorOf(f.service.select(AIProviderKind::codex, QStringLiteral("/b"))),
              CommercialError::accountStoreCorrupted());
    EXPECT_EQ(f.store->document.aiPreference, before);
}

TEST(AIProviderServiceTest, ConcurrentSelectionsDoNotLoseTheSavedFolder)
{
    Fixture f;
    AIProviderService service(std::make_shared<YieldingRepository>(f.store), {f.codex, f.claude}, f.clock);
    // QCoro tasks begin to run when they are created, so both selections are under way before
    // either is waited for. If the second took the folder from a load made before the first one's
    // write, it would put back the missing folder and lose /new.
    auto first = service.select(AIProviderKind::codex, QStringLiteral("/new"));
    auto second = service.select(AIProviderKind::claude, std::nullopt);
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    // The provider comes from the second selection and the folder from the first, which works only
    // if nullopt is resolved against the document as it stands at the write.
    EXPECT_EQ(f.store->document.aiPreference.activeProvider, AIProviderKind::claude);
    EXPECT_EQ(f.store->document.aiPreference.workspacePath, std::optional<QString>(QStringLiteral("/new")));
}

TEST(AIProviderServiceTest, StartChecksKindAdapterAndAvailability)
{
    Fixture f;
    // none is refused even when every adapter is available.
    f.claude->answer = AIProviderAvailability::available();
    auto notSelected = commercialErrorOf(f.service.start(request(), AIProviderKind::none));
    // The optional is dereferenced next, so a missing error has to end the test here.
    ASSERT_TRUE(notSelected);
    EXPECT_EQ(notSelected->errorDescription(), QStringLiteral("Choose Claude or Codex before starting an AI task."));

    // No adapter for the kind.
    AIProviderService onlyCodex(f.store, {f.codex}, f.clock);
    auto missing = commercialErrorOf(onlyCodex.start(request(), AIProviderKind::claude));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->errorDescription(), QStringLiteral("Claude is not available on this computer."));

    // Unavailable: the service's text, not the adapter's.
    f.codex->answer = AIProviderAvailability::unavailable(QStringLiteral("adapter text"));
    auto unavailable = commercialErrorOf(f.service.start(request(), AIProviderKind::codex));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->errorDescription(), QStringLiteral("Codex is not available on this computer."));

    // Setup required: answered without starting.
    f.codex->answer = AIProviderAvailability::setupRequired(QStringLiteral("Choose a Codex workspace folder in Settings."));
    EXPECT_EQ(test::runTask(f.service.start(request(), AIProviderKind::codex)),
              AITaskResult::setupRequired(QStringLiteral("Choose a Codex workspace folder in Settings.")));
    // Covers the refusals above too: neither the unavailable nor the setup answer may reach start
    // on this adapter.
    EXPECT_TRUE(f.codex->started.empty());

    // Available: the adapter's result unchanged, including a failure.
    f.codex->answer = AIProviderAvailability::available();
    // A failed result is an ordinary value here, so it must come back as the task's result and not
    // as an exception.
    f.codex->result = AITaskResult::failed(QStringLiteral("boom"));
    EXPECT_EQ(test::runTask(f.service.start(request(), AIProviderKind::codex)), AITaskResult::failed(QStringLiteral("boom")));
    // Exactly one, since the earlier attempts in this test were turned away before start.
    ASSERT_EQ(f.codex->started.size(), 1u);
    EXPECT_EQ(f.codex->started.front(), request());
}

TEST(AIProviderServiceTest, StartWithTheStoredProvider)
{
    Fixture f;
    // A fresh store has no provider chosen, so a start without an explicit kind fails.
    EXPECT_EQ(commercialErrorOf(f.service.start(request())), CommercialError::providerNotSelected());
    // No folder is stored either, and the service still has to pass the start on to the adapter.
    f.storePreference(AIProviderKind::codex, std::nullopt);
    EXPECT_EQ(test::runTask(f.service.start(request())), AITaskResult::started(QStringLiteral("thread-1")));
}

TEST(AIProviderServiceTest, Disconnect)
{
    Fixture f;
    f.storePreference(AIProviderKind::codex, QStringLiteral("/w"));
    const AIProviderPreference before = f.store->document.aiPreference;

    // Claude is not the active provider, so its authorization is removed but the stored preference
    // keeps even its date.
    test::runTask(f.service.disconnect(AIProviderKind::claude));
    EXPECT_EQ(f.claude->removals, 1);
    EXPECT_EQ(f.store->document.aiPreference, before);

    f.codex->failRemoval = true;
    // The adapter's error must reach the caller, with codex still selected. Clearing the
    // preference before the removal succeeded would break this.
    EXPECT_EQ(commercialErrorOf(f.service.disconnect(AIProviderKind::codex)), CommercialError::authorizationDenied());
    EXPECT_EQ(f.store->document.aiPreference, before);

    f.codex->failRemoval = false;
    f.clock->advance(5s);
    test::runTask(f.service.disconnect(AIProviderKind::codex));
    // Disconnecting the active provider resets the kind and the date but keeps the folder.
    const AIProviderPreference expected{AIProviderKind::none, QStringLiteral("/w"), f.clock->now()};
    EXPECT_EQ(f.store->document.aiPreference, expected);
}

// Sets every task-only field on a bookmark and expects None in its place, while labels are kept.
TEST(ConfirmedPayloadTest, BookmarkRequestDropsTaskFields)
{
    AITaskRequest r = request();
    r.type = CaptureType::bookmark;
    r.notes = QStringLiteral("should vanish");
    r.dueDate = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    r.priority = TaskPriority::high;
    // The same label twice must be printed once, as "Labels: Personal".
    r.labels = {RecordLabel::personal, RecordLabel::personal};
    const QString payload = confirmedPayload(r);
    // Pins the exact start of the payload, its line order included, and leaves open what follows
    // the labels.
    EXPECT_TRUE(payload.startsWith(QStringLiteral("TACK-1A2B3C4D \u2014 Write report\nTackTrove task details:\n"
                                                  "- TackTrove record ID: 0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\n"
                                                  "- Type: Bookmark\n- Name: Write report\n- Notion task: None\n"
                                                  "- Source: None\n- Agent: Claude Cowork\n- Status: New\n"
                                                  "- Priority: None\n- Due date: None\n- Notes: None\n"
                                                  "- Labels: Personal\n")))
        << payload.toStdString();
    EXPECT_FALSE(payload.contains(QStringLiteral("/work")));
    // The second argument replaces the default agent name. The line breaks on both sides make this
    // match a whole line.
    EXPECT_TRUE(confirmedPayload(r, QStringLiteral("Claude Code")).contains(QStringLiteral("\n- Agent: Claude Code\n")));
}
