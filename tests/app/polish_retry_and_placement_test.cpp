// Two things a user met: "Open Recent Captures to retry delivery" led to a
// window with nothing to retry, and showing a window again moved or
// un-maximised it.

#include "app/model/app_model_fixture.h"

#include "app/recent/recent_captures_view.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/shell_commands.h"
#include "app/shell/window_geometry.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QToolButton>

namespace tt::test {
namespace {

using namespace tt::shell;

// Builds the answer a scripted delivery gives when Notion accepts a capture. The address is made
// from the same id, so the two parts of the reference agree.
NotionPageReference page(const QString& id)
{
    return NotionPageReference{id, Url::parse(QStringLiteral("https://www.notion.so/") + id)};
}

// Looks rows up by object name and takes the first visible one with this title; hidden rows are
// passed over. The result is null when nothing matches, and the window keeps ownership of the row.
QWidget* rowTitled(QWidget& window, const QString& title)
{
    for (QWidget* row : window.findChildren<QWidget*>(QStringLiteral("captureRow"))) {
        const auto* label = row->findChild<QLabel*>(QStringLiteral("captureTitle"));
        if (row->isVisible() && label && label->text() == title)
            return row;
    }
    return nullptr;
}

// Null means either that no visible row has the title or that its row has no Retry, so a caller
// waiting for the button to go away accepts both.
QToolButton* retryButton(QWidget& window, const QString& title)
{
    QWidget* row = rowTitled(window, title);
    return row ? row->findChild<QToolButton*>(QStringLiteral("retryDelivery")) : nullptr;
}

// ---- retrying a failed delivery ----

TEST(PolishDeliveryRetry, onlyCapturesWhoseDeliveryFailedOfferARetry)
{
    // The same failed attempt is used in each attempted case, also for the captures being
    // delivered or already delivered: an old failure in the history must not bring the Retry back.
    DeliveryAttempt attempt;
    attempt.outcome = DeliveryOutcome::retryableFailure;
    struct Case {
        const char* name;
        DeliveryState state;
        bool attempted;
        bool retry;
    };
    // The two pending cases differ only in their attempts. With none the capture is simply waiting
    // its turn and gives false; with one failed attempt the same state gives true.
    for (const Case& c : std::vector<Case>{{"never tried yet", DeliveryState::pending, false, false},
                                           {"tried and waiting", DeliveryState::pending, true, true},
                                           {"failed for good", DeliveryState::failed, true, true},
                                           {"on its way", DeliveryState::delivering, true, false},
                                           {"delivered", DeliveryState::delivered, true, false}}) {
        SCOPED_TRACE(c.name);
        Capture capture;
        capture.delivery = c.state;
        if (c.attempted)
            capture.attempts.push_back(attempt);
        EXPECT_EQ(deliveryFailed(capture), c.retry);
    }
}

// The path the message points to, end to end: a capture saved without an
// account while Notion is unreachable is listed in Recent Captures with a
// Retry; the retry sends it again and the status line tells how it went.
TEST(PolishDeliveryRetry, recentCapturesRetriesWhatFailedAndSaysHowItWent)
{
    const QString pageID = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* name;
        bool notionBack;
        QString statusStart;
        bool retryRemains;
        DeliveryState stored;
    };
    // In the second case the stored state is pending, not failed: a transport failure can be tried
    // again, which is why its Retry has to remain.
    for (const Case& c : std::vector<Case>{
             {"Notion accepts it now", true, QStringLiteral("Saved to Notion."), false, DeliveryState::delivered},
             {"Notion still unreachable", false,
              QStringLiteral("Delivery to Notion failed again. The capture stays saved locally."), true,
              DeliveryState::pending}}) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so stored captures, scripted answers and counted calls do not
        // carry over.
        ModelFixture f;
        f.connectNotion();
        AppModel& model = f.build();
        runTask(model.load());
        // Set before the capture is created, so its first delivery already fails. It is a standing
        // answer: when Notion stays unreachable, the retry meets it again without further
        // scripting.
        f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline")));
        // Creating succeeds although the delivery fails, because the capture is saved locally.
        ASSERT_TRUE(runTask(model.createManual(draft(QStringLiteral("Call the bank")), {})));
        // Pins the starting status. It begins with neither of the texts awaited after the retry,
        // so that wait cannot be met by this older line.
        ASSERT_EQ(f.status(), QStringLiteral("Saved locally. Open Recent Captures to retry delivery."));

