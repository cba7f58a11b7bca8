#pragma once

#include "app/focus/fake_audio_engine.h"
#include "app/focus/pomodoro_timer_view.h"
#include "app/library/library_view.h"

#include <chrono>
#include <memory>

namespace tt::test {

// A beat that only a test fires.
class HeldTicks final : public TickSource {
public:
    void start() override {}
    void stop() override {}
};

enum class FocusBeat {
    // Never fires, on a clock that stands still.
    held,
    // Every second, on the process's steady clock, as in the program.
    everySecond,
};

// What windows that show the library are handed in tests: the focus timer
// card as the program shows it, over `beat` and a sound output that plays
// nowhere; links open nothing.
inline LibraryEnvironment quietLibraryEnvironment(FocusBeat beat = FocusBeat::held)
{
    LibraryEnvironment environment;
    environment.focusTimer = [beat](QWidget* parent) {
        auto sounds = std::make_shared<AudioEngineLog>();
        PomodoroTimerView::Dependencies parts{std::make_unique<HeldTicks>(), fakeEngineFactory(sounds),
                                              fakeEngineFactory(sounds),
                                              [] { return std::chrono::milliseconds(0); }, {}};
        if (beat == FocusBeat::everySecond) {
            parts.ticks = std::make_unique<SecondTicker>();
            parts.now = [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch());
            };
        }
        return new PomodoroTimerView(std::move(parts), parent);
    };
    return environment;
}

} // namespace tt::test
