// A further agent is one provider registered in one place: the library's
// agent cell offers it, its hand-off dialog shows its name and project list
// (and, when it has them, its own start choices), the hand-off goes through
// the account's provider service to its adapter, and its conversation
// reopens from the cell. Nothing else names it.
#include "app/brand/orlin_section_heading.h"
#include "app/library/agents/ask_agent_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/model/agent_provider.h"
#include "app/settings/settings_environment.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/widgets/segmented_picker.h"
#include "core/services/interfaces/user_defaults.h"
#include "app_model_fixture.h"
#include "app/focus/quiet_focus_timer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

// Drives a made-up agent through the app model, the library table, the hand-off dialog and the
// settings section, to show that adding its provider to the registry is enough for all of them to
// handle it. RegistryFixture registers a TestAgentProvider, builds the model, signs a user in and
// leaves one task in the table. The adapter and the provider record what reaches them, so a test
// can compare what was clicked with what arrived. Much of the work runs in coroutines and on the
// event loop, so tests wait with runTask, settle or processEvents before they read a result.
constexpr AIProviderKind kTestAgent{"testAgent", "Test Agent"};

// The far end of a hand-off. It answers without a process or network and keeps what it was asked,
// so tests can read the requests afterwards.
class TestAgentAdapter final : public AIProviderAdapter {
public:
    AIProviderKind kind() const override { return kTestAgent; }
    // Copies `answer` at the time of the check. A test that changes `answer` afterwards has to
    // refresh the model's availability again for the change to count.
    QCoro::Task<AIProviderAvailability> availability() override { co_return AIProviderAvailability(answer); }
    QCoro::Task<AITaskResult> start(AITaskRequest request) override
    {
        // Recorded before the result is returned, so a filled list shows that the request arrived,
        // not that the hand-off has finished.
        requests.push_back(request);
        co_return AITaskResult::started(QStringLiteral("conversation-1"));
    }
    QCoro::Task<void> removeLocalAuthorization() override { co_return; }

    AIProviderAvailability answer = AIProviderAvailability::available();
    std::vector<AITaskRequest> requests;
};

// Keeps its conversations in memory and lists one folder of its own beside
// the saved one. Given start choices, it offers them and keeps the user's
// under a key of its own.
class TestAgentProvider final : public AgentProvider {
public:
    // Public so that the fixture can store a choice under this key and tests can read it back
    // without going through the provider.
    static constexpr char choiceKey[] = "test.agentStartsIn";

    // An empty `choices` makes an agent without start choices: presentation() then gives no
    // heading and savedStartChoice() gives an empty string.
    explicit TestAgentProvider(QString ownFolder, std::vector<AgentStartChoice> choices = {})
        : ownFolder_(std::move(ownFolder)), choices_(std::move(choices))
    {
    }

