/*
 * Pins down the motion of the onboarding demos as numbers, then checks the widgets that draw it. A
 * frame is computed from a time within the loop, so the timing tests need neither a widget nor a
 * real clock. The widgets take a clock function, which the tests replace with a variable they set
 * by hand. With reduced motion a widget shows one fixed moment of its loop instead.
 */
#include "onboarding/onboarding_demos.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tt;

TEST(OnboardingDemoTiming, CaptureLoopValuesAtKeyMoments)
{
    struct Case {
        double t;
        double highlight, keyOpacity, keyScale, cardOpacity, cardOffset;
    };
    // The half-way rows show how the values are blended. At 0.95 the highlight is half of 0.22, so
    // 0.11. At 1.8 the key scale is 0.88 + 0.12 * 0.5 = 0.94. At 3.1 the card's offset is 8 * (1 -
    // 0.5) = 4. The last rows keep the key scale at 1.0 while its opacity is 0, so the shortcut
    // fades out without shrinking.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.88, 0.0, 8.0},   // plain e-mail, no card, card 8 points low
        {0.95, 0.11, 0.0, 0.88, 0.0, 8.0}, // half-way through the selection
        {1.8, 0.22, 0.5, 0.94, 0.0, 8.0},  // shortcut fading in
        {2.1, 0.22, 1.0, 1.0, 0.0, 8.0},   // shortcut at full size and opacity
        {3.1, 0.22, 1.0, 1.0, 0.5, 4.0},   // card half-way in
        {4.5, 0.22, 0.0, 1.0, 1.0, 0.0},   // shortcut gone, card in place
        {5.99, 0.22, 0.0, 1.0, 1.0, 0.0},  // hold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const CaptureDemoFrame f = CaptureDemoFrame::at(c.t);
        EXPECT_NEAR(f.highlightOpacity(), c.highlight, 1e-9);
        EXPECT_NEAR(f.keyOpacity(), c.keyOpacity, 1e-9);
        EXPECT_NEAR(f.keyScale(), c.keyScale, 1e-9);
        EXPECT_NEAR(f.cardOpacity(), c.cardOpacity, 1e-9);
        EXPECT_NEAR(f.cardOffset(), c.cardOffset, 1e-9);
    }
}

