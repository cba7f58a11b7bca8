#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tt {

// One screen of the welcome tour: its texts, its artwork and the single action
// the host may perform for it. The module attaches no behaviour to actions.
struct OnboardingStep {
    enum class Demo { capture, agentSetup, agents };
    enum class Action { none, requestAccessibility, openSettings, openAISettings, beginCapture };

    QString id;
    QString title;
    QString detail;
    QString systemImage;
    std::optional<QString> bundledImageName;
    std::optional<Demo> demo;
    Action action = Action::none;
    std::optional<QString> actionTitle;

    OnboardingStep(QString id, QString title, QString detail, QString systemImage,
                   std::optional<QString> bundledImageName, std::optional<Demo> demo,
                   Action action, std::optional<QString> actionTitle);

    friend bool operator==(const OnboardingStep&, const OnboardingStep&) = default;
};

// A versioned tour. Raising the version shows the tour again to everyone who
// completed an older one; only the version number is ever stored.
class OnboardingConfiguration {
public:
    // A version below 1 or an empty step list is a programming error of the
    // caller; it is refused with std::invalid_argument (version checked first).
    OnboardingConfiguration(int version, QString productName, QList<OnboardingStep> steps);

    int version() const { return version_; }
    const QString& productName() const { return productName_; }
    const QList<OnboardingStep>& steps() const { return steps_; }

    // The built-in tour, built once on first use; every call returns a copy.
    static OnboardingConfiguration tackTrove();

    friend bool operator==(const OnboardingConfiguration&, const OnboardingConfiguration&) = default;

private:
    int version_;
    QString productName_;
    QList<OnboardingStep> steps_;
};

} // namespace tt
