/*
 * Checks the JSON form of AccountStoreDocument: what is written, what is read back and what is
 * refused. fullDocument supplies a filled value, and the tests either compare its written bytes or
 * encode it to a QJsonObject, change something and decode the result. Missing, null or malformed
 * required content must raise DecodingError for the whole document, while an absent receipt and
 * unknown members are tolerated. Another schema version or account is read without complaint, so
 * callers have to compare those themselves.
 */
#include "core/models/account_store_document.h"
#include "samples.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::json;
using tt::test::at;
using tt::test::kOwner;
using tt::test::kRecordID;
using tt::test::storedTask;
using tt::test::uuid;

namespace {

const QUuid kAccount = uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
const QUuid kMutationID = uuid("E3B0C442-98FC-1C14-9AFB-F4C8996FB924");
// The smallest positive integer a double cannot hold. Passed through one it would come back as
// 9007199254740992, so such a detour shows in the version checks.
constexpr qint64 kBeyondDouble = 9007199254740993LL; // 2^53 + 1

// A file that cannot be opened records a failure and gives empty bytes. ADD_FAILURE is used
// because gtest's fatal assertions need a function that returns void.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(TT_RECORDS_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return file.readAll();
}

// A document with something in every part.
AccountStoreDocument fullDocument()
{
    // Integrations stay as empty() creates them; the other parts are filled below.
    AccountStoreDocument doc = AccountStoreDocument::empty(kAccount, at("2026-03-01T09:00:00Z"));
    CloudRecord record = storedTask();
    // Owner and version are set before the record is copied into the envelope, the mutation and
    // the conflict, so the copies agree.
    record.ownerID = kAccount;
    record.version = kBeyondDouble;
    doc.records.push_back(LocalRecordEnvelope{record, kBeyondDouble, RecordSyncState::pending, at("2026-03-01T09:10:00Z"),
                                              QStringLiteral("Cloud sync is temporarily unavailable.")});
    doc.pendingMutations.push_back(PendingMutation{kMutationID, kAccount, kRecordID, RecordMutationOperation::update,
                                                   kBeyondDouble, record, at("2026-03-01T09:11:00Z"), 2,
                                                   at("2026-03-01T09:12:00Z")});
    // Copied after those edits, so the two sides of the conflict differ in title alone.
    CloudRecord server = record;
    server.title = QStringLiteral("Theirs");
    doc.conflicts.push_back(SynchronizationConflict{kMutationID, kRecordID, record, server, at("2026-03-01T09:13:00Z"),
                                                    ConflictResolution::unresolved});
    doc.cursor = SyncCursor{at("2026-03-01T09:14:00Z"), kRecordID, at("2026-03-01T09:15:00Z")};
    doc.aiPreference = AIProviderPreference{AIProviderKind::codex, QStringLiteral("/home/a/work"), at("2026-03-01T09:16:00Z")};
    doc.migrationReceipt = LegacyMigrationReceipt{kAccount, QString(64, QLatin1Char('f')), at("2026-03-01T09:17:00Z"),
                                                  std::nullopt, 1};
    return doc;
}

} // namespace

TEST(AccountStoreDocument, emptyDocumentMatchesTheCommittedFile)
{
    const AccountStoreDocument doc = AccountStoreDocument::empty(kAccount, at("2026-03-01T09:30:00Z"));
    EXPECT_EQ(doc.schemaVersion, 1);
    EXPECT_FALSE(doc.migrationReceipt.has_value());
    const QByteArray golden = fixture("empty-account-store.json");
    // Compares bytes, so indentation, member order and the end of the file count as well as the
    // values.
    EXPECT_EQ(encodeBytes(doc, Format::Pretty), golden);
    EXPECT_EQ(decodeBytes<AccountStoreDocument>(golden), doc);
}

