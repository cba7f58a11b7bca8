// sync_arrival [--sizes 200,10000] [--runs 31]
//
// A change made on another device, from the notice that something changed
// to its arrival: the sync engine pulls the page with the one record and
// stores it in the real account file store (the program's, in a temporary
// folder), as the program does for every notice. Measured for each size
//   closed  with no list of the records held (no window shows them);
//   open    with the lists a shown library window holds (the model's record
//           list, the task rows, the sorted rows of the table), which follow
//           the store as the model makes them (from what the store says
//           changed) before the record counts as arrived;
//   empty   a notice whose page brings nothing (another device's change
//           already pulled), with the window open;
// and the store file's writes during the empty notices. "store ms" is the
// part of "open" until the record is in the store (the rest is the lists);
// "copies" counts the times the store copied its whole document for a
// reader. The sizes take turns notice by notice. The reference is the
// same figure at the smallest size: the goal is at most 1.5x at the largest.

#include "app/library/common/library_state.h"
#include "app/model/app_model.h"
#include "app/model/cloud_record_list.h"
#include "app/model/cloud_sync.h"
#include "core/persistence/account_file_store.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "core/sync/cloud_sync_service.h"
#include "support/realistic_records.h"
#include "support/run_task.h"
#include "support/scripted_cloud_record_transport.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <optional>
#include <vector>

#include <sys/stat.h>

using namespace tt;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Every write puts a new main file in place or adds to the journal.
std::pair<ino_t, off_t> filesOf(const AccountFileStore& store)
{
    struct stat main {};
    struct stat journal {};
    const bool hasMain = ::stat(QFile::encodeName(store.fileURL()).constData(), &main) == 0;
    const bool hasJournal = ::stat(QFile::encodeName(store.journalURL()).constData(), &journal) == 0;
    return {hasMain ? main.st_ino : 0, hasJournal ? journal.st_size : 0};
}

// What a shown library window holds of the account, kept up as the model
// keeps it (see CloudSync::refreshCloudRecords and libraryRows).
struct OpenWindow {
    CloudRecordList records;
    std::optional<quint64> storeRevision;
    CloudSync::RecordRows taskRows{CaptureType::task};
    SharedList<NotionListItem> tasks;
    SharedList<NotionListItem> rows;
    LibraryRows cache;
    LibraryState state;

    void follow(AccountRecordRepository& store)
    {
        RecordsUpdate update = test::runTask(store.recordsSince(storeRevision));
        storeRevision = update.revision;
        if (update.unchanged()) {
            return;
        }
        records = update.whole ? CloudRecordList::ofStored(std::move(update.records))
                               : records.updated(std::move(update.records), update.removed);
        tasks = taskRows.get(records);
        rows = cache.shown(tasks, state, CaptureType::task);
    }
};

struct Figures {
    int records = 0;
    double fileMB = 0;
    double closedMs = 0, openMs = 0, openStoreMs = 0, emptyMs = 0;
    int emptyWrites = 0;
    quint64 copies = 0;
};

// One account of one size: its store file, the sync engine that answers
// notices into it, and what a shown library window holds of it. Notices are
// sent one at a time, so that the sizes can take turns.
class Rig {
public:
    Rig(int size, const QString& folder) : size_(size)
    {
        const QUuid account = test::realisticAccount();
        store_ = std::make_shared<AccountFileStore>(account, folder + QStringLiteral("/root-%1").arg(size));
        AccountStoreDocument document = test::realisticAccountDocument(size);
        // An account at rest: everything synchronised, nothing waiting to go out.
        document.pendingMutations.clear();
        document.conflicts.clear();
        for (std::size_t i = 0; i < document.records.size(); ++i) {
            document.records.edit(i).syncState = RecordSyncState::synchronized;
        }
        start_ = QDateTime::currentDateTimeUtc();
        document.cursor.changedAt = start_;
        document.cursor.lastFullReconciliationAt = start_;
        model_ = document.records.front().record;
        test::runTask(store_->save(std::move(document)));
        fileMB_ = double(QFileInfo(store_->fileURL()).size()) / 1048576.0;

        auto transport = std::make_shared<test::ScriptedCloudRecordTransport>();
        transport->answerPullsWith(arriving_);
        service_ = std::make_unique<CloudSyncService>(store_, transport, std::make_shared<SystemDateProvider>(),
                                                      std::make_shared<SystemUUIDProvider>());
    }

