/*
 * Checks which records ClaudeTaskCoordinator keeps per task, how their keys are normalised and
 * when it reports a change. The tests seed or fill an ini-backed settings store, call the
 * coordinator, then compare its answers, the stored map read back through a second QSettings and
 * the number of change callbacks. Seeding goes before the coordinator is built wherever a test is
 * about reading persisted data. No workspace, terminal or submitter is supplied, so the
 * bookkeeping runs without a hand-off.
 */
#include "core/persistence/settings_user_defaults.h"
#include "core/agents/claude_task_coordinator.h"
#include "support/virtual_clock.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace tt {

// Passes straight through to the coordinator, so the tests can store a Code link or obtain a
// submission attempt without running the hand-off that would normally lead there.
struct ClaudeTaskCoordinatorTestAccess {
    static void setDesktopCode(ClaudeTaskCoordinator& c, std::optional<QString> session, QString key)
    {
        c.setDesktopCodeAssociation(session, key);
    }
    static std::shared_ptr<ClaudeCoworkAttempt> attempt(ClaudeTaskCoordinator& c, QString key)
    {
        return c.submissionAttempt(key);
    }
};

} // namespace tt

using namespace tt;
using Access = ClaudeTaskCoordinatorTestAccess;

namespace {

// One UUID in both letter cases. The Cowork and Code stores are keyed by the upper-case form, so
// saving under `lower` and reading under `upper` shows that the key was normalised.
const QString upper = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString lower = upper.toLower();
const QString chatLink = QStringLiteral("claude://claude.ai/chat/11111111-2222-4333-8444-555555555555");
const QString session = QStringLiteral("local_0a1b2c3d-0000-4000-8000-00000000abcd");

class Fixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Must stay below `dir`: members are initialised in declaration order and this initialiser
    // asks `dir` for its path. Destruction runs the other way, so the settings go before the
    // directory is removed.
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    std::shared_ptr<test::VirtualClock> clock = std::make_shared<test::VirtualClock>();
    int changes = 0;

    // Each call gives a new coordinator over the same settings and clock, so calling it again
    // stands for a restart of the program. The change callback captures the fixture and must not
    // be called after it is gone; the progress callback discards its input.
    std::unique_ptr<ClaudeTaskCoordinator> make()
    {
        ClaudeTaskCoordinator::Environment environment;
        environment.clock = clock;
        return std::make_unique<ClaudeTaskCoordinator>(
            defaults, [this] { ++changes; }, [](QString, TaskProgress) -> QCoro::Task<void> { co_return; },
            std::move(environment));
    }
    // A missing key and a value that is not a map both come back as an empty map, so an isEmpty()
    // check on the result does not tell them apart.
    QVariantMap stored(const char* key)
    {
        // Read back through a fresh QSettings on the same file.
        QSettings fresh(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        return fresh.value(QLatin1String(key)).toMap();
    }
    // Calls can be nested to describe a store of per-task maps. A key given twice keeps its last
    // value.
    static QVariantMap entry(std::initializer_list<std::pair<QString, QVariant>> items)
    {
        QVariantMap m;
        for (const auto& [k, v] : items)
            m.insert(k, v);
        return m;
    }
};

} // namespace

// The empty environment holds no clock, and the constructor itself must throw rather than leave
// the failure to a later hand-off.
TEST_F(Fixture, AHandOffWithoutAClockIsRefused)
{
    EXPECT_THROW(ClaudeTaskCoordinator(
                     defaults, [] {}, [](QString, TaskProgress) -> QCoro::Task<void> { co_return; }, {}),
                 std::invalid_argument);
}

TEST_F(Fixture, CoworkLinksAreKeyedCanonically)
{
    auto coordinator = make();
    EXPECT_FALSE(coordinator->hasCoworkHandoff(lower));
    // Without a link the entry is an empty map. The presence of the key alone makes
    // hasCoworkHandoff true, while the conversation URL stays empty.
    coordinator->saveCoworkHandoff(lower, std::nullopt); // opened, no link yet
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(coordinator->hasCoworkHandoff(upper));
    EXPECT_EQ(coordinator->coworkConversationURL(upper), std::nullopt);
    EXPECT_EQ(stored(ClaudeTaskCoordinator::coworkStoreKey), entry({{upper, QVariantMap()}}));

    coordinator->saveCoworkHandoff(upper, Url::parse(QStringLiteral("https://claude.ai/chat/11111111-2222-4333-8444-555555555555?x=1")));
    EXPECT_EQ(coordinator->coworkConversationURL(lower)->text(), chatLink);
    EXPECT_EQ(changes, 2);
    // A link that does not normalise changes nothing.
    coordinator->saveCoworkHandoff(upper, Url::parse(QStringLiteral("https://example.com/chat/11111111-2222-4333-8444-555555555555")));
    // The host is right here but the path names no conversation; both conditions have to hold
    // before a link is stored.
    coordinator->saveCoworkHandoff(upper, Url::parse(QStringLiteral("https://claude.ai/settings/profile")));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(coordinator->coworkConversationURL(upper)->text(), chatLink);
    // Identifiers that are not UUIDs are never saved.
    coordinator->saveCoworkHandoff(QStringLiteral("nope"), std::nullopt);
    EXPECT_FALSE(coordinator->hasCoworkHandoff(QStringLiteral("nope")));
    EXPECT_EQ(changes, 2);
}

