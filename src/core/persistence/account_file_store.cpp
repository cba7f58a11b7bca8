#include "core/persistence/account_file_store.h"

#include "core/async/handled_failure.h"
#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/document_file.h"
#include "core/persistence/store_locations.h"
#include "core/persistence/store_queue.h"
#include "core/text/uuid.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace tt {

namespace {

const json::Context kFileContext{json::DateStyle::WholeSecond, true};

// The journal's first line: the main file its entries were written over. A
// main file replaced since (a fold, a whole save) holds them all already,
// and the journal is left over from an interrupted fold. The file is named
// twice: by where it sits on the disk, which is quick to compare but does
// not survive a copy, a move to another disk or a restore, and by its
// content ("mainHash"), which does. Readers that know only the first name
// pass over the second.
struct JournalHeader {
    QUuid accountID;
    FileIdentity mainFile;
    std::optional<QString> mainHash;
};

void toJson(json::ObjectWriter& out, const JournalHeader& v)
{
    out.set(QStringLiteral("accountID"), v.accountID);
    out.set(QStringLiteral("mainDevice"), qint64(v.mainFile.device));
    out.set(QStringLiteral("mainInode"), qint64(v.mainFile.inode));
    out.set(QStringLiteral("mainSize"), v.mainFile.size);
    out.set(QStringLiteral("mainModified"), v.mainFile.modifiedNanoseconds);
    out.set(QStringLiteral("mainHash"), v.mainHash);
}

void fromJson(const json::ObjectReader& in, JournalHeader& v)
{
    v.accountID = in.required<QUuid>(QStringLiteral("accountID"));
    v.mainFile.device = quint64(in.required<qint64>(QStringLiteral("mainDevice")));
    v.mainFile.inode = quint64(in.required<qint64>(QStringLiteral("mainInode")));
    v.mainFile.size = in.required<qint64>(QStringLiteral("mainSize"));
    v.mainFile.modifiedNanoseconds = in.required<qint64>(QStringLiteral("mainModified"));
    v.mainHash = in.optional<QString>(QStringLiteral("mainHash"));
}

// What names a file by its content: the same bytes give the same name
// wherever they are copied.
QString contentHash(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex());
}

// One change: the records it replaced or added, in the store's own
// encoding, the IDs it removed, and the document's other parts whole. The
// queue of mutations is stated by the records whose queued mutations moved
// on from the queue stored before, with those records' mutations as they
// now stand ("pendingOf", "pendingAdded"), which take the place of whatever
// was queued for them, last in the queue; or whole ("pendingMutations")
// when the store does not know the queue it stored.
// Each entry states where it leaves things, never a step from where it
// found them, so replaying one over a document that already holds it
// changes nothing.
struct JournalEntry {
    // The main file the entry was written over, as the header names it by
    // content: a journal whose first line is lost still tells its file.
    std::optional<QString> mainHash;
    RecordEnvelopes records;
    std::vector<QUuid> removed;
    std::optional<std::vector<PendingMutation>> pendingMutations;
    std::vector<QUuid> pendingOf;
    std::vector<PendingMutation> pendingAdded;
    std::vector<SynchronizationConflict> conflicts;
    SyncCursor cursor;
    IntegrationSettings integrations;
    AIProviderPreference aiPreference;
    std::optional<LegacyMigrationReceipt> migrationReceipt;
};

// An entry written straight from the document, without copying its parts.
struct JournalEntryOf {
    const AccountStoreDocument* document = nullptr;
    std::optional<QString> mainHash;
    RecordEnvelopes records;
    std::vector<QUuid> removed;
    // Set when only these records' queued mutations (pendingAdded) changed.
    std::optional<std::vector<QUuid>> pendingOf;
    std::vector<PendingMutation> pendingAdded;
};

// The parts an entry holds whole, from an entry or straight from the
// document (both name them alike).
template <typename Parts>
void setWholeParts(json::ObjectWriter& out, const Parts& v)
{
    out.set(QStringLiteral("conflicts"), v.conflicts);
    out.set(QStringLiteral("cursor"), v.cursor);
    out.set(QStringLiteral("integrations"), v.integrations);
    out.set(QStringLiteral("aiPreference"), v.aiPreference);
    out.set(QStringLiteral("migrationReceipt"), v.migrationReceipt);
}

void toJson(json::ObjectWriter& out, const JournalEntryOf& v)
{
    out.set(QStringLiteral("mainHash"), v.mainHash);
    out.set(QStringLiteral("records"), v.records);
    out.set(QStringLiteral("removed"), v.removed);
    if (v.pendingOf) {
        out.set(QStringLiteral("pendingOf"), *v.pendingOf);
        out.set(QStringLiteral("pendingAdded"), v.pendingAdded);
    } else {
        out.set(QStringLiteral("pendingMutations"), v.document->pendingMutations);
    }
    setWholeParts(out, *v.document);
}

// Entries are written from the document (JournalEntryOf) and read as this.
[[maybe_unused]] void toJson(json::ObjectWriter& out, const JournalEntry& v)
{
    out.set(QStringLiteral("mainHash"), v.mainHash);
    out.set(QStringLiteral("records"), v.records);
    out.set(QStringLiteral("removed"), v.removed);
    if (v.pendingMutations) {
        out.set(QStringLiteral("pendingMutations"), *v.pendingMutations);
    } else {
        out.set(QStringLiteral("pendingOf"), v.pendingOf);
        out.set(QStringLiteral("pendingAdded"), v.pendingAdded);
    }
    setWholeParts(out, v);
}

[[maybe_unused]] void fromJson(const json::ObjectReader& in, JournalEntryOf& v)
{
    // Never read back as such: the journal is read as JournalEntry.
    (void)in;
    v = JournalEntryOf{};
}

void fromJson(const json::ObjectReader& in, JournalEntry& v)
{
    v.mainHash = in.optional<QString>(QStringLiteral("mainHash"));
    v.records = in.required<RecordEnvelopes>(QStringLiteral("records"));
    v.removed = in.required<std::vector<QUuid>>(QStringLiteral("removed"));
    v.pendingMutations = in.optional<std::vector<PendingMutation>>(QStringLiteral("pendingMutations"));
    if (!v.pendingMutations) {
        v.pendingOf = in.required<std::vector<QUuid>>(QStringLiteral("pendingOf"));
        v.pendingAdded = in.required<std::vector<PendingMutation>>(QStringLiteral("pendingAdded"));
    }
    v.conflicts = in.required<std::vector<SynchronizationConflict>>(QStringLiteral("conflicts"));
    v.cursor = in.required<SyncCursor>(QStringLiteral("cursor"));
    v.integrations = in.required<IntegrationSettings>(QStringLiteral("integrations"));
    v.aiPreference = in.required<AIProviderPreference>(QStringLiteral("aiPreference"));
    v.migrationReceipt = in.optional<LegacyMigrationReceipt>(QStringLiteral("migrationReceipt"));
}

