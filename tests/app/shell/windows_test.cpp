// The windows the shell owns, on the real application model over the test
// doubles: placement and sizes, closing, the menus, the settings and tour
// windows, recent captures, the library binding, the agent API switch.
#include "app_model_fixture.h"

#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "app/settings/settings_view.h"
#include "app/shell/agent_api_controller.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/shell_commands.h"
#include "app/shell/status_item_controller.h"
#include "app/shell/window_geometry.h"
#include "onboarding/onboarding_window.h"
#include "app/focus/quiet_focus_timer.h"

#include <QAction>
#include <QApplication>
#include <QCoro/QCoroNetworkReply>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

namespace tt::shell {
namespace {

using test::ModelFixture;
using test::runTask;

// ---- geometry ----

TEST(MainWindowGeometry, followsTheModeAndTheSignInState)
{
    // The free area starts at y 25 and is 700 high. Taking 32 off leaves frames of 668, and
    // centring them gives y = 25 + (700 - 668) / 2 = 41, the top that every row below shares.
    const QRect visible(0, 25, 1280, 700);
    struct Case {
        OrlinPresentationMode mode;
        bool signedIn;
        QRect frame;
        QSize minimum;
    };
    // Worked across the 1280 width: mini ends 16 short of the right edge, as 804 + 460 = 1264, and
    // maximum leaves 16 on both sides, as 1280 - 32 = 1248. Medium is too wide for a 16 gap at the
    // right, so it gets 8 on each side. The two maximum rows differ only in the sign-in flag and
    // expect the same result, so the flag must not affect that mode.
    const Case cases[] = {
        // Signed in: every column of the library, within 8 points of the
        // edges of a 1280-wide screen.
        {OrlinPresentationMode::medium, true, QRect(8, 41, 1264, 668), QSize(480, 650)},
        {OrlinPresentationMode::mini, false, QRect(804, 41, 460, 668), QSize(420, 520)},
        {OrlinPresentationMode::maximum, true, QRect(16, 41, 1248, 668), QSize(900, 600)},
        {OrlinPresentationMode::maximum, false, QRect(16, 41, 1248, 668), QSize(900, 600)},
    };
    for (const Case& c : cases) {
        const WindowGeometry geometry = mainWindowGeometry(visible, c.mode, c.signedIn);
        EXPECT_EQ(geometry.frame, c.frame) << int(c.mode) << c.signedIn;
        EXPECT_EQ(geometry.minimumSize, c.minimum) << int(c.mode) << c.signedIn;
    }
    // A small screen: never larger than the free area less 16 across and
    // 32 down.
    const WindowGeometry small = mainWindowGeometry(QRect(0, 0, 400, 500), OrlinPresentationMode::medium, true);
    // 400 - 16 = 384 and 500 - 32 = 468. The minimum has to shrink with the frame: the usual 480
    // by 650 for this mode would otherwise force the window past the screen.
    EXPECT_EQ(small.frame.size(), QSize(384, 468));
    EXPECT_EQ(small.minimumSize, QSize(384, 468));
    // A wide screen: 16 points from its right edge.
    EXPECT_EQ(mainWindowGeometry(QRect(0, 0, 1920, 1080), OrlinPresentationMode::medium, true).frame,
              QRect(640, 157, 1264, 765));
}

// The profile called up from the main window stands beside it, not under it.
TEST(WindowPlacement, keepsClearOfTheWindowItIsCalledUpFrom)
{
    // Centring the 724 by 740 profile here gives x = (1280 - 724) / 2 = 278 and y = (800 - 740) /
    // 2 = 30. The y stays 30 in every row, because only the horizontal place moves to keep clear.
    const QRect screen(0, 0, 1280, 800);
    const QSize profile(724, 740);
    struct Case {
        const char* what;
        QRect keepClear;
        QPoint expected;
    };
    // When the centred place would overlap, the profile is centred in a free strip beside the
    // other window. With that window starting at x 804, the left strip gives (804 - 724) / 2 = 40.
    // With it ending at 16 + 460 = 476, the right strip is 804 wide and gives 476 + 40 = 516. The
    // 200 by 20 window ends above y 30, so nothing overlaps and the centre stands. In the last row
    // both strips are 16 wide, too narrow, so the profile falls back to the centre.
    const Case cases[] = {
        {"nothing to keep clear of: centred", QRect(), QPoint(278, 30)},
        {"the signed-out main window on the right", QRect(804, 40, 460, 720), QPoint(40, 30)},
        {"the signed-in main window on the right", QRect(764, 17, 500, 765), QPoint(20, 30)},
        {"a window on the left: the right strip", QRect(16, 40, 460, 720), QPoint(516, 30)},
        {"a window out of the way: centred", QRect(0, 0, 200, 20), QPoint(278, 30)},
        {"no strip wide enough: centred over it", QRect(16, 16, 1248, 768), QPoint(278, 30)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placementClearOf(profile, screen, c.keepClear), c.expected) << c.what;
    // Never above or left of the free area, even when larger than it.
    EXPECT_EQ(placementClearOf(QSize(1400, 900), QRect(0, 25, 1280, 775), QRect()), QPoint(0, 25));
}

// ---- the main window ----

struct MainFixture {
    // No place kept from an earlier test.
    bool forgotten = [] {
        // These keys live in the application's QSettings, which outlast a single test. They are
        // cleared in the initialiser of the first member, because members are initialised in
        // declaration order and the coordinator further down must not find a saved place.
        QSettings().remove(QLatin1String(kMainFrameKey));
        QSettings().remove(QLatin1String(kMainMaximizedKey));
        return true;
    }();
    // The fixture is declared before the model reference and the coordinator, so it is built first
    // and destroyed last. The coordinator keeps working on a model that this object provides.
    ModelFixture f;
    AppModel& model = f.build();
    bool trayAvailable = true;
    int profileRequests = 0;
    int recentRequests = 0;
    // The commands are given by position: the third slot opens the recent captures and the fourth
    // the user profile. The menu bar test triggers both and checks these counters, so a reordering
    // of the slots shows up there.
    ShellCommands commands{
        {}, {}, [this] { ++recentRequests; }, [this] { ++profileRequests; }, {}, {},
    };
    // The tray is asked about through a callback and not passed as a value, so a test can flip
    // trayAvailable between two closes of the same window. The label stands in for the real
    // sign-in gate.
    MainWindowCoordinator main{model, [](QWidget* parent) { return new QLabel(QStringLiteral("gate"), parent); },
                               commands, [this] { return trayAvailable; }};

    QRect expected(bool signedIn) const
    {
        // Reads the primary screen at the moment of the call, so the expectation holds on whatever
        // screen the tests run on instead of assuming a fixed size.
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        return mainWindowGeometry(visible, OrlinPresentationMode::medium, signedIn).frame;
    }
};

// Shows the signed-out window, hides it, signs in, and then compares the hidden window with the
// signed-in geometry. The resize has to follow the model's state and must not depend on, or cause,
// the window being visible.
TEST(MainWindowCoordinator, signingInResizesTheWindowWhetherShownOrNot)
{
    MainFixture m;
    m.main.show(OrlinPresentationMode::medium);
    test::drainEvents();
    EXPECT_TRUE(m.main.window().isVisible());
    // The place is the whole window's, its frame included.
    EXPECT_EQ(m.main.window().frameGeometry(), m.expected(false));
    EXPECT_EQ(m.main.window().windowTitle(), QStringLiteral("TackTrove — Your Work, in Sync"));
    m.main.hide();

    m.f.signedInLoad(test::account(1));
    EXPECT_FALSE(m.main.window().isVisible());
    EXPECT_EQ(m.main.window().frameGeometry(), m.expected(true));
    // The minimum is compared with the computed geometry and not with a literal, since a small
    // screen lowers it.
    EXPECT_EQ(m.main.window().minimumSize(), mainWindowGeometry(QGuiApplication::primaryScreen()->availableGeometry(),
                                                                OrlinPresentationMode::medium, true)
                                                 .minimumSize);
}

// Only isBuilt() is asked here. Calling window() would defeat the test, because it creates the
// window on demand, as the menu bar test relies on.
TEST(MainWindowCoordinator, theStateAtStartResizesNothing)
{
    MainFixture m;
    EXPECT_FALSE(m.main.isBuilt()) << "a change of anything but the sign-in state builds no window";
    runTask(m.model.refresh());
    EXPECT_FALSE(m.main.isBuilt());
}

// The first half closes with a tray present and expects no notice. The second half uses the same
// coordinator without a tray, so it also shows that the earlier close did not use up the one
// explanation.
TEST(MainWindowCoordinator, closingHidesItAndWithoutATrayTheFirstCloseSaysHowToComeBack)
{
    MainFixture m;
    m.main.show(OrlinPresentationMode::medium);
    m.main.window().close();
    EXPECT_FALSE(m.main.window().isVisible());
    EXPECT_FALSE(m.main.window().findChild<QLabel*>(QStringLiteral("TraylessNoticeText")));

    // From here a hidden window would have no icon to bring it back, so the next close must be
    // refused once and the way back explained in the window itself.
    m.trayAvailable = false;
    m.main.show(OrlinPresentationMode::medium);
    m.main.window().close();
    EXPECT_TRUE(m.main.window().isVisible()) << "without a tray the first close explains instead";
    // Staying visible is not enough, since a minimised window can still count as visible in Qt.
    // This rules out minimising as a substitute for the refused close.
    EXPECT_FALSE(m.main.window().isMinimized());
    const auto* notice = m.main.window().findChild<QLabel*>(QStringLiteral("TraylessNoticeText"));
    ASSERT_TRUE(notice);
    // The notice is built from the model's current shortcut. The check below for Ctrl+Alt+C
    // therefore also pins the default shortcut of a fresh model.
    EXPECT_EQ(notice->text(), traylessNoticeText(m.model.shortcut().displayName()));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("start TackTrove again, or press Ctrl+Alt+C")));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("Ctrl+Q")));

    m.main.window().close();
    EXPECT_FALSE(m.main.window().isVisible()) << "said once, the next close hides it";
}

