// What happens to a store folder outside the program (a copy, a restore, a
// disk that spoils or cuts a file) must not lose a change the store
// acknowledged, or must tell the user and keep what it could not read. The
// changes are a user's local edits, made by the crash child and cut short by
// SIGKILL, so the journal is the one the program writes.

#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"
#include "support/run_task.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt;
using namespace tt::test;

namespace {

const QUuid kAccount("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}");
constexpr qint64 kEpoch = 1772357400;
const QString kFolderName = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

struct Acknowledged {
    qint64 sequence;
    QByteArray kind;
};
// The last change the child acknowledged in each of its slots.
using LastInSlot = std::map<int, Acknowledged>;

QString folderOf(const QString& root) { return root + QLatin1Char('/') + kFolderName; }
QString mainOf(const QString& root) { return folderOf(root) + QStringLiteral("/account-store.json"); }
QString journalOf(const QString& root) { return mainOf(root) + QStringLiteral(".journal"); }

QList<QByteArray> wholeLines(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    lines.pop_back(); // what follows the last newline: nothing, or a cut line
    return lines;
}

// Runs the child from sequence number `next` until `done` says so (given
// what the child printed), then kills it (SIGKILL) and notes what it
// acknowledged; gives how many changes that was. Given `saves`, the child
// makes no more than that many changes, however late `done` is seen.
int runChildUntil(const QString& root, qint64& next, const std::function<bool(const QByteArray&)>& done,
                  LastInSlot& acknowledged, std::optional<int> saves = std::nullopt)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{QStringLiteral("records"), root, QString::number(next)};
    if (saves) {
        arguments << QString::number(*saves);
    }
    child.start(QStringLiteral(TT_STORE_CRASH_CHILD), arguments);
    EXPECT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    const QDeadlineTimer deadline(60000);
    while (!out.contains("ready\n") && child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput();
    }
    while (!done(out) && child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(20);
        out += child.readAllStandardOutput();
    }
    child.kill();
    child.waitForFinished(10000);
    out += child.readAllStandardOutput();
    EXPECT_TRUE(child.readAllStandardError().isEmpty());
    EXPECT_FALSE(deadline.hasExpired()) << "the child never got there";
    qint64 after = next + 1;
    int count = 0;
    for (const QByteArray& line : wholeLines(out)) {
        if (line.startsWith("saved ")) {
            ++count;
            const QList<QByteArray> words = line.split(' ');
            const qint64 sequence = words.value(1).toLongLong();
            acknowledged[int(sequence % 50)] = {sequence, words.value(2)};
            after = std::max(after, sequence + 2); // past a change that may have landed unreported
        }
    }
    next = after;
    return count;
}

// The journal is folded into the main file once it passes 64 KiB (some 35
// of these changes): the child stops a few changes past `lines`, well
// before that, however slowly a busy machine lets this process look.
int runUntilTheJournalHolds(const QString& root, qint64& next, int lines, LastInSlot& acknowledged)
{
    const auto holds = [&](const QByteArray&) { return wholeLines(readAll(journalOf(root))).size() >= lines; };
    return runChildUntil(root, next, holds, acknowledged, lines + 4);
}

qint64 sequenceOf(const QDateTime& time) { return time.toSecsSinceEpoch() - kEpoch; }

// The slots whose acknowledged change the document does not hold as it was
// made (with its queued mutation).
std::set<int> lostSlots(const AccountStoreDocument& document, const LastInSlot& acknowledged)
{
    std::map<int, const LocalRecordEnvelope*> newest;
    for (const LocalRecordEnvelope& e : document.records) {
        const LocalRecordEnvelope*& slot = newest[e.record.title.toString().section(' ', 1, 1).toInt()];
        if (!slot || e.record.updatedAt > slot->record.updatedAt) {
            slot = &e;
        }
    }
    std::set<int> lost;
    for (const auto& [slot, a] : acknowledged) {
        const auto found = newest.find(slot);
        if (found == newest.end()) {
            lost.insert(slot);
            continue;
        }
        const CloudRecord& r = found->second->record;
        const qint64 stored = sequenceOf(r.updatedAt);
        const auto queued = std::find_if(document.pendingMutations.begin(), document.pendingMutations.end(),
                                         [&](const PendingMutation& m) { return m.recordID == r.id; });
        bool holds = stored >= a.sequence && queued != document.pendingMutations.end() &&
                     sequenceOf(queued->createdAt) == stored;
        if (holds && stored == a.sequence) {
            if (a.kind == "create" || a.kind == "edit" || a.kind == "done") {
                holds = r.title == QStringLiteral("slot %1 seq %2").arg(slot).arg(a.sequence) && !r.deletedAt;
            } else if (a.kind == "link") {
                holds = r.notionPageID == QStringLiteral("page-%1").arg(a.sequence);
            } else if (a.kind == "delete") {
                holds = r.deletedAt.has_value();
            }
        }
        if (!holds) {
            lost.insert(slot);
        }
    }
    return lost;
}

