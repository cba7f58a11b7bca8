#pragma once

#include "app/focus/sound_synthesis.h"

#include <functional>
#include <memory>

namespace tt {

// One audio engine with a single player node feeding the system output; the
// seam between the timer sounds and the sound device, so tests never open
// a real output.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // The node's gain, 0…1, applied while playing.
    virtual void setPlayerVolume(double volume) = 0;
    // Queues `buffer` on the player node, once or repeating until stopped.
    virtual void scheduleBuffer(SharedPcmBuffer buffer, bool loops) = 0;
    virtual void playPlayer() = 0;
    // Stops the node and discards everything it had scheduled.
    virtual void stopPlayer() = 0;
    // Playing and still has scheduled sound left.
    virtual bool isPlayerPlaying() const = 0;

    virtual bool isRunning() const = 0;
    // Prepares and starts the engine; false when the output cannot be opened.
    virtual bool start() = 0;
    virtual void stop() = 0;

protected:
    AudioEngine() = default;
    AudioEngine(const AudioEngine&) = default;
    AudioEngine& operator=(const AudioEngine&) = default;
};

using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

// Engines that play through the default output device with QAudioSink.
AudioEngineFactory systemAudioEngineFactory();

} // namespace tt
