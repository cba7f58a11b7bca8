/*
 * Exercises SystemClaudeWorkspace against temporary folders laid out like the application
 * directories and /proc, and at the end against real child processes. Its constructor takes a link
 * opener, the application folders, the process folder and a launcher, and each test replaces only
 * the parts it needs. Lookups of the application and its process are checked by writing desktop
 * entries and per-process files first, then asking. Links and launches are caught by callbacks, so
 * nothing is really opened. The last test depends on order: the children must be inspected before
 * they are ended.
 */
#include "core/agents/claude_system_workspace.h"
#include "support/eventually.h"
#include "support/run_task.h"
#include "support/fs_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using tt::test::writeFile;

namespace {

const QString bundle = QStringLiteral("com.anthropic.claudefordesktop");

} // namespace

TEST(ClaudeSystemWorkspace, FindsTheInstalledApplicationAndItsProcess)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("home/applications"));
    const QString second = dir.filePath(QStringLiteral("system/applications"));
    // The first folder exists but holds no entry, so the search has to go on to the second.
    QDir().mkpath(first);
    writeFile(second + QStringLiteral("/claude-desktop.desktop"), "[Desktop Entry]\nExec=/opt/claude %u\n");
    const QString proc = dir.filePath(QStringLiteral("proc"));
    // Two processes match, 900 and 450, and the lower pid is expected. Process 12 is lower still
    // but its name does not match, and "self" matches by name but is not a number.
    writeFile(proc + QStringLiteral("/900/comm"), "claude-desktop\n");
    writeFile(proc + QStringLiteral("/450/comm"), "claude-desktop\n");
    writeFile(proc + QStringLiteral("/12/comm"), "claude\n"); // Claude Code's command line tool, not Desktop
    writeFile(proc + QStringLiteral("/self/comm"), "claude-desktop\n");
    QDir().mkpath(proc + QStringLiteral("/77")); // a process that vanished: no comm

    SystemClaudeWorkspace workspace({}, {first, second}, proc);
    EXPECT_EQ(workspace.applicationPath(bundle), second + QStringLiteral("/claude-desktop.desktop"));
    // The entry is present, yet an id other than Claude's must not lead to it.
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.example.other")), std::nullopt);
    EXPECT_EQ(workspace.runningProcess(bundle), 450);
    // A process folder that does not exist counts as nothing running, not as an error.
    SystemClaudeWorkspace none({}, {first}, dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(none.applicationPath(bundle), std::nullopt);
    EXPECT_EQ(none.runningProcess(bundle), std::nullopt);
}

TEST(ClaudeSystemWorkspace, OpensLinksThroughTheGivenOpener)
{
    QList<QUrl> opened;
    // The opener's answer is what openURL is expected to report, and the captured list shows the
    // link it was given.
    SystemClaudeWorkspace workspace([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    EXPECT_TRUE(workspace.openURL(QStringLiteral("claude://cowork/new?q=a%20b&folder=/p")));
    ASSERT_EQ(opened.size(), 1);
    // Compared fully encoded, so that a space decoded on the way, or a %20 escaped again to %2520,
    // would show.
    EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), QStringLiteral("claude://cowork/new?q=a%20b&folder=/p"));
}

