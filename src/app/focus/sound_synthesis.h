#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

namespace tt {

// The sample layout both timer sounds are rendered in: 32-bit float samples,
// one value per channel per frame.
struct AudioFormat {
    double sampleRate = 44100.0;
    int channelCount = 2;

    // The output layout of the audio engine: 44,100 Hz stereo.
    static AudioFormat standard() { return {}; }

    bool operator==(const AudioFormat&) const = default;
};

// A finished block of PCM samples, interleaved frame by frame. Built once and
// only read afterwards, so playback can share it without copying.
struct PcmBuffer {
    AudioFormat format;
    quint32 frameLength = 0;
    std::vector<float> samples; // frameLength × channelCount

    float sample(quint32 frame, int channel) const
    {
        return samples[std::size_t(frame) * std::size_t(format.channelCount) + std::size_t(channel)];
    }
    bool operator==(const PcmBuffer&) const = default;
};

using SharedPcmBuffer = std::shared_ptr<const PcmBuffer>;

// Three rising notes (C5, E5, G5) that ring into each other and fade out
// together over the last 0.6 s of a 3 s buffer. Nothing for a format that
// cannot hold samples.
std::optional<PcmBuffer> makeChimeBuffer(const AudioFormat& format);

// A 24 s loop: a slowly breathing pad on 66 Hz with a soft bell struck every
// 6 s, faded in and out over 1.5 s at each end so the seam is silent.
std::optional<PcmBuffer> makeAmbientBuffer(const AudioFormat& format);

// A hall reverb rendered into the samples (a Schroeder–Moorer network of
// damped combs and all-passes), standing in for an audio engine's reverb unit.
struct ReverbSettings {
    double roomSize = 0.9; // feedback of the combs, 0…1: longer tails when larger
    double damping = 0.35; // high-frequency loss per pass, 0…1
    double wetDryMix = 48; // percent wet

    // The second large-hall preset of an audio engine's factory list, at the
    // given mix.
    static ReverbSettings largeHall2(double wetDryMix) { return {0.9, 0.35, wetDryMix}; }

    bool operator==(const ReverbSettings&) const = default;
};

// `input` through the reverb. When `looping` is set the buffer is treated as
// one pass of an endless loop: the tail of the previous pass rings into the
// start, so the loop stays seamless. Same input, same output.
PcmBuffer applyReverb(const PcmBuffer& input, const ReverbSettings& settings, bool looping);

} // namespace tt
