#include "app/focus/audio_engine.h"

#include "app/modules/module_loader.h"

namespace tt {

namespace {

// Where the module is missing: an output that cannot be opened, which the
// timer sounds already take in their stride.
class SilentAudioEngine final : public AudioEngine {
public:
    void setPlayerVolume(double) override {}
    void scheduleBuffer(SharedPcmBuffer, bool) override {}
    void playPlayer() override {}
    void stopPlayer() override {}
    bool isPlayerPlaying() const override { return false; }
    bool isRunning() const override { return false; }
    bool start() override { return false; }
    void stop() override {}
};

using MakeAudioEngine = AudioEngine* (*)();

} // namespace

AudioEngineFactory systemAudioEngineFactory()
{
    // The audio library is loaded with the module when the first engine is
    // made (a sound is about to play), not when a timer view is built.
    return [] {
        if (const auto make =
                reinterpret_cast<MakeAudioEngine>(optionalModuleFunction("audio", "tt_make_system_audio_engine")))
            return std::unique_ptr<AudioEngine>(make());
        return std::unique_ptr<AudioEngine>(std::make_unique<SilentAudioEngine>());
    };
}

} // namespace tt
