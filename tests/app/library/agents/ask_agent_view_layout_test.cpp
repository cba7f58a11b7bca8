// The hand-off dialog as drawn: the instruction box keeps its whole frame,
// its bottom edge included, for each agent and after a failed start has
// added its message. Each drawing is kept as a picture beside the test's
// output.
#include "app/library/agents/ask_agent_view.h"
#include "app/model/agent_providers/claude/claude_agent_provider.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tt {
namespace {

NotionListItem task()
{
    NotionListItem item;
    item.id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    item.title = QStringLiteral("Fix login");
    item.notes = QStringLiteral("The form forgets the user name.");
    return item;
}

AskAgentActions actions()
{
    AskAgentActions actions;
    actions.loadWorkspaceFolders = [](AIProviderKind) -> QCoro::Task<void> { co_return; };
    actions.includeWorkspaceFolder = [](QString, AIProviderKind) {};
    actions.askAI = [](NotionListItem, AIProviderKind, QString, QString, QString) -> QCoro::Task<bool> {
        co_return false;
    };
    actions.statusMessage = [] {
        return std::optional<QString>(QStringLiteral("Choose an existing workspace folder before starting the AI task. "
                                                     "The folder was moved or deleted after it was saved."));
    };
    actions.presentation = [] { return ClaudeAgentProvider::presentationFor(QStringLiteral("terminal")); };
    return actions;
}

// How far the colour of `a` is from `b`, summed over the channels.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

TEST(AskAgentViewLayout, TheInstructionBoxKeepsItsWholeFrame)
{
    struct Case {
        const char* name;
        AIProviderKind provider;
        bool failedStart;
    };
    const std::vector<Case> cases{
        {"codex", AIProviderKind::codex, false},
        {"claude", AIProviderKind::claude, false},
        {"claude-failed-start", AIProviderKind::claude, true},
    };
    const QString pictures = QStringLiteral(TT_AGENT_SCREENSHOTS);
    QDir().mkpath(pictures);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        AskAgentActions given = actions();
        if (c.provider != AIProviderKind::claude)
            given.presentation = nullptr;
        AskAgentView view(task(), c.provider, folder.path(), QStringLiteral("desktopCode"), std::move(given));
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("instructionEditor"));
        ASSERT_NE(editor, nullptr);
        if (c.failedStart) {
            view.start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.launchError().has_value(); }));
        }
        QCoreApplication::processEvents();

        // Every widget around the box leaves room for all of it.
        for (QWidget* around = editor->parentWidget(); around; around = around->parentWidget()) {
            const QRect box(editor->mapTo(around, QPoint(0, 0)), editor->size());
            EXPECT_TRUE(around->rect().contains(box))
                << around->metaObject()->className() << " " << around->objectName().toStdString() << " cuts the box";
            if (around == &view)
                break;
        }

        // Drawn: the frame's bottom edge stands out from what lies under the box.
        const QImage picture = view.grab().toImage();
        picture.save(pictures + QStringLiteral("/ask-agent-") + QLatin1String(c.name) + QStringLiteral(".png"));
        const qreal scale = picture.devicePixelRatio();
        const QRect box(editor->mapTo(&view, QPoint(0, 0)), editor->size());
        const int x = int((box.left() + box.width() / 2) * scale);
        const int inside = int((box.bottom() - 4) * scale);
        const int below = int((box.bottom() + 4) * scale);
        int strongest = 0;
        for (int y = int((box.bottom() - 2) * scale); y <= int((box.bottom() + 1) * scale); ++y)
            strongest = std::max(strongest, distance(picture.pixel(x, y), picture.pixel(x, below)));
        EXPECT_GT(strongest, 24) << "no bottom edge drawn";
        EXPECT_LE(distance(picture.pixel(x, inside), picture.pixel(x, inside - 4)), 24)
            << "the box's inside is one plain area";
    }
}

} // namespace
} // namespace tt
