/*
 * Builds the blank document of an account and converts documents to and from JSON. toJson and
 * fromJson mirror each other key by key, so a field added to one has to be added to the other, or
 * it is lost between a save and the next load. Only the migration receipt is read as optional; the
 * other keys are required.
 */
#include "core/models/account_store_document.h"

namespace tt {

AccountStoreDocument AccountStoreDocument::empty(const QUuid& accountID, const QDateTime& now)
{
    AccountStoreDocument document;
    document.schemaVersion = currentSchemaVersion;
    document.accountID = accountID;
    // Filled by position: three connection states, then the time stamp. Reordering the members of
    // IntegrationSettings would change what lands where.
    document.integrations = IntegrationSettings{IntegrationConnectionState::disconnected,
                                                IntegrationConnectionState::disconnected,
                                                IntegrationConnectionState::disconnected, now};
    document.aiPreference = AIProviderPreference{AIProviderKind::none, std::nullopt, now};
    return document;
}

void toJson(json::ObjectWriter& out, const AccountStoreDocument& v)
{
    out.set(QStringLiteral("schemaVersion"), v.schemaVersion);
    out.set(QStringLiteral("accountID"), v.accountID);
    out.set(QStringLiteral("records"), v.records);
    out.set(QStringLiteral("pendingMutations"), v.pendingMutations);
    out.set(QStringLiteral("conflicts"), v.conflicts);
    out.set(QStringLiteral("cursor"), v.cursor);
    out.set(QStringLiteral("integrations"), v.integrations);
    out.set(QStringLiteral("aiPreference"), v.aiPreference);
    out.set(QStringLiteral("migrationReceipt"), v.migrationReceipt);
}

void fromJson(const json::ObjectReader& in, AccountStoreDocument& v)
{
    // The number is taken as stored and is not compared with currentSchemaVersion here.
    v.schemaVersion = in.required<qint64>(QStringLiteral("schemaVersion"));
    v.accountID = in.required<QUuid>(QStringLiteral("accountID"));
    v.records = in.required<RecordEnvelopes>(QStringLiteral("records"));
    v.pendingMutations = in.required<std::vector<PendingMutation>>(QStringLiteral("pendingMutations"));
    v.conflicts = in.required<std::vector<SynchronizationConflict>>(QStringLiteral("conflicts"));
    v.cursor = in.required<SyncCursor>(QStringLiteral("cursor"));
    v.integrations = in.required<IntegrationSettings>(QStringLiteral("integrations"));
    v.aiPreference = in.required<AIProviderPreference>(QStringLiteral("aiPreference"));
    // Read as optional because a document made by empty() has no receipt.
    v.migrationReceipt = in.optional<LegacyMigrationReceipt>(QStringLiteral("migrationReceipt"));
}

} // namespace tt