// An entry's line: its JSON with a check of that JSON put first, so that a
// line damaged on the disk is told from one that merely decodes. Readers
// that know nothing of the check pass over it as an unknown key.
const QByteArray kCheckOpening = QByteArrayLiteral("{\"check\":\"");
constexpr qsizetype kCheckLength = 32;

QByteArray checkOf(QByteArrayView json)
{
    return QCryptographicHash::hash(json, QCryptographicHash::Blake2b_256).toHex().left(kCheckLength);
}

QByteArray checkedLine(const QByteArray& json)
{
    QByteArray line = kCheckOpening + checkOf(json) + '"';
    const QByteArrayView rest = QByteArrayView(json).sliced(1);
    if (!rest.startsWith('}')) {
        line.append(',');
    }
    line.append(rest);
    return line;
}

// The entry on a line, which must check out when it carries a check (lines
// written before there were checks carry none).
JournalEntry readEntryLine(QByteArrayView line)
{
    if (line.startsWith(kCheckOpening)) {
        const qsizetype after = kCheckOpening.size() + kCheckLength;
        if (line.size() < after + 2 || line[after] != '"') {
            throw json::DecodingError(QStringLiteral("check"), QStringLiteral("the line's check is cut short"));
        }
        QByteArrayView rest = line.sliced(after + 1);
        if (rest.startsWith(',')) {
            rest = rest.sliced(1);
        }
        const QByteArray json = '{' + rest.toByteArray();
        if (checkOf(json) != line.sliced(kCheckOpening.size(), kCheckLength)) {
            throw json::DecodingError(QStringLiteral("check"), QStringLiteral("the line does not match its check"));
        }
    }
    return json::decodeBytes<JournalEntry>(line, kFileContext);
}

// Replays entries over a document, keeping each record where it is stored
// (a new one goes last, as the sync engine adds them).
class JournalReplay {
public:
    explicit JournalReplay(AccountStoreDocument& document) : document_(document) {}

    void apply(JournalEntry entry)
    {
        auto& records = document_.records;
        for (std::size_t i = 0; i < entry.records.size(); ++i) {
            LocalRecordEnvelope& envelope = entry.records.edit(i);
            if (!indexed_) {
                index();
            }
            const auto at = positions_.constFind(envelope.record.id);
            if (at == positions_.cend()) {
                positions_.insert(envelope.record.id, records.size());
                records.push_back(std::move(envelope));
                continue;
            }
            const std::size_t position = *at;
            const QUuid id = envelope.record.id;
            records.set(position, std::move(envelope));
            if (duplicates_) {
                // The change held it once from then on, as the sync engine does.
                if (records.removeIf([&](const LocalRecordEnvelope& e) { return e.record.id == id; }, position + 1) > 0)
                    indexed_ = false;
            }
        }
        if (!entry.removed.empty()) {
            const QSet<QUuid> removed(entry.removed.begin(), entry.removed.end());
            records.removeIf([&](const LocalRecordEnvelope& e) { return removed.contains(e.record.id); });
            indexed_ = false;
        }
        if (entry.pendingMutations) {
            document_.pendingMutations = std::move(*entry.pendingMutations);
        } else {
            const QSet<QUuid> of(entry.pendingOf.begin(), entry.pendingOf.end());
            std::erase_if(document_.pendingMutations, [&](const PendingMutation& m) { return of.contains(m.recordID); });
            for (PendingMutation& m : entry.pendingAdded)
                document_.pendingMutations.push_back(std::move(m));
        }
        document_.conflicts = std::move(entry.conflicts);
        document_.cursor = std::move(entry.cursor);
        document_.integrations = std::move(entry.integrations);
        document_.aiPreference = std::move(entry.aiPreference);
        document_.migrationReceipt = std::move(entry.migrationReceipt);
    }

private:
    void index()
    {
        positions_.clear();
        duplicates_ = false;
        positions_.reserve(qsizetype(document_.records.size()));
        for (std::size_t i = 0; i < document_.records.size(); ++i) {
            // A record held twice (a file edited by hand) is replaced where
            // it is first held.
            if (positions_.contains(document_.records[i].record.id)) {
                duplicates_ = true;
            } else {
                positions_.insert(document_.records[i].record.id, i);
            }
        }
        indexed_ = true;
    }

    AccountStoreDocument& document_;
    QHash<QUuid, std::size_t> positions_;
    bool indexed_ = false;
    bool duplicates_ = false;
};

// The journal is folded once it would pass a quarter of the main file: a
// load then reads at most a quarter more, and the whole file is written at
// most once per quarter of its size appended.
qint64 foldThreshold(qint64 mainFileSize)
{
    return std::clamp<qint64>(mainFileSize / 4, 64 * 1024, 4 * 1024 * 1024);
}

// The records of `document` with the given IDs (shared), in stored order,
// each once (a record held twice is taken where it is first held); the IDs
// not found are left in `ids`. One scan, however many are wanted.
RecordEnvelopes recordsWithIDs(const AccountStoreDocument& document, std::vector<QUuid>& ids)
{
    RecordEnvelopes found;
    for (std::size_t index : document.records.indicesOf(ids))
        found.pushShared(document.records, index);
    return found;
}

// How many stored changes recordsSince() can still tell apart.
constexpr std::size_t kRememberedChanges = 64;

QString accountFolder(const QUuid& accountID, const std::optional<QString>& rootDirectory)
{
    const QString root = rootDirectory ? *rootDirectory : AccountFileStore::defaultRootDirectory();
    return root + QLatin1Char('/') + uuidTextLower(accountID);
}

// A change's few record IDs, looked up by comparison while they are few: a
// change names one or two records, and every queued mutation is looked up
// among them, so hashing each mutation's ID cost more than the change.
class RecordIDLookup {
public:
    explicit RecordIDLookup(std::vector<QUuid> ids) : ids_(std::move(ids))
    {
        if (ids_.size() > kFew) {
            byHash_.reserve(qsizetype(ids_.size()));
            for (std::size_t i = 0; i < ids_.size(); ++i) {
                byHash_.insert(ids_[i], i);
            }
        }
    }

    // Where `id` stands among the IDs given, or none.
    std::optional<std::size_t> indexOf(const QUuid& id) const
    {
        if (ids_.size() > kFew) {
            const auto at = byHash_.constFind(id);
            return at != byHash_.cend() ? std::optional<std::size_t>(*at) : std::nullopt;
        }
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] == id) {
                return i;
            }
        }
        return std::nullopt;
    }
    bool contains(const QUuid& id) const { return indexOf(id).has_value(); }

private:
    static constexpr std::size_t kFew = 16;
    std::vector<QUuid> ids_;
    QHash<QUuid, std::size_t> byHash_;
};

} // namespace

// Journal lines kept aside, waiting to be written to their own file.
struct PendingLines {
    QString path;
    QByteArray bytes;
};

