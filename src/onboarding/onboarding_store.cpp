/*
 * Decides whether the onboarding tour is due by comparing a stored version number with the
 * configured one. The gate asks its store for the completed version, and the store turns whatever
 * the user defaults hold into an int, with 0 for anything unreadable. Completing the tour writes
 * the configured version back, while a reset removes the key, so the next reading starts from the
 * defaults again. Both constructors throw on a null pointer, so the other methods dereference
 * without checking.
 */
#include "onboarding/onboarding_store.h"

#include "core/services/interfaces/user_defaults.h"

#include <QVariant>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tt {

namespace {

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The limits are tested before
// the cast because converting an out-of-range double to int is undefined behaviour.
int clampToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double whole = std::trunc(value);
    if (whole >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (whole <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(whole);
}

// A settings file hands numbers back as text once it has been reloaded, so
// text is read as a number too; booleans count as 0 or 1.
int integerReading(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return clampToInt(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return clampToInt(static_cast<double>(whole));
        // Reached by text that is no plain integer: "2.7" fails above, parses here as 2.7 and ends
        // as 2.
        const double number = text.toDouble(&ok);
        return ok ? clampToInt(number) : 0;
    }
    default:
        return 0;
    }
}

} // namespace

UserDefaultsOnboardingStore::UserDefaultsOnboardingStore(std::shared_ptr<UserDefaults> defaults,
                                                         QString key)
    : defaults_(std::move(defaults)), key_(std::move(key))
{
    if (!defaults_)
        throw std::invalid_argument("onboarding store needs user defaults");
}

int UserDefaultsOnboardingStore::completedVersion() const
{
    return integerReading(defaults_->value(key_));
}

void UserDefaultsOnboardingStore::markCompleted(int version)
{
    defaults_->setValue(key_, version);
}

void UserDefaultsOnboardingStore::reset()
{
    defaults_->remove(key_);
}

OnboardingGate::OnboardingGate(OnboardingConfiguration configuration,
                               std::shared_ptr<OnboardingStateStoring> store)
    : configuration_(std::move(configuration)), store_(std::move(store))
{
    if (!store_)
        throw std::invalid_argument("onboarding gate needs a store");
}

bool OnboardingGate::shouldPresent() const
{
    // Strictly less: with version 3 configured, a stored 2 presents the tour, while 3 or a newer 4
    // does not.
    return store_->completedVersion() < configuration_.version();
}

void OnboardingGate::complete()
{
    store_->markCompleted(configuration_.version());
}

void OnboardingGate::reset()
{
    store_->reset();
}

} // namespace tt
