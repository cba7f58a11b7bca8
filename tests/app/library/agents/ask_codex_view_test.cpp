/*
 * Builds the ask dialog around fake actions that write what they are given into the fixture, then
 * drives it through child widgets found by object name and checks texts, enabled states and
 * recorded calls. make() does the wiring, and its lambdas read the fixture's members when they
 * run, so a test sets chosen, status, askResult, askThrows or answerGate before the step that uses
 * them. Starting runs a coroutine, which is why tests give the event loop a turn before they look
 * at the outcome. The lambdas hold the fixture's address, so a view must not outlive its test.
 */
#include "app/library/agents/ask_agent_view.h"
#include "app/model/agent_providers/claude/claude_agent_provider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimeZone>

using namespace tt;

namespace {

// The fixed id carries expectations: its last eight digits, E82C3301, give the short form
// TACK-E82C3301 that a test looks for. Since each call returns the same id, task().id can serve as
// the expected value later in a test.
NotionListItem task(QString title = QStringLiteral("Fix login"), QString notes = QString())
{
    NotionListItem item;
    item.id = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    item.title = std::move(title);
    item.notes = std::move(notes);
    return item;
}

// Keeps the arguments of one askAI call. make() fills it by position, so the order of the fields
// must match the order of that lambda's parameters.
struct AskCall {
    NotionListItem item;
    AIProviderKind provider;
    QString instruction;
    QString path;
    QString destination;
};

// GoogleTest makes a new fixture for each test, so the recordings start empty and the temporary
// folder is fresh. A test that loops over cases shares them between rounds and has to reset what
// it counts.
class AskCodexViewTest : public ::testing::Test {
protected:
    // Returns a view that is built but not shown. A test that needs key events, focus or real
    // visibility calls show() itself.
    std::unique_ptr<AskAgentView> make(NotionListItem item, AIProviderKind provider, QString saved,
                                       QString destination = QStringLiteral("desktopCode"))
    {
        AskAgentActions actions;
        // Finishes at once and records only the provider. It does not touch the loading state, so
        // a test that wants the busy indicator sets that through setLoadingWorkspaceFolders.
        actions.loadWorkspaceFolders = [this](AIProviderKind kind) -> QCoro::Task<void> {
            loads.push_back(kind);
            co_return;
        };
        actions.includeWorkspaceFolder = [this](QString path, AIProviderKind kind) { included.emplace_back(path, kind); };
        // The parameters are taken by value so that they live in the coroutine's frame while it
        // waits on the gate. A reference could dangle by the time the coroutine resumes.
        actions.askAI = [this](NotionListItem i, AIProviderKind p, QString in, QString path,
                               QString d) -> QCoro::Task<bool> {
            // Recorded before the wait and before the throw, so a start that hangs or fails still
            // counts as one call.
            calls.push_back({i, p, in, path, d});
            if (answerGate) {
                co_await qCoro(answerGate.data(), &QAbstractButton::clicked);
            }
            // Read after the gate has opened, like askResult below. The throw wins over the
            // result: with both set to fail, the view gets an exception and not false.
            if (askThrows) {
                throw std::runtime_error("boom");
            }
            co_return askResult;
        };
        // Asks for the status when called, so a test may change it after the view is built. An
        // empty status makes the view fall back on its own error text.
        actions.statusMessage = [this] { return status; };
        // Only Claude gets a presentation here. For the other providers the action stays unset,
        // and the view must still form its texts, such as "Start in Codex".
        if (provider == AIProviderKind::claude)
            actions.presentation = [] { return ClaudeAgentProvider::presentationFor(QString()); };
        actions.cancelAskAI = [this](QString itemID) { withdrawn.push_back(itemID); };
        auto view = std::make_unique<AskAgentView>(std::move(item), provider, std::move(saved), destination,
                                                   std::move(actions));
        // Takes the place of the folder panel, so no modal dialog blocks the test. Returning an
        // empty optional plays the user who cancels.
        view->setFolderChooser([this](QWidget*, const FolderPanelRequest& request) {
            requests.push_back(request);
            return chosen;
        });
        return view;
    }

