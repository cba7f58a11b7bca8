// Closed windows keep nothing they hold only for being looked at: their
// surface (the backing store is the window's size in shared memory) goes
// back to the window system, the library lets its rows go, and showing the
// window again brings back the same content, the user's filters included.
#include "app_model_fixture.h"

#include "app/library/library_binding.h"
#include "app/library/library_table_view.h"
#include "app/library/library_view.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/shell_commands.h"
#include "app/shell/window_geometry.h"
#include "app/shell/window_contents.h"
#include "app/focus/quiet_focus_timer.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace tt::shell {
namespace {

using test::ModelFixture;
using test::runTask;

QStringList shownTitles(const LibraryView& view)
{
    QStringList titles;
    for (const NotionListItem& item : view.taskTable()->tableModel()->items())
        titles << item.title;
    return titles;
}

CaptureDraft labelled(const QString& title)
{
    CaptureDraft draft = test::draft(title, CaptureType::task);
    draft.labels = {RecordLabel::work};
    draft.source.bundleIdentifier = QStringLiteral("XTerm");
    return draft;
}

// Started in the tray, signing in builds no main window (its library would
// make every row, hidden); shown later, the window takes the signed-in place.
TEST(ClosedWindows, signingInBuildsNoMainWindowUntilItShows)
{
    ModelFixture f;
    AppModel& model = f.build();
    int libraries = 0;
    MainWindowCoordinator main(
        model,
        [&](QWidget* parent) {
            ++libraries;
            return LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), parent);
        },
        ShellCommands{}, [] { return true; });
    f.signedInLoad(test::account(1));
    EXPECT_FALSE(main.isBuilt());
    EXPECT_EQ(libraries, 0);

    main.show(OrlinPresentationMode::medium);
    test::drainEvents();
    EXPECT_EQ(libraries, 1);
    const QRect place = mainWindowGeometry(QGuiApplication::primaryScreen()->availableGeometry(),
                                           OrlinPresentationMode::medium, true)
                            .frame;
    EXPECT_EQ(main.window().frameGeometry(), place);
}

// The main window over the program's library: closed, it has no surface and
// its library holds no rows, nor the source names worked out for them; shown
// again, it lists the same rows under the search the user had typed, with
// their sources, and follows the model while it was closed.
TEST(ClosedWindows, theMainWindowLetsItsSurfaceAndRowsGoAndShowsTheSameRowsAgain)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(test::account(1));
    for (const QString& title : {QStringLiteral("Call the bank"), QStringLiteral("Call the school"),
                                 QStringLiteral("Read the paper")})
        ASSERT_TRUE(runTask(model.confirm(labelled(title))));
    QPointer<LibraryView> library;
    MainWindowCoordinator main(
        model,
        [&](QWidget* parent) {
            library = LibraryBinding::makeBoundView(model, test::quietLibraryEnvironment(), parent);
            return library.data();
        },
        ShellCommands{}, [] { return true; });
    main.show(OrlinPresentationMode::medium);
    test::drainEvents();
    ASSERT_TRUE(library);
    ASSERT_NE(main.window().windowHandle(), nullptr);
    library->setSearchText(QStringLiteral("call"));
    const QStringList before = shownTitles(*library);
    ASSERT_EQ(before.size(), 2);
    LibraryTableModel& rows = *library->taskTable()->tableModel();
    const NotionListItem first = rows.item(0);
    ASSERT_EQ(rows.sourceApplication(first), QStringLiteral("XTerm"));

    main.window().close();
    test::drainEvents();
    EXPECT_FALSE(main.window().isVisible());
    EXPECT_EQ(main.window().windowHandle(), nullptr) << "the surface went back to the window system";
    EXPECT_TRUE(library->isReleased());
    EXPECT_TRUE(library->taskTable()->tableModel()->items().empty()) << "no rows for nobody";
    EXPECT_EQ(rows.sourceApplication(first), QString()) << "no source names for nobody";

    // A change while closed is there when the window shows again.
    ASSERT_TRUE(runTask(model.confirm(labelled(QStringLiteral("Call the garage")))));
    EXPECT_TRUE(library->taskTable()->tableModel()->items().empty());

    main.show(OrlinPresentationMode::medium);
    test::drainEvents();
    ASSERT_TRUE(library) << "the view and its state stay with the window";
    EXPECT_TRUE(main.window().isVisible());
    EXPECT_NE(main.window().windowHandle(), nullptr);
    EXPECT_EQ(library->state().searchText, QStringLiteral("call"));
    QStringList after = shownTitles(*library);
    EXPECT_EQ(after.size(), 3);
    after.removeAll(QStringLiteral("Call the garage"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(rows.sourceApplication(first), QStringLiteral("XTerm"));
}

// The hosted windows (settings, profile, recent captures) give their surface
// back on every close and make a new one on every show, whatever they host.
TEST(ClosedWindows, hostedWindowsGiveTheirSurfaceBackOnEveryClose)
{
    ModelFixture f;
    AppModel& model = f.build();
    f.signedInLoad(test::account(1));
    ASSERT_TRUE(runTask(model.confirm(labelled(QStringLiteral("Call the bank")))));

    RecentCapturesWindowCoordinator recent(model);
    ProfileWindowCoordinator profile([](QWidget* parent) { return new QLabel(QStringLiteral("profile"), parent); });
    struct Case {
        const char* name;
        std::function<void()> show;
        std::function<QWidget&()> window;
        QString text;
    };
    const std::vector<Case> cases = {
        {"recent captures", [&] { recent.show(); }, [&]() -> QWidget& { return recent.window(); },
         QStringLiteral("Call the bank")},
        {"profile", [&] { profile.show(); }, [&]() -> QWidget& { return profile.window(); },
         QStringLiteral("profile")},
    };
    auto showsText = [](QWidget& window, const QString& text) {
        const auto labels = window.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == text; });
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 2; ++round) {
            c.show();
            test::drainEvents();
            ASSERT_TRUE(c.window().isVisible()) << c.name << round;
            EXPECT_NE(c.window().windowHandle(), nullptr) << c.name << round;
            EXPECT_TRUE(showsText(c.window(), c.text)) << c.name << round;
            c.window().close();
            test::drainEvents();
            EXPECT_FALSE(c.window().isVisible()) << c.name << round;
            EXPECT_EQ(c.window().windowHandle(), nullptr) << c.name << round;
        }
    }
}