TEST(AccountStoreDocument, fullDocumentRoundTripsWithExactVersions)
{
    const AccountStoreDocument doc = fullDocument();
    const QByteArray written = encodeBytes(doc, Format::Pretty);
    // Looks at the text itself: a version rounded on writing is caught here, one rounded on
    // reading by the checks below.
    EXPECT_TRUE(written.contains("9007199254740993"));
    EXPECT_TRUE(written.contains("\"/home/a/work\"")); // slashes not escaped
    const AccountStoreDocument back = decodeBytes<AccountStoreDocument>(written);
    EXPECT_EQ(back, doc);
    EXPECT_EQ(back.records.at(0).record.version, kBeyondDouble);
    EXPECT_EQ(back.records.at(0).serverVersion, kBeyondDouble);
    EXPECT_EQ(back.pendingMutations.at(0).baseVersion, kBeyondDouble);

    // Members stand sorted, the receipt between integrations and pending mutations.
    const QStringList order{"accountID", "aiPreference", "conflicts", "cursor", "integrations", "migrationReceipt",
                            "pendingMutations", "records", "schemaVersion"};
    qsizetype last = -1;
    for (const QString& key : order) {
        // The line break and exactly two spaces match top-level members, as nested ones are
        // indented further. A key that is not found gives -1, which is never greater than last, so
        // it fails too.
        const qsizetype at = written.indexOf("\n  \"" + key.toUtf8() + "\" :");
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
}

TEST(AccountStoreDocument, everyRequiredKeyMissingNullOrMistypedFailsTheDocument)
{
    const QJsonObject good = encode(fullDocument()).toObject();
    // The unedited object has to decode, or the exceptions expected below would prove nothing
    // about the edits.
    ASSERT_NO_THROW(decode<AccountStoreDocument>(good));

    // Each required key with the forms it must refuse: text, a boolean and the
    // container of the other kind (an empty list is a valid list, an empty
    // object a valid cursor).
    const std::vector<std::pair<QString, QJsonValue>> required{
        {"schemaVersion", QJsonObject{}}, {"accountID", QJsonArray{}},      {"records", QJsonObject{}},
        {"pendingMutations", QJsonObject{}}, {"conflicts", QJsonObject{}}, {"cursor", QJsonArray{}},
        {"integrations", QJsonArray{}},    {"aiPreference", QJsonArray{}},
    };
    for (const auto& [key, otherContainer] : required) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_THROW(decode<AccountStoreDocument>(missing), DecodingError) << "missing " << key.toStdString();

        QJsonObject null = good;
        null.insert(key, QJsonValue::Null);
        EXPECT_THROW(decode<AccountStoreDocument>(null), DecodingError) << "null " << key.toStdString();

        // The account id is the one required member whose right form is text, so it gets text that
        // is no UUID. For the others text is the wrong kind, and "1" shows that a version written
        // as text is not converted to a number.
        const bool textIsRightForm = key == "accountID";
        for (const QJsonValue& wrong : {QJsonValue(textIsRightForm ? "not a uuid" : "1"), QJsonValue(true), otherContainer}) {
            QJsonObject mistyped = good;
            mistyped.insert(key, wrong);
            EXPECT_THROW(decode<AccountStoreDocument>(mistyped), DecodingError)
                << "mistyped " << key.toStdString() << " " << serialize(QJsonArray{wrong}).toStdString();
        }
    }

    // Malformed parts deeper down fail the whole document too.
    struct Nested {
        const char* what;
        std::function<void(QJsonObject&)> change;
    };
    // toArray and toObject return copies, so the edited element is put back into the array and the
    // array into the document; without both steps the edit would be lost. The list needs at least
    // one element, which fullDocument provides. Captures are by value because the returned
    // function runs after this call has ended.
    auto editFirst = [](const char* list, std::function<void(QJsonObject&)> edit) {
        return [=](QJsonObject& doc) {
            QJsonArray array = doc.value(QLatin1String(list)).toArray();
            QJsonObject element = array.at(0).toObject();
            edit(element);
            array.replace(0, element);
            doc.insert(QLatin1String(list), array);
        };
    };
    // The same write-back for a member that is an object instead of a list.
    auto editObject = [](const char* key, std::function<void(QJsonObject&)> edit) {
        return [=](QJsonObject& doc) {
            QJsonObject object = doc.value(QLatin1String(key)).toObject();
            edit(object);
            doc.insert(QLatin1String(key), object);
        };
    };
    // Case names match with their letter case, so Pending is refused where pending is valid. 1e19
    // exceeds the largest signed 64-bit integer, about 9.22e18. The receipt may be absent as a
    // whole, but once present it needs its checksum.
    const std::vector<Nested> nested{
        {"operation names no case", editFirst("pendingMutations", [](QJsonObject& m) { m.insert("operation", "upsert"); })},
        {"attempt count missing", editFirst("pendingMutations", [](QJsonObject& m) { m.remove("attemptCount"); })},
        {"sync state in another case", editFirst("records", [](QJsonObject& e) { e.insert("syncState", "Pending"); })},
        {"envelope without record", editFirst("records", [](QJsonObject& e) { e.remove("record"); })},
        {"conflict without server candidate", editFirst("conflicts", [](QJsonObject& c) { c.remove("serverCandidate"); })},
        {"integration state missing", editObject("integrations", [](QJsonObject& i) { i.remove("codex"); })},
        {"provider in capitals", editObject("aiPreference", [](QJsonObject& p) { p.insert("activeProvider", "Claude"); })},
        {"cursor date with a fraction",
         editObject("cursor", [](QJsonObject& c) { c.insert("changedAt", "2026-03-01T09:14:00.5Z"); })},
        {"receipt without checksum", editObject("migrationReceipt", [](QJsonObject& r) { r.remove("sourceChecksum"); })},
        {"version above 64 bits", [](QJsonObject& d) { d.insert("schemaVersion", 1e19); }},
        {"account id not a UUID", [](QJsonObject& d) { d.insert("accountID", "1B4E28BA-2FA1-11D2-883F"); }},
    };
    for (const auto& c : nested) {
        QJsonObject doc = good;
        c.change(doc);
        EXPECT_THROW(decode<AccountStoreDocument>(doc), DecodingError) << c.what;
    }
    // Valid JSON, yet a list at the top is not a document.
    EXPECT_THROW(decodeBytes<AccountStoreDocument>("[]"), DecodingError);
}

