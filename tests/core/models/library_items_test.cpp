/*
 * Checks how list items and the updates made from them normalise their input. Items keep their
 * texts as given, whereas updates trim them; both drop notes, due date and priority for a bookmark
 * and put labels in a fixed order without repeats. An update built from an item leaves that item
 * unchanged. Task IDs are worked out from the hex digits of the item's id.
 */
#include "core/models/library_items.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

const QDateTime kDue = QDateTime::fromString(QStringLiteral("2026-03-02T09:00:00Z"), Qt::ISODate);

// The spaces around title and source make any trimming visible. Due date and priority are passed
// for bookmarks too, so that a test can see make discard them.
NotionListItem item(CaptureType type, QString notes = QStringLiteral("n"), std::vector<RecordLabel> labels = {})
{
    return NotionListItem::make(QStringLiteral("page-1"), Url::parse(QStringLiteral("https://www.notion.so/p")), type,
                                QStringLiteral(" Title "), QStringLiteral(" src "), std::move(notes), kDue,
                                TaskPriority::high, TaskProgress::working, std::move(labels), true, kDue, kDue);
}

} // namespace

TEST(TaskID, takesTheLastEightHexDigitsUpperCasedAndPadded)
{
    // Characters that are not hex digits are skipped, the last eight digits are kept, and zeros
    // fill up the left: "ab-12" leaves AB12 and gives 0000AB12.
    const struct {
        const char* id;
        const char* expected;
    } cases[] = {
        {"1c2b3a4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "TACK-2A3B4C5D"},
        {"1C2B3A4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D", "TACK-2A3B4C5D"},
        {"ab-12", "TACK-0000AB12"},
        {"page-9", "TACK-00000AE9"}, // the a and e of "page" are hex digits
        {"", "TACK-00000000"},
        {"xyz", "TACK-00000000"},
        {"12345678", "TACK-12345678"},
        {"\xef\xbc\xa1" "1", "TACK-00000001"}, // a full-width A is not a hex digit
        {"a\xcc\x81" "b", "TACK-0000000B"},      // an a with a combining accent is not a hex digit
    };
    for (const auto& c : cases) {
        NotionListItem i;
        // Decoding as UTF-8 turns the escapes into real characters. In the last row a plain a is
        // followed by a separate accent, so the id must be read by whole characters: taking single
        // code units would accept that a and give 000000AB instead of 0000000B.
        i.id = QString::fromUtf8(c.id);
        EXPECT_EQ(i.taskID(), QLatin1String(c.expected)) << c.id;
    }
}

TEST(NotionListItem, bookmarkDropsTaskFieldsButKeepsProgressAndTexts)
{
    const NotionListItem bookmark = item(CaptureType::bookmark);
    EXPECT_EQ(bookmark.notes, QString());
    // The helper did pass kDue and high, so the empty values here come from make and not from
    // missing input.
    EXPECT_FALSE(bookmark.dueDate);
    EXPECT_FALSE(bookmark.priority);
    EXPECT_EQ(bookmark.progress, TaskProgress::working);
    EXPECT_EQ(bookmark.title, QStringLiteral(" Title ")); // items store their texts unchanged
    EXPECT_EQ(bookmark.source, QStringLiteral(" src "));
    EXPECT_TRUE(bookmark.isDone);
    EXPECT_EQ(bookmark.createdAt, kDue);

    const NotionListItem task = item(CaptureType::task, QStringLiteral(" n "));
    EXPECT_EQ(task.notes, QStringLiteral(" n "));
    // Comparing an optional with a plain value is true only if it holds that value, so this also
    // proves the date is present.
    EXPECT_EQ(task.dueDate, kDue);
    EXPECT_EQ(task.priority, TaskPriority::high);
}

TEST(NotionListItem, labelsAreDistinctInLabelOrder)
{
    // Work comes first in the input but last in the result: the order is that of the label values,
    // not of first appearance. Vector equality depends on order, so a fixed order lets items with
    // the same labels compare equal.
    EXPECT_EQ(item(CaptureType::task, {}, {RecordLabel::work, RecordLabel::personal, RecordLabel::work}).labels,
              (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));
    EXPECT_TRUE(item(CaptureType::task).labels.empty());
}

TEST(RecordDetailsUpdate, trimsTitleSourceAndTaskNotes)
{
    // Spaces, tabs and line breaks go from both ends, but the space inside "s x" has to stay.
    const auto task = RecordDetailsUpdate::make(CaptureType::task, QStringLiteral("  Plan \n"), QStringLiteral("\t s x \n"),
                                                QStringLiteral("\n a \n"), kDue, TaskPriority::low,
                                                TaskProgress::waiting, {RecordLabel::work, RecordLabel::personal});
    EXPECT_EQ(task.title, QStringLiteral("Plan"));
    EXPECT_EQ(task.source, QStringLiteral("s x"));
    EXPECT_EQ(task.notes, QStringLiteral("a"));
    EXPECT_EQ(task.dueDate, kDue);
    EXPECT_EQ(task.priority, TaskPriority::low);
    EXPECT_EQ(task.labels, (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));

    // Progress is the one task-like value a bookmark keeps, here failed; the notes, date and
    // priority passed beside it are dropped.
    const auto bookmark = RecordDetailsUpdate::make(CaptureType::bookmark, QStringLiteral("B"), {},
                                                    QStringLiteral("notes"), kDue, TaskPriority::low,
                                                    TaskProgress::failed, {});
    EXPECT_EQ(bookmark.notes, QString());
    EXPECT_FALSE(bookmark.dueDate);
    EXPECT_FALSE(bookmark.priority);
    EXPECT_EQ(bookmark.progress, TaskProgress::failed);

    // A blank title is not rejected here; the caller decides.
    EXPECT_EQ(RecordDetailsUpdate::make(CaptureType::task, QStringLiteral(" \n"), {}, {}, {}, {}, TaskProgress::notStarted, {})
                  .title,
              QString());
}

TEST(RecordDetailsUpdate, fromItemTrimsTheCopyNotTheItem)
{
    const NotionListItem task = item(CaptureType::task, QStringLiteral(" n "), {RecordLabel::work});
    const auto update = RecordDetailsUpdate::fromItem(task);
    EXPECT_EQ(update.notes, QStringLiteral("n"));
    EXPECT_EQ(task.notes, QStringLiteral(" n "));
    EXPECT_EQ(update.title, QStringLiteral("Title"));
    EXPECT_EQ(update.source, QStringLiteral("src"));
    EXPECT_EQ(update.labels, std::vector<RecordLabel>{RecordLabel::work});

    // The item lost its notes, date and priority when it was made, so what matters here is that
    // type and progress carry over.
    const auto fromBookmark = RecordDetailsUpdate::fromItem(item(CaptureType::bookmark));
    EXPECT_EQ(fromBookmark.progress, TaskProgress::working);
    EXPECT_EQ(fromBookmark.type, CaptureType::bookmark);
}