TEST_F(Fixture, SavingALinkDropsPromptAndPressed)
{
    // The press is kept as the text "true" or "false", not as a boolean, and the attempt built
    // from this entry has to read the text "false" as not pressed.
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey),
                       entry({{upper, entry({{QStringLiteral("prompt"), QStringLiteral("Do it")},
                                             {QStringLiteral("pressed"), QStringLiteral("false")}})}}));
    auto coordinator = make();
    auto attempt = Access::attempt(*coordinator, upper);
    EXPECT_FALSE(attempt->pressed);
    attempt->notifyPressed();
    EXPECT_EQ(stored(ClaudeTaskCoordinator::coworkStoreKey).value(upper).toMap().value(QStringLiteral("pressed")),
              QStringLiteral("true"));
    EXPECT_EQ(changes, 0); // recording the press is not a conversation change
    // A newly requested attempt reads the press back, so a later submission for this task knows
    // that the prompt was already sent.
    EXPECT_TRUE(Access::attempt(*coordinator, upper)->pressed);

    // Saving a link replaces the entry instead of adding to it. The whole map is compared, so a
    // leftover prompt or pressed value would fail the test.
    coordinator->saveCoworkHandoff(upper, Url::parse(chatLink));
    EXPECT_EQ(stored(ClaudeTaskCoordinator::coworkStoreKey), entry({{upper, entry({{QStringLiteral("url"), chatLink}})}}));
    // The press of an entry that is gone records nothing.
    coordinator->removeSavedSession(upper);
    attempt->notifyPressed();
    EXPECT_TRUE(stored(ClaudeTaskCoordinator::coworkStoreKey).isEmpty());
    // Nor once the coordinator itself is gone.
    coordinator.reset();
    // There is nothing left to compare; the test passes if the attempt, still held here, does not
    // reach into the destroyed coordinator.
    attempt->notifyPressed();
}

TEST_F(Fixture, IllTypedStoresReadAsEmptyAndAreOverwritten)
{
    const QString other = QStringLiteral("11111111-0000-4000-8000-000000000000");
    // One value of the wrong type voids the whole Cowork store: `other` has a well-formed link and
    // still reads as absent. The next save then starts from an empty map, so `other` is gone from
    // the settings too.
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey),
                       entry({{other, entry({{QStringLiteral("url"), chatLink}})}, {upper, QStringLiteral("not a map")}}));
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::desktopCodeStoreKey), entry({{upper, 42}}));
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::legacyStoreKey), QStringLiteral("garbage"));
    auto coordinator = make();
    EXPECT_FALSE(coordinator->hasCoworkHandoff(other));
    EXPECT_FALSE(coordinator->hasDesktopCodeHandoff(upper));
    EXPECT_EQ(coordinator->savedSession(upper), std::nullopt);
    coordinator->saveCoworkHandoff(upper, std::nullopt);
    EXPECT_EQ(stored(ClaudeTaskCoordinator::coworkStoreKey), entry({{upper, QVariantMap()}}));
}

TEST_F(Fixture, DesktopCodeAssociations)
{
    auto coordinator = make();
    EXPECT_FALSE(coordinator->hasDesktopCodeHandoff(upper));
    // Changes are reported only when the stored value differs afterwards. Removing an absent link
    // and storing an equal one both leave the counter as it was.
    Access::setDesktopCode(*coordinator, std::nullopt, upper); // nothing to remove
    EXPECT_EQ(changes, 0);
    Access::setDesktopCode(*coordinator, session, upper);
    EXPECT_EQ(changes, 1);
    Access::setDesktopCode(*coordinator, session, upper); // already stored
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(coordinator->hasDesktopCodeHandoff(lower));
    EXPECT_FALSE(coordinator->hasDesktopCodeHandoff(QStringLiteral("x")));
    EXPECT_EQ(coordinator->desktopCodeConversationURL(lower)->text(), QStringLiteral("claude://claude.ai/epitaxy/") + session);
    EXPECT_EQ(stored(ClaudeTaskCoordinator::desktopCodeStoreKey), entry({{upper, session}}));
    // A stored value that builds no link gives none.
    Access::setDesktopCode(*coordinator, QStringLiteral("local_junk"), upper);
    EXPECT_EQ(coordinator->desktopCodeConversationURL(upper), std::nullopt);
}

