/*
 * Checks how a document's path is found from a process id and a window title. The fixture builds
 * all state on disk first: empty documents, a process table laid out like /proc, and a
 * recent-files list, under one temporary folder. The test then points DocumentFiles at those three
 * places and asks it about title after title, with wrong or ambiguous clues expected to give no
 * path. A separate test covers the text rule for finding a file name inside a title and needs no
 * files.
 */
#include "platform/common/document_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tt::platform {
namespace {

class DocumentFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Several names exist in more than one folder on purpose: notes.txt and lemon.odt twice,
        // plan.md three times. A bare name therefore cannot settle a path, and each case needs a
        // further clue.
        for (const char* file : {"home/plans/notes.txt", "srv/plans/notes.txt", "home/Documents/orchard.odt",
                                 "home/Documents/lemon.odt", "home/Archive/lemon.odt", "home/notes/plan.org",
                                 "home/a/plan.md", "home/b/plan.md", "home/c/plan.md",
                                 "home/.config/chromium/Default/History", "bin/soffice.bin", "bin/emacs",
                                 "bin/gnome-text-editor", "bin/kwrite", "bin/chromium"}) {
            touch(file);
        }
        // This process and 205 have no arguments and no open files, so an answer for them has to
        // come from the folder in the title or from the recent-files list.
        process(201, "bin/gnome-text-editor", {}, {});
        // One real document is held open next to a state file in a hidden folder and the program's
        // own binary, which must not be taken for documents.
        process(202, "bin/soffice.bin", {"--writer"},
                {"home/Documents/orchard.odt", "home/.config/chromium/Default/History", "bin/soffice.bin"});
        process(203, "bin/soffice.bin", {}, {"home/Documents/lemon.odt", "home/Archive/lemon.odt"});
        // The argument is relative and resolves against the cwd link, which process() points at
        // home: notes/plan.org means home/notes/plan.org.
        process(204, "bin/emacs", {"-Q", "notes/plan.org"}, {});
        process(205, "bin/gnome-text-editor", {}, {});
        process(206, "bin/kwrite", {}, {});
        process(207, "bin/chromium", {}, {"home/.config/chromium/Default/History"});

