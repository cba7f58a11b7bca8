// Work started without anyone waiting for it (a button's action, a job of
// the delivery queue, a sign-in callback) leaves a log line when it fails.

#include "app/model/record_delivery_queue.h"
#include "app/shell/url_router.h"
#include "core/async/detached_task.h"
#include "core/models/orlin_error.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QMutex>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tt::test {
namespace {

struct LogLine {
    QtMsgType type;
    QString category;
    QString text;
};

// Collects every message while it exists, in place of the default handler.
class CapturedLog {
public:
    CapturedLog()
    {
        // Set before the handler goes in, since a message may arrive as soon as it is installed
        // and handle() drops whatever comes while this is null. The destructor undoes the two
        // steps in reverse order.
        current_ = this;
        previous_ = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<LogLine> lines() const
    {
        // Qt calls the handler on whichever thread logs, so reads and writes share the mutex. The
        // copy lets a caller walk the lines while new ones arrive.
        QMutexLocker lock(&mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (!current_)
            return;
        QMutexLocker lock(&current_->mutex_);
        current_->lines_.push_back({type, QString::fromUtf8(context.category), text});
    }

    // Static because a Qt message handler is a plain function and carries no object with it. Two
    // captures must not overlap: the second would take over this pointer and leave it null when it
    // goes.
    static inline CapturedLog* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    std::vector<LogLine> lines_;
};

// The exception is taken by value so that the coroutine holds its own reference across the wait.
// Thrown after the timer, it surfaces once the starter has returned, when no caller is left to
// catch it.
QCoro::Task<void> failingWith(std::exception_ptr failure)
{
    // Fails after a turn of the event loop, as real work does.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    std::rethrow_exception(failure);
}

struct DetachedCase {
    const char* name;
    // Starts the failing work with `failure` and returns at once.
    std::function<void(std::exception_ptr failure)> start;
    const char* category;
};

// Runs three ways of starting work against two kinds of error, six rounds in all, each with a
// fresh log so that no warning of an earlier round is counted.
TEST(DetachedFailure, leavesOneWarningWithItsCategoryAndTheErrorsText)
{
    RecordDeliveryQueue queue;
    // A callback URL cannot carry an exception, so the route reads it from here when it is called.
    // It must be set before open().
    std::exception_ptr routed;
    shell::UrlRouter callbackRouter(
        QStringLiteral("tacktrove"),
        shell::UrlRouter::Routes{{}, [&routed](Url) { return failingWith(routed); }, [] {}});
    callbackRouter.setReady();

    const std::vector<DetachedCase> cases = {
        {"a task run in the background", [](std::exception_ptr failure) { runDetached(failingWith(failure)); },
         "com.orlin.app.services"},
        {"a job of the delivery queue",
         [&queue](std::exception_ptr failure) {
             // A new id for every round, because the queue drops a job for a record that still has
             // one.
             queue.enqueue(QUuid::createUuid(),
                           [failure](DeliveryJobCancellation) { return failingWith(failure); });
         },
         "com.orlin.app.model"},
        {"a sign-in callback",
         [&](std::exception_ptr failure) {
             routed = failure;
             callbackRouter.open({*Url::parse(QStringLiteral("tacktrove://auth/callback?code=1"))});
         },
         "com.orlin.app.services"},
    };
    // One error of the app's own, whose text comes from errorDescription(), and one plain standard
    // exception, whose text is its what().
    const std::vector<std::pair<std::exception_ptr, QString>> failures = {
        {std::make_exception_ptr(OrlinError::keychainFailure(-25300)),
         OrlinError::keychainFailure(-25300).errorDescription()},
        {std::make_exception_ptr(std::runtime_error("the disk is full")), QStringLiteral("the disk is full")},
    };
    for (const DetachedCase& c : cases) {
        for (const auto& [failure, text] : failures) {
            SCOPED_TRACE(std::string(c.name) + ": " + text.toStdString());
            CapturedLog log;
            c.start(failure);
            const auto warned = [&] {
                for (const LogLine& line : log.lines())
                    if (line.type == QtWarningMsg)
                        return true;
                return false;
            };
            // qWaitFor runs the event loop, which the timer in failingWith needs to fire, and
            // returns at the first warning; the five seconds are just the upper limit.
            ASSERT_TRUE(QTest::qWaitFor(warned, 5000)) << "the failure was swallowed without a word";
            QTest::qWait(20); // a second line would come now
            std::vector<LogLine> warnings;
            for (const LogLine& line : log.lines())
                if (line.type == QtWarningMsg)
                    warnings.push_back(line);
            // An assertion that stops the test, since warnings[0] is read next and does not exist
            // when the list is empty.
            ASSERT_EQ(warnings.size(), 1u) << "logged once, not at every level it passed";
            EXPECT_EQ(warnings[0].category, QLatin1String(c.category));
            EXPECT_TRUE(warnings[0].text.contains(text)) << warnings[0].text.toStdString();
        }
    }
    EXPECT_EQ(queue.jobCount(), 0u) << "a failed job leaves the queue all the same";
}

} // namespace
} // namespace tt::test
