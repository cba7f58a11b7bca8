// A signed-in capture's record is made from its draft directly; it must be
// the record the older way made, through a local capture, whatever the
// draft holds.

#include "core/models/cloud_record.h"
#include "core/models/orlin_error.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

using namespace tt;

// Each case alters the same starting draft, then sends it both ways: straight through fromDraft,
// and through makeCapture followed by fromCapture. Comparing whole records means a rule applied on
// one way only shows up as a difference.
TEST(RecordFromDraft, IsTheRecordOfTheCaptureTheDraftMakes)
{
    // Both ways get the same id, owner and time, so a difference can come only from how the draft
    // is treated.
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2c53-3a8e-4d0e-9a43-8c1f3e1d2b7a}"));
    const QUuid owner = QUuid::fromString(QStringLiteral("{0d7b3f26-5b44-4c55-8e3e-2f6a9d4c1e10}"));
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone::utc());
    const QDateTime due = now.addDays(2);
    struct Case {
        const char* what;
        // A std::function and not a plain function pointer, because some cases capture `due`.
        std::function<void(CaptureDraft&)> given;
    };
    const Case cases[] = {
        {"a plain task", [](CaptureDraft&) {}},
        {"a task with a due date and a priority",
         [&](CaptureDraft& d) {
             d.dueDate = due;
             d.priority = TaskPriority::high;
         }},
        {"a bookmark loses its due date and priority",
         [&](CaptureDraft& d) {
             d.type = CaptureType::bookmark;
             d.dueDate = due;
             d.priority = TaskPriority::low;
         }},
        {"texts to trim and a title past its limit",
         [](CaptureDraft& d) {
             // Still five characters over the limit once the blanks around it are trimmed, so
             // trimming alone cannot make it fit.
             d.title = QStringLiteral("  ") + QString(CaptureDraft::kTitleCharacterLimit + 5, u'x') + QStringLiteral("\n");
             d.body = QStringLiteral("\n body \t");
         }},
        {"tags blank, repeated in any case and spelling, and too many",
         [](CaptureDraft& d) {
             // The last two spellings of the word are the same text in composed and decomposed
             // Unicode form.
             d.tags = {QStringLiteral(" Alpha "), QString(), QStringLiteral("alpha"), QStringLiteral("caf\u00e9"),
                       QStringLiteral("cafe\u0301"), QStringLiteral("  ")};
             // Three more distinct tags than the limit, so the list is too long even after blanks
             // and repeats are dropped.
             for (int i = 0; i < int(CaptureDraft::kTagLimit) + 3; ++i) {
                 d.tags.append(QStringLiteral("t%1").arg(i));
             }
         }},
        {"labels repeated and out of order", [](CaptureDraft& d) { d.labels = {RecordLabel::work, RecordLabel::personal, RecordLabel::work}; }},
        {"a source with an address",
         [](CaptureDraft& d) {
             d.source.applicationName = QStringLiteral("Firefox");
             d.source.bundleIdentifier = QStringLiteral("org.mozilla.firefox");
             d.source.processIdentifier = 4242;
             d.source.sourceURL = Url::parse(QStringLiteral("https://example.org/a"));
         }},
    };
    for (const Case& c : cases) {
        CaptureDraft draft;
        draft.title = QStringLiteral("Write the report");
        draft.source.applicationName = QStringLiteral("Kate");
        c.given(draft);
        CloudRecord before = CloudRecord::fromCapture(draft.makeCapture(id, now), owner);
        // Labels are set separately on the capture's record, in label order, so fromDraft must put
        // them in that order itself.
        before.labels = inLabelOrder(draft.labels);
        EXPECT_EQ(CloudRecord::fromDraft(draft, id, now, owner), before) << c.what;
    }
    // A title of nothing but white space must be refused with an exception, not stored as an empty
    // title.
    CaptureDraft blank;
    blank.title = QStringLiteral(" \n ");
    EXPECT_THROW(CloudRecord::fromDraft(blank, id, now, owner), OrlinError);
}