        QFile recent(path("home/recently-used.xbel"));
        ASSERT_TRUE(recent.open(QIODevice::WriteOnly));
        // The three-argument arg() substitutes in one pass, so text inserted for one marker is not
        // searched for the next. The exec text must arrive already escaped for XML, hence the
        // &apos; in the calls.
        const auto bookmark = [&](const char* file, const char* exec, const char* when) {
            return QStringLiteral(R"(<bookmark href="file://%1" added="%3" modified="%3" visited="%3"><info>
<metadata owner="http://freedesktop.org"><bookmark:applications>
<bookmark:application name="app" exec="%2" modified="%3" count="1"/>
</bookmark:applications></metadata></info></bookmark>
)")
                .arg(path(file), QString::fromUtf8(exec), QString::fromUtf8(when))
                .toUtf8();
        };
        recent.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
)");
        // The times rise from a to c, but the newest entry belongs to another application. For
        // process 205 the answer is therefore b, the later of the two entries whose command
        // matches its executable.
        recent.write(bookmark("home/a/plan.md", "&apos;gnome-text-editor %u&apos;", "2026-03-01T10:00:00.000000Z"));
        recent.write(bookmark("home/b/plan.md", "&apos;gnome-text-editor %u&apos;", "2026-03-02T10:00:00.000000Z"));
        recent.write(bookmark("home/c/plan.md", "&apos;libreoffice %u&apos;", "2026-03-03T10:00:00.000000Z"));
        recent.write("</xbel>\n");
    }

    QString path(const char* relative) const { return root_.filePath(QString::fromLatin1(relative)); }

    void touch(const char* relative) const
    {
        // A failed ASSERT leaves just this helper, not SetUp, but it counts as a fatal failure, so
        // the test body is then skipped.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    void process(int pid, const char* executable, const QList<QByteArray>& arguments,
                 const QList<const char*>& openFiles) const
    {
        const QString folder = path("proc") + QStringLiteral("/%1").arg(pid);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/fd")));
        QFile::link(path(executable), folder + QStringLiteral("/exe"));
        QFile::link(path("home"), folder + QStringLiteral("/cwd"));
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        ASSERT_TRUE(cmdline.open(QIODevice::WriteOnly));
        // As in /proc, each argument ends with a NUL, including the last: bin/emacs, -Q and
        // notes/plan.org become three terminated strings.
        cmdline.write(QByteArray(executable) + '\0');
        for (const QByteArray& argument : arguments) {
            cmdline.write(argument + '\0');
        }
        QFile comm(folder + QStringLiteral("/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        // Linux cuts a command name to 15 characters, so gnome-text-editor is stored as
        // gnome-text-edit and cannot be compared with the full program name.
        comm.write(QFileInfo(QString::fromLatin1(executable)).fileName().left(15).toUtf8() + '\n');
        // Numbers 0 to 2 are left out because they are the standard streams.
        int descriptor = 3;
        for (const char* open : openFiles) {
            QFile::link(path(open), folder + QStringLiteral("/fd/%1").arg(descriptor++));
        }
    }

    QTemporaryDir root_;
};

TEST_F(DocumentFilesTest, TheTitlesFileIsTiedToAPathOnlyByTheSameProcess)
{
    const DocumentFiles files(path("proc"), path("home/recently-used.xbel"), path("home"));
    struct Case {
        const char* how;
        qint32 pid;
        QString title;
        const char* file; // nullptr: none
    };
    const Case cases[] = {
        {"a GTK editor's folder in the title, under the home folder", 201,
         QStringLiteral("notes.txt (~/plans) - Text Editor"), "home/plans/notes.txt"},
        {"a modified document with an absolute folder", 201,
         QStringLiteral("*notes.txt (%1) - gedit").arg(path("srv/plans")), "srv/plans/notes.txt"},
        {"a folder in the title where no such file is", 201, QStringLiteral("ghost.txt (~/plans) - Text Editor"),
         nullptr},
        {"the document LibreOffice holds open", 202, QStringLiteral("orchard.odt - LibreOffice Writer"),
         "home/Documents/orchard.odt"},
        {"an open file whose name is only part of the title's", 202,
         QStringLiteral("my-orchard.odt - LibreOffice Writer"), nullptr},
        {"two open files of the title's name: no guess", 203, QStringLiteral("lemon.odt - LibreOffice Writer"),
         nullptr},
        {"a file the editor was started with, from where it started", 204,
         QStringLiteral("plan.org - GNU Emacs at orchard"), "home/notes/plan.org"},
        {"the recent-files list: this application's latest file of that name", 205,
         QStringLiteral("plan.md - Text Editor"), "home/b/plan.md"},
        {"only another application opened a file of that name", 206, QStringLiteral("plan.md — KWrite"), nullptr},
        {"an application's own state in a hidden folder is no document", 207, QStringLiteral("History - Chromium"),
         nullptr},
        {"a title without a file", 202, QStringLiteral("LibreOffice Start Center"), nullptr},
        {"a process that is gone", 999, QStringLiteral("orchard.odt - LibreOffice Writer"), nullptr},
    };
    for (const Case& c : cases) {
        const auto found = files.fileOf(c.pid, c.title);
        if (c.file) {
            EXPECT_EQ(found.value_or(QStringLiteral("(none)")), path(c.file)) << c.how;
        } else {
            // The streamed text is evaluated when the expectation fails, which is when found holds
            // a value, so the dereference is valid.
            EXPECT_FALSE(found) << c.how << ": " << found->toStdString();
        }
    }
}

TEST(DocumentFileNameTest, ANameStandsInTheTitleOnlyAsAWholeName)
{
    struct Case {
        const char* title;
        const char* name;
        bool stands;
    };
    // What touches the name on either side decides. A full stop at the end of the title is
    // accepted, but one followed by more text, as in notes.txt.bak, makes a different name, and so
    // does a hyphen before it.
    const Case cases[] = {
        {"notes.txt - Text Editor", "notes.txt", true},
        {"*notes.txt", "notes.txt", true},
        {"Editing notes.txt.", "notes.txt", true},
        {"old-notes.txt - Text Editor", "notes.txt", false},
        {"notes.txt.bak - Text Editor", "notes.txt", false},
        {"notes.txt2", "notes.txt", false},
        {"Notes", "", false},
    };
    for (const Case& c : cases) {
        // Position 0 is a match, so the sign is tested and not the truth of the number. An empty
        // name must give a negative position, although a plain string search would find it at 0.
        EXPECT_EQ(DocumentFiles::namePosition(QString::fromUtf8(c.title), QString::fromUtf8(c.name)) >= 0, c.stands)
            << c.title << " / " << c.name;
    }
}

} // namespace
} // namespace tt::platform
