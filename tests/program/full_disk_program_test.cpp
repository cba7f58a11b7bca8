// The real program started on a full disk, its records folder on a small
// file system filled to the last bytes, its journal ending in a line a crash
// cut short: the library lists every record, the status line says the disk
// is full and names the folder, and once space returns a change is stored
// with everything the journal held.
#include "core/persistence/account_file_store.h"
#include "support/fs_helpers.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/troubled_disk.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <unistd.h>

namespace tt::test {
namespace {

class FullDiskProgram : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        if (::geteuid() != 0)
            GTEST_SKIP() << "the records folder cannot be put on a small file system here (mounting needs root)";
    }

    void TearDown() override
    {
        if (app)
            app->stop();
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }

    // The program's whole accessible tree, as text.
    QString tree() const
    {
        QProcess finder;
        finder.setProcessEnvironment(SharedDesktop::desktop()->environment());
        finder.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"),
                                                          QString::number(app->processId()), QStringLiteral("--dump")});
        finder.waitForFinished(30000);
        return QString::fromUtf8(finder.readAllStandardOutput());
    }

    // Where the control of this name and role is shown.
    std::optional<QRect> control(const QString& name, const QString& role) const
    {
        QProcess finder;
        finder.setProcessEnvironment(SharedDesktop::desktop()->environment());
        finder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TT_ACCESSIBLE_SCRIPT), QStringLiteral("--pid"), QString::number(app->processId()),
                      QStringLiteral("--name"), name, QStringLiteral("--role"), role});
        if (!finder.waitForFinished(20000) || finder.exitCode() != 0)
            return std::nullopt;
        const QStringList parts = QString::fromUtf8(finder.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        if (parts.size() != 5)
            return std::nullopt;
        const QRect shown(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        return shown.isEmpty() ? std::nullopt : std::optional<QRect>(shown);
    }

    std::unique_ptr<ProgramUnderTest> program()
    {
        QProcessEnvironment extra = backend.configuration();
        // The controls are read on the accessibility bus, as a screen
        // reader reads them.
        extra.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return std::make_unique<ProgramUnderTest>(*SharedDesktop::desktop(), homeEnvironment(home.path(), extra));
    }

    QTemporaryDir home;
    BackendStandIn backend;
    std::unique_ptr<ProgramUnderTest> app;
    QString folder;
    bool mounted = false;
};

TEST_F(FullDiskProgram, theLibraryListsTheRecordsNamesTheFullDiskAndLosesNothingOnceSpaceReturns)
{
    ASSERT_TRUE(backend.seedSession());
    const AccountStoreDocument document = realisticAccountDocument(6);
    backend.addRows(document);
    const QString data = home.filePath(QStringLiteral("data"));
    // The main window at full size shows the whole status line.
    QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
    writeAll(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), "[General]\norlin.presentationMode=maximum\n");

    // A first start keeps the account's records in its folder.
    app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    const QString last = document.records.back().record.id.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(waitUntil([&] { return storedDataIn(data).contains(last, Qt::CaseInsensitive); }, std::chrono::seconds(60)))
        << app->log().toStdString();
    app->stop();
    QDirIterator found(data, {QStringLiteral("account-store.json")}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(found.hasNext());
    folder = QFileInfo(found.next()).absolutePath();
    const QUuid account = QUuid(backend.user.value(QStringLiteral("id")).toString());
    const QString root = QFileInfo(folder).absolutePath();

    // Two changes acknowledged in the journal, then a crash in the middle
    // of the next line.
    const QString first = QStringLiteral("Renew the passport before the summer");
    const QString second = QStringLiteral("Book the dentist for the whole family");
    {
        AccountFileStore store(account, root);
        (void)runTask(store.load());
        retitle(store, 1, first);
        retitle(store, 3, second);
    }
    const QString journalPath = folder + QStringLiteral("/account-store.json.journal");
    {
        QFile journal(journalPath);
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write(R"({"check":"0123456789abcdef0123456789abcdef","records":[{"rec)");
    }
    const QByteArray journal = readAll(journalPath);

    // The folder moved onto a small file system, filled to the last bytes.
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files[name] = readAll(folder + QLatin1Char('/') + name);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k,mode=0700"), 0)
        << std::strerror(errno);
    mounted = true;
    for (const auto& [name, bytes] : files)
        writeAll(folder + QLatin1Char('/') + name, bytes);
    const QString filler = folder + QStringLiteral("/filler");
    ASSERT_TRUE(fillToTheLastByte(filler));

    // Started again on the full disk, what its store holds is all it has:
    // the backend has no rows left to hand.
    backend.rows.clear();
    app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    const QString told = QStringLiteral("Your disk is full. TackTrove cannot save changes in %1 until some space is freed; "
                                        "your records were not removed.")
                             .arg(folder);
    // Every record is listed (four tasks, two bookmarks), the two changed
    // ones as the journal has them, and the status line has come in whole.
    const auto fullyShown = [](const QString& tree, const QString& text) {
        for (const QString& line : tree.split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1Char('\'') + text + QLatin1Char('\'')))
                continue;
            const QStringList size = line.section(QLatin1Char(' '), -1).split(QLatin1Char('x'));
            return size.size() == 2 && size[1].toInt() >= 12;
        }
        return false;
    };
    QString seen;
    EXPECT_TRUE(waitUntil([&] {
        seen = tree();
        return seen.contains(QStringLiteral("Open details for ") + first)
               && seen.contains(QStringLiteral("Open details for ") + second)
               && seen.contains(QStringLiteral(" of 4 tasks shown'")) && seen.contains(QStringLiteral("'2 bookmarks'"))
               && fullyShown(seen, told);
    }, std::chrono::seconds(60)))
        << seen.toStdString() << app->log().toStdString();
    keepScreenshot(QStringLiteral("library-on-a-full-disk.png"));
    seen = tree();
    EXPECT_TRUE(fullyShown(seen, told)) << "the status line went before the screenshot was kept\n"
                                        << seen.toStdString() << app->log().toStdString();
    EXPECT_EQ(readAll(journalPath), journal);

    // Space returns; a task made afterwards is stored, and so is all the
    // journal held.
    ASSERT_TRUE(QFile::remove(filler));
    const QString made = QStringLiteral("Buy stamps once the disk has room");
    const auto main = probe->findWindow(kMainTitle, app->processId());
    ASSERT_TRUE(main.has_value());
    const auto opened = [&] {
        probe->activate(*main);
        return active(kMainTitle) && probe->pressKeys(QStringLiteral("ctrl+n"))
               && active(QStringLiteral("New Task"), std::chrono::seconds(5));
    };
    ASSERT_TRUE(opened() || opened()) << app->log().toStdString();
    ASSERT_TRUE(probe->typeText(made));
    std::optional<QRect> create;
    ASSERT_TRUE(waitUntil([&] { return (create = control(QStringLiteral("Create Task"), QStringLiteral("push button"))).has_value(); }));
    probe->click(create->center());
    EXPECT_TRUE(waitUntil([&] { return storedDataIn(folder).contains(made); }, std::chrono::seconds(60)))
        << app->log().toStdString();
    app->stop();

    AccountFileStore next(account, root);
    const AccountStoreDocument reread = runTask(next.load());
    QStringList titles;
    for (const LocalRecordEnvelope& envelope : reread.records)
        titles << envelope.record.title;
    EXPECT_EQ(reread.records.size(), 7u) << titles.join(u'\n').toStdString();
    EXPECT_TRUE(titles.contains(first));
    EXPECT_TRUE(titles.contains(second));
    EXPECT_TRUE(titles.contains(made));
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv);
}
