#include "core/agents/claude_system_workspace.h"
#include "support/run_task.h"
#include "support/fs_helpers.h"

#include <QDir>
#include <QFile>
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
    QDir().mkpath(first);
    writeFile(second + QStringLiteral("/claude-desktop.desktop"), "[Desktop Entry]\nExec=/opt/claude %u\n");
    const QString proc = dir.filePath(QStringLiteral("proc"));
    writeFile(proc + QStringLiteral("/900/comm"), "claude-desktop\n");
    writeFile(proc + QStringLiteral("/450/comm"), "claude-desktop\n");
    writeFile(proc + QStringLiteral("/12/comm"), "claude\n"); // Claude Code's command line tool, not Desktop
    writeFile(proc + QStringLiteral("/self/comm"), "claude-desktop\n");
    QDir().mkpath(proc + QStringLiteral("/77")); // a process that vanished: no comm

    SystemClaudeWorkspace workspace({}, {first, second}, proc);
    EXPECT_EQ(workspace.applicationPath(bundle), second + QStringLiteral("/claude-desktop.desktop"));
    EXPECT_EQ(workspace.applicationPath(QStringLiteral("com.example.other")), std::nullopt);
    EXPECT_EQ(workspace.runningProcess(bundle), 450);
    SystemClaudeWorkspace none({}, {first}, dir.filePath(QStringLiteral("missing")));
    EXPECT_EQ(none.applicationPath(bundle), std::nullopt);
    EXPECT_EQ(none.runningProcess(bundle), std::nullopt);
}

TEST(ClaudeSystemWorkspace, OpensLinksThroughTheGivenOpener)
{
    QList<QUrl> opened;
    SystemClaudeWorkspace workspace([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    EXPECT_TRUE(workspace.openURL(QStringLiteral("claude://cowork/new?q=a%20b&folder=/p")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), QStringLiteral("claude://cowork/new?q=a%20b&folder=/p"));
}

TEST(ClaudeSystemWorkspace, LaunchesTheDesktopEntryWithTheLink)
{
    QTemporaryDir dir;
    const QString entry = dir.filePath(QStringLiteral("claude-desktop.desktop"));
    writeFile(entry, "[Desktop Entry]\nName=Claude\nExec=\"/opt/Claude Desktop/claude\" --flag %U %i\n"
                 "[Desktop Action new]\nExec=/opt/other\n");
    QStringList calls;
    SystemClaudeWorkspace workspace({}, {dir.path()}, QStringLiteral("/proc"), [&](const QString& program, const QStringList& args) {
        calls.append(program + QLatin1Char('|') + args.join(QLatin1Char('|')));
        return true;
    });
    const QString link = QStringLiteral("claude://claude.ai/epitaxy/local_0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_TRUE(tt::test::runTask(workspace.openURLWithApplication(link, entry)));
    workspace.openApplication(entry);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("/opt/Claude Desktop/claude|--flag|") + link,
                                  QStringLiteral("/opt/Claude Desktop/claude|--flag")}));
    EXPECT_FALSE(tt::test::runTask(workspace.openURLWithApplication(link, dir.filePath(QStringLiteral("missing.desktop")))));
}
