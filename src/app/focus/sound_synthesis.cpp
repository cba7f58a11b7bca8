/*
 * Computes sound as interleaved float samples, frame by frame. The chime and the ambient pad each
 * get a zeroed buffer from allocate, then work out every frame from its time in seconds, so pitch
 * and timing do not depend on the sample rate. applyReverb takes such a buffer and returns a new
 * one of the same length, feeding a mono mix through one delay network per channel. No state
 * outlives a call, as the delay lines are local to applyReverb.
 */
#include "app/focus/sound_synthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace tt {

namespace {

constexpr double kPi = std::numbers::pi;

std::optional<PcmBuffer> allocate(const AudioFormat& format, double seconds)
{
    // The negated comparison also refuses a NaN rate, which would pass a plain "<= 0" test.
    if (!(format.sampleRate > 0) || format.channelCount < 1) {
        return std::nullopt;
    }
    const double frames = format.sampleRate * seconds;
    // The count must fit the quint32 frameLength; a fraction of a frame is cut off. 3 s at 44,100
    // Hz gives 132,300 frames.
    if (!(frames >= 1) || frames > double(std::numeric_limits<quint32>::max())) {
        return std::nullopt;
    }
    PcmBuffer buffer;
    buffer.format = format;
    buffer.frameLength = quint32(frames);
    buffer.samples.assign(std::size_t(buffer.frameLength) * std::size_t(format.channelCount), 0.0F);
    return buffer;
}

// Eases from 0 through 0.5 at the halfway point to 1, then holds. Only the top is clamped: a
// negative progress would rise again, so callers pass zero or more.
double raisedCosine(double progress)
{
    return 0.5 - 0.5 * std::cos(kPi * std::min(progress, 1.0));
}

} // namespace

std::optional<PcmBuffer> makeChimeBuffer(const AudioFormat& format)
{
    struct Note {
        double start;
        double frequency;
    };
    static constexpr std::array<Note, 3> notes{{{0.0, 523.25}, {0.32, 659.25}, {0.64, 783.99}}};

    auto buffer = allocate(format, 3.0);
    if (!buffer) {
        return std::nullopt;
    }
    const auto channels = std::size_t(format.channelCount);
    for (quint32 i = 0; i < buffer->frameLength; ++i) {
        const double t = double(i) / format.sampleRate;
        // Stays 1 until t = 2.4, then falls: at t = 2.7 the progress is 0.5 and so is the factor.
        const double release = raisedCosine((3.0 - t) / 0.6);
        double value = 0.0;
        for (const auto& note : notes) {
            if (t < note.start) {
                continue;
            }
            // Each note runs on its own clock, so its sine and its attack both start from zero and
            // it enters without a click.
            const double u = t - note.start;
            const double attack = raisedCosine(u / 0.12);
            const double decay = std::exp(-1.8 * u);
            const double wave = std::sin(2 * kPi * note.frequency * u) + 0.08 * std::sin(2 * kPi * 2 * note.frequency * u);
            // Three notes at full level reach at most 3 × 0.28 × 1.08, about 0.91, so the sum
            // stays inside ±1 without clipping.
            value += 0.28 * attack * decay * release * wave;
        }
        std::fill_n(buffer->samples.begin() + std::ptrdiff_t(std::size_t(i) * channels), channels, float(value));
    }
    return buffer;
}

std::optional<PcmBuffer> makeAmbientBuffer(const AudioFormat& format)
{
    struct Partial {
        double frequency;
        double weight;
    };
    static constexpr std::array<Partial, 5> partials{{{66, 0.42}, {132, 0.34}, {198, 0.2}, {264, 0.12}, {528, 0.025}}};
    static constexpr std::array<double, 4> bells{264, 396, 528, 330};

    auto buffer = allocate(format, 24.0);
    if (!buffer) {
        return std::nullopt;
    }
    const quint32 n = buffer->frameLength;
    // Ramp length in frames, 66,150 at 44,100 Hz. The floor of 1 keeps the division below defined
    // at very low rates.
    const double fade = std::max(double(qint64(format.sampleRate * 1.5)), 1.0);
    const auto channels = std::size_t(format.channelCount);
    for (quint32 i = 0; i < n; ++i) {
        const double t = double(i) / format.sampleRate;
        const double m12 = std::sin(2 * kPi * t / 12);
        const double m20 = std::sin(2 * kPi * t / 20);
        // Two slow sines move the pad's level between 0.52 and 1.0 at the widest. The 20 s one
        // does not complete whole cycles in 24 s; the edge fade hides that jump at the seam.
        const double gain = 0.76 + 0.16 * m12 + 0.08 * m20;
        // Distance to the nearer end of the buffer, so the first and last frames are exactly zero.
        const double edge = std::min(double(std::min(i, n - 1 - i)) / fade, 1.0);
        // Picks a new bell every 6 s: t = 13 gives index 2, 528 Hz, one second into its decay. The
        // frequencies are whole hertz, so the sine is back at its starting phase at each strike,
        // and the old bell has decayed to about 0.006 by then.
        const auto k = std::size_t(std::fmod(std::floor(t / 6), 4.0));
        const double bellFrequency = bells[k];
        const double bellDecay = std::exp(-0.85 * std::fmod(t, 6.0));
        for (std::size_t c = 0; c < channels; ++c) {
            // A small phase offset sets the first channel apart from the others.
            const double phase = c == 0 ? 0.0 : 0.035;
            double pad = 0.0;
            for (const auto& partial : partials) {
                pad += partial.weight * std::sin(2 * kPi * partial.frequency * t + phase);
            }
            const double bell =
                std::sin(2 * kPi * bellFrequency * t + phase) + 0.16 * std::sin(2 * kPi * 2 * bellFrequency * t + phase);
            buffer->samples[std::size_t(i) * channels + c] = float(edge * (0.045 * bellDecay * bell + gain * (0.22 * pad)));
        }
    }
    return buffer;
}

