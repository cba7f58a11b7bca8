/*
 * Pins the order in which NotionListItemOrdering returns list items, for each NotionListItemSort
 * case and for the separate ordering of tasks by priority and due date. The ordering tests build a
 * list, sort it and compare the ids that come back. The item helper uses one text as both id and
 * title, which is why ids can stand for titles. Inputs set ties and undated items apart from each
 * other, so the rule that orders them shows in the result.
 */
#include "core/library/list_orderings.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <gtest/gtest.h>

namespace tt {
namespace {

// Text that does not parse gives an invalid QDateTime and no error, so the literals must be
// well-formed. Their trailing Z makes them UTC, independent of the machine's time zone.
QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// The title goes in twice, as the id and as the title, so titles within one list must differ to be
// told apart. Dates and priority are absent unless given, which lets a test set only what its rule
// depends on.
NotionListItem item(const QString& title, std::optional<TaskPriority> priority = std::nullopt,
                    std::optional<QDateTime> due = std::nullopt, std::optional<QDateTime> created = std::nullopt,
                    CaptureType type = CaptureType::task)
{
    return NotionListItem::make(title, std::nullopt, type, title, "", "", due, priority, TaskProgress::notStarted, {},
                                false, created, std::nullopt);
}

// Reads the id, not the title, because the name test has titles that are equal apart from case.
QStringList titles(const std::vector<NotionListItem>& items)
{
    QStringList result;
    for (const auto& i : items) {
        result << i.id;
    }
    return result;
}

QStringList sortedTitles(const std::vector<NotionListItem>& items, NotionListItemSort sort)
{
    return titles(NotionListItemOrdering::sorted(items, sort));
}

TEST(NotionListItemSort, CasesRawValuesAndNames)
{
    // allCases must return the cases in this order; the raw and display names below are matched to
    // it by index.
    const std::vector<NotionListItemSort> expected{NotionListItemSort::newest, NotionListItemSort::name,
                                                   NotionListItemSort::priority, NotionListItemSort::dueDate};
    EXPECT_EQ(allCases<NotionListItemSort>(), expected);
    const QStringList raw{"newest", "name", "priority", "dueDate"};
    const QStringList names{"Newest", "Name", "Priority", "Due Date"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(expected[i]), raw[qsizetype(i)]);
        EXPECT_EQ(displayName(expected[i]), names[qsizetype(i)]);
        EXPECT_EQ(enumFromRaw<NotionListItemSort>(raw[qsizetype(i)]), expected[i]);
        // An enum value hashes like its raw text, so the seed has to reach the text hash
        // unchanged.
        EXPECT_EQ(qHash(expected[i], 7), qHash(raw[qsizetype(i)], 7));
    }
    // Lookup is exact: a display name, another letter case, an added space or an empty text gives
    // no value.
    for (const char* other : {"Newest", "due date", "duedate", "", " name"}) {
        EXPECT_FALSE(enumFromRaw<NotionListItemSort>(QString::fromLatin1(other)).has_value()) << other;
    }
}

TEST(NotionListItemOrdering, EmptyAndSingleLists)
{
    for (const auto sort : allCases<NotionListItemSort>()) {
        EXPECT_TRUE(NotionListItemOrdering::sorted({}, sort).empty());
        EXPECT_EQ(sortedTitles({item("only")}, sort), QStringList{"only"});
    }
    EXPECT_TRUE(NotionListItemOrdering::tasksByPriorityAndDueDate({}).empty());
    EXPECT_EQ(titles(NotionListItemOrdering::tasksByPriorityAndDueDate({item("only")})), QStringList{"only"});
}

TEST(NotionListItemOrdering, Newest)
{
    // The two newest dates differ by 100 ms. Items with equal dates keep their input order, and so
    // do the undated ones, which go last.
    const std::vector<NotionListItem> items{
        item("undated 1"),
        item("old", std::nullopt, std::nullopt, at("2026-01-01T00:00:00Z")),
        item("tie 1", std::nullopt, std::nullopt, at("2026-02-01T00:00:00Z")),
        item("undated 2"),
        item("new", std::nullopt, std::nullopt, at("2026-03-01T00:00:00.500Z")),
        item("tie 2", std::nullopt, std::nullopt, at("2026-02-01T00:00:00Z")),
        item("new by a fraction less", std::nullopt, std::nullopt, at("2026-03-01T00:00:00.400Z")),
    };
    EXPECT_EQ(sortedTitles(items, NotionListItemSort::newest),
              (QStringList{"new", "new by a fraction less", "tie 1", "tie 2", "old", "undated 1", "undated 2"}));
}

TEST(NotionListItemOrdering, NameIgnoresCaseReadsNumbersAndFallsBackToNewest)
{
    // Digits count as numbers, giving 2, 9, 10 where plain text order would put 10 first. The last
    // two reports differ only in case and count as equal, so the newer one leads although it comes
    // later in the input.
    const std::vector<NotionListItem> items{
        NotionListItem::make("a", {}, CaptureType::task, "item 10", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, {}, {}),
        NotionListItem::make("b", {}, CaptureType::task, "Item 2", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, {}, {}),
        NotionListItem::make("c", {}, CaptureType::task, "banana", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, {}, {}),
        NotionListItem::make("d", {}, CaptureType::task, "Apple", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, {}, {}),
        NotionListItem::make("e old", {}, CaptureType::task, "report", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, at("2026-01-01T00:00:00Z"), {}),
        NotionListItem::make("f new", {}, CaptureType::task, "Report", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, at("2026-02-01T00:00:00Z"), {}),
        NotionListItem::make("g", {}, CaptureType::task, "Item 9", "", "", {}, {}, TaskProgress::notStarted, {},
                             false, {}, {}),
    };
    const QStringList expected{"d", "c", "b", "g", "a", "f new", "e old"};
    // A default-constructed QLocale copies the current default. That default is process-wide, so
    // it is put back after the loop, or later tests would run under the last locale tried. A
    // failed EXPECT does not leave the function, so the restore still runs.
    const QLocale saved;
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                                  QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        EXPECT_EQ(sortedTitles(items, NotionListItemSort::name), expected);
    }
    QLocale::setDefault(saved);
}

