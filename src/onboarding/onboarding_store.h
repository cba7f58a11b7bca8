#pragma once

#include "onboarding/onboarding_configuration.h"

#include <QString>

#include <memory>

namespace tt {

class UserDefaults;

// Where the version of the last finished or skipped tour is remembered.
class OnboardingStateStoring {
public:
    virtual ~OnboardingStateStoring() = default;

    // 0 when nothing is recorded.
    virtual int completedVersion() const = 0;
    // Replaces what was recorded, whether larger or smaller.
    virtual void markCompleted(int version) = 0;
    virtual void reset() = 0;

protected:
    OnboardingStateStoring() = default;
    OnboardingStateStoring(const OnboardingStateStoring&) = default;
    OnboardingStateStoring& operator=(const OnboardingStateStoring&) = default;
};

// The key under which the application keeps the completed tour version.
inline constexpr auto kOnboardingCompletedVersionKey = "tacktrove.onboarding.completedVersion";

// The completed version as one integer in the user defaults.
class UserDefaultsOnboardingStore final : public OnboardingStateStoring {
public:
    UserDefaultsOnboardingStore(std::shared_ptr<UserDefaults> defaults, QString key);

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    const QString& key() const { return key_; }

    // The integer reading of whatever is stored: a number (or numeric text)
    // gives its whole part, anything else 0.
    int completedVersion() const override;
    void markCompleted(int version) override;
    void reset() override;

private:
    std::shared_ptr<UserDefaults> defaults_;
    QString key_;
};

// Pairs the tour with the store and answers whether the tour is due. The host
// decides when to ask and records completion when the tour window ends.
class OnboardingGate {
public:
    OnboardingGate(OnboardingConfiguration configuration, std::shared_ptr<OnboardingStateStoring> store);

    const OnboardingConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<OnboardingStateStoring>& store() const { return store_; }

    bool shouldPresent() const;
    void complete();
    void reset();

private:
    OnboardingConfiguration configuration_;
    std::shared_ptr<OnboardingStateStoring> store_;
};

} // namespace tt
