// The main window comes back where the user left it, in the next run too,
// and never off the screens there are now.

#include "app_model_fixture.h"

#include "app/shell/main_window_coordinator.h"
#include "app/shell/window_geometry.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>

namespace tt::test {
namespace {

using shell::restoredFrame;

// Checks the kept window place at two levels. The first test feeds restoredFrame saved rectangles
// and screen lists directly, with no window involved. The second opens a real main window through
// Main, closes it and opens another, so the place has to travel through state that outlives the
// coordinator. Both hold to one rule: a restored frame lies wholly inside a screen that exists
// now.
TEST(WindowsPlace, aKeptPlaceComesBackOnAScreenThereIsNow)
{
    const QRect laptop(0, 0, 1280, 800);
    const QRect monitor(1280, 0, 1920, 1080);
    struct Case {
        const char* name;
        QRect saved;
        QList<QRect> screens;
        std::optional<QRect> expected;
    };
    // A frame that fits is shifted, not shrunk: 900 wide at x 900 would end at 1800, so on the
    // 1280 laptop it moves to 1280 - 900 = 380. With both screens, a frame from x 1000 to 2000 has
    // 280 pixels on the laptop and 720 on the monitor, so it goes to the monitor's left edge,
    // 1280. An empty or 3 pixel wide rectangle counts as no place at all.
    const Case cases[] = {
        {"on the screen: as it was", QRect(100, 50, 900, 600), {laptop}, QRect(100, 50, 900, 600)},
        {"half off the right edge: moved in", QRect(900, 50, 900, 600), {laptop}, QRect(380, 50, 900, 600)},
        {"above the top: moved down", QRect(100, -300, 900, 600), {laptop}, QRect(100, 0, 900, 600)},
        {"larger than the screen: made to fit", QRect(0, 0, 1900, 1000), {laptop}, QRect(0, 0, 1280, 800)},
        {"on a monitor since unplugged", QRect(1500, 100, 1000, 700), {laptop}, QRect(280, 100, 1000, 700)},
        {"far away", QRect(50000, 50000, 800, 600), {laptop}, QRect(480, 200, 800, 600)},
        {"on the monitor still there", QRect(1500, 100, 1000, 700), {laptop, monitor}, QRect(1500, 100, 1000, 700)},
        {"mostly on the monitor", QRect(1000, 100, 1000, 700), {laptop, monitor}, QRect(1280, 100, 1000, 700)},
        {"no place", QRect(), {laptop}, std::nullopt},
        {"a sliver", QRect(10, 10, 3, 900), {laptop}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QRect> restored = restoredFrame(c.saved, c.screens);
        EXPECT_EQ(restored, c.expected);
        // One single screen must hold the whole frame; straddling two does not pass. This also
        // guards the table's own expected values.
        if (restored) {
            bool inside = false;
            for (const QRect& screen : c.screens)
                inside = inside || screen.contains(*restored);
            EXPECT_TRUE(inside);
        }
    }
}

// The coordinator is declared after the fixture so that it is destroyed first, as it is built on
// the fixture's model.
struct Main {
    ModelFixture f;
    std::unique_ptr<shell::MainWindowCoordinator> coordinator;

    Main()
    {
        f.build();
        f.signedInLoad(account(1));
    }
    QMainWindow& open()
    {
        coordinator = std::make_unique<shell::MainWindowCoordinator>(
            *f.model, [](QWidget* parent) { return new QLabel(QStringLiteral("library"), parent); },
            shell::ShellCommands{}, [] { return true; });
        coordinator->show(OrlinPresentationMode::medium);
        drainEvents();
        return coordinator->window();
    }
};

TEST(WindowsPlace, theMainWindowComesBackWhereTheUserLeftIt)
{
    // Keys left by an earlier run would replace the default place expected of the first window.
    QSettings().remove(QLatin1String(shell::kMainFrameKey));
    QSettings().remove(QLatin1String(shell::kMainMaximizedKey));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        Main run;
        QMainWindow& window = run.open();
        EXPECT_EQ(window.frameGeometry(),
                  shell::mainWindowGeometry(available, OrlinPresentationMode::medium, true).frame)
            << "the first time, the presentation's place";
        // This sets the area inside the window frame, so the next run compares geometry(), not
        // frameGeometry().
        window.setGeometry(QRect(available.topLeft() + QPoint(40, 30), QSize(700, 680)));
        drainEvents();
        window.close();
    }
    {
        Main run;
        QMainWindow& window = run.open();
        EXPECT_EQ(window.geometry(), QRect(available.topLeft() + QPoint(40, 30), QSize(700, 680)))
            << "the next run, where it was left";
        window.close();
    }
    // A place kept on a screen that is gone, or larger than this one.
    for (const QRect& saved : {QRect(available.right() + 4000, 200, 640, 480),
                               QRect(-3000, -3000, available.width() * 2, available.height() * 2)}) {
        // Written before the window opens, replacing whatever the previous close kept.
        QSettings().setValue(QLatin1String(shell::kMainFrameKey), saved);
        Main run;
        QMainWindow& window = run.open();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " " << window.frameGeometry().width()
            << "x" << window.frameGeometry().height();
        window.close();
    }
    QSettings().remove(QLatin1String(shell::kMainFrameKey));
}

} // namespace
} // namespace tt::test