// The slots a journal line holds changes of.
std::set<int> slotsOfLine(const QByteArray& line)
{
    std::set<int> held;
    static const QRegularExpression title(QStringLiteral("slot (\\d+) seq"));
    for (auto match = title.globalMatch(QString::fromUtf8(line)); match.hasNext();) {
        held.insert(match.next().captured(1).toInt());
    }
    return held;
}

// Copies every file of a folder into a new one: new files (new inodes),
// written apart and renamed into place as rsync does, keeping the time of
// the last change when `keepTimes`.
void copyFileByFile(const QString& from, const QString& to, bool keepTimes)
{
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QString& name : QDir(from).entryList(QDir::Files | QDir::Hidden)) {
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        const QString partial = to + QStringLiteral("/.") + name + QStringLiteral(".partial");
        writeFile(partial, readAll(source));
        if (keepTimes) {
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &info), 0);
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(partial).constData(), times, 0), 0);
        }
        ASSERT_EQ(::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()), 0);
    }
}

void copyWithCp(const QString& from, const QString& to)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}), 0);
}

// The store in `written` seen from `damaged`: its main file and backup are
// the same files under second names, its journal a copy of its bytes.
void linkFolder(const QString& written, const QString& damaged)
{
    ASSERT_TRUE(QDir().mkpath(folderOf(damaged)));
    for (const char* suffix : {"", ".backup"}) {
        ASSERT_EQ(::link(QFile::encodeName(mainOf(written) + suffix).constData(),
                         QFile::encodeName(mainOf(damaged) + suffix).constData()),
                  0);
    }
    writeFile(journalOf(damaged), readAll(journalOf(written)));
}

// Replaces the journal line at `index` by what `spoil` makes of it.
void spoilLine(const QString& root, qsizetype index, const std::function<QByteArray(QByteArray)>& spoil,
               std::set<int>& spoiled)
{
    const QByteArray bytes = readAll(journalOf(root));
    QList<QByteArray> lines = bytes.split('\n');
    if (index < 0) {
        index += lines.size() - 1; // counted from the last whole line
    }
    ASSERT_LT(index, lines.size() - 1);
    spoiled = slotsOfLine(lines[index]);
    lines[index] = spoil(lines[index]);
    writeAll(journalOf(root), lines.join('\n'));
}

enum class Told { nothing, keptAside, backup };

struct Case {
    const char* damage;
    // Makes the store to be read (in `root` + "/damaged") from the one the
    // child wrote (in `root` + "/written"); gives the slots whose changes
    // it spoiled, which may be lost if the user is told.
    std::function<void(const QString& written, const QString& damaged, qint64& next, LastInSlot& acknowledged,
                       std::set<int>& spoiled)>
        make;
    Told told;
};

const char* toldText(Told told)
{
    switch (told) {
    case Told::nothing:
        return "nothing";
    case Told::keptAside:
        return "kept aside";
    case Told::backup:
        return "backup";
    }
    return "";
}

} // namespace

