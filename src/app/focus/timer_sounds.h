#pragma once

#include "app/focus/audio_engine.h"

namespace tt {

// The three-note chime of a finished countdown. Synthesised on the first
// play(); the engine keeps running afterwards until stop().
class TimerCompletionSound {
public:
    explicit TimerCompletionSound(AudioEngineFactory makeAudioEngine = systemAudioEngineFactory());

    // Plays from the first note, cutting off a chime that is still sounding.
    void play();
    // Silences player and engine; creates nothing when never prepared.
    void stop();

    bool isPrepared() const { return prepared_; }
    const SharedPcmBuffer& buffer() const { return buffer_; }

private:
    AudioEngine& audioEngine();
    void prepareIfNeeded();

    AudioEngineFactory makeAudioEngine_;
    std::unique_ptr<AudioEngine> audioEngine_;
    bool prepared_ = false;
    SharedPcmBuffer buffer_;
};

// The ambient loop of a running break, rendered through a large hall.
class BreakMusicGuide {
public:
    explicit BreakMusicGuide(AudioEngineFactory makeAudioEngine = systemAudioEngineFactory());

    // Starts the loop from its beginning unless it is already playing.
    void start();
    void stop();

    bool isPrepared() const { return prepared_; }
    const SharedPcmBuffer& ambienceBuffer() const { return ambienceBuffer_; }

private:
    AudioEngine& audioEngine();
    void prepareIfNeeded();

    AudioEngineFactory makeAudioEngine_;
    std::unique_ptr<AudioEngine> audioEngine_;
    bool prepared_ = false;
    SharedPcmBuffer ambienceBuffer_;
};

// The finished loop as the music guide plays it: the ambient buffer through
// the second large hall at 48 % wet; nothing when the buffer cannot be made.
SharedPcmBuffer makeBreakMusicLoop(const AudioFormat& format);

} // namespace tt