    AIProviderKind kind() const override { return kTestAgent; }
    void attach(AgentProviderContext context) override { context_ = std::move(context); }
    // Hands out the same object each time, so the requests a test reads from `adapter_` are those
    // the service sent.
    std::shared_ptr<AIProviderAdapter> adapter() override { return adapter_; }
    QString workspaceKey() const override { return QStringLiteral("test.agentWorkspacePath"); }
    QCoro::Task<std::vector<WorkspaceFolderOption>> projects(QString savedPath) override
    {
        // With a saved path and a different folder of its own, the list holds two entries, which
        // is the count the first test waits for.
        co_return WorkspaceFolderCatalog::options(savedPath, {ownFolder_});
    }
    std::optional<AgentConversation> conversation(const NotionListItem& item) override
    {
        // Nothing is found until started() has stored a conversation under this item's id, and
        // nothing again after forget(). The library's cell offers reopening on the strength of
        // this answer.
        const auto found = conversations_.find(item.id);
        if (found == conversations_.end())
            return std::nullopt;
        return AgentConversation{kind(), {}, found->second};
    }
    QCoro::Task<AgentHandoffStarted> started(AgentHandoffRequest handoff, AITaskResult result) override
    {
        // Has to come before the base call, which takes both `handoff` and `result` by move. For
        // the first hand-off this stores "conversation-1", the text the adapter returned.
        conversations_[handoff.item.id] = result.text();
        co_return co_await AgentProvider::started(std::move(handoff), std::move(result));
    }
    // Records the conversation in place of opening anything, so a click on the cell's button can
    // be checked by its effect.
    void open(AgentConversation conversation) override { opened.push_back(conversation); }
    AgentPresentation presentation() const override
    {
        AgentPresentation shown;
        if (!choices_.empty()) {
            shown.choiceHeading = QStringLiteral("Test Agent runs");
            shown.startChoices = choices_;
        }
        return shown;
    }
    QString savedStartChoice(const UserDefaults& defaults) const override
    {
        // Guards the front() below, which must not be called on an empty list.
        if (choices_.empty())
            return {};
        const QString saved = defaults.value(QLatin1String(choiceKey)).toString();
        // A stored value counts only while it is still among the choices; otherwise the first
        // choice stands in. With choices "here" and "there", a stored "there" is returned as it
        // is, while an unset key reads as an empty string, matches neither and gives "here".
        for (const AgentStartChoice& choice : choices_) {
            if (choice.value == saved)
                return saved;
        }
        return choices_.front().value;
    }
    void saveStartChoice(UserDefaults& defaults, const QString& value) const override
    {
        // Stores the value without checking it against the choices; savedStartChoice() does that
        // when reading.
        defaults.setValue(QLatin1String(choiceKey), value);
    }
    QCoro::Task<AITaskResult> start(AgentHandoffRequest handoff, std::shared_ptr<AIProviderService> service) override
    {
        // Noted before `handoff` is moved into the base start, which carries on with the hand-off
        // itself.
        startChoices.push_back(handoff.startChoice);
        co_return co_await AgentProvider::start(std::move(handoff), std::move(service));
    }
    bool wasHandedOff(const QString& key) override { return conversations_.contains(key); }
    void forget(const QString& itemID) override
    {
        // Erasing an unknown id does nothing, yet the call is still noted in `forgotten`, so that
        // list counts calls and not removed conversations.
        conversations_.erase(itemID);
        forgotten.push_back(itemID);
    }

    std::shared_ptr<TestAgentAdapter> adapter_ = std::make_shared<TestAgentAdapter>();
    std::vector<AgentConversation> opened;
    std::vector<QString> forgotten;
    std::vector<QString> startChoices;

private:
    QString ownFolder_;
    std::vector<AgentStartChoice> choices_;
    AgentProviderContext context_;
    std::map<QString, QString> conversations_;
};

// Order matters among these members: `agentsOwnFolder` must stay declared before `agent`, whose
// initializer reads it. `dir` comes from the base class and so exists before both.
struct RegistryFixture : ModelFixture {
    UserAccount user = account(1);
    QString workspace = dir.filePath(QStringLiteral("work"));
    QString agentsOwnFolder = dir.filePath(QStringLiteral("agents-own"));
    std::shared_ptr<TestAgentProvider> agent;

    // `choices`: the test agent's start choices; `saved`: its choice as
    // stored before the program starts.
    explicit RegistryFixture(std::vector<AgentStartChoice> choices = {}, QString saved = {})
        : agent(std::make_shared<TestAgentProvider>(agentsOwnFolder, std::move(choices)))
    {
        // An empty `saved` leaves the key unset, so the default choice can be tested as well as a
        // stored one.
        if (!saved.isEmpty())
            defaults->setValue(QLatin1String(TestAgentProvider::choiceKey), saved);
        QDir().mkpath(workspace);
        QDir().mkpath(agentsOwnFolder);
        // The one place the test agent is registered, beside the program's own.
        moreAgentProviders = [this](AgentProviderRegistry& registry) { registry.add(agent); };
        // Comes after the hook and the stored choice are in place, because the model is put
        // together here.
        build();
        signedInLoad(user);
        // The task is written straight to the signed-in user's store, so signing in has to come
        // first and the model has to reconcile before the task shows up in it. The availability
        // check comes last and fills in the test agent's answer.
        CloudRecordService service(accountStore(user), clock, uuids);
        runTask(service.create(draft(QStringLiteral("Write the report"))));
        runTask(model->reconcileCloud(false));
        runTask(model->refreshAIProviderAvailability());
    }

