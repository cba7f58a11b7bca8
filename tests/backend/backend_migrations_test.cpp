// The migrations of src/backend/migrations on a real PostgreSQL 15 cluster made
// for this test: every outcome of the mutation procedure, the row policies
// between two accounts, and account deletion.

#include "backend_test_cluster.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUuid>

using namespace tt;
using namespace tt::test;
using backend::Connection;
using backend::DatabaseError;

namespace {

// One cluster serves the whole suite, and the helpers below reach it through this pointer, so they
// work only between SetUpTestSuite and TearDownTestSuite. Data stays from test to test; each test
// therefore adds accounts under addresses of its own and counts only their rows.
TestCluster* cluster = nullptr;

// A complete record that the procedure accepts, from which the rejection cases change one field at
// a time. Its times carry no zone, and it names no version, owner or deletion time, since those
// are the server's to set.
QJsonObject payload(const QString& title)
{
    return {{QStringLiteral("record_type"), QStringLiteral("task")},
            {QStringLiteral("title"), title},
            {QStringLiteral("body"), QStringLiteral("notes")},
            {QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("Safari")},
                                                   {QStringLiteral("processIdentifier"), 42}}},
            {QStringLiteral("due_date"), QStringLiteral("2026-03-04T05:06:07.089")},
            {QStringLiteral("priority"), QStringLiteral("high")},
            {QStringLiteral("tags"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}},
            {QStringLiteral("labels"), QJsonArray{QStringLiteral("Work")}},
            {QStringLiteral("progress"), QStringLiteral("Working")},
            {QStringLiteral("is_done"), false},
            {QStringLiteral("ai_assisted"), true},
            {QStringLiteral("client_created_at"), QStringLiteral("2026-01-02T03:04:05.678")},
            {QStringLiteral("notion_page_id"), QString()}};
}

// Without braces is the form in which PostgreSQL prints a uuid itself.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// One call of the procedure as the signed-in account, as the REST side makes it.
QJsonObject mutate(const QString& user, const QString& mutation, const QString& record, const QString& operation,
                   std::optional<qint64> base, std::optional<QJsonObject> body)
{
    return cluster->as(QStringLiteral("authenticated"), user, [&](Connection& c) {
        // The values travel as parameters and are cast in the statement, so no text from a test
        // becomes part of the SQL. The answer is cast to text so that its single cell can be
        // parsed as JSON. A missing base version or body goes as an empty parameter, distinct from
        // a zero or an empty object.
        const backend::Result result = c.exec(
            QStringLiteral("select public.apply_orlin_record_mutation(p_mutation_id := $1::uuid, p_record_id := $2::uuid, "
                           "p_operation := $3, p_base_version := $4::bigint, p_record := $5::jsonb)::text"),
            {mutation.toUtf8(), record.toUtf8(), operation.toUtf8(),
             base ? backend::Parameter(QByteArray::number(*base)) : backend::Parameter(),
             body ? backend::Parameter(QJsonDocument(*body).toJson(QJsonDocument::Compact)) : backend::Parameter()});
        return QJsonDocument::fromJson(result.bytes(0, 0)).object();
    });
}

// The query names no owner, so the count shows what the row policies let this account see, and not
// what a filter picked out.
int visibleRows(const QString& user)
{
    return int(cluster->as(QStringLiteral("authenticated"), user, [](Connection& c) {
        return c.exec(QStringLiteral("select count(*) from public.orlin_records")).integer(0, 0);
    }));
}

// Turns a database error into its code, so that a refusal can be compared like a value. "none"
// means the work went through; exceptions of other types pass on and fail the test.
QString sqlState(const std::function<void()>& work)
{
    try {
        work();
    } catch (const DatabaseError& error) {
        return error.sqlState;
    }
    return QStringLiteral("none");
}

class BackendMigrationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new TestCluster(); }
    static void TearDownTestSuite()
    {
        delete cluster;
        // Cleared so that no later use can reach the deleted cluster.
        cluster = nullptr;
    }
    void SetUp() override
    {
        // Skipping in SetUp keeps the test's body from running, so the tests can use the cluster
        // without asking again whether it is there.
        if (!cluster->available()) {
            GTEST_SKIP() << "PostgreSQL 15 is not installed";
        }
    }
};