TEST(OnboardingDemoTiming, AgentLoopDotsAndResult)
{
    struct Case {
        double t;
        std::array<double, 3> dots;
        double result;
    };
    // A dot follows a triangle wave of phase 2.2 * t - 0.7 * i with period 2, between 0.25 at rest
    // and 1.0 at its peak. At t = 1 / 2.2 the phases are 1, 0.3 and -0.4, which gives 1.0, 0.475
    // and, as a negative phase counts as rest, 0.25. The result values fit a straight rise from
    // 3.6 to 4.5: (4.4 - 3.6) / 0.9 = 0.889. In the last two rows the dots are held at 0.3.
    const Case cases[] = {
        {0.0, {0.25, 0.25, 0.25}, 0.0},             // dots 1 and 2 still negative: at rest
        {1.0 / 2.2, {1.0, 0.25 + 0.75 * 0.3, 0.25}, 0.0}, // dot 0 peaks; dot 1 is 0.7 behind
        {2.0 / 2.2, {0.25, 0.25 + 0.75 * 0.7, 0.25 + 0.75 * 0.6}, 0.0},
        {4.05, {0.25 + 0.75 * (1 - std::abs(std::fmod(8.91, 2.0) - 1)), 0.25 + 0.75 * std::max(0.0, 1 - std::abs(std::fmod(8.21, 2.0) - 1)),
                0.25 + 0.75 * std::max(0.0, 1 - std::abs(std::fmod(7.51, 2.0) - 1))}, 0.5},
        {4.4, {0.3, 0.3, 0.3}, 0.8888888888888888},
        {4.8, {0.3, 0.3, 0.3}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const AgentDemoFrame f = AgentDemoFrame::at(c.t);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(f.dots[i], c.dots[i], 1e-9) << "dot " << i;
        EXPECT_NEAR(f.resultOpacity(), c.result, 1e-9);
        // The scale is tied to the opacity: 0.92 while hidden, 0.96 at half opacity and 1.0 when
        // fully shown.
        EXPECT_NEAR(f.resultScale(), 0.92 + 0.08 * c.result, 1e-9);
    }
}

TEST(OnboardingDemoTiming, LoopTimeFollowsTheClockOrHoldsTheStillFrame)
{
    // The arguments are the clock reading, the loop length, the reduced-motion flag and the still
    // moment. Here 12.5 leaves 0.5 after two loops of 6. The same reading with the flag set gives
    // the still moment, 4.5.
    EXPECT_DOUBLE_EQ(onboardingLoopTime(12.5, 6.0, false, 4.5), 0.5);
    EXPECT_DOUBLE_EQ(onboardingLoopTime(6.0, 6.0, false, 4.5), 0.0);
    EXPECT_DOUBLE_EQ(onboardingLoopTime(812345678.25, 6.5, false, 4.8), std::fmod(812345678.25, 6.5));
    EXPECT_DOUBLE_EQ(onboardingLoopTime(12.5, 6.0, true, 4.5), 4.5);
    // std::fmod(-1.0, 6.0) is -1.0, so a plain remainder would fail here. Readings below zero must
    // still land inside the loop.
    const double beforeReference = onboardingLoopTime(-1.0, 6.0, false, 4.5);
    EXPECT_GE(beforeReference, 0.0);
    EXPECT_LT(beforeReference, 6.0);
}

TEST(OnboardingDemoWidgets, ReducedMotionShowsOneStillFrameAndNeverRedraws)
{
    // Counts the calls, so the test can prove that a still demo never asks for the time. The
    // lambda refers to these locals, which are declared before the widgets and so outlive them.
    int clockReads = 0;
    double now = 0.3;
    auto clock = [&] {
        ++clockReads;
        return now;
    };
    CaptureOnboardingDemo capture(true, clock);
    AgentOnboardingDemo agent(true, clock);
    EXPECT_FALSE(capture.isAnimating());
    EXPECT_FALSE(agent.isAnimating());
    // The time moves between the rounds, yet the frame must stay the same.
    for (double t : {0.3, 2.0, 100.0}) {
        now = t;
        const CaptureDemoFrame c = capture.currentFrame();
        EXPECT_NEAR(c.highlightOpacity(), 0.22, 1e-9);
        EXPECT_EQ(c.keyOpacity(), 0.0);
        EXPECT_EQ(c.cardOpacity(), 1.0);
        EXPECT_EQ(c.cardOffset(), 0.0);
        const AgentDemoFrame a = agent.currentFrame();
        EXPECT_EQ(a.resultOpacity(), 1.0);
        EXPECT_EQ(a.resultScale(), 1.0);
        for (double dot : a.dots)
            EXPECT_EQ(dot, 0.3);
    }
    // grab() paints the widget into a pixmap, so the drawing code runs as well.
    EXPECT_FALSE(capture.grab().isNull());
    EXPECT_FALSE(agent.grab().isNull());
    // Checked last, so that the count covers construction, the frame queries and both paintings.
    EXPECT_EQ(clockReads, 0);
}

TEST(OnboardingDemoWidgets, MovingDemosFollowTheirClock)
{
    double now = 6.0 * 1000 + 2.1; // a later loop, at the moment the shortcut is fully shown
    CaptureOnboardingDemo capture(false, [&] { return now; });
    EXPECT_TRUE(capture.isAnimating());
    EXPECT_NEAR(capture.currentFrame().keyOpacity(), 1.0, 1e-6);
    // 6006 is a whole number of loops, so the loop time is 0 and the card is hidden again.
    now = 6.0 * 1001; // the start of the next loop: everything jumps back
    EXPECT_EQ(capture.currentFrame().cardOpacity(), 0.0);

    // 69.8 is ten loops of 6.5 plus 4.8, a moment at which the result is fully shown.
    now = 6.5 * 10 + 4.8;
    AgentOnboardingDemo agent(false, [&] { return now; });
    EXPECT_TRUE(agent.isAnimating());
    EXPECT_NEAR(agent.currentFrame().resultOpacity(), 1.0, 1e-9);
    EXPECT_FALSE(agent.grab().isNull());
}

TEST(OnboardingDemoWidgets, AccessibilityLabelsAndTheAgentSetupMock)
{
    CaptureOnboardingDemo capture(true);
    AgentSetupOnboardingDemo setup;
    AgentOnboardingDemo agent(true);
    EXPECT_EQ(capture.accessibleName(),
              QStringLiteral("Demo: select text in an email, press the global shortcut, and create a task"));
    EXPECT_EQ(setup.accessibleName(),
              QStringLiteral("Choose Codex or Claude, confirm availability, and select a workspace folder"));
    EXPECT_EQ(agent.accessibleName(),
              QStringLiteral("Demo: open a task, choose Codex or Claude, and let the agent complete the work"));
    EXPECT_EQ(AgentSetupOnboardingDemo::providers(), (QStringList{"None", "Claude", "Codex"}));
    EXPECT_EQ(AgentSetupOnboardingDemo::selectedProvider(), QStringLiteral("Codex"));
    EXPECT_FALSE(setup.grab().isNull());
    EXPECT_TRUE(setup.children().isEmpty()) << "the mock is drawn, nothing in it is interactive";
}
