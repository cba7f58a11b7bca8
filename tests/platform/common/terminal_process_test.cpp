/*
 * Checks three judgements drawn from a process table: whether a process may be a terminal, whether
 * Control-C is a command in it, and whether one process descends from another. Most cases run
 * against a fake table in a temporary folder, filled through chained calls and then handed over by
 * its root path. One test instead examines the running test process while it opens and closes a
 * pseudo-terminal.
 */
#include "platform/common/terminal_process.h"
#include "platform/x11/x11_primary_selection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tt::platform {
namespace {

// A process table laid out like /proc: per process its executable link,
// its open descriptors and its parent.
class FakeProcessTable {
public:
    // EXPECT is used here and in the chained methods because ASSERT contains a plain return, which
    // does not compile in a constructor or in a function that returns a value.
    FakeProcessTable() { EXPECT_TRUE(dir_.isValid()); }

    QString root() const { return dir_.path(); }

    FakeProcessTable& process(qint32 pid, qint32 parent, const char* executable, QStringList descriptors = {},
                              bool descriptorsReadable = true)
    {
        const QString base = dir_.filePath(QString::number(pid));
        QDir().mkpath(base);
        // A null executable leaves out the exe link, which stands for a process whose program
        // cannot be read.
        if (executable) {
            QFile::link(QString::fromUtf8(executable), base + QStringLiteral("/exe"));
        }
        QFile stat(base + QStringLiteral("/stat"));
        EXPECT_TRUE(stat.open(QIODevice::WriteOnly));
        // The command name holds spaces and parentheses, so the parent can be found only by
        // counting from the last closing one. For process 103 the line is "103 (odd (name) here) S
        // 102 1 1 0 -1", and the parent is the second field after the name.
        stat.write(QStringLiteral("%1 (odd (name) here) S %2 1 1 0 -1\n").arg(pid).arg(parent).toUtf8());
        // An absent fd folder means the descriptors cannot be read. A readable process with
        // nothing open gets an empty folder instead, and the two must be told apart.
        if (descriptorsReadable) {
            QDir().mkpath(base + QStringLiteral("/fd"));
            int fd = 0;
            for (const QString& target : descriptors) {
                QFile::link(target, base + QStringLiteral("/fd/") + QString::number(fd++));
            }
        }
        return *this;
    }

