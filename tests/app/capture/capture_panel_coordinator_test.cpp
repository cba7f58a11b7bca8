/*
 * Drives the capture panel as a user would, with clicks and keys on the real form, while fakes
 * stand in for the clipboard, the clock, the save and the activation of other applications. A
 * capture goes into show(), becomes a form in the panel, and leaves through cancel, save, hide()
 * or closing the window. The tests tell these exits apart by three things: whether the panel is
 * visible, whether the source application was activated, and whether its process identifier is
 * still remembered. Saves can be held at the recorder's gate to end after a cancel, during the
 * next capture or after the coordinator is destroyed.
 */
#include "app/brand/orlin_status_banner.h"
#include "app/capture/capture_panel_coordinator.h"
#include "capture_form_fixture.h"
#include "platform/application_activating.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <set>

namespace tt {
namespace {

using test::browserCapture;

// Plays the running applications: activates only those still running.
class FakeActivator final : public ApplicationActivating {
public:
    // The identifiers match the two sample captures: 4242 for the browser and 5151 for the notes.
    // Erasing one makes that source look as if it had quit.
    std::set<qint32> running{4242, 5151};
    std::vector<qint32> activated;

    bool activateApplication(qint32 processIdentifier) override
    {
        // An attempt on a process that is not running is refused and leaves no trace in
        // `activated`, so that list holds successful activations only.
        if (!running.count(processIdentifier))
            return false;
        activated.push_back(processIdentifier);
        return true;
    }
};

class CapturePanelTest : public ::testing::Test {
protected:
    test::FakePasteboard pasteboard;
    test::FakeClock clock;
    test::ConfirmRecorder confirm;
    FakeActivator activator;
    // Declared last so that it is built after its collaborators and destroyed before them. The
    // confirm function captures the recorder's address, so the recorder must outlive any save the
    // coordinator starts.
    CapturePanelCoordinator coordinator{confirm.function(), pasteboard, clock, &activator};

    // Differs from the browser capture in title and process, so a test can tell which of the two
    // the panel is showing.
    static PreparedCapture notesCapture()
    {
        PreparedCapture prepared;
        prepared.draft.title = QStringLiteral("Meeting notes");
        prepared.draft.priority = TaskPriority::medium;
        prepared.draft.labels = {RecordLabel::work};
        prepared.draft.source.applicationName = QStringLiteral("Notes");
        prepared.draft.source.processIdentifier = 5151;
        return prepared;
    }