TEST(NotionListItemOrdering, PriorityThenDueDateThenNewestThenPosition)
{
    // Pads the day to two digits, so 3 becomes 2026-03-03T09:00:00Z. The temporary from toLatin1
    // lives until at has returned.
    const auto march = [](int day) {
        return at(QStringLiteral("2026-03-%1T09:00:00Z").arg(day, 2, 10, QChar(u'0')).toLatin1());
    };
    const std::vector<NotionListItem> items{
        item("none", std::nullopt),
        item("low", TaskPriority::low),
        item("high undated old", TaskPriority::high, std::nullopt, march(1)),
        item("high due 9", TaskPriority::high, march(9)),
        item("high undated new", TaskPriority::high, std::nullopt, march(2)),
        item("medium", TaskPriority::medium),
        item("high due 3", TaskPriority::high, march(3)),
        item("high undated no date A", TaskPriority::high),
        item("high undated no date B", TaskPriority::high),
        item("bookmark", std::nullopt, std::nullopt, std::nullopt, CaptureType::bookmark),
    };
    // Within high priority the dated items lead, day 3 before day 9. The undated ones follow by
    // creation, day 2 before day 1, and A and B, which have neither date, keep their input order.
    // Items without a priority come after low.
    EXPECT_EQ(sortedTitles(items, NotionListItemSort::priority),
              (QStringList{"high due 3", "high due 9", "high undated new", "high undated old",
                           "high undated no date A", "high undated no date B", "medium", "low", "none",
                           "bookmark"}));
}

TEST(NotionListItemOrdering, DueDateWithUndatedLastNewestFirst)
{
    const std::vector<NotionListItem> items{
        item("undated old", std::nullopt, std::nullopt, at("2026-01-01T00:00:00Z")),
        item("due later", TaskPriority::high, at("2026-03-10T00:00:00Z")),
        item("undated new", std::nullopt, std::nullopt, at("2026-02-01T00:00:00Z")),
        item("due same, older", std::nullopt, at("2026-03-05T00:00:00Z"), at("2026-01-01T00:00:00Z")),
        item("due same, newer", std::nullopt, at("2026-03-05T00:00:00Z"), at("2026-01-02T00:00:00Z")),
        item("due earliest", TaskPriority::low, at("2026-03-01T00:00:00Z")),
    };
    // The two items due on 5 March are split by creation date, newer first, against their input
    // order. High priority does not move the item due on 10 March forward.
    EXPECT_EQ(sortedTitles(items, NotionListItemSort::dueDate),
              (QStringList{"due earliest", "due same, newer", "due same, older", "due later", "undated new",
                           "undated old"}));
}

TEST(NotionListItemOrdering, TasksByPriorityAndDueDateKeepInputOrderOnTies)
{
    const QDateTime due = at("2026-03-05T00:00:00Z");
    const std::vector<NotionListItem> items{
        item("bookmark", std::nullopt, std::nullopt, std::nullopt, CaptureType::bookmark),
        item("medium same due, old", TaskPriority::medium, due, at("2026-01-01T00:00:00Z")),
        item("none", std::nullopt, std::nullopt, at("2026-03-01T00:00:00Z")),
        item("medium same due, new", TaskPriority::medium, due, at("2026-02-01T00:00:00Z")),
        item("medium undated, new", TaskPriority::medium, std::nullopt, at("2026-02-01T00:00:00Z")),
        item("medium due earlier", TaskPriority::medium, due.addDays(-1)),
        item("high undated", TaskPriority::high),
    };
    // Creation dates play no part here, unlike in sorted: the old medium item stays ahead of the
    // new one with the same due date, and the bookmark ahead of the item without priority, because
    // the input has them that way round.
    EXPECT_EQ(titles(NotionListItemOrdering::tasksByPriorityAndDueDate(items)),
              (QStringList{"high undated", "medium due earlier", "medium same due, old", "medium same due, new",
                           "medium undated, new", "bookmark", "none"}));
}

} // namespace
} // namespace tt
