#include "capture_store_fixtures.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/file_capture_store.h"
#include "support/fs_helpers.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tt;
using namespace tt::test;

namespace {

// A file manager that holds every read and write of the main store file
// until the test lets it go (or, should the store hold the main thread, a
// few seconds pass), and notes the thread it was called on.
class HeldFileManager : public FileManager {
public:
    explicit HeldFileManager(QString heldPath) : heldPath_(std::move(heldPath)) {}

    QByteArray readFile(const QString& path) const override
    {
        const_cast<HeldFileManager*>(this)->hold(path);
        return FileManager::readFile(path);
    }
    MappedFile mapFile(const QString& path) const override
    {
        const_cast<HeldFileManager*>(this)->hold(path);
        return FileManager::mapFile(path);
    }
    std::unique_ptr<AtomicWrite> beginWrite(const QString& path) override
    {
        hold(path);
        return FileManager::beginWrite(path);
    }

    void letGo() { released_.release(); }
    QThread* heldOn() const { return heldOn_.load(); }
    bool holding = true;

private:
    void hold(const QString& path)
    {
        if (!holding || path != heldPath_) {
            return;
        }
        heldOn_ = QThread::currentThread();
        released_.tryAcquire(1, 5000);
    }

    QString heldPath_;
    QSemaphore released_;
    std::atomic<QThread*> heldOn_{nullptr};
};

// Posts events to the main thread one after another; once `count` have been
// handled it lets the file manager go. Returns how many were handled by the
// time `operation` finished.
int eventsHandledDuring(HeldFileManager& files, QCoro::Task<void> operation, int count = 100)
{
    int handled = 0;
    std::function<void()> next = [&] {
        if (++handled == count) {
            files.letGo();
        } else if (handled < count) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), next, Qt::QueuedConnection);
        }
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), next, Qt::QueuedConnection);
    runTask(std::move(operation));
    const int atTheEnd = handled;
    // Whatever is still queued refers to `next`: let it run out here.
    while (handled < count) {
        QCoreApplication::processEvents();
    }
    return atTheEnd;
}

template <typename T>
QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    (void)co_await std::move(task);
}

} // namespace

// While a store reads, encodes or writes a large document, the main thread
// goes on handling its events: the file work runs on the store's queue.
TEST(StoreQueueTest, TheMainThreadHandlesItsEventsWhileAnAccountStoreWorks)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    const AccountStoreDocument large = realisticAccountDocument(2000);
    const QString mainFile = AccountFileStore(realisticAccount(), root).fileURL();
    auto files = std::make_shared<HeldFileManager>(mainFile);
    QThread* const mainThread = QThread::currentThread();

    {
        AccountFileStore store(realisticAccount(), root, files);
        EXPECT_GE(eventsHandledDuring(*files, store.save(large)), 100) << "save";
        EXPECT_NE(files->heldOn(), mainThread);

        QThread* changedOn = nullptr;
        EXPECT_GE(eventsHandledDuring(*files, store.mutate([&](AccountStoreDocument& document) {
                      changedOn = QThread::currentThread();
                      document.records.edit(0).record.title = QStringLiteral("changed");
                  })),
                  100)
            << "mutate";
        // The caller's change runs on the caller's thread; only the file work moves.
        EXPECT_EQ(changedOn, mainThread);
    }
    {
        AccountFileStore reopened(realisticAccount(), root, files);
        EXPECT_GE(eventsHandledDuring(*files, discardResult(reopened.load())), 100) << "load";
        EXPECT_NE(files->heldOn(), mainThread);
        files->holding = false;
        EXPECT_EQ(runTask(reopened.load()).records.front().record.title, QStringLiteral("changed"));
    }
}

TEST(StoreQueueTest, TheMainThreadHandlesItsEventsWhileTheCaptureStoreWorks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Orlin/orlin-store.json");
    auto files = std::make_shared<HeldFileManager>(path);
    FileCaptureStore store(path, files);
    EXPECT_GE(eventsHandledDuring(*files, store.save(realisticCaptureDocument(2000))), 100) << "save";
    EXPECT_GE(eventsHandledDuring(*files, store.upsert(storedCapture(1))), 100) << "upsert";
    EXPECT_GE(eventsHandledDuring(*files, store.deleteCapture(storedCapture(1).id)), 100) << "delete";
    EXPECT_NE(files->heldOn(), QThread::currentThread());
    files->holding = false;
    EXPECT_EQ(runTask(store.load()).captures.size(), 2000u);
}

// Operations started together run whole, one after another, in the order
// they were started; a load sees every save started before it.
TEST(StoreQueueTest, OperationsRunWholeInTheOrderTheyWereStarted)
{
    QTemporaryDir dir;
    AccountFileStore store(realisticAccount(), dir.filePath("root"));
    AccountStoreDocument first = realisticAccountDocument(50);
    first.aiPreference.workspacePath = QStringLiteral("/first");
    std::vector<QString> seen;

    auto save = store.save(first);
    auto appendA = store.mutate([&](AccountStoreDocument& document) {
        seen.push_back(*document.aiPreference.workspacePath);
        document.aiPreference.workspacePath = *document.aiPreference.workspacePath + QStringLiteral("/a");
    });
    auto loaded = store.load();
    auto appendB = store.mutate([&](AccountStoreDocument& document) {
        seen.push_back(*document.aiPreference.workspacePath);
        document.aiPreference.workspacePath = *document.aiPreference.workspacePath + QStringLiteral("/b");
    });
    auto cleared = store.clearMemoryCache();
    auto reloaded = store.load();

    runTask(std::move(save));
    runTask(std::move(appendA));
    EXPECT_EQ(runTask(std::move(loaded)).aiPreference.workspacePath, std::optional<QString>("/first/a"));
    runTask(std::move(appendB));
    runTask(std::move(cleared));
    const AccountStoreDocument last = runTask(std::move(reloaded));
    EXPECT_EQ(last.aiPreference.workspacePath, std::optional<QString>("/first/a/b"));
    EXPECT_EQ(last.records, first.records);
    EXPECT_EQ(seen, (std::vector<QString>{"/first", "/first/a"}));
}

// A store dropped while its operations are under way lets them finish: the
// last save it accepted is on disk.
TEST(StoreQueueTest, ADroppedStoreFinishesWhatItStarted)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    AccountStoreDocument document = realisticAccountDocument(200);
    document.aiPreference.workspacePath = QStringLiteral("/kept");
    QCoro::Task<void> saving;
    {
        AccountFileStore store(realisticAccount(), root);
        saving = store.save(document);
    }
    runTask(std::move(saving));
    AccountFileStore reopened(realisticAccount(), root);
    EXPECT_EQ(runTask(reopened.load()), document);
}