    // Reads the first record from the account's store, not from the model's list, so a test sees
    // what was really written. It returns a copy, so call it again after each change.
    CloudRecord stored() const { return accountStores.at(user.id)->document.records.at(0).record; }
};

// Looks for the button in the first row's agent cell. Buttons of different agents share an object
// name, so the text tells them apart. It returns null when the cell or the button is not there,
// which lets callers poll it inside settle until the table has caught up.
QToolButton* agentButton(LibraryView& view, const QString& objectName, const QString& text)
{
    QWidget* cell = view.taskTable()->cellWidget(0, LibraryTableModel::Column::agent);
    if (!cell)
        return nullptr;
    for (auto* button : cell->findChildren<QToolButton*>(objectName))
        if (button->text() == text)
            return button;
    return nullptr;
}

TEST(AgentProviderRegistry, ARegisteredAgentIsOfferedHandedTasksAndReopened)
{
    RegistryFixture f;
    AppModel& model = *f.model;
    // The program's own agents come first and the added one after them. The settings tabs are
    // expected in the same order.
    EXPECT_EQ(model.agentProviderKinds(),
              (std::vector<AIProviderKind>{AIProviderKind::claude, AIProviderKind::codex, kTestAgent}));
    EXPECT_EQ(model.aiProviderAvailability().at(kTestAgent), AIProviderAvailability::available());

    QWidget window;
    LibraryView* view = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window);
    window.resize(1280, 760);
    window.show();
    EXPECT_EQ(agentButton(*view, QStringLiteral("startAgent"), QStringLiteral("Test Agent")), nullptr)
        << "not offered before its workspace is saved";

    // Its folder is saved under its own key, and the cell offers it.
    ASSERT_TRUE(model.saveWorkspacePath(f.workspace, kTestAgent));
    EXPECT_EQ(f.defaults->value(QStringLiteral("test.agentWorkspacePath")).toString(), f.workspace);
    EXPECT_EQ(f.status(), QStringLiteral("Test Agent workspace saved."));
    // Lets the event loop run so that the table can take in the saved workspace before its cell is
    // searched.
    QCoreApplication::processEvents();
    QToolButton* start = agentButton(*view, QStringLiteral("startAgent"), QStringLiteral("Test Agent"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->toolTip(), QStringLiteral("Send this task to Test Agent after confirmation"));

    // The hand-off dialog is the agent's: its name and its project list.
    start->click();
    AskAgentView* dialog = nullptr;
    // The lambda both searches and assigns, so `dialog` is set as soon as the wait succeeds.
    ASSERT_TRUE(settle([&] { return (dialog = window.findChild<AskAgentView*>()) != nullptr; }));
    // The two folders are the saved workspace and the agent's own folder.
    ASSERT_TRUE(settle([&] { return !model.isLoadingWorkspaceFolders() && model.workspaceFolders().size() == 2; }));
    EXPECT_EQ(dialog->destinationName(), QStringLiteral("Test Agent"));
    EXPECT_EQ(dialog->selectedWorkspacePath(), f.workspace);
    auto* picker = dialog->findChild<QComboBox*>(QStringLiteral("workspacePicker"));
    ASSERT_NE(picker, nullptr);
    QStringList listed;
    for (int i = 0; i < picker->count(); ++i)
        listed << picker->itemData(i).toString();
    EXPECT_TRUE(listed.contains(f.agentsOwnFolder)) << listed.join(u',').toStdString();
    // This agent was made without start choices, so the dialog has nothing to pick between.
    EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("destinationPicker")), nullptr);

    // The hand-off goes through the provider service to its adapter.
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("instructionEditor"))->setPlainText(QStringLiteral("Be brief"));
    // A copy, taken before the hand-off: its id is still needed after the task has been deleted at
    // the end of the test.
    const NotionListItem item = model.notionTasks().at(0);
    dialog->start();
    ASSERT_TRUE(settle([&] { return !f.agent->adapter_->requests.empty(); })) << f.status().toStdString();
    const AITaskRequest& sent = f.agent->adapter_->requests.at(0);
    EXPECT_EQ(sent.instruction, QStringLiteral("Be brief"));
    EXPECT_EQ(sent.workspacePath, f.workspace);
    EXPECT_EQ(sent.title, QStringLiteral("Write the report"));
    // The adapter notes the request before it returns, so the status and the stored record are
    // read only once the model no longer counts the task as being handed off.
    ASSERT_TRUE(settle([&] { return model.handingOffTaskIDs().empty(); }));
    EXPECT_EQ(f.status(), QStringLiteral("Test Agent started ") + item.taskID() + u'.');
    EXPECT_EQ(f.stored().progress, TaskProgress::working);
    EXPECT_EQ(f.stored().aiAssisted, std::optional<bool>(true));

    // Its conversation reopens from the cell, and its progress reports name it.
    QToolButton* reopen = nullptr;
    ASSERT_TRUE(settle([&] {
        // The assigned pointer doubles as the condition: null keeps the wait going, a button ends
        // it.
        return (reopen = agentButton(*view, QStringLiteral("openConversation"), QStringLiteral("Test Agent")));
    }));
    reopen->click();
    ASSERT_EQ(f.agent->opened.size(), 1u);
    EXPECT_EQ(f.agent->opened[0], (AgentConversation{kTestAgent, {}, QStringLiteral("conversation-1")}));
    runTask(model.receiveAgentProgress(kTestAgent, item.id, TaskProgress::completed));
    EXPECT_EQ(f.stored().progress, TaskProgress::completed);
    // The stored progress is `completed`, while the message shown to the user words that state as
    // "Review".
    EXPECT_EQ(f.status(), QStringLiteral("Test Agent status: Review."));

    // A removed task's links go with it.
    runTask(model.deleteItem(model.notionTasks().at(0)));
    EXPECT_EQ(f.agent->forgotten, std::vector<QString>{item.id});
}