TEST(AccountStoreDocument, nullReceiptReadsAbsentAndUnknownMembersAreDropped)
{
    QJsonObject json = encode(fullDocument()).toObject();
    json.insert("migrationReceipt", QJsonValue::Null);
    json.insert("Records", QJsonArray{1}); // names match exactly, case included
    json.insert("future", QJsonObject{{"x", 1}});
    const AccountStoreDocument doc = decode<AccountStoreDocument>(json);
    // Null counts as absent for this optional member, whereas null in a required one fails the
    // document.
    EXPECT_FALSE(doc.migrationReceipt.has_value());
    const QJsonObject written = encode(doc).toObject();
    EXPECT_FALSE(written.contains("migrationReceipt"));
    EXPECT_FALSE(written.contains("Records"));
    EXPECT_FALSE(written.contains("future"));
    // Nine members less the receipt, which is left out rather than written as null.
    EXPECT_EQ(written.size(), 8);
}

TEST(AccountStoreDocument, readsAnyVersionAndAccountLeavingChecksToTheStore)
{
    QJsonObject json = encode(fullDocument()).toObject();
    json.insert("schemaVersion", 2);
    // The records still carry kAccount as their owner, so decoding does not compare owners with
    // the account either. Lower-case digits give the same UUID as upper-case ones.
    json.insert("accountID", "5a2b3c4d-0000-4000-8000-000000000001");
    const AccountStoreDocument doc = decode<AccountStoreDocument>(json);
    EXPECT_EQ(doc.schemaVersion, 2);
    EXPECT_EQ(doc.accountID, uuid("5A2B3C4D-0000-4000-8000-000000000001"));
}

TEST(AccountStoreDocument, equalityIsFieldByFieldAndOrderSensitive)
{
    AccountStoreDocument a = fullDocument();
    CloudRecord second = a.records[0].record;
    second.id = kMutationID;
    a.records.push_back(LocalRecordEnvelope{second, std::nullopt, RecordSyncState::synchronized, std::nullopt, std::nullopt});
    AccountStoreDocument b = a;
    EXPECT_EQ(a, b);
    // The same two envelopes in reverse, so nothing but their order differs between a and b.
    b.records = {a.records[1], a.records[0]};
    EXPECT_NE(a, b);

    AccountStoreDocument c = a;
    c.migrationReceipt.reset();
    EXPECT_NE(a, c);

    // A fraction of a second does not survive a save and read.
    AccountStoreDocument d = a;
    // 09:15:00 becomes 09:15:00.250, and the copy read back lacks the .250. Code that compares a
    // saved document with one in memory needs dates in whole seconds.
    d.cursor.lastFullReconciliationAt = d.cursor.lastFullReconciliationAt->addMSecs(250);
    EXPECT_NE(decodeBytes<AccountStoreDocument>(encodeBytes(d, Format::Pretty)), d);
}