TEST(ClaudeSystemWorkspace, LaunchesTheDesktopEntryWithTheLink)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath(QStringLiteral("claude-desktop.desktop"));
    // The quoted program path contains a space and must stay one word. %U gives way to the link,
    // or to nothing when there is none, %i adds no argument, and the Exec line of the second
    // section must be ignored.
    writeFile(entry, "[Desktop Entry]\nName=Claude\nExec=\"/opt/Claude Desktop/claude\" --flag %U %i\n"
                 "[Desktop Action new]\nExec=/opt/other\n");
    QStringList calls;
    SystemClaudeWorkspace workspace({}, {dir.path()}, QStringLiteral("/proc"), [&](const QString& program, const QStringList& args, const QStringList& environment) {
        // Flattens a launch into one string: the program, its arguments and then the environment,
        // split by bars. Starting without a link gives
        // program|--flag|--force-renderer-accessibility|ACCESSIBILITY_ENABLED=1.
        calls.append(program + QLatin1Char('|') + args.join(QLatin1Char('|')) + QLatin1Char('|') + environment.join(u','));
        return true;
    });
    const QString link = QStringLiteral("claude://claude.ai/epitaxy/local_0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_TRUE(tt::test::runTask(workspace.openURLWithApplication(link, entry)));
    workspace.openApplication(entry);
    // Started with its pages' accessibility on: the switch before the link,
    // the variable in its environment.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("/opt/Claude Desktop/claude|--flag|--force-renderer-accessibility|") +
                                      link + QStringLiteral("|ACCESSIBILITY_ENABLED=1"),
                                  QStringLiteral("/opt/Claude Desktop/claude|--flag|--force-renderer-accessibility|"
                                                 "ACCESSIBILITY_ENABLED=1")}));
    // A desktop entry that cannot be found has to come back as false from the task.
    EXPECT_FALSE(tt::test::runTask(workspace.openURLWithApplication(link, dir.filePath(QStringLiteral("missing.desktop")))));
}

namespace {

// One made-up process. The fields become the comm, exe and cmdline of a process folder, and found
// says whether the lookup should recognise it.
struct ProcessCase {
    const char* name;
    QString commandName;
    QString executable;
    QStringList arguments; // "<entry>" stands for the desktop entry's program
    // Decides what the entry's program file contains: the start of an ELF binary or a shell
    // script.
    bool entryIsBinary;
    bool found;
};

} // namespace

