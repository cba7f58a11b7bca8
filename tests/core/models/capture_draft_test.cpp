/*
 * Checks how makeCapture turns a CaptureDraft into a Capture, and the two static helpers that
 * derive a title and tags from text. The id and time are passed in, so results are fixed and can
 * be compared field by field. Titles are trimmed first and cut second, and limits count
 * user-perceived characters, not UTF-16 units. A blank title raises OrlinError, while an overlong
 * title, repeated tags or a bookmark's due date are cut or dropped without an error.
 */
#include "core/models/capture_draft.h"
#include "core/models/orlin_error.h"
#include "core/text/text.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T09:30:00Z"), Qt::ISODate);
const QUuid kID = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

// The body is not blank and dates, priority, tags and labels are unset, so a test changes only the
// fields it is about.
CaptureDraft draft(QString title, CaptureType type = CaptureType::task)
{
    return CaptureDraft{std::move(title), QStringLiteral("body"), type, SourceContext::unknown(), std::nullopt,
                        std::nullopt, {}, {}};
}

QString repeated(const QString& piece, int times)
{
    QString s;
    for (int i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

// Takes four UTF-16 units, so a cut by QString length could split it.
const QString kFlag = QStringLiteral("\U0001F1EB\U0001F1F7"); // two regional indicators, one character

} // namespace

TEST(CaptureDraft, blankTitleIsRejectedWithInvalidTitle)
{
    // A null text, plain blanks, and a mix with a no-break space and a line separator, which a
    // check for ASCII blanks alone would miss.
    for (const QString& title : {QString(), QStringLiteral("   \n"), QStringLiteral("\t\u00a0\u2028\r\n")}) {
        CaptureDraft d = draft(title);
        d.body = QStringLiteral("content");
        // Kept to show that a refused call leaves the draft unchanged.
        const CaptureDraft before = d;
        try {
            d.makeCapture(kID, kNow);
            // Reached only when nothing was thrown. An exception of another type gets past the
            // catch and fails the test as well.
            ADD_FAILURE() << "accepted a blank title";
        } catch (const OrlinError& error) {
            EXPECT_EQ(error, OrlinError::invalidTitle());
        }
        EXPECT_EQ(d, before);
    }
}

TEST(CaptureDraft, titleIsTrimmedThenCutToTwoThousandCharacters)
{
    // Leaves room for exactly one more character, so whatever follows sits on the limit.
    const QString a1999 = repeated(QStringLiteral("a"), 1999);
    // In the second case 2500 letters remain after trimming and 2000 are kept; cutting first would
    // count the leading space and keep 1999. In the third the cut ends in a space, so there is no
    // second trim.
    const struct {
        QString title;
        QString expected;
        const char* why;
    } cases[] = {
        {QStringLiteral("  Hello \n"), QStringLiteral("Hello"), "trimmed"},
        {QStringLiteral(" ") + repeated("b", 2500) + QStringLiteral(" "), repeated("b", 2000), "cut after trimming"},
        {QStringLiteral("\n") + a1999 + QStringLiteral(" tail"), a1999 + QStringLiteral(" "),
         "a blank at the limit stays"},
        {a1999 + kFlag + QStringLiteral("zz"), a1999 + kFlag, "flag emoji across the limit kept whole"},
        {a1999 + QStringLiteral("e\u0301\u0327x"), a1999 + QStringLiteral("e\u0301\u0327"),
         "combining marks across the limit kept whole"},
        {repeated(kFlag, 2001), repeated(kFlag, 2000), "every character a flag"},
        {a1999 + QStringLiteral("\r\nx"), a1999 + QStringLiteral("\r\n"), "CR LF is one character"},
        {repeated("c", 2000), repeated("c", 2000), "exactly at the limit"},
    };
    for (const auto& c : cases) {
        const Capture capture = draft(c.title).makeCapture(kID, kNow);
        EXPECT_EQ(capture.title, c.expected) << c.why;
        // Counts in the unit of the limit; 2000 flags have a QString size of 8000.
        EXPECT_LE(text::characterCount(capture.title), 2000) << c.why;
    }
}

TEST(CaptureDraft, tagsAreTrimmedDeduplicatedIgnoringCaseAndLimited)
{
    // Tags are compared without regard to case or to composed and decomposed accents, but the
    // first spelling, trimmed, is the one kept. The sigma case needs case folding: lower-casing a
    // capital sigma on its own gives the ordinary small letter, not the final form in the other
    // word.
    const struct {
        QStringList tags;
        QStringList expected;
        const char* why;
    } cases[] = {
        {{" alpha ", "Alpha", "", "beta", "  "}, {"alpha", "beta"}, "trim, blanks, case repeats"},
        {{"Beta", "beta"}, {"Beta"}, "first spelling wins"},
        {{"Work", "\nwork\t", "WORK"}, {"Work"}, "repeat after trimming"},
        {{QStringLiteral("caf\u00e9"), QStringLiteral("CAFE\u0301")}, {QStringLiteral("caf\u00e9")},
         "canonically equal spellings are one tag"},
        {{QStringLiteral("\u03a3\u03bf\u03c6"), QStringLiteral("\u03c3\u03bf\u03c6")}, {QStringLiteral("\u03a3\u03bf\u03c6")},
         "non-Latin letter case"},
        {{" a b "}, {"a b"}, "inner spaces stay"},
        {{QStringLiteral("\u039f\u0394\u039f\u03a3"), QStringLiteral("\u03bf\u03b4\u03bf\u03c2")},
         {QStringLiteral("\u039f\u0394\u039f\u03a3")}, "a word-final capital sigma matches the final small sigma"},
    };
    for (const auto& c : cases) {
        CaptureDraft d = draft(QStringLiteral("t"));
        d.tags = c.tags;
        EXPECT_EQ(d.makeCapture(kID, kNow).tags, c.expected) << c.why;
    }

    CaptureDraft many = draft(QStringLiteral("t"));
    QStringList sameWord;
    for (int i = 0; i < 150; ++i) {
        many.tags << QStringLiteral("tag%1").arg(i);
        QString word = QStringLiteral("word");
        // Odd turns give wOrd or worD and even ones WORD, so the 150 entries are spellings of one
        // tag.
        word[i % 4] = word[i % 4].toUpper();
        sameWord << (i % 2 ? word : word.toUpper());
    }
    const QStringList kept = many.makeCapture(kID, kNow).tags;
    // Stops on a wrong size, as front and back need a non-empty list.
    ASSERT_EQ(kept.size(), 100);
    EXPECT_EQ(kept.front(), QStringLiteral("tag0"));
    EXPECT_EQ(kept.back(), QStringLiteral("tag99"));

    // Repeats are removed before the limit is applied.
    CaptureDraft repeats = draft(QStringLiteral("t"));
    repeats.tags = sameWord;
    EXPECT_EQ(repeats.makeCapture(kID, kNow).tags.size(), 1);
    // Taking the first 100 entries before removing repeats would lose "last", which stands at
    // place 121.
    repeats.tags = QStringList(120, QStringLiteral("dup")) + QStringList{QStringLiteral("last")};
    EXPECT_EQ(repeats.makeCapture(kID, kNow).tags, (QStringList{"dup", "last"}));
}

TEST(CaptureDraft, buildsAPendingCaptureWithBookmarkRulesAndOrderedLabels)
{
    const QDateTime due = kNow.addDays(2);
    CaptureDraft bookmark = draft(QStringLiteral("B"), CaptureType::bookmark);
    bookmark.dueDate = due;
    bookmark.priority = TaskPriority::high;
    bookmark.body = QStringLiteral("\n  keep inner\n\nlines  \n");
    // Out of order and with a repeat; the capture holds each label once, personal before work.
    bookmark.labels = {RecordLabel::work, RecordLabel::personal, RecordLabel::work};
    SourceContext src;
    src.applicationName = QStringLiteral("Safari");
    src.sourceURL = Url::parse(QStringLiteral("https://example.com/"));
    src.processIdentifier = 9;
    bookmark.source = src;

    const Capture c = bookmark.makeCapture(kID, kNow);
    EXPECT_EQ(c.id, kID);
    // A bookmark loses the due date and priority set above, while the task below keeps its own.
    EXPECT_FALSE(c.dueDate);
    EXPECT_FALSE(c.priority);
    EXPECT_EQ(c.body, QStringLiteral("keep inner\n\nlines"));
    EXPECT_EQ(c.source, src);
    EXPECT_EQ(c.type, CaptureType::bookmark);
    EXPECT_EQ(c.createdAt, kNow);
    EXPECT_EQ(c.updatedAt, kNow);
    EXPECT_EQ(c.delivery, DeliveryState::pending);
    EXPECT_TRUE(c.attempts.empty());
    EXPECT_FALSE(c.remotePageID);
    EXPECT_FALSE(c.remotePageURL);
    EXPECT_EQ(c.labels, (std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work}));

    CaptureDraft task = draft(QStringLiteral("T"));
    task.priority = TaskPriority::low;
    task.body = QStringLiteral(" \n ");
    const Capture t = task.makeCapture(kID, kNow);
    EXPECT_FALSE(t.dueDate);
    EXPECT_EQ(t.priority, TaskPriority::low);
    // Blank text trims to nothing and, unlike a blank title, raises no error.
    EXPECT_EQ(t.body, QString()); // an empty body is accepted
    // The optional has to be present before it is read; it holds an empty list even though the
    // draft has no labels.
    ASSERT_TRUE(t.labels);
    EXPECT_TRUE(t.labels->empty());
    task.dueDate = due;
    // The same draft is converted a second time, so makeCapture must not consume it.
    EXPECT_EQ(task.makeCapture(kID, kNow).dueDate, due);
}