// The store's state. The queue hands it to one step at a time, on whichever
// thread runs that step.
struct AccountFileStore::Core {
    Core(QUuid account, QString filePath, QString backupPath, QString journal, std::shared_ptr<FileManager> fileManager)
        : accountID(account),
          file(std::move(filePath), std::move(backupPath), std::move(fileManager),
               [this](QByteArray bytes) { return readAccepted(std::move(bytes)); },
               DocumentFile<AccountStoreDocument>::BackupFailure::endsTheSave),
          journalPath(std::move(journal)),
          acknowledgedPath(journalPath + QStringLiteral(".acknowledged"))
    {
    }

    // What this store added to the journal is folded before the store
    // goes, so that a reader of the main file alone (another version of the
    // program) finds everything. A store that only read a journal leaves it
    // to the store that writes.
    ~Core()
    {
        try {
            if (journal.appended) {
                fold();
            }
        } catch (...) {
            logHandledFailure(servicesLog(), "fold the account store's journal as the store goes");
        }
        leaveMainFileName();
    }

    AccountStoreDocument readAccepted(QByteArray bytes) const
    {
        // Decoded straight from the bytes, which are dropped as soon as the
        // document stands: the file is never held beside a parsed copy of it.
        AccountStoreDocument document = json::decodeBytes<AccountStoreDocument>(bytes, kFileContext);
        bytes = QByteArray();
        if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
            throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
        }
        if (document.accountID != accountID) {
            throw CommercialError::accountMismatch();
        }
        return document;
    }

    const std::shared_ptr<AccountStoreDocument>& cached()
    {
        if (cachedDocument) {
            return cachedDocument;
        }
        // Read from the disk: what this store knew of its own changes no
        // longer tells what changed.
        noteChange(std::nullopt);
        FileManager& files = file.fileManager();
        // What interrupted writes of the journal and of the files kept aside
        // beside it left behind (the main file's and the backup's go with
        // the read itself), before anything can end the read early.
        files.removeTemporaryFiles(journalPath);
        files.removeTemporaryFilesOfNamesBeginning(journalPath + QLatin1Char('.'));
        for (int attempt = 1;; ++attempt) {
            // Another store of the account may fold meanwhile (one that is
            // going): the journal it removes is in the main file it put in
            // place first, so a main file that stayed the same from before
            // the read to after the journal's means both were read together.
            const std::optional<FileIdentity> main = files.identity(file.filePath());
            auto result = file.read();
            journal = Journal{};
            if (result.outcome != DocumentFile<AccountStoreDocument>::Outcome::found) {
                return fresh(result.outcome);
            }
            if (result.fromBackup) {
                restoredFromBackup.store(true);
            }
            auto document = std::make_shared<AccountStoreDocument>(std::move(*result.document));
            const bool together = replayJournal(*document, result.fromBackup, main, attempt < 3);
            if (!together || (attempt < 3 && files.identity(file.filePath()) != main)) {
                continue;
            }
            storedQueue = document->pendingMutations;
            cachedDocument = std::move(document);
            return cachedDocument;
        }
    }

    // The cache when no file was found: an account that has none yet gets
    // its empty document (written by its first change); files that are
    // there but unusable fail.
    const std::shared_ptr<AccountStoreDocument>& fresh(DocumentFile<AccountStoreDocument>::Outcome outcome)
    {
        switch (outcome) {
        case DocumentFile<AccountStoreDocument>::Outcome::found:
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::missing:
            // Nothing is stored: the first change writes the whole file. A
            // journal without the file it was written over is kept aside
            // before that write would remove it.
            if (file.fileManager().exists(journalPath)) {
                keepJournalAside(file.fileManager().readFile(journalPath), true, false);
            }
            storedQueue.reset();
            cachedDocument =
                std::make_shared<AccountStoreDocument>(AccountStoreDocument::empty(accountID, QDateTime::currentDateTimeUtc())); // The system's own: the file is dated when made on disk.
            break;
        case DocumentFile<AccountStoreDocument>::Outcome::unusable:
            throw CommercialError::accountStoreCorrupted();
        }
        return cachedDocument;
    }

    // Adds the journal's entries to the document just read. Over the main
    // file only a journal written over that very file counts, told by where
    // the file sits or, for a folder copied, moved or restored, by its
    // content; any other is kept aside unread under a name of its own. One
    // left over from a fold interrupted after the new main file was in
    // place (written over the file that is now the backup) is in the main
    // file already; of any other the user is told. Over the backup (the
    // main file was lost) the journal is the newest word there is, and is
    // replayed whatever file it was written over. Each entry states where
    // it leaves things, so a line that does not read or check out is passed
    // over and the entries after it still count. Such lines, and a last
    // line cut short (an append or a disk that stopped half-way), are kept
    // aside in a file of their own before anything may remove the journal;
    // the user is told of entries that were whole and could not be read.
    // New entries are only added to a journal that read back whole, over
    // the main file it names by where it sits.
    //
    // False, having changed nothing, when the main file was replaced since
    // `found` was taken (`mayRetry`): the caller reads again.
    bool replayJournal(AccountStoreDocument& document, bool fromBackup, const std::optional<FileIdentity>& found,
                       bool mayRetry)
    {
        FileManager& files = file.fileManager();
        if (mayRetry && !fromBackup && files.identity(file.filePath()) != found) {
            return false;
        }
        const bool hasMain = found.has_value() && !fromBackup;
        const FileIdentity main = found.value_or(FileIdentity{});
        journal.foldAt = foldThreshold(main.size);
        if (!files.exists(journalPath)) {
            journal.appendable = hasMain;
            return true;
        }
        QByteArray bytes;
        try {
            bytes = files.readFile(journalPath);
        } catch (const FileSystemError& error) {
            // Gone since it was looked for: another store of the account
            // folded it, into a main file this read did not see.
            if (error.isNoSuchFile()) {
                return !mayRetry;
            }
            // Entries that could not be read must not be written over: the
            // next whole save would remove the journal that holds them.
            throw;
        }
        if (bytes.isEmpty()) {
            // Made by a first append that never wrote its line (the program
            // ended between the two): nothing was acknowledged, nothing is
            // lost, and nobody is told. Only as it was read: a store of the
            // account may have written to it since.
            const std::optional<FileIdentity> now = files.identity(journalPath);
            if (!now || now->size == 0) {
                dropJournal();
                journal.appendable = journal.appendable && hasMain;
                return true;
            }
            if (mayRetry) {
                return false;
            }
        }
        QList<QByteArrayView> lines;
        qsizetype start = 0;
        for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
            lines.append(QByteArrayView(bytes).sliced(start, end - start));
        }
        const QByteArrayView cut = QByteArrayView(bytes).sliced(start);
        // A last line cut short before its append was acknowledged (the
        // program stopped half-way through it) holds no change anybody was
        // told of: it is dropped without a word. One cut after, or of which
        // nothing tells, is kept aside.
        const bool cutUnacknowledged =
            !cut.isEmpty() && acknowledgedNothingFrom(files.identity(journalPath), bytes.size() - cut.size());
        std::optional<JournalHeader> header;
        QList<QByteArrayView> unread;
        if (!lines.isEmpty()) {
            try {
                header = json::decodeBytes<JournalHeader>(lines.front(), kFileContext);
            } catch (...) {
                logHandledFailure(servicesLog(), "read the account store's journal header");
                unread.append(lines.front());
            }
        }
        std::vector<JournalEntry> entries;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            try {
                entries.push_back(readEntryLine(lines[i]));
            } catch (...) {
                logHandledFailure(servicesLog(), "read a line of the account store's journal");
                unread.append(lines[i]);
            }
        }
        const bool entriesUnread = unread.size() > ((header || lines.isEmpty()) ? 0 : 1);
        // Only the name of a main file (see leaveMainFileName): over any
        // other main file it holds nothing to replay or keep, and the next
        // change names the file there is.
        const bool nameOnly = header && lines.size() == 1 && cut.isEmpty();
        if (nameOnly && !fromBackup && !(hasMain && header->accountID == accountID && header->mainFile == main)) {
            // Only as it was read: a store of the account that added a line
            // since has made it a journal of changes.
            const std::optional<FileIdentity> now = files.identity(journalPath);
            if (!now || now->size == bytes.size()) {
                dropJournal();
                journal.appendable = journal.appendable && hasMain;
                return true;
            }
            if (mayRetry) {
                return false;
            }
        }
        // The main file the journal was written over, by content.
        std::optional<QString> writtenOver = header ? header->mainHash : std::nullopt;
        for (std::size_t i = 0; !writtenOver && i < entries.size(); ++i) {
            writtenOver = entries[i].mainHash;
        }
        bool ours = false;
        bool inPlace = false;
        if (header && header->accountID != accountID) {
            ours = false;
        } else if (fromBackup) {
            ours = true;
        } else if (!hasMain) {
            ours = false;
        } else if (header && header->mainFile == main) {
            ours = inPlace = true;
        } else if (writtenOver) {
            ours = hashOfMain(main) == writtenOver;
        } else if (header) {
            // Written before journals named their file by content: a copy
            // that kept the file's size and time to the nanosecond is taken
            // for the file itself.
            ours = header->mainFile.size == main.size && header->mainFile.modifiedNanoseconds == main.modifiedNanoseconds;
        }
        if (!ours) {
            // Written over a main file put in place since it was looked at.
            if (mayRetry && files.identity(file.filePath()) != found) {
                return false;
            }
            keepJournalAside(bytes, !writtenOverTheBackup(header, writtenOver), hasMain);
            return true;
        }
        JournalReplay replay(document);
        for (JournalEntry& entry : entries) {
            replay.apply(std::move(entry));
        }
        const QByteArrayView keptCut = cutUnacknowledged ? QByteArrayView() : cut;
        if (!unread.isEmpty() || !keptCut.isEmpty()) {
            // A cut line may be a change acknowledged before the disk lost
            // its end: the user hears of it as of an unreadable one.
            keepLinesAside(unread, keptCut, entriesUnread || !keptCut.isEmpty());
        }
        journal.appendable = unread.isEmpty() && cut.isEmpty() && inPlace;
        journal.mainHash = writtenOver;
        // Over the backup, the journal is not this store's to fold: the
        // files stay as they are until the next change writes the main file.
        journal.bytes = fromBackup ? 0 : bytes.size();
        journal.headerBytes = fromBackup || !header ? 0 : lines.front().size() + 1;
        return true;
    }

    // The content name of the main file, which is at `main`: read again
    // unless known. None when the file was replaced while it was read.
    std::optional<QString> hashOfMain(const FileIdentity& main)
    {
        if (knownMainHash && knownMainHash->first == main) {
            return knownMainHash->second;
        }
        FileManager& files = file.fileManager();
        const MappedFile mapped = files.mapFile(file.filePath());
        if (files.identity(file.filePath()) != main) {
            return std::nullopt;
        }
        knownMainHash.emplace(main, contentHash(mapped.bytes()));
        return knownMainHash->second;
    }

    // Whether the journal was written over the file that is now the backup:
    // the main file that took its place was written from a document that
    // held its entries.
    bool writtenOverTheBackup(const std::optional<JournalHeader>& header, const std::optional<QString>& writtenOver)
    {
        FileManager& files = file.fileManager();
        const std::optional<FileIdentity> backup = files.identity(file.backupPath());
        if (!backup) {
            return false;
        }
        if (header && header->mainFile == *backup) {
            return true;
        }
        try {
            return writtenOver && contentHash(files.mapFile(file.backupPath()).bytes()) == *writtenOver;
        } catch (...) {
            logHandledFailure(servicesLog(), "read the account store's backup");
            return false;
        }
    }

    // A file beside the journal for what it held that is not replayed, named
    // by its content: keeping the same bytes again (a start after a crash
    // that came before the fold) finds them kept.
    QString asideFile(const char* kind, QByteArrayView content) const
    {
        return journalPath + QLatin1Char('.') + QLatin1String(kind) + QLatin1Char('-') + contentHash(content).left(16);
    }

    // Moves the journal aside unread; the main file then has none. When the
    // folder takes no change (a read-only folder), the journal stays where
    // it is, unread, and every whole save tries the move again first: it
    // goes only under its other name.
    void keepJournalAside(const QByteArray& bytes, bool tellUser, bool hasMain)
    {
        const QString aside = asideFile("other", bytes);
        if (tellUser) {
            changesKeptAside.store(true);
        }
        journal.pendingMove = aside;
        journal.appendable = false;
        try {
            moveJournalAside();
        } catch (const FileSystemError&) {
            logHandledFailure(servicesLog(), "keep aside the journal of another account store file");
            noteStorageProblem(std::current_exception());
            return;
        }
        journal.appendable = hasMain;
    }

    // The move of keepJournalAside(), once it is due.
    void moveJournalAside()
    {
        if (!journal.pendingMove) {
            return;
        }
        file.fileManager().moveItem(journalPath, *journal.pendingMove);
        qCWarning(servicesLog).noquote() << "Kept" << journalPath << "aside as" << *journal.pendingMove
                                         << "unread: it was written over another main file";
        journal.pendingMove.reset();
        journal.bytes = 0;
        journal.headerBytes = 0;
        journal.appended = false;
        journal.mainHash.reset();
    }

    // Keeps the lines that were not replayed, then the part of a line cut
    // short, in a file beside the journal. They must be safe before the
    // journal may go; until they are (a full disk, a read-only folder), the
    // read goes on from what it could replay, the journal stays exactly as
    // it is, and every whole save writes them first.
    void keepLinesAside(const QList<QByteArrayView>& unread, QByteArrayView cut, bool tellUser)
    {
        QByteArray kept;
        for (QByteArrayView line : unread) {
            kept.append(line);
            kept.append('\n');
        }
        kept.append(cut);
        const QString aside = asideFile("unread", kept);
        journal.pendingLines = PendingLines{aside, std::move(kept)};
        if (tellUser) {
            changesKeptAside.store(true);
        }
        try {
            writeLinesAside();
        } catch (const FileSystemError&) {
            logHandledFailure(servicesLog(), "keep aside the unread lines of the account store's journal");
            noteStorageProblem(std::current_exception());
            return;
        }
        if (!unread.isEmpty()) {
            qCWarning(servicesLog).noquote() << "Kept" << unread.size() << "unreadable lines of" << journalPath
                                             << "aside in" << aside;
        }
        if (!cut.isEmpty()) {
            qCWarning(servicesLog).noquote() << "Kept the last line of" << journalPath << "aside in" << aside
                                             << "as it was cut short";
        }
    }

    // The write of keepLinesAside(), once it is due.
    void writeLinesAside()
    {
        if (!journal.pendingLines) {
            return;
        }
        FileManager& files = file.fileManager();
        if (!files.exists(journal.pendingLines->path)) {
            files.writeFile(journal.pendingLines->path, journal.pendingLines->bytes);
        }
        journal.pendingLines.reset();
    }

    // Why the last read could not keep aside what it had to: the user is
    // told (the message names the folder), and the next save tries again.
    void noteStorageProblem(std::exception_ptr problem)
    {
        const std::lock_guard guard(storageProblemLock);
        storageProblem = std::move(problem);
    }

    // Removes the journal; until that succeeds nothing is added to it.
    void dropJournal()
    {
        journal.appendable = false;
        FileManager& files = file.fileManager();
        try {
            if (files.exists(journalPath)) {
                files.removeItem(journalPath);
            }
        } catch (...) {
            logHandledFailure(servicesLog(), "remove the account store's journal");
            return;
        }
        // A note of a journal that is gone says nothing of the next one.
        forgetAcknowledged();
        journal.appendable = true;
        journal.bytes = 0;
        journal.headerBytes = 0;
        journal.appended = false;
        journal.mainHash.reset();
    }

    // Where the journal's acknowledged appends end, noted after each append
    // the disk has taken (before the caller hears of it), so that a read can
    // tell a last line cut short before it was acknowledged (the program
    // stopped half-way through the append) from one cut after (a copy or a
    // disk that lost its end). Not waited for: a crash that takes the note
    // back leaves a note of fewer acknowledged bytes, or none, and only
    // bytes never synced are ever cut by one.
    void noteAcknowledged() noexcept
    {
        FileManager& files = file.fileManager();
        try {
            // The file as it is: another store of the account may have added
            // its own acknowledged lines.
            const std::optional<FileIdentity> written = files.identity(journalPath);
            if (!written) {
                forgetAcknowledged();
                return;
            }
            files.overwriteFile(acknowledgedPath, QStringLiteral("journal %1 %2 %3\n")
                                                      .arg(written->device)
                                                      .arg(written->inode)
                                                      .arg(written->size)
                                                      .toLatin1());
        } catch (...) {
            logHandledFailure(servicesLog(), "note the end of the account store's acknowledged changes");
            forgetAcknowledged();
        }
    }

    // Without a note, no cut line is taken for one never acknowledged.
    void forgetAcknowledged() noexcept
    {
        FileManager& files = file.fileManager();
        try {
            if (files.exists(acknowledgedPath)) {
                files.removeItem(acknowledgedPath);
            }
        } catch (...) {
            logHandledFailure(servicesLog(), "remove the note of the account store's acknowledged changes");
        }
    }

    // Whether no append acknowledged any byte of the journal (as `read`)
    // from `offset` on, by the note of this very file; false when nothing
    // tells.
    bool acknowledgedNothingFrom(const std::optional<FileIdentity>& read, qsizetype offset) const
    {
        if (!read) {
            return false;
        }
        FileManager& files = file.fileManager();
        QByteArray note;
        try {
            if (!files.exists(acknowledgedPath)) {
                return false;
            }
            note = files.readFile(acknowledgedPath);
        } catch (...) {
            logHandledFailure(servicesLog(), "read the note of the account store's acknowledged changes");
            return false;
        }
        const QList<QByteArray> parts = note.trimmed().split(' ');
        if (parts.size() != 4 || parts[0] != "journal" || !note.endsWith('\n')) {
            return false;
        }
        bool deviceRead = false;
        bool inodeRead = false;
        bool sizeRead = false;
        const quint64 device = parts[1].toULongLong(&deviceRead);
        const quint64 inode = parts[2].toULongLong(&inodeRead);
        const qint64 acknowledged = parts[3].toLongLong(&sizeRead);
        return deviceRead && inodeRead && sizeRead && device == read->device && inode == read->inode
               && acknowledged <= offset;
    }

    // The cached document, taken out of the cache to be changed: the cached
    // one itself while no snapshot of it is held, otherwise a copy, so that
    // a snapshot never changes under its reader. `shared` keeps the cached
    // one for a change that finds nothing to do.
    struct Taken {
        std::shared_ptr<AccountStoreDocument> document;
        std::shared_ptr<AccountStoreDocument> shared;
    };
    Taken take()
    {
        Taken taken{cached(), {}};
        cachedDocument.reset();
        // Only this store hands out references, and only within its turn,
        // so a count of one stays one. Readers on other threads let go with
        // a releasing decrement; the fence orders their last reads before
        // the change made here.
        if (taken.document.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return taken;
        }
        taken.shared = std::move(taken.document);
        taken.document = std::make_shared<AccountStoreDocument>(*taken.shared);
        copies.fetch_add(1, std::memory_order_relaxed);
        return taken;
    }

    void check(const AccountStoreDocument& document) const
    {
        if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
            throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
        }
        if (document.accountID != accountID) {
            throw CommercialError::accountMismatch();
        }
    }

    void save(std::shared_ptr<AccountStoreDocument> document)
    {
        check(*document);
        // What the journal holds that is not in the document goes to its
        // own file before the journal may go; when it cannot, nothing is
        // written and the journal stays as it is.
        writeLinesAside();
        moveJournalAside();
        // The journal's entries are in the new file; until the journal is
        // gone nothing is added to it, as it belongs to the old one.
        journal.appendable = false;
        noteChange(std::nullopt);
        // Written as it is encoded: the file is never held whole in memory.
        // Once the new file is in place it is the stored document, whatever a
        // later step reports: the cache never holds an older one than the disk.
        // Named by its content as it is written, for the journal that follows.
        QCryptographicHash hash(QCryptographicHash::Blake2b_256);
        file.write(
            [&](const DocumentFile<AccountStoreDocument>::Sink& sink) {
                const DocumentFile<AccountStoreDocument>::Sink named = [&](QByteArrayView piece) {
                    hash.addData(piece);
                    sink(piece);
                };
                json::encodeInto(*document, named, json::Format::Pretty, kFileContext);
            },
            [&] {
                storedQueue = document->pendingMutations;
                cachedDocument = std::move(document);
            });
        FileManager& files = file.fileManager();
        // The first file has no previous one to become the backup; a copy of
        // it stands in from the start, so that a main file damaged before the
        // second save still leaves a file the journal can be replayed over.
        if (!files.exists(file.backupPath())) {
            try {
                files.copyFile(file.filePath(), file.backupPath());
            } catch (...) {
                logHandledFailure(servicesLog(), "keep a backup of the first account store file");
            }
        }
        // A journal that outlives this (a crash right here) was written over
        // the previous main file, and the next read keeps it aside.
        dropJournal();
        if (const auto main = files.identity(file.filePath())) {
            journal.foldAt = foldThreshold(main->size);
            knownMainHash.emplace(*main, QString::fromLatin1(hash.result().toHex()));
        }
    }

    // Stores a change that told what it touched: one line appended to the
    // journal, or the whole file when the journal cannot take it.
    void keep(std::shared_ptr<AccountStoreDocument> document, RecordsTouched touched)
    {
        check(*document);
        if (!journal.appendable) {
            save(std::move(document));
            return;
        }
        FileManager& files = file.fileManager();
        // Someone else folded or removed it meanwhile (another store of the
        // same account): a line added now would belong to nothing.
        const std::optional<FileIdentity> onDisk = files.identity(journalPath);
        if ((onDisk ? onDisk->size : 0) != journal.bytes) {
            save(std::move(document));
            return;
        }
        QByteArray lines;
        if (journal.bytes == 0) {
            const std::optional<FileIdentity> main = files.identity(file.filePath());
            if (!main) {
                save(std::move(document));
                return;
            }
            const std::optional<QString> mainHash = hashOfMain(*main);
            if (!mainHash) {
                save(std::move(document));
                return;
            }
            journal.foldAt = foldThreshold(main->size);
            journal.mainHash = mainHash;
            lines = headerLine(*main, mainHash);
            journal.headerBytes = lines.size();
        }
        JournalEntryOf entry{document.get(), journal.mainHash, {}, std::move(touched.removed), {}, {}};
        std::vector<QUuid> wanted = touched.changed;
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // Before the records are looked up: that leaves only the IDs not found.
        if (storedQueue && touched.queueOfChangedOnly) {
            queueChangesOf(wanted, *storedQueue, document->pendingMutations, entry);
        } else if (storedQueue) {
            queueChangesSince(*storedQueue, document->pendingMutations, entry);
        } else if (touched.queueOfChangedOnly) {
            queuedFor(*document, wanted, entry);
        }
        entry.records = recordsWithIDs(*document, wanted);
        lines.append(checkedLine(json::encodeBytes(entry, json::Format::Compact, kFileContext)));
        lines.append('\n');
        if (journal.bytes + lines.size() > journal.foldAt) {
            save(std::move(document));
            return;
        }
        try {
            files.appendToFile(journalPath, lines);
        } catch (...) {
            takeBackFailedAppend();
            throw;
        }
        journal.bytes += lines.size();
        journal.appended = true;
        noteAcknowledged();
        if (storedQueue) {
            storeQueueOf(entry);
        } else {
            storedQueue = document->pendingMutations;
        }
        cachedDocument = std::move(document);
        std::vector<QUuid> ids = std::move(touched.changed);
        ids.insert(ids.end(), entry.removed.begin(), entry.removed.end());
        noteChange(std::move(ids));
        // What a reader that was one change behind asks for next: the
        // records just found for the journal, and the changed IDs that are
        // not stored. A removal is rare, and whether the store still holds
        // a removed ID would take a look at every record.
        if (entry.removed.empty()) {
            lastChange = LastChange{revision, std::move(entry.records), std::move(wanted)};
        }
    }

    // Part of a line whose append failed (a full disk) may be on disk. It
    // was never acknowledged, so it is taken off again, and the journal
    // holds what it held; when that fails too the next change writes the
    // whole file, and the next read keeps the cut line aside.
    void takeBackFailedAppend() noexcept
    {
        FileManager& files = file.fileManager();
        try {
            if (journal.bytes == 0) {
                if (files.exists(journalPath)) {
                    files.removeItem(journalPath);
                }
            } else {
                files.truncateFile(journalPath, journal.bytes);
            }
        } catch (...) {
            logHandledFailure(servicesLog(), "take a failed append off the account store's journal");
            journal.appendable = false;
        }
    }

    // The queued mutations of `ids` for an entry of a change that touched no
    // others, when they are last in the queue as the replay puts them;
    // otherwise the entry keeps the whole queue.
    static void queuedFor(const AccountStoreDocument& document, const std::vector<QUuid>& ids, JournalEntryOf& entry)
    {
        const auto& queue = document.pendingMutations;
        const auto isOf = [&](const PendingMutation& m) { return std::binary_search(ids.begin(), ids.end(), m.recordID); };
        std::size_t tail = queue.size();
        while (tail > 0 && isOf(queue[tail - 1])) {
            --tail;
        }
        if (std::any_of(queue.begin(), queue.begin() + std::ptrdiff_t(tail), isOf)) {
            return;
        }
        entry.pendingAdded.assign(queue.begin() + std::ptrdiff_t(tail), queue.end());
        entry.pendingOf = ids;
    }

    // The records whose queued mutations went from `before` (as stored) to
    // `after`, for an entry that states just theirs: the queue went from one
    // to the other by taking out mutations of those records and adding
    // theirs last, as the replay does. A burst of changes pushed one by one
    // then costs each entry its own mutations, not the whole queue. The
    // mutations that stayed as they were are found from both ends, so that
    // a long queue costs a comparison of each, nothing more.
    static void queueChangesSince(const std::vector<PendingMutation>& before, const std::vector<PendingMutation>& after,
                                  JournalEntryOf& entry)
    {
        const std::size_t shorter = std::min(before.size(), after.size());
        std::size_t head = 0;
        while (head < shorter && before[head] == after[head]) {
            ++head;
        }
        std::size_t end = 0;
        while (end < shorter - head && before[before.size() - 1 - end] == after[after.size() - 1 - end]) {
            ++end;
        }
        // Whatever differs between the two is of these records. Once the
        // mutations of every other record are left out, both queues read
        // alike: the same first and last mutations, in the same order.
        QSet<QUuid> of;
        for (std::size_t i = head; i < before.size() - end; ++i) {
            of.insert(before[i].recordID);
        }
        for (std::size_t i = head; i < after.size() - end; ++i) {
            of.insert(after[i].recordID);
        }
        stateQueueOf(std::move(of), after, entry);
    }

    // States the queued mutations of the records `of` (a record queued
    // behind one of them as well: theirs must stand last).
    static void stateQueueOf(QSet<QUuid> of, const std::vector<PendingMutation>& after, JournalEntryOf& entry)
    {
        std::size_t tail = after.size();
        for (bool grew = !of.isEmpty(); grew;) {
            grew = false;
            tail = after.size();
            const RecordIDLookup stated(std::vector<QUuid>(of.begin(), of.end()));
            for (std::size_t i = 0; i < after.size(); ++i) {
                if (stated.contains(after[i].recordID)) {
                    tail = i;
                    break;
                }
            }
            for (std::size_t i = tail; i < after.size(); ++i) {
                if (!stated.contains(after[i].recordID) && !of.contains(after[i].recordID)) {
                    of.insert(after[i].recordID);
                    grew = true;
                }
            }
        }
        entry.pendingOf = std::vector<QUuid>(of.begin(), of.end());
        std::sort(entry.pendingOf->begin(), entry.pendingOf->end());
        entry.pendingAdded.assign(after.begin() + std::ptrdiff_t(tail), after.end());
    }

    // The same for a change that touched only the queued mutations of the
    // records it names (`touched`, sorted): only theirs are compared, so
    // that a long queue costs a look at each mutation's record, no more.
    static void queueChangesOf(const std::vector<QUuid>& touched, const std::vector<PendingMutation>& before,
                               const std::vector<PendingMutation>& after, JournalEntryOf& entry)
    {
        // Not by ordering IDs: that is slow, and every mutation is looked up.
        const RecordIDLookup place(touched);
        std::vector<std::vector<const PendingMutation*>> was(touched.size());
        std::vector<std::vector<const PendingMutation*>> is(touched.size());
        const auto collect = [&](const std::vector<PendingMutation>& queue, auto& into) {
            for (const PendingMutation& m : queue) {
                if (const auto at = place.indexOf(m.recordID)) {
                    into[*at].push_back(&m);
                }
            }
        };
        collect(before, was);
        collect(after, is);
        QSet<QUuid> of;
        for (std::size_t i = 0; i < touched.size(); ++i) {
            const bool same = std::equal(was[i].begin(), was[i].end(), is[i].begin(), is[i].end(),
                                         [](const PendingMutation* a, const PendingMutation* b) { return *a == *b; });
            if (!same) {
                of.insert(touched[i]);
            }
        }
        // A touched record's mutations that stayed as they were may still
        // have moved among the others: the rest of both queues must read
        // alike, mutation by mutation, or every mutation is compared.
        const RecordIDLookup moved(std::vector<QUuid>(of.begin(), of.end()));
        const auto kept = [&](const PendingMutation& m) { return !moved.contains(m.recordID); };
        auto b = std::find_if(before.begin(), before.end(), kept);
        auto a = std::find_if(after.begin(), after.end(), kept);
        while (b != before.end() && a != after.end() && b->id == a->id) {
            b = std::find_if(b + 1, before.end(), kept);
            a = std::find_if(a + 1, after.end(), kept);
        }
        if (b != before.end() || a != after.end()) {
            queueChangesSince(before, after, entry);
            return;
        }
        stateQueueOf(std::move(of), after, entry);
    }

    // The stored queue once an entry's queue is stored: as the replay does it.
    void storeQueueOf(const JournalEntryOf& entry)
    {
        if (!entry.pendingOf) {
            storedQueue = entry.document->pendingMutations;
            return;
        }
        if (entry.pendingOf->empty() && entry.pendingAdded.empty()) {
            return;
        }
        const RecordIDLookup of(*entry.pendingOf);
        std::erase_if(*storedQueue, [&](const PendingMutation& m) { return of.contains(m.recordID); });
        storedQueue->insert(storedQueue->end(), entry.pendingAdded.begin(), entry.pendingAdded.end());
    }

    // Writes the whole document when the journal holds any entry.
    void fold()
    {
        if (journal.bytes > journal.headerBytes && cachedDocument) {
            save(cachedDocument);
        }
    }

    // Names the main file by content in a journal of no entries, as this
    // store knows it from writing or reading it, so that the next start's
    // first change need not read the whole file again to name it (a large
    // account's file takes a tenth of a second). Where any journal stands
    // already, it is left as it is.
    // A failure only leaves the next change to name the file.
    void leaveMainFileName() noexcept
    {
        if (!journal.appendable || journal.bytes != 0 || !knownMainHash) {
            return;
        }
        try {
            FileManager& files = file.fileManager();
            const std::optional<FileIdentity> main = files.identity(file.filePath());
            if (main && *main == knownMainHash->first) {
                files.createFile(journalPath, headerLine(*main, knownMainHash->second));
            }
        } catch (...) {
            logHandledFailure(servicesLog(), "leave the account store's main file named for the next store");
        }
    }

    // The journal's first line, naming the main file at `main` by place and
    // by content.
    QByteArray headerLine(const FileIdentity& main, const std::optional<QString>& hash) const
    {
        QByteArray line = json::encodeBytes(JournalHeader{accountID, main, hash}, json::Format::Compact, kFileContext);
        line.append('\n');
        return line;
    }

    // A stored change: the IDs of the records it touched, or none when it
    // did not tell.
    void noteChange(std::optional<std::vector<QUuid>> touched)
    {
        ++revision;
        changes.push_back({revision, std::move(touched)});
        if (changes.size() > kRememberedChanges) {
            changes.pop_front();
        }
    }

    RecordsUpdate recordsSince(std::optional<quint64> since)
    {
        const AccountStoreDocument& document = *cached();
        RecordsUpdate update;
        update.revision = revision;
        update.conflicts = document.conflicts;
        update.whole = !since || *since > revision || changes.empty() || *since + 1 < changes.front().revision;
        std::vector<QUuid> touched;
        for (auto change = changes.rbegin(); !update.whole && change != changes.rend() && change->revision > *since;
             ++change) {
            if (!change->touched) {
                update.whole = true;
                break;
            }
            touched.insert(touched.end(), change->touched->begin(), change->touched->end());
        }
        if (update.whole) {
            update.records = document.records;
            return update;
        }
        if (lastChange && lastChange->revision == revision && *since + 1 == revision) {
            update.records = lastChange->records;
            update.removed = lastChange->absent;
            return update;
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        update.records = recordsWithIDs(document, touched);
        update.removed = std::move(touched);
        return update;
    }

    const QUuid accountID;
    DocumentFile<AccountStoreDocument> file;
    const QString journalPath;
    // Where the journal's acknowledged appends end (see noteAcknowledged).
    const QString acknowledgedPath;
    // What this store knows of the journal on disk.
    struct Journal {
        // Entries may be added: it read back whole (or is absent) and was
        // written over the main file there is.
        bool appendable = false;
        qint64 bytes = 0;
        // Of `bytes`, the first line's, which names the main file.
        qint64 headerBytes = 0;
        // This store added entries since the journal was last emptied.
        bool appended = false;
        qint64 foldAt = foldThreshold(0);
        // The content name of the main file its entries were written over.
        std::optional<QString> mainHash;
        // Lines the read could not replay nor yet write to their own file.
        std::optional<PendingLines> pendingLines;
        // Where a journal of another main file goes, once it can be moved.
        std::optional<QString> pendingMove;
    };
    Journal journal;
    std::mutex storageProblemLock;
    std::exception_ptr storageProblem;
    // The content name of the main file, for the file at the place given.
    std::optional<std::pair<FileIdentity, QString>> knownMainHash;
    // Shared with the snapshots handed out, and changed in place only while
    // none of them is held (see take()).
    std::shared_ptr<AccountStoreDocument> cachedDocument;
    // The queue of mutations as the files state it, while known: a journal
    // entry states only how the queue moved on from it.
    std::optional<std::vector<PendingMutation>> storedQueue;
    std::atomic<quint64> copies{0};
    std::atomic<bool> restoredFromBackup{false};
    std::atomic<bool> changesKeptAside{false};
    // The stored changes recordsSince() can tell apart, oldest first.
    struct Change {
        quint64 revision;
        std::optional<std::vector<QUuid>> touched;
    };
    quint64 revision = 0;
    std::deque<Change> changes;
    // The records the last appended change touched, as stored at its
    // revision (see keep()).
    struct LastChange {
        quint64 revision;
        RecordEnvelopes records;
        std::vector<QUuid> absent;
    };
    std::optional<LastChange> lastChange;
    StoreQueue queue;
};

