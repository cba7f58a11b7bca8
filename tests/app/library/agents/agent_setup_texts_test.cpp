// What the library's agent cell and the settings say about setting up an
// agent: a statement that does not pass for a button, which Claude is
// reached and how, and what a provider that needs setting up requires.
#include "app/settings/settings_fixture.h"

#include "app/brand/orlin_section_heading.h"
#include "app/library/agents/agent_buttons.h"
#include "app/library/agents/ask_agent_view.h"
#include "app/model/agent_providers/claude/claude_agent_provider.h"
#include "app/settings/settings_support.h"

#include <QTest>
#include <QToolButton>
#include <QToolTip>

namespace tt::test {
namespace {

// Checks the wording shown around agent setup: in the library's agent cell, in the settings and in
// the hand-off dialog. The cell and dialog tests build the widget directly from hand-made state,
// while the settings tests open the settings view through SettingsFixture. Where Claude's route
// matters, a table of cases pairs "terminal", "app" or an empty route with the exact texts
// expected. task() supplies the item the cell and the dialog need.
NotionListItem task()
{
    NotionListItem item;
    item.id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    item.title = QStringLiteral("Fix login");
    return item;
}

TEST(AgentSetupTexts, TheCellWithoutAgentsIsAStatementNotAButton)
{
    QWidget parent;
    AgentButtonState nothingSetUp;
    // Both agents are known but have neither an availability nor a workspace path, so neither
    // counts as set up.
    nothingSetUp.providers = {AIProviderKind::claude, AIProviderKind::codex};
    QWidget* cell = agentCell(task(), nothingSetUp, {}, &parent);
    // QAbstractButton is the base of Qt's push and tool buttons, so no kind of button can slip
    // past this check.
    EXPECT_TRUE(cell->findChildren<QAbstractButton*>().isEmpty());
    const QList<QLabel*> labels = cell->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1) << "no icon beside it that would make it look pressable";
    EXPECT_EQ(labels[0]->text(), QStringLiteral("No AI agent set up"));
    EXPECT_TRUE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[0]->accessibleDescription(),
              QStringLiteral("To hand tasks to Claude or Codex, install it and choose its workspace folder in "
                             "Settings, under AI Assistance"));
    // Yet the keyboard reaches it, and pressing it tells the guidance there,
    // not only to a pointer resting on it.
    EXPECT_NE(labels[0]->focusPolicy() & Qt::TabFocus, 0);
    // The label has to be on screen to take the key press and to place a tooltip.
    parent.show();
    // The tooltip is shared by the whole application, so one left from earlier must not be
    // mistaken for the answer to the key press.
    QToolTip::hideText();
    QTest::keyClick(labels[0], Qt::Key_Space);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), labels[0]->accessibleDescription());
    QToolTip::hideText();
}