// A window put away without a close (the settings while the tour starts
// again) gives its surface back too; the settings and the profile let their
// view go and make a new one when shown again.
TEST(ClosedWindows, windowsPutAwayLetTheirSurfaceAndViewGo)
{
    std::function<void()> restartTour;
    int toursStarted = 0;
    SettingsWindowCoordinator settings(
        [&](std::optional<SettingsDestination>, std::function<void()> restart, QWidget* parent) -> QWidget* {
            restartTour = std::move(restart);
            return new QLabel(QStringLiteral("settings"), parent);
        },
        nullptr, [&] { ++toursStarted; });
    ProfileWindowCoordinator profile([](QWidget* parent) { return new QLabel(QStringLiteral("profile"), parent); });
    struct Case {
        const char* name;
        std::function<void()> show;
        std::function<void()> putAway;
        HostWindow& window;
    };
    const std::vector<Case> cases = {
        {"settings, the tour restarted", [&] { settings.show(); }, [&] { restartTour(); }, settings.window()},
        {"profile, closed", [&] { profile.show(); }, [&] { profile.window().close(); }, profile.window()},
        {"profile, hidden", [&] { profile.show(); }, [&] { profile.hide(); }, profile.window()},
    };
    for (const Case& c : cases) {
        c.show();
        test::drainEvents();
        const QPointer<QWidget> view = c.window.content();
        ASSERT_NE(view, nullptr) << c.name;
        ASSERT_NE(c.window.windowHandle(), nullptr) << c.name;
        c.putAway();
        test::drainEvents();
        EXPECT_FALSE(c.window.isVisible()) << c.name;
        EXPECT_EQ(c.window.windowHandle(), nullptr) << c.name << ": the surface went back";
        EXPECT_EQ(view, nullptr) << c.name << ": the view went";
        c.show();
        test::drainEvents();
        EXPECT_NE(c.window.content(), nullptr) << c.name << ": a new view";
        EXPECT_NE(c.window.windowHandle(), nullptr) << c.name;
        c.window.hide();
        test::drainEvents();
    }
    EXPECT_EQ(toursStarted, 1);
}

} // namespace
} // namespace tt::shell
