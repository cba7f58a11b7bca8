// The settings window over the real application model: what each section
// shows for the model's state and what its controls make the model do.

#include "settings_fixture.h"

#include "app/brand/orlin_status_banner.h"
#include "app/settings/settings_sections.h"
#include "app/settings/settings_support.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/window_contents.h"
#include "core/agent_api/agent_api_server.h"
#include "support/loopback_client.h"

#include <QClipboard>
#include <QComboBox>
#include <QWheelEvent>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// The Notion connection as provisioning against the in-memory workspace
// leaves it.
struct ConnectedFixture : SettingsFixture {
    // The page under which the databases are made, as the workspace identifies it.
    QString parentPage;
    // What provisioning returned. Tests compare the page field with its parentPageID, the form in
    // which the connection records the page.
    DestinationSet connection;

    // The order matters. The services are first replaced by those over the in-memory workspace,
    // then provisioning runs through them, and the model is built later by build or open. The
    // window therefore finds a finished connection, as after a restart of the program.
    explicit ConnectedFixture(bool signedIn = true)
    {
        useNotionWorkspace();
        parentPage = workspace->addParentPage(QStringLiteral("Work"));
        connection = runTask(settingsService->provisionAndSave(QString::fromLatin1(FakeNotion::kDefaultToken),
                                                               parentPage));
        if (signedIn)
            authClient->storedSession = account(1);
    }
};

// Lists the cards from top to bottom by their place on screen, so it checks the layout and not the
// order of creation. It needs a window that has been laid out, as open leaves it. A card that does
// not exist is left out, so the comparison fails on a shorter list.
std::vector<QString> cardOrder(SettingsView& view)
{
    std::vector<std::pair<int, QString>> cards;
    for (const char* name : {"permissionSection", "shortcutSection", "codexSection", "cloudSyncSection",
                             "notionSection", "agentAPISection", "onboardingSection", "legalSection"}) {
        QWidget* card = view.sectionCard(QString::fromLatin1(name));
        if (card)
            cards.emplace_back(card->y(), QString::fromLatin1(name));
    }
    // Pairs compare by their first part, the y position: cards at 300 and 20 come out with 20
    // first. The name would decide only between cards at the same height.
    std::sort(cards.begin(), cards.end());
    std::vector<QString> names;
    for (const auto& [y, name] : cards)
        names.push_back(name);
    return names;
}

} // namespace

// ---------------------------------------------------------------- frame

TEST(SettingsWindow, showsTheSectionsInOrderUnderTheHeader)
{
    SettingsFixture f;
    SettingsView& view = f.open();
    EXPECT_EQ(cardOrder(view), (std::vector<QString>{"permissionSection", "shortcutSection", "codexSection",
                                                     "cloudSyncSection", "notionSection", "agentAPISection",
                                                     "onboardingSection", "legalSection"}));
    EXPECT_EQ(view.versionLabel()->text(), "Version 1.2.3 (45)");
    EXPECT_EQ(f.text("legalVersionLabel"), "Version 1.2.3 (45)");
    // open asked for a width of 620. A wider result would mean that the content's minimum width
    // had pushed the window out.
    EXPECT_EQ(view.width(), 620);
    // It fits a short screen (960x540 at twice the scale) and scrolls.
    EXPECT_LE(view.minimumHeight(), 400);
    EXPECT_LE(view.minimumWidth(), 480);
    EXPECT_EQ(view.statusBanner(), nullptr) << "no status, no banner";
    EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), 0) << "opened without a destination: at the top";
    // The prominent buttons carry only their titles: no placeholder symbol.
    for (const char* button : {"applyShortcutButton", "claudeSaveButton", "notionPrimaryButton"})
        EXPECT_TRUE(f.find<QPushButton>(QString::fromLatin1(button))->icon().isNull()) << button;
}

TEST(SettingsWindow, versionLineNamesWhatTheBuildLeftOut)
{
    struct Case {
        std::optional<QString> version;
        std::optional<QString> build;
        const char* expected;
    };
    // The two halves are replaced independently: a missing version leaves the build number in
    // place, and the other way round.
    const std::vector<Case> cases{
        {"0.1.0", "812", "Version 0.1.0 (812)"},
        {std::nullopt, std::nullopt, "Version Unknown (Unknown)"},
        {"0.1.0", std::nullopt, "Version 0.1.0 (Unknown)"},
        {std::nullopt, "812", "Version Unknown (812)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildVersion({c.version, c.build}).label(), QString::fromLatin1(c.expected)) << c.expected;
    // This build passes its project version in.
    EXPECT_TRUE(BuildVersion::current().version.has_value());
}

// A status answers a button that may sit 2,000 pixels above the column's
// end: the banner shows in the window wherever the column is scrolled, below
// the last card, and the column stays where the user left it.
TEST(SettingsWindow, everyStatusTextIsOneInformationBannerInViewBelowTheCards)
{
    SettingsFixture f;
    AppModel& model = f.build();
    // Registers the default shortcut first, so the refused attempt below happens while a working
    // one is held.
    model.applyShortcut();
    SettingsView& view = f.open();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // A precondition of the whole test: in a column that fits the window, nothing could be
    // scrolled out of view.
    ASSERT_GT(bar->maximum(), 0) << "the column is taller than the window";
    // isVisibleTo is also true for a widget scrolled out of sight, so its rectangle is moved into
    // the window's coordinates and has to lie wholly inside.
    const auto inView = [&view](QWidget* widget) {
        return widget->isVisibleTo(&view)
               && view.rect().contains(QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()));
    };

    struct Step {
        const char* button;
        // Passed to the key grabs before the button is pressed. It decides whether applying the
        // shortcut fails or succeeds.
        bool grabRefused;
        const char* status; // null: whatever the model says
    };
    const std::vector<Step> steps{
        {"requestAccessButton", false, nullptr},
        {"applyShortcutButton", true, "That shortcut is already in use. Choose another."},
        {"applyShortcutButton", false, "Shortcut set to Ctrl+Alt+Shift+C."},
    };
    // Adds Shift to the default Ctrl+Alt+C, which gives the Ctrl+Alt+Shift+C named in the last
    // step. The edit outlives the refused attempt, so it is made once, before the loop.
    f.click("modifierShift");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status ? step.status : step.button);
        // Starts each step at the top, so that the value of 0 checked at the end shows that the
        // status did not move the column.
        bar->setValue(0);
        f.grabs->refuses = step.grabRefused;
        f.click(QString::fromLatin1(step.button));
        QApplication::processEvents();
        ASSERT_NE(view.statusBanner(), nullptr);
        // The banner has to carry the model's own status. The fixed texts are compared in
        // addition, where the step gives one.
        EXPECT_EQ(view.statusBanner()->message(), f.status());
        if (step.status) {
            EXPECT_EQ(view.statusBanner()->message(), QString::fromLatin1(step.status));
        }
        EXPECT_FALSE(view.statusBanner()->isError()) << "failures too are shown in the information style";
        EXPECT_TRUE(inView(view.statusBanner())) << "seen from the top of the column";
        EXPECT_TRUE(inView(f.find(QString::fromLatin1(step.button)))) << "the pressed button stays in view too";
        EXPECT_EQ(bar->value(), 0) << "the column does not jump";
    }

    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QWidget* lastCard = view.sectionCard("legalSection");
    EXPECT_TRUE(inView(view.statusBanner()));
    // Compares the lower edge of the card with the upper edge of the banner, both in window
    // coordinates. A card ending at 600 and a banner starting at 612 pass; a banner starting at
    // 590 would cover the card.
    EXPECT_LE(lastCard->mapTo(&view, QPoint(0, lastCard->height())).y(), view.statusBanner()->mapTo(&view, QPoint(0, 0)).y())
        << "below the last card, covering none of it";
    EXPECT_EQ(view.statusBanner()->width(), lastCard->width()) << "lined up with the cards";

    model.setStatusMessage(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(view.statusBanner(), nullptr);
    EXPECT_FALSE(f.shown("settingsStatusFooter")) << "no status, no room taken";
}

TEST(SettingsWindow, opensAtTheAIAssistanceCard)
{
    SettingsFixture f;
    SettingsView& view = f.open(SettingsDestination::aiAssistance);
    QWidget* card = view.sectionCard("codexSection");
    ASSERT_NE(card, nullptr);
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // Separates scrolling to the card from a card that merely happens to be the first.
    EXPECT_GT(bar->value(), 0);
    // Position 0 in the viewport means that the column was scrolled by exactly the card's offset.
    EXPECT_EQ(card->mapTo(view.scrollArea()->viewport(), QPoint(0, 0)).y(), 0)
        << "the card's top is at the top of the visible area";
}

