/*
 * Plays a one-shot chime and a looping break ambience, each through an audio engine of its own
 * that is created on first need. The chime is synthesised in the calling thread on first play. The
 * loop comes from a future: start() only records the wish, and loopRendered() begins playback if
 * that wish still stands. Both sounds queue a buffer, start the engine and then the player, and
 * undo the start when the engine refuses.
 */
#include "app/focus/timer_sounds.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {

constexpr double kChimeVolume = 0.45;
constexpr double kMusicVolume = 0.3;
constexpr double kMusicWetDryMix = 48;

} // namespace

TimerCompletionSound::TimerCompletionSound(AudioEngineFactory makeAudioEngine)
    : makeAudioEngine_(std::move(makeAudioEngine))
{
}

AudioEngine& TimerCompletionSound::audioEngine()
{
    if (!audioEngine_) {
        audioEngine_ = makeAudioEngine_();
    }
    return *audioEngine_;
}

void TimerCompletionSound::prepareIfNeeded()
{
    if (prepared_) {
        return;
    }
    // Set first: a buffer that cannot be made is not tried again.
    prepared_ = true;
    auto& engine = audioEngine();
    if (auto chime = makeChimeBuffer(AudioFormat::standard())) {
        buffer_ = std::make_shared<const PcmBuffer>(std::move(*chime));
    }
    engine.setPlayerVolume(kChimeVolume);
}

void TimerCompletionSound::play()
{
    prepareIfNeeded();
    if (!buffer_) {
        return;
    }
    auto& engine = audioEngine();
    // Clears the queue first; otherwise the new chime would wait behind one still sounding.
    engine.stopPlayer();
    engine.scheduleBuffer(buffer_, false);
    if (!engine.isRunning() && !engine.start()) {
        // The chime left in the queue does no harm, as the next play() clears it.
        engine.stop();
        return;
    }
    engine.playPlayer();
}

void TimerCompletionSound::stop()
{
    if (!prepared_) {
        return;
    }
    audioEngine().stopPlayer();
    audioEngine().stop();
}

SharedPcmBuffer makeBreakMusicLoop(const AudioFormat& format)
{
    auto ambient = makeAmbientBuffer(format);
    // Null tells the guide there is nothing to play.
    if (!ambient) {
        return nullptr;
    }
    return std::make_shared<const PcmBuffer>(
        applyReverb(*ambient, ReverbSettings::largeHall2(kMusicWetDryMix), true));
}

BreakMusicGuide::BreakMusicGuide(AudioEngineFactory makeAudioEngine, LoopRenderer renderLoop)
    : makeAudioEngine_(std::move(makeAudioEngine)), renderLoop_(std::move(renderLoop))
{
    if (!renderLoop_) {
        renderLoop_ = [] { return QtConcurrent::run([] { return makeBreakMusicLoop(AudioFormat::standard()); }); };
    }
}

BreakMusicGuide::~BreakMusicGuide()
{
    // The worker's result is dropped with the watcher; the render itself
    // touches nothing of ours.
    if (rendering_)
        rendering_->disconnect();
}

AudioEngine& BreakMusicGuide::audioEngine()
{
    if (!audioEngine_) {
        audioEngine_ = makeAudioEngine_();
        audioEngine_->setPlayerVolume(kMusicVolume);
    }
    return *audioEngine_;
}

void BreakMusicGuide::prepare()
{
    // rendering_ is kept after the render ends, so the loop is rendered at most once.
    if (prepared_ || rendering_) {
        return;
    }
    QFuture<SharedPcmBuffer> future = renderLoop_();
    // A renderer that finishes at once is handled here without a watcher, so playback can begin
    // inside start().
    if (future.isFinished()) {
        loopRendered(future.resultCount() > 0 ? future.result() : nullptr);
        return;
    }
    rendering_ = std::make_unique<QFutureWatcher<SharedPcmBuffer>>();
    // Connected before setFuture so that a render ending in between is not missed.
    QObject::connect(rendering_.get(), &QFutureWatcher<SharedPcmBuffer>::finished, rendering_.get(), [this] {
        const QFuture<SharedPcmBuffer> future = rendering_->future();
        loopRendered(future.isValid() && future.resultCount() > 0 ? future.result() : nullptr);
    });
    rendering_->setFuture(future);
}

void BreakMusicGuide::loopRendered(SharedPcmBuffer loop)
{
    // Set even for a null loop: a failed render is not repeated, and later starts stay silent.
    prepared_ = true;
    ambienceBuffer_ = std::move(loop);
    if (wanted_) {
        play();
    }
}

void BreakMusicGuide::start()
{
    // Set before prepare(), which may call loopRendered() directly and read it.
    wanted_ = true;
    if (!prepared_) {
        prepare();
        return;
    }
    play();
}

void BreakMusicGuide::play()
{
    auto& engine = audioEngine();
    // A second copy queued behind an endless loop would never be reached.
    if (engine.isPlayerPlaying() || !ambienceBuffer_) {
        return;
    }
    engine.scheduleBuffer(ambienceBuffer_, true);
    if (!engine.start()) {
        // The loop must not stay queued behind the next start's copy.
        engine.stopPlayer();
        engine.stop();
        return;
    }
    engine.playPlayer();
}

void BreakMusicGuide::stop()
{
    wanted_ = false;
    // Goes to the member directly, as audioEngine() would create an engine just to stop it.
    if (!audioEngine_) {
        return;
    }
    audioEngine_->stopPlayer();
    audioEngine_->stop();
}

} // namespace tt
