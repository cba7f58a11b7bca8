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

} // namespace
} // namespace tt::test