    // A missing widget is reported by name, but null is still returned, as EXPECT does not stop
    // the test. Where absence is a permitted result, tests call findChild directly instead.
    template <typename T = QLabel>
    static T* find(AskAgentView& view, const char* name)
    {
        T* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Asks whether the widget would be visible once its window is, so it gives an answer for views
    // that were never shown. Null counts as not shown.
    static bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

    // Joins each entry's text and data as "text=data", so one comparison covers both along with
    // the order. An entry without a path ends in the equals sign, as in "Choose a folder=".
    static QStringList pickerEntries(AskAgentView& view)
    {
        auto* picker = find<QComboBox>(view, "workspacePicker");
        QStringList entries;
        for (int i = 0; i < picker->count(); ++i) {
            entries << picker->itemText(i) + "=" + picker->itemData(i).toString();
        }
        return entries;
    }

    // Lets the wording of a rich text label be compared apart from its markup.
    static QString plain(const QString& html)
    {
        QTextDocument document;
        document.setHtml(html);
        return document.toPlainText();
    }

    // A real folder, because the view checks that the workspace exists on disk before it allows a
    // start.
    QTemporaryDir dir;
    // One entry for each request to load projects, so its size tells how often the view asked.
    std::vector<AIProviderKind> loads;
    std::vector<std::pair<QString, AIProviderKind>> included;
    std::vector<AskCall> calls;
    std::vector<FolderPanelRequest> requests;
    // What the folder panel answers; empty stands for a cancelled panel.
    std::optional<QString> chosen;
    std::optional<QString> status;
    bool askResult = true;
    bool askThrows = false;
    // While set, the start waits until it is clicked.
    QPointer<QPushButton> answerGate;
    // The item ids passed to cancelAskAI, in the order they came.
    QStringList withdrawn;
};

// The destination matters for Claude alone: Codex given "cowork" is still named Codex, and a
// provider of none with "desktopCode" is still None.
TEST_F(AskCodexViewTest, TextsFollowProviderAndDestination)
{
    // The three flags differ in kind: footerNote and picker say whether the widget exists at all,
    // desktopNotice whether an existing widget is shown.
    struct Case {
        AIProviderKind provider;
        QString destination;
        QString destinationName, title, start;
        bool footerNote, picker, desktopNotice;
    };
    const QString folder = dir.path();
    const std::vector<Case> cases{
        {AIProviderKind::codex, QStringLiteral("cowork"), "Codex", "Ask Codex", "Start in Codex", true, false, false},
        {AIProviderKind::claude, QStringLiteral("desktopCode"), "Claude Code (app)", "Start with Claude",
         "Open in the Claude app", false, true, true},
        {AIProviderKind::claude, QStringLiteral("cowork"), "Claude Cowork", "Start with Claude",
         "Start in Claude Cowork", false, true, false},
        {AIProviderKind::none, QStringLiteral("desktopCode"), "None", "Ask None", "Start in None", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destinationName.toStdString());
        auto view = make(task(), c.provider, folder, c.destination);
        EXPECT_EQ(view->destinationName(), c.destinationName);
        EXPECT_EQ(find(*view, "title")->text(), c.title);
        EXPECT_EQ(find(*view, "subtitle")->text(), "Review what TackTrove will share before starting");
        EXPECT_EQ(find(*view, "taskID")->text(), "TACK-E82C3301");
        const QString sharing = find(*view, "sharingText")->text();
        // The sentence is compared without markup first. The check after it then pins the bold
        // destination name at the end, which plain text cannot show.
        EXPECT_EQ(plain(sharing), "TackTrove will send the title, notes, source, Notion link when available, your "
                                  "instruction, workspace path, and any files you attach only to " +
                                      c.destinationName + ".");
        EXPECT_TRUE(sharing.endsWith("<b>" + c.destinationName + "</b>."));
        EXPECT_EQ(find(*view, "instructionPlaceholder")->text(), "What would you like " + c.destinationName + " to do?");
        EXPECT_EQ(find(*view, "discoveryText")->text(), "Projects are discovered from existing " + c.destinationName +
                                                            " conversations. You can also choose any local folder.");
        EXPECT_EQ(find<QPushButton>(*view, "startButton")->text(), c.start);
        EXPECT_EQ(find<QPushButton>(*view, "cancelButton")->text(), "Cancel");
        EXPECT_EQ(view->findChild<QLabel*>("footerNote") != nullptr, c.footerNote);
        if (c.footerNote) {
            EXPECT_EQ(find(*view, "footerNote")->text(), "Only the selected provider will receive this task.");
        }
        auto* picker = view->findChild<QComboBox*>("destinationPicker");
        EXPECT_EQ(picker != nullptr, c.picker);
        if (picker) {
            EXPECT_EQ(picker->itemText(0), "Claude Code (app)");
            EXPECT_EQ(picker->itemText(1), "Claude Cowork");
            // The notice is expected wherever the destination picker exists. For Claude Cowork it
            // is present but hidden, so the switch between destinations only has to change its
            // visibility.
            auto* notice = find(*view, "desktopNotice");
            EXPECT_EQ(shown(notice), c.desktopNotice);
            if (c.desktopNotice) {
                EXPECT_EQ(notice->text(), "Confirm the workspace and send the draft in the Claude app. Add any "
                                          "attachments there and track progress in Claude.");
            }
        }
    }
}

TEST_F(AskCodexViewTest, TaskContextTitleNotesAndMeta)
{
    {
        // A title of blanks falls back to "Untitled Task", while blank notes produce no label at
        // all. The meta row remains even with neither a priority nor a due date to put in it.
        auto view = make(task(" \n ", "  "), AIProviderKind::codex, dir.path());
        EXPECT_EQ(find(*view, "taskTitle")->text(), "Untitled Task");
        EXPECT_EQ(view->findChild<QLabel*>("taskNotes"), nullptr);
        EXPECT_EQ(view->findChild<QLabel*>("priority"), nullptr);
        EXPECT_EQ(view->findChild<QLabel*>("dueDate"), nullptr);
        EXPECT_NE(view->findChild<QWidget*>("metaRow"), nullptr);
        EXPECT_EQ(find(*view, "contextHeading")->text(), "TASK CONTEXT");
    }
    {
        // Notes that merely repeat the title are left out, and the comparison ignores outer
        // whitespace and case: "  Fix Login\n" trims to "Fix Login", which matches "fix login".
        auto view = make(task("  Fix Login\n", "fix login"), AIProviderKind::codex, dir.path());
        EXPECT_EQ(find(*view, "taskTitle")->text(), "Fix Login");
        EXPECT_EQ(view->findChild<QLabel*>("taskNotes"), nullptr);
    }
    {
        NotionListItem item = task("Fix login", "\n Users get logged out \n");
        item.priority = TaskPriority::medium;
        item.dueDate = QDateTime(QDate(2026, 3, 9), QTime(12, 0), QTimeZone::utc());
        auto view = make(item, AIProviderKind::codex, dir.path());
        EXPECT_EQ(find(*view, "taskNotes")->text(), "Users get logged out");
        EXPECT_EQ(find(*view, "priority")->text(), "Medium");
        EXPECT_EQ(find(*view, "priority")->property("symbol").toString(), "flag");
        EXPECT_EQ(find(*view, "dueDate")->property("symbol").toString(), "calendar");
        // Looks for the year alone, so the check holds whatever order and language the date text
        // uses.
        EXPECT_TRUE(find(*view, "dueDate")->text().contains("2026"));
    }
}

TEST_F(AskCodexViewTest, WorkspacePickerAndValidity)
{
    QTemporaryDir other;
    const QString saved = dir.path();
    {
        // Without a saved path the picker holds a single placeholder whose data is empty. The
        // warning stands in for the path line, and the start stays disabled.
        auto view = make(task(), AIProviderKind::codex, QString());
        EXPECT_EQ(pickerEntries(*view), QStringList{"Choose a folder="});
        EXPECT_FALSE(view->hasValidWorkspace());
        EXPECT_TRUE(shown(find(*view, "workspaceWarning")));
        EXPECT_EQ(find(*view, "workspaceWarning")->text(), "Choose an existing folder before starting the AI task.");
        EXPECT_FALSE(shown(find(*view, "workspacePath")));
        EXPECT_FALSE(find<QPushButton>(*view, "startButton")->isEnabled());
    }
    {
        auto view = make(task(), AIProviderKind::codex, saved);
        // The saved folder is among the options here, so the picker gets no extra entry for it and
        // selects it at index 0.
        view->setWorkspaceFolders({WorkspaceFolderOption(saved), WorkspaceFolderOption(other.path())});
        const QString savedName = QFileInfo(saved).fileName();
        const QString otherName = QFileInfo(other.path()).fileName();
        EXPECT_EQ(pickerEntries(*view), (QStringList{savedName + "=" + saved, otherName + "=" + other.path()}));
        EXPECT_EQ(find<QComboBox>(*view, "workspacePicker")->currentIndex(), 0);
        EXPECT_TRUE(shown(find(*view, "workspacePath")));
        EXPECT_EQ(find(*view, "workspacePath")->text(), saved);
        EXPECT_TRUE(find<QPushButton>(*view, "startButton")->isEnabled());
        // Emits the signal a user's pick sends. Setting the index from code would not emit
        // activated, so the view would have no pick to react to.
        find<QComboBox>(*view, "workspacePicker")->activated(1);
        EXPECT_EQ(view->selectedWorkspacePath(), other.path());
    }
    {
        // The same folder spelt with a trailing slash is not one of the options.
        auto view = make(task(), AIProviderKind::codex, saved + "/");
        view->setWorkspaceFolders({WorkspaceFolderOption(saved)});
        const QString name = QFileInfo(saved).fileName();
        // Paths are matched as text, so "x/" is not found among the options and gets an entry of
        // its own after them. Both entries show the folder's name, and only the data tells them
        // apart.
        EXPECT_EQ(pickerEntries(*view), (QStringList{name + "=" + saved, name + "=" + saved + "/"}));
        EXPECT_EQ(find<QComboBox>(*view, "workspacePicker")->currentIndex(), 1);
    }
    {
        // A deleted saved folder: shown by name, warned about, not startable.
        const QString gone = saved + "/gone";
        auto view = make(task(), AIProviderKind::codex, gone);
        view->setWorkspaceFolders({WorkspaceFolderOption(saved)});
        // The missing folder stays in the list as the last entry, so the user can see which folder
        // the warning is about.
        EXPECT_EQ(pickerEntries(*view).last(), "gone=" + gone);
        EXPECT_TRUE(shown(find(*view, "workspaceWarning")));
        EXPECT_FALSE(find<QPushButton>(*view, "startButton")->isEnabled());
    }
    {
        // A file is no workspace.
        QFile file(saved + "/file.txt");
        // The file has to exist. Otherwise the path would be refused for being absent, and the
        // test would say nothing about files.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        auto view = make(task(), AIProviderKind::codex, file.fileName());
        EXPECT_FALSE(view->hasValidWorkspace());
    }
}

// Goes through a cancelled panel, a choice and another cancelled panel on one view, so each step
// starts from the selection the last one left.
TEST_F(AskCodexViewTest, ChoosingAFolder)
{
    auto view = make(task(), AIProviderKind::claude, QString());
    chosen.reset();
    view->chooseWorkspaceFolder();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Choose AI Project");
    EXPECT_EQ(requests[0].prompt, "Choose Project");
    // The panel starts from the selected workspace, which is still empty here. After the choice
    // below, the same field holds the chosen folder.
    EXPECT_EQ(requests[0].startDirectory, "");
    EXPECT_EQ(view->selectedWorkspacePath(), "");
    EXPECT_TRUE(included.empty());

    // The answer is spelt in a roundabout way: "/sub/../" leads back to the folder itself. The
    // view has to store the tidy path, or the same folder would not match its entry in the
    // discovered list later.
    chosen = dir.path() + "/sub/../";
    QDir(dir.path()).mkdir("sub");
    // Goes through the button this time, where the first round called the method, so the button's
    // connection is covered too.
    find<QPushButton>(*view, "chooseFolder")->click();
    EXPECT_EQ(view->selectedWorkspacePath(), dir.path());
    // One entry only, since the cancelled panel before it reported nothing.
    ASSERT_EQ(included.size(), 1u);
    EXPECT_EQ(included[0], std::make_pair(dir.path(), AIProviderKind::claude));
    EXPECT_EQ(find(*view, "workspacePath")->text(), dir.path());
    EXPECT_TRUE(find<QPushButton>(*view, "startButton")->isEnabled());
    // Discovery now returns the folder that was chosen by hand. The picker must merge the two into
    // one entry and not list the folder twice.
    view->setWorkspaceFolders({WorkspaceFolderOption(dir.path())});
    EXPECT_EQ(pickerEntries(*view), QStringList{QFileInfo(dir.path()).fileName() + "=" + dir.path()});

    chosen.reset();
    view->chooseWorkspaceFolder();
    EXPECT_EQ(requests.back().startDirectory, dir.path());
    // Cancelling keeps the earlier choice; it does not clear it.
    EXPECT_EQ(view->selectedWorkspacePath(), dir.path());
}

TEST_F(AskCodexViewTest, StartingHandsOnTheChoicesAndDismissesOnSuccess)
{
    auto view = make(task(), AIProviderKind::claude, dir.path(), QStringLiteral("desktopCode"));
    QSignalSpy dismissed(view.get(), &AskAgentView::dismissed);
    // The outer spaces are there on purpose: the instruction must arrive exactly as typed,
    // although titles and notes are trimmed for display.
    find<QPlainTextEdit>(*view, "instructionEditor")->setPlainText("  add tests  ");
    EXPECT_FALSE(shown(find(*view, "instructionPlaceholder")));
    // Index 1 is Claude Cowork. The view was built with "desktopCode", so the call below shows
    // that the picker's choice wins over the initial destination.
    find<QComboBox>(*view, "destinationPicker")->setCurrentIndex(1);
    find<QPushButton>(*view, "startButton")->click();
    // Gives the event loop a turn, so that work the click left to it is done before the call and
    // the signal are counted.
    QTest::qWait(0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].item.id, task().id);
    EXPECT_EQ(calls[0].provider, AIProviderKind::claude);
    EXPECT_EQ(calls[0].instruction, "  add tests  ");
    EXPECT_EQ(calls[0].path, dir.path());
    EXPECT_EQ(calls[0].destination, QStringLiteral("cowork"));
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(AskCodexViewTest, FailedStartShowsErrorUntilDestinationChanges)
{
    // A refused start shows the status when there is one, and the general sentence when there is
    // none. A throw ends in the same general sentence, so the exception's own text, "boom", never
    // reaches the user.
    struct Case {
        std::optional<QString> status;
        bool throws;
        QString expected;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, false, "TackTrove could not start the task."},
                                           {QString("Claude Desktop is not installed."), false,
                                            "Claude Desktop is not installed."},
                                           {std::nullopt, true, "TackTrove could not start the task."}}) {
        status = c.status;
        askResult = false;
        askThrows = c.throws;
        // A new view for each case, so an error left by the case before cannot satisfy the checks.
        auto view = make(task(), AIProviderKind::claude, dir.path(), QStringLiteral("desktopCode"));
        QSignalSpy dismissed(view.get(), &AskAgentView::dismissed);
        view->start();
        QTest::qWait(0);
        EXPECT_EQ(dismissed.count(), 0);
        EXPECT_TRUE(shown(find(*view, "launchError")));
        EXPECT_EQ(find(*view, "launchError")->text(), c.expected);
        auto* picker = find<QComboBox>(*view, "destinationPicker");
        // Another destination makes the old failure irrelevant: the error goes both from the state
        // and from the screen, and the button text and desktop notice follow the new choice in the
        // same step.
        picker->setCurrentIndex(1);
        EXPECT_FALSE(view->launchError().has_value());
        EXPECT_FALSE(shown(find(*view, "launchError")));
        EXPECT_EQ(find<QPushButton>(*view, "startButton")->text(), "Start in Claude Cowork");
        EXPECT_FALSE(shown(find(*view, "desktopNotice")));
    }
}

