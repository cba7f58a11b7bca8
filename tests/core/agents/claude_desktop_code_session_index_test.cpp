#include "core/agents/claude_desktop_code_session_index.h"
#include "support/fs_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;
using tt::test::writeFile;

namespace {

const QString sessions = QStringLiteral(CLAUDE_FIXTURES "/claude_desktop_sessions");
const QString projects = QStringLiteral(CLAUDE_FIXTURES "/claude_desktop_projects");

QString record(int n)
{
    return QStringLiteral("AAAAAAAA-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString link(int session)
{
    return QStringLiteral("claude://claude.ai/epitaxy/local_11111111-0000-4000-8000-00000000000%1").arg(session);
}

QHash<QString, QString> texts(const QHash<QString, Url>& result)
{
    QHash<QString, QString> out;
    for (auto it = result.begin(); it != result.end(); ++it)
        out.insert(it.key(), it.value().text());
    return out;
}

QByteArray userLine(const QString& recordID)
{
    return "{\"type\":\"user\",\"message\":{\"content\":\"TackTrove task details:\\n- TackTrove record ID: " + recordID.toUtf8()
        + "\\n- Agent: Claude Code\"}}\n";
}

} // namespace

TEST(ClaudeDesktopCodeSessionIndex, ConversationLinks)
{
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("local_0a1b2c3d-0000-4000-8000-00000000abcd"),
         QStringLiteral("claude://claude.ai/epitaxy/local_0a1b2c3d-0000-4000-8000-00000000abcd")},
        {QStringLiteral("local_0A1B2C3D-0000-4000-8000-00000000ABCD"),
         QStringLiteral("claude://claude.ai/epitaxy/local_0A1B2C3D-0000-4000-8000-00000000ABCD")},
        {QStringLiteral("LOCAL_0a1b2c3d-0000-4000-8000-00000000abcd"), std::nullopt},
        {QStringLiteral("local_not-a-uuid"), std::nullopt},
        {QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"), std::nullopt},
        {QStringLiteral("local_0a1b2c3d-0000-4000-8000-00000000abcd/../x"), std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        const auto url = ClaudeDesktopCodeSessionIndex::conversationURL(id);
        EXPECT_EQ(url ? std::optional<QString>(url->text()) : std::nullopt, expected) << id.toStdString();
    }
}

TEST(ClaudeDesktopCodeSessionIndex, FindsSessionsInFixtures)
{
    QStringList wanted;
    for (int n = 1; n <= 11; ++n)
        wanted.append(record(n).toLower()); // asked in lower case, answered in upper case
    const QHash<QString, QString> expected{
        {record(1), link(1)}, // newest of the two sessions that carry it
        {record(3), link(1)}, // the same session answers a second record (content blocks)
        {record(2), link(3)}, // no stamp ranks before a negative one; empty line after the header is fine
        // 4: side chain and assistant lines only; 5: another agent; 6: ".JSON";
        // 7: cliSessionId no UUID; 8: one folder level only; 9: fractional stamp;
        // 10: a line of blanks after the header; 11: trailing blank after the UUID
    };
    EXPECT_EQ(texts(ClaudeDesktopCodeSessionIndex::conversations(wanted, sessions, projects)), expected);
}

TEST(ClaudeDesktopCodeSessionIndex, NothingWantedReadsNothing)
{
    // An unreadable root would be fine too; an empty or malformed list never lists it.
    EXPECT_TRUE(ClaudeDesktopCodeSessionIndex::conversations({}, sessions, projects).isEmpty());
    EXPECT_TRUE(ClaudeDesktopCodeSessionIndex::conversations({QString(), QStringLiteral("x")}, sessions, projects).isEmpty());
    EXPECT_TRUE(ClaudeDesktopCodeSessionIndex::conversations({record(1)}, sessions + QStringLiteral("/missing"), projects)
                    .isEmpty());
    EXPECT_TRUE(ClaudeDesktopCodeSessionIndex::conversations({record(1)}, sessions, projects + QStringLiteral("/missing"))
                    .isEmpty());
}

TEST(ClaudeDesktopCodeSessionIndex, ReadsAreBounded)
{
    QTemporaryDir root;
    const QString sessionsRoot = root.filePath(QStringLiteral("sessions"));
    const QString projectsRoot = root.filePath(QStringLiteral("projects"));
    const qint64 window = ClaudeDesktopCodeSessionIndex::readWindow;
    // Session 1: its JSON runs past the window (a long unknown field) and is ignored.
    writeFile(sessionsRoot + QStringLiteral("/a/b/local_22222222-0000-4000-8000-000000000001.json"),
          R"({"sessionId":"local_22222222-0000-4000-8000-000000000001","cliSessionId":"c2222222-0000-4000-8000-000000000001","pad":")"
              + QByteArray(window, 'x') + "\"}");
    writeFile(projectsRoot + QStringLiteral("/p/c2222222-0000-4000-8000-000000000001.jsonl"), userLine(record(1)));
    // Session 2: one record inside the window, one beyond it, one cut by it.
    writeFile(sessionsRoot + QStringLiteral("/a/b/local_22222222-0000-4000-8000-000000000002.json"),
          R"({"sessionId":"local_22222222-0000-4000-8000-000000000002","cliSessionId":"c2222222-0000-4000-8000-000000000002"})");
    const QByteArray early = userLine(record(2));
    const QByteArray late = userLine(record(3));
    const QByteArray padding = "{\"type\":\"x\",\"pad\":\"" + QByteArray(window - early.size() - 40, 'y') + "\"}\n";
    writeFile(projectsRoot + QStringLiteral("/p/c2222222-0000-4000-8000-000000000002.jsonl"),
          early + padding + userLine(record(4)) + late);
    const auto found = ClaudeDesktopCodeSessionIndex::conversations({record(1), record(2), record(3), record(4)},
                                                                    sessionsRoot, projectsRoot);
    EXPECT_EQ(texts(found), (QHash<QString, QString>{
                                {record(2), QStringLiteral("claude://claude.ai/epitaxy/local_22222222-0000-4000-8000-000000000002")}}));
}
