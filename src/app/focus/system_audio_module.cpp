// The module "audio": the focus timer's audio engine over Qt Multimedia.

#include "app/focus/audio_engine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <cstring>
#include <deque>
#include <limits>

namespace tt {

namespace {

// The player node: hands the sink the scheduled buffers in order, scaled by
// the volume, and silence when it has nothing to play.
class PlayerNode final : public QIODevice {
public:
    // QIODevice passes reads on to readData only while it is open.
    PlayerNode() { open(QIODevice::ReadOnly); }

    void setVolume(double volume) { volume_ = float(volume); }
    void schedule(SharedPcmBuffer buffer, bool loops) { queue_.push_back({std::move(buffer), loops}); }
    void play() { playing_ = true; }
    // Also rewinds, so whatever is scheduled next starts at its first sample.
    void stop()
    {
        playing_ = false;
        queue_.clear();
        position_ = 0;
    }
    // Turns false once the last non-looping buffer has been taken off the queue, although playing_
    // stays set.
    bool isPlaying() const { return playing_ && !queue_.empty(); }

    bool isSequential() const override { return true; }
    // Presents an endless stream, since next() can supply silence for as long as it is asked.
    qint64 bytesAvailable() const override { return std::numeric_limits<int>::max() + QIODevice::bytesAvailable(); }

protected:
    // Fills the whole request, with silence where needed, so the sink is not starved between
    // sounds. Only whole floats are written: a request for 10 bytes returns 8.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = maxSize / qint64(sizeof(float));
        auto* out = reinterpret_cast<float*>(data);
        for (qint64 i = 0; i < count; ++i) {
            out[i] = next();
        }
        return count * qint64(sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Scheduled {
        SharedPcmBuffer buffer;
        bool loops;
    };

    // Gives one sample, not one frame; the interleaving carries the channels. At the end of a
    // buffer it rewinds and goes round again, so a loop or the next buffer follows without a gap.
    // The volume is applied here, leaving the shared samples untouched.
    float next()
    {
        while (playing_ && !queue_.empty()) {
            const auto& front = queue_.front();
            if (position_ < front.buffer->samples.size()) {
                return front.buffer->samples[position_++] * volume_;
            }
            position_ = 0;
            if (front.buffer->samples.empty()) {
                queue_.clear(); // an empty loop would never yield a sample
            } else if (!front.loops) {
                queue_.pop_front();
            }
        }
        return 0.0F;
    }

    std::deque<Scheduled> queue_;
    std::size_t position_ = 0;
    float volume_ = 1.0F;
    bool playing_ = false;
};

// Joins the player to a sink that pulls from it. Player calls do not touch the sink, so a buffer
// can be scheduled before start().
class SystemAudioEngine final : public AudioEngine {
public:
    void setPlayerVolume(double volume) override { player_.setVolume(volume); }
    void scheduleBuffer(SharedPcmBuffer buffer, bool loops) override { player_.schedule(std::move(buffer), loops); }
    void playPlayer() override { player_.play(); }
    void stopPlayer() override { player_.stop(); }
    bool isPlayerPlaying() const override { return player_.isPlaying(); }

    bool isRunning() const override { return sink_ && sink_->state() == QAudio::ActiveState; }

    bool start() override
    {
        if (isRunning()) {
            return true;
        }
        // Looked up on each new start, so a changed default output is picked up then.
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            return false;
        }
        const AudioFormat standard = AudioFormat::standard();
        QAudioFormat format;
        format.setSampleRate(int(standard.sampleRate));
        format.setChannelCount(standard.channelCount);
        format.setSampleFormat(QAudioFormat::Float);
        // The buffers are played as they are, with no conversion, so the device must take this
        // exact format.
        if (!device.isFormatSupported(format)) {
            return false;
        }
        sink_ = std::make_unique<QAudioSink>(device, format);
        // Pull mode: the sink reads from the player whenever it needs data.
        sink_->start(&player_);
        return sink_->error() == QAudio::NoError;
    }

    // Drops the sink but keeps the player's queue and position; stopPlayer() clears those.
    void stop() override
    {
        if (sink_) {
            sink_->stop();
            sink_.reset();
        }
    }

private:
    PlayerNode player_;
    // Declared after player_ so that it is destroyed first, while the device it reads from still
    // exists.
    std::unique_ptr<QAudioSink> sink_;
};

} // namespace

} // namespace tt

// C linkage keeps the exported name plain, so it can be looked up by string. The caller owns the
// returned engine.
extern "C" Q_DECL_EXPORT tt::AudioEngine* tt_make_system_audio_engine()
{
    return new tt::SystemAudioEngine();
}
