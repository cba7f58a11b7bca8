/*
 * Checks how DesktopEntries turns window names and a process id into an application's display
 * name. The fixture builds a small system in a temporary folder: programs and links, desktop
 * entries for the user and the system, a bus service and a proc folder. DesktopEntries gets these
 * folders in its constructor. One test runs a table of lookups over that tree, the other adds an
 * entry after a first lookup and expects it to be found.
 */
#include "platform/common/desktop_entries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/time.h>

namespace tt::platform {
namespace {

class DesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Folders come first, since opening a file or making a link does not create its parent.
        for (const char* folder : {"home/applications", "system/applications/kde", "bin", "lib/libreoffice/program",
                                   "lib/thunderbird", "proc"}) {
            ASSERT_TRUE(QDir(root_.path()).mkpath(QString::fromLatin1(folder)));
        }
        // The programs as a distribution lays them out: launchers on the
        // search path, some of them links to the real binaries.
        executable("lib/libreoffice/program/soffice");
        executable("lib/libreoffice/program/soffice.bin");
        // QFile::link takes the target first. The entries run bin/libreoffice, which leads to
        // soffice, while the processes below run soffice.bin beside it, so comparing resolved
        // paths for equality cannot connect the two.
        QFile::link(path("lib/libreoffice/program/soffice"), path("bin/libreoffice"));
        executable("lib/thunderbird/thunderbird");
        QFile::link(path("lib/thunderbird/thunderbird"), path("bin/thunderbird"));
        executable("bin/st");
        executable("bin/urxvt");
        // The entry names this link, but the process runs bin/urxvt, so the link has to be
        // followed to match them.
        QFile::link(path("bin/urxvt"), path("bin/rxvt-unicode"));
        executable("bin/konsole");
        executable("bin/gnome-text-editor");
        executable("bin/python3.11");
        executable("bin/vim");
        executable("bin/gnome-terminal");
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("lib/gnome-terminal")));
        executable("lib/gnome-terminal/gnome-terminal-server");
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("system/dbus-1/services")));
        // Ties the bus name org.gnome.Terminal, which is also the entry's id, to the server
        // program that owns the windows. The entry's own Exec names a different program,
        // gnome-terminal.
        QFile service(path("system/dbus-1/services/org.gnome.Terminal.service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=org.gnome.Terminal\nExec=" + path("lib/gnome-terminal/gnome-terminal-server").toUtf8()
                      + "\n");
        service.close();

        // The second group has a Name of its own; "New Document" must not replace "LibreOffice
        // Writer".
        entry("system", "libreoffice-writer",
              "Name=LibreOffice Writer\nExec=libreoffice --writer %U\nStartupWMClass=libreoffice-writer\n"
              "[Desktop Action NewDocument]\nName=New Document\nExec=libreoffice --writer\n");
        entry("system", "libreoffice-calc", "Name=LibreOffice Calc\nExec=libreoffice --calc %U\n");
        entry("system", "libreoffice-startcenter",
              "Name=LibreOffice Start Center\nExec=libreoffice %U\nStartupWMClass=libreoffice-startcenter\n");
        // Same Exec as the start center. NoDisplay is what tells them apart when process 102,
        // which has no arguments, is looked up.
        entry("system", "libreoffice-xsltfilter", "Name=LibreOffice XSLT based filters\nExec=libreoffice %U\n"
                                                  "NoDisplay=true\n");
        // The absolute Exec path lies outside the temporary tree, so it cannot equal the path of
        // process 103; the program's name has to do.
        entry("system", "thunderbird",
              "Name=Thunderbird Mail\nExec=/usr/bin/thunderbird %u\nStartupWMClass=thunderbird-default\n");
        entry("system", "st", "Name=st\nExec=st\n");
        entry("system", "rxvt-unicode", "Name=URxvt\nExec=rxvt-unicode\n");
        entry("system", "org.gnome.TextEditor", "Name=Text Editor\nExec=gnome-text-editor %U\n");
        entry("system", "kde/konsole", "Name=Konsole\nExec=konsole\n");
        entry("system", "org.example.Hidden", "Name=Shown Name\nExec=st --hidden\n");
        // Same id as the system entry above. The user's folder is listed first in entries(), so
        // this Hidden=true must also suppress the system's "Shown Name".
        entry("home", "org.example.Hidden", "Name=Hidden Name\nHidden=true\n");
        entry("system", "helper", "Name=Link Handler\nType=Link\nURL=https://example.com\n");
        // Process 108 runs a script with this interpreter and must not be called "Python (v3.11)".
        entry("system", "python3.11", "Name=Python (v3.11)\nExec=python3.11\nTerminal=true\nNoDisplay=true\n");
        // Shares its program with the entry above; the arguments "-m idlelib" are what link it to
        // process 109.
        entry("system", "python-idle", "Name=IDLE\nExec=python3.11 -m idlelib\n");
        entry("system", "vim", "Name=Vim\nExec=vim %F\nTerminal=true\n");
        // As Debian 12 ships it: no DBusActivatable, and a window class its
        // windows do not have ("Gnome-terminal-server").
        entry("system", "org.gnome.Terminal",
              "Name=Terminal\nTryExec=gnome-terminal\nExec=gnome-terminal\nStartupWMClass=Gnome-terminal\n"
              "OnlyShowIn=GNOME;Unity;\n");

        // The "--writer" argument picks Writer among the entries that share one launcher; process
        // 102 has no arguments and falls to the start center.
        process(101, "lib/libreoffice/program/soffice.bin", {"--writer", "notes.odt"});
        process(102, "lib/libreoffice/program/soffice.bin", {});
        process(103, "lib/thunderbird/thunderbird", {});
        process(104, "bin/st", {});
        process(105, "bin/urxvt", {"-e", "sh"});
        process(106, "bin/gnome-text-editor", {});
        process(107, "bin/konsole", {});
        process(108, "bin/python3.11", {"/home/me/quarterly_notes.py"});
        process(109, "bin/python3.11", {"-m", "idlelib"});
        process(110, "bin/vim", {"notes.txt"});
        process(111, "lib/gnome-terminal/gnome-terminal-server", {});
    }

    QString path(const char* relative) const { return root_.filePath(QString::fromLatin1(relative)); }

    void executable(const char* relative) const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        // Adds the execute bit to what the new file already has, so it can pass as a program on
        // the search path.
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }

    // The folder is "home" or "system". An id may contain a subfolder, as "kde/konsole" does, but
    // that folder must exist already.
    void entry(const char* where, const char* id, const char* body) const
    {
        QFile file(root_.filePath(QStringLiteral("%1/applications/%2.desktop").arg(QLatin1String(where),
                                                                                      QLatin1String(id))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The header is written here, so a body starts with plain keys and may open further groups
        // after them.
        file.write("[Desktop Entry]\nType=Application\n");
        file.write(body);
    }

    // Imitates the two parts of a Linux proc folder written here: exe, a link to the program, and
    // cmdline, its arguments with a NUL after each, the last included. Process 101 gets the
    // program path, "--writer" and "notes.odt", so three NULs.
    void process(int pid, const char* executablePath, const QList<QByteArray>& arguments) const
    {
        const QString folder = root_.filePath(QStringLiteral("proc/%1").arg(pid));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::link(path(executablePath), folder + QStringLiteral("/exe"));
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        ASSERT_TRUE(cmdline.open(QIODevice::WriteOnly));
        cmdline.write(QByteArray(executablePath) + '\0');
        for (const QByteArray& argument : arguments) {
            cmdline.write(argument + '\0');
        }
    }

    // The order of the entry folders matters: the user's comes before the system's. Programs are
    // searched in bin alone, and processes are read from the made-up proc folder, so the pids need
    // not exist on the machine.
    DesktopEntries entries() const
    {
        return DesktopEntries({path("home/applications"), path("system/applications")}, path("proc"),
                              {path("bin")});
    }

    // GoogleTest builds a new fixture for each test, so an entry added in one test is not there in
    // the other; the tree is deleted with the object.
    QTemporaryDir root_;
};

TEST_F(DesktopEntriesTest, OneApplicationHasOneNameWhicheverWayTheDesktopNamesIt)
{
    struct Case {
        const char* how;
        QStringList windowNames;
        // 0 stands for no known process, leaving the window names to decide.
        qint32 pid;
        const char* name; // nullptr: no entry
    };
    const Case cases[] = {
        {"LibreOffice's X11 window class", {QStringLiteral("libreoffice-writer"), QStringLiteral("libreoffice")}, 101,
         "LibreOffice Writer"},
        {"LibreOffice on Wayland: its accessible name and process", {QStringLiteral("soffice")}, 101,
         "LibreOffice Writer"},
        {"LibreOffice started without a module: the start center, not a hidden entry", {QStringLiteral("soffice")},
         102, "LibreOffice Start Center"},
        {"Thunderbird's X11 class names its entry's StartupWMClass",
         {QStringLiteral("thunderbird-default"), QStringLiteral("Mail")}, 103, "Thunderbird Mail"},
        {"Thunderbird on Wayland", {QStringLiteral("Thunderbird")}, 103, "Thunderbird Mail"},
        {"st's class names its terminal type", {QStringLiteral("st-256color"), QStringLiteral("st-256color")}, 104,
         "st"},
        {"URxvt started through its link", {QStringLiteral("URxvt"), QStringLiteral("urxvt")}, 105, "URxvt"},
        {"a reverse-domain entry by the class GTK gives", {QStringLiteral("org.gnome.TextEditor")}, 0, "Text Editor"},
        {"a reverse-domain entry by its process", {QStringLiteral("gnome-text-editor")}, 106, "Text Editor"},
        {"an entry in a subfolder", {QStringLiteral("konsole")}, 107, "Konsole"},
        {"an interpreter's entry names none of the programs it runs", {QStringLiteral("QuarterlyNotes")}, 108,
         nullptr},
        {"a program run by an interpreter, named in its entry's arguments", {QStringLiteral("idle")}, 109, "IDLE"},
        {"GNOME Terminal's X11 class", {QStringLiteral("gnome-terminal-server"), QStringLiteral("Gnome-terminal-server")},
         111, "Terminal"},
        {"GNOME Terminal by its application id", {QStringLiteral("org.gnome.Terminal")}, 111, "Terminal"},
        {"GNOME Terminal on Wayland: its application id, the program its entry's bus service starts",
         {QStringLiteral("gnome-terminal-server")}, 111, "Terminal"},
        {"a program that runs in a terminal has no window of its own", {QStringLiteral("vim")}, 110, nullptr},
        {"an entry the user hid names nothing", {QStringLiteral("org.example.Hidden")}, 0, nullptr},
        {"no entry at all", {QStringLiteral("Gedit")}, 0, nullptr},
        {"a process that is gone, an unknown class", {QStringLiteral("Unlisted")}, 999, nullptr},
    };
    // One object serves the whole table, so a lookup must not alter the answers to later ones.
    const DesktopEntries names = entries();
    for (const Case& c : cases) {
        const auto name = names.nameOf(c.windowNames, c.pid);
        if (c.name) {
            // An empty result is compared as "(none)", so a failure shows in the message, with the
            // case's description, and the loop goes on.
            EXPECT_EQ(name.value_or(QStringLiteral("(none)")), QString::fromUtf8(c.name)) << c.how;
        } else {
            EXPECT_FALSE(name) << c.how << ": " << name->toStdString();
        }
    }
}

TEST_F(DesktopEntriesTest, AnEntryAddedLaterIsSeen)
{
    // Built before the entry exists and kept to the end: a new object would find the entry without
    // noticing a change.
    const DesktopEntries names = entries();
    // This first lookup lets the object read the folders in their old state, so the second has a
    // change to detect.
    EXPECT_FALSE(names.nameOf({QStringLiteral("Gedit")}, 0));
    entry("home", "org.gnome.gedit", "Name=gedit\nExec=gedit %U\nStartupWMClass=Gedit\n");
    // A folder's time stamp has a resolution of its own: set it ahead.
    timeval later[2]{};
    ::gettimeofday(&later[0], nullptr);
    // Five seconds ahead makes the time differ even if the folder was read and changed within one
    // tick of the file system's clock.
    later[0].tv_sec += 5;
    // utimes takes the access time first and the modification time second; the second is the one
    // that adding a file changes.
    later[1] = later[0];
    ASSERT_EQ(::utimes(path("home/applications").toLocal8Bit().constData(), later), 0);
    // The window class "Gedit" is found through StartupWMClass, and the answer is the entry's
    // Name, "gedit" in lower case.
    EXPECT_EQ(names.nameOf({QStringLiteral("Gedit")}, 0).value_or(QString()), QStringLiteral("gedit"));
}

} // namespace
} // namespace tt::platform