// Flattens the menus into one map by visible text, so the checks don't depend on which menu holds
// a command. Two actions with the same text would collapse into the later one.
TEST(MainWindowCoordinator, theMenuBarCarriesTheApplicationsCommands)
{
    MainFixture m;
    QMenuBar* bar = m.main.window().menuBar();
    std::map<QString, QAction*> actions;
    for (QAction* menu : bar->actions())
        for (QAction* action : menu->menu()->actions())
            if (!action->isSeparator())
                actions[action->text()] = action;
    // Asserted before the lookup, because operator[] on a missing key would insert a null action
    // and the next line would dereference it.
    ASSERT_TRUE(actions.count(QStringLiteral("User Profile…")));
    EXPECT_EQ(actions[QStringLiteral("User Profile…")]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    EXPECT_EQ(actions[QStringLiteral("Settings…")]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_TRUE(actions.count(QStringLiteral("Trove It")));
    EXPECT_TRUE(actions.count(QStringLiteral("Quit TackTrove")));
    actions[QStringLiteral("User Profile…")]->trigger();
    actions[QStringLiteral("Recent Captures")]->trigger();
    EXPECT_EQ(m.profileRequests, 1);
    EXPECT_EQ(m.recentRequests, 1);
}

// ---- the tray ----

TEST(StatusItemController, buildsItsMenuOnceAndInstallsOneIcon)
{
    int opened = 0;
    StatusItemController tray(ShellCommands{[&] { ++opened; }, {}, {}, {}, {}, {}});
    tray.install();
    QSystemTrayIcon* icon = tray.trayIcon();
    // A second install must keep the existing icon. The pointer taken before it is compared
    // afterwards, as a replacement would give a different object.
    tray.install();
    EXPECT_EQ(tray.trayIcon(), icon);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("TackTrove — click for options"));
    EXPECT_EQ(icon->contextMenu(), tray.menu());
    // Separators are written as "-" so that one list comparison covers the commands, their order
    // and the grouping.
    QStringList texts;
    for (QAction* action : tray.menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Open TackTrove"), QStringLiteral("Trove It"),
                                  QStringLiteral("Recent Captures"), QStringLiteral("-"), QStringLiteral("User Profile…"),
                                  QStringLiteral("Settings…"), QStringLiteral("-"), QStringLiteral("Quit TackTrove")}));
    // The first entry is the open command, which is the first slot of ShellCommands, the only one
    // filled in here.
    tray.menu()->actions().front()->trigger();
    EXPECT_EQ(opened, 1);
}