// Claude runs under many names: its own binary, Electron started by a
// wrapper script, an AppImage's mount. It is found by what /proc says of
// each process, not by its command name alone, and never in its helpers.
TEST(ClaudeSystemWorkspace, FindsClaudeByItsExecutableCommandLineAndDesktopEntry)
{
    // A placeholder, because the real path is known only once each case has its temporary folder.
    const QString entryProgram = QStringLiteral("<entry>");
    // Several cases come in pairs that differ in one detail. The entry's program counts as the
    // process's executable when it is a binary but not when it is a script, and the mount named
    // Clock shares only its first letters with the ones that match. The zygote helper carries its
    // --type switch inside the first argument, so looking only at separate arguments would miss
    // it.
    const ProcessCase cases[] = {
        {"its command name", QStringLiteral("claude-desktop"), QStringLiteral("/usr/bin/x"), {QStringLiteral("x")}, false, true},
        {"an executable named after it", QStringLiteral("electron"), QStringLiteral("/opt/x/Claude"),
         {QStringLiteral("/opt/x/Claude")}, false, true},
        {"Electron in its install folder", QStringLiteral("electron"),
         QStringLiteral("/usr/lib/claude-desktop/node_modules/electron/dist/electron"),
         {QStringLiteral("/usr/lib/claude-desktop/node_modules/electron/dist/electron"),
          QStringLiteral("/usr/lib/claude-desktop/app.asar")}, false, true},
        {"an AppImage's mount", QStringLiteral("AppRun"), QStringLiteral("/tmp/.mount_ClaudeQx81/usr/bin/app"),
         {QStringLiteral("/tmp/.mount_ClaudeQx81/usr/bin/app")}, false, true},
        {"a lower-case AppImage's mount", QStringLiteral("AppRun"), QStringLiteral("/tmp/.mount_claudeZ02kq/app"),
         {QStringLiteral("/tmp/.mount_claudeZ02kq/app")}, false, true},
        {"another AppImage's mount", QStringLiteral("AppRun"), QStringLiteral("/tmp/.mount_Clock1Zk/app"),
         {QStringLiteral("/tmp/.mount_Clock1Zk/app")}, false, false},
        {"started as the entry's program", QStringLiteral("chromium"), QStringLiteral("/usr/lib/chromium/chromium"),
         {entryProgram, QStringLiteral("--app=x")}, false, true},
        {"the entry's own binary", QStringLiteral("launcher"), entryProgram, {QStringLiteral("launcher")}, true,
         true},
        {"the entry's script is not its executable", QStringLiteral("launcher"), entryProgram,
         {QStringLiteral("launcher")}, false, false},
        {"its crash reporter", QStringLiteral("chrome_crashpad"), QStringLiteral("/opt/Claude/chrome_crashpad_handler"),
         {QStringLiteral("/opt/Claude/chrome_crashpad_handler"), QStringLiteral("--monitor-self")}, false, false},
        {"a helper with its command line rewritten", QStringLiteral("claude-desktop"),
         QStringLiteral("/opt/Claude/claude-desktop"),
         {QStringLiteral("/opt/Claude/claude-desktop --type=zygote --no-sandbox")}, false, false},
        {"a helper process", QStringLiteral("claude-desktop"), QStringLiteral("/opt/Claude/claude-desktop"),
         {QStringLiteral("/opt/Claude/claude-desktop"), QStringLiteral("--type=renderer")}, false, false},
        {"another Chromium", QStringLiteral("chromium"), QStringLiteral("/usr/lib/chromium/chromium"),
         {QStringLiteral("/usr/lib/chromium/chromium")}, false, false},
        {"a file of that name opened elsewhere", QStringLiteral("vim"), QStringLiteral("/usr/bin/vim"),
         {QStringLiteral("vim"), QStringLiteral("/home/u/claude-desktop/notes.txt")}, false, false},
        {"Claude Code's command-line tool", QStringLiteral("claude"), QStringLiteral("/usr/bin/node"),
         {QStringLiteral("claude")}, false, false},
    };
    for (const ProcessCase& c : cases) {
        // Adds the case's name to any failure in this round, since all cases share the same
        // checks.
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("opt/launcher"));
        // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be
        // read as part of the escape.
        writeFile(program, c.entryIsBinary ? QByteArray("\x7f" "ELF\x02\x01") : QByteArray("#!/bin/sh\nexec x \"$@\"\n"));
        writeFile(dir.filePath(QStringLiteral("applications/claude-desktop.desktop")),
                  "[Desktop Entry]\nExec=" + program.toUtf8() + " %u\n");
        const QString process = dir.filePath(QStringLiteral("proc/100"));
        // Takes its text by value, as replace changes the string in place and the table is const.
        const auto expand = [&](QString text) { return text.replace(entryProgram, program); };
        writeFile(process + QStringLiteral("/comm"), c.commandName.toUtf8() + '\n');
        // A symbolic link may point at a path that does not exist, so the executables named in the
        // table need not be installed. The process folder must be there already, which is why comm
        // is written first.
        ASSERT_TRUE(QFile::link(expand(c.executable), process + QStringLiteral("/exe")));
        QByteArray cmdline;
        // Ends each argument with a zero byte, the form /proc uses; the single argument "launcher"
        // becomes nine bytes.
        for (const QString& argument : c.arguments)
            cmdline += expand(argument).toUtf8() + '\0';
        writeFile(process + QStringLiteral("/cmdline"), cmdline);

        SystemClaudeWorkspace workspace({}, {dir.filePath(QStringLiteral("applications"))},
                                        dir.filePath(QStringLiteral("proc")));
        // The folder is proc/100, so a match has to return exactly that pid.
        EXPECT_EQ(workspace.runningProcess(bundle), c.found ? std::optional<qint64>(100) : std::nullopt);
    }
}

