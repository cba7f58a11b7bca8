#pragma once

#include "core/json/json.h"
#include "core/models/account.h"
#include "core/models/record_envelopes.h"
#include "core/models/sync_state.h"

#include <QDateTime>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

// Everything kept on this machine for one signed-in account: the content of
// its "account-store.json". The lists keep the order their writers leave them
// in; none is sorted or made unique here.
struct AccountStoreDocument {
    // The only layout version the account store file reads and writes.
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    QUuid accountID;
    RecordEnvelopes records;
    std::vector<PendingMutation> pendingMutations;
    std::vector<SynchronizationConflict> conflicts;
    SyncCursor cursor;
    IntegrationSettings integrations;
    AIProviderPreference aiPreference;
    std::optional<LegacyMigrationReceipt> migrationReceipt;

    // The document of an account that has no file yet: nothing recorded,
    // every integration disconnected, no AI provider, both stamped `now`.
    static AccountStoreDocument empty(const QUuid& accountID, const QDateTime& now);

    bool operator==(const AccountStoreDocument&) const = default;
};

void toJson(json::ObjectWriter& out, const AccountStoreDocument& value);
void fromJson(const json::ObjectReader& in, AccountStoreDocument& value);

} // namespace tt
