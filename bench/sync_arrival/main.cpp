// sync_arrival [--sizes 200,10000] [--runs 15]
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
// reader. The reference is the
// same figure at the smallest size: the goal is at most 1.5x at the largest.

#include "app/library/library_state.h"
#include "app/model/app_model.h"
#include "app/model/cloud_record_list.h"
#include "app/model/cloud_sync.h"
#include "core/persistence/account_file_store.h"
#include "core/services/system_date_provider.h"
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

Figures measure(int size, int runs, const QString& folder)
{
    Figures f;
    f.records = size;
    const QUuid account = test::realisticAccount();
    auto store = std::make_shared<AccountFileStore>(account, folder + QStringLiteral("/root-%1").arg(size));
    AccountStoreDocument document = test::realisticAccountDocument(size);
    // An account at rest: everything synchronised, nothing waiting to go out.
    document.pendingMutations.clear();
    document.conflicts.clear();
    for (std::size_t i = 0; i < document.records.size(); ++i) {
        document.records.edit(i).syncState = RecordSyncState::synchronized;
    }
    const QDateTime start = QDateTime::currentDateTimeUtc();
    document.cursor.changedAt = start;
    document.cursor.lastFullReconciliationAt = start;
    const CloudRecord model = document.records.front().record;
    test::runTask(store->save(std::move(document)));
    f.fileMB = double(QFileInfo(store->fileURL()).size()) / 1048576.0;

    auto transport = std::make_shared<test::ScriptedCloudRecordTransport>();
    std::optional<CloudRecord> arriving;
    int changes = 0;
    transport->answerPull = [&](const SyncCursor& after) {
        RecordPage page;
        page.nextCursor = after;
        if (arriving) {
            page.records.push_back(*arriving);
            page.nextCursor.changedAt = arriving->updatedAt;
            page.nextCursor.recordID = arriving->id;
            page.nextCursor.changedAtText.reset();
            arriving.reset();
        }
        return page;
    };
    CloudSyncService service(store, transport, std::make_shared<SystemDateProvider>());
    auto arrive = [&] {
        CloudRecord record = model;
        record.id = QUuid::createUuid();
        record.title = QStringLiteral("Changed on another device %1").arg(++changes);
        record.updatedAt = start.addSecs(changes);
        record.createdAt = record.updatedAt;
        record.version = 1;
        arriving = record;
    };

    std::vector<double> closed, open, openStore, empty;
    for (int run = 0; run < runs; ++run) {
        arrive();
        QElapsedTimer timer;
        timer.start();
        test::runTask(service.reconcile(false));
        closed.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    OpenWindow window;
    window.follow(*store);
    for (int run = 0; run < runs; ++run) {
        arrive();
        QElapsedTimer timer;
        timer.start();
        test::runTask(service.reconcile(false));
        openStore.push_back(double(timer.nsecsElapsed()) / 1e6);
        window.follow(*store);
        open.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const auto written = filesOf(*store);
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        test::runTask(service.reconcile(false));
        window.follow(*store);
        empty.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    f.emptyWrites = filesOf(*store) != written ? 1 : 0;
    f.copies = store->documentCopies();
    f.closedMs = median(closed);
    f.openMs = median(open);
    f.openStoreMs = median(openStore);
    f.emptyMs = median(empty);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizesOption("sizes", "Record counts, comma-separated, smallest first.", "list",
                                         "200,10000");
    const QCommandLineOption runsOption("runs", "Notices per figure (the median is printed).", "count", "15");
    parser.addOptions({sizesOption, runsOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir folder;
    std::printf("sync_arrival: median of %d notices, real account file store in %s\n", runs, qPrintable(folder.path()));
    std::printf("%8s %8s | %10s %10s %10s %10s | %s | %s\n", "records", "file MB", "closed ms", "open ms",
                "store ms", "empty ms", "files written by empty notices", "copies");
    std::vector<Figures> all;
    for (const QString& size : parser.value(sizesOption).split(',', Qt::SkipEmptyParts)) {
        const Figures f = measure(size.toInt(), runs, folder.path());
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