AccountFileStore::AccountFileStore(QUuid accountID, std::optional<QString> rootDirectory,
                                   std::shared_ptr<FileManager> fileManager)
    : accountID_(accountID),
      fileURL_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json")),
      backupURL_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json.backup")),
      journalURL_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json.journal")),
      core_(std::make_shared<Core>(accountID, fileURL_, backupURL_, journalURL_, std::move(fileManager)))
{
}

QString AccountFileStore::defaultRootDirectory()
{
    return applicationSupportFolder() + QStringLiteral("/OrlinCommercial");
}

bool AccountFileStore::takeRestoredFromBackup() { return core_->restoredFromBackup.exchange(false); }

bool AccountFileStore::takeChangesKeptAside() { return core_->changesKeptAside.exchange(false); }

std::exception_ptr AccountFileStore::takeStorageProblem()
{
    const std::lock_guard guard(core_->storageProblemLock);
    return std::exchange(core_->storageProblem, nullptr);
}

quint64 AccountFileStore::documentCopies() const
{
    return core_->copies.load(std::memory_order_relaxed);
}

QCoro::Task<AccountStoreDocument> AccountFileStore::load()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto copy = [core] { return AccountStoreDocument(*core->cached()); };
    auto loading = StoreQueue::offThread(std::move(copy));
    AccountStoreDocument document = StoreQueue::take(co_await loading);
    if (document.records.size() >= StoreQueue::largeDocument) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return document;
}

