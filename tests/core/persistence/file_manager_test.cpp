#include "core/persistence/file_manager.h"
#include "core/persistence/store_queue.h"
#include "support/eventually.h"
#include "support/fs_helpers.h"

#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace tt;
using namespace tt::test;

namespace {

// Sets the process umask for the life of the object.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

} // namespace

TEST(FileManagerTest, WrittenFilesAreOwnerOnlyWhateverTheUmask)
{
    // With an open umask a file created the ordinary way would be 0666; the
    // temporary file that becomes the document is 0600 from its creation.
    const ScopedUmask open(0);
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath("doc.json");

    files.writeFile(path, "first");
    EXPECT_EQ(modeOf(path), 0600);
    files.copyFile(path, path + ".backup");
    EXPECT_EQ(modeOf(path + ".backup"), 0600);
    EXPECT_EQ(readAll(path + ".backup"), "first");
}

TEST(FileManagerTest, WriteReplacesTheWholeFileAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath("doc.json");
    files.writeFile(path, QByteArray(100000, 'x'));
    bool replacedCalled = false;
    files.writeFile(path, "short", [&] { replacedCalled = true; });

    EXPECT_TRUE(replacedCalled);
    EXPECT_EQ(readAll(path), "short");
    EXPECT_EQ(allEntries(dir.path()), QStringList{"doc.json"});
}

TEST(FileManagerTest, FailedWriteKeepsTheTargetAndRemovesTheTemporaryFile)
{
    QTemporaryDir dir;
    FileManager files;
    // A folder in the target's place: the rename fails after the bytes were written.
    const QString path = dir.filePath("doc.json");
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    bool replacedCalled = false;

    EXPECT_THROW(files.writeFile(path, "new", [&] { replacedCalled = true; }), FileSystemError);
    EXPECT_FALSE(replacedCalled);
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
    EXPECT_EQ(allEntries(dir.path()), QStringList{"doc.json"});
}

// A created file never replaces one that stands, whatever it is, and
// leaves no temporary file either way.
TEST(FileManagerTest, CreatingAFileTakesOnlyAFreeName)
{
    const ScopedUmask open(0);
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath("doc.journal");

    EXPECT_TRUE(files.createFile(path, "first\n"));
    EXPECT_EQ(readAll(path), "first\n");
    EXPECT_EQ(modeOf(path), 0600);

    EXPECT_FALSE(files.createFile(path, "second\n"));
    EXPECT_EQ(readAll(path), "first\n");
    const QString folder = dir.filePath("a folder");
    files.createDirectory(folder);
    EXPECT_FALSE(files.createFile(folder, "third\n"));
    EXPECT_EQ(allEntries(dir.path()), (QStringList{"a folder", "doc.journal"}));

    EXPECT_THROW(files.createFile(dir.filePath("missing/doc.journal"), "x"), FileSystemError);
    EXPECT_EQ(allEntries(dir.path()), (QStringList{"a folder", "doc.journal"}));
}

TEST(FileManagerTest, CreateDirectoryMakesEveryMissingFolderOwnerOnly)
{
    const ScopedUmask usual(022);
    QTemporaryDir dir;
    FileManager files;
    const QString deep = dir.filePath("a/b/c");

    files.createDirectory(deep, 0700);
    files.createDirectory(deep, 0700); // existing: no failure

    EXPECT_EQ(modeOf(dir.filePath("a")), 0700);
    EXPECT_EQ(modeOf(dir.filePath("a/b")), 0700);
    EXPECT_EQ(modeOf(deep), 0700);
    EXPECT_EQ(modeOf(dir.path()), 0700); // QTemporaryDir's own, left as it was
}

TEST(FileManagerTest, CreateDirectoryOverAFileFails)
{
    QTemporaryDir dir;
    FileManager files;
    writeAll(dir.filePath("file"), "x");
    EXPECT_THROW(files.createDirectory(dir.filePath("file/sub"), 0700), FileSystemError);
}

TEST(FileManagerTest, ReadingAMissingFileReportsNoSuchFile)
{
    QTemporaryDir dir;
    FileManager files;
    try {
        files.readFile(dir.filePath("missing"));
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.isNoSuchFile());
        EXPECT_FALSE(error.errorDescription().isEmpty());
    }
}

// Read in place, whether mapped (a large file) or read (a small one): the
// same bytes as a read, a zero after them for the text reader, and, since a
// store's files are replaced and never changed in place, the bytes of the
// file that was mapped even after another took its name.
TEST(FileManagerTest, AMappedFileHoldsItsBytesAndAZeroAfterThem)
{
    QTemporaryDir dir;
    FileManager files;
    const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
    for (const qsizetype size : {qsizetype(0), qsizetype(1), page - 1, 16 * page - 1, 16 * page, 16 * page + 1,
                                 40 * page, 40 * page + 7}) {
        SCOPED_TRACE(size);
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            content[i] = char('a' + (i * 7 + i / 4096) % 26);
        const QString path = dir.filePath(QStringLiteral("mapped-%1").arg(size));
        files.writeFile(path, content);
        const MappedFile mapped = files.mapFile(path);
        const QByteArray bytes = mapped.bytes();
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes, files.readFile(path));
        EXPECT_EQ(bytes.constData()[size], '\0');
        files.writeFile(path, QByteArray(size + 5, 'z'));
        EXPECT_EQ(mapped.bytes(), content) << "the mapped file, not the one that replaced it";
    }
    try {
        (void)files.mapFile(dir.filePath("missing"));
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.isNoSuchFile());
    }
}