// ---- settings and the tour ----

TEST(SettingsWindowCoordinator, everyShowingStartsAFreshViewInTheOneWindow)
{
    std::vector<std::optional<SettingsDestination>> made;
    std::function<void()> restart;
    int trustReads = 0;
    int restarts = 0;
    // The factory stands in for the real view. It records the destination asked for and keeps the
    // restart callback, so the test can later act as the view's own restart button.
    SettingsWindowCoordinator settings(
        [&](std::optional<SettingsDestination> destination, std::function<void()> restartOnboarding, QWidget* parent) {
            made.push_back(destination);
            restart = std::move(restartOnboarding);
            return new QLabel(QStringLiteral("settings"), parent);
        },
        [&] { ++trustReads; }, [&] { ++restarts; });
    settings.show();
    HostWindow* window = &settings.window();
    // A QPointer turns null once the old view is deleted. With a raw pointer, a new view allocated
    // at the freed address would compare equal and fail the check below for no reason.
    QPointer<QWidget> first = window->content();
    settings.show(SettingsDestination::aiAssistance);
    EXPECT_EQ(&settings.window(), window);
    // One entry for each show, the first without a destination, which proves that the second call
    // built a new view and didn't just reuse the first.
    EXPECT_EQ(made, (std::vector<std::optional<SettingsDestination>>{std::nullopt, SettingsDestination::aiAssistance}));
    EXPECT_NE(window->content(), first.data());
    // The trust state is read again on every showing, so two shows give two reads.
    EXPECT_EQ(trustReads, 2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("TackTrove Settings"));

    // Calls what the coordinator handed to the most recent view. It has to hide the settings and
    // then pass the request on to the third constructor argument.
    restart();
    EXPECT_FALSE(settings.isShowing()) << "the settings close before the tour opens";
    EXPECT_EQ(restarts, 1);
}