TEST(StoreDamageTest, NoAcknowledgedChangeIsLostUntold)
{
    constexpr int kLines = 20;
    const auto garble = [](QByteArray line) { return line.left(line.size() / 3) + "#%&" + line.mid(line.size() / 2); };
    // The damage is done to the files the child wrote, under second names.
    const auto copy = [](const QString& written, const QString& damaged) { linkFolder(written, damaged); };
    const std::vector<Case> cases = {
        {"copied with cp -a",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>&) {
             copyWithCp(folderOf(written), folderOf(damaged));
         },
         Told::nothing},
        {"copied as rsync does (new inodes, times kept)",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>&) {
             copyFileByFile(folderOf(written), folderOf(damaged), true);
         },
         Told::nothing},
        {"copied file by file (new inodes and times)",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>&) {
             copyFileByFile(folderOf(written), folderOf(damaged), false);
         },
         Told::nothing},
        {"restored from a copy taken after a crash, the program having run on since",
         [&](const QString& written, const QString& damaged, qint64& next, LastInSlot&, std::set<int>&) {
             const QString older = written + QStringLiteral("-copy");
             copyWithCp(folderOf(written), folderOf(older));
             // Past a fold and more: gone with the restore, as the user chose.
             LastInSlot later;
             runChildUntil(written, next, [](const QByteArray& out) { return out.count("saved ") >= 100; }, later);
             copyWithCp(folderOf(older), folderOf(damaged));
         },
         Told::nothing},
        {"the journal's first line garbled",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             spoilLine(damaged, 0, garble, spoiled);
             spoiled.clear(); // names the main file only
         },
         Told::nothing},
        {"its first entry garbled",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             spoilLine(damaged, 1, garble, spoiled);
         },
         Told::keptAside},
        {"an entry in the middle garbled",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             spoilLine(damaged, kLines / 2, garble, spoiled);
         },
         Told::keptAside},
        {"an entry in the middle changed, still JSON",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             spoilLine(damaged, kLines / 2 + 1, [](QByteArray line) { return line.replace(" seq ", " sEq "); }, spoiled);
         },
         Told::keptAside},
        {"its last whole entry garbled",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             spoilLine(damaged, -1, garble, spoiled);
         },
         Told::keptAside},
        {"the journal cut in its last line",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>& spoiled) {
             copy(written, damaged);
             QByteArray bytes = readAll(journalOf(damaged));
             const QList<QByteArray> lines = wholeLines(bytes);
             bytes.chop(bytes.size() - bytes.lastIndexOf(lines.back()));
             bytes.append(lines.back().left(lines.back().size() / 2));
             spoiled = slotsOfLine(lines.back());
             writeAll(journalOf(damaged), bytes);
         },
         Told::keptAside},
        {"the main file cut before its first backup",
         [&](const QString& written, const QString& damaged, qint64&, LastInSlot&, std::set<int>&) {
             copy(written, damaged);
             QFile main(mainOf(damaged));
             ASSERT_TRUE(main.resize(main.size() / 2));
         },
         Told::backup},
    };

    std::printf("%-72s %12s %5s  %s\n", "damage", "acknowledged", "lost", "the user was told");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        QTemporaryDir dir;
        const QString written = dir.filePath(QStringLiteral("written"));
        const QString damaged = dir.filePath(QStringLiteral("damaged"));
        qint64 next = 0;
        LastInSlot acknowledged;
        const int changes = runUntilTheJournalHolds(written, next, kLines, acknowledged);
        ASSERT_FALSE(acknowledged.empty());
        // What the child left: a main file written once, a journal over it.
        ASSERT_EQ(readAll(mainOf(written) + ".backup"), readAll(mainOf(written)));
        ASSERT_GE(wholeLines(readAll(journalOf(written))).size(), kLines);
        // A kill in the middle of an append may leave the start of a line
        // that was never acknowledged: each case makes its own damage.
        QByteArray journal = readAll(journalOf(written));
        if (!journal.endsWith('\n')) {
            journal.truncate(journal.lastIndexOf('\n') + 1);
            writeAll(journalOf(written), journal);
        }
        std::set<int> spoiled;
        c.make(written, damaged, next, acknowledged, spoiled);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }

        std::set<int> lost;
        bool toldKeptAside = false;
        bool toldBackup = false;
        {
            AccountFileStore store(kAccount, damaged);
            lost = lostSlots(runTask(store.load()), acknowledged);
            toldKeptAside = store.takeChangesKeptAside();
            toldBackup = store.takeRestoredFromBackup();
            // Folded: the next start finds the same.
            runTask(store.clearMemoryCache());
        }
        AccountFileStore again(kAccount, damaged);
        EXPECT_EQ(lostSlots(runTask(again.load()), acknowledged), lost) << "the next start lost more";
        EXPECT_FALSE(again.takeChangesKeptAside());

        std::printf("%-72s %12d %5zu  %s\n", c.damage, changes, lost.size(),
                    toldText(toldKeptAside ? Told::keptAside : toldBackup ? Told::backup : Told::nothing));
        for (int slot : lost) {
            EXPECT_TRUE(spoiled.count(slot)) << "slot " << slot << " lost, its line intact";
        }
        EXPECT_EQ(toldKeptAside, c.told == Told::keptAside);
        EXPECT_EQ(toldBackup, c.told == Told::backup);
        const QStringList aside =
            QDir(folderOf(damaged)).entryList({QStringLiteral("account-store.json.journal.unread-*")}, QDir::Files);
        if (c.told == Told::keptAside) {
            // What could not be read is kept for whoever may mend it.
            EXPECT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        }
    }
}