// Settings gives the registered agent a tab of its own, where its workspace
// is saved under its key and its status is told.
TEST(AgentProviderRegistry, SettingsGivesARegisteredAgentItsOwnWorkspaceTab)
{
    RegistryFixture f;
    const SettingsEnvironment environment = SettingsEnvironment{}.completed();
    settings::AIAssistanceSection section(*f.model, environment, nullptr);
    auto* tabs = section.findChild<SegmentedPicker*>(QStringLiteral("aiProviderTabs"));
    ASSERT_NE(tabs, nullptr);
    QStringList names;
    for (int i = 0; i < tabs->count(); ++i)
        names << tabs->segment(i)->text();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Claude"), QStringLiteral("Codex"), QStringLiteral("Test Agent")}));
    auto* heading = section.findChild<OrlinSectionHeading*>();
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->subtitleLabel()->text(),
              QStringLiteral("Configure Claude, Codex and Test Agent for AI task handoffs"));

    section.loadWorkspacePaths();
    section.setTab(kTestAgent);
    EXPECT_EQ(section.tab(), kTestAgent);
    auto* editor = section.findChild<QWidget*>(QStringLiteral("testAgentWorkspaceEditor"));
    ASSERT_NE(editor, nullptr);
    // The section is not shown in this test, so isVisible() would be false for every widget in it.
    // isHidden() tells whether the widget itself was hidden, which is what switching tabs changes.
    EXPECT_FALSE(editor->isHidden());
    EXPECT_TRUE(section.findChild<QWidget*>(QStringLiteral("codexWorkspaceEditor"))->isHidden());
    // Asks the picker's parent, since hiding a parent does not make isHidden() true for its
    // children.
    EXPECT_TRUE(section.findChild<QWidget*>(QStringLiteral("startChoicePicker"))->parentWidget()->isHidden())
        << "Claude's destination belongs to Claude's tab";

    section.findChild<QLineEdit*>(QStringLiteral("testAgentWorkspaceField"))->setText(f.workspace);
    section.findChild<QPushButton*>(QStringLiteral("testAgentSaveButton"))->click();
    EXPECT_EQ(f.defaults->value(QStringLiteral("test.agentWorkspacePath")).toString(), f.workspace);
    EXPECT_EQ(section.savedWorkspaceProvider(), std::optional<AIProviderKind>(kTestAgent));
    EXPECT_EQ(f.model->workspacePath(AIProviderKind::codex), QString()) << "the other agents keep theirs";
    const QString status = section.findChild<settings::SymbolLabel*>(QStringLiteral("providerStatus"))->text();
    // Compares just the beginning, which leaves room for details after it, such as the route that
    // Claude's status adds in brackets.
    EXPECT_TRUE(status.startsWith(QStringLiteral("Test Agent: Available and set up"))) << status.toStdString();
}

