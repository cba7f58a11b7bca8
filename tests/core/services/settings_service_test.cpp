/*
 * Checks how a Notion connection is made, refreshed and removed, with SettingsService running on
 * in-memory fakes for the record store, the secret store and Notion. A test sets the starting
 * state in the fakes' public fields, queues results or errors, runs a service coroutine through
 * runTask and then reads the fakes back. Token and destinations live in two separate stores, so
 * much of the checking concerns what remains in one when a step on the other fails. Results and
 * errors must be queued before the call that is to meet them.
 */
#include "pipeline_fixture.h"

#include "core/services/settings_service.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;

namespace {

// Members are initialised in declaration order, so settings has to stay last: it takes the three
// pointers made above it. The service and the test share the same objects, so a field set on a
// fake is what the service's next call sees. Loops build a new world for each case, so that queued
// errors and counters do not carry over.
struct SettingsWorld {
    std::shared_ptr<InMemoryCaptureRepository> repository = std::make_shared<InMemoryCaptureRepository>();
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<ScriptedNotionService> notion = std::make_shared<ScriptedNotionService>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(repository, credentials, notion);
};

// Takes the task by forwarding reference because a call passes a temporary coroutine that has to
// be moved into runTask. The whole error is compared, not just its type. An exception of another
// type is not caught here and fails the test through GoogleTest.
template <typename Task>
void expectError(Task&& task, const OrlinError& expected)
{
    try {
        runTask(std::forward<Task>(task));
        // A non-fatal failure: the caller's later checks on stored state still run and show what
        // the unexpected success left behind.
        ADD_FAILURE() << "succeeded; expected " << expected.what();
    } catch (const OrlinError& error) {
        EXPECT_EQ(error, expected) << error.what();
    }
}

// A secret store that says it deleted the token but keeps it.
class StickyCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> readToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<void> saveToken(QString value) override
    {
        token = value;
        co_return;
    }
    QCoro::Task<void> deleteToken() override
    {
        // Returning without an exception is how a deletion reports success. The counter lets the
        // test see how often the service tried.
        ++deletes;
        co_return;
    }

    // Not empty, because the service treats an empty stored token like a missing one.
    QString token = QStringLiteral("kept");
    int deletes = 0;
};

} // namespace

TEST(SettingsProvision, aPaddedTokenArrivesTrimmedAtNotionAndAtTheSecretStore)
{
    SettingsWorld world;
    const DestinationSet provisioned = sampleDestinations();
    world.notion->provisionResults.push(provisioned);

    const DestinationSet result =
        runTask(world.settings->provisionAndSave(QStringLiteral("  secret_abc \n"), QStringLiteral(" https://notion.so/Page-abc ")));

    EXPECT_EQ(result, provisioned);
    const auto calls = world.notion->calls(Requirement::provisionDestinations);
    ASSERT_EQ(calls.size(), 1u);
    // The two leading spaces and the trailing space and newline are gone here and in the store
    // below, so the token is trimmed before both uses. The page text keeps its outer spaces.
    EXPECT_EQ(calls[0].token, QStringLiteral("secret_abc"));
    EXPECT_EQ(calls[0].parentPageID, QStringLiteral(" https://notion.so/Page-abc ")) << "the page text goes as typed";
    EXPECT_EQ(world.credentials->token, QStringLiteral("secret_abc"));
    EXPECT_EQ(world.repository->document.destinations, provisioned);
    EXPECT_TRUE(runTask(world.settings->hasToken()));
    EXPECT_EQ(runTask(world.settings->currentDestinations()), provisioned);
}

TEST(SettingsProvision, aBlankTokenNeverReachesNotion)
{
    SettingsWorld world;
    // With a token already stored, the error below must come from the blank input: the service
    // does not fall back on the saved token.
    world.credentials->token = QStringLiteral("previous");
    expectError(world.settings->provisionAndSave(QStringLiteral("  \n "), QStringLiteral("page")),
                OrlinError::credentialNotFound());
    EXPECT_TRUE(world.notion->calls().empty());
    // The counter also rules out a write that put the same value back, which a look at the token
    // alone would not show.
    EXPECT_EQ(world.credentials->saveCount, 0);
    EXPECT_EQ(world.repository->writeCount, 0);
}