TEST(ClaudeSystemWorkspace, FindsAnEntryUnderAnotherNameByTheLinksItOpens)
{
    QTemporaryDir dir;
    // The file name is not the usual one, so only the claude scheme in MimeType can identify it,
    // and that stands second in the list. The other entry handles "claudeish", which a plain
    // prefix or substring search would wrongly accept.
    writeFile(dir.filePath(QStringLiteral("appimagekit_1f2e-Claude.desktop")),
              "[Desktop Entry]\nExec=/home/u/Claude.AppImage %U\nMimeType=text/plain;x-scheme-handler/claude;\n");
    writeFile(dir.filePath(QStringLiteral("other.desktop")),
              "[Desktop Entry]\nExec=/usr/bin/other %U\nMimeType=x-scheme-handler/claudeish;\n");
    SystemClaudeWorkspace workspace({}, {dir.path()}, dir.filePath(QStringLiteral("proc")));
    EXPECT_EQ(workspace.applicationPath(bundle), dir.filePath(QStringLiteral("appimagekit_1f2e-Claude.desktop")));
}

TEST(ClaudeSystemWorkspace, TellsAccessibleLaunchesAndEndsProcesses)
{
    // Only an empty opener is given; the remaining arguments keep their defaults, because this
    // test looks at real processes.
    SystemClaudeWorkspace workspace({});
    // Starts a real child and hands over its ownership. A QProcess kills a child that is still
    // running when it is destroyed, so a failed check does not leave one sleeping.
    const auto started = [](const QStringList& arguments, const QStringList& environment = {},
                            const QString& program = QStringLiteral("/bin/sh")) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only, so a value may contain further ones:
        // ACCESSIBILITY_ENABLED=1 gives the name and "1".
        for (const QString& variable : environment)
            variables.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        // The children inherit the test's own environment, so the plain one counts as not
        // accessible only if ACCESSIBILITY_ENABLED=1 is not set there already.
        process->setProcessEnvironment(variables);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    };
    // exec makes the shell become sleep under the same pid, so the process that is inspected and
    // ended is the one that sleeps.
    auto plain = started({QStringLiteral("-c"), QStringLiteral("exec sleep 60")});
    // Debian's own interpreter, not a version manager's shim: a shim execs
    // again after it started, and a command line read during that exec is empty.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Python leaves arguments after its -c program alone, so the switch stays in the command line
    // for as long as it sleeps. A shell that execs sleep would lose it, as the new program brings
    // its own command line.
    auto flagged = started({QStringLiteral("-c"), QStringLiteral("import time; time.sleep(60)"),
                            QStringLiteral("--force-renderer-accessibility")},
                           {}, python);
    auto variable = started({QStringLiteral("-c"), QStringLiteral("exec sleep 60")}, {QStringLiteral("ACCESSIBILITY_ENABLED=1")});
    // One that ignores the request to end is ended outright.
    auto stubborn = started({QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 60")});
    // Read as the program reads a running application: once the process
    // shows the program it became (on a busy machine, a moment after the
    // start is reported).
    const auto accessible = [&](const QProcess& process) {
        return tt::test::eventually([&] { return workspace.startedWithAccessibility(process.processId()); });
    };
    EXPECT_FALSE(workspace.startedWithAccessibility(plain->processId()));
    EXPECT_TRUE(accessible(*flagged));
    EXPECT_TRUE(accessible(*variable));
    // Far above the highest pid Linux hands out, so no such process can exist and the answer must
    // be false.
    EXPECT_FALSE(workspace.startedWithAccessibility(999999999));

    for (QProcess* process : {plain.get(), flagged.get(), variable.get(), stubborn.get()}) {
        // Each child must be reported as ended, including the stubborn one: a signal ignored by
        // the shell stays ignored after exec, so its sleep does not react to TERM either.
        EXPECT_TRUE(tt::test::runTask(workspace.quit(process->processId())));
        // The state is checked first because waitForFinished returns false for a process that has
        // already finished.
        EXPECT_TRUE(process->state() == QProcess::NotRunning || process->waitForFinished(5000));
    }
    EXPECT_EQ(plain->exitStatus(), QProcess::CrashExit); // ended by its signal
    // Process 1 is not one of the children started here, and the attempt to quit it must be
    // reported as failed.
    EXPECT_FALSE(tt::test::runTask(workspace.quit(1)));
}
