#pragma once

#include "app/focus/audio_engine.h"

#include <QFuture>

template <typename T>
class QFutureWatcher;

namespace tt {

// The three-note chime of a finished countdown. Synthesised on the first
// play(); the engine keeps running afterwards until stop().
class TimerCompletionSound {
public:
    explicit TimerCompletionSound(AudioEngineFactory makeAudioEngine);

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

// The ambient loop of a running break, rendered through a large hall. The
// loop takes a noticeable while to render, so it is made on a worker thread:
// start() returns at once and the music begins when the loop is ready,
// unless stop() came first.
class BreakMusicGuide {
public:
    // Renders the loop; by default on the global thread pool.
    using LoopRenderer = std::function<QFuture<SharedPcmBuffer>()>;

    explicit BreakMusicGuide(AudioEngineFactory makeAudioEngine, LoopRenderer renderLoop = {});
    ~BreakMusicGuide();

    // Begins rendering the loop ahead of the first start().
    void prepare();
    // Starts the loop from its beginning unless it is already playing.
    void start();
    void stop();

    // The loop has been rendered.
    bool isPrepared() const { return prepared_; }
    const SharedPcmBuffer& ambienceBuffer() const { return ambienceBuffer_; }

private:
    AudioEngine& audioEngine();
    void loopRendered(SharedPcmBuffer loop);
    void play();

    AudioEngineFactory makeAudioEngine_;
    LoopRenderer renderLoop_;
    std::unique_ptr<AudioEngine> audioEngine_;
    std::unique_ptr<QFutureWatcher<SharedPcmBuffer>> rendering_;
    bool prepared_ = false;
    // start() was called and no stop() since.
    bool wanted_ = false;
    SharedPcmBuffer ambienceBuffer_;
};

// The finished loop as the music guide plays it: the ambient buffer through
// the second large hall at 48 % wet; nothing when the buffer cannot be made.
SharedPcmBuffer makeBreakMusicLoop(const AudioFormat& format);

} // namespace tt
