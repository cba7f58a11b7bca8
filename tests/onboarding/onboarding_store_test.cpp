/*
 * Checks how the version of a finished tour is stored and how that record decides whether a tour
 * is shown. A gate joins one tour with one store: complete() writes the tour's version,
 * shouldPresent() compares against it, and reset() removes it. The stores here write through one
 * settings object over a file in a temporary directory, so a test can also look at or plant the
 * raw value.
 */
#include "onboarding/onboarding_store.h"

#include "core/persistence/settings_user_defaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// The gate's decision depends on the version here. The single step is present because a
// configuration refuses an empty list.
OnboardingConfiguration tourOfVersion(int version)
{
    return OnboardingConfiguration(
        version, "P",
        {OnboardingStep("only", "T", "D", "star", std::nullopt, std::nullopt,
                        OnboardingStep::Action::none, std::nullopt)});
}

class OnboardingStoreTest : public ::testing::Test {
protected:
    // Must stay above defaults: members are initialised in the order they are declared, and
    // iniPath() reads this directory.
    QTemporaryDir dir;
    QString iniPath() const { return dir.filePath("settings.ini"); }
    std::shared_ptr<SettingsUserDefaults> defaults = std::make_shared<SettingsUserDefaults>(iniPath());

    // Each call makes a new store over the same settings object, so two stores with the same key
    // see each other's writes.
    std::shared_ptr<UserDefaultsOnboardingStore> store(QString key = kOnboardingCompletedVersionKey)
    {
        return std::make_shared<UserDefaultsOnboardingStore>(defaults, key);
    }
};

} // namespace

TEST_F(OnboardingStoreTest, FreshKeyReadsZeroAndEveryTourIsDue)
{
    auto s = store();
    EXPECT_EQ(s->completedVersion(), 0);
    for (int version : {1, 5, 1000}) {
        SCOPED_TRACE(version);
        EXPECT_TRUE(OnboardingGate(tourOfVersion(version), s).shouldPresent());
    }
}

TEST_F(OnboardingStoreTest, CompleteWritesTheVersionUnderTheApplicationKey)
{
    OnboardingGate gate(OnboardingConfiguration::tackTrove(), store());
    gate.complete();
    // The key is spelled out instead of using the constant. A changed constant would orphan the
    // versions already saved, and this line would then fail.
    EXPECT_EQ(defaults->value("tacktrove.onboarding.completedVersion").toInt(), 5);
    EXPECT_FALSE(gate.shouldPresent());

    // The value survives a reload of the settings file.
    auto reloaded = std::make_shared<SettingsUserDefaults>(iniPath());
    UserDefaultsOnboardingStore fromFile(reloaded, "tacktrove.onboarding.completedVersion");
    EXPECT_EQ(fromFile.completedVersion(), 5);
}

// What is recorded, and whether a tour of the given version is then due.
TEST_F(OnboardingStoreTest, GateDecisionsFollowTheRecordedVersion)
{
    struct Case {
        std::optional<int> recorded; // absent: nothing stored
        int tourVersion;
        bool due;
    };
    // A tour is due exactly when the recorded version is lower than its own, with an absent record
    // read as 0. So 4 against 5 is due, 5 against 5 is not, and 6 against 5 is not, which keeps an
    // older tour from returning.
    const Case cases[] = {
        {std::nullopt, 1, true}, {std::nullopt, 5, true}, {4, 5, true}, {5, 5, false},
        {6, 5, false},           {3, 5, true},            {5, 6, true}, {-2, 1, true},
        {0, 1, true},
    };
    for (const Case& c : cases) {
        // -999 only labels the absent record in the failure message.
        SCOPED_TRACE(testing::Message() << c.recorded.value_or(-999) << " vs " << c.tourVersion);
        auto s = store();
        // The cases share one settings object, so a record left by an earlier case has to go
        // first.
        s->reset();
        if (c.recorded)
            s->markCompleted(*c.recorded);
        EXPECT_EQ(OnboardingGate(tourOfVersion(c.tourVersion), s).shouldPresent(), c.due);
    }
}

TEST_F(OnboardingStoreTest, LastWriteWinsAndResetEmpties)
{
    auto s = store();
    OnboardingGate gate(tourOfVersion(5), s);
    gate.complete();
    s->markCompleted(3);
    EXPECT_EQ(s->completedVersion(), 3) << "the last write is kept, not the largest";
    // The gate uses the same store, so it sees the 3 written past it, and 3 is below 5.
    EXPECT_TRUE(gate.shouldPresent());

    gate.reset();
    EXPECT_EQ(s->completedVersion(), 0);
    // The key itself is gone. completedVersion() alone could not show this, as it reads a stored 0
    // and a missing key alike.
    EXPECT_FALSE(defaults->value(kOnboardingCompletedVersionKey).isValid());
    EXPECT_TRUE(gate.shouldPresent());

    gate.reset(); // on an empty key: harmless
    EXPECT_EQ(s->completedVersion(), 0);
}

TEST_F(OnboardingStoreTest, ForeignValuesReadAsTheirIntegerConversion)
{
    struct Case {
        QVariant stored;
        int reading;
    };
    // Fractions are cut towards zero, so 7.9 reads as 7 and not 8, and -2.5 as -2. Spaces around a
    // number are accepted, and text or lists that are no number read as 0. 1 << 40 does not fit an
    // int and is held at the largest one instead of wrapping.
    const Case cases[] = {
        {QVariant(QStringLiteral("7")), 7},
        {QVariant(QStringLiteral(" 12 ")), 12},
        {QVariant(QStringLiteral("abc")), 0},
        {QVariant(QStringLiteral("")), 0},
        {QVariant(7.9), 7},
        {QVariant(-2.5), -2},
        {QVariant(true), 1},
        {QVariant(false), 0},
        {QVariant(QStringList{"a", "b"}), 0},
        {QVariant(qlonglong(1) << 40), std::numeric_limits<int>::max()},
    };
    auto s = store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Written past the store, as a hand-edited settings file might hold it.
        defaults->setValue(kOnboardingCompletedVersionKey, c.stored);
        EXPECT_EQ(s->completedVersion(), c.reading);
    }
}

TEST_F(OnboardingStoreTest, StoresWithDifferentKeysAreIndependent)
{
    auto a = store("tour.a");
    auto b = store("tour.b");
    a->markCompleted(4);
    EXPECT_EQ(b->completedVersion(), 0);
    b->markCompleted(9);
    // Resetting one key must leave the other's record in place.
    b->reset();
    EXPECT_EQ(a->completedVersion(), 4);
    EXPECT_EQ(b->completedVersion(), 0);
}
