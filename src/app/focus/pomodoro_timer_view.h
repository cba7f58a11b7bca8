#pragma once

#include "app/focus/tick_source.h"
#include "app/focus/timer_sounds.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace tt {

class SegmentedPicker;
class MascotView;

// The compact focus timer card of the library header: a 25-minute focus
// period or a 5-minute break, counted down one tick at a time. All its state
// lives here and ends with the card.
class PomodoroTimerView : public QWidget {
    Q_OBJECT

public:
    enum class TimerMode { focus, shortBreak };

    // Monotonic time; the countdown runs against a deadline on it.
    using Clock = std::function<std::chrono::milliseconds()>;

    // What the card runs on: the program's beat, its monotonic clock and
    // its sound output (the composition root's), or a test's. Only the
    // music's renderer may be left out (it then renders on the global
    // thread pool).
    struct Dependencies {
        std::unique_ptr<TickSource> ticks;
        AudioEngineFactory musicEngine;
        AudioEngineFactory chimeEngine;
        Clock now;
        BreakMusicGuide::LoopRenderer renderMusic;
    };

    // Throws std::invalid_argument when a dependency but the renderer is missing.
    explicit PomodoroTimerView(Dependencies dependencies, QWidget* parent = nullptr);
    ~PomodoroTimerView() override;

    static int length(TimerMode mode);
    static QString title(TimerMode mode);

    TimerMode mode() const { return mode_; }
    int remainingSeconds() const { return remainingSeconds_; }
    bool isRunning() const { return isRunning_; }
    bool musicEnabled() const { return musicEnabled_; }
    bool beaverIsInhaling() const { return beaverIsInhaling_; }

    QString timeText() const;
    bool breakHasStarted() const;
    // The line under the break's heading, or empty when there is none.
    QString breakStatus() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Checked {};
    PomodoroTimerView(Dependencies dependencies, QWidget* parent, Checked);

    void buildLayout();
    void refresh();

    void startOrPause();
    void reset();
    void toggleMusic();
    void tick();
    // Whole seconds left before the deadline, rounded to the nearest.
    int secondsToDeadline() const;

    // State changes; each runs its reaction only when the value changes.
    void setMode(TimerMode mode);
    void setRunning(bool running);
    void setMusicEnabled(bool enabled);
    void setInhaling(bool inhaling, bool animated);

    TimerMode mode_ = TimerMode::focus;
    int remainingSeconds_ = 1500;
    bool isRunning_ = false;
    bool beaverIsInhaling_ = false;
    bool musicEnabled_ = true;
    Clock now_;
    // Where a running period ends, on `now_`'s clock.
    std::chrono::milliseconds deadline_{0};
    BreakMusicGuide musicGuide_;
    TimerCompletionSound completionSound_;
    std::unique_ptr<TickSource> ticks_;

    SegmentedPicker* modePicker_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QPushButton* startPauseButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QWidget* breathingSection_ = nullptr;
    MascotView* mascot_ = nullptr;
    QToolButton* musicButton_ = nullptr;
    QLabel* breakStatusLabel_ = nullptr;
    QVariantAnimation* breathing_ = nullptr;
};

} // namespace tt
