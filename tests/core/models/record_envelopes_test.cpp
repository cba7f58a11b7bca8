#include "core/models/record_envelopes.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

LocalRecordEnvelope envelope(const char* title)
{
    LocalRecordEnvelope e;
    e.record.id = QUuid::createUuid();
    e.record.title = QString::fromUtf8(title);
    return e;
}

RecordEnvelopes three() { return RecordEnvelopes{envelope("a"), envelope("b"), envelope("c")}; }

} // namespace

// A copy shares every record; whichever copy changes a record changes its
// own copy of that one record, and the other copy still reads the old one.
TEST(RecordEnvelopes, ACopyChangesOnlyTheRecordItEdits)
{
    struct Case {
        const char* name;
        void (*change)(RecordEnvelopes&);
        std::size_t changed;
    };
    const Case cases[] = {
        {"edited", [](RecordEnvelopes& r) { r.edit(1).record.title = "changed"; }, 1},
        {"set", [](RecordEnvelopes& r) { r.set(2, envelope("changed")); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordEnvelopes original = three();
        RecordEnvelopes copy = original;
        c.change(copy);
        EXPECT_EQ(copy[c.changed].record.title, "changed");
        EXPECT_NE(original[c.changed].record.title, "changed");
        EXPECT_NE(&copy[c.changed], &original[c.changed]);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i != c.changed) {
                EXPECT_EQ(&copy[i], &original[i]) << i;
            }
        }
        EXPECT_NE(copy, original);
    }
}

// Reading never copies, and a record no other list holds is changed where
// it is.
TEST(RecordEnvelopes, AnUnsharedRecordIsChangedInPlaceAndReadsNeverCopy)
{
    RecordEnvelopes records = three();
    const LocalRecordEnvelope* first = &records[0];
    records.edit(0).record.title = "changed";
    records.set(0, envelope("set"));
    EXPECT_EQ(&records[0], first);
    EXPECT_EQ(records[0].record.title, "set");

    const RecordEnvelopes copy = records;
    for (const LocalRecordEnvelope& e : records)
        (void)e;
    EXPECT_NE(std::find_if(records.begin(), records.end(), [](const auto& e) { return e.record.title == "c"; }),
              records.end());
    EXPECT_EQ(&records[0], &copy[0]);
    EXPECT_EQ(&records.back(), &copy.back());
}

// Removing from a copy leaves the other whole; equality reads the records.
TEST(RecordEnvelopes, RemovalAndEquality)
{
    const RecordEnvelopes original = three();
    RecordEnvelopes copy = original;
    EXPECT_EQ(copy.removeIf([](const LocalRecordEnvelope& e) { return e.record.title != "b"; }, 1), 1u);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[1].record.title, "b");
    EXPECT_EQ(original.size(), 3u);

    RecordEnvelopes equal(original.toVector());
    EXPECT_NE(&equal[0], &original[0]);
    EXPECT_EQ(equal, original);
    equal.edit(2).record.title = "other";
    EXPECT_NE(equal, original);
}

// Looking up IDs reads the keys held beside the records; a record whose ID
// was changed through edit() is found by its new ID only, before and after
// the list changes again.
TEST(RecordEnvelopes, LookupsFollowAnIDChangedThroughAnEdit)
{
    RecordEnvelopes records = three();
    records.push_back(records[1]); // held twice: the first is found
    const QUuid a = records[0].record.id, b = records[1].record.id, c = records[2].record.id;
    EXPECT_EQ(records.indexOf(b), 1u);
    EXPECT_EQ(records.indexOf(b, 2), 3u);
    EXPECT_EQ(records.indexOf(QUuid::createUuid()), records.size());

    const QUuid renamed = QUuid::createUuid();
    records.edit(2).record.id = renamed;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "just edited" : "after another change");
        EXPECT_EQ(records.indexOf(renamed), 2u);
        EXPECT_EQ(records.indexOf(c), records.size());
        std::vector<QUuid> wanted{renamed, c, a, b};
        EXPECT_EQ(records.indicesOf(wanted), (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_EQ(wanted, std::vector<QUuid>{c});
        records.push_back(envelope("d"));
    }
}
