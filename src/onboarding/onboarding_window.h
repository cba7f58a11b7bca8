#pragma once

#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_view.h"
#include "ui/surface_releasing.h"

#include <QWidget>

#include <functional>

namespace tt {

// The tour's own window, as the application shell shows it: it hosts a fresh
// OnboardingView, records the tour's version as completed through the gate
// when the tour ends (finished, skipped or the window closed) and then tells
// the host. Step actions are handed to the host's `perform`.
class OnboardingWindow final : public SurfaceReleasing<QWidget> {
    Q_OBJECT
public:
    OnboardingWindow(OnboardingGate gate, std::function<void(OnboardingStep::Action)> perform,
                     OnboardingViewEnvironment environment = {}, QWidget* parent = nullptr);

    const OnboardingGate& gate() const { return gate_; }
    // Nothing while the window is put away: each showing has a fresh view.
    OnboardingView* view() const { return view_; }

    // Called once each time a showing of the tour ends, after the completion
    // has been written.
    void setEndedCallback(std::function<void()> ended) { ended_ = std::move(ended); }

    // Shows the tour from its first step, centred in front.
    void present();
    // The settings' restart: forgets the stored completion and presents a new tour.
    void restart();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void surfaceReleased() override;

private:
    void replaceView();
    void endTour();

    OnboardingGate gate_;
    std::function<void(OnboardingStep::Action)> perform_;
    OnboardingViewEnvironment environment_;
    std::function<void()> ended_;
    OnboardingView* view_ = nullptr;
    bool running_ = false; // a showing is under way
};

} // namespace tt