// The program's settings window: the real settings view over the model, at
// the top from the menus, at the AI assistance card when a path asks for it.
TEST(SettingsWindowCoordinator, theProgramsSettingsViewOpensAtTheAskedSection)
{
    ModelFixture f;
    AppModel& model = f.build();
    runTask(model.load());
    int restarts = 0;
    // Takes only the settings factory out of the program's window contents, so the coordinator
    // hosts the same view as the application while the restart is counted here.
    SettingsWindowCoordinator settings(programWindowContents(model, {}, {}).settings, {}, [&] { ++restarts; });
    // Returns null when the content is some other widget. The callers assert on that, because a
    // gtest ASSERT returns void and can't be used inside a lambda that returns a pointer.
    auto showAndLoad = [&](std::optional<SettingsDestination> destination) -> SettingsView* {
        settings.show(destination);
        auto* view = qobject_cast<SettingsView*>(settings.window().content());
        if (view) {
            EXPECT_TRUE(test::settle([view] { return view->hasLoaded(); }));
        }
        // The scroll to the destination waits for one turn of the loop.
        QApplication::processEvents();
        return view;
    };

    SettingsView* atTop = showAndLoad(std::nullopt);
    ASSERT_NE(atTop, nullptr) << "the settings window hosts the settings view";
    EXPECT_EQ(atTop->scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_GE(settings.window().height(), atTop->minimumHeight()) << "the window holds the whole view";

    SettingsView* atAI = showAndLoad(SettingsDestination::aiAssistance);
    ASSERT_NE(atAI, nullptr);
    // The destination view must first have scrolled away from the top. Without this, a card that
    // happened to lie at the top already could satisfy the position check below.
    EXPECT_TRUE(test::settle([atAI] { return atAI->scrollArea()->verticalScrollBar()->value() > 0; }));
    QWidget* card = atAI->sectionCard(QStringLiteral("codexSection"));
    ASSERT_NE(card, nullptr);
    // The card's origin is mapped into the viewport, not the scrolled content, so 0 means its top
    // edge meets the visible top whatever the scroll value is.
    EXPECT_EQ(card->mapTo(atAI->scrollArea()->viewport(), QPoint(0, 0)).y(), 0) << "the AI card is at the top";

    atAI->findChild<QPushButton*>(QStringLiteral("restartOnboardingButton"))->click();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(settings.isShowing()) << "the tour takes over from the settings";
}

// Escape closes the settings window from wherever the focus is in it, the
// way the panel and the sheets go away; the next showing opens it again.
TEST(SettingsWindowCoordinator, escapeClosesTheWindow)
{
    ModelFixture f;
    AppModel& model = f.build();
    runTask(model.load());
    SettingsWindowCoordinator settings(programWindowContents(model, {}, {}).settings, {}, {});
    // The first pass puts the focus in a child control, which could swallow the key for itself.
    // The null entry stands for the window itself. The second pass also shows that the window can
    // open again after an Escape.
    for (const char* focused : std::initializer_list<const char*>{"shortcutKeyPicker", nullptr}) {
        settings.show();
        HostWindow& window = settings.window();
        // Keyboard focus takes effect only in an active window, so setFocus() has to wait for the
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QWidget* target = focused ? window.findChild<QWidget*>(QString::fromLatin1(focused)) : &window;
        // Streaming the name is fine although it can be null: the message is built only on
        // failure, and the target can be null only when a name was looked up.
        ASSERT_NE(target, nullptr) << focused;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(test::settle([&] { return !settings.isShowing(); })) << (focused ? focused : "the window");
    }
    settings.show();
    EXPECT_TRUE(settings.isShowing());
}

// Closing the window counts as finishing the tour: the current version is stored and the dismissal
// is reported once. A restart sets the stored version back to 0 and shows the window again.
TEST(OnboardingWindowCoordinator, closingTheTourCompletesIt)
{
    ModelFixture f;
    // The store is shared with the gate, so the test reads the same completion state that the tour
    // writes.
    auto store = std::make_shared<UserDefaultsOnboardingStore>(f.defaults, QStringLiteral("tour"));
    int dismissed = 0;
    OnboardingWindowCoordinator tour(OnboardingGate(OnboardingConfiguration::tackTrove(), store),
                                     [](OnboardingStep::Action) {}, [&] { ++dismissed; });
    tour.show();
    EXPECT_TRUE(tour.window().isVisible());
    EXPECT_EQ(tour.window().windowTitle(), QStringLiteral("Welcome to TackTrove"));
    tour.window().close();
    EXPECT_EQ(store->completedVersion(), OnboardingConfiguration::tackTrove().version());
    EXPECT_EQ(dismissed, 1);

    tour.restart();
    EXPECT_EQ(store->completedVersion(), 0) << "a restart forgets the completion";
    EXPECT_TRUE(tour.window().isVisible());
}

// ---- recent captures ----

TEST(RecentCapturesWindow, appearingRefreshesWithoutRunningTheStartUpLoadAgain)
{
    ModelFixture f;
    AppModel& model = f.build();
    int agentAPIConfigurations = 0;
    // Counts each request to configure the agent API. Set before signing in, it also counts the
    // requests of the normal start, which is why a baseline is taken later and not zero assumed.
    model.onAgentAPIConfigurationChanged = [&](bool, std::optional<QString>) { ++agentAPIConfigurations; };
    f.signedInLoad(test::account(1));
    ASSERT_TRUE(runTask(model.confirm(test::draft(QStringLiteral("Call the bank")))));
    // The save's own delivery and synchronisation end first.
    QTest::qWait(300);
    // Baselines are taken after the wait, when the save's own pulls are over. Any increase after
    // the window opens is then caused by the window.
    const auto pulls = f.transport->pulledAfter.size();
    const int configurations = agentAPIConfigurations;

    RecentCapturesWindowCoordinator recent(model);
    recent.show();
    test::drainEvents();
    EXPECT_TRUE(recent.window().isVisible());
    EXPECT_EQ(recent.window().windowTitle(), QStringLiteral("Recent Captures"));
    EXPECT_EQ(f.transport->pulledAfter.size(), pulls) << "no reconciliation";
    EXPECT_EQ(agentAPIConfigurations, configurations) << "the agent API was not restarted";
    // The capture's title must appear in some label, which shows that the window did fill its list
    // although no pull took place.
    const auto labels = recent.window().findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* label) { return label->text() == QStringLiteral("Call the bank"); }));
}

