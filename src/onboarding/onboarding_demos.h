#pragma once

#include <QWidget>

#include <array>
#include <functional>

class QTimer;

namespace tt {

// Seconds since 2001-01-01 00:00:00 UTC; the demos' loops are positioned by
// it, so a demo shows the same moment however often it is built. Tests hand
// in their own clock.
using OnboardingDemoClock = std::function<double()>;
OnboardingDemoClock systemOnboardingDemoClock();

// Linear ramp from 0 at `from` to 1 at `to`, clamped.
double onboardingProgress(double t, double from, double to);

// The position within a loop: the clock modulo the period, or the still frame
// when motion is reduced.
double onboardingLoopTime(double clockSeconds, double period, bool reduceMotion, double stillFrame);

struct CaptureDemoFrame {
    double selection = 0; // highlight behind the e-mail sentence, 0…1 (drawn at 0.22 × this)
    double keyIn = 0;
    double card = 0;
    double keyOut = 0;

    double highlightOpacity() const { return 0.22 * selection; }
    double keyOpacity() const { return keyIn * (1 - keyOut); }
    double keyScale() const { return 0.88 + 0.12 * keyIn; }
    double cardOpacity() const { return card; }
    double cardOffset() const { return 8 * (1 - card); }

    static CaptureDemoFrame at(double t);
};

struct AgentDemoFrame {
    std::array<double, 3> dots{};
    double result = 0;

    double resultOpacity() const { return result; }
    double resultScale() const { return 0.92 + 0.08 * result; }

    static AgentDemoFrame at(double t);
};

// Base of the two moving demos: redraws at most 24 times a second while
// motion is allowed, and not at all otherwise.
class OnboardingTimelineDemo : public QWidget {
    Q_OBJECT
public:
    bool isAnimating() const;
    double loopTime() const;

protected:
    OnboardingTimelineDemo(bool reduceMotion, OnboardingDemoClock clock, double period, double stillFrame,
                           QWidget* parent);

private:
    bool reduceMotion_;
    OnboardingDemoClock clock_;
    double period_;
    double stillFrame_;
    QTimer* timer_ = nullptr;
};

class CaptureOnboardingDemo final : public OnboardingTimelineDemo {
    Q_OBJECT
public:
    static constexpr double period = 6.0;
    static constexpr double stillFrame = 4.5;

    // `shortcut` is the text on the key cap; empty means the default
    // shortcut, "Ctrl+Alt+C".
    explicit CaptureOnboardingDemo(bool reduceMotion, OnboardingDemoClock clock = {}, QWidget* parent = nullptr,
                                   QString shortcut = {});
    CaptureDemoFrame currentFrame() const { return CaptureDemoFrame::at(loopTime()); }
    const QString& shortcutText() const { return shortcut_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shortcut_;
};

class AgentSetupOnboardingDemo final : public QWidget {
    Q_OBJECT
public:
    explicit AgentSetupOnboardingDemo(QWidget* parent = nullptr);
    // The provider segments in order and the one shown as chosen.
    static QStringList providers();
    static QString selectedProvider();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AgentOnboardingDemo final : public OnboardingTimelineDemo {
    Q_OBJECT
public:
    static constexpr double period = 6.5;
    static constexpr double stillFrame = 4.8;

    explicit AgentOnboardingDemo(bool reduceMotion, OnboardingDemoClock clock = {}, QWidget* parent = nullptr);
    AgentDemoFrame currentFrame() const { return AgentDemoFrame::at(loopTime()); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tt
