// A signed-in model reads the backend's change feed; whatever ends its
// observation ends the feed too, so that the reader finishes at once
// instead of waiting for a change that would never come.
#include "app_model_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tt::test {
namespace {

TEST(AppModelChangeFeed, WhateverEndsTheObservationEndsTheFeed)
{
    struct Case {
        const char* name;
        std::function<void(ModelFixture&)> end;
    };
    const Case cases[] = {
        {"switched off", [](ModelFixture& f) { runTask(f.model->setCloudSyncEnabled(false)); }},
        {"signed out", [](ModelFixture& f) { runTask(f.model->signOut()); }},
        {"model gone", [](ModelFixture& f) { f.model.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.build();
        f.signedInLoad(account(1));
        ASSERT_TRUE(f.model->isObservingChangeHints());
        ASSERT_EQ(f.transport->changeStreamsOpened, 1);
        EXPECT_EQ(f.transport->changeStreamsEnded, 0);

        c.end(f);
        // No hint and no closing by the transport: the reader's stop alone
        // ends the stream.
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.transport->changeStreamsEnded == 1; }, 5000));
        EXPECT_EQ(f.transport->changeStreamsOpened, 1);
        if (f.model) {
            EXPECT_FALSE(f.model->isObservingChangeHints());
        }
    }
}

// A stream that ends by itself (a lost connection) is opened again: a stop
// belongs to one observation, not to the ones after it.
TEST(AppModelChangeFeed, AnObservationStartedAgainReadsANewFeed)
{
    ModelFixture f;
    f.build();
    f.signedInLoad(account(1));
    runTask(f.model->setCloudSyncEnabled(false));
    runTask(f.model->setCloudSyncEnabled(true));
    ASSERT_TRUE(f.model->isObservingChangeHints());
    EXPECT_EQ(f.transport->changeStreamsOpened, 2);
    const auto pulls = f.transport->pulledAfter.size();
    f.transport->announceChange();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.transport->pulledAfter.size() > pulls; }, 5000));
    EXPECT_EQ(f.transport->changeStreamsEnded, 1);
}

// While the feed is down nothing changed elsewhere can be heard of: with
// nothing of its own waiting, the model still says "Not Synced" (and why),
// until a feed joins again and its pass has pulled what was missed.
TEST(AppModelChangeFeed, AFeedThatIsDownSaysNotSyncedUntilItJoinsAgain)
{
    ModelFixture f;
    f.transport->announceJoins = true;
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    ASSERT_TRUE(settle([&] { return model.cloudStatusTitle() == QStringLiteral("Synced"); }));
    EXPECT_EQ(model.cloudStatusDetail(), QString());

    // The connection is lost and the first try to open the feed again
    // fails, as while the backend is away.
    f.transport->refusedChangeStreams = 1;
    const auto pulls = f.transport->pulledAfter.size();
    f.transport->endChangeStreams();
    ASSERT_TRUE(settle([&] { return model.cloudStatusTitle() == QStringLiteral("Not Synced"); }));
    EXPECT_FALSE(model.isSyncedToCloud());
    EXPECT_EQ(model.cloudStatusDetail(),
              QStringLiteral("Cloud sync is temporarily unavailable. Your changes remain safe on this computer."));

    ASSERT_TRUE(settle([&] { return f.transport->changeStreamsOpened == 3; }));
    EXPECT_TRUE(settle([&] { return model.cloudStatusTitle() == QStringLiteral("Synced"); }));
    EXPECT_GT(f.transport->pulledAfter.size(), pulls) << "said synced without pulling what the feed missed";
    EXPECT_EQ(model.cloudStatusDetail(), QString());

    // Switched off, nothing is observed and nothing is claimed missing.
    f.transport->endChangeStreams();
    ASSERT_TRUE(settle([&] { return !model.isSyncedToCloud(); }));
    runTask(model.setCloudSyncEnabled(false));
    EXPECT_TRUE(settle([&] { return model.isSyncedToCloud(); }));
}

} // namespace
} // namespace tt::test