// Moves the fixture's clock and not real time. If the window measured ages by the system clock,
// the capture would look seconds old and the label would differ.
TEST(RecentCapturesWindow, agesCountByTheClockTheModelDatesCapturesBy)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(test::account(1));
    ASSERT_TRUE(runTask(model.confirm(test::draft(QStringLiteral("Call the bank")))));
    // 50 hours is two full days and two hours, and the label counts whole days, so it reads "2
    // days ago". The extra hours keep the result away from the boundary at 48.
    f.clock->advance(std::chrono::hours(50));

    RecentCapturesWindowCoordinator recent(model);
    recent.show();
    test::drainEvents();
    const auto ages = recent.window().findChildren<QLabel*>(QStringLiteral("captureAge"));
    // Exactly one capture was saved, so one age label is expected. The assertion also protects the
    // front() call that follows.
    ASSERT_EQ(ages.size(), 1);
    EXPECT_EQ(ages.front()->text(), QStringLiteral("2 days ago"));
}

// ---- the library ----

TEST(LibraryBinding, showsTheModelsRecordsAndOpensTheEditSheet)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(test::account(1));
    // Labelled, so that the library's default filter shows them.
    auto labelled = [](QString title, CaptureType type) {
        CaptureDraft draft = test::draft(std::move(title), type);
        draft.labels = {RecordLabel::work};
        return draft;
    };
    ASSERT_TRUE(runTask(model.confirm(labelled(QStringLiteral("Call the bank"), CaptureType::task))));
    QWidget window;
    // The binding is found as a child of the view it serves, so it lives as long as that view. The
    // view in turn belongs to the local window and goes with it at the end of the test.
    LibraryView* view = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), &window);
    auto* binding = view->findChild<LibraryBinding*>();
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(view->count(CaptureType::task), 1);

    // Saved after the view was made, so the count can only change if the binding passes on the
    // model's later updates.
    ASSERT_TRUE(runTask(model.confirm(labelled(QStringLiteral("Read the paper"), CaptureType::bookmark))));
    EXPECT_EQ(view->count(CaptureType::bookmark), 1) << "the view follows the model";

    // Setting the item on the view is enough to open the sheet: the binding reacts to the view's
    // state, and the sheet's closing clears that state again.
    view->setEditingItem(model.notionTasks().front());
    ASSERT_NE(binding->editSheet(), nullptr);
    EXPECT_TRUE(binding->editSheet()->isVisible());
    binding->editSheet()->close();
    // The end of the edit may arrive through queued events, so they are run before the state is
    // read.
    test::drainEvents();
    EXPECT_FALSE(view->state().editingItem.has_value()) << "closing the sheet ends the edit";
}