    void showAndActivate(const PreparedCapture& prepared)
    {
        coordinator.show(prepared);
        // A fatal check in a helper ends only the helper, not the calling test.
        ASSERT_NE(coordinator.panel(), nullptr);
        // Waits for the window to be active, as focus and shortcuts depend on it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(coordinator.panel()));
    }
};

TEST_F(CapturePanelTest, PanelIsAFramelessToolWindowAboveTheOthers)
{
    EXPECT_EQ(coordinator.panel(), nullptr) << "built on first use";
    showAndActivate(browserCapture());
    QWidget* panel = coordinator.panel();
    const Qt::WindowFlags flags = panel->windowFlags();
    // Qt::Tool is a combination of several type bits, so the whole type field is compared; testing
    // single bits would also accept related window types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel->windowTitle(), "Trove It");
    // As tall as its form wants within the screen, never below 590x560.
    EXPECT_EQ(panel->width(), 590);
    EXPECT_GE(panel->height(), 560);
    EXPECT_LE(panel->frameGeometry().height(), panel->screen()->availableGeometry().height());
    // Equal minimum and maximum sizes fix the window at whatever height the coordinator chose.
    EXPECT_EQ(panel->minimumSize(), panel->maximumSize()) << "not resizable by hand";
    EXPECT_TRUE(panel->isVisible());
    // Closing must not delete the panel, because the coordinator goes on using it for later
    // captures.
    EXPECT_FALSE(panel->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(CapturePanelTest, ShowPutsTheCaptureInAFreshForm)
{
    showAndActivate(browserCapture());
    ASSERT_NE(coordinator.form(), nullptr);
    EXPECT_EQ(coordinator.form()->draft(), browserCapture().draft);
    EXPECT_EQ(coordinator.form()->titleField()->text(), "Quarterly report");
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 4242);
    EXPECT_EQ(QApplication::focusWidget(), coordinator.form()->titleField());
}

TEST_F(CapturePanelTest, ShowWhileVisibleKeepsTheFormOnScreen)
{
    showAndActivate(browserCapture());
    CaptureView* form = coordinator.form();
    QTest::keyClicks(form->titleField(), QStringLiteral(" edited"));
    // A second request while the panel is open changes nothing: the form, the typed text and the
    // remembered source all stay with the first capture.
    coordinator.show(notesCapture());
    EXPECT_EQ(coordinator.form(), form);
    EXPECT_EQ(form->titleField()->text(), "Quarterly report edited");
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 4242);
    EXPECT_TRUE(coordinator.panel()->isVisible());
}

TEST_F(CapturePanelTest, CancelHidesAndGivesTheFocusBackToTheSource)
{
    showAndActivate(browserCapture());
    QTest::keyClick(coordinator.form()->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(coordinator.panel()->isVisible());
    // Exactly one activation, and of the capture's own source, before the identifier is forgotten.
    EXPECT_EQ(activator.activated, std::vector<qint32>{4242});
    EXPECT_FALSE(coordinator.sourceProcessIdentifier());
    EXPECT_TRUE(confirm.drafts.empty());
}

TEST_F(CapturePanelTest, CancelActivatesNothingWithoutARunningSource)
{
    PreparedCapture noProcess = browserCapture();
    // Covers a capture that never knew its process. The second half covers one whose process has
    // since ended. In both the panel must still hide and forget the source.
    noProcess.draft.source.processIdentifier.reset();
    showAndActivate(noProcess);
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(coordinator.panel()->isVisible());
    EXPECT_TRUE(activator.activated.empty());

    activator.running.erase(4242); // the source quit while the panel was open
    showAndActivate(browserCapture());
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(coordinator.panel()->isVisible());
    EXPECT_TRUE(activator.activated.empty());
    EXPECT_FALSE(coordinator.sourceProcessIdentifier());
}

TEST_F(CapturePanelTest, SaveHidesWithoutActivatingTheSource)
{
    showAndActivate(browserCapture());
    // The gate starts open, so the save runs to its end during this key press and the results can
    // be checked without waiting.
    QTest::keyClick(coordinator.form()->titleField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(confirm.drafts.size(), 1u);
    EXPECT_EQ(confirm.drafts[0], browserCapture().draft);
    EXPECT_FALSE(coordinator.panel()->isVisible());
    // Saving differs from cancelling here: the panel hides and forgets the source, but focus is
    // not handed back to it.
    EXPECT_TRUE(activator.activated.empty());
    EXPECT_FALSE(coordinator.sourceProcessIdentifier());
}

TEST_F(CapturePanelTest, FailedSaveKeepsThePanelOpen)
{
    confirm.answer = false;
    showAndActivate(browserCapture());
    QTest::mouseClick(coordinator.form()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(confirm.drafts.size(), 1u);
    EXPECT_TRUE(coordinator.panel()->isVisible());
    // The source is still remembered, so cancelling after a failed save can still return the focus
    // to it.
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 4242);
}

TEST_F(CapturePanelTest, HideActivatesNothing)
{
    showAndActivate(browserCapture());
    // Hiding from code forgets the source like a cancel does, but never activates it.
    coordinator.hide();
    EXPECT_FALSE(coordinator.panel()->isVisible());
    EXPECT_TRUE(activator.activated.empty());
    EXPECT_FALSE(coordinator.sourceProcessIdentifier());
}

TEST_F(CapturePanelTest, ClosingTheWindowOnlyHidesIt)
{
    showAndActivate(browserCapture());
    // close() returns true when the window accepts the request. Unlike hide(), this path leaves
    // the source identifier in place.
    EXPECT_TRUE(coordinator.panel()->close());
    EXPECT_FALSE(coordinator.panel()->isVisible());
    EXPECT_TRUE(activator.activated.empty());
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 4242) << "kept until the next capture replaces it";
    showAndActivate(notesCapture());
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 5151);
}

// Between captures the panel keeps no surface (its backing store is the
// panel's size in shared memory) and no form; the next capture makes new
// ones.
TEST_F(CapturePanelTest, AHiddenPanelGivesItsSurfaceBackUntilTheNextCapture)
{
    // The second round shows that a panel which has given up its window can be shown and released
    // again.
    for (int round = 0; round < 2; ++round) {
        showAndActivate(browserCapture());
        ASSERT_NE(coordinator.panel()->windowHandle(), nullptr) << round;
        // A QPointer turns null when the form is destroyed, whereas a plain pointer would dangle
        // and could not be tested.
        const QPointer<CaptureView> form = coordinator.form();
        coordinator.hide();
        QCoreApplication::processEvents();
        // processEvents() does not carry out deleteLater() requests here, so the deferred
        // deletions are delivered explicitly; without this the old form could still be alive at
        // the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(coordinator.panel()->isVisible()) << round;
        EXPECT_EQ(coordinator.panel()->windowHandle(), nullptr) << round;
        EXPECT_EQ(coordinator.form(), nullptr) << round;
        EXPECT_TRUE(form.isNull()) << round;
    }
    showAndActivate(notesCapture());
    EXPECT_TRUE(coordinator.panel()->isVisible());
    EXPECT_EQ(coordinator.form()->titleField()->text(), "Meeting notes");
}

TEST_F(CapturePanelTest, NewCaptureAfterCancelStartsFromItsOwnDraft)
{
    showAndActivate(browserCapture());
    QTest::keyClicks(coordinator.form()->titleField(), QStringLiteral(" typed"));
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    // The text typed before the cancel went away with the old form; the new one shows the second
    // capture's own title and draft.
    showAndActivate(notesCapture());
    EXPECT_EQ(coordinator.form()->titleField()->text(), "Meeting notes");
    EXPECT_EQ(coordinator.form()->draft(), notesCapture().draft);
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 5151);
}

TEST_F(CapturePanelTest, NewFormOpensWithoutThePreviousCapturesStatus)
{
    // The last capture's outcome is not this capture's.
    coordinator.setStatusMessage(QStringLiteral("Capture saved locally."));
    showAndActivate(browserCapture());
    // The form treats the line that was current when it opened as old, and repeating the same text
    // does not make it new.
    EXPECT_EQ(coordinator.form()->statusBanner(), nullptr);
    coordinator.setStatusMessage(QStringLiteral("Capture saved locally."));
    EXPECT_EQ(coordinator.form()->statusBanner(), nullptr) << "the same old line again is still old";

    // This form's own failed save shows the model's line, even the same text.
    confirm.answer = false;
    // A save that fails on this form lifts that rule, so the same text now counts as this
    // capture's outcome.
    QTest::mouseClick(coordinator.form()->saveButton(), Qt::LeftButton);
    ASSERT_NE(coordinator.form()->statusBanner(), nullptr);
    EXPECT_EQ(coordinator.form()->statusBanner()->message(), "Capture saved locally.");

    // And anything new the model says is shown on a fresh form at once.
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    showAndActivate(notesCapture());
    // A text that differs from the one known at opening appears without any save on this form.
    coordinator.setStatusMessage(QStringLiteral("Notion is not connected."));
    ASSERT_NE(coordinator.form()->statusBanner(), nullptr);
    EXPECT_EQ(coordinator.form()->statusBanner()->message(), "Notion is not connected.");
    coordinator.setBusy(true);
    EXPECT_FALSE(coordinator.form()->saveButton()->isEnabled());
    coordinator.setBusy(false);
    EXPECT_TRUE(coordinator.form()->saveButton()->isEnabled());
}

TEST_F(CapturePanelTest, SaveEndingAfterCancelStillCountsButSparesTheNextCapture)
{
    // With the gate closed the save stays suspended after recording its draft, which leaves room
    // for a cancel and a new capture before it ends.
    confirm.gate.close();
    showAndActivate(browserCapture());
    QTest::mouseClick(coordinator.form()->saveButton(), Qt::LeftButton);
    ASSERT_EQ(confirm.gate.waiting(), 1);
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(coordinator.panel()->isVisible());

    showAndActivate(notesCapture());
    QTest::keyClicks(coordinator.form()->titleField(), QStringLiteral(" in progress"));
    // Opening the gate resumes the first save while the second form is on screen. Its success must
    // not hide the panel, change the typed text or replace the remembered source 5151.
    confirm.gate.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(coordinator.panel()->isVisible()) << "the earlier save does not hide the capture now on screen";
    EXPECT_EQ(coordinator.form()->titleField()->text(), "Meeting notes in progress");
    EXPECT_EQ(coordinator.sourceProcessIdentifier(), 5151);
}

TEST_F(CapturePanelTest, SaveEndingOnAHiddenPanelKeepsItHidden)
{
    confirm.gate.close();
    showAndActivate(browserCapture());
    QTest::mouseClick(coordinator.form()->saveButton(), Qt::LeftButton);
    QTest::mouseClick(coordinator.form()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(activator.activated, std::vector<qint32>{4242});
    confirm.gate.open();
    EXPECT_FALSE(coordinator.panel()->isVisible());
    // Still the single activation made by the cancel; the save that ends later must not bring the
    // source forward again.
    EXPECT_EQ(activator.activated.size(), 1u);
}

TEST(CapturePanelLifetimeTest, SaveEndingAfterTheCoordinatorIsGoneDoesNothing)
{
    test::FakePasteboard pasteboard;
    test::FakeClock clock;
    test::ConfirmRecorder confirm;
    confirm.gate.close();
    {
        // The inner scope destroys the coordinator while its save is still waiting. The recorder
        // and gate live outside it, so the suspended call can still finish. No activator is given,
        // as nothing is cancelled.
        CapturePanelCoordinator coordinator(confirm.function(), pasteboard, clock, nullptr);
        coordinator.show(browserCapture());
        QTest::mouseClick(coordinator.form()->saveButton(), Qt::LeftButton);
        ASSERT_EQ(confirm.gate.waiting(), 1);
    }
    confirm.gate.open(); // must not touch the destroyed coordinator or form
    EXPECT_EQ(confirm.drafts.size(), 1u);
}

} // namespace
} // namespace tt