TEST(AgentSetupTexts, ClaudeIsOfferedOnlyWhereItCanBeReachedAndSaysWhich)
{
    struct Case {
        const char* name;
        // An empty optional means that no check has been made yet, which is different from a check
        // that found setup to be required.
        std::optional<AIProviderAvailability> availability;
        QString route;
        bool shown;
        QString tooltip;
    };
    const std::vector<Case> cases{
        {"the claude program", AIProviderAvailability::available(), QStringLiteral("terminal"), true,
         QStringLiteral("Send this task to Claude Code in a terminal after confirmation")},
        {"the desktop app", AIProviderAvailability::available(), QStringLiteral("app"), true,
         QStringLiteral("Send this task to the Claude desktop app after confirmation")},
        {"neither installed",
         AIProviderAvailability::setupRequired(QStringLiteral("Install Claude Code (the claude program) or the Claude "
                                                              "desktop app to hand tasks to Claude.")),
         QString(), false, {}},
        {"not checked yet", std::nullopt, QString(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentButtonState state;
        state.providers = {AIProviderKind::claude, AIProviderKind::codex};
        // Only Claude gets a workspace, so a start button found in the cell must be Claude's. As
        // the path is the same in each case, the availability alone decides whether the button is
        // there.
        state.workspacePaths[AIProviderKind::claude] = QStringLiteral("/work");
        // Takes the name from the provider's own presentation, so the tooltip is tested with the
        // words the provider supplies: the "terminal" route ends up as "Claude Code in a
        // terminal".
        state.reachNames[AIProviderKind::claude] = ClaudeAgentProvider::presentationFor(c.route).reachName;
        // An unchecked agent gets no entry in the map at all, which is how the state tells it from
        // one that answered.
        if (c.availability)
            state.aiProviderAvailability.emplace(AIProviderKind::claude, *c.availability);
        EXPECT_EQ(isProviderSetUp(AIProviderKind::claude, state), c.shown);
        QWidget parent;
        QWidget* cell = agentCell(task(), state, {}, &parent);
        auto* start = cell->findChild<QToolButton*>(QStringLiteral("startAgent"));
        // Stops the test on a mismatch; after it, `start` is null exactly in the cases that expect
        // no button, which have no tooltip to compare.
        ASSERT_EQ(start != nullptr, c.shown);
        if (start) {
            EXPECT_EQ(start->toolTip(), c.tooltip);
        }
    }
}

TEST(AgentSetupTexts, SettingsSayWhatIsRequiredAndWhichClaudeIsReached)
{
    struct Case {
        const char* name;
        AIProviderAvailability claude;
        QString route;
        QString status;
    };
    const std::vector<Case> cases{
        {"neither installed",
         AIProviderAvailability::setupRequired(QStringLiteral("Install Claude Code (the claude program) or the Claude "
                                                              "desktop app to hand tasks to Claude.")),
         QString(),
         QStringLiteral("Claude: Setup required — Install Claude Code (the claude program) or the Claude desktop app "
                        "to hand tasks to Claude.")},
        {"the claude program", AIProviderAvailability::available(), QStringLiteral("terminal"),
         QStringLiteral("Claude: Available and set up (Claude Code in a terminal)")},
        {"the desktop app", AIProviderAvailability::available(), QStringLiteral("app"),
         QStringLiteral("Claude: Available and set up (the Claude desktop app)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that no answer, session or saved path carries over to
        // the next.
        SettingsFixture f;
        QTemporaryDir folder;
        // The answer, the route, the session and the workspace path are all set before open(), so
        // the view finds them in place when it is built.
        f.claude->availabilityAnswer = c.claude;
        f.claude->route = c.route;
        f.authClient->storedSession = account(1);
        f.defaults->setValue(QStringLiteral("orlin.claudeWorkspacePath"), folder.path());
        f.open();
        EXPECT_EQ(f.find<settings::SymbolLabel>("providerStatus")->text(), c.status);
        // The destination is named as the status names the route.
        EXPECT_EQ(f.find<QComboBox>("startChoicePicker")->itemText(0),
                  c.route == QLatin1String("terminal") ? "Claude Code (terminal)" : "Claude Code (app)");
    }
}

TEST(AgentSetupTexts, TheCoworkNoteSaysOnlyWhatHappens)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    f.open();
    auto* picker = f.find<QComboBox>("startChoicePicker");
    // Index 1 is the second destination. Setting it does not emit activated(), so the signal is
    // sent by hand, as a user's choice would send it.
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    const QString note = f.text(QStringLiteral("startChoiceNote"));
    EXPECT_FALSE(note.contains(QStringLiteral("automatically"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("presses Start task once Claude enables it"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("otherwise press Start task in Claude"))) << note.toStdString();
    // The section names the program's agents.
    QStringList subtitles;
    // The whole settings view holds headings of several sections, and a heading may have no
    // subtitle label, so the texts are gathered and searched for the one expected.
    for (auto* heading : f.view->findChildren<OrlinSectionHeading*>())
        if (heading->subtitleLabel())
            subtitles << heading->subtitleLabel()->text();
    EXPECT_TRUE(subtitles.contains(QStringLiteral("Configure Claude and Codex for AI task handoffs")))
        << subtitles.join(u'|').toStdString();
}

TEST(AgentSetupTexts, TheHandoffDialogSaysWhereClaudeCodeRuns)
{
    struct Case {
        const char* name;
        QString route;
        QString destination, notice, start;
    };
    const std::vector<Case> cases{
        {"in a terminal", QStringLiteral("terminal"), QStringLiteral("Claude Code (terminal)"),
         QStringLiteral("Claude Code starts in a terminal in the workspace with this task as its first message. "
                        "Continue it there; its progress comes back to this task."),
         QStringLiteral("Start in a terminal")},
        {"in the desktop app", QStringLiteral("app"), QStringLiteral("Claude Code (app)"),
         QStringLiteral("Confirm the workspace and send the draft in the Claude app. Add any attachments there and "
                        "track progress in Claude."),
         QStringLiteral("Open in the Claude app")},
    };
    // One real folder serves both cases, since the workspace has no part in the texts compared.
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AskAgentActions actions;
        // Copies the route into the callback, so it does not depend on the loop's variable. The
        // other actions stay unset, as this test reads the dialog without starting a task.
        actions.presentation = [route = c.route] { return ClaudeAgentProvider::presentationFor(route); };
        AskAgentView view(task(), AIProviderKind::claude, folder.path(), QStringLiteral("desktopCode"), actions);
        EXPECT_EQ(view.destinationName(), c.destination);
        auto* picker = view.findChild<QComboBox*>(QStringLiteral("destinationPicker"));
        ASSERT_NE(picker, nullptr);
        // "desktopCode" is the destination passed in, and the picker lists it first, so this entry
        // and the dialog's destination name must agree.
        EXPECT_EQ(picker->itemText(0), c.destination);
        EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("desktopNotice"))->text(), c.notice);
        EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("startButton"))->text(), c.start);
    }
}

} // namespace
} // namespace tt::test
