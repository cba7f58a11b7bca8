/*
 * Checks how CapturePreparation::prepare turns a selection outcome into a draft and an optional
 * notice. A failed or blank selection gives a blank default draft plus a notice; real text gives a
 * title, a body and no notice. The cases share source(), whose value goes in with the outcome and
 * is expected back in the draft. The last tests cover equality of outcomes and prepared captures,
 * and the exact raw names of failure reasons.
 */
#include "core/models/capture_preparation.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// The default process identifier matters: expectBlankDefaultDraft compares with source(), so an
// outcome checked there has to be built with the default too.
SourceContext source(qint32 pid = 7)
{
    SourceContext s;
    s.applicationName = QStringLiteral("Safari");
    s.bundleIdentifier = QStringLiteral("com.apple.Safari");
    s.processIdentifier = pid;
    s.sourceURL = Url::parse(QStringLiteral("https://example.com/page?x=1"));
    return s;
}

void expectBlankDefaultDraft(const CaptureDraft& d)
{
    EXPECT_EQ(d.title, QString());
    EXPECT_EQ(d.body, QString());
    EXPECT_EQ(d.type, CaptureType::task);
    EXPECT_FALSE(d.dueDate);
    EXPECT_EQ(d.priority, TaskPriority::medium);
    EXPECT_TRUE(d.tags.isEmpty());
    EXPECT_EQ(d.labels, std::vector<RecordLabel>{RecordLabel::work});
    EXPECT_EQ(d.source, source());
}

} // namespace

TEST(CapturePreparation, unavailableOutcomesBecomeTheirNotice)
{
    const struct {
        SelectionFailureReason reason;
        CapturePreparationNotice notice;
        const char* message;
    } cases[] = {
        {SelectionFailureReason::permissionDenied, CapturePreparationNotice::permissionDenied,
         "TackTrove needs Accessibility access to read the selection. You can still type or paste explicitly."},
        {SelectionFailureReason::noSelection, CapturePreparationNotice::noSelection,
         "No selected text was available. Type content or choose Paste."},
        {SelectionFailureReason::unsupported, CapturePreparationNotice::unsupported,
         "This app did not expose its selected text. Type content or choose Paste."},
        {SelectionFailureReason::sourceUnresponsive, CapturePreparationNotice::sourceUnresponsive,
         "The source app did not respond. Try again, type content, or choose Paste."},
    };
    for (const auto& c : cases) {
        const PreparedCapture prepared = CapturePreparation::prepare(SelectionOutcome::unavailable(c.reason, source()));
        EXPECT_EQ(prepared.notice, c.notice);
        // The wording is pinned as well, so a change to one of these messages has to be made in
        // the table above.
        EXPECT_EQ(message(c.notice), QString::fromUtf8(c.message));
        expectBlankDefaultDraft(prepared.draft);
    }
}

TEST(CapturePreparation, blankSelectionIsNoSelection)
{
    const PreparedCapture prepared = CapturePreparation::prepare(SelectionOutcome::success(QStringLiteral(" \n\t\r\n "), source()));
    EXPECT_EQ(prepared.notice, CapturePreparationNotice::noSelection);
    expectBlankDefaultDraft(prepared.draft);
}

TEST(CapturePreparation, selectedTextFillsTitleAndBody)
{
    // The blank lines at the start are skipped, so the title comes from the third line, trimmed at
    // both ends. The body loses only its outer white space: the two spaces after "First line"
    // stay, because they are inside the text.
    const QString text = QStringLiteral("\n \n  First line  \nsecond line\n\n");
    const PreparedCapture prepared = CapturePreparation::prepare(SelectionOutcome::success(text, source()));
    EXPECT_FALSE(prepared.notice);
    EXPECT_EQ(prepared.draft.title, QStringLiteral("First line"));
    EXPECT_EQ(prepared.draft.body, QStringLiteral("First line  \nsecond line"));
    EXPECT_EQ(prepared.draft.source, source());
    EXPECT_EQ(prepared.draft.priority, TaskPriority::medium);
    EXPECT_EQ(prepared.draft.labels, std::vector<RecordLabel>{RecordLabel::work});

    // The title is cut to 120 characters while the body is kept whole: 300 letters, one line break
    // and the 4 letters of "more" make 305.
    const PreparedCapture longLine =
        CapturePreparation::prepare(SelectionOutcome::success(QString(300, u'q') + QStringLiteral("\nmore"), source()));
    EXPECT_EQ(longLine.draft.title, QString(120, u'q'));
    EXPECT_EQ(longLine.draft.body.size(), 305);
}

TEST(SelectionOutcome, equalityComparesCaseAndPayload)
{
    EXPECT_EQ(SelectionOutcome::success("a", source()), SelectionOutcome::success("a", source()));
    EXPECT_NE(SelectionOutcome::success("a", source(1)), SelectionOutcome::success("a", source(2)));
    EXPECT_NE(SelectionOutcome::success("a", source()), SelectionOutcome::success("a ", source()));
    EXPECT_NE(SelectionOutcome::unavailable(SelectionFailureReason::noSelection, source()),
              SelectionOutcome::unavailable(SelectionFailureReason::unsupported, source()));
    // An empty success stays distinct from a noSelection failure as an outcome, even though
    // prepare answers blank text with the noSelection notice.
    EXPECT_NE(SelectionOutcome::success("", source()),
              SelectionOutcome::unavailable(SelectionFailureReason::noSelection, source()));
    EXPECT_EQ(SelectionOutcome::unavailable(SelectionFailureReason::noSelection, source()).source(), source());
}

TEST(SelectionFailureReason, rawValuesAreExact)
{
    EXPECT_EQ(enumFromRaw<SelectionFailureReason>(u"noSelection"), SelectionFailureReason::noSelection);
    EXPECT_FALSE(enumFromRaw<SelectionFailureReason>(u"NOSELECTION"));
    EXPECT_EQ(rawValue(SelectionFailureReason::sourceUnresponsive), QStringLiteral("sourceUnresponsive"));
}

TEST(PreparedCapture, equalityIncludesTheNotice)
{
    const PreparedCapture a = CapturePreparation::prepare(SelectionOutcome::success("x", source()));
    PreparedCapture b = a;
    EXPECT_EQ(a, b);
    // Only the notice is changed on the copy, so the inequality can come from nothing else.
    b.notice = CapturePreparationNotice::noSelection;
    EXPECT_NE(a, b);
}