TEST_F(AskCodexViewTest, WhileHandingOffNothingStartsAgainAndCancelWithdraws)
{
    auto view = make(task(), AIProviderKind::claude, dir.path());
    QSignalSpy dismissed(view.get(), &AskAgentView::dismissed);
    view->show();
    // Plays the model publishing which tasks are being handed off. The view looks for its own
    // item's id in that list.
    view->setHandingOffTaskIDs({task().id});
    EXPECT_TRUE(find<QPushButton>(*view, "cancelButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*view, "startButton")->isEnabled());
    EXPECT_FALSE(find<QComboBox>(*view, "destinationPicker")->isEnabled());
    EXPECT_TRUE(shown(find<QProgressBar>(*view, "handOffProgress")));
    // The instruction and the workspace stay editable during a hand-off; only starting and
    // switching destination are locked.
    EXPECT_TRUE(find<QPlainTextEdit>(*view, "instructionEditor")->isEnabled());
    EXPECT_TRUE(find<QComboBox>(*view, "workspacePicker")->isEnabled());
    // Tries both ways around the disabled button, the keyboard and a direct call to start(). Each
    // has to check the hand-off for itself.
    QTest::keyClick(find<QPlainTextEdit>(*view, "instructionEditor"), Qt::Key_Return, Qt::ControlModifier);
    view->start();
    QTest::qWait(0);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_TRUE(calls.empty());

    // Escape withdraws the hand-off and closes at once.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Closing does not wait for an answer to the withdrawal; the view is hidden as soon as the key
    // has been handled.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(withdrawn, QStringList{task().id});

    // Another record's hand-off is not this one's: closing withdraws nothing.
    auto other = make(task(), AIProviderKind::claude, dir.path());
    other->show();
    other->setHandingOffTaskIDs({QStringLiteral("other")});
    EXPECT_FALSE(shown(find<QProgressBar>(*other, "handOffProgress")));
    QTest::keyClick(other.get(), Qt::Key_Escape);
    EXPECT_FALSE(other->isVisible());
    // The list still holds only the first view's entry. A withdrawal by the second view would have
    // added the same id again.
    EXPECT_EQ(withdrawn, QStringList{task().id});
}

// An agent that never answers: Cancel is pressed before the model has even
// published the hand-off, closes the window at once, and the late answer
// changes nothing.
TEST_F(AskCodexViewTest, CancelWithdrawsAStartThatDoesNotAnswer)
{
    // The two late answers would do different harm: true would accept and dismiss a second time,
    // false would put up a launch error. Neither may happen after Cancel.
    for (const bool lateAnswer : {true, false}) {
        SCOPED_TRACE(lateAnswer);
        // Declared ahead of the view so that it is destroyed after it, as the suspended start is
        // waiting on this button.
        QPushButton gate;
        answerGate = &gate;
        askResult = lateAnswer;
        withdrawn.clear();
        auto view = make(task(), AIProviderKind::codex, dir.path());
        QSignalSpy dismissed(view.get(), &AskAgentView::dismissed);
        // QDialog emits accepted only when a dialog closes as a success, so a count of zero shows
        // that the cancelled outcome stood.
        QSignalSpy accepted(view.get(), &QDialog::accepted);
        view->show();
        find<QPushButton>(*view, "startButton")->click();
        QTest::qWait(0);
        ASSERT_EQ(calls.size(), 1u);
        // The fixture lives through both rounds, so the call is dropped here to let the next round
        // expect exactly one again.
        calls.clear();
        auto* cancel = find<QPushButton>(*view, "cancelButton");
        ASSERT_TRUE(cancel->isEnabled());
        cancel->click();
        EXPECT_FALSE(view->isVisible());
        EXPECT_EQ(dismissed.count(), 1);
        // The id is withdrawn although setHandingOffTaskIDs was never called. The view must know
        // from its own pending start that there is something to cancel.
        EXPECT_EQ(withdrawn, QStringList{task().id});
        // Resumes the fake, which now returns lateAnswer to a view that is already closed.
        gate.click();
        QTest::qWait(0);
        EXPECT_EQ(dismissed.count(), 1);
        EXPECT_EQ(accepted.count(), 0);
        EXPECT_FALSE(view->launchError().has_value());
        answerGate = nullptr;
    }
}

TEST_F(AskCodexViewTest, AppearingFocusesInstructionAndLoadsProjectsOnce)
{
    auto view = make(task(), AIProviderKind::codex, dir.path());
    auto* loading = find<QProgressBar>(*view, "loadingProjects");
    EXPECT_EQ(loading->accessibleName(), "Loading Codex projects");
    view->setLoadingWorkspaceFolders(true);
    view->show();
    QTest::qWait(0);
    EXPECT_TRUE(shown(loading));
    // Asks the view for its own focus widget, not the application, so the check does not depend on
    // the window being active.
    EXPECT_EQ(view->focusWidget(), find<QPlainTextEdit>(*view, "instructionEditor"));
    EXPECT_EQ(loads, std::vector<AIProviderKind>{AIProviderKind::codex});
    // Hiding and showing again must not repeat the load; the count stays at one.
    view->hide();
    view->show();
    EXPECT_EQ(loads.size(), 1u);
    view->setLoadingWorkspaceFolders(false);
    EXPECT_FALSE(shown(loading));
}

TEST_F(AskCodexViewTest, CommandReturnStartsWhenEnabled)
{
    auto view = make(task(), AIProviderKind::codex, dir.path());
    view->show();
    // Keyboard shortcuts work only in the active window, so the test activates the view and waits
    // until that has happened before it sends the key.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // On macOS Qt maps ControlModifier to the Command key, so one key press covers both platforms.
    QTest::keyClick(find<QPlainTextEdit>(*view, "instructionEditor"), Qt::Key_Return, Qt::ControlModifier);
    QTest::qWait(0);
    EXPECT_EQ(calls.size(), 1u);
}

} // namespace
