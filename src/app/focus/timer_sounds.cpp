#include "app/focus/timer_sounds.h"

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
    engine.stopPlayer();
    engine.scheduleBuffer(buffer_, false);
    if (!engine.isRunning() && !engine.start()) {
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
    if (!ambient) {
        return nullptr;
    }
    return std::make_shared<const PcmBuffer>(
        applyReverb(*ambient, ReverbSettings::largeHall2(kMusicWetDryMix), true));
}

BreakMusicGuide::BreakMusicGuide(AudioEngineFactory makeAudioEngine) : makeAudioEngine_(std::move(makeAudioEngine)) {}

AudioEngine& BreakMusicGuide::audioEngine()
{
    if (!audioEngine_) {
        audioEngine_ = makeAudioEngine_();
    }
    return *audioEngine_;
}

void BreakMusicGuide::prepareIfNeeded()
{
    if (prepared_) {
        return;
    }
    prepared_ = true;
    auto& engine = audioEngine();
    ambienceBuffer_ = makeBreakMusicLoop(AudioFormat::standard());
    engine.setPlayerVolume(kMusicVolume);
}

void BreakMusicGuide::start()
{
    prepareIfNeeded();
    auto& engine = audioEngine();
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
    if (!prepared_) {
        return;
    }
    audioEngine().stopPlayer();
    audioEngine().stop();
}

} // namespace tt
