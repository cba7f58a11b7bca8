/*
 * Checks how TerminalProcessCheck decides whether a process may be a terminal, first against an
 * invented process table in a temporary folder, then against the test program itself. The table is
 * built by chained calls, its root is handed to the check, and a list of cases compares the
 * answers. The rule they pin down is caution: what cannot be read counts as a possible terminal,
 * and only readable evidence gives a no.
 */
#include "platform/common/terminal_process.h"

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
    FakeProcessTable() { EXPECT_TRUE(dir_.isValid()); }

    QString root() const { return dir_.path(); }

    // A null executable leaves out the exe link and descriptorsReadable = false leaves out the fd
    // folder, which stand for entries that cannot be read. An empty descriptor list is different:
    // the fd folder exists and holds nothing.
    FakeProcessTable& process(qint32 pid, qint32 parent, const char* executable, QStringList descriptors = {},
                              bool descriptorsReadable = true)
    {
        const QString base = dir_.filePath(QString::number(pid));
        QDir().mkpath(base);
        if (executable) {
            QFile::link(QString::fromUtf8(executable), base + QStringLiteral("/exe"));
        }
        QFile stat(base + QStringLiteral("/stat"));
        EXPECT_TRUE(stat.open(QIODevice::WriteOnly));
        // The name holds spaces and nested parentheses, so the parent's number is found only by a
        // reader that looks past the last closing parenthesis.
        stat.write(QStringLiteral("%1 (odd (name) here) S %2 1 1 0 -1\n").arg(pid).arg(parent).toUtf8());
        if (descriptorsReadable) {
            QDir().mkpath(base + QStringLiteral("/fd"));
            int fd = 0;
            for (const QString& target : descriptors) {
                // The links may dangle, since only their target text matters. Process 101 gets
                // fd/0 to /dev/null and fd/1 to /dev/ptmx.
                QFile::link(target, base + QStringLiteral("/fd/") + QString::number(fd++));
            }
        }
        return *this;
    }

    // Call after process() for the same pid: opening the file does not create its folder.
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
    const TerminalProcessCheck check;
    const qint32 self = static_cast<qint32>(getpid());
    EXPECT_FALSE(check.mayBeTerminal(self));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The same check object must now answer differently, so it may not keep its earlier result.
    EXPECT_TRUE(check.mayBeTerminal(self));
    close(master);
    EXPECT_FALSE(check.mayBeTerminal(self));
}

} // namespace
} // namespace tt::platform
