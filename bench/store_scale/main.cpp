// store_scale: how the account store's saves and loads grow with the number
// of records, against the plain cost of the same bytes.
//
//   store_scale [--sizes 1000,10000,50000] [--runs 5] [--dir PATH]
//
// For each size it writes realistic records (60-character titles,
// 500-character bodies, labels, tags, sources with URLs, Notion links) into
// a store in a temporary folder, then prints the median of several
//   save   a mutate() that changes one record (load from memory, change,
//          encode, backup, atomic write);
//   held   the same while a snapshot of the document is held, as the
//          program's record lists hold it (the change copies it first);
//   write  the same bytes written atomically (temporary file, fsync, rename);
//   load   a load() after clearMemoryCache() (read, decode);
//   rapid  the same file read and parsed into a RapidJSON DOM (the load's
//          reference; it and the load each start from a heap trimmed of
//          its free memory, as at start-up);
//   qjson  the same file read and parsed with QJsonDocument;
// and the load's parts: reading the file (read), decoding its bytes into a
// document (decode) and copying a decoded document (copy, as load() hands
// out a copy of the one it keeps);
//   capture  a capture saved through the record service (a local change,
//          appended to the store's journal), with the process's CPU time
//          per capture (every thread), against the whole save above;
// with the ratios save/write and load/rapid (goals at most 1.5x each; each
// figure and its reference are measured in turns, run after run), the
// whole process's CPU time (every thread) per save, write, load and rapid
// parse, and the peak memory of a fresh
// process that loads the store and saves it once (peak resident size above
// the process's resident size before the load, and that peak against the
// file's size). Last, the load's cost per megabyte at each size against its
// cost per megabyte at 10,000 records (or the first size when 10,000 is not
// among them): a store that grows should not get slower per byte.

#include "core/json/json.h"
#include "core/models/account_store_document.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/file_manager.h"
#include "core/services/system_uuid_provider.h"
#include "core/sync/cloud_record_service.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <utility>
#include <vector>