TEST(SettingsProvision, aFailureLeavesTheConnectionAsItWas)
{
    // Old and new sets get different parents, so that the final comparison can tell which one is
    // stored.
    const DestinationSet previous = sampleDestinations(QStringLiteral("old-parent"));
    const struct {
        const char* why;
        bool notionFails;
        bool tokenSaveFails;
        bool destinationsSaveFails;
        // Decides what undoing means: with a value the old token has to be stored again, with
        // nullopt the new one has to disappear altogether.
        std::optional<QString> previousToken;
    } cases[] = {
        {"Notion refuses", true, false, false, QStringLiteral("previous")},
        {"the token cannot be saved", false, true, false, QStringLiteral("previous")},
        {"the destinations cannot be saved: the previous token comes back", false, false, true,
         QStringLiteral("previous")},
        {"the destinations cannot be saved: there was no token before", false, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SettingsWorld world;
        world.credentials->token = c.previousToken;
        world.repository->document.destinations = previous;
        if (c.notionFails) {
            world.notion->provisionResults.pushError(OrlinError::accessDenied());
        } else {
            // Provisioning must succeed in these rows, or the run would end before it reached the
            // save that is meant to fail.
            world.notion->provisionResults.push(sampleDestinations(QStringLiteral("new-parent")));
        }
        if (c.tokenSaveFails) {
            world.credentials->saveFailures.pushError(OrlinError::keychainFailure(-25293));
        }
        // Token saving is left working in these rows, so the service can put "previous" back after
        // the destinations write fails.
        if (c.destinationsSaveFails) {
            world.repository->saveDestinationsFailures.pushError(OrlinError::storeCorrupted());
        }

        EXPECT_THROW(runTask(world.settings->provisionAndSave(QStringLiteral("new"), QStringLiteral("page"))),
                     OrlinError);

        // Compares the whole optional, so in the last row an empty string left in place of no
        // token would fail.
        EXPECT_EQ(world.credentials->token, c.previousToken);
        EXPECT_EQ(world.repository->document.destinations, previous);
    }
}

TEST(SettingsProvision, withTheSavedTokenOnlyTheDestinationsAreWritten)
{
    // An absent token and a stored empty string have to give the same error, and both before
    // Notion is called.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        SettingsWorld world;
        world.credentials->token = token;
        expectError(world.settings->provisionUsingSavedToken(QStringLiteral("page")),
                    OrlinError::credentialNotFound());
        EXPECT_TRUE(world.notion->calls().empty());
    }

    SettingsWorld world;
    world.credentials->token = QStringLiteral("saved");
    world.notion->provisionResults.push(sampleDestinations());
    runTask(world.settings->provisionUsingSavedToken(QStringLiteral("page")));
    EXPECT_EQ(world.notion->calls(Requirement::provisionDestinations)[0].token, QStringLiteral("saved"));
    // The token came from the store, so it is not written back.
    EXPECT_EQ(world.credentials->saveCount, 0);
    EXPECT_EQ(world.repository->document.destinations, sampleDestinations());

    // A failed read must come out as itself and not as credentialNotFound, which would tell the
    // user that no token exists.
    world.credentials->readFailures.pushError(OrlinError::keychainFailure(-1));
    expectError(world.settings->provisionUsingSavedToken(QStringLiteral("page")), OrlinError::keychainFailure(-1));
}

// Two connects at once must not both ask Notion to find-or-create the
// databases: the second starts once the first has saved its set.
TEST(SettingsProvision, connectionChangesRunOneAtATime)
{
    SettingsWorld world;
    Gate gate;
    world.notion->holdAt(Requirement::provisionDestinations, gate);
    world.notion->provisionResults.push(sampleDestinations(QStringLiteral("first")));
    world.notion->provisionResults.push(sampleDestinations(QStringLiteral("second")));

    // QCoro tasks start when called, not when awaited, so all three operations are under way
    // before the first runTask. The first stops at the gate and the others queue behind it.
    auto first = world.settings->provisionAndSave(QStringLiteral("token"), QStringLiteral("page"));
    auto second = world.settings->provisionAndSave(QStringLiteral("token"), QStringLiteral("page"));
    auto removal = world.settings->removeConnection();
    // One and not two: the second connect has not reached Notion while the first is held there.
    // The removal waits as well, so nothing has been deleted yet.
    EXPECT_EQ(gate.waiting(), 1);
    EXPECT_EQ(world.credentials->deleteCount, 0);
    gate.open();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(removal));

    EXPECT_EQ(world.notion->count(Requirement::provisionDestinations), 2);
    EXPECT_EQ(world.credentials->saveCount, 2);
    // Holds only if the removal runs last. Had it overtaken the second connect, that connect would
    // have stored its token and destinations again afterwards.
    EXPECT_FALSE(world.credentials->token.has_value());
    EXPECT_FALSE(world.repository->document.destinations.has_value());
}

