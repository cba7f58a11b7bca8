#pragma once

#include "onboarding/onboarding_configuration.h"
#include "onboarding/onboarding_demos.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

class QScrollArea;

namespace tt {

// Everything that leaves the tour goes through these; the view never touches
// the completion store, never closes its window and performs no action itself.
struct OnboardingActions {
    std::function<void(OnboardingStep::Action)> perform;
    std::function<void()> completed;
    std::function<void()> skipped;
};

// Looks up one of the application's bundled pictures by base name (".png" is
// appended); a null image when there is none.
using OnboardingImageLoader = std::function<QImage(const QString& name)>;
QImage loadBundledOnboardingImage(const QString& name);

// What the view takes from its surroundings; tests replace each part.
struct OnboardingViewEnvironment {
    OnboardingImageLoader loadImage;     // default: loadBundledOnboardingImage
    std::optional<bool> reduceMotion;    // default: the desktop's UI effects switch
    OnboardingDemoClock demoClock;       // default: the wall clock
    // The user's global shortcut as the desktop writes it, shown on the
    // capture demo's key cap; default: the default shortcut, "Ctrl+Alt+C".
    std::function<QString()> shortcutText;
};

// The small numbered marker of the middle steps: the mascot's head beside a
// tilted "STEP n" badge.
class OnboardingStepNote final : public QWidget {
    Q_OBJECT
public:
    OnboardingStepNote(int number, int total, QImage head, QWidget* parent = nullptr);
    int number() const { return number_; }
    bool showsHeadPicture() const { return !head_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    QImage head_;
};

// The welcome tour, one step at a time. A new view always starts at the first
// step; the only state is the index of the current step.
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    OnboardingView(OnboardingConfiguration configuration, OnboardingActions actions,
                   OnboardingViewEnvironment environment = {}, QWidget* parent = nullptr);

    const OnboardingConfiguration& configuration() const { return configuration_; }
    const OnboardingActions& actions() const { return actions_; }
    void setActions(OnboardingActions actions) { actions_ = std::move(actions); }
    int stepIndex() const { return stepIndex_; }
    bool reduceMotion() const { return reduceMotion_; }

    // The size that shows the whole step without scrolling.
    QSize sizeHint() const override { return preferredSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const OnboardingStep& currentStep() const;
    bool isFirstStep() const { return stepIndex_ == 0; }
    bool isLastStep() const { return stepIndex_ == configuration_.steps().size() - 1; }
    void goBack();
    void primaryPressed();
    void render();
    QWidget* makeArtwork();
    void fitArtwork();
    // Narrows the step's side margins in a window too narrow for them.
    void fitSides();
    // The header's and the footer's height with `margin` above and below each.
    int chromeHeight(int margin) const;
    void fitChrome();

    OnboardingConfiguration configuration_;
    OnboardingActions actions_;
    OnboardingImageLoader loadImage_;
    bool reduceMotion_;
    OnboardingDemoClock demoClock_;
    std::function<QString()> shortcutText_;
    int stepIndex_ = 0;

    QPushButton* skipButton_ = nullptr;
    QLayout* headerRow_ = nullptr;
    QLayout* footerRow_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QScrollArea* stepScroll_ = nullptr;
    QSize preferredSize_{620, 520};
    // The widest of the step's parts, without the side margins.
    int stepWidth_ = 0;
    QWidget* stepNote_ = nullptr;
    QWidget* artwork_ = nullptr;
    // The step's picture at its own size, scaled anew to the room it has.
    QImage artworkImage_;
    QLabel* titleLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QPushButton* actionButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QWidget* pageDots_ = nullptr;
    QPushButton* primaryButton_ = nullptr;
};

} // namespace tt