    // Call this after process() for the same pid, since that call creates the folder and this one
    // does not.
    FakeProcessTable& comm(qint32 pid, const char* name)
    {
        QFile file(dir_.filePath(QString::number(pid)) + QStringLiteral("/comm"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(name) + '\n');
        return *this;
    }

private:
    QTemporaryDir dir_;
};

TEST(TerminalProcessTest, TellsTerminalsFromOtherApplications)
{
    FakeProcessTable table;
    // Processes 110, 111 and 112 form a chain, and just the last one holds a terminal master.
    // Process 120 has a child on the other side of a terminal (/dev/pts/3) and a child with
    // unreadable descriptors.
    table.process(1, 0, "/sbin/init")
        .process(100, 1, "/usr/bin/xterm", {QStringLiteral("/dev/null")})
        .process(101, 1, "/usr/bin/python3.11", {QStringLiteral("/dev/null"), QStringLiteral("/dev/ptmx")})
        .process(102, 1, "/usr/lib/chromium/chromium", {QStringLiteral("socket:[1234]")})
        .process(103, 102, "/usr/lib/chromium/chromium", {QStringLiteral("/dev/null")})
        .process(110, 1, "/usr/share/code/code", {QStringLiteral("/dev/null")})
        .process(111, 110, "/usr/share/code/code", {})
        .process(112, 111, "/usr/bin/node", {QStringLiteral("/dev/pts/ptmx")})
        .process(120, 1, "/usr/bin/gedit", {QStringLiteral("/dev/null")})
        .process(121, 120, "/usr/bin/bash", {QStringLiteral("/dev/pts/3")})
        .process(122, 120, "/usr/bin/sudo", {}, false)
        .process(130, 1, nullptr, {QStringLiteral("/dev/null")})
        .comm(130, "Konsole")
        .process(131, 1, nullptr, {QStringLiteral("/dev/null")})
        .process(140, 1, "/usr/bin/gedit", {}, false);
    const TerminalProcessCheck check(table.root());
    struct Case {
        qint32 pid;
        bool terminal;
        const char* why;
    };
    // Doubt about the process itself counts as a terminal: unreadable descriptors, no readable
    // name, or no process at all. Doubt about a child does not, so 140 is true while 120 is false
    // despite its unreadable child 122.
    const Case cases[] = {
        {100, true, "a known emulator"},
        {101, true, "holds a pseudo-terminal master (an emulator written in Python)"},
        {102, false, "a browser"},
        {110, true, "a helper three levels down hosts a terminal"},
        {120, false, "a child on the terminal's other side, and one of another user"},
        {130, true, "a known emulator by its command name"},
        {131, true, "neither executable nor command name can be read"},
        {140, true, "its descriptors cannot be read"},
        {199, true, "no such process"},
        {0, true, "no process"},
        {-1, true, "no process"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check.mayBeTerminal(c.pid), c.terminal) << c.pid << ": " << c.why;
    }
}

TEST(TerminalProcessTest, ThisProcessBecomesATerminalWhileItHoldsAMaster)
{
    // Without a root argument the check looks at the real process table, so this test needs the
    // running system's own entries.
    const TerminalProcessCheck check;
    const qint32 self = static_cast<qint32>(getpid());
    EXPECT_FALSE(check.mayBeTerminal(self));
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_TRUE(check.mayBeTerminal(self));
    close(master);
    // The same object must change its answer back after the close, so a result may not be
    // remembered between calls.
    EXPECT_FALSE(check.mayBeTerminal(self));
}

// Editors whose Control-C is a command of their own, by executable, by
// command name or by the program the user started (an alternatives link).
TEST(TerminalProcessTest, TellsEditorsWhoseControlCIsACommand)
{
    FakeProcessTable table;
    table.process(1, 0, "/sbin/init")
        .process(200, 1, "/usr/bin/emacs-gtk")
        .process(201, 1, "/usr/bin/emacs-29.1")
        .process(202, 1, "/usr/bin/vim.gtk3")
        .process(203, 1, nullptr)
        .comm(203, "emacs")
        .process(204, 1, "/usr/bin/gedit")
        .process(205, 1, "/usr/bin/emacsen-helper")
        .process(206, 1, "/usr/lib/libreoffice/program/soffice.bin");
    {
        // Written after the table is built, because process() creates folder 205. The first string
        // of the command line names the program as it was started, which here differs from the
        // executable link.
        QFile commandLine(table.root() + QStringLiteral("/205/cmdline"));
        ASSERT_TRUE(commandLine.open(QIODevice::WriteOnly));
        commandLine.write(QByteArray("/usr/bin/gvim") + '\0' + QByteArray("-f") + '\0');
    }
    const TerminalProcessCheck check(table.root());
    struct Case {
        qint32 pid;
        bool command;
        const char* why;
    };
    // A missing process is false here, while the terminal check answers true for one: each
    // question has its own default.
    const Case cases[] = {
        {200, true, "Emacs's GTK build"},
        {201, true, "a versioned Emacs"},
        {202, true, "vim's GTK build"},
        {203, true, "Emacs by its command name"},
        {204, false, "an editor whose Control-C copies"},
        {205, true, "started as gvim"},
        {206, false, "an office suite"},
        {299, false, "no such process"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check.controlCIsCommand(c.pid), c.command) << c.pid << ": " << c.why;
    }
}

// A primary selection owned by a process the application started (vim in
// a terminal) is the application's; one owned by its parent, a sibling or
// a process of another user is not.
TEST(TerminalProcessTest, OwnerProcessesDescendingFromTheApplication)
{
    FakeProcessTable table;
    table.process(1, 0, "/sbin/init")
        .process(300, 1, "/usr/bin/xterm")
        .process(301, 300, "/usr/bin/bash")
        .process(302, 301, "/usr/bin/vim.gtk3")
        .process(310, 1, "/usr/bin/gedit")
        .process(320, 300, "/usr/bin/loop")
        .process(321, 321, "/usr/bin/loop");
    struct Case {
        qint32 owner;
        qint32 application;
        bool accepted;
        const char* why;
    };
    // From 302 the walk goes to 301 and then 300, where it matches. Application 0 has to be
    // refused outright, because init's parent is 0 and a walk to the top would otherwise arrive
    // there. Process 321 names itself as parent, so a walk without a stop would not end.
    const Case cases[] = {
        {302, 300, true, "vim inside the terminal's shell"},
        {301, 300, true, "the terminal's shell"},
        {300, 302, false, "the terminal is vim's parent, not its child"},
        {310, 300, false, "another application"},
        {302, 302, false, "the same process is judged elsewhere"},
        {321, 300, false, "a process that is its own parent ends the walk"},
        {399, 300, false, "no such process"},
        {302, 0, false, "no application"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(processDescendsFrom(c.owner, c.application, table.root()), c.accepted) << c.why;
    }
}

} // namespace
} // namespace tt::platform