// An agent with a choice of its own (where it starts a task) brings it with
// its provider: the settings and the hand-off dialog offer it, it is kept
// under the agent's key, and the hand-off carries it to the agent.
TEST(AgentProviderRegistry, AnAgentsOwnStartChoiceIsOfferedKeptAndHandedOn)
{
    // `here` fills in each text, while `there` leaves its button text and notice empty, so the
    // dialog is tested both with an agent's own words and without them.
    AgentStartChoice here{QStringLiteral("here"), QStringLiteral("Test Agent here"), QStringLiteral("Run here"),
                          QStringLiteral("It runs beside you."), QStringLiteral("Tasks run on this computer.")};
    AgentStartChoice there{QStringLiteral("there"), QStringLiteral("Test Agent there"), {}, {},
                           QStringLiteral("Tasks run far away.")};
    // The stored choice is the second one on purpose: the first is also the default, so reading it
    // back would not prove that the key was used.
    RegistryFixture f({here, there}, QStringLiteral("there"));
    AppModel& model = *f.model;
    EXPECT_EQ(model.agentStartChoice(kTestAgent), QStringLiteral("there")) << "read back from its own key";
    EXPECT_EQ(model.agentStartChoice(AIProviderKind::claude), QStringLiteral("desktopCode"));

    // The settings tab of the agent shows its choice, and choosing keeps it
    // under its key alone.
    const SettingsEnvironment environment = SettingsEnvironment{}.completed();
    settings::AIAssistanceSection section(model, environment, nullptr);
    section.setTab(kTestAgent);
    auto* picker = section.findChild<QComboBox*>(QStringLiteral("startChoicePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(picker->parentWidget()->isHidden());
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), here.label);
    EXPECT_EQ(picker->currentText(), there.label);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Test Agent runs"));
    auto* note = section.findChild<QLabel*>(QStringLiteral("startChoiceNote"));
    EXPECT_EQ(note->text(), there.settingsNote);
    EXPECT_FALSE(note->isHidden());
    picker->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by the
    // user, so the test emits it to act as one.
    emit picker->activated(0);
    EXPECT_EQ(model.agentStartChoice(kTestAgent), QStringLiteral("here"));
    EXPECT_EQ(f.defaults->value(QLatin1String(TestAgentProvider::choiceKey)).toString(), QStringLiteral("here"));
    EXPECT_FALSE(f.defaults->value(QStringLiteral("orlin.claudeDestination")).isValid()) << "Claude's stays unset";
    // Rebuilds the section from the model, so the note now has to follow the newly kept choice.
    section.refresh();
    EXPECT_EQ(note->text(), here.settingsNote);
    // A value the agent does not offer is not kept.
    model.setAgentStartChoice(kTestAgent, QStringLiteral("nowhere"));
    EXPECT_EQ(model.agentStartChoice(kTestAgent), QStringLiteral("here"));
    section.setTab(AIProviderKind::codex);
    EXPECT_TRUE(picker->parentWidget()->isHidden()) << "Codex offers no choice";

    // The hand-off dialog offers the choices with the agent's texts, and the
    // start carries the one picked.
    ASSERT_TRUE(model.saveWorkspacePath(f.workspace, kTestAgent));
    QWidget window;
    LibraryView* view = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window);
    window.resize(1280, 760);
    window.show();
    QToolButton* start = nullptr;
    ASSERT_TRUE(settle([&] { return (start = agentButton(*view, QStringLiteral("startAgent"), QStringLiteral("Test Agent"))); }));
    start->click();
    AskAgentView* dialog = nullptr;
    ASSERT_TRUE(settle([&] { return (dialog = window.findChild<AskAgentView*>()) != nullptr; }));
    EXPECT_EQ(dialog->destinationName(), here.label);
    auto* startButton = dialog->findChild<QPushButton*>(QStringLiteral("startButton"));
    EXPECT_EQ(startButton->text(), here.startButton);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("desktopNotice"))->text(), here.notice);
    auto* destinations = dialog->findChild<QComboBox*>(QStringLiteral("destinationPicker"));
    ASSERT_NE(destinations, nullptr);
    // Moves from the stored "here" to "there", so the value that reaches the agent at the end must
    // come from the dialog and not from the settings.
    destinations->setCurrentIndex(1);
    EXPECT_EQ(dialog->destinationName(), there.label);
    // `there` has no button text of its own, so the dialog makes one from the label. Its empty
    // notice hides the notice label.
    EXPECT_EQ(startButton->text(), QStringLiteral("Start in Test Agent there"));
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("desktopNotice"))->isHidden());
    ASSERT_TRUE(settle([&] { return !model.isLoadingWorkspaceFolders(); }));
    dialog->start();
    ASSERT_TRUE(settle([&] { return !f.agent->startChoices.empty(); })) << f.status().toStdString();
    // Exactly one entry also shows that the provider's start ran once.
    EXPECT_EQ(f.agent->startChoices, std::vector<QString>{QStringLiteral("there")});
}