// A start asks about each task's saved session and Cowork hand-off only
// when one of them is held for some task; a Code link alone is neither.
TEST_F(Fixture, TellsWhetherAnyTaskHoldsASessionOrACoworkHandOff)
{
    EXPECT_FALSE(make()->hasSavedSessionOrCoworkHandoff());
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::desktopCodeStoreKey), entry({{upper, session}}));
    EXPECT_FALSE(make()->hasSavedSessionOrCoworkHandoff());
    // Both fields are needed for a session to count; LegacySessionsAndRemoval shows that an entry
    // without workspacePath yields none.
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::legacyStoreKey),
                       entry({{lower, entry({{QStringLiteral("sessionID"), QStringLiteral("s1")},
                                             {QStringLiteral("workspacePath"), QStringLiteral("/w")}})}}));
    auto coordinator = make();
    EXPECT_TRUE(coordinator->hasSavedSessionOrCoworkHandoff());
    // Removes the Code link of the same UUID as well, so the stores hold nothing for the task
    // before the Cowork hand-off is added.
    coordinator->removeSavedSession(lower);
    EXPECT_FALSE(coordinator->hasSavedSessionOrCoworkHandoff());
    coordinator->saveCoworkHandoff(upper, std::nullopt);
    EXPECT_TRUE(coordinator->hasSavedSessionOrCoworkHandoff());
    EXPECT_TRUE(make()->hasSavedSessionOrCoworkHandoff()) << "read back from the settings";
}

TEST_F(Fixture, LegacySessionsAndRemoval)
{
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::legacyStoreKey),
                       entry({{lower, entry({{QStringLiteral("sessionID"), QStringLiteral("s1")},
                                             {QStringLiteral("workspacePath"), QStringLiteral("/w")}})},
                              {QStringLiteral("plain"), entry({{QStringLiteral("sessionID"), QStringLiteral("s2")}})}}));
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey),
                       entry({{QStringLiteral("plain"), QVariantMap()}, {upper, QVariantMap()}}));
    defaults->setValue(QLatin1String(ClaudeTaskCoordinator::desktopCodeStoreKey), entry({{upper, session}}));
    auto coordinator = make();
    // The legacy store is keyed exactly as given.
    EXPECT_EQ(coordinator->savedSession(lower), (ClaudeCodeSessionReference{QStringLiteral("s1"), QStringLiteral("/w")}));
    EXPECT_EQ(coordinator->savedSession(upper), std::nullopt);
    EXPECT_EQ(coordinator->savedSession(QStringLiteral("plain")), std::nullopt); // no workspacePath

    // Not a UUID, so there is no Code link to delete and neither the deletion count nor the change
    // counter moves. The legacy entry still goes, and the empty Cowork store at the end shows that
    // its entry went too.
    coordinator->removeSavedSession(QStringLiteral("plain"));
    EXPECT_EQ(coordinator->desktopCodeDeletions(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(coordinator->hasCoworkHandoff(QStringLiteral("plain")));
    EXPECT_FALSE(stored(ClaudeTaskCoordinator::legacyStoreKey).contains(QStringLiteral("plain")));

    // The legacy entry is found under the lower-case key as given, while the Cowork and Code
    // entries are found under its upper-case form. One call therefore has to clear all three
    // stores.
    coordinator->removeSavedSession(lower);
    EXPECT_EQ(coordinator->desktopCodeDeletions(), 1);
    EXPECT_EQ(changes, 1); // only the Code link's removal reports
    EXPECT_FALSE(coordinator->hasDesktopCodeHandoff(upper));
    EXPECT_FALSE(coordinator->hasCoworkHandoff(upper));
    EXPECT_EQ(coordinator->savedSession(lower), std::nullopt);
    EXPECT_TRUE(stored(ClaudeTaskCoordinator::legacyStoreKey).isEmpty());
    EXPECT_TRUE(stored(ClaudeTaskCoordinator::coworkStoreKey).isEmpty());
    EXPECT_TRUE(stored(ClaudeTaskCoordinator::desktopCodeStoreKey).isEmpty());
}