// Scrolling the column with the wheel passes over the pickers without
// choosing anything; a picker the user clicked into takes the wheel.
TEST(SettingsWindow, theWheelScrollsPastThePickersWithoutChoosing)
{
    SettingsFixture f;
    SettingsView& view = f.open();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    // Sends one notch of the wheel towards the user to the middle of the widget: 120 is Qt's unit
    // for a notch, and the minus sign means down. An event that the widget ignores is passed on to
    // its parents, which is how the column gets to scroll.
    auto turnWheelDown = [](QWidget* over) {
        const QPointF middle(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent wheel(middle, over->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &wheel);
    };
    for (const char* name : {"shortcutKeyPicker", "startChoicePicker"}) {
        auto* picker = f.find<QComboBox>(QString::fromLatin1(name));
        const int index = picker->currentIndex();
        // Remembered for each picker, because the first turn has already moved the column when the
        // second picker gets its own.
        const int scrolled = bar->value();
        turnWheelDown(picker);
        EXPECT_EQ(picker->currentIndex(), index) << name;
        EXPECT_GT(bar->value(), scrolled) << name << ": the column scrolls on";
    }
    // The model is checked as well as the pickers, since a choice could reach it without leaving a
    // trace in the index.
    EXPECT_EQ(f.model->shortcut(), GlobalShortcut::defaultShortcut());
    EXPECT_EQ(f.model->agentStartChoice(AIProviderKind::claude), QStringLiteral("desktopCode"));

    auto* destination = f.find<QComboBox>("startChoicePicker");
    // A widget reports focus only in the active window, and activation may arrive later, so the
    // test waits for it before turning the wheel.
    view.activateWindow();
    destination->setFocus();
    ASSERT_TRUE(settle([&] { return destination->hasFocus(); }));
    turnWheelDown(destination);
    // One notch moves the picker by one entry, from desktopCode to cowork, and the choice has to
    // reach the model as if the user had picked it.
    EXPECT_EQ(f.model->agentStartChoice(AIProviderKind::claude), QStringLiteral("cowork")) << "a focused picker takes the wheel";
}

// ---------------------------------------------------------------- loading

TEST(SettingsWindowLoading, asksForAStoredTokenOnlyWhileTheModelKnowsNone)
{
    {
        SettingsFixture f;
        f.notionToken->token = QStringLiteral("secret_stored");
        AppModel& model = f.build();
        // The token is in the store, yet the model does not know of it after being built. Only the
        // loading of the window can make hasToken true afterwards.
        ASSERT_FALSE(model.hasToken());
        f.open();
        EXPECT_TRUE(model.hasToken()) << "the settings service found the stored token";
        EXPECT_EQ(f.find<QLineEdit>("notionTokenField")->text(), "") << "a stored token is never shown";
        EXPECT_EQ(f.find<QLineEdit>("notionParentPageField")->text(), "") << "no connection, no page";
    }
    {
        SettingsFixture f;
        AppModel& model = f.build();
        model.setHasToken(true);
        // Taken after the model is built, so that just the reads caused by opening the window are
        // compared.
        const int reads = f.notionToken->readCount;
        f.open();
        EXPECT_EQ(f.notionToken->readCount, reads) << "the service is not asked when the model has a token";
    }
}

TEST(SettingsWindowLoading, fillsThePageAndTheWorkspacesAndPicksTheActiveProvidersTab)
{
    ConnectedFixture f;
    QTemporaryDir codexFolder;
    // Only the Codex path is stored. The Claude field below has to fall back to it, since no path
    // of its own was set.
    f.defaults->setValue(QStringLiteral("orlin.codexWorkspacePath"), codexFolder.path());
    AIProviderPreference preference;
    preference.activeProvider = AIProviderKind::codex;
    preference.workspacePath = codexFolder.path();
    // The preference is put into the account's document before the window is opened, because the
    // tab is chosen from it on loading.
    f.accountStore(account(1))->document.aiPreference = preference;
    SettingsView& view = f.open();

    EXPECT_EQ(f.find<QLineEdit>("notionParentPageField")->text(), f.connection.parentPageID);
    EXPECT_EQ(f.find<QLineEdit>("codexWorkspaceField")->text(), codexFolder.path());
    EXPECT_EQ(f.find<QLineEdit>("claudeWorkspaceField")->text(), codexFolder.path()) << "Claude falls back to Codex's";
    EXPECT_EQ(view.aiAssistanceSection()->tab(), AIProviderKind::codex);
    EXPECT_FALSE(f.shown("startChoicePicker")) << "the Codex tab has no Claude destination";
    EXPECT_FALSE(f.shown("startChoiceNote"));
    EXPECT_TRUE(f.shown("codexWorkspaceEditor"));
    EXPECT_FALSE(f.shown("claudeWorkspaceEditor"));
}

TEST(SettingsWindowLoading, noActiveProviderOpensTheClaudeTab)
{
    SettingsFixture f;
    SettingsView& view = f.open();
    // No preference is stored in this fixture, so Claude is the tab chosen by default.
    EXPECT_EQ(view.aiAssistanceSection()->tab(), AIProviderKind::claude);
    EXPECT_TRUE(f.shown("startChoicePicker"));
    EXPECT_TRUE(f.shown("claudeWorkspaceEditor"));
}

// ---------------------------------------------------------------- Notion

TEST(SettingsWindowNotion, statusFollowsTheConnectionAndTheToken)
{
    // Connection and token are varied independently, which gives four states. The button for
    // removal is offered as soon as either of them exists, and the hint in the token field depends
    // on the token alone.
    struct Case {
        const char* name;
        bool connection;
        bool token;
        const char* title;
        const char* detail;
        const char* primary;
        bool remove;
        const char* placeholder;
    };
    const char* const keep = "Leave blank to keep the token stored in the keyring";
    const char* const paste = "Paste your Notion integration token";
    const std::vector<Case> cases{
        {"nothing", false, false, "Not connected", "Add a token and parent page to get started.",
         "Create TackTrove Databases", false, paste},
        {"token only", false, true, "Not connected", "Add a token and parent page to get started.",
         "Create TackTrove Databases", true, keep},
        {"connected", true, true, "Connected", "TackTrove Tasks · TackTrove Bookmarks", "Find or Revalidate", true,
         keep},
        // The saved token cannot be read: the connection can still be removed.
        {"token unreadable", true, false, "Keyring access required",
         "TackTrove Tasks and TackTrove Bookmarks are mapped, but TackTrove cannot read the saved token. Allow "
         "keyring access or paste the token again.",
         "Find or Revalidate", true, paste},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with both the connection and the token, and the lines below take away what the
        // case lacks. This has to happen before open, since the window reads them on loading.
        ConnectedFixture f;
        if (!c.connection)
            f.captureStore->document.destinations.reset();
        // With the connection kept, a token that cannot be found is shown as a keyring that
        // refuses access, not as a connection that was never made.
        if (!c.token)
            f.notionToken->token.reset();
        f.open();
        EXPECT_EQ(f.text("notionStatusTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(f.text("notionStatusDetail"), QString::fromUtf8(c.detail));
        EXPECT_EQ(f.find<QPushButton>("notionPrimaryButton")->text(), QString::fromUtf8(c.primary));
        EXPECT_EQ(f.shown("notionRemoveButton"), c.remove);
        EXPECT_EQ(f.find<QLineEdit>("notionTokenField")->placeholderText(), QString::fromUtf8(c.placeholder));
    }
}

TEST(SettingsWindowNotion, thePrimaryButtonWaitsForBothValues)
{
    struct Case {
        const char* page;
        const char* token;
        bool storedToken;
        bool missing;
    };
    // Values are missing when the trimmed page is empty, or when the trimmed token is empty and
    // none is stored. So a page with blanks for a token is enough if one is stored, while a stored
    // token does not make up for a blank page.
    const std::vector<Case> cases{
        {"", "", false, true},
        {"   ", "secret", false, true},
        {"   ", "", true, true},
        {"page", "", false, true},
        {"page", " \n ", false, true},
        {"page", "secret", false, false},
        {"page", "", true, false},
        {" page ", "  ", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + "|" + c.token + "|" + (c.storedToken ? "stored" : "none"));
        SettingsFixture f;
        if (c.storedToken)
            f.notionToken->token = QStringLiteral("secret_stored");
        f.open();
        // Typed after open has finished loading, because loading fills this field itself.
        f.find<QLineEdit>("notionParentPageField")->setText(QString::fromUtf8(c.page));
        f.find<QLineEdit>("notionTokenField")->setText(QString::fromUtf8(c.token));
        // The section's own answer, the state of the button and the note have to agree, so all
        // three are checked against the same value.
        EXPECT_EQ(f.view->notionSection()->setupValuesMissing(), c.missing);
        EXPECT_EQ(f.find<QPushButton>("notionPrimaryButton")->isEnabled(), !c.missing);
        EXPECT_EQ(f.shown("notionMissingNote"), c.missing);
    }
}

TEST(SettingsWindowNotion, provisioningCreatesBothDatabasesThenRevalidatesThem)
{
    SettingsFixture f;
    f.useNotionWorkspace();
    f.authClient->storedSession = account(1);
    const QString parent = f.workspace->addParentPage(QStringLiteral("Work"));
    AppModel& model = f.build();
    f.open();
    // Makes the workspace answer later, so the click returns while provisioning is still under way
    // and the busy state can be looked at. Switched on after open, so loading is not affected.
    f.workspace->setAnswersLater(true);

    // The user pastes the page's address, and the token with a stray line break.
    const QString address = QStringLiteral("https://www.notion.so/Work-") + QString(parent).remove(QLatin1Char('-'));
    // The address ends in the page's id without its dashes. The service has to find the same page
    // from it as from the dashed form.
    f.find<QLineEdit>("notionParentPageField")->setText(address);
    f.find<QLineEdit>("notionTokenField")->setText(QString::fromLatin1(FakeNotion::kDefaultToken) + "\n");
    f.click("notionPrimaryButton");
    EXPECT_TRUE(model.isBusy());
    // Both fields still hold values here, so it is the running operation that disables the button.
    EXPECT_FALSE(f.find<QPushButton>("notionPrimaryButton")->isEnabled()) << "one provisioning at a time";
    EXPECT_TRUE(f.shown("notionProgress"));
    ASSERT_TRUE(settle([&] { return !model.isBusy(); }));

    EXPECT_EQ(f.status(), "Created or connected TackTrove Tasks and TackTrove Bookmarks.");
    EXPECT_EQ(f.workspace->databasesTitled("TackTrove Tasks", parent).size(), 1);
    EXPECT_EQ(f.workspace->databasesTitled("TackTrove Bookmarks", parent).size(), 1);
    ASSERT_TRUE(model.destinations().has_value());
    // The stored token equals the plain one, so the line break typed at its end was cut off before
    // saving.
    EXPECT_EQ(f.notionToken->token, QString::fromLatin1(FakeNotion::kDefaultToken));
    // Once the token is stored, the field is emptied, as a stored token is not shown.
    EXPECT_EQ(f.find<QLineEdit>("notionTokenField")->text(), "");
    EXPECT_EQ(f.find<QLineEdit>("notionParentPageField")->text(), model.destinations()->parentPageID)
        << "the page as the connection recorded it, not the pasted address";
    EXPECT_EQ(f.text("notionStatusTitle"), "Connected");
    EXPECT_EQ(f.find<QPushButton>("notionPrimaryButton")->text(), "Find or Revalidate");
    EXPECT_FALSE(f.shown("notionProgress"));

    // Again with the stored token: the same two databases are found and checked.
    f.workspace->clearLog();
    // The token field is empty now, so the button is enabled only because the model knows of the
    // stored token.
    ASSERT_TRUE(f.find<QPushButton>("notionPrimaryButton")->isEnabled());
    f.click("notionPrimaryButton");
    ASSERT_TRUE(settle([&] { return !model.isBusy(); }));
    EXPECT_EQ(f.status(), "Created or connected TackTrove Tasks and TackTrove Bookmarks.");
    // Still one each under the same parent, so the second run took up the existing databases.
    EXPECT_EQ(f.workspace->databasesTitled("TackTrove Tasks", parent).size(), 1);
    EXPECT_EQ(f.workspace->databasesTitled("TackTrove Bookmarks", parent).size(), 1);
    EXPECT_FALSE(f.workspace->requests("GET", "data_sources").empty()) << "the data sources were validated";
    // The log was cleared before the second run, so a creation found here could not be left over
    // from the first.
    EXPECT_TRUE(f.workspace->requests("POST", "databases").empty()) << "nothing was created twice";
}

TEST(SettingsWindowNotion, aFailedProvisioningKeepsBothFieldsAsTyped)
{
    SettingsFixture f;
    f.useNotionWorkspace();
    const QString parent = f.workspace->addParentPage();
    AppModel& model = f.build();
    f.open();
    f.find<QLineEdit>("notionParentPageField")->setText(parent);
    // A token that the workspace does not accept, while the page is a valid one, so the failure
    // comes from the sign-in alone.
    f.find<QLineEdit>("notionTokenField")->setText("secret_wrong");
    f.click("notionPrimaryButton");
    ASSERT_TRUE(settle([&] { return !model.isBusy(); }));
    EXPECT_FALSE(model.destinations().has_value());
    EXPECT_NE(f.status(), "<none>");
    // The token field is emptied only after success. After a failure the user can correct the
    // typed text.
    EXPECT_EQ(f.find<QLineEdit>("notionTokenField")->text(), "secret_wrong");
    EXPECT_EQ(f.find<QLineEdit>("notionParentPageField")->text(), parent);
    EXPECT_EQ(f.text("notionStatusTitle"), "Not connected");
}

TEST(SettingsWindowNotion, removalAsksFirstAndThenShowsTheDisconnectedState)
{
    ConnectedFixture f;
    SettingsView& view = f.open();
    AppModel& model = *f.model;
    ASSERT_TRUE(model.hasToken());

    // "Cancel" changes nothing.
    f.click("notionRemoveButton");
    // The click only opens the question; the connection and the token are untouched until one of
    // its buttons is pressed.
    ASSERT_NE(view.removeConfirmation(), nullptr);
    EXPECT_EQ(view.removeConfirmation()->text(), "Remove the Notion connection?");
    EXPECT_EQ(view.removeConfirmation()->informativeText(),
              "The token and local destination mapping will be removed. The Notion databases and local captures "
              "will remain.");
    view.removeConfirmation()->findChild<QPushButton*>("cancelRemovalButton")->click();
    QApplication::processEvents();
    EXPECT_TRUE(model.destinations().has_value());
    EXPECT_TRUE(f.notionToken->token.has_value());
    // The dialog may go away a little after its button was pressed, so the test waits for that. A
    // second dialog is opened below, and the old one must not be mistaken for it.
    EXPECT_TRUE(settle([&] { return view.removeConfirmation() == nullptr; }));

    f.click("notionRemoveButton");
    ASSERT_NE(view.removeConfirmation(), nullptr);
    view.removeConfirmation()->findChild<QPushButton*>("removeConnectionButton")->click();
    // Removal runs on after the click, and its status text marks the end. The state checked below
    // is complete only then.
    ASSERT_TRUE(settle([&] { return f.status() == "Notion connection removed."; }));
    EXPECT_FALSE(model.destinations().has_value());
    EXPECT_FALSE(f.notionToken->token.has_value());
    // Disconnected at once: nothing left to remove, no stored token to keep.
    EXPECT_FALSE(model.hasToken());
    EXPECT_FALSE(f.shown("notionRemoveButton"));
    EXPECT_EQ(f.find<QLineEdit>("notionTokenField")->placeholderText(), "Paste your Notion integration token");
    EXPECT_EQ(f.text("notionStatusTitle"), "Not connected");
    EXPECT_EQ(f.find<QPushButton>("notionPrimaryButton")->text(), "Create TackTrove Databases");
    // The databases remain in Notion, so the same page can be used to connect again without
    // pasting it.
    EXPECT_EQ(f.find<QLineEdit>("notionParentPageField")->text(), f.connection.parentPageID)
        << "the page field keeps its text";
}

TEST(SettingsWindowNotion, anUnreadableTokenCanBeRemovedOrReplaced)
{
    ConnectedFixture f;
    // The connection stays in the capture store while its token is gone, which the window shows as
    // a token it cannot read.
    f.notionToken->token.reset();
    SettingsView& view = f.open();
    EXPECT_EQ(f.text("notionStatusTitle"), "Keyring access required");
    auto* primary = f.find<QPushButton>("notionPrimaryButton");
    EXPECT_FALSE(primary->isEnabled()) << "no token to use until one is pasted";
    f.find<QLineEdit>("notionTokenField")->setText(QString::fromLatin1(FakeNotion::kDefaultToken));
    // A pasted token is enough, as the page field was already filled from the connection.
    EXPECT_TRUE(primary->isEnabled());

    ASSERT_TRUE(f.shown("notionRemoveButton"));
    f.click("notionRemoveButton");
    ASSERT_NE(view.removeConfirmation(), nullptr);
    // The token typed above was not saved. Removal therefore has to work without any readable
    // token.
    view.removeConfirmation()->findChild<QPushButton*>("removeConnectionButton")->click();
    ASSERT_TRUE(settle([&] { return f.status() == "Notion connection removed."; }));
    EXPECT_FALSE(f.model->destinations().has_value());
    EXPECT_EQ(f.text("notionStatusTitle"), "Not connected");
}

TEST(SettingsWindowNotion, guidesAndSchemaList)
{
    SettingsFixture f;
    f.open();
    EXPECT_FALSE(f.shown("notionSchemas")) << "collapsed at first";
    f.click("notionSchemaDisclosure");
    EXPECT_TRUE(f.shown("notionSchemas"));
    auto* schemas = f.find("notionSchemas");
    QStringList texts;
    // Labels come in the order in which they were added, so the comparison covers the order of
    // names and properties as well as the words.
    for (QLabel* label : schemas->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_EQ(texts, (QStringList{"TackTrove Tasks",
                                  "Name · Source · Due Date · Priority · Notes · Labels · Created Date · Progress · Done",
                                  "TackTrove Bookmarks", "Name · Source · Labels · Created Date · Done"}));

    // These buttons are found by their titles. The order of the links opened follows the order of
    // the buttons in the section, the token guide first.
    for (QPushButton* button : f.view->findChildren<QPushButton*>()) {
        if (button->text() == "How to get a token" || button->text() == "How to connect a page")
            button->click();
    }
    EXPECT_EQ(f.openedLinks, (std::vector<QUrl>{settings::NotionSection::integrationGuideURL(),
                                                settings::NotionSection::pageAccessGuideURL()}));
}

// ---------------------------------------------------------------- AI assistance

TEST(SettingsWindowAI, providerStatusFollowsTheModelsAvailability)
{
    struct Case {
        const char* name;
        // With no value the test does not sign in, so no check runs and the state stays at
        // "Checking…".
        std::optional<AIProviderAvailability> claude; // none: signed out, nothing checked yet
        bool workspace;
        const char* text;
        const char* symbol;
    };
    // The reason is shown only where the user can act on it: "Install" appears after "Setup
    // required", while "Closed" is left out after "Unavailable". The last two cases differ in the
    // folder alone: an available provider without one still counts as unfinished.
    const std::vector<Case> cases{
        {"not checked", std::nullopt, false, "Claude: Checking…", "clock"},
        {"setup required", AIProviderAvailability::setupRequired("Install"), true, "Claude: Setup required — Install",
         "exclamationmark.circle"},
        {"unavailable", AIProviderAvailability::unavailable("Closed"), true, "Claude: Unavailable", "xmark.circle"},
        {"available", AIProviderAvailability::available(), true, "Claude: Available and set up",
         "checkmark.circle.fill"},
        {"available without folder", AIProviderAvailability::available(), false,
         "Claude: Available — choose a workspace to finish setup", "exclamationmark.circle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        QTemporaryDir folder;
        if (c.claude) {
            f.claude->availabilityAnswer = *c.claude;
            f.authClient->storedSession = account(1);
        }
        // The path is stored with two blanks in front. The case "available" reads as set up only
        // if they are trimmed before the folder is looked for.
        if (c.workspace)
            f.defaults->setValue(QStringLiteral("orlin.claudeWorkspacePath"), QStringLiteral("  ") + folder.path());
        f.open();
        auto* status = f.find<settings::SymbolLabel>("providerStatus");
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(status->symbolName(), QString::fromLatin1(c.symbol));
    }
}

TEST(SettingsWindowAI, eachTabShowsItsOwnProvider)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    SettingsView& view = f.open();
    // No Codex is installed here.
    view.aiAssistanceSection()->setTab(AIProviderKind::codex);
    EXPECT_EQ(f.find<settings::SymbolLabel>("providerStatus")->text(),
              "Codex: Setup required — Install Codex (the codex program) and sign in to it.");
    // The destination picker belongs to Claude, so it has to disappear together with the change of
    // tab.
    EXPECT_FALSE(f.shown("startChoicePicker"));
    view.aiAssistanceSection()->setTab(AIProviderKind::claude);
    // Going back shows Claude's status again, so each provider's answer is kept and not
    // overwritten by the other's.
    EXPECT_EQ(f.find<settings::SymbolLabel>("providerStatus")->text(),
              "Claude: Available — choose a workspace to finish setup");
}

TEST(SettingsWindowAI, coworkShowsItsNoteAndChecksClaudeAgain)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    f.open();
    EXPECT_FALSE(f.shown("startChoiceNote"));
    auto* picker = f.find<QComboBox>("startChoicePicker");
    EXPECT_EQ(picker->currentText(), "Claude Code (app)");
    picker->setCurrentIndex(1);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test emits
    // it to take the same path as a click.
    emit picker->activated(1);
    EXPECT_EQ(f.model->agentStartChoice(AIProviderKind::claude), QStringLiteral("cowork"));
    EXPECT_TRUE(f.shown("startChoiceNote"));
    // Read before any events are processed: the new destination makes the old answer void at once,
    // and the new one arrives later.
    EXPECT_EQ(f.find<settings::SymbolLabel>("providerStatus")->text(), "Claude: Checking…");
    ASSERT_TRUE(settle([&] { return f.model->aiProviderAvailability().contains(AIProviderKind::claude); }));
    EXPECT_NE(f.find<settings::SymbolLabel>("providerStatus")->text(), "Claude: Checking…");
}

TEST(SettingsWindowAI, savingAndChoosingWorkspaceFolders)
{
    SettingsFixture f;
    QTemporaryDir home;
    // Makes the folders that are saved and chosen below. A workspace has to exist before it can be
    // saved.
    QDir(home.path()).mkpath("projects/site");
    QFile file(home.filePath("notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The environment belongs to the whole process, so the value is kept and put back at the end
    // for the tests that follow.
    const QByteArray realHome = qgetenv("HOME");
    // Points the tilde at the temporary folder, so the expected path does not depend on the
    // account that runs the test.
    qputenv("HOME", home.path().toUtf8());
    f.open();
    auto* field = f.find<QLineEdit>("claudeWorkspaceField");

    // A leading tilde names the home folder; the field shows the stored folder.
    field->setText(" ~/projects/site ");
    f.click("claudeSaveButton");
    // The blanks around the text are trimmed and the tilde is replaced: " ~/projects/site "
    // becomes projects/site under the temporary home.
    EXPECT_EQ(field->text(), home.filePath("projects/site"));
    EXPECT_EQ(f.model->workspacePath(AIProviderKind::claude), home.filePath("projects/site"));
    EXPECT_TRUE(f.shown("claudeSavedMark"));
    EXPECT_EQ(f.status(), "Claude workspace saved.");

    // A file is no workspace: nothing saved, the text stays as typed.
    field->setText(home.filePath("notes.txt"));
    f.click("claudeSaveButton");
    // The mark from the first save has to go, or it would seem to belong to the refused text.
    EXPECT_FALSE(f.shown("claudeSavedMark"));
    EXPECT_EQ(field->text(), home.filePath("notes.txt"));
    EXPECT_EQ(f.status(), "Choose an existing folder for the Claude workspace.");
    // The model still holds the folder saved before, so a refused path does not erase a good one.
    EXPECT_EQ(f.model->workspacePath(AIProviderKind::claude), home.filePath("projects/site"));

    // The folder dialog starts in the typed folder and only fills the field.
    field->setText(home.filePath("projects"));
    // What the folder dialog will return. The fixture also records the title and the start folder
    // with which it was asked.
    f.chosenFolder = home.path();
    f.click("claudeChooseFolderButton");
    ASSERT_EQ(f.folderDialogs.size(), 1u);
    EXPECT_EQ(f.folderDialogs.back(), std::make_pair(QString("Choose Claude Workspace"), home.filePath("projects")));
    EXPECT_EQ(field->text(), home.path());
    EXPECT_EQ(f.model->workspacePath(AIProviderKind::claude), home.filePath("projects/site")) << "choosing saves nothing";
    // A cancelled dialog changes nothing.
    f.chosenFolder.reset();
    // The dialog now returns nullopt, as when the user cancels, and the field must not be emptied
    // by it.
    f.click("claudeChooseFolderButton");
    EXPECT_EQ(field->text(), home.path());
    qputenv("HOME", realHome);
}

// ---------------------------------------------------------------- agent API

namespace {

// Sends one request for a new task and returns the parsed answer, or nullopt when no connection
// could be made or the request could not be sent. The blocking client runs off the main thread, so
// the main thread stays free to serve the request.
std::optional<HttpAnswer> createTask(quint16 port, const QString& token)
{
    return offMainThread([port, token]() -> std::optional<HttpAnswer> {
        LoopbackClient client(port);
        // After the server has stopped this is the expected way out: the port refuses the
        // connection and the caller gets nullopt.
        if (!client.connected())
            return std::nullopt;
        const QByteArray body = R"({"title":"Write the release notes"})";
        // The length is taken from the body in bytes, here 35, because the server has to know
        // where the body ends. The empty line before the body closes the headers.
        const QByteArray request = "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                   token.toUtf8() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        if (!client.send(request))
            return std::nullopt;
        return parseAnswer(client.readAll().bytes);
    });
}

} // namespace

TEST(SettingsWindowAgentAPI, theToggleStartsAndStopsTheLoopbackServer)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    // Connected to the model before the window opens, so that the toggle's change of configuration
    // reaches a server.
    AgentAPIHost host(model);
    f.open();
    auto* toggle = f.find<QCheckBox>("agentAPIToggle");
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Stopped");
    EXPECT_FALSE(f.find<QPushButton>("agentAPICopyButton")->isEnabled());
    EXPECT_FALSE(f.find<QPushButton>("agentAPIRegenerateButton")->isEnabled());
    // The window names the fixed port while the host listens on whichever port was free, so
    // requests below go to host.lastPort.
    EXPECT_EQ(f.text("agentAPIAddress"), "http://127.0.0.1:32145");

    toggle->click();
    // Turning on is not finished when the click returns, and the server reports its state back
    // through the model, so the test waits for that report.
    ASSERT_TRUE(settle([&] { return model.agentAPIIsRunning(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Running");
    EXPECT_TRUE(f.find<QPushButton>("agentAPICopyButton")->isEnabled());
    EXPECT_EQ(f.text("agentAPIExplanation"), "The server listens only on this computer. Every create request needs "
                                             "the bearer token stored in the keyring.");
    const QString token = f.agentToken->token.value_or(QString());
    // No token existed before. Turning the API on has made one of 64 characters and stored it.
    ASSERT_EQ(token.size(), 64);
    // Copied now, because the request after stopping has to go to the same port.
    const quint16 port = host.lastPort;
    const std::optional<HttpAnswer> created = createTask(port, token);
    ASSERT_TRUE(created.has_value());
    // 201 is the HTTP status for something created, so the token was accepted and the task went
    // through the model.
    EXPECT_EQ(created->status, 201);

    toggle->click();
    ASSERT_TRUE(settle([&] { return !model.agentAPIEnabled(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Stopped");
    EXPECT_FALSE(f.find<QPushButton>("agentAPICopyButton")->isEnabled());
    EXPECT_FALSE(createTask(port, token).has_value()) << "nobody listens any more";
}

TEST(SettingsWindowAgentAPI, signedOutTheToggleCannotBeUsed)
{
    SettingsFixture f;
    // The setting was left on from an earlier session, but there is no account to which records
    // could be added.
    f.defaults->setValue(QStringLiteral("orlin.agentAPIEnabled"), true);
    f.open();
    auto* toggle = f.find<QCheckBox>("agentAPIToggle");
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked()) << "it still shows the stored setting";
}

TEST(SettingsWindowAgentAPI, aStartFailureShowsItsTextInPlaceOfTheExplanation)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    // Answers like a host whose port is taken: it reports "not running" with a text and starts
    // nothing. Turning off is left without an answer, as the test does not need one.
    model.onAgentAPIConfigurationChanged = [&model](bool enabled, std::optional<QString>) {
        if (enabled)
            model.setAgentAPIState(false, QStringLiteral("Address already in use"));
    };
    f.open();
    f.click("agentAPIToggle");
    // The setting stays on although the server did not start. Wish and state are kept apart, so
    // the toggle and the word "Stopped" can both be right.
    ASSERT_TRUE(settle([&] { return model.agentAPIEnabled(); }));
    EXPECT_EQ(f.find<settings::SymbolLabel>("agentAPIState")->text(), "Stopped");
    EXPECT_EQ(f.text("agentAPIExplanation"), "Address already in use");
    EXPECT_EQ(f.find<QLabel>("agentAPIExplanation")->palette().color(QPalette::WindowText), settings::red());
    // A new token depends on the API being turned on, not on a running server.
    EXPECT_TRUE(f.find<QPushButton>("agentAPIRegenerateButton")->isEnabled());
}

namespace {

// Qt's message handler is a plain function and cannot carry data of its own, so the lines are
// collected in a global list that the test clears before use.
QStringList gLogged;

// Takes the place of the normal output while installed and keeps the bare message, whatever its
// level.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    gLogged << message;
}

} // namespace

TEST(SettingsWindowAgentAPI, copyingPutsExactlyTheTwoLinesOnTheClipboardAndLogsNothing)
{
    SettingsFixture f;
    // The default of the fixture is replaced here, because the test reads back what reached the
    // clipboard of the application.
    f.realClipboard = true;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    AgentAPIHost host(model);
    f.open();
    f.click("agentAPIToggle");
    ASSERT_TRUE(settle([&] { return model.agentAPIIsRunning(); }));
    // Different content beforehand, so that an old clipboard cannot pass for the result.
    QGuiApplication::clipboard()->setText("what the user had copied");

    gLogged.clear();
    // Installed around the copying alone, so that messages from building the window or starting
    // the server do not count.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    f.click("agentAPICopyButton");
    const bool copied = settle([&] { return f.status() == "Agent API URL and token copied."; });
    // Put back before the assertion, which leaves the test on failure and would otherwise keep the
    // recorder installed for the tests after it.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(copied);

    const QString token = f.agentToken->token.value_or(QString());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Plain text must be the only format, so no second form of the token is offered to other
    // programs.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    // Two lines joined by one line break, with none at the end, so that they can be pasted as
    // settings.
    EXPECT_EQ(data->text(), "ORLIN_API_URL=http://127.0.0.1:32145\nORLIN_API_TOKEN=" + token);
    for (const QString& line : gLogged)
        EXPECT_FALSE(line.contains(token)) << "logged: " << line.toStdString();
    EXPECT_TRUE(gLogged.isEmpty()) << gLogged.join('\n').toStdString();
}

// ---------------------------------------------------------------- shortcut

TEST(SettingsWindowShortcut, editsLiveInTheModelUntilApplied)
{
    SettingsFixture f;
    AppModel& model = f.build();
    // Registers the default Ctrl+Alt+C, so that there is a held shortcut with which the edits can
    // be compared.
    model.applyShortcut();
    f.open();
    auto* picker = f.find<QComboBox>("shortcutKeyPicker");
    EXPECT_EQ(picker->currentText(), "C");
    EXPECT_TRUE(f.find<QCheckBox>("modifierCtrl")->isChecked());
    EXPECT_TRUE(f.find<QCheckBox>("modifierAlt")->isChecked());
    EXPECT_FALSE(f.find<QCheckBox>("modifierShift")->isChecked());
    EXPECT_FALSE(f.find<QCheckBox>("modifierSuper")->isChecked());
    EXPECT_EQ(f.text("shortcutDisplay"), "Ctrl+Alt+C");

    // "Space" names its own key.
    const int space = picker->findText("Space");
    picker->setCurrentIndex(space);
    // The index alone changes only the picker. The signal is what a user's choice sends and what
    // carries the key to the model.
    emit picker->activated(space);
    EXPECT_EQ(model.shortcut().keyCode, 49u);
    EXPECT_EQ(model.shortcut().keyLabel, "Space");
    EXPECT_EQ(f.text("shortcutDisplay"), "Ctrl+Alt+Space");

    // Alt and Shift alone are no global shortcut.
    auto* apply = f.find<QPushButton>("applyShortcutButton");
    f.click("modifierCtrl");
    f.click("modifierShift");
    EXPECT_EQ(f.text("shortcutDisplay"), "Alt+Shift+Space");
    // Ctrl was turned off and Shift on, which leaves Alt+Shift. The button comes back as soon as
    // Super joins them.
    EXPECT_FALSE(apply->isEnabled());
    f.click("modifierSuper");
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(f.text("shortcutDisplay"), "Alt+Shift+Super+Space");
    // The edits have changed the model several times by now, but the key held on the desktop is
    // still the one applied at the start.
    EXPECT_EQ(f.grabs->held, GlobalShortcut::defaultShortcut()) << "editing registers nothing";

    f.click("applyShortcutButton");
    EXPECT_EQ(f.status(), "Shortcut set to Alt+Shift+Super+Space.");
    EXPECT_EQ(f.grabs->held, model.shortcut());
    // Applying does two things: it holds the new keys at once and saves them for the next start.
    EXPECT_EQ(f.hotKeys->savedShortcut(), model.shortcut());
}

// GNOME's custom shortcuts as a test keeps them, with a way to make the
// desktop keep something other than what was asked.
class RecordedDesktopShortcuts final : public platform::DesktopShortcutSettings {
public:
    QString desktopName() const override { return QStringLiteral("GNOME"); }
    // Writes the key in the desktop's notation, always with Control and Alt: "C" gives
    // "<Control><Alt>c". That suits the default shortcut, which these tests use; the modifiers of
    // the argument are not read.
    QString binding(const GlobalShortcut& shortcut) const override
    {
        return QStringLiteral("<Control><Alt>") + shortcut.keyLabel.toLower();
    }
    // Looks entries up by the exact command, quotation marks included, so an entry is recognised
    // even when its name or keys have changed.
    std::optional<platform::CustomShortcut> find(const QString& command) const override
    {
        for (const auto& entry : entries)
            if (entry.command == command)
                return entry;
        return std::nullopt;
    }
    // Returns what is stored afterwards, not what was asked, so that the caller can notice a
    // difference. On a refusal it returns nullopt and leaves the entries as they were.
    std::optional<platform::CustomShortcut> save(const platform::CustomShortcut& shortcut) override
    {
        if (refuse)
            return std::nullopt;
        // Replaces the whole list, so after a successful save there is exactly one entry to look
        // at.
        entries = {shortcut};
        if (keepsInstead)
            entries[0].binding = *keepsInstead;
        return entries[0];
    }
    std::vector<platform::CustomShortcut> entries;
    // Makes save fail, like a desktop whose settings cannot be written.
    bool refuse = false;
    // When set, the saved entry keeps its name and command but gets these keys in place of the
    // ones asked for.
    std::optional<QString> keepsInstead;
};

// Where the desktop has no portal but its own settings can be written, the
// section offers to add the command there and says what the desktop kept.
// How the shortcut reaches the program is the session's: on X11 it grabs the
// key itself; on Wayland, wherever the desktop did not bind it, the section
// says why, gives the exact command to bind and the desktop's own steps.
TEST(SettingsWindowShortcut, theSectionSaysHowTheShortcutWorksInThisSession)
{
    struct Case {
        const char* name;
        ShortcutMechanism mechanism;
        QString desktop;
        QString said; // what the desktop's shortcut service answered
        QString steps;
        // The name of the picture to keep of this case, or null for none.
        const char* screenshot;
    };
    // The path holds a space, so it is quoted. The same text has to appear in the command field
    // and at the end of sway's and Hyprland's lines.
    const QString command = QStringLiteral("\"/opt/Tack Trove/tacktrove\" --capture");
    // The desktop's name picks the steps and the answer picks the reason. The two sway cases show
    // this: same steps, different reasons. The GNOME case uses a list with a colon,
    // "ubuntu:GNOME", so the name has to be found as one entry of several.
    const Case cases[] = {
        {"X11", ShortcutMechanism::keyGrab, QStringLiteral("openbox"), {}, {}, "settings-shortcut-x11.png"},
        {"Plasma, refused", ShortcutMechanism::desktopBinding, QStringLiteral("KDE"),
         QStringLiteral("The desktop refused to bind the shortcut."),
         QStringLiteral("In Plasma's settings, open Shortcuts and add a new custom command; paste the command above, then "
                        "give it Ctrl+Alt+C."),
         "settings-shortcut-plasma-refused.png"},
        {"sway beside the KDE portal", ShortcutMechanism::desktopBinding, QStringLiteral("sway"),
         QStringLiteral("The desktop did not open a shortcut session."),
         QStringLiteral("Add this line to sway's configuration (~/.config/sway/config), then reload sway:\n"
                        "bindsym Ctrl+Mod1+c exec ")
             + command,
         "settings-shortcut-sway-kde-portal.png"},
        {"sway", ShortcutMechanism::desktopBinding, QStringLiteral("sway"), {},
         QStringLiteral("Add this line to sway's configuration (~/.config/sway/config), then reload sway:\n"
                        "bindsym Ctrl+Mod1+c exec ")
             + command,
         "settings-shortcut-wayland.png"},
        {"Hyprland", ShortcutMechanism::desktopBinding, QStringLiteral("Hyprland"), {},
         QStringLiteral("Add this line to Hyprland's configuration (~/.config/hypr/hyprland.conf):\n"
                        "bind = CTRL ALT, C, exec, ")
             + command,
         nullptr},
        {"GNOME beside the KDE portal", ShortcutMechanism::desktopBinding, QStringLiteral("ubuntu:GNOME"),
         QStringLiteral("The desktop did not open a shortcut session."),
         QStringLiteral("In Settings, open Keyboard, then View and Customise Shortcuts, then Custom Shortcuts; press +, "
                        "name it Trove It, paste the command above and set Ctrl+Alt+C."),
         "settings-shortcut-gnome-kde-portal.png"},
        {"another desktop", ShortcutMechanism::desktopBinding, QStringLiteral("LXQt"), {},
         QStringLiteral("In your desktop's keyboard settings, add a shortcut that runs the command above and give it "
                        "Ctrl+Alt+C."),
         nullptr},
        {"Plasma, its portal still starting", ShortcutMechanism::waiting, QStringLiteral("KDE"), {},
         QStringLiteral("In Plasma's settings, open Shortcuts and add a new custom command; paste the command above, then "
                        "give it Ctrl+Alt+C."),
         "settings-shortcut-plasma-waiting.png"},
    };
    // Every fallback says why: the desktop's own words, that its service has
    // not answered yet, or that it has none.
    const auto reasonFor = [](const Case& c) {
        // Tested first, because the waiting case has no answer from the desktop either and would
        // otherwise read as a desktop without a service.
        if (c.mechanism == ShortcutMechanism::waiting)
            return QStringLiteral("Waiting for the desktop's shortcut service to answer; it binds the shortcut as soon "
                                  "as it does.");
        if (c.said.isEmpty())
            return QStringLiteral("This desktop has no shortcut service that TackTrove can ask to bind the key.");
        return c.said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two mechanisms in which the user may have to bind the command by hand. With a key
        // grab none of the instructions are shown.
        const bool wayland = c.mechanism == ShortcutMechanism::desktopBinding || c.mechanism == ShortcutMechanism::waiting;
        SettingsFixture f;
        f.shortcutMechanism = c.mechanism;
        f.desktop = c.desktop;
        // On GNOME the desktop's custom shortcuts are offered too.
        if (c.desktop.endsWith(QStringLiteral("GNOME")))
            f.desktopShortcuts = std::make_shared<RecordedDesktopShortcuts>();
        f.build().applyShortcut();
        // The answer is in the model before the window opens, so the section has to take it up
        // when it is built and not only on a change.
        f.model->setShortcutBinding(c.said);
        f.open();
        // Returns null both for a label that does not exist and for one that is hidden, since the
        // user sees no difference between them.
        auto shown = [&](const char* name) {
            auto* label = f.view->findChild<QLabel*>(QString::fromLatin1(name));
            return label && label->isVisibleTo(f.view.get()) ? label : nullptr;
        };
        EXPECT_EQ(shown("shortcutMechanismText") != nullptr, wayland);
        EXPECT_EQ(shown("shortcutPortalText"), nullptr);
        // Asserted, because the checks below use the label without testing it again.
        ASSERT_EQ(shown("captureCommand") != nullptr, wayland);
        if (wayland) {
            EXPECT_TRUE(shown("shortcutMechanismText")->text().contains(QStringLiteral("desktop's settings")));
            EXPECT_EQ(shown("captureCommand")->text(), command);
            EXPECT_TRUE(shown("captureCommand")->textInteractionFlags() & Qt::TextSelectableByMouse)
                << "the user copies it";
            EXPECT_EQ(shown("desktopBindingSteps") ? shown("desktopBindingSteps")->text() : QString(), c.steps);
            // An absent reason becomes an empty text, so a missing label fails the comparison and
            // does not crash the test.
            EXPECT_EQ(shown("shortcutReason") ? shown("shortcutReason")->text() : QString(), reasonFor(c));
            EXPECT_FALSE(shown("shortcutMechanismText")->text().contains(QStringLiteral("lets no program")))
                << "Plasma's portal does, once it answers";
            auto* offer = f.view->findChild<QPushButton*>(QStringLiteral("addDesktopShortcutButton"));
            // The button is offered exactly when the desktop's shortcut settings were supplied,
            // which in this table is the GNOME case.
            EXPECT_EQ(offer && offer->isVisibleTo(f.view.get()), f.desktopShortcuts != nullptr);
        }
        if (c.screenshot) {
            // The pictures go to a folder under the working directory. Saving does not make the
            // folder, so it is created first.
            QDir().mkpath(QStringLiteral("test-output"));
            EXPECT_TRUE(f.find<QWidget>("shortcutSection")->grab().save(QStringLiteral("test-output/") +
                                                                         QString::fromLatin1(c.screenshot)));
        }
    }
}

// Where the desktop's shortcut portal binds the key, the section says so and
// shows what the desktop answered, as it answers; when the desktop takes the
// key back, the section turns to the way forward at once.
TEST(SettingsWindowShortcut, withThePortalTheSectionShowsWhatTheDesktopBound)
{
    SettingsFixture f;
    f.shortcutMechanism = ShortcutMechanism::portal;
    f.desktop = QStringLiteral("KDE");
    f.build().applyShortcut();
    f.open();
    // The labels are looked up once and kept. The section has to show and hide these same widgets
    // when the mechanism changes, not build new ones.
    auto* text = f.view->findChild<QLabel*>(QStringLiteral("shortcutPortalText"));
    auto* binding = f.view->findChild<QLabel*>(QStringLiteral("shortcutBinding"));
    auto* command = f.view->findChild<QLabel*>(QStringLiteral("captureCommand"));
    ASSERT_TRUE(text && binding && command);
    EXPECT_TRUE(text->text().contains(QStringLiteral("shortcut service")));
    EXPECT_TRUE(binding->isVisibleTo(f.view.get()));
    EXPECT_FALSE(command->isVisibleTo(f.view.get()));
    // The portal is there but has not answered, so the section says that it waits and names no
    // keys.
    EXPECT_EQ(binding->text(), QStringLiteral("Waiting for the desktop to bind the shortcut…"));
    f.model->setShortcutBinding(QStringLiteral("The desktop binds the capture shortcut to Ctrl+Alt+C."));
    // The open window has to follow the model's change by itself, within two seconds at most.
    EXPECT_TRUE(QTest::qWaitFor([&] { return binding->text().contains(QStringLiteral("Ctrl+Alt+C")); }, 2000));
    QDir().mkpath(QStringLiteral("test-output"));
    EXPECT_TRUE(f.find<QWidget>("shortcutSection")->grab().save(QStringLiteral("test-output/settings-shortcut-portal.png")));

    // Changed before the message is set. The message is what makes the section look again, and it
    // then has to find the new mechanism.
    f.shortcutMechanism = ShortcutMechanism::desktopBinding;
    f.model->setShortcutBinding(QStringLiteral("The desktop refused to bind the shortcut."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return command->isVisibleTo(f.view.get()); }, 2000));
    EXPECT_FALSE(binding->isVisibleTo(f.view.get()));
    // What the desktop answered moves from the line about the binding to the reason above the
    // manual steps.
    EXPECT_EQ(f.view->findChild<QLabel*>(QStringLiteral("shortcutReason"))->text(),
              QStringLiteral("The desktop refused to bind the shortcut."));
}

// A tiling desktop gives the window a tile (640 wide on sway's half of a
// 1280 screen) whatever it asks for. The window asks for no more than that,
// and its column reflows to the tile: long statuses and sentences wrap,
// rows of controls go onto more lines, and nothing scrolls sideways, in
// every state of the shortcut section and with the longest status the AI
// card shows.
TEST(SettingsWindowShortcut, aNarrowTileReflowsTheColumnWithoutScrollingSideways)
{
    // Every case opens the shortcut section in another state, since each state has its own texts
    // and controls that could be too wide.
    struct Case {
        const char* name;
        ShortcutMechanism mechanism;
        QString desktop;
        QString said;
    };
    const Case cases[] = {
        {"sway", ShortcutMechanism::desktopBinding, QStringLiteral("sway"), {}},
        {"Plasma bound", ShortcutMechanism::portal, QStringLiteral("KDE"),
         QStringLiteral("The desktop binds the capture shortcut to Ctrl+Alt+C.")},
        {"Plasma waiting", ShortcutMechanism::waiting, QStringLiteral("KDE"), {}},
        {"GNOME beside the KDE portal", ShortcutMechanism::desktopBinding, QStringLiteral("GNOME"),
         QStringLiteral("The desktop did not open a shortcut session.")},
        {"X11", ShortcutMechanism::keyGrab, QStringLiteral("openbox"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        f.shortcutMechanism = c.mechanism;
        f.desktop = c.desktop;
        if (c.desktop == QStringLiteral("GNOME"))
            f.desktopShortcuts = std::make_shared<RecordedDesktopShortcuts>();
        // The longest status the AI card shows, in Claude's own words.
        f.claude->availabilityAnswer = AIProviderAvailability::setupRequired(
            "Install Claude Code (the claude program) or the Claude desktop app to hand tasks to Claude.");
        f.authClient->storedSession = account(1);
        f.build().applyShortcut();
        f.model->setShortcutBinding(c.said);
        // The window is made by the coordinator, as in the program, because the minimum width to
        // be checked is that of the outer window and not of the view alone.
        shell::SettingsWindowCoordinator coordinator(
            [&f](std::optional<SettingsDestination> destination, std::function<void()> restart, QWidget* parent) {
                // The view gets the given parent, which owns it under Qt's rules, so nothing here
                // deletes it.
                return new SettingsView(*f.model, destination, std::move(restart), f.environment(), parent);
            },
            nullptr, nullptr);
        coordinator.show();
        shell::HostWindow& window = coordinator.window();
        auto* view = window.findChild<SettingsView*>();
        ASSERT_TRUE(view);
        ASSERT_TRUE(settle([view] { return view->hasLoaded(); }));
        // The provider is checked separately from loading. The long status has to be on screen
        // before anything is measured, or the narrow layout would be tested with the short
        // "Checking…".
        ASSERT_TRUE(settle([view] {
            return view->findChild<settings::SymbolLabel*>(QStringLiteral("providerStatus"))->text().contains(
                QStringLiteral("Setup required"));
        }));
        EXPECT_LE(window.minimumWidth(), 640) << "the window asks for no more than the tile";
        // 640 is the tile named above; 380 is far narrower, so rows that still fitted at 640 have
        // to break.
        for (const int width : {640, 380}) {
            SCOPED_TRACE(width);
            // Without this, Qt would hold the resize at the window's own minimum and the narrow
            // width would never be reached.
            window.setMinimumSize(0, 0); // a tiling desktop does not ask
            window.resize(width, 480);
            // Wrapping a text changes its height, which asks for another layout of what lies
            // around it. Several rounds let these requests settle before anything is measured.
            for (int round = 0; round < 3; ++round) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
            }
            QScrollArea* scroll = view->scrollArea();
            QWidget* column = scroll->widget();
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "the column scrolls sideways";
            // The hidden scroll bar alone would not prove a fit, as a column can be wider than its
            // viewport with the bar switched off.
            EXPECT_LE(column->width(), scroll->viewport()->width());
            // Every shown control and text lies within the tile's width.
            for (QWidget* widget : column->findChildren<QWidget*>()) {
                // Hidden widgets keep old positions and those without width show nothing, so
                // neither says anything about the fit.
                if (!widget->isVisibleTo(column) || widget->width() == 0)
                    continue;
                // The point lies just past the widget's last pixel, so it may equal the viewport's
                // width: at 640, a control starting at 20 may be up to 620 wide.
                const int right = widget->mapTo(scroll->viewport(), QPoint(widget->width(), 0)).x();
                EXPECT_LE(right, scroll->viewport()->width())
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            }
            for (const char* name : {"accessibilityBadge", "applyShortcutButton", "shortcutKeyPicker", "providerStatus"}) {
                SCOPED_TRACE(name);
                QWidget* widget = view->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_TRUE(widget);
                // With margins of 0 this scrolls only as far as needed, so the check that follows
                // also finds controls larger than the viewport.
                scroll->ensureWidgetVisible(widget, 0, 0);
                QApplication::processEvents();
                const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
                // Checks all four edges, where the loop above looked at the right one alone.
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
            }
            if (width == 640) {
                QDir().mkpath(QStringLiteral("test-output"));
                // Puts the shortcut card at the top, so that the picture of the window shows the
                // part that differs between the cases.
                scroll->verticalScrollBar()->setValue(view->sectionCard(QStringLiteral("shortcutSection"))->y());
                QApplication::processEvents();
                // Blanks become hyphens for the file name: "Plasma bound" is saved as
                // settings-640-Plasma-bound.png. The second picture holds the whole column,
                // including what is scrolled out of view.
                const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
                EXPECT_TRUE(window.grab().save(QStringLiteral("test-output/settings-640-%1.png").arg(name)));
                EXPECT_TRUE(column->grab().save(QStringLiteral("test-output/settings-640-%1-column.png").arg(name)));
            }
        }
    }
}

TEST(SettingsWindowShortcut, onGnomeTheCommandIsAddedToTheDesktopsShortcutsAndReadBack)
{
    struct Case {
        const char* name;
        bool refuse;
        // With no value the desktop keeps the binding as asked; otherwise it keeps this one and
        // the section has to report it.
        std::optional<QString> keepsInstead;
        QString said;
    };
    // The message is drawn from what save returned: the same binding reads as added, another one
    // is quoted as the desktop wrote it, and no entry at all is a refusal.
    const Case cases[] = {
        {"added", false, std::nullopt,
         QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Alt+C captures from any window.")},
        {"refused", true, std::nullopt, QStringLiteral("GNOME's keyboard shortcuts could not be changed.")},
        {"kept another", false, QStringLiteral("<Super>c"),
         QStringLiteral("GNOME's settings kept something else: <Super>c runs \"/opt/Tack Trove/tacktrove\" --capture.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFixture f;
        f.shortcutMechanism = ShortcutMechanism::desktopBinding;
        auto desktop = std::make_shared<RecordedDesktopShortcuts>();
        desktop->refuse = c.refuse;
        desktop->keepsInstead = c.keepsInstead;
        f.desktopShortcuts = desktop;
        f.build().applyShortcut();
        f.open();
        auto* add = f.view->findChild<QPushButton*>(QStringLiteral("addDesktopShortcutButton"));
        auto* said = f.view->findChild<QLabel*>(QStringLiteral("desktopShortcutText"));
        ASSERT_TRUE(add && said);
        EXPECT_EQ(add->text(), QStringLiteral("Add to GNOME's Keyboard Shortcuts"));
        // No entry exists yet, so before the click there is nothing to report.
        EXPECT_TRUE(said->text().isEmpty());
        add->click();
        // Read straight after the click, so saving and reading back have to be finished within it.
        EXPECT_EQ(said->text(), c.said);
        // After a refusal the list is empty, and looking at its first entry would be invalid.
        if (!c.refuse) {
            ASSERT_EQ(desktop->entries.size(), 1u);
            EXPECT_EQ(desktop->entries[0].command, QStringLiteral("\"/opt/Tack Trove/tacktrove\" --capture"));
            EXPECT_EQ(desktop->entries[0].name, QStringLiteral("TackTrove: Trove It"));
        }
        // Only the plain success is pictured, since the cases would overwrite each other's file.
        if (!c.keepsInstead && !c.refuse) {
            QDir().mkpath(QStringLiteral("test-output"));
            EXPECT_TRUE(f.find<QWidget>("shortcutSection")->grab().save(QStringLiteral("test-output/settings-shortcut-gnome.png")));
        }
    }

    // Opened again, the section says what the desktop's settings hold.
    SettingsFixture f;
    f.shortcutMechanism = ShortcutMechanism::desktopBinding;
    auto desktop = std::make_shared<RecordedDesktopShortcuts>();
    // Put there before the window opens, with the very command the program would write, as that is
    // what the entry is found by.
    desktop->entries = {{QStringLiteral("TackTrove: Trove It"), QStringLiteral("\"/opt/Tack Trove/tacktrove\" --capture"),
                         QStringLiteral("<Control><Alt>c")}};
    f.desktopShortcuts = desktop;
    f.build().applyShortcut();
    f.open();
    // The stored "<Control><Alt>c" is what the current shortcut would be written as, so the
    // section shows it in the program's own form.
    EXPECT_EQ(f.view->findChild<QLabel*>(QStringLiteral("desktopShortcutText"))->text(),
              QStringLiteral("GNOME's keyboard shortcuts run it with Ctrl+Alt+C."));
}

TEST(CaptureCommand, isTheProgramWithCaptureItsPathQuotedWhenItHoldsASpace)
{
    // Without a space the path stays bare. With one it needs quotation marks, or a shell would
    // take "/opt/Tack" for the program.
    EXPECT_EQ(captureCommand(QStringLiteral("/usr/bin/tacktrove")), QStringLiteral("/usr/bin/tacktrove --capture"));
    EXPECT_EQ(captureCommand(QStringLiteral("/opt/Tack Trove/tacktrove")),
              QStringLiteral("\"/opt/Tack Trove/tacktrove\" --capture"));
}

TEST(SettingsWindowShortcut, aRefusedShortcutKeepsTheWorkingOneAndSaysWhy)
{
    SettingsFixture f;
    AppModel& model = f.build();
    model.applyShortcut();
    f.open();
    f.click("modifierShift");
    // Set after the first applyShortcut, so the default shortcut is already held when the new one
    // is turned down.
    f.grabs->refuses = true;
    f.click("applyShortcutButton");
    EXPECT_EQ(f.status(), "That shortcut is already in use. Choose another.");
    // The old keys have to be held after the failure; giving them up before the new ones are
    // granted would leave the user without any shortcut.
    EXPECT_EQ(f.grabs->held, GlobalShortcut::defaultShortcut());
    EXPECT_EQ(f.text("shortcutDisplay"), "Ctrl+Alt+Shift+C") << "the edit stays for another try";
}

TEST(SettingsWindowShortcut, aKeyOutsideTheChoicesSelectsNothingAndKeepsItsLabel)
{
    SettingsFixture f;
    AppModel& model = f.build();
    // A key that the picker does not offer. The first of the four flags is Ctrl, as the display
    // "Ctrl+F1" shows.
    model.setShortcut(GlobalShortcut{122, "F1", true, false, false, false});
    f.open();
    // -1 is Qt's index for no selection. Falling back to the first entry would show a key that is
    // not the one set.
    EXPECT_EQ(f.find<QComboBox>("shortcutKeyPicker")->currentIndex(), -1);
    EXPECT_EQ(f.text("shortcutDisplay"), "Ctrl+F1");
    EXPECT_EQ(f.find<QCheckBox>("modifierSuper")->toolTip(), "Super (the Windows key)");
}

// ---------------------------------------------------------------- accessibility

TEST(SettingsWindowAccessibility, theBadgeFollowsTheTrustAndCheckAgainAsksAgain)
{
    SettingsFixture f;
    f.open();
    auto* badge = f.find<settings::SymbolLabel>("accessibilityBadge");
    EXPECT_EQ(badge->text(), "Not enabled");
    EXPECT_EQ(badge->symbolName(), "lock.circle");

    // Changing the answer does not change the badge by itself; the section learns of it when the
    // button asks again.
    f.accessibility->trusted = true;
    f.click("checkAccessibilityButton");
    EXPECT_EQ(badge->text(), "Enabled");
    EXPECT_EQ(badge->symbolName(), "checkmark.circle.fill");
    EXPECT_EQ(f.status(), "<none>") << "checking again sets no status text";

    // Trust is taken away again, so the second button has something to ask for and the badge has
    // to go back.
    f.accessibility->trusted = false;
    f.click("requestAccessButton");
    // Exactly one prompt after both buttons were pressed, so checking again looks at the state
    // without asking the desktop for access.
    EXPECT_EQ(f.accessibility->prompts, 1);
    EXPECT_EQ(badge->text(), "Not enabled");
    EXPECT_EQ(f.status(), "Grant access in the desktop’s settings, then return to TackTrove.");
}

TEST(SettingsWindowAccessibility, theDesktopsSettingsButtonOnlyWhereOneIsInstalled)
{
    {
        SettingsFixture f;
        f.open();
        // The fixture names no settings program by default, and the button has to be hidden, not
        // merely disabled.
        EXPECT_FALSE(f.shown("openAccessibilitySettingsButton"));
    }
    SettingsFixture f;
    f.accessibilitySettings = platform::DesktopCommand{"/usr/bin/gnome-control-center", {"universal-access"}};
    f.open();
    ASSERT_TRUE(f.shown("openAccessibilitySettingsButton"));
    f.click("openAccessibilitySettingsButton");
    // The program and its arguments are started just as they were found.
    EXPECT_EQ(f.startedPrograms, (std::vector<platform::DesktopCommand>{*f.accessibilitySettings}));
}

// ---------------------------------------------------------------- cloud sync, onboarding, legal

TEST(SettingsWindowCloudSync, theToggleAndTheExplanationFollowTheModel)
{
    SettingsFixture f;
    f.authClient->storedSession = account(1);
    AppModel& model = f.build();
    f.open();
    auto* toggle = f.find<QCheckBox>("cloudSyncToggle");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(f.text("cloudSyncExplanation"), "Changes sync automatically across your computers.");
    // Compared with the model and not with a fixed word, because whether the first sync has
    // finished by now is not settled here.
    EXPECT_EQ(f.find<settings::SymbolLabel>("cloudSyncIndicator")->text(),
              model.isSyncedToCloud() ? "Synced" : "Not Synced");

    // Puts a status on display, without which the missing banner below would prove nothing.
    model.requestAccessibilityPermission(); // any status text
    toggle->click();
    ASSERT_TRUE(settle([&] { return !model.cloudSyncEnabled(); }));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(f.text("cloudSyncExplanation"), "New changes stay in the local account database until you sync manually.");
    EXPECT_EQ(f.view->statusBanner(), nullptr) << "turning sync off clears the status";
    // With automatic sync off, the button is the way left to send changes, so it must stay usable.
    EXPECT_TRUE(f.find<QPushButton>("syncNowButton")->isEnabled());
}

TEST(SettingsWindowCloudSync, signedOutNothingIsSynced)
{
    SettingsFixture f;
    f.open();
    auto* indicator = f.find<settings::SymbolLabel>("cloudSyncIndicator");
    EXPECT_EQ(indicator->text(), "Not Synced");
    EXPECT_EQ(indicator->symbolName(), "cloud.slash");
    // The button can be pressed even while signed out; only the indicator tells that nothing is
    // synced.
    EXPECT_TRUE(f.find<QPushButton>("syncNowButton")->isEnabled());
}

TEST(SettingsWindowAbout, restartLinksAndLicences)
{
    SettingsFixture f;
    f.open();
    f.click("restartOnboardingButton");
    // The restart callback was handed over when the window was made, and one click has to call it
    // once.
    EXPECT_EQ(f.restarts, 1);

    for (const char* link : {"websiteLink", "supportLink", "privacyLink", "termsLink"})
        f.click(QString::fromLatin1(link));
    // Compared as a list, so each link has to open once and in the order pressed.
    EXPECT_EQ(f.openedLinks,
              (std::vector<QUrl>{QUrl("https://tacktrove.app/"), QUrl("https://tacktrove.app/support.html"),
                                 QUrl("https://tacktrove.app/privacy.html"), QUrl("https://tacktrove.app/terms.html")}));
    EXPECT_EQ(f.find<QPushButton>("websiteLink")->text(), "tacktrove.app");

    // Without the notices file the button does nothing.
    f.openedLinks.clear();
    f.click("licencesButton");
    EXPECT_TRUE(f.openedLinks.empty());
    QTemporaryDir dir;
    QFile notices(dir.filePath("THIRD_PARTY_NOTICES.txt"));
    ASSERT_TRUE(notices.open(QIODevice::WriteOnly));
    // The file is left empty, as it only has to exist for the button to open it.
    notices.close();
    f.licencesFile = notices.fileName();
    f.click("licencesButton");
    // The path is passed on as a file URL, through the same opener as the web links.
    EXPECT_EQ(f.openedLinks, (std::vector<QUrl>{QUrl::fromLocalFile(notices.fileName())}));
}
