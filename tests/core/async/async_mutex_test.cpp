/*
 * Checks that the lock admits one coroutine at a time, in order of arrival, and is released when
 * its holder finishes or throws.
 */
#include "core/async/async_mutex.h"

#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The name is taken by value because the coroutine outlives the caller's temporary; the mutex and
// log are references and must outlive the task.
QCoro::Task<> criticalSection(tt::AsyncMutex &mutex, QStringList &log, QString name) {
    auto guard = co_await mutex.lock();
    log << name + u" in"_qs;
    co_await QCoro::sleepFor(5ms);
    log << name + u" out"_qs;
}

TEST(AsyncMutex, operationsRunWholeAndInArrivalOrder) {
    tt::AsyncMutex mutex;
    QStringList log;
    auto a = criticalSection(mutex, log, u"a"_qs);
    auto b = criticalSection(mutex, log, u"b"_qs);
    auto c = criticalSection(mutex, log, u"c"_qs);
    // The tasks already started when they were created, so waiting for c first must not change the
    // order.
    tt::test::runTask(std::move(c));
    tt::test::runTask(std::move(a));
    tt::test::runTask(std::move(b));
    EXPECT_EQ(log, (QStringList{u"a in"_qs, u"a out"_qs, u"b in"_qs, u"b out"_qs, u"c in"_qs, u"c out"_qs}));
    EXPECT_FALSE(mutex.isLocked());
}

QCoro::Task<> throwsWhileHolding(tt::AsyncMutex &mutex) {
    auto guard = co_await mutex.lock();
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("boom");
}

TEST(AsyncMutex, aFailingOperationReleasesTheLock) {
    tt::AsyncMutex mutex;
    EXPECT_THROW(tt::test::runTask(throwsWhileHolding(mutex)), std::runtime_error);
    EXPECT_FALSE(mutex.isLocked());
    QStringList log;
    tt::test::runTask(criticalSection(mutex, log, u"next"_qs));
    EXPECT_EQ(log.size(), 2);
}

} // namespace