QCoro::Task<void> AccountFileStore::save(AccountStoreDocument document)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    const bool large = document.records.size() >= StoreQueue::largeDocument;
    auto write = [core, document = std::move(document)]() mutable {
        core->save(std::make_shared<AccountStoreDocument>(std::move(document)));
    };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    if (large) {
        StoreQueue::releaseFreedMemorySoon();
    }
}

QCoro::Task<std::shared_ptr<const AccountStoreDocument>> AccountFileStore::snapshot()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    // Within the turn no step runs elsewhere: the cache is read here.
    if (core->cachedDocument) {
        co_return std::shared_ptr<const AccountStoreDocument>(core->cachedDocument);
    }
    auto read = [core] { return std::shared_ptr<const AccountStoreDocument>(core->cached()); };
    auto reading = StoreQueue::offThread(std::move(read));
    std::shared_ptr<const AccountStoreDocument> document = StoreQueue::take(co_await reading);
    // Reading a large file freed a great deal (its bytes, the decoding).
    if (document->records.size() >= StoreQueue::largeDocument) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return document;
}

QCoro::Task<RecordsUpdate> AccountFileStore::recordsSince(std::optional<quint64> since)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto tell = [core, since] { return core->recordsSince(since); };
    auto telling = StoreQueue::offThread(std::move(tell));
    co_return StoreQueue::take(co_await telling);
}