// ---- the agent API ----

QCoro::Task<std::pair<int, QJsonObject>> post(QNetworkAccessManager& network, quint16 port, QString token, QByteArray body)
{
    // The token and body are taken by value, so they live in the coroutine's frame across the
    // suspension. The network manager is only a reference and must outlive the task, which holds
    // as the caller runs the task to its end.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/tasks").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.post(request, body);
    co_await qCoro(reply).waitForFinished();
    // The attribute is empty when no HTTP response came, for instance on a refused connection. The
    // status is then 0 and the caller's comparison fails with a plain number.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // Qt leaves the deletion of a reply to its user. It is deferred to the event loop, after the
    // status and body have been read out.
    reply->deleteLater();
    co_return std::pair(status, answer);
}

// Goes through three requests in order: enabled without a token, which must start nothing; enabled
// with one, which must serve a real request; and disabled, which must remove the server and leave
// no error behind.
TEST(AgentAPIController, startsAndStopsTheServerAsTheModelAsks)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(test::account(1));
    AgentAPIServerOptions options;
    options.port = 0; // the product's port is fixed; tests take a free one
    AgentAPIController controller(&model, options);

    controller.configure(true, std::nullopt);
    EXPECT_EQ(controller.server(), nullptr);
    EXPECT_FALSE(model.agentAPIIsRunning());

    controller.configure(true, QStringLiteral("token-1"));
    ASSERT_NE(controller.server(), nullptr);
    // The server object exists straight after configure(), but the running state may reach the
    // model later, so the test waits for it. Only then is the port read, as the system has picked
    // it by that time.
    ASSERT_TRUE(test::settle([&] { return model.agentAPIIsRunning(); }));
    const quint16 port = controller.server()->port();
    QNetworkAccessManager network;
    // A whole HTTP request goes through the real server with the configured token. Status 201
    // means the record was created, and the search below confirms that it reached the model.
    const auto [status, answer] = runTask(post(network, port, QStringLiteral("token-1"), R"({"title":"From an agent"})"));
    EXPECT_EQ(status, 201) << QJsonDocument(answer).toJson().toStdString();
    const auto& tasks = model.notionTasks();
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(),
                            [](const NotionListItem& item) { return item.title == QStringLiteral("From an agent"); }))
        << "the record arrives in the library";

    controller.configure(false, std::nullopt);
    EXPECT_EQ(controller.server(), nullptr);
    EXPECT_FALSE(model.agentAPIIsRunning());
    // Switching off on request is not a failure, so the model must report no error as well as not
    // running.
    EXPECT_FALSE(model.agentAPIError().has_value());
}

} // namespace
} // namespace tt::shell
