// What a keyboard user meets in the windows: the segmented pickers, the
// library table's Tab, and Escape in the windows that have no Cancel.

#include "app/account/account_fixture.h"
#include "app/account/authentication_view.h"
#include "app/account/user_profile_view.h"
#include "app/widgets/segmented_picker.h"
#include "app/library/library_table_view.h"
#include "app/recent/recent_captures_view.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace tt::test {
namespace {

// Every way a user picks a segment switches the picker and says so once.
TEST(PolishKeyboard, everyWayOfPickingASegmentSwitchesThePicker)
{
    // The expected index doubles as a verdict on the signal: 0 means the action must leave the
    // picker where it started and emit nothing, any other value means one emission carrying that
    // index. A new case that ends on segment 0 after a real move would not fit this table.
    struct Case {
        const char* name;
        std::function<void(SegmentedPicker&)> act;
        int expected;
    };
    const std::vector<Case> cases{
        {"Right arrow on the checked segment", [](SegmentedPicker& p) { QTest::keyClick(p.segment(0), Qt::Key_Right); }, 1},
        {"Down arrow", [](SegmentedPicker& p) { QTest::keyClick(p.segment(0), Qt::Key_Down); }, 1},
        {"Left arrow at the first segment stays", [](SegmentedPicker& p) { QTest::keyClick(p.segment(0), Qt::Key_Left); }, 0},
        {"a click", [](SegmentedPicker& p) { QTest::mouseClick(p.segment(2), Qt::LeftButton); }, 2},
        {"an assistive technology's toggle",
         [](SegmentedPicker& p) {
             QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(p.segment(1));
             // ASSERT_TRUE returns from the lambda alone, so when the interface is missing the
             // loop still runs its checks on the untouched picker and reports those failures as
             // well.
             ASSERT_TRUE(segment && segment->actionInterface());
             segment->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         },
         1},
        {"an assistive technology's press",
         [](SegmentedPicker& p) {
             QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(p.segment(2));
             ASSERT_TRUE(segment && segment->actionInterface());
             segment->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh picker for each case starts on segment 0 with no signals behind it, so no case
        // depends on the one before.
        SegmentedPicker picker(QStringLiteral("Range"), {QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month")});
        picker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
        // The spy is attached before the action and after the window is shown, so it records what
        // the action causes and nothing from construction.
        QSignalSpy changed(&picker, &SegmentedPicker::currentIndexChanged);
        c.act(picker);
        EXPECT_EQ(picker.currentIndex(), c.expected);
        // For a click on segment 2 the spy must hold one entry with the argument 2. Two entries
        // would mean that the click and the resulting check were both announced.
        EXPECT_EQ(changed.size(), c.expected == 0 ? 0 : 1);
        if (c.expected != 0) {
            EXPECT_EQ(changed.at(0).at(0).toInt(), c.expected);
        }
        // The tab stop follows the checked segment.
        for (int i = 0; i < picker.count(); ++i)
            EXPECT_EQ(bool(picker.segment(i)->focusPolicy() & Qt::TabFocus), i == c.expected) << "segment " << i;
    }
    // Setting the index from code is not the user picking.
    SegmentedPicker picker(QStringLiteral("Range"), {QStringLiteral("Day"), QStringLiteral("Week")});
    QSignalSpy changed(&picker, &SegmentedPicker::currentIndexChanged);
    picker.setCurrentIndex(1);
    EXPECT_EQ(picker.currentIndex(), 1);
    EXPECT_TRUE(changed.isEmpty());
}

TEST(PolishKeyboard, createAccountIsReachableFromTheKeyboard)
{
    // The fixture owns the model that the form works on, so it is declared first and destroyed
    // last. The load has finished before the form is built.
    AccountFixture f;
    runTask(f.model->load());
    AuthenticationView form(*f.model);
    form.show();
    form.activateWindow();
    // Keyboard focus belongs to the active window. Until this one is active, focusWidget() could
    // not be relied on in the checks below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // From the address, Shift+Tab reaches the picker's checked segment and
    // the arrow key picks the other.
    form.emailField()->setFocus();
    // Only the checked segment is a tab stop, so one step back from the address must land on
    // segment 0 and cannot stop at segment 1.
    QTest::keyClick(form.emailField(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), form.modePicker()->segment(0));
    // The keys go to whichever widget holds the focus, as they would for a user. The assertion
    // above has already ruled out null here.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(form.mode(), AuthenticationView::Mode::signUp);
    EXPECT_EQ(form.submitButton()->text(), QStringLiteral("Create Account"));
    EXPECT_EQ(QApplication::focusWidget(), form.modePicker()->segment(1)) << "the focus goes along";
    // Left is sent to segment 1, which works only if the focus moved with the selection. It also
    // puts the form back in sign-in mode, so the toggle below has something to change.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(form.mode(), AuthenticationView::Mode::signIn);

    // An assistive technology's toggle switches the form too.
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(form.modePicker()->segment(1));
    ASSERT_TRUE(segment && segment->actionInterface());
    segment->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(form.mode(), AuthenticationView::Mode::signUp);
    EXPECT_EQ(form.passwordField()->placeholderText(), QStringLiteral("Password (8+ characters)"));
}

TEST(PolishKeyboard, tabLeavesTheLibraryTable)
{
    // The window sits on the stack and owns its children. Qt chains focus in the order the
    // children are created, so before, table, after is also the Tab order tested here.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    auto* table = new LibraryTableView(CaptureType::bookmark, &window);
    auto* after = new QPushButton(QStringLiteral("After"), &window);
    layout->addWidget(before);
    layout->addWidget(table);
    layout->addWidget(after);
    window.resize(900, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // With tabKeyNavigation on, an item view uses Tab to step through its cells and the focus
    // would stay inside the table.
    EXPECT_FALSE(table->tabKeyNavigation());
    table->setFocus();
    ASSERT_TRUE(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after) << "Tab moves on to the next control";
    // Coming back from the button checks that the table can still be entered by keyboard, and
    // leaves it focused for the last step.
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before) << "and Shift+Tab back out";
}

// The windows without a Cancel button close on Escape, as Settings, the
// dialogs and the panel do.
TEST(PolishKeyboard, escapeClosesProfileRecentCapturesAndTheTour)
{
    AccountFixture f;
    runTask(f.model->load());
    QTemporaryDir dir;
    // The settings live in a temporary directory, so the test neither reads nor changes the user's
    // own. The directory is declared first and so outlives the store.
    auto defaults = std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("s.ini")));
    OnboardingGate gate{OnboardingConfiguration::tackTrove(),
                        std::make_shared<UserDefaultsOnboardingStore>(defaults, kOnboardingCompletedVersionKey)};
    // Each maker builds its view as a child of the host, which then deletes it at the end of the
    // loop body.
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget* host)> make;
    };
    const std::vector<Case> cases{
        {"profile", [&](QWidget* host) { return new UserProfileView(*f.model, host); }},
        {"recent captures",
         [](QWidget* host) {
             RecentCapturesActions actions;
             // Both coroutines finish at once without doing anything, so the view can call them
             // and no capture store is needed.
             actions.load = []() -> QCoro::Task<void> { co_return; };
             actions.refresh = []() -> QCoro::Task<void> { co_return; };
             actions.now = [] { return QDateTime::currentDateTimeUtc(); };
             return new RecentCapturesView(std::move(actions), host);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        QWidget* view = c.make(&host);
        layout->addWidget(view);
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        // No widget may have taken the focus when the window opened, and keyClick needs a target,
        // so the view itself stands in.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : view;
        QTest::keyClick(focused, Qt::Key_Escape);
        // The host is checked, not the view: Escape pressed inside a child has to close the whole
        // window around it.
        EXPECT_FALSE(host.isVisible());
    }
    {
        SCOPED_TRACE("tour");
        // The callback holds this counter by reference, so it is declared before the tour and
        // outlives it.
        int ended = 0;
        OnboardingWindow tour(gate, [](OnboardingStep::Action) {});
        tour.setEndedCallback([&] { ++ended; });
        tour.present();
        tour.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&tour));
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : &tour;
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_FALSE(tour.isVisible());
        // A count of 1 also rules out the tour reporting its end twice, once for the key and once
        // for the window closing.
        EXPECT_EQ(ended, 1) << "Escape ends the tour as its close button does";
    }
}

} // namespace
} // namespace tt::test
