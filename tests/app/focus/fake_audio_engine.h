/*
 * Stands in for the audio output in tests: each schedule, play, start and stop request is appended
 * to a log that the test holds too. The factory copies the shared pointer into its lambda and from
 * there into the engines it makes, so the log stays readable after an engine is destroyed. Setting
 * the volume or asking whether it plays or runs adds nothing to the call list.
 */
#pragma once

#include "app/focus/audio_engine.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace tt::test {

// Records what a sound object asks of its engine; never touches a device.
struct AudioEngineLog {
    int enginesMade = 0;
    QStringList calls;
    bool startFails = false;
    double volume = -1;
    SharedPcmBuffer lastScheduled;
    bool lastLoops = false;
};

class FakeAudioEngine final : public AudioEngine {
public:
    explicit FakeAudioEngine(std::shared_ptr<AudioEngineLog> log) : log_(std::move(log)) {}

    void setPlayerVolume(double volume) override { log_->volume = volume; }
    void scheduleBuffer(SharedPcmBuffer buffer, bool loops) override
    {
        log_->calls << (loops ? QStringLiteral("schedule loop") : QStringLiteral("schedule once"));
        log_->lastScheduled = std::move(buffer);
        log_->lastLoops = loops;
    }
    void playPlayer() override
    {
        log_->calls << QStringLiteral("play");
        playing_ = true;
    }
    void stopPlayer() override
    {
        log_->calls << QStringLiteral("stop player");
        playing_ = false;
    }
    bool isPlayerPlaying() const override { return playing_; }
    bool isRunning() const override { return running_; }
    bool start() override
    {
        log_->calls << QStringLiteral("start engine");
        // Read at each start, so a test can let a later attempt succeed. A refused start is logged
        // all the same.
        running_ = !log_->startFails;
        return running_;
    }
    void stop() override
    {
        log_->calls << QStringLiteral("stop engine");
        running_ = false;
    }

private:
    std::shared_ptr<AudioEngineLog> log_;
    bool playing_ = false;
    bool running_ = false;
};

inline AudioEngineFactory fakeEngineFactory(const std::shared_ptr<AudioEngineLog>& log)
{
    return [log] {
        ++log->enginesMade;
        return std::unique_ptr<AudioEngine>(std::make_unique<FakeAudioEngine>(log));
    };
}

} // namespace tt::test