// Another program that cuts the file in place while it is mapped (cp over
// it) would take its pages away under the reader; it waits instead until the
// mapping ends, and then goes on.
TEST(FileManagerTest, AFileCutInPlaceWaitsUntilItsMappingEnds)
{
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath(QStringLiteral("mapped"));
    const QByteArray content(64 * qsizetype(::sysconf(_SC_PAGESIZE)), 'm');
    files.writeFile(path, content);
    std::optional<MappedFile> mapped = files.mapFile(path);
    std::atomic<bool> cut{false};
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        cut = true;
        if (fd >= 0)
            ::close(fd);
    });
    // Let through, the writer cuts the file at once.
    const bool cutUnderTheMapping = eventually([&] { return cut.load(); }, std::chrono::seconds(2));
    EXPECT_FALSE(cutUnderTheMapping) << "the file was cut while it was mapped";
    if (!cutUnderTheMapping) {
        EXPECT_EQ(mapped->bytes(), content);
    }
    mapped.reset();
    writer.join();
    EXPECT_TRUE(cut.load());
    EXPECT_EQ(files.readFile(path), QByteArray());
}

TEST(FileManagerTest, ListingSkipsHiddenEntriesAndRemovalTakesEverything)
{
    QTemporaryDir dir;
    FileManager files;
    writeAll(dir.filePath("t/visible"), "1");
    writeAll(dir.filePath("t/.hidden"), "2");
    writeAll(dir.filePath("t/sub/deep"), "3");

    QStringList names = files.contentsOfDirectory(dir.filePath("t"));
    names.sort();
    EXPECT_EQ(names, (QStringList{"sub", "visible"}));
    EXPECT_THROW(files.contentsOfDirectory(dir.filePath("none")), FileSystemError);

    files.removeItem(dir.filePath("t"));
    EXPECT_FALSE(files.exists(dir.filePath("t")));
}

TEST(FileManagerTest, CopyRefusesWhatIsNotAPlainFile)
{
    QTemporaryDir dir;
    FileManager files;
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_THROW(files.copyFile(pipe, dir.filePath("copy")), FileSystemError);
    EXPECT_THROW(files.copyFile(dir.path(), dir.filePath("copy")), FileSystemError);
    EXPECT_FALSE(files.exists(dir.filePath("copy")));
}

TEST(FileManagerTest, ALinkIsASecondNameThatOutlivesTheReplacedFile)
{
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath("doc.json");
    const QString backup = path + ".backup";
    auto inode = [](const QString& p) {
        struct stat info {};
        ::stat(QFile::encodeName(p).constData(), &info);
        return info.st_ino;
    };

    files.writeFile(path, "first");
    files.linkFile(path, backup);
    EXPECT_EQ(inode(backup), inode(path)); // nothing was read or written
    files.writeFile(path, "second");
    EXPECT_EQ(readAll(backup), "first");
    EXPECT_EQ(readAll(path), "second");

    // An existing backup is replaced whole; the replaced file's blocks are
    // freed on the stores' threads, and nothing of it stays behind.
    files.linkFile(path, backup);
    EXPECT_EQ(readAll(backup), "second");
    EXPECT_EQ(modeOf(backup), 0600);
    storeThreadPool().waitForDone();
    EXPECT_EQ(allEntries(dir.path()), (QStringList{"doc.json", "doc.json.backup"}));
    EXPECT_THROW(files.linkFile(dir.filePath("missing"), backup), FileSystemError);
    EXPECT_EQ(readAll(backup), "second");
}

// Interrupted writes leave ".<name>.tmp-XXXXXX" beside the file; only those
// of the named file go.
TEST(FileManagerTest, RemovingTemporaryFilesTakesOnlyTheLeftoversOfThatFile)
{
    QTemporaryDir dir;
    FileManager files;
    const QString path = dir.filePath("doc.json");
    writeAll(path, "kept");
    for (const char* name : {".doc.json.tmp-AbC123", ".doc.json.tmp-zz9zz9", ".doc.json.backup.tmp-XyZ789",
                             ".doc.json.tmp-short", ".other.json.tmp-ABCDEF", "doc.json.tmp-ABCDEF"}) {
        writeAll(dir.filePath(name), "x");
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath(".doc.json.tmp-Folder/inside")));

    files.removeTemporaryFiles(path);
    EXPECT_EQ(allEntries(dir.path()), (QStringList{".doc.json.backup.tmp-XyZ789", ".doc.json.tmp-Folder",
                                                   ".doc.json.tmp-short", ".other.json.tmp-ABCDEF", "doc.json",
                                                   "doc.json.tmp-ABCDEF"}));
    files.removeTemporaryFiles(path + ".backup");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(".doc.json.backup.tmp-XyZ789")));
    files.removeTemporaryFiles(dir.filePath("nowhere/doc.json")); // no folder: nothing to do
}