        // Declared after the fixture and therefore destroyed before it, while the model it was
        // given still exists.
        RecentCapturesWindowCoordinator recent(model);
        recent.show();
        // The list is filled asynchronously, so the button is waited for; the assertion also keeps
        // the lines below from using a null pointer.
        ASSERT_TRUE(settle([&] { return retryButton(recent.window(), QStringLiteral("Call the bank")) != nullptr; }))
            << "the capture is listed with a Retry";
        QToolButton* retry = retryButton(recent.window(), QStringLiteral("Call the bank"));
        EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

        if (c.notionBack) {
            // One accepted delivery, which has to be taken before the standing failure for this
            // case to pass.
            f.notion->deliverResults.push(page(pageID));
            f.notion->fetchResults.always({});
        }
        // Counted after the first failed delivery, so the check below sees the retry alone and
        // wants exactly one more call.
        const auto deliveriesBefore = f.notion->calls(ScriptedNotionService::Requirement::deliver).size();
        retry->click();
        // Only the start is compared, because a failure adds its reason after the fixed sentence.
        ASSERT_TRUE(settle([&] { return f.status().startsWith(c.statusStart); })) << f.status().toStdString();
        EXPECT_EQ(f.notion->calls(ScriptedNotionService::Requirement::deliver).size(), deliveriesBefore + 1);
        ASSERT_EQ(f.captureStore->document.captures.size(), 1u) << "retrying stores nothing twice";
        EXPECT_EQ(f.captureStore->document.captures[0].delivery, c.stored);
        if (!c.notionBack) {
            EXPECT_GT(f.status().size(), c.statusStart.size()) << "the reason follows";
        }
        // The list follows the stored capture.
        EXPECT_TRUE(settle([&] {
            // The button is looked up again on each poll instead of reusing the earlier pointer,
            // which a rebuilt list could leave dangling.
            return (retryButton(recent.window(), QStringLiteral("Call the bank")) != nullptr) == c.retryRemains;
        }));
        EXPECT_TRUE(settle([&] {
            const auto* banner = recent.window().findChild<QWidget*>(QStringLiteral("statusBanner"));
            return banner && banner->isVisible();
        })) << "the window's status line shows the outcome";
    }
}

// An account's records go to Notion their own way: the local store's
// leftovers are not offered with them.
TEST(PolishDeliveryRetry, withAnAccountNoLocalCaptureIsOffered)
{
    ModelFixture f;
    Capture left;
    left.id = QUuid::createUuid();
    left.title = QStringLiteral("Left from before");
    left.delivery = DeliveryState::failed;
    // Put straight into the stored document before the model is built, so it is there from the
    // first load on.
    f.captureStore->document.captures.push_back(left);
    AppModel& model = f.build();
    f.signedInLoad(account(1));
    runTask(model.refresh());
    EXPECT_TRUE(model.undeliveredCaptures().empty());
}

// Two clicks in a row create one page: the second retry waits for the first
// and finds the capture delivered.
TEST(PolishDeliveryRetry, aDoubleClickDeliversOnce)
{
    ModelFixture f;
    f.connectNotion();
    AppModel& model = f.build();
    runTask(model.load());
    f.notion->deliverResults.alwaysFail(OrlinError::transportFailure(QStringLiteral("offline")));
    ASSERT_TRUE(runTask(model.createManual(draft(QStringLiteral("Pay rent")), {})));
    // A copy, taken while the capture is undelivered. Both retries get this same snapshot, so the
    // second cannot learn from its argument that the first one succeeded.
    const Capture stored = f.captureStore->document.captures.at(0);
    const auto deliveriesBefore = f.notion->calls(ScriptedNotionService::Requirement::deliver).size();
    // Only one success is scripted. A second delivery would raise the call count and meet the
    // standing failure.
    f.notion->deliverResults.push(page(QStringLiteral("0123456789abcdef0123456789abcdef")));
    f.notion->fetchResults.always({});
    // A QCoro::Task starts running when it is called, so both retries are under way before either
    // is waited for. Running the first to its end before making the second would no longer test a
    // double click.
    QCoro::Task<void> first = model.retryDelivery(stored);
    QCoro::Task<void> second = model.retryDelivery(stored);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(f.notion->calls(ScriptedNotionService::Requirement::deliver).size(), deliveriesBefore + 1);
    EXPECT_EQ(f.captureStore->document.captures.at(0).delivery, DeliveryState::delivered);
    EXPECT_EQ(f.status(), QStringLiteral("Saved to Notion."));
}