namespace {

// Delay lengths at 44.1 kHz; the right channel's are spread a little so the
// two sides decorrelate.
constexpr std::array<int, 8> kCombLengths{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> kAllPassLengths{556, 441, 341, 225};
constexpr int kStereoSpread = 23;
// A steady input builds up to 1 / (1 - feedback) in each comb, and eight combs are summed, so the
// signal is turned down before it enters.
constexpr double kInputGain = 0.015;
constexpr double kWetScale = 3.0;

// A feedback delay line: what goes in comes out one line length later, and part of it is written
// back. A length of at least 1 keeps the index arithmetic valid.
class Comb {
public:
    explicit Comb(std::size_t length) : line_(std::max<std::size_t>(length, 1), 0.0) {}

    double process(double input, double feedback, double damping)
    {
        const double out = line_[index_];
        // A one-pole low-pass in the feedback path: more damping makes the highs of the tail die
        // sooner, while 0 feeds the output back unfiltered.
        store_ = out * (1 - damping) + store_ * damping;
        line_[index_] = input + store_ * feedback;
        index_ = (index_ + 1) % line_.size();
        return out;
    }

private:
    std::vector<double> line_;
    std::size_t index_ = 0;
    double store_ = 0;
};

// Smears the combs' echoes into a denser tail. A single input of 1 leaves at once as -1, then as
// 1, 0.5, 0.25 and so on, one line length apart.
class AllPass {
public:
    explicit AllPass(std::size_t length) : line_(std::max<std::size_t>(length, 1), 0.0) {}

    double process(double input)
    {
        const double delayed = line_[index_];
        const double out = delayed - input;
        line_[index_] = input + delayed * 0.5;
        index_ = (index_ + 1) % line_.size();
        return out;
    }

private:
    std::vector<double> line_;
    std::size_t index_ = 0;
};

struct ChannelReverb {
    std::vector<Comb> combs;
    std::vector<AllPass> allPasses;

    ChannelReverb(double rateScale, int spread)
    {
        for (int length : kCombLengths) {
            // Scaling keeps the delays equal in time at other rates: 1116 samples become 1215 at
            // 48,000 Hz.
            combs.emplace_back(std::size_t(std::lround((length + spread) * rateScale)));
        }
        for (int length : kAllPassLengths) {
            allPasses.emplace_back(std::size_t(std::lround((length + spread) * rateScale)));
        }
    }

    // The combs run side by side on the same input and are summed; the all-passes then run one
    // after another on that sum.
    double process(double input, double feedback, double damping)
    {
        double out = 0;
        for (auto& comb : combs) {
            out += comb.process(input, feedback, damping);
        }
        for (auto& allPass : allPasses) {
            out = allPass.process(out);
        }
        return out;
    }
};

} // namespace

PcmBuffer applyReverb(const PcmBuffer& input, const ReverbSettings& settings, bool looping)
{
    PcmBuffer output = input;
    const auto channels = std::size_t(input.format.channelCount);
    if (channels == 0 || input.frameLength == 0 || !(input.format.sampleRate > 0)) {
        return output;
    }
    const double rateScale = input.format.sampleRate / 44100.0;
    // Stays between 0.7 and 0.98, below 1 so the tail dies away. A room size of 0.9 gives 0.952.
    const double feedback = 0.7 + 0.28 * std::clamp(settings.roomSize, 0.0, 1.0);
    const double damping = 0.4 * std::clamp(settings.damping, 0.0, 1.0);
    const double wet = std::clamp(settings.wetDryMix, 0.0, 100.0) / 100.0;

    // Built once, outside the pass loop, so the delay lines carry their contents from the first
    // pass into the second.
    std::vector<ChannelReverb> network;
    for (std::size_t c = 0; c < channels; ++c) {
        network.emplace_back(rateScale, c % 2 == 0 ? 0 : kStereoSpread);
    }
    // A loop is run through twice and the second pass kept, so the hall
    // already rings with the loop's end when its start comes round again.
    const int passes = looping ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const bool keep = pass == passes - 1;
        for (std::size_t i = 0; i < input.frameLength; ++i) {
            double mono = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                mono += input.samples[i * channels + c];
            }
            // All channels hear the same mono mix; the wet signal differs between sides only
            // through the stereo spread.
            mono = mono / double(channels) * kInputGain;
            for (std::size_t c = 0; c < channels; ++c) {
                const double reverberated = network[c].process(mono, feedback, damping) * kWetScale;
                if (keep) {
                    const double dry = input.samples[i * channels + c];
                    // At 48 percent wet this is 0.52 of the dry sample plus 0.48 of the hall.
                    // Without looping, the tail is cut where the input ends.
                    output.samples[i * channels + c] = float(dry * (1 - wet) + reverberated * wet);
                }
            }
        }
    }
    return output;
}

} // namespace tt