TEST(SettingsRevalidate, refreshesTheSavedSetOrSaysWhatIsMissing)
{
    {
        // A token without destinations: there is nothing to validate, so the call ends before
        // Notion.
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        expectError(world.settings->revalidate(), OrlinError::destinationNotConfigured());
        EXPECT_TRUE(world.notion->calls().empty());
    }
    {
        // The reverse, destinations without a token, gives a different error, so a caller can tell
        // which half is missing.
        SettingsWorld world;
        world.repository->document.destinations = sampleDestinations();
        expectError(world.settings->revalidate(), OrlinError::credentialNotFound());
        EXPECT_TRUE(world.notion->calls().empty());
    }
    {
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        world.repository->document.destinations = sampleDestinations();
        world.notion->validateResults.pushError(OrlinError::destinationNotFound());
        expectError(world.settings->revalidate(), OrlinError::destinationNotFound());
        EXPECT_EQ(world.repository->document.destinations, sampleDestinations());
        // When Notion no longer finds the destinations, the saved set is kept as it was and not
        // even rewritten.
        EXPECT_EQ(world.repository->writeCount, 0);
    }
    {
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        world.repository->document.destinations = sampleDestinations();
        DestinationSet refreshed = sampleDestinations();
        refreshed.provisionedAt = at("2026-03-02T10:00:00Z");
        world.notion->validateResults.push(refreshed);
        EXPECT_EQ(runTask(world.settings->revalidate()), refreshed);
        const auto calls = world.notion->calls(Requirement::validateDestinations);
        ASSERT_EQ(calls.size(), 1u);
        // Notion is asked about the stored set, and the set it answers with is returned and
        // replaces the stored one.
        EXPECT_EQ(calls[0].destinations, sampleDestinations());
        EXPECT_EQ(calls[0].token, QStringLiteral("t"));
        EXPECT_EQ(world.repository->document.destinations, refreshed);
    }
}

TEST(SettingsRemove, leavesNeitherTokenNorDestinations)
{
    {
        // Removing a connection that does not exist succeeds, so callers need not check first.
        SettingsWorld world;
        runTask(world.settings->removeConnection());
        EXPECT_FALSE(runTask(world.settings->hasToken()));
        EXPECT_EQ(runTask(world.settings->currentDestinations()), std::nullopt);
    }
    {
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        world.repository->document.destinations = sampleDestinations();
        runTask(world.settings->removeConnection());
        EXPECT_FALSE(runTask(world.settings->hasToken()));
        EXPECT_EQ(runTask(world.settings->currentDestinations()), std::nullopt);
    }
    {
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        world.repository->document.destinations = sampleDestinations();
        world.credentials->deleteFailures.pushError(OrlinError::keychainFailure(-5));
        expectError(world.settings->removeConnection(), OrlinError::keychainFailure(-5));
        // The token goes first. If that fails, the destinations are not touched and the connection
        // is still complete.
        EXPECT_EQ(world.repository->document.destinations, sampleDestinations());
        EXPECT_TRUE(runTask(world.settings->hasToken()));
    }
    {
        SettingsWorld world;
        world.credentials->token = QStringLiteral("t");
        world.repository->document.destinations = sampleDestinations();
        world.repository->saveDestinationsFailures.pushError(OrlinError::storeCorrupted());
        expectError(world.settings->removeConnection(), OrlinError::storeCorrupted());
        // Here the token is already gone when the destinations write fails. Unlike
        // provisionAndSave, removal does not put the token back.
        EXPECT_FALSE(runTask(world.settings->hasToken()));
        EXPECT_EQ(world.repository->document.destinations, sampleDestinations());
    }
}

TEST(SettingsRemove, aTokenThatSurvivesDeletionIsReportedAndTheDestinationsStay)
{
    auto repository = std::make_shared<InMemoryCaptureRepository>();
    repository->document.destinations = sampleDestinations();
    auto sticky = std::make_shared<StickyCredentialStore>();
    // Built by hand, since SettingsWorld is tied to the in-memory credential store, which does
    // delete.
    SettingsService settings(repository, sticky, std::make_shared<ScriptedNotionService>());

    EXPECT_THROW(runTask(settings.removeConnection()), OrlinError);
    // The deletion is tried twice before the error is raised, and the destinations are not cleared
    // after it.
    EXPECT_EQ(sticky->deletes, 2);
    EXPECT_EQ(repository->document.destinations, sampleDestinations());
}

TEST(SettingsReads, hasTokenAndCurrentDestinations)
{
    // A token counts as present when it can be read and is not empty. A failed read gives false
    // instead of an exception, and a single space gives true because hasToken does not trim.
    const struct {
        std::optional<QString> token;
        bool readFails;
        bool expected;
    } cases[] = {
        {std::nullopt, false, false},
        {QString(), false, false},
        {QStringLiteral("t"), true, false},
        {QStringLiteral("t"), false, true},
        {QStringLiteral(" "), false, true},
    };
    for (const auto& c : cases) {
        SettingsWorld world;
        world.credentials->token = c.token;
        if (c.readFails) {
            world.credentials->readFailures.pushError(OrlinError::keychainFailure(-1));
        }
        EXPECT_EQ(runTask(world.settings->hasToken()), c.expected) << c.token.value_or("(none)").toStdString();
    }

    SettingsWorld world;
    world.repository->failNextLoad(OrlinError::storeCorrupted());
    // Unlike hasToken, reading the destinations passes a store failure on, so a damaged store is
    // not mistaken for an unset connection.
    expectError(world.settings->currentDestinations(), OrlinError::storeCorrupted());
}