QCoro::Task<void> AccountFileStore::mutate(Change change)
{
    ChangeIfNeeded always = [change = std::move(change)](AccountStoreDocument& document) {
        change(document);
        return true;
    };
    co_await mutateIfNeeded(std::move(always));
}

QCoro::Task<bool> AccountFileStore::mutateIfNeeded(ChangeIfNeeded change)
{
    RecordChange untold = [change = std::move(change)](AccountStoreDocument& document) -> std::optional<RecordsTouched> {
        if (!change(document)) {
            return std::nullopt;
        }
        return RecordsTouched{};
    };
    co_return co_await this->change(std::move(untold), false);
}

QCoro::Task<bool> AccountFileStore::mutateRecords(RecordChange change)
{
    co_return co_await this->change(std::move(change), true);
}

QCoro::Task<bool> AccountFileStore::change(RecordChange change, bool tellsTouched)
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    // The cached document itself is changed and saved, not a copy of it (a
    // copy of a large account costs as much as a good part of the write),
    // unless a snapshot of it is held. Until the change is stored the cache
    // is empty, so when the change or the save fails the next operation
    // reads the file (and the journal) again: the disk still holds the last
    // stored document.
    // Taken here when that is only handing over the cached document (no
    // read, no copy): a burst of small changes then costs one trip to the
    // store's thread each, not two.
    Core::Taken taken;
    if (core->cachedDocument && core->cachedDocument.use_count() == 1) {
        taken = core->take();
    } else {
        auto take = [core] { return core->take(); };
        auto loading = StoreQueue::offThread(std::move(take));
        taken = StoreQueue::take(co_await loading);
    }
    // The change belongs to the caller and runs on its thread, between the
    // two steps, while the turn keeps every other operation of this store out.
    std::optional<RecordsTouched> touched = change(*taken.document);
    if (!touched) {
        // Untouched: it is the stored document still, and the cache again;
        // the one its snapshots hold when there are any, so that they still
        // read as current.
        const bool copied = bool(taken.shared);
        core->cachedDocument = copied ? std::move(taken.shared) : std::move(taken.document);
        if (copied && core->cachedDocument->records.size() >= StoreQueue::largeDocument) {
            taken.document.reset();
            StoreQueue::releaseFreedMemorySoon();
        }
        co_return false;
    }
    taken.shared.reset();
    // Only a whole write frees much; an appended line frees next to nothing.
    const bool large = taken.document->records.size() >= StoreQueue::largeDocument && !tellsTouched;
    auto write = [core, document = std::move(taken.document), tellsTouched, touched = std::move(*touched)]() mutable {
        if (tellsTouched) {
            core->keep(std::move(document), std::move(touched));
        } else {
            core->save(std::move(document));
        }
    };
    auto saving = StoreQueue::offThread(std::move(write));
    StoreQueue::take(co_await saving);
    if (large) {
        StoreQueue::releaseFreedMemorySoon();
    }
    co_return true;
}

QCoro::Task<void> AccountFileStore::clearMemoryCache()
{
    const std::shared_ptr<Core> core = core_;
    const AsyncLockGuard turn = co_await core->queue.turn();
    auto forget = [core] {
        // Whoever reads the files next (this store again, another version)
        // finds everything in the main file.
        try {
            core->fold();
        } catch (...) {
            // The journal is still there and is replayed by the next read.
            logHandledFailure(servicesLog(), "fold the account store's journal");
        }
        // The program's end clears the cache this way, and the store
        // itself may outlive the event loop.
        core->leaveMainFileName();
        core->cachedDocument.reset();
        core->file.forgetMainFileState();
    };
    auto clearing = StoreQueue::offThread(std::move(forget));
    StoreQueue::take(co_await clearing);
}

} // namespace tt