TEST(CaptureDraft, suggestedTitleIsTheFirstNonBlankLine)
{
    const QString long300 = repeated(QStringLiteral("x"), 300);
    // The first line with something other than blanks is trimmed, then cut to 120 characters. With
    // 119 letters and a space before z, the cut falls after the space and keeps it. CR, vertical
    // tab, form feed and the Unicode separators end a line just as LF does.
    const struct {
        QString text;
        QString expected;
        const char* why;
    } cases[] = {
        {QStringLiteral("\n\n   word  \nsecond\nthird"), QStringLiteral("word"), "skips empty lines, trims"},
        {QStringLiteral(" \t\n\r\n \u2029\t "), QString(), "only blanks"},
        {QString(), QString(), "empty"},
        {long300 + QStringLiteral("\nnext"), repeated(QStringLiteral("x"), 120), "cut to 120"},
        {QStringLiteral("\t\nline two"), QStringLiteral("line two"), "a tab-only line is blank"},
        {QStringLiteral("\u00a0\u3000\r\nideographic"), QStringLiteral("ideographic"), "Unicode spaces are blank"},
        {QStringLiteral("one\u2028two"), QStringLiteral("one"), "line separator"},
        {QStringLiteral("one\u0085two"), QStringLiteral("one"), "next line"},
        {QStringLiteral("a\vb"), QStringLiteral("a"), "vertical tab"},
        {QStringLiteral("a\fb"), QStringLiteral("a"), "form feed"},
        {QStringLiteral("\rCR only"), QStringLiteral("CR only"), "carriage return"},
        {repeated(QStringLiteral("y"), 119) + QStringLiteral(" z"), repeated(QStringLiteral("y"), 119) + QStringLiteral(" "),
         "the cut is not trimmed again"},
        {repeated(QStringLiteral("y"), 119) + kFlag + QStringLiteral("z"), repeated(QStringLiteral("y"), 119) + kFlag,
         "flag at the limit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureDraft::suggestedTitle(c.text), c.expected) << c.why;
    }
}

TEST(CaptureDraft, parseTagsSplitsAtCommasKeepingSpaces)
{
    // Empty pieces vanish but blank ones stay, and nothing is trimmed: "a,,b, c" gives a, b and c
    // with its leading space. Trimming and dropping blank tags is left to makeCapture.
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("a,,b, c"), {"a", "b", " c"}},
        {QStringLiteral("single tag"), {"single tag"}},
        {QString(), {}},
        {QStringLiteral(",,,"), {}},
        {QStringLiteral(" , x"), {" ", " x"}},
        {QStringLiteral("a,\u0301b,c"), {QStringLiteral("a,\u0301b"), "c"}}, // a comma with a combining mark is no comma
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureDraft::parseTags(c.text), c.expected) << c.text.toStdString();
    }
}