    // A record changed elsewhere arrives with no window open.
    void closed()
    {
        arrive();
        QElapsedTimer timer;
        timer.start();
        test::runTask(service_->reconcile(false));
        closed_.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    void openWindow() { window_.follow(*store_); }
    // The same with the window open, until its lists show the record.
    void open()
    {
        arrive();
        QElapsedTimer timer;
        timer.start();
        test::runTask(service_->reconcile(false));
        openStore_.push_back(double(timer.nsecsElapsed()) / 1e6);
        window_.follow(*store_);
        open_.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    void noteFiles() { written_ = filesOf(*store_); }
    // A notice whose page brings nothing.
    void empty()
    {
        QElapsedTimer timer;
        timer.start();
        test::runTask(service_->reconcile(false));
        window_.follow(*store_);
        empty_.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    Figures figures() const
    {
        Figures f;
        f.records = size_;
        f.fileMB = fileMB_;
        f.emptyWrites = filesOf(*store_) != written_ ? 1 : 0;
        f.copies = store_->documentCopies();
        f.closedMs = median(closed_);
        f.openMs = median(open_);
        f.openStoreMs = median(openStore_);
        f.emptyMs = median(empty_);
        return f;
    }

private:
    void arrive()
    {
        CloudRecord record = model_;
        record.id = QUuid::createUuid();
        record.title = QStringLiteral("Changed on another device %1").arg(++changes_);
        record.updatedAt = start_.addSecs(changes_);
        record.createdAt = record.updatedAt;
        record.version = 1;
        arriving_ = record;
    }

    int size_;
    double fileMB_ = 0;
    std::shared_ptr<AccountFileStore> store_;
    std::unique_ptr<CloudSyncService> service_;
    QDateTime start_;
    CloudRecord model_;
    std::optional<CloudRecord> arriving_;
    int changes_ = 0;
    OpenWindow window_;
    std::pair<ino_t, off_t> written_;
    std::vector<double> closed_, open_, openStore_, empty_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizesOption("sizes", "Record counts, comma-separated, smallest first.", "list",
                                         "200,10000");
    const QCommandLineOption runsOption("runs", "Notices per figure (the median is printed).", "count", "31");
    parser.addOptions({sizesOption, runsOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir folder;
    std::printf("sync_arrival: median of %d notices, real account file store in %s\n", runs, qPrintable(folder.path()));
    std::printf("%8s %8s | %10s %10s %10s %10s | %s | %s\n", "records", "file MB", "closed ms", "open ms",
                "store ms", "empty ms", "files written by empty notices", "copies");
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const QString& size : parser.value(sizesOption).split(',', Qt::SkipEmptyParts))
        rigs.push_back(std::make_unique<Rig>(size.toInt(), folder.path()));
    // The sizes take turns notice by notice: the machine's pace drifts over
    // a run by more than the distance to the goal, and so weighs on all
    // sizes alike.
    for (int run = 0; run < runs; ++run)
        for (const auto& rig : rigs)
            rig->closed();
    for (const auto& rig : rigs)
        rig->openWindow();
    for (int run = 0; run < runs; ++run)
        for (const auto& rig : rigs)
            rig->open();
    for (const auto& rig : rigs)
        rig->noteFiles();
    for (int run = 0; run < runs; ++run)
        for (const auto& rig : rigs)
            rig->empty();
    std::vector<Figures> all;
    for (const auto& rig : rigs) {
        const Figures f = rig->figures();
        std::printf("%8d %8.1f | %10.2f %10.2f %10.2f %10.2f | %s | %llu\n", f.records, f.fileMB, f.closedMs,
                    f.openMs, f.openStoreMs, f.emptyMs, f.emptyWrites ? "yes" : "no",
                    static_cast<unsigned long long>(f.copies));
        std::fflush(stdout);
        all.push_back(f);
    }
    if (all.size() > 1) {
        const Figures& reference = all.front();
        std::printf("against %d records (reference, same run), goal at most 1.5x with the window open:\n",
                    reference.records);
        for (const Figures& f : all) {
            std::printf("  %8d records: closed %.2fx, open %.2fx (store part %.2fx)\n", f.records,
                        f.closedMs / reference.closedMs, f.openMs / reference.openMs,
                        f.openStoreMs / reference.openStoreMs);
        }
    }
    return 0;
}