// Takes one record through its whole life. Its version goes 1 on create, 2 on update, 3 on delete,
// 4 on the edit of the tombstone and 5 on restore; a repeat, a conflict or a second delete leaves
// it where it was. Later base versions rely on this count, so a step added in between shifts them.
TEST_F(BackendMigrationsTest, CreateUpdateDuplicateConflictDeleteRestore)
{
    const QString user = cluster->addUser(QStringLiteral("one@example.com"));
    const QString record = newId();
    // Kept in a variable because the same mutation is sent a second time further down.
    const QString create = newId();

    const QJsonObject created = mutate(user, create, record, QStringLiteral("create"), std::nullopt, payload(QStringLiteral("First")));
    ASSERT_EQ(created.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"));
    const QJsonObject row = created.value(QStringLiteral("record")).toObject();
    // The answer carries the whole row: 21 fields, as many as the table has columns in the last
    // test.
    EXPECT_EQ(row.size(), 21);
    EXPECT_EQ(row.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(row.value(QStringLiteral("owner_id")).toString(), user);
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("First"));
    // A zone-less time is UTC; the server's own times are its own.
    EXPECT_EQ(row.value(QStringLiteral("client_created_at")).toString(), QStringLiteral("2026-01-02T03:04:05.678+00:00"));
    EXPECT_EQ(row.value(QStringLiteral("due_date")).toString(), QStringLiteral("2026-03-04T05:06:07.089+00:00"));
    EXPECT_EQ(row.value(QStringLiteral("created_at")), row.value(QStringLiteral("updated_at")));
    EXPECT_EQ(row.value(QStringLiteral("notion_page_id")).toString(), QString());
    // The field must be there and hold null: for a missing key QJsonObject gives an undefined
    // value, for which isNull() is false.
    EXPECT_TRUE(row.value(QStringLiteral("deleted_at")).isNull());

    // The base version 1 is the one the row has, so the update is taken and the version goes to 2.
    const QJsonObject updated = mutate(user, newId(), record, QStringLiteral("update"), 1, payload(QStringLiteral("Second")));
    ASSERT_EQ(updated.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"));
    EXPECT_EQ(updated.value(QStringLiteral("record")).toObject().value(QStringLiteral("version")).toInt(), 2);
    // Compared as text, which works because ISO times with the same offset sort in the order of
    // time.
    EXPECT_GT(updated.value(QStringLiteral("record")).toObject().value(QStringLiteral("updated_at")).toString(),
              row.value(QStringLiteral("updated_at")).toString());
    EXPECT_EQ(updated.value(QStringLiteral("record")).toObject().value(QStringLiteral("created_at")), row.value(QStringLiteral("created_at")));

    // The first mutation again: nothing applied twice, the record as it stands.
    const QJsonObject repeated = mutate(user, create, record, QStringLiteral("create"), std::nullopt, payload(QStringLiteral("First")));
    EXPECT_EQ(repeated.value(QStringLiteral("outcome")).toString(), QStringLiteral("duplicate"));
    // The repeated call sent "First" again; getting "Second" back shows that the answer is read
    // from the row as it is now and is not the stored answer of the first call.
    EXPECT_EQ(repeated.value(QStringLiteral("record")).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Second"));
    EXPECT_EQ(repeated.value(QStringLiteral("record")).toObject().value(QStringLiteral("version")).toInt(), 2);

    // An edit made on version 1 meets version 2.
    const QJsonObject stale = mutate(user, newId(), record, QStringLiteral("update"), 1, payload(QStringLiteral("Stale")));
    EXPECT_EQ(stale.value(QStringLiteral("outcome")).toString(), QStringLiteral("conflict"));
    // A conflict hands back the record the server holds, so the refused title "Stale" must not
    // appear in it.
    EXPECT_EQ(stale.value(QStringLiteral("record")).toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Second"));
    // Creating a record that exists is a conflict too.
    EXPECT_EQ(mutate(user, newId(), record, QStringLiteral("create"), std::nullopt, payload(QStringLiteral("Again")))
                  .value(QStringLiteral("outcome")).toString(),
              QStringLiteral("conflict"));

    // A delete made on an older copy still deletes: the tombstone keeps the newer content.
    const QJsonObject deleted = mutate(user, newId(), record, QStringLiteral("delete"), 1, std::nullopt);
    ASSERT_EQ(deleted.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"));
    const QJsonObject tombstone = deleted.value(QStringLiteral("record")).toObject();
    EXPECT_FALSE(tombstone.value(QStringLiteral("deleted_at")).isNull());
    // The base version given was 1 while the row stood at 2: unlike an update, a delete is not
    // held to its base, and it still counts as a change.
    EXPECT_EQ(tombstone.value(QStringLiteral("version")).toInt(), 3);
    EXPECT_EQ(tombstone.value(QStringLiteral("title")).toString(), QStringLiteral("Second"));
    // Deleting a tombstone changes nothing.
    const QJsonObject again = mutate(user, newId(), record, QStringLiteral("delete"), 3, std::nullopt);
    EXPECT_EQ(again.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"));
    // The mutation id is new, so this is not the duplicate rule at work: the row was already
    // deleted, and the version stays at 3.
    EXPECT_EQ(again.value(QStringLiteral("record")).toObject().value(QStringLiteral("version")).toInt(), 3);
    // An update keeps a tombstone a tombstone (its payload says nothing of deletion).
    const QJsonObject editedTombstone = mutate(user, newId(), record, QStringLiteral("update"), 3, payload(QStringLiteral("Edited")));
    EXPECT_FALSE(editedTombstone.value(QStringLiteral("record")).toObject().value(QStringLiteral("deleted_at")).isNull());

    // A restore, unlike a delete, is held to its base version. The edit above has raised the row
    // to 4, so 2 is refused here and 4 is accepted below.
    EXPECT_EQ(mutate(user, newId(), record, QStringLiteral("restore"), 2, std::nullopt).value(QStringLiteral("outcome")).toString(),
              QStringLiteral("conflict"));
    const QJsonObject restored = mutate(user, newId(), record, QStringLiteral("restore"), 4, std::nullopt);
    ASSERT_EQ(restored.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted"));
    EXPECT_TRUE(restored.value(QStringLiteral("record")).toObject().value(QStringLiteral("deleted_at")).isNull());
    EXPECT_EQ(restored.value(QStringLiteral("record")).toObject().value(QStringLiteral("version")).toInt(), 5);
}

// Each case breaks one rule and expects the code that belongs to it. At the end the account must
// own no row, so a refusal may not leave half a record behind.
TEST_F(BackendMigrationsTest, InvalidMutationsAreRejectedWithSafeCodes)
{
    const QString user = cluster->addUser(QStringLiteral("rejects@example.com"));
    // Starts from a valid payload and changes one field, so that the code in the answer can only
    // come from that field.
    const auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject body = payload(QStringLiteral("Title"));
        // An undefined value removes the key, while a null one is written into the record. That is
        // the difference between the cases "missing body" and "null tags".
        if (value.isUndefined()) {
            body.remove(key);
        } else {
            body.insert(key, value);
        }
        return body;
    };
    // Some cases turn on a small difference. The label "work" fails where "Work" in the payload
    // passes, so case matters. 1e12 is a valid JSON number but lies beyond 2147483647, the largest
    // 32-bit integer. February 30 has the right form, but there is no such day.
    const struct {
        const char* name;
        QString operation;
        std::optional<QJsonObject> body;
        const char* code;
    } cases[] = {
        {"unknown operation", QStringLiteral("merge"), payload(QStringLiteral("x")), "invalid_operation"},
        {"create without a record", QStringLiteral("create"), std::nullopt, "invalid_record"},
        {"unknown record type", QStringLiteral("create"), with(QStringLiteral("record_type"), QStringLiteral("note")), "invalid_record_type"},
        {"empty title", QStringLiteral("create"), with(QStringLiteral("title"), QString()), "invalid_title"},
        {"title of the wrong type", QStringLiteral("create"), with(QStringLiteral("title"), 7), "invalid_title"},
        {"missing body", QStringLiteral("create"), with(QStringLiteral("body"), QJsonValue(QJsonValue::Undefined)), "invalid_body"},
        {"huge body", QStringLiteral("create"), with(QStringLiteral("body"), QString(1000001, QLatin1Char('x'))), "invalid_body"},
        {"source without an application", QStringLiteral("create"), with(QStringLiteral("source"), QJsonObject{}), "invalid_source"},
        {"process id beyond 32 bits", QStringLiteral("create"),
         with(QStringLiteral("source"), QJsonObject{{QStringLiteral("applicationName"), QStringLiteral("a")},
                                                    {QStringLiteral("processIdentifier"), 1e12}}),
         "invalid_source"},
        {"unknown priority", QStringLiteral("create"), with(QStringLiteral("priority"), QStringLiteral("urgent")), "invalid_priority"},
        {"tags not text", QStringLiteral("create"), with(QStringLiteral("tags"), QJsonArray{1}), "invalid_tags"},
        {"too many tags", QStringLiteral("create"), with(QStringLiteral("tags"), QJsonArray::fromStringList(QStringList(51, QStringLiteral("t")))),
         "invalid_tags"},
        {"null tags", QStringLiteral("create"), with(QStringLiteral("tags"), QJsonValue()), "invalid_tags"},
        {"unknown label", QStringLiteral("create"), with(QStringLiteral("labels"), QJsonArray{QStringLiteral("work")}), "invalid_labels"},
        {"unknown progress", QStringLiteral("create"), with(QStringLiteral("progress"), QStringLiteral("Done")), "invalid_progress"},
        {"done flag as text", QStringLiteral("create"), with(QStringLiteral("is_done"), QStringLiteral("true")), "invalid_flags"},
        {"unreadable time", QStringLiteral("create"), with(QStringLiteral("client_created_at"), QStringLiteral("yesterday")), "invalid_date"},
        {"impossible date", QStringLiteral("create"), with(QStringLiteral("due_date"), QStringLiteral("2026-02-30T00:00:00.000")),
         "invalid_date"},
        {"page id of the wrong type", QStringLiteral("create"), with(QStringLiteral("notion_page_id"), QJsonObject{}), "invalid_notion_page"},
        {"update of an unknown record", QStringLiteral("update"), payload(QStringLiteral("x")), "record_not_found"},
        {"delete of an unknown record", QStringLiteral("delete"), std::nullopt, "record_not_found"},
    };
    for (const auto& c : cases) {
        // New ids for each call keep the duplicate and conflict rules out of the way, and they
        // also make the record unknown, as the last two cases need. The base version 1 goes along
        // with creates as well.
        const QJsonObject answer = mutate(user, newId(), newId(), c.operation, 1, c.body);
        EXPECT_EQ(answer.value(QStringLiteral("outcome")).toString(), QStringLiteral("rejected")) << c.name;
        EXPECT_EQ(answer.value(QStringLiteral("safe_error_code")).toString(), QString::fromLatin1(c.code)) << c.name;
        // A refusal gives its code only and no record, unlike a conflict or a duplicate.
        EXPECT_FALSE(answer.contains(QStringLiteral("record"))) << c.name;
    }
    const QJsonObject noIds = cluster->as(QStringLiteral("authenticated"), user, [](Connection& c) {
        // Written out here because mutate() takes both ids as strings, and this case needs SQL
        // nulls. The operation is a valid one, so the code must come from the ids.
        return QJsonDocument::fromJson(c.exec(QStringLiteral("select public.apply_orlin_record_mutation(null, null, 'create', null, null)::text"))
                                           .bytes(0, 0))
            .object();
    });
    EXPECT_EQ(noIds.value(QStringLiteral("safe_error_code")).toString(), QStringLiteral("invalid_mutation"));
    EXPECT_EQ(visibleRows(user), 0);
}

// Tries each way from Bob to Alice's row in turn: direct statements under the signed-in role, the
// procedure's own role acting for him, and the procedure itself. The title read at the end shows
// whether any of them got through.
TEST_F(BackendMigrationsTest, AccountsNeitherSeeNorChangeEachOthersRows)
{
    const QString alice = cluster->addUser(QStringLiteral("alice@example.com"));
    const QString bob = cluster->addUser(QStringLiteral("bob@example.com"));
    const QString record = newId();
    const QString mutation = newId();
    ASSERT_EQ(mutate(alice, mutation, record, QStringLiteral("create"), std::nullopt, payload(QStringLiteral("Alice's")))
                  .value(QStringLiteral("outcome")).toString(),
              QStringLiteral("accepted"));
    EXPECT_EQ(visibleRows(alice), 1);
    EXPECT_EQ(visibleRows(bob), 0);
    EXPECT_EQ(visibleRows(QString()), 0) << "no claims, no rows";

    // Signed-in users write nothing directly; anonymous callers read nothing.
    const auto asBob = [&](const QString& sql) {
        return sqlState([&] { cluster->as(QStringLiteral("authenticated"), bob, [&](Connection& c) { return c.exec(sql).rows(); }); });
    };
    // 42501 is PostgreSQL's code for insufficient privilege. An update or delete that a row policy
    // merely filters ends without an error and touches no row, so this code shows that the role
    // lacks the right to the statement itself.
    EXPECT_EQ(asBob(QStringLiteral("update public.orlin_records set title = 'mine'")), QStringLiteral("42501"));
    EXPECT_EQ(asBob(QStringLiteral("delete from public.orlin_records")), QStringLiteral("42501"));
    EXPECT_EQ(asBob(QStringLiteral("select * from orlin_private.record_mutations")), QStringLiteral("42501"));
    EXPECT_EQ(sqlState([&] {
                  cluster->as(QStringLiteral("anon"), QString(), [](Connection& c) {
                      return c.exec(QStringLiteral("select * from public.orlin_records")).rows();
                  });
              }),
              QStringLiteral("42501"));
    // The function deletes the account that calls it, so a caller without an account must not be
    // able to run it at all.
    EXPECT_EQ(sqlState([&] {
                  cluster->as(QStringLiteral("anon"), QString(), [](Connection& c) {
                      return c.exec(QStringLiteral("select public.delete_orlin_account()")).rows();
                  });
              }),
              QStringLiteral("42501"));

    // The procedure's role itself, acting for Bob (as a faulty procedure
    // would), is held to Bob's rows by the policies.
    const int changed = int(cluster->as(QStringLiteral("orlin_record_writer"), bob, [](Connection& c) {
        return c.exec(QStringLiteral("update public.orlin_records set title = 'taken'")).rows()
               + c.exec(QStringLiteral("select * from public.orlin_records")).rows();
    }));
    EXPECT_EQ(changed, 0);
    // An insert has no existing row to filter, so the policy checks the new one: Bob's session
    // names Alice as the owner, and PostgreSQL raises the same 42501 for a row that breaks a
    // policy.
    EXPECT_EQ(sqlState([&] {
                  cluster->as(QStringLiteral("orlin_record_writer"), bob, [&](Connection& c) {
                      return c.exec(QStringLiteral("insert into public.orlin_records (id, owner_id, record_type, title, body, source, "
                                                   "progress, client_created_at) values (gen_random_uuid(), $1, 'task', 'x', '', '{}', "
                                                   "'Working', now())"),
                                    {alice.toUtf8()})
                          .rows();
                  });
              }),
              QStringLiteral("42501"));

    // Through the procedure: Alice's record id and mutation id mean nothing to Bob.
    const QJsonObject taken = mutate(bob, newId(), record, QStringLiteral("create"), std::nullopt, payload(QStringLiteral("Bob's")));
    EXPECT_EQ(taken.value(QStringLiteral("outcome")).toString(), QStringLiteral("rejected"));
    // The id is taken, but the answer must not be "conflict", because a conflict carries the
    // existing record and would hand Alice's row to Bob.
    EXPECT_EQ(taken.value(QStringLiteral("safe_error_code")).toString(), QStringLiteral("record_unavailable"));
    // Update and delete give the same code as an id that does not exist at all, which the
    // rejection cases above check.
    EXPECT_EQ(mutate(bob, newId(), record, QStringLiteral("update"), 1, payload(QStringLiteral("Bob's")))
                  .value(QStringLiteral("safe_error_code")).toString(),
              QStringLiteral("record_not_found"));
    EXPECT_EQ(mutate(bob, newId(), record, QStringLiteral("delete"), 1, std::nullopt).value(QStringLiteral("safe_error_code")).toString(),
              QStringLiteral("record_not_found"));
    // Sends the id of Alice's own create with a new record. Duplicates are looked up within one
    // account; otherwise Bob's change would be dropped as already applied.
    const QJsonObject reused = mutate(bob, mutation, newId(), QStringLiteral("create"), std::nullopt, payload(QStringLiteral("Bob's own")));
    EXPECT_EQ(reused.value(QStringLiteral("outcome")).toString(), QStringLiteral("accepted")) << "another account's mutation id is no duplicate";
    EXPECT_EQ(reused.value(QStringLiteral("record")).toObject().value(QStringLiteral("owner_id")).toString(), bob);

    // Read as the superuser, whom row policies do not hold, so the row is seen as it really is and
    // not as one account may see it.
    const QString aliceTitle = cluster->superuser()
                                   .exec(QStringLiteral("select title from public.orlin_records where id = $1"), {record.toUtf8()})
                                   .text(0, 0);
    EXPECT_EQ(aliceTitle, QStringLiteral("Alice's"));
}

// Creates 20 records one after another and expects strictly growing times, although several calls
// may fall into the same millisecond. The server therefore has to move the time on when the clock
// has not.
TEST_F(BackendMigrationsTest, UpdateTimesGrowByWholeMillisecondsWithinAnAccount)
{
    const QString user = cluster->addUser(QStringLiteral("times@example.com"));
    QStringList times;
    for (int i = 0; i < 20; ++i) {
        // Each round makes a new record, so the order is tested across all records of the account
        // and not within a single one.
        const QJsonObject answer = mutate(user, newId(), newId(), QStringLiteral("create"), std::nullopt, payload(QStringLiteral("n")));
        times << answer.value(QStringLiteral("record")).toObject().value(QStringLiteral("updated_at")).toString();
    }
    // Counts rows whose time changes when cut to milliseconds: 05.678 stays equal, while 05.678123
    // would be counted. It is asked in the database because a client may round the finer digits
    // away. The join on the address leaves out rows of the other tests.
    const qint64 subMillisecond = cluster->superuser()
                                      .exec(QStringLiteral("select count(*) from public.orlin_records r join auth.users u on u.id = r.owner_id "
                                                           "where u.email = 'times@example.com' "
                                                           "and r.updated_at <> date_trunc('milliseconds', r.updated_at)"))
                                      .integer(0, 0);
    EXPECT_EQ(subMillisecond, 0);
    for (qsizetype i = 1; i < times.size(); ++i) {
        // Strictly less, so two equal times fail as well: a client that asks for what came after
        // the last time it saw would miss the second of such a pair.
        EXPECT_LT(times[i - 1], times[i]);
    }
}

// Gives two accounts a record each, deletes one account through its own call, and checks both
// sides: nothing is left of the first, and the second keeps its row.
TEST_F(BackendMigrationsTest, DeletingAnAccountTakesItsRowsAndLeavesOthers)
{
    const QString gone = cluster->addUser(QStringLiteral("gone@example.com"));
    const QString stays = cluster->addUser(QStringLiteral("stays@example.com"));
    mutate(gone, newId(), newId(), QStringLiteral("create"), std::nullopt, payload(QStringLiteral("a")));
    mutate(stays, newId(), newId(), QStringLiteral("create"), std::nullopt, payload(QStringLiteral("b")));
    // The function takes no argument: which account goes is decided by who is signed in, so a
    // caller cannot name another one.
    cluster->as(QStringLiteral("authenticated"), gone, [](Connection& c) { return c.exec(QStringLiteral("select public.delete_orlin_account()")).rows(); });

    // The superuser counts here, because the policies hide rows from other accounts, and a count
    // of 0 under them would not prove that the rows are gone.
    Connection& su = cluster->superuser();
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from auth.users where id = $1"), {gone.toUtf8()}).integer(0, 0), 0);
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from public.orlin_records where owner_id = $1"), {gone.toUtf8()}).integer(0, 0), 0);
    // The record of applied mutations lies in a schema that signed-in users cannot read, so rows
    // left behind there would go unnoticed without this check.
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from orlin_private.record_mutations where owner_id = $1"), {gone.toUtf8()}).integer(0, 0), 0);
    EXPECT_EQ(visibleRows(stays), 1);
}

TEST_F(BackendMigrationsTest, TheTableIsPublishedAndTheMigrationsRunAgain)
{
    Connection& su = cluster->superuser();
    // A table outside the publication sends no changes to its subscribers and raises no error
    // either, so its membership is checked by name.
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from pg_publication_tables where pubname = 'supabase_realtime' "
                                     "and schemaname = 'public' and tablename = 'orlin_records'"))
                  .integer(0, 0),
              1);
    // The same number as the fields in the first test's answer; a new column therefore means
    // changing both places.
    EXPECT_EQ(su.exec(QStringLiteral("select count(*) from information_schema.columns where table_schema = 'public' "
                                     "and table_name = 'orlin_records'"))
                  .integer(0, 0),
              21);
    // A hosted project's owner may apply the files again without harm.
    for (const QString& name : backend::migrationNames()) {
        // The scripts are read from the resources built into the program, so the test does not
        // depend on the directory it is run from.
        QFile file(QStringLiteral(":/backend/migrations/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Runs on the cluster that already has the schema, and rows too when other tests ran
        // before. Each file has a transaction of its own, so a failing one leaves nothing half
        // done, and as this is an expectation and not an assertion, the remaining files are still
        // tried.
        EXPECT_NO_THROW(su.transaction([&] { su.execScript(QString::fromUtf8(file.readAll())); })) << name.toStdString();
    }
}

} // namespace
