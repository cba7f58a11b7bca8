/*
 * Checks the timer's sounds at two levels. The chime, the ambient loop and the reverb are computed
 * and measured directly by frame counts, single samples, RMS and peak. The two sound objects run
 * over a logging engine, so what is compared there is the order of the calls and the buffer they
 * schedule. The break music is rendered asynchronously, and tests that need it run the event loop
 * through waitForTheLoop() before they read the log.
 */
#include "app/focus/timer_sounds.h"
#include "app/focus/fake_audio_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

#include <cmath>

namespace tt {
namespace {

using test::AudioEngineLog;
using test::fakeEngineFactory;

// Root mean square of one channel between two times. Times become frame numbers by rounding down,
// and the end is exclusive and capped at the buffer's length: 5 to 6 s at 44100 Hz covers frames
// 220500 to 264599. The span must hold at least one frame, since the sum is divided by its length.
double rms(const PcmBuffer& buffer, double fromSeconds, double toSeconds, int channel = 0)
{
    const auto from = quint32(fromSeconds * buffer.format.sampleRate);
    const auto to = std::min(quint32(toSeconds * buffer.format.sampleRate), buffer.frameLength);
    double sum = 0;
    for (quint32 i = from; i < to; ++i) {
        sum += double(buffer.sample(i, channel)) * double(buffer.sample(i, channel));
    }
    return std::sqrt(sum / double(to - from));
}

// Largest absolute sample over all channels together, or 0 for a buffer without samples.
double peak(const PcmBuffer& buffer)
{
    double result = 0;
    for (float s : buffer.samples) {
        result = std::max(result, double(std::fabs(s)));
    }
    return result;
}

TEST(ChimeBuffer, ThreeSecondsOfIdenticalChannelsThatDecay)
{
    const auto chime = makeChimeBuffer(AudioFormat::standard());
    ASSERT_TRUE(chime.has_value());
    EXPECT_EQ(chime->format.sampleRate, 44100.0);
    EXPECT_EQ(chime->format.channelCount, 2);
    // 3 s at 44100 Hz are 132300 frames; with two channels that makes 264600 samples.
    EXPECT_EQ(chime->frameLength, 132300u);
    EXPECT_EQ(chime->samples.size(), 264600u);
    // Looks at one frame in 97. ASSERT ends the test at the first difference instead of reporting
    // it for each frame that follows.
    for (quint32 i = 0; i < chime->frameLength; i += 97) {
        ASSERT_EQ(chime->sample(i, 0), chime->sample(i, 1)) << i;
    }
    EXPECT_EQ(chime->sample(0, 0), 0.0F); // the attack starts from silence
    EXPECT_LT(std::fabs(chime->sample(chime->frameLength - 1, 0)), 1e-6F);
    const double top = peak(*chime);
    EXPECT_GT(top, 0.2);
    EXPECT_LT(top, 0.9); // no clipping, nothing normalised
    // Each later stretch is quieter: the notes decay, then the release fades all three.
    EXPECT_GT(rms(*chime, 0.7, 1.1), rms(*chime, 1.5, 1.9));
    EXPECT_GT(rms(*chime, 1.5, 1.9), rms(*chime, 2.4, 2.8));
    // The last 50 ms must have less than a tenth of the level before them, so the chime does not
    // break off audibly.
    EXPECT_GT(rms(*chime, 2.4, 2.8), 10 * rms(*chime, 2.95, 3.0));
}

TEST(ChimeBuffer, FollowsTheSampleRateAndRepeatsExactly)
{
    const auto a = makeChimeBuffer(AudioFormat::standard());
    const auto b = makeChimeBuffer(AudioFormat::standard());
    ASSERT_TRUE(a && b);
    // Two separate renders must match sample for sample, so nothing random or left over from an
    // earlier call may enter the sound.
    EXPECT_EQ(*a, *b);
    const auto mono = makeChimeBuffer({48000.0, 1});
    ASSERT_TRUE(mono.has_value());
    EXPECT_EQ(mono->frameLength, 144000u);
    EXPECT_EQ(mono->samples.size(), 144000u);
    // A rate of zero or a format without channels gives no buffer at all, not an empty one.
    EXPECT_FALSE(makeChimeBuffer({0.0, 2}).has_value());
    EXPECT_FALSE(makeChimeBuffer({44100.0, 0}).has_value());
}

TEST(AmbientBuffer, TwentyFourSecondLoopWithSilentSeam)
{
    const auto loop = makeAmbientBuffer(AudioFormat::standard());
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(loop->frameLength, 1058400u);
    EXPECT_EQ(loop->samples.size(), 2116800u);
    // Both ends of the loop are silent, so the jump from the last frame back to the first makes no
    // click.
    EXPECT_EQ(loop->sample(0, 0), 0.0F);
    EXPECT_EQ(loop->sample(0, 1), 0.0F);
    EXPECT_EQ(loop->sample(loop->frameLength - 1, 0), 0.0F);
    // Linear fades over 1.5 s at both ends.
    EXPECT_LT(rms(*loop, 0.0, 0.1), rms(*loop, 1.5, 1.6) / 5);
    // In the last 0.1 s a linear fade of 1.5 s has a gain of at most 0.1 / 1.5, about 0.07, so the
    // limit of a fifth of the level before the fade leaves room for the music's own changes.
    EXPECT_LT(rms(*loop, 23.9, 24.0), rms(*loop, 22.4, 22.5) / 5);
    const double top = peak(*loop);
    EXPECT_GT(top, 0.1);
    EXPECT_LT(top, 0.6);
    // The channels differ only by a small phase offset.
    EXPECT_NE(loop->sample(44100, 0), loop->sample(44100, 1));
    EXPECT_NEAR(rms(*loop, 5, 6, 0), rms(*loop, 5, 6, 1), 0.01);
    EXPECT_EQ(*loop, *makeAmbientBuffer(AudioFormat::standard()));
}

TEST(Reverb, AddsATailAndKeepsTheDrySignalAtZeroMix)
{
    PcmBuffer impulse{AudioFormat::standard(), 44100, std::vector<float>(88200, 0.0F)};
    // Samples are interleaved, so these two are the left and right channel of frame 0: a single
    // click followed by silence.
    impulse.samples[0] = impulse.samples[1] = 1.0F;

    const auto dry = applyReverb(impulse, ReverbSettings::largeHall2(0), false);
    EXPECT_EQ(dry, impulse);

    const auto wet = applyReverb(impulse, ReverbSettings::largeHall2(48), false);
    EXPECT_EQ(wet.frameLength, impulse.frameLength);
    // A mix of 48 leaves 52 percent of the dry click. The exact value also shows that no reverb
    // has arrived yet in the first frame.
    EXPECT_NEAR(wet.sample(0, 0), 0.52F, 1e-6F);
    EXPECT_GT(rms(wet, 0.1, 0.4), 1e-4); // the hall still rings after the click
    EXPECT_LT(rms(wet, 0.6, 1.0), rms(wet, 0.05, 0.4)); // and dies away
    EXPECT_NE(wet.sample(22050, 0), wet.sample(22050, 1)); // sides decorrelated
    EXPECT_EQ(wet, applyReverb(impulse, ReverbSettings::largeHall2(48), false));

    // As a loop, the end of the previous pass rings into the start.
    PcmBuffer tone = impulse;
    tone.samples[0] = tone.samples[1] = 0.0F;
    // The tone fills only the last 4100 frames, about 93 ms, and the buffer is silent before it.
    // Sound near the start can therefore only be the tail wrapped round from the end.
    for (quint32 i = 40000; i < 44100; ++i) {
        tone.samples[2 * i] = tone.samples[2 * i + 1] = float(std::sin(double(i) * 0.05));
    }
    // At a mix of 100 only the reverb is left, so the quiet start of the single pass and the
    // ringing start of the loop can be compared without the dry signal.
    const auto once = applyReverb(tone, ReverbSettings::largeHall2(100), false);
    const auto looped = applyReverb(tone, ReverbSettings::largeHall2(100), true);
    EXPECT_LT(rms(once, 0.01, 0.1), 1e-6);
    EXPECT_GT(rms(looped, 0.01, 0.1), 1e-4);
}

TEST(TimerCompletionSound, StopBeforePlayingCreatesNothing)
{
    auto log = std::make_shared<AudioEngineLog>();
    TimerCompletionSound sound(fakeEngineFactory(log));
    sound.stop();
    EXPECT_EQ(log->enginesMade, 0);
    EXPECT_FALSE(sound.isPrepared());
}

TEST(TimerCompletionSound, PlayRestartsTheChimeFromTheStart)
{
    auto log = std::make_shared<AudioEngineLog>();
    TimerCompletionSound sound(fakeEngineFactory(log));
    sound.play();
    sound.play();
    EXPECT_EQ(log->enginesMade, 1);
    EXPECT_DOUBLE_EQ(log->volume, 0.45);
    // The second play() stops the player and schedules the chime again, but the engine is still
    // running and is not started twice.
    EXPECT_EQ(log->calls, (QStringList{"stop player", "schedule once", "start engine", "play", "stop player",
                                       "schedule once", "play"}));
    ASSERT_TRUE(log->lastScheduled);
    EXPECT_EQ(log->lastScheduled->frameLength, 132300u);
    EXPECT_EQ(log->lastScheduled, sound.buffer()); // built once, shared

    log->calls.clear();
    sound.stop();
    EXPECT_EQ(log->calls, (QStringList{"stop player", "stop engine"}));
}

TEST(TimerCompletionSound, FailedEngineStartStaysSilentAndRetriesNextTime)
{
    auto log = std::make_shared<AudioEngineLog>();
    log->startFails = true;
    TimerCompletionSound sound(fakeEngineFactory(log));
    sound.play();
    EXPECT_FALSE(log->calls.contains("play"));
    // A refused start must end with the engine stopped and without a play call.
    EXPECT_EQ(log->calls.back(), "stop engine");

    log->startFails = false;
    log->calls.clear();
    sound.play();
    EXPECT_EQ(log->calls, (QStringList{"stop player", "schedule once", "start engine", "play"}));
}

// Runs the event loop until the guide's loop has been rendered.
void waitForTheLoop(const BreakMusicGuide& guide)
{
    QElapsedTimer waited;
    waited.start();
    // Handling events is what lets the finished render reach the guide on this thread. The limit
    // of 30 s turns a render that never ends into a failure instead of a hang.
    while (!guide.isPrepared() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // In a helper, ASSERT ends only the helper: the failure is recorded and the calling test goes
    // on.
    ASSERT_TRUE(guide.isPrepared());
}

TEST(BreakMusicGuide, StartsOnceLoopsAndRestartsFromTheBeginningAfterStop)
{
    auto log = std::make_shared<AudioEngineLog>();
    BreakMusicGuide guide(fakeEngineFactory(log));
    guide.stop();
    EXPECT_EQ(log->enginesMade, 0);

    guide.start();
    waitForTheLoop(guide);
    // A start while the loop is playing must add nothing, so the list below holds one schedule and
    // one play.
    guide.start();
    EXPECT_EQ(log->calls, (QStringList{"schedule loop", "start engine", "play"}));
    EXPECT_DOUBLE_EQ(log->volume, 0.3);
    ASSERT_TRUE(log->lastScheduled);
    EXPECT_EQ(log->lastScheduled->frameLength, 1058400u);
    EXPECT_LT(peak(*log->lastScheduled), 0.9);
    EXPECT_EQ(log->lastScheduled->sample(0, 0), guide.ambienceBuffer()->sample(0, 0));

    log->calls.clear();
    // Stopping gives up the place in the loop: the next start schedules the buffer anew, on the
    // engine that was already made.
    guide.stop();
    guide.start();
    EXPECT_EQ(log->calls, (QStringList{"stop player", "stop engine", "schedule loop", "start engine", "play"}));
    EXPECT_EQ(log->enginesMade, 1);
}

TEST(BreakMusicGuide, FailedStartDiscardsTheScheduledLoop)
{
    auto log = std::make_shared<AudioEngineLog>();
    log->startFails = true;
    BreakMusicGuide guide(fakeEngineFactory(log));
    guide.start();
    waitForTheLoop(guide);
    // The loop is scheduled before the engine is started, so after a refusal the player has to be
    // stopped as well.
    EXPECT_EQ(log->calls, (QStringList{"schedule loop", "start engine", "stop player", "stop engine"}));
}

TEST(BreakMusicGuide, TheLoopIsRenderedOffTheCallersThreadAndPlaysWhenReady)
{
    auto log = std::make_shared<AudioEngineLog>();
    // The test holds the promise and so decides when the render ends; until finish() the guide has
    // only an unfinished future.
    QPromise<SharedPcmBuffer> render;
    int renders = 0;
    BreakMusicGuide guide(fakeEngineFactory(log), [&] {
        ++renders;
        return render.future();
    });
    guide.start();
    // start() did not wait for the loop: nothing is scheduled yet.
    EXPECT_TRUE(log->calls.isEmpty());
    EXPECT_FALSE(guide.isPrepared());
    // A second start during the render must wait for the same future and not ask for another
    // render.
    guide.start();
    EXPECT_EQ(renders, 1);

    render.start();
    render.addResult(makeBreakMusicLoop(AudioFormat::standard()));
    render.finish();
    waitForTheLoop(guide);
    EXPECT_EQ(log->calls, (QStringList{"schedule loop", "start engine", "play"}));

    // The default renderer runs on a worker thread, not the caller's.
    std::atomic<bool> onCaller{true};
    const QThread* caller = QThread::currentThread();
    BreakMusicGuide threaded(fakeEngineFactory(std::make_shared<AudioEngineLog>()), [&] {
        return QtConcurrent::run([&onCaller, caller] {
            onCaller = QThread::currentThread() == caller;
            return makeBreakMusicLoop(AudioFormat::standard());
        });
    });
    threaded.start();
    waitForTheLoop(threaded);
    EXPECT_FALSE(onCaller);
}

TEST(BreakMusicGuide, AStopBeforeTheLoopIsReadyKeepsItSilent)
{
    auto log = std::make_shared<AudioEngineLog>();
    QPromise<SharedPcmBuffer> render;
    BreakMusicGuide guide(fakeEngineFactory(log), [&] { return render.future(); });
    guide.start();
    // The stop withdraws the wish to play but not the render: the loop still arrives and
    // isPrepared() becomes true, yet no engine is made.
    guide.stop();
    render.start();
    render.addResult(makeBreakMusicLoop(AudioFormat::standard()));
    render.finish();
    waitForTheLoop(guide);
    EXPECT_TRUE(log->calls.isEmpty());
    EXPECT_EQ(log->enginesMade, 0);
}

} // namespace
} // namespace tt
