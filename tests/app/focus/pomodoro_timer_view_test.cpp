/*
 * Drives a PomodoroTimerView through its buttons, with ticks fired by hand, a clock the test moves
 * and engines that only keep a log. The fixture finds the child widgets by object name, and the
 * tests compare their texts with the calls in the music and chime logs. Firing a tick moves the
 * clock as well; moving the clock alone stands for ticks that come late or not at all. The last
 * test builds the view with one dependency left out at a time.
 */
#include "app/focus/pomodoro_timer_view.h"
#include "app/widgets/segmented_picker.h"
#include "app/focus/fake_audio_engine.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <stdexcept>
#include <vector>

namespace tt {
namespace {

using test::AudioEngineLog;
using test::fakeEngineFactory;

// Ticks fired by hand, each a second after the one before on a clock the
// test moves.
class ManualTicks final : public TickSource {
public:
    // The flag only records what the view asked for. It does not hold back fire(), so a test can
    // send ticks to a stopped card and show that they change nothing.
    void start() override { running = true; }
    void stop() override { running = false; }
    void fire(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            // The clock moves before the signal goes out, so a handler that reads it sees the
            // second that has just passed: from 5000 ms, fire(3) emits at 6000, 7000 and 8000.
            now += std::chrono::seconds(1);
            emit ticked();
        }
    }
    bool running = false;
    std::chrono::milliseconds now{5000};
};

// The break music, rendered once for every test of this file.
QFuture<SharedPcmBuffer> renderedMusic()
{
    // The future handed out is already finished, so a test can expect the music calls right after
    // a click without running the event loop.
    static const SharedPcmBuffer loop = makeBreakMusicLoop(AudioFormat::standard());
    return QtFuture::makeReadyFuture(loop);
}

class PomodoroTimerViewTest : public ::testing::Test {
protected:
    PomodoroTimerViewTest()
    {
        auto ticks = std::make_unique<ManualTicks>();
        // Taken before ownership moves into the view. The clock lambda below captures this pointer
        // because the local unique_ptr is moved from by then; both are valid only as long as the
        // view keeps its ticks.
        ticks_ = ticks.get();
        view_ = std::make_unique<PomodoroTimerView>(PomodoroTimerView::Dependencies{
            std::move(ticks), fakeEngineFactory(music_), fakeEngineFactory(chime_),
            [ticks = ticks_] { return ticks->now; }, renderedMusic});
        // isVisible() is false for a child of a window that is not shown, so breathingShown() and
        // status() depend on this call.
        view_->show();
    }

    QString time() const { return child<QLabel>("timeLabel")->text(); }
    QString timeAccessibleName() const { return child<QLabel>("timeLabel")->accessibleName(); }
    QPushButton* startPause() const { return child<QPushButton>("startPauseButton"); }
    QPushButton* reset() const { return child<QPushButton>("resetButton"); }
    QToolButton* musicButton() const { return child<QToolButton>("musicButton"); }
    bool breathingShown() const { return child<QWidget>("breathingSection")->isVisible(); }
    // A hidden label counts as empty even if it still holds text, so an empty result means that no
    // message can be seen.
    QString status() const
    {
        auto* label = child<QLabel>("breakStatusLabel");
        return label->isVisible() ? label->text() : QString();
    }
    void choose(int segment) { child<SegmentedPicker>("modePicker")->segment(segment)->click(); }
    // One tick for each second above the target: at 24:59, runDownTo(2) fires 1499 - 2 = 1497
    // ticks. A target at or above the present count fires none.
    void runDownTo(int seconds) { ticks_->fire(view_->remainingSeconds() - seconds); }