// ---- windows keep where the user put them ----

struct MainFixture {
    // Members are initialised in the order they are declared, and each one uses those above it:
    // the model comes from the fixture, the coordinator takes the model and the commands. Keep
    // this order; destruction runs the other way round.
    ModelFixture f;
    AppModel& model = f.build();
    ShellCommands commands{{}, {}, [] {}, [] {}, {}, {}};
    // A plain label serves as the window's content, so these tests look at the window's placement
    // and not at a real view.
    MainWindowCoordinator main{model, [](QWidget* parent) { return new QLabel(QStringLiteral("gate"), parent); },
                               commands, [] { return true; }};
};

TEST(PolishWindowPlacement, theEndOfARestartedTourLeavesAMaximisedMainWindowMaximised)
{
    MainFixture m;
    auto store = std::make_shared<UserDefaultsOnboardingStore>(m.f.defaults, QStringLiteral("tour"));
    // As the application wires it: the tour's end brings the main window up.
    OnboardingWindowCoordinator tour(OnboardingGate(OnboardingConfiguration::tackTrove(), store),
                                     [](OnboardingStep::Action) {}, [&] { m.main.show(OrlinPresentationMode::medium); });
    // The main window is on screen before the tour restarts, so the tour's end shows a window that
    // is already open.
    m.main.show(OrlinPresentationMode::medium);
    drainEvents();
    QMainWindow& window = m.main.window();
    // The window system applies a new window state through events, so they are drained before the
    // state or the geometry is read.
    window.showMaximized();
    drainEvents();
    ASSERT_TRUE(window.isMaximized());
    // Kept besides the state, because a window could still report itself maximised and yet have
    // been given another size.
    const QRect maximised = window.geometry();

    // Restarting opens the tour and closing its window ends it, which runs the callback above and
    // so calls show() on the maximised main window.
    tour.restart();
    drainEvents();
    tour.window().close();
    drainEvents();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.geometry(), maximised);

    // Minimised while maximised, it comes back maximised.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    drainEvents();
    // The minimised flag was added to the maximised one (1 | 2 = 3 in Qt's window states); showing
    // has to remove the first and leave the second.
    m.main.show(OrlinPresentationMode::medium);
    drainEvents();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isMaximized());
}

TEST(PolishWindowPlacement, showingAWindowAlreadyOnScreenKeepsWhereTheUserPutIt)
{
    MainFixture m;
    QMainWindow& window = m.main.window();
    m.main.show(OrlinPresentationMode::medium);
    drainEvents();
    // Both the position and the size change, so a show() that resets either is noticed. A window
    // at (100, 100) of 800x600 would go to (137, 123) and 840x630.
    const QRect placed(window.geometry().topLeft() + QPoint(37, 23), window.size() + QSize(40, 30));
    window.setGeometry(placed);
    drainEvents();
    m.main.show(OrlinPresentationMode::medium);
    drainEvents();
    EXPECT_EQ(window.geometry(), placed) << "the main window";

    ProfileWindowCoordinator profile([](QWidget* parent) { return new QLabel(QStringLiteral("profile"), parent); });
    profile.show(&window);
    drainEvents();
    // pos() and move() both count the window frame, so the value set here can be compared directly
    // with the one read after the second show().
    const QPoint moved = profile.window().pos() + QPoint(-29, 17);
    profile.window().move(moved);
    drainEvents();
    profile.show(&window);
    drainEvents();
    EXPECT_EQ(profile.window().pos(), moved) << "the profile";
    EXPECT_EQ(window.geometry(), placed) << "opening the profile leaves the main window alone";

    // A window coming up anew is placed as before.
    window.hide();
    m.main.show(OrlinPresentationMode::medium);
    drainEvents();
    // The frame is compared, not the inner geometry, since the expected value is a frame too. The
    // user's offset is gone here: only a window still on screen keeps it.
    EXPECT_EQ(window.frameGeometry(),
              mainWindowGeometry(QGuiApplication::primaryScreen()->availableGeometry(), OrlinPresentationMode::medium,
                                 false)
                  .frame);
}

} // namespace
} // namespace tt::test