namespace {

const QUuid& kAccount = tt::test::realisticAccount();

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

template <typename F>
double timedMs(F&& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The CPU time of the whole process (every thread) so far, in milliseconds.
double processCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs `f` `runs` times, adding each run's wall time to `times`; returns the
// whole process's CPU time per run.
template <typename F>
double timedRuns(int runs, std::vector<double>& times, F&& f)
{
    const double cpu0 = processCpuMs();
    for (int run = 0; run < runs; ++run) {
        times.push_back(timedMs([&] { f(run); }));
    }
    return (processCpuMs() - cpu0) / double(runs);
}

// "VmRSS" or "VmHWM" of this process, in bytes.
qint64 statusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

// Runs in a fresh process: load the store, change one record, save, and
// report the resident sizes.
int memoryProbe(const QString& root)
{
    const qint64 before = statusBytes("VmRSS");
    {
        tt::AccountFileStore store(kAccount, root);
        tt::test::runTask(store.mutate([](tt::AccountStoreDocument& document) {
            document.records.edit(0).record.title = QStringLiteral("changed for the memory probe");
        }));
    }
    std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(statusBytes("VmHWM")));
    return 0;
}

// Runs in this process: decodes the store file under `root` `runs` times
// and prints the fastest decode and the fastest RapidJSON parse of the same
// bytes, in milliseconds; the least disturbed figures, for comparing builds.
int decodeProbe(const QString& root, int runs)
{
    const tt::AccountFileStore store(kAccount, root);
    const QByteArray bytes = tt::FileManager::shared()->readFile(store.fileURL());
    const tt::json::Context context{tt::json::DateStyle::WholeSecond, true};
    double decode = 1e9;
    double rapid = 1e9;
    double encode = 1e9;
    qsizetype written = 0;
    tt::AccountStoreDocument decoded;
    for (int run = 0; run < runs; ++run) {
        decoded = tt::AccountStoreDocument();
        decode = std::min(decode, timedMs([&] { decoded = tt::json::decodeBytes<tt::AccountStoreDocument>(bytes, context); }));
        rapid = std::min(rapid, timedMs([&] {
            rapidjson::Document parsed;
            parsed.Parse(bytes.constData(), std::size_t(bytes.size()));
        }));
        // Encoded as a save encodes, into pieces that are dropped.
        written = 0;
        encode = std::min(encode, timedMs([&] {
            tt::json::encodeInto(decoded, [&written](QByteArrayView piece) { written += piece.size(); },
                                 tt::json::Format::Pretty, context);
        }));
    }
    std::printf("decode %.2f ms, RapidJSON parse %.2f ms, encode %.2f ms of %lld bytes (fastest of %d)\n", decode,
                rapid, encode, static_cast<long long>(written), runs);
    return 0;
}

struct Figures {
    int records = 0;
    qint64 fileBytes = 0;
    double saveMs = 0, heldMs = 0, writeMs = 0, loadMs = 0, rapidMs = 0, parseMs = 0;
    double saveCpuMs = 0, writeCpuMs = 0, loadCpuMs = 0, rapidCpuMs = 0;
    double readMs = 0, decodeMs = 0, copyMs = 0;
    double captureMs = 0, captureLowMs = 0, captureHighMs = 0, captureCpuMs = 0;
    qint64 rssBefore = 0, peak = 0;
};

Figures measure(int records, int runs, const QString& folder)
{
    Figures f;
    f.records = records;
    const QString root = folder + QStringLiteral("/root-%1").arg(records);
    tt::AccountFileStore store(kAccount, root);
    tt::test::runTask(store.save(tt::test::realisticAccountDocument(records)));
    const QString file = store.fileURL();
    f.fileBytes = QFileInfo(file).size();

    std::vector<double> saves, held, writes, loads, rapids, parses;
    auto changeOne = [&store](const QString& title) {
        tt::test::runTask(store.mutate([title](tt::AccountStoreDocument& document) {
            auto& record = document.records.edit(document.records.size() / 2).record;
            record.title = title;
            record.updatedAt = record.updatedAt.addSecs(1);
        }));
    };
    QFile reader(file);
    reader.open(QIODevice::ReadOnly);
    const QByteArray bytes = reader.readAll();
    reader.close();
    const QString copy = folder + QStringLiteral("/plain-%1.json").arg(records);
    // A save and its reference in turns, so that the machine's pace, which
    // drifts over a run, weighs on both alike. The store's own durability:
    // a temporary file, fsync, rename, fsync of the folder.
    for (int run = 0; run < runs; ++run) {
        f.saveCpuMs += timedRuns(1, saves, [&](int) { changeOne(QStringLiteral("changed title %1").arg(run)); }) / runs;
        f.writeCpuMs += timedRuns(1, writes, [&](int) { tt::FileManager::shared()->writeFile(copy, bytes); }) / runs;
    }
    for (int run = 0; run < runs; ++run) {
        const std::shared_ptr<const tt::AccountStoreDocument> snapshot = tt::test::runTask(store.snapshot());
        held.push_back(timedMs([&] { changeOne(QStringLiteral("changed while held %1").arg(run)); }));
    }
    {
        // Captures as the capture panel saves them; the store keeps folding
        // its journal as it grows, which some of them pay for.
        class SystemClock final : public tt::DateProviding {
        public:
            QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
        };
        auto shared = std::shared_ptr<tt::AccountFileStore>(&store, [](tt::AccountFileStore*) {});
        tt::CloudRecordService service(shared, std::make_shared<SystemClock>(), std::make_shared<tt::SystemUUIDProvider>());
        std::vector<double> captures;
        timespec cpu0{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        for (int run = 0; run < runs * 20; ++run) {
            tt::CaptureDraft draft;
            draft.title = QStringLiteral("Captured %1").arg(run);
            draft.body = QString(500, QLatin1Char('b'));
            captures.push_back(timedMs([&] { (void)tt::test::runTask(service.create(draft)); }));
        }
        timespec cpu1{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        f.captureMs = median(captures);
        f.captureLowMs = *std::min_element(captures.begin(), captures.end());
        f.captureHighMs = *std::max_element(captures.begin(), captures.end());
        f.captureCpuMs = (double(cpu1.tv_sec - cpu0.tv_sec) * 1e3 + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e6) /
                         double(captures.size());
    }
    // The load and its references in turns, as the saves above.
    for (int run = 0; run < runs; ++run) {
        tt::test::runTask(store.clearMemoryCache());
        // Both the load and its reference start from a heap without free
        // memory, as at start-up: each pays for the pages it fills.
        ::malloc_trim(0);
        f.loadCpuMs += timedRuns(1, loads, [&](int) { (void)tt::test::runTask(store.load()); }) / runs;
        ::malloc_trim(0);
        f.rapidCpuMs += timedRuns(1, rapids, [&](int) {
            QFile plain(file);
            plain.open(QIODevice::ReadOnly);
            const QByteArray text = plain.readAll();
            rapidjson::Document parsed;
            parsed.Parse(text.constData(), std::size_t(text.size()));
            if (parsed.HasParseError()) {
                std::fprintf(stderr, "store_scale: the store file does not parse\n");
            }
        }) / runs;
        parses.push_back(timedMs([&] {
            QFile plain(file);
            plain.open(QIODevice::ReadOnly);
            const QJsonDocument parsed = QJsonDocument::fromJson(plain.readAll());
            if (parsed.isNull()) {
                std::fprintf(stderr, "store_scale: the store file does not parse\n");
            }
        }));
    }
    std::vector<double> reads, decodes, copies;
    for (int run = 0; run < runs; ++run) {
        QByteArray read;
        reads.push_back(timedMs([&] { read = tt::FileManager::shared()->readFile(file); }));
        tt::AccountStoreDocument decoded;
        decodes.push_back(timedMs([&] {
            decoded = tt::json::decodeBytes<tt::AccountStoreDocument>(read, {tt::json::DateStyle::WholeSecond, true});
        }));
        read = QByteArray();
        copies.push_back(timedMs([&] {
            const tt::AccountStoreDocument copy(decoded);
            (void)copy;
        }));
    }
    f.readMs = median(reads);
    f.decodeMs = median(decodes);
    f.copyMs = median(copies);
    f.saveMs = median(saves);
    f.heldMs = median(held);
    f.writeMs = median(writes);
    f.loadMs = median(loads);
    f.rapidMs = median(rapids);
    f.parseMs = median(parses);

    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-probe"), root});
    probe.waitForFinished(600000);
    const QList<QByteArray> numbers = probe.readAllStandardOutput().trimmed().split(' ');
    if (numbers.size() == 2) {
        f.rssBefore = numbers[0].toLongLong();
        f.peak = numbers[1].toLongLong();
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizesOption("sizes", "Record counts, comma-separated.", "list", "1000,10000,50000");
    const QCommandLineOption runsOption("runs", "Repetitions per figure (the median is printed).", "count", "5");
    const QCommandLineOption dirOption("dir", "Folder for the stores (a temporary one by default).", "path");
    const QCommandLineOption probeOption("memory-probe", "Internal: load and save the store under this root.", "root");
    const QCommandLineOption decodeOption("decode-probe", "Decode the store under this root --runs times.", "root");
    parser.addOptions({sizesOption, runsOption, dirOption, probeOption, decodeOption});
    parser.process(app);
    if (parser.isSet(probeOption)) {
        return memoryProbe(parser.value(probeOption));
    }
    if (parser.isSet(decodeOption)) {
        return decodeProbe(parser.value(decodeOption), std::max(1, parser.value(runsOption).toInt()));
    }

    QTemporaryDir temporary;
    const QString folder = parser.isSet(dirOption) ? parser.value(dirOption) : temporary.path();
    const int runs = std::max(1, parser.value(runsOption).toInt());
    std::printf("store_scale: median of %d runs, account store, folder %s\n", runs, qPrintable(folder));
    std::printf("references: write = atomic write of the same bytes (temporary file, fsync, rename, folder fsync); "
                "rapid = RapidJSON %s DOM parse of the same file (read included); qjson = QJsonDocument::fromJson; "
                "CPU = whole process, every thread\n",
                RAPIDJSON_VERSION_STRING);
    std::printf("%8s %9s | %9s %9s %9s %6s %6s | %9s %9s %9s %6s %6s %8s | %10s %10s %6s\n", "records", "file MB",
                "save ms", "held ms", "write ms", "ratio", "held", "load ms", "rapid ms", "qjson ms", "ratio", "qjson",
                "ms/MB", "RSS MB", "peak +MB", "xfile");
    std::vector<std::pair<int, double>> loadRates;
    for (const QString& size : parser.value(sizesOption).split(',', Qt::SkipEmptyParts)) {
        const Figures f = measure(size.toInt(), runs, folder);
        const double mb = double(f.fileBytes) / 1048576.0;
        const double peakAbove = double(f.peak - f.rssBefore) / 1048576.0;
        std::printf("%8d %9.1f | %9.1f %9.1f %9.1f %6.2f %6.2f | %9.1f %9.1f %9.1f %6.2f %6.2f %8.2f | %10.1f %10.1f "
                    "%6.1f\n",
                    f.records, mb, f.saveMs, f.heldMs, f.writeMs, f.saveMs / f.writeMs, f.heldMs / f.writeMs, f.loadMs,
                    f.rapidMs, f.parseMs, f.loadMs / f.rapidMs, f.loadMs / f.parseMs, f.loadMs / mb,
                    double(f.peak) / 1048576.0, peakAbove, peakAbove / mb);
        std::printf("%8s %9s   process CPU per run: save %.1f ms, write %.1f ms (%.2fx); load %.1f ms, rapid %.1f ms "
                    "(%.2fx); goals at most 1.5x\n",
                    "", "", f.saveCpuMs, f.writeCpuMs, f.saveCpuMs / f.writeCpuMs, f.loadCpuMs, f.rapidCpuMs,
                    f.loadCpuMs / f.rapidCpuMs);
        std::printf("%8s %9s   load's parts: read %.1f ms (%.2f ms/MB), decode %.1f ms (%.2f ms/MB), copy %.1f ms\n", "", "",
                    f.readMs, f.readMs / mb, f.decodeMs, f.decodeMs / mb, f.copyMs);
        std::printf("%8s %9s   capture (record service, journal): median %.2f ms [%.2f-%.2f], process CPU %.2f ms "
                    "per capture; whole save (reference) %.1f ms; goal at most 2 ms\n",
                    "", "", f.captureMs, f.captureLowMs, f.captureHighMs, f.captureCpuMs, f.saveMs);
        std::fflush(stdout);
        loadRates.emplace_back(f.records, f.loadMs / mb);
    }
    if (loadRates.size() > 1) {
        auto reference = std::find_if(loadRates.begin(), loadRates.end(), [](const auto& r) { return r.first == 10000; });
        if (reference == loadRates.end()) {
            reference = loadRates.begin();
        }
        std::printf("load per MB against %d records (%.2f ms/MB), goal at most 1.3x:\n", reference->first,
                    reference->second);
        for (const auto& [records, rate] : loadRates) {
            std::printf("  %8d records: %.2f ms/MB = %.2fx\n", records, rate, rate / reference->second);
        }
    }
    return 0;
}
