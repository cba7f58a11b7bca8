/*
 * Checks where each cloud setting comes from: an environment variable first, then an information
 * key, then, for the callback address and the environment name only, a built-in default. The
 * project URL and the publishable key have no default, and without them the load throws. Most
 * tests start from `infoWithProject`, which is complete, and change what they are about;
 * `expectMissing` checks the loads that must fail.
 */
#include "cloud/cloud_configuration.h"
#include "core/models/commercial_error.h"

#include <gtest/gtest.h>

namespace tt {
namespace {

using Env = QMap<QString, QString>;

const QString kURL = QStringLiteral("https://project.example.co");
const QString kKey = QStringLiteral("publishable-key");

// The smallest set of information keys that loads; leaving out either one makes the load fail.
QVariantMap infoWithProject()
{
    return {{QStringLiteral("OrlinSupabaseURL"), kURL}, {QStringLiteral("OrlinSupabasePublishableKey"), kKey}};
}

// FAIL returns from this helper only, so the calling test goes on to its next check.
void expectMissing(const Env& env, const QVariantMap& info)
{
    try {
        CloudConfiguration::load(env, info);
        FAIL() << "the load should fail";
    } catch (const CommercialError& error) {
        EXPECT_EQ(error.kind(), CommercialError::Case::configurationMissing);
    }
}

TEST(CloudConfiguration, InformationKeysAloneGiveTheDefaults)
{
    const auto config = CloudConfiguration::load({}, infoWithProject());
    EXPECT_EQ(config.projectURL.text(), kURL);
    EXPECT_EQ(config.publishableKey, kKey);
    EXPECT_EQ(config.callbackURL.text(), QStringLiteral("orlin-commercial://auth/callback"));
    EXPECT_EQ(config.environment, QStringLiteral("production"));
}

TEST(CloudConfiguration, EnvironmentWinsOverInformationKeys)
{
    const Env env{{QStringLiteral("ORLIN_SUPABASE_URL"), QStringLiteral("https://other.example.co")},
                  {QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral("env-key")},
                  {QStringLiteral("ORLIN_AUTH_CALLBACK_URL"), QStringLiteral("orlin-commercial://auth/other")},
                  {QStringLiteral("ORLIN_CLOUD_ENVIRONMENT"), QStringLiteral("staging")}};
    // All four settings now have a different value in each source, so one read from the wrong
    // place shows.
    QVariantMap info = infoWithProject();
    info.insert(QStringLiteral("OrlinAuthCallbackURL"), QStringLiteral("orlin-commercial://auth/info"));
    info.insert(QStringLiteral("OrlinCloudEnvironment"), QStringLiteral("info-env"));
    const auto config = CloudConfiguration::load(env, info);
    EXPECT_EQ(config.projectURL.text(), QStringLiteral("https://other.example.co"));
    EXPECT_EQ(config.publishableKey, QStringLiteral("env-key"));
    EXPECT_EQ(config.callbackURL.text(), QStringLiteral("orlin-commercial://auth/other"));
    EXPECT_EQ(config.environment, QStringLiteral("staging"));
}

// A variable that is set but empty still counts as set, so the load does not fall back. For the
// three required to hold something this is an error, while an empty environment name is kept and
// does not become "production".
TEST(CloudConfiguration, EmptyVariablesHideTheInformationKeys)
{
    for (const char* variable : {"ORLIN_SUPABASE_URL", "ORLIN_SUPABASE_PUBLISHABLE_KEY", "ORLIN_AUTH_CALLBACK_URL"}) {
        SCOPED_TRACE(variable);
        expectMissing({{QString::fromLatin1(variable), QString()}}, infoWithProject());
    }
    const auto config = CloudConfiguration::load({{QStringLiteral("ORLIN_CLOUD_ENVIRONMENT"), QString()}}, infoWithProject());
    EXPECT_EQ(config.environment, QString());
}

// Trimming serves the check alone: " \n\t " trims to nothing and fails, while "  key \n" passes
// and keeps its spaces and line break.
TEST(CloudConfiguration, KeyIsCheckedTrimmedButKeptAsRead)
{
    expectMissing({{QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral(" \n\t ")}}, infoWithProject());
    const auto config =
        CloudConfiguration::load({{QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), QStringLiteral("  key \n")}}, infoWithProject());
    EXPECT_EQ(config.publishableKey, QStringLiteral("  key \n"));
}

// A QVariant would readily convert 42 to the text "42", so the load has to look at the type. A
// wrong type makes a required value missing and gives an optional one its default.
TEST(CloudConfiguration, ValuesThatAreNotTextCountAsMissing)
{
    QVariantMap noURL = infoWithProject();
    noURL.insert(QStringLiteral("OrlinSupabaseURL"), 42);
    expectMissing({}, noURL);
    QVariantMap noKey = infoWithProject();
    noKey.insert(QStringLiteral("OrlinSupabasePublishableKey"), true);
    expectMissing({}, noKey);

    QVariantMap defaults = infoWithProject();
    defaults.insert(QStringLiteral("OrlinAuthCallbackURL"), 7);
    defaults.insert(QStringLiteral("OrlinCloudEnvironment"), false);
    const auto config = CloudConfiguration::load({}, defaults);
    EXPECT_EQ(config.callbackURL.text(), QStringLiteral("orlin-commercial://auth/callback"));
    EXPECT_EQ(config.environment, QStringLiteral("production"));
}

TEST(CloudConfiguration, MissingOrUnparsableValuesFail)
{
    expectMissing({}, {});
    expectMissing({}, {{QStringLiteral("OrlinSupabaseURL"), kURL}});
    expectMissing({}, {{QStringLiteral("OrlinSupabasePublishableKey"), kKey}});
    // A space makes the address unparsable. The load fails even though the information keys hold a
    // good URL, and likewise below although the callback has a default.
    expectMissing({{QStringLiteral("ORLIN_SUPABASE_URL"), QStringLiteral("http://exa mple.com")}}, infoWithProject());
    expectMissing({{QStringLiteral("ORLIN_AUTH_CALLBACK_URL"), QStringLiteral("orlin commercial://auth")}}, infoWithProject());
}

TEST(CloudConfiguration, EqualityComparesAllFields)
{
    const auto a = CloudConfiguration::load({}, infoWithProject());
    auto b = a;
    EXPECT_EQ(a, b);
    // One differing field is enough to make two configurations unequal.
    b.environment = QStringLiteral("staging");
    EXPECT_NE(a, b);
}

} // namespace
} // namespace tt
