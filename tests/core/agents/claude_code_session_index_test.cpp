#include "core/agents/claude_code_session_index.h"
#include "support/fs_helpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using tt::test::writeFile;

namespace {

const QString fixtures = QStringLiteral(CLAUDE_FIXTURES "/claude_code_projects");

QByteArray assistantLine(const QString& text)
{
    return QByteArray(R"({"type":"assistant","message":{"content":[{"type":"text","text":")") + text.toUtf8() + "\"}]}}\n";
}

// A line of exactly `size` bytes (line feed included) that decodes as an
// object without assistant text.
QByteArray paddingLine(qsizetype size)
{
    const QByteArray head = R"({"type":"progress","pad":")";
    const QByteArray tail = "\"}\n";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

} // namespace

TEST(ClaudeCodeSessionIndex, DefaultProjectsRootIsUnderHome)
{
    EXPECT_EQ(ClaudeCodeSessionIndex::defaultProjectsRoot(), QDir::homePath() + QStringLiteral("/.claude/projects"));
}

TEST(ClaudeCodeSessionIndex, DiscoversEachWorkingDirectoryOnce)
{
    QStringList paths = ClaudeCodeSessionIndex::discoverProjectPaths(fixtures);
    // Listing order is the file system's; only membership and uniqueness are fixed.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/work/alpha"), QStringLiteral("/work/gamma")}));
    EXPECT_TRUE(ClaudeCodeSessionIndex::discoverProjectPaths(fixtures + QStringLiteral("/missing")).isEmpty());
    EXPECT_TRUE(ClaudeCodeSessionIndex::discoverProjectPaths(fixtures + QStringLiteral("/loose-file.jsonl")).isEmpty());
}

TEST(ClaudeCodeSessionIndex, TranscriptLookup)
{
    EXPECT_EQ(ClaudeCodeSessionIndex::transcriptURL(QStringLiteral("33333333-3333-4333-8333-333333333333"), fixtures),
              fixtures + QStringLiteral("/-work-gamma/33333333-3333-4333-8333-333333333333.jsonl"));
    const QString absent[] = {
        QStringLiteral("55555555-5555-4555-8555-555555555555"), // only in a hidden folder
        QStringLiteral("loose-file"),                           // lies in the root, not in a project
        QStringLiteral("77777777-7777-4777-8777-777777777777"),
        QStringLiteral("../-work-gamma/33333333-3333-4333-8333-333333333333"), // would leave the project folder
        QStringLiteral(".."),
        QString(),
    };
    for (const QString& id : absent)
        EXPECT_EQ(ClaudeCodeSessionIndex::transcriptURL(id, fixtures), std::nullopt) << id.toStdString();
}

TEST(ClaudeCodeSessionIndex, ReconciledProgressFromFixtures)
{
    const std::pair<const char*, std::optional<TaskProgress>> cases[] = {
        // later lines without usable text (tool use only, string content,
        // an item without type, a cut-off last line) leave the marked reply
        {"11111111-1111-4111-8111-111111111111", TaskProgress::completed},
        // a side conversation's reply after the main one is the last reply
        {"22222222-2222-4222-8222-222222222222", TaskProgress::failed},
        {"33333333-3333-4333-8333-333333333333", TaskProgress::waiting},
        {"66666666-6666-4666-8666-666666666666", TaskProgress::waiting},
        // a transcript that is not there (only in a hidden folder, or
        // nowhere) tells nothing: unknown, never failed
        {"55555555-5555-4555-8555-555555555555", std::nullopt},
        {"00000000-0000-4000-8000-000000000000", std::nullopt},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(ClaudeCodeSessionIndex::reconciledProgress(QString::fromLatin1(id), fixtures), expected) << id;
    // Nor does a projects folder that is gone.
    EXPECT_EQ(ClaudeCodeSessionIndex::reconciledProgress(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                                         fixtures + QStringLiteral("/missing")),
              std::nullopt);
}

TEST(ClaudeCodeSessionIndex, NewestTranscriptWithAWorkingDirectoryDecides)
{
    QTemporaryDir root;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The newest names no directory in its head window; the next-newest does.
    writeFile(root.filePath(QStringLiteral("p/a.jsonl")),
          paddingLine(ClaudeCodeSessionIndex::headWindow) + R"({"cwd":"/late"})" "\n", now);
    writeFile(root.filePath(QStringLiteral("p/b.jsonl")), R"({"cwd":"/middle"})" "\n", now.addSecs(-60));
    writeFile(root.filePath(QStringLiteral("p/c.jsonl")), R"({"cwd":"/oldest"})" "\n", now.addSecs(-120));
    // A folder whose only directory lies beyond the head window has none.
    writeFile(root.filePath(QStringLiteral("q/a.jsonl")),
          paddingLine(ClaudeCodeSessionIndex::headWindow - 10) + R"({"cwd":"/cut"})" "\n");
    EXPECT_EQ(ClaudeCodeSessionIndex::discoverProjectPaths(root.path()), QStringList{QStringLiteral("/middle")});
}

TEST(ClaudeCodeSessionIndex, TailWindowBoundaries)
{
    const QByteArray marked = assistantLine(QStringLiteral("<!-- TACKTROVE_TASK_STATUS: COMPLETED -->"));
    struct Case {
        const char* name;
        QByteArray bytes;
        TaskProgress expected;
    };
    const qint64 window = ClaudeCodeSessionIndex::tailWindow;
    const Case cases[] = {
        // exactly the window: read whole, the first line counts
        {"exact", marked + paddingLine(window - marked.size()), TaskProgress::completed},
        // one byte more: the window starts at the second byte, its first
        // (partial) line is dropped
        {"one-more", marked + paddingLine(window - marked.size() + 1), TaskProgress::waiting},
        // 600,000 bytes whose window begins exactly at a line start: that line is dropped too
        {"aligned", paddingLine(600000 - window) + marked + paddingLine(window - marked.size()), TaskProgress::waiting},
        // the reply inside the window, after the dropped first line
        {"inside", paddingLine(600000 - 1000) + marked + paddingLine(1000 - marked.size()), TaskProgress::completed},
        // two empty text items join to a line feed, which replaces the earlier reply
        {"empty-items", marked + R"({"type":"assistant","message":{"content":[{"type":"text","text":""},{"type":"text","text":""}]}})",
         TaskProgress::waiting},
        {"empty-file", QByteArray(), TaskProgress::waiting},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        writeFile(root.filePath(QStringLiteral("proj/s.jsonl")), c.bytes);
        EXPECT_EQ(ClaudeCodeSessionIndex::reconciledProgress(QStringLiteral("s"), root.path()), c.expected) << c.name;
    }
}