// The provider service keeps refusing what it refused: an agent that is not
// reachable is not offered, and a second provider of a kind is not taken.
TEST(AgentProviderRegistry, AnUnreachableAgentIsNotOfferedAndKindsStayUnique)
{
    RegistryFixture f;
    // The fixture has already refreshed the availability with the agent reachable, so the new
    // answer needs a refresh of its own.
    f.agent->adapter_->answer = AIProviderAvailability::setupRequired(QStringLiteral("Install the test agent."));
    runTask(f.model->refreshAIProviderAvailability());
    // With the workspace saved, the missing button can be put down to the availability alone.
    ASSERT_TRUE(f.model->saveWorkspacePath(f.workspace, kTestAgent));
    QWidget window;
    LibraryView* view = LibraryBinding::makeBoundView(*f.model, test::quietLibraryEnvironment(), &window);
    window.resize(1280, 760);
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(agentButton(*view, QStringLiteral("startAgent"), QStringLiteral("Test Agent")), nullptr);
    // Asks the model directly, past the cell that offers no button. The refusal carries the
    // adapter's own setup message, sends no request and leaves the task's progress as it was.
    EXPECT_FALSE(runTask(f.model->askAI(f.model->notionTasks().at(0), kTestAgent, {}, f.workspace, {})));
    EXPECT_EQ(f.status(), QStringLiteral("Install the test agent."));
    EXPECT_TRUE(f.agent->adapter_->requests.empty());
    EXPECT_EQ(f.stored().progress, TaskProgress::notStarted);

    // A fresh registry, apart from the model's, so the first add of this kind succeeds.
    AgentProviderRegistry registry;
    EXPECT_TRUE(registry.add(f.agent));
    // A different object of the same kind: the kind decides, not the pointer.
    EXPECT_FALSE(registry.add(std::make_shared<TestAgentProvider>(f.agentsOwnFolder)));
    EXPECT_EQ(registry.kinds(), std::vector<AIProviderKind>{kTestAgent});
}

} // namespace
} // namespace tt::test