    template <typename W>
    W* child(const char* name) const
    {
        // The lookup needs both the object name and the type to match, so renaming a widget in the
        // view needs the same change in these tests.
        auto* widget = view_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::shared_ptr<AudioEngineLog> music_ = std::make_shared<AudioEngineLog>();
    std::shared_ptr<AudioEngineLog> chime_ = std::make_shared<AudioEngineLog>();
    ManualTicks* ticks_ = nullptr;
    std::unique_ptr<PomodoroTimerView> view_;
};

TEST_F(PomodoroTimerViewTest, NewCardIsReadyAndSilent)
{
    auto* picker = child<SegmentedPicker>("modePicker");
    EXPECT_EQ(picker->segment(0)->text(), "Focus");
    EXPECT_EQ(picker->segment(1)->text(), "Break");
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->accessibleName(), "Pomodoro mode");
    EXPECT_EQ(time(), "25:00");
    EXPECT_EQ(timeAccessibleName(), "Focus time remaining, 25:00");
    EXPECT_EQ(startPause()->text(), "Start");
    EXPECT_EQ(reset()->toolTip(), "Reset Pomodoro");
    EXPECT_EQ(reset()->accessibleName(), "Reset Pomodoro");
    EXPECT_FALSE(breathingShown());
    ticks_->fire(3);
    EXPECT_EQ(time(), "25:00"); // ticks do nothing while stopped
    EXPECT_EQ(music_->enginesMade + chime_->enginesMade, 0);
    EXPECT_FALSE(ticks_->running); // nothing to count until a period runs
}

TEST_F(PomodoroTimerViewTest, CountsDownFinishesWithTheChimeAndRestartsFull)
{
    startPause()->click();
    EXPECT_EQ(startPause()->text(), "Pause");
    ticks_->fire();
    EXPECT_EQ(time(), "24:59");
    EXPECT_EQ(timeAccessibleName(), "Focus time remaining, 24:59");
    runDownTo(2);
    EXPECT_EQ(time(), "00:02");
    ticks_->fire();
    EXPECT_EQ(time(), "00:01");
    // At one second left the chime must not have been touched; it belongs to the tick that reaches
    // zero.
    EXPECT_TRUE(chime_->calls.isEmpty());
    ticks_->fire();
    EXPECT_EQ(time(), "00:00");
    EXPECT_FALSE(view_->isRunning());
    EXPECT_EQ(startPause()->text(), "Start");
    EXPECT_TRUE(chime_->calls.contains("play"));
    EXPECT_FALSE(breathingShown()); // focus mode never breathes
    ticks_->fire();
    EXPECT_EQ(time(), "00:00");

    // Start on a finished period begins a new one at full length instead of resuming at zero.
    startPause()->click();
    EXPECT_EQ(time(), "25:00");
    ticks_->fire();
    EXPECT_EQ(time(), "24:59");
    EXPECT_EQ(music_->enginesMade, 0);
}

TEST_F(PomodoroTimerViewTest, PauseResumesFromTheSameCountAndResetReturnsToFull)
{
    startPause()->click();
    // 12:34 is 754 s, so this fires 1500 - 754 = 746 ticks.
    runDownTo(12 * 60 + 34);
    startPause()->click();
    EXPECT_EQ(time(), "12:34");
    EXPECT_EQ(startPause()->text(), "Resume") << "a paused period goes on, it does not start";
    // These ticks move the clock by 5 s while the period is paused. Had the pause counted them,
    // the tick after resuming would show 12:28 and not 12:33.
    ticks_->fire(5);
    EXPECT_EQ(time(), "12:34");
    startPause()->click();
    ticks_->fire();
    EXPECT_EQ(time(), "12:33");
    reset()->click();
    EXPECT_EQ(time(), "25:00");
    EXPECT_FALSE(view_->isRunning());
    EXPECT_EQ(startPause()->text(), "Start");
}

TEST_F(PomodoroTimerViewTest, ChoosingBreakStopsTheFocusPeriod)
{
    startPause()->click();
    ticks_->fire(10);
    // Switching the mode ends the running period and shows the full length of the other one, but
    // does not start it; the breathing section waits for Start.
    choose(1);
    EXPECT_FALSE(view_->isRunning());
    EXPECT_EQ(time(), "05:00");
    EXPECT_EQ(startPause()->text(), "Start");
    EXPECT_FALSE(breathingShown());
    EXPECT_TRUE(music_->calls.isEmpty()); // stopping music that never played creates nothing
}

TEST_F(PomodoroTimerViewTest, BreakBreathesPlaysMusicAndMutes)
{
    choose(1);
    startPause()->click();
    EXPECT_TRUE(breathingShown());
    EXPECT_TRUE(view_->beaverIsInhaling());
    EXPECT_EQ(music_->calls, (QStringList{"schedule loop", "start engine", "play"}));
    EXPECT_EQ(status(), "");
    EXPECT_EQ(child<QLabel>("breathingHeading")->text(), "Breathe with Tibbo");
    EXPECT_EQ(child<QLabel>("breathingCaption")->text(),
              "Relax your shoulders and breathe gently with your new meditation companion.");
    EXPECT_EQ(musicButton()->toolTip(), "Mute break music");
    EXPECT_EQ(musicButton()->accessibleName(), "Mute break music");

    ticks_->fire();
    EXPECT_EQ(timeAccessibleName(), "Break time remaining, 04:59");

    // Emptied so that the next comparison sees only the calls caused by the mute button.
    music_->calls.clear();
    musicButton()->click();
    EXPECT_EQ(status(), "Music paused");
    EXPECT_EQ(musicButton()->toolTip(), "Play break music");
    EXPECT_EQ(musicButton()->accessibleName(), "Enable break music");
    EXPECT_EQ(music_->calls, (QStringList{"stop player", "stop engine"}));

    music_->calls.clear();
    musicButton()->click();
    EXPECT_EQ(status(), "");
    EXPECT_EQ(music_->calls, (QStringList{"schedule loop", "start engine", "play"})); // from the loop's start
}

TEST_F(PomodoroTimerViewTest, PausedBreakRestsAndStopsTheMusic)
{
    choose(1);
    startPause()->click();
    runDownTo(180);
    music_->calls.clear();
    startPause()->click();
    EXPECT_EQ(time(), "03:00");
    // Pausing ends the inhaling but keeps the breathing section on screen, unlike a reset, which
    // hides it.
    EXPECT_TRUE(breathingShown());
    EXPECT_FALSE(view_->beaverIsInhaling());
    EXPECT_EQ(music_->calls, (QStringList{"stop player", "stop engine"}));
    // The music has stopped, yet no message shows: "Music paused" follows the mute button, not the
    // pause of the break.
    EXPECT_EQ(status(), "");
    musicButton()->click();
    EXPECT_EQ(status(), "Music paused");
    EXPECT_EQ(music_->calls.count("play"), 0); // muting while paused starts nothing
    musicButton()->click();
    EXPECT_EQ(music_->calls.count("play"), 0); // nor does unmuting a paused break
}

TEST_F(PomodoroTimerViewTest, FinishedBreakStaysWithItsMessageUntilReset)
{
    choose(1);
    startPause()->click();
    runDownTo(1);
    // Cleared one second before the end, so the stop calls below can only come from the final
    // tick.
    music_->calls.clear();
    ticks_->fire();
    EXPECT_EQ(time(), "00:00");
    EXPECT_TRUE(chime_->calls.contains("play"));
    EXPECT_EQ(music_->calls, (QStringList{"stop player", "stop engine"}));
    EXPECT_TRUE(breathingShown());
    EXPECT_EQ(status(), "Nice work — your mindful break is complete");
    // Muting after the end must not replace the completion message with "Music paused".
    musicButton()->click();
    EXPECT_EQ(status(), "Nice work — your mindful break is complete");

    reset()->click();
    EXPECT_EQ(time(), "05:00");
    EXPECT_FALSE(breathingShown());
}

TEST_F(PomodoroTimerViewTest, HidingSilencesBothSoundsButNeverFreezesThePeriod)
{
    choose(1);
    startPause()->click();
    ticks_->fire();
    chime_->calls.clear();
    music_->calls.clear();
    view_->hide();
    EXPECT_TRUE(ticks_->running); // the period keeps counting behind the hidden window
    EXPECT_EQ(music_->calls, (QStringList{"stop player", "stop engine"}));
    EXPECT_TRUE(chime_->calls.isEmpty()); // the chime never played, so there is nothing to stop
    EXPECT_TRUE(view_->isRunning());

    // A minute hidden, with the window's ticks held back entirely.
    ticks_->now += std::chrono::seconds(60);
    // Showing the view has to bring the count up to date by itself, with no tick fired: 300 - 1 -
    // 60 = 239 s, or 03:59.
    view_->show();
    EXPECT_EQ(time(), "03:59"); // caught up the moment it shows
    EXPECT_EQ(music_->calls.count("play"), 0); // the music does not come back by itself
    ticks_->fire();
    EXPECT_EQ(time(), "03:58");
}

TEST_F(PomodoroTimerViewTest, LateOrMissedTicksNeitherStretchNorDelayThePeriod)
{
    startPause()->click();
    // Ticks that arrive late or not at all: the count follows the clock.
    ticks_->now += std::chrono::milliseconds(4700);
    ticks_->fire(); // 5.7 s in
    // 1500 - 5.7 leaves 1494.3 s, shown as 1494 s. The next tick comes at exactly 7 s and leaves
    // 1493, so the odd fractions do not add up to a lost second.
    EXPECT_EQ(time(), "24:54");
    ticks_->now += std::chrono::milliseconds(300);
    ticks_->fire(); // 7 s in
    EXPECT_EQ(time(), "24:53");

    // Pausing keeps what is left; time while paused does not count.
    startPause()->click();
    // Ten minutes go by on the clock during the pause. The 1493 s kept at the pause still hold, so
    // the first tick after resuming shows 1492 s, or 24:52.
    ticks_->now += std::chrono::minutes(10);
    startPause()->click();
    ticks_->fire();
    EXPECT_EQ(time(), "24:52");

    // Hidden until the period is over: the chime sounds on the first tick
    // past the deadline, not when the window comes back.
    view_->hide();
    // 1492 s are left. The 1491 added here and the one that fire() adds reach the deadline
    // exactly.
    ticks_->now += std::chrono::seconds(24 * 60 + 51);
    chime_->calls.clear();
    ticks_->fire();
    EXPECT_FALSE(view_->isRunning());
    EXPECT_EQ(view_->remainingSeconds(), 0);
    EXPECT_TRUE(chime_->calls.contains("play"));
    EXPECT_FALSE(ticks_->running);
}

TEST(PomodoroTimerViewDependencies, ACardMissingItsBeatClockOrSoundIsRefusedByName)
{
    struct Case {
        const char* missing;
        std::function<void(PomodoroTimerView::Dependencies&)> leaveOut;
        const char* message;
    };
    const std::vector<Case> cases{
        {"ticks", [](auto& d) { d.ticks.reset(); }, "The focus timer was given no ticks."},
        {"clock", [](auto& d) { d.now = {}; }, "The focus timer was given no clock."},
        {"music", [](auto& d) { d.musicEngine = {}; }, "The focus timer was given no sound output."},
        {"chime", [](auto& d) { d.chimeEngine = {}; }, "The focus timer was given no sound output."},
    };
    auto sounds = std::make_shared<AudioEngineLog>();
    for (const Case& c : cases) {
        // A complete set apart from the last member, the music renderer, which is left empty here
        // and is not what the expected messages complain of. Each case then takes one more part
        // away.
        PomodoroTimerView::Dependencies dependencies{std::make_unique<ManualTicks>(), fakeEngineFactory(sounds),
                                                     fakeEngineFactory(sounds),
                                                     [] { return std::chrono::milliseconds(0); }, {}};
        c.leaveOut(dependencies);
        try {
            PomodoroTimerView view(std::move(dependencies));
            // Reached only if the constructor accepted the incomplete set.
            ADD_FAILURE() << "made without its " << c.missing;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message) << c.missing;
        }
    }
    // The refusal has to come before either factory is called.
    EXPECT_EQ(sounds->enginesMade, 0);
}

} // namespace
} // namespace tt
