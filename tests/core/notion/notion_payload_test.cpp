/*
 * Checks the request bodies the payload builder makes, the way it splits long text, and the
 * conversion of dates to and from Notion's format. Bodies are built from the shared golden records
 * and compared with fixture files or inline JSON, or parsed again when only some properties
 * matter. Failure tests wrap the call in a lambda so that orlinErrorOf can catch what it throws. A
 * fixed one-hour offset is passed as the user's zone, so the results don't depend on the machine's
 * own time zone.
 */
#include "core/models/orlin_error.h"
#include "core/notion/notion_dates.h"
#include "core/notion/notion_payload_builder.h"
#include "golden_records.h"
#include "orlin_error_printing.h"

#include <QFile>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>
#include <functional>
#include <set>

using namespace tt;
using namespace tt::NotionPayloadBuilder;
using namespace tt::test;

namespace {

// One hour ahead of UTC all year: 23:30 UTC is already the next day there.
const QTimeZone kPlusOne(3600);

// For literals known to parse: the result is dereferenced without a check.
Url url(const char* text)
{
    return *Url::parse(QString::fromUtf8(text));
}

// Keeps the name, source and labels references and drops the four a bookmark has no use for. Tests
// also pass it to task-only builders to provoke the missing-reference error.
DestinationConfiguration bookmarksDestination()
{
    DestinationConfiguration d = goldenTasks();
    d.dataSourceID = QStringLiteral("0f1e2d3c-4b5a-4968-8776-655443322110");
    d.dataSourceName = QStringLiteral("TackTrove Bookmarks");
    d.propertyMap.dueDate.reset();
    d.propertyMap.priority.reset();
    d.propertyMap.notes.reset();
    d.propertyMap.progress.reset();
    return d;
}

// Bytes that aren't valid JSON give an empty object, in which each lookup yields an undefined
// value.
QJsonObject parsed(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// The keys in the result are property ids exactly as the destination holds them, percent signs
// included, or plain names such as Done that the builder uses without a reference.
QJsonObject propertiesOf(const QByteArray& body)
{
    return parsed(body).value(QStringLiteral("properties")).toObject();
}

// ---- golden bodies -------------------------------------------------------------

TEST(NotionBodies, GoldenFiles)
{
    // The comparison is on raw bytes, so key order, spacing and a final line break in a fixture
    // count as much as the values do.
    const QString parent = QStringLiteral("1f2e3d4c-5b6a-7980-a1b2-c3d4e5f60718");
    EXPECT_EQ(makeCreateTasksDatabaseBody(parent), fixture("create_tasks_database.json"));
    EXPECT_EQ(makeCreateBookmarksDatabaseBody(parent), fixture("create_bookmarks_database.json"));
    EXPECT_EQ(makeCreatePageBody(taskCapture(), goldenTasks(), kPlusOne), fixture("create_task_page.json"));
    EXPECT_EQ(makeCreatePageBody(bookmarkCapture(), bookmarksDestination(), kPlusOne), fixture("create_bookmark_page.json"));

    // Due date and priority are left unset here, while done and progress are set, which a capture
    // can't show in the create bodies above.
    CloudRecord record;
    record.type = CaptureType::task;
    record.title = QStringLiteral("Ship the Q2 report");
    record.body = QStringLiteral("Done and dusted");
    record.source.applicationName = QStringLiteral("Web");
    record.labels = std::vector<RecordLabel>{RecordLabel::personal};
    record.progress = TaskProgress::completed;
    record.done = true;
    EXPECT_EQ(makeReconcilePageBody(record, goldenTasks(), kPlusOne), fixture("reconcile_task_page.json"));

    // Taking away the progress reference makes the details body cope with a data source that has
    // no known Progress id.
    DestinationConfiguration noProgress = goldenTasks();
    noProgress.propertyMap.progress.reset();
    RecordDetailsUpdate details;
    details.type = CaptureType::task;
    details.title = QStringLiteral("Ship the Q2 report");
    // The outer spaces are deliberate input: the golden file fixes what becomes of them.
    details.source = QStringLiteral("  example.com/reports  ");
    details.notes = QString();
    // One hour ahead this is 23:59:59, the last second of 1 March, so the day must not move on. It
    // is the counterpart of the golden task's 23:30, which does move.
    details.dueDate = utc("2026-03-01T22:59:59Z");
    details.priority = TaskPriority::low;
    details.progress = TaskProgress::waiting;
    details.labels = {};
    EXPECT_EQ(makeUpdateDetailsBody(details, noProgress, kPlusOne), fixture("update_task_details.json"));
}

TEST(NotionBodies, SmallBodies)
{
    struct Case {
        const char* what;
        QByteArray body;
        const char* expected;
    };
    // Due date and priority are keyed by the destination's ids and progress by the id passed in,
    // while Done and Labels go by name. Asking for done pages as well drops the whole filter, and
    // a cursor is added to an otherwise unchanged query. Clearing a date sends null inside the
    // date object, whereas removing a property sends null for the property itself. Labels given as
    // work, personal, work come out as Personal, Work: the duplicate is gone and the order is no
    // longer that of the input.
    const std::vector<Case> cases = {
        {"search", makeDatabaseSearchBody(QStringLiteral("TackTrove Tasks")),
         R"({"filter":{"property":"object","value":"data_source"},"page_size":100,"query":"TackTrove Tasks"})"},
        {"first query", makeDataSourceQueryBody(std::nullopt),
         R"({"filter":{"checkbox":{"equals":false},"property":"Done"},"page_size":100,"sorts":[{"direction":"descending","timestamp":"created_time"}]})"},
        {"next query", makeDataSourceQueryBody(QStringLiteral("c/2")),
         R"({"filter":{"checkbox":{"equals":false},"property":"Done"},"page_size":100,"sorts":[{"direction":"descending","timestamp":"created_time"}],"start_cursor":"c/2"})"},
        {"query with done pages", makeDataSourceQueryBody(std::nullopt, true),
         R"({"page_size":100,"sorts":[{"direction":"descending","timestamp":"created_time"}]})"},
        {"set done", makeSetDoneBody(true), R"({"properties":{"Done":{"checkbox":true}}})"},
        {"clear done", makeSetDoneBody(false), R"({"properties":{"Done":{"checkbox":false}}})"},
        {"trash", makeTrashPageBody(), R"({"in_trash":true})"},
        {"priority", makeSetTaskPriorityBody(TaskPriority::medium, goldenTasks()),
         R"({"properties":{"p%40r":{"select":{"name":"Medium"}}}})"},
        {"due date", makeSetTaskDueDateBody(utc("2026-03-01T23:30:00Z"), goldenTasks(), kPlusOne),
         R"({"properties":{"d%5Ee":{"date":{"start":"2026-03-02"}}}})"},
        {"clear due date", makeSetTaskDueDateBody(std::nullopt, goldenTasks(), kPlusOne),
         R"({"properties":{"d%5Ee":{"date":null}}})"},
        {"progress", makeSetTaskProgressBody(TaskProgress::notStarted, QStringLiteral("live-id")),
         R"({"properties":{"live-id":{"select":{"name":"Not Started"}}}})"},
        {"labels", makeSetLabelsBody({RecordLabel::work, RecordLabel::personal, RecordLabel::work}),
         R"({"properties":{"Labels":{"multi_select":[{"name":"Personal"},{"name":"Work"}]}}})"},
        {"no labels", makeSetLabelsBody({}), R"({"properties":{"Labels":{"multi_select":[]}}})"},
        {"add created date", makeAddCreatedDatePropertyBody(), R"({"properties":{"Created Date":{"created_time":{}}}})"},
        {"add done", makeAddDonePropertyBody(), R"({"properties":{"Done":{"checkbox":{}}}})"},
        {"add progress", makeAddProgressPropertyBody(),
         R"({"properties":{"Progress":{"select":{"options":[{"color":"gray","name":"Not Started"},{"color":"blue","name":"Working"},{"color":"yellow","name":"Waiting"},{"color":"green","name":"Completed"},{"color":"red","name":"Failed"}]}}}})"},
        {"add labels", makeAddLabelsPropertyBody(),
         R"({"properties":{"Labels":{"multi_select":{"options":[{"color":"blue","name":"Work"},{"color":"purple","name":"Personal"}]}}}})"},
        {"remove property", makeRemovePropertyBody(QStringLiteral("Done%202")), R"({"properties":{"Done%202":null}})"},
    };
    for (const auto& c : cases) {
        // The row's name is printed on failure, since the loop gives all rows the same source
        // line.
        EXPECT_EQ(c.body, QByteArray(c.expected)) << c.what;
    }
}

TEST(NotionBodies, TaskWithoutDateOrPriorityClearsThem)
{
    Capture c = taskCapture();
    c.dueDate.reset();
    c.priority.reset();
    c.body = Utf8Text();
    c.source.sourceURL.reset();
    // The properties are still sent, with null or an empty array as their value, rather than left
    // out.
    const QJsonObject p = propertiesOf(makeCreatePageBody(c, goldenTasks(), kPlusOne));
    EXPECT_EQ(QJsonDocument(p.value(QStringLiteral("d%5Ee")).toObject()).toJson(QJsonDocument::Compact), QByteArray(R"({"date":null})"));
    EXPECT_EQ(QJsonDocument(p.value(QStringLiteral("p%40r")).toObject()).toJson(QJsonDocument::Compact), QByteArray(R"({"select":null})"));
    // Empty text becomes an empty array, not one piece with empty content.
    EXPECT_EQ(p.value(QStringLiteral("n%3Ft")).toObject(), (QJsonObject{{QStringLiteral("rich_text"), QJsonArray{}}}));
    // The capture still names Safari as its application, yet without a URL the Source stays empty.
    EXPECT_EQ(p.value(QStringLiteral("S%3Bx")).toObject(), (QJsonObject{{QStringLiteral("rich_text"), QJsonArray{}}}));
    // The test sets no progress on the capture; a new task page starts at Not Started and not
    // done.
    EXPECT_EQ(p.value(QStringLiteral("pr%2Fg")).toObject().value(QStringLiteral("select")).toObject().value(QStringLiteral("name")),
              QStringLiteral("Not Started"));
    EXPECT_EQ(p.value(QStringLiteral("Done")).toObject().value(QStringLiteral("checkbox")), false);

    // Creating a page accepts an empty title, unlike a details update, which fails with
    // invalidTitle.
    c.title.clear();
    EXPECT_EQ(propertiesOf(makeCreatePageBody(c, goldenTasks(), kPlusOne)).value(QStringLiteral("title")).toObject(),
              (QJsonObject{{QStringLiteral("title"), QJsonArray{}}}));
}

TEST(NotionBodies, MissingReferencesFailTasksOnly)
{
    // Goes through the references as member pointers and starts from a full destination each time,
    // so exactly one is missing per round.
    for (auto strip : {&NotionPropertyMap::dueDate, &NotionPropertyMap::priority, &NotionPropertyMap::notes}) {
        DestinationConfiguration d = goldenTasks();
        (d.propertyMap.*strip).reset();
        EXPECT_EQ(orlinErrorOf([&] { makeCreatePageBody(taskCapture(), d, kPlusOne); }), OrlinError::incompatibleSchema({}));
        // The same damaged destination is fine for a bookmark, which has no need of these three
        // properties.
        EXPECT_NO_THROW(makeCreatePageBody(bookmarkCapture(), d, kPlusOne));
    }
    EXPECT_EQ(orlinErrorOf([&] { makeSetTaskPriorityBody(TaskPriority::low, bookmarksDestination()); }),
              OrlinError::incompatibleSchema({}));
    // Even clearing the date needs the reference, because the null has to be sent under the
    // property's id.
    EXPECT_EQ(orlinErrorOf([&] { makeSetTaskDueDateBody(std::nullopt, bookmarksDestination(), kPlusOne); }),
              OrlinError::incompatibleSchema({}));

    // Without a progress reference the task's progress goes by name.
    DestinationConfiguration noProgress = goldenTasks();
    noProgress.propertyMap.progress.reset();
    // The fallback key replaces the id, so the body must hold the name and not both.
    const QJsonObject p = propertiesOf(makeCreatePageBody(taskCapture(), noProgress, kPlusOne));
    EXPECT_TRUE(p.contains(QStringLiteral("Progress")));
    EXPECT_FALSE(p.contains(QStringLiteral("pr%2Fg")));
}

// Each case plants at least two faults and expects the error of the one reached first. Reordering
// the steps inside the builder therefore changes which error a user gets, and fails here.
TEST(NotionBodies, PageBodyFailuresComeInAssemblyOrder)
{
    // Title, then Source, then the task references, then Notes: the first
    // failing step decides the error.
    const QString tooLong(200001, QChar(u'x'));
    // This missing reference is the second fault in the cases below; the over-long text is one
    // code unit past the 200000 that still fit.
    DestinationConfiguration noNotes = goldenTasks();
    noNotes.propertyMap.notes.reset();
    // A file URL is used because its path is split into pieces and can exceed the limit. A long
    // web address would only be cut short and never raise contentTooLong.
    const Url longFile = *Url::parse(QStringLiteral("file:///") + tooLong);

    struct Case {
        const char* what;
        // Stored as a callable so that nothing is built, or thrown, while the table itself is
        // being filled.
        std::function<void()> build;
        OrlinError expected;
    };
    const std::vector<Case> cases = {
        {"long title before missing reference",
         [&] { Capture c = taskCapture(); c.title = tooLong; makeCreatePageBody(c, noNotes, kPlusOne); },
         OrlinError::contentTooLong()},
        {"long file path before missing reference",
         [&] { Capture c = taskCapture(); c.source.sourceURL = longFile; makeCreatePageBody(c, noNotes, kPlusOne); },
         OrlinError::contentTooLong()},
        {"missing reference before long notes",
         [&] { Capture c = taskCapture(); c.body = tooLong; makeCreatePageBody(c, noNotes, kPlusOne); },
         OrlinError::incompatibleSchema({})},
        {"reconcile: missing reference before long notes",
         [&] {
             // Reconciling follows the same order as creating: the Notes reference is looked up
             // before the notes are split.
             CloudRecord r;
             r.type = CaptureType::task;
             r.title = QStringLiteral("T");
             r.body = tooLong;
             makeReconcilePageBody(r, noNotes, kPlusOne);
         },
         OrlinError::incompatibleSchema({})},
        {"details: empty title before everything",
         [&] {
             // The title is left unset, and that wins over an over-long path, over-long notes and
             // a missing reference all at once.
             RecordDetailsUpdate d;
             d.type = CaptureType::task;
             d.source = QStringLiteral("/") + tooLong;
             d.notes = tooLong;
             makeUpdateDetailsBody(d, noNotes, kPlusOne);
         },
         OrlinError::invalidTitle()},
        {"details: long typed path before missing reference",
         [&] {
             // With a title in place the Source step is reached, and the typed path of 200002
             // characters fails before the Notes reference is looked up.
             RecordDetailsUpdate d;
             d.type = CaptureType::task;
             d.title = QStringLiteral("T");
             d.source = QStringLiteral("/") + tooLong;
             makeUpdateDetailsBody(d, noNotes, kPlusOne);
         },
         OrlinError::contentTooLong()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orlinErrorOf(c.build), c.expected) << c.what;
    }
}

TEST(NotionBodies, ReconcileAndDetailsRules)
{
    // Only type and title are set, to show what the builder fills in for the rest.
    CloudRecord record;
    record.type = CaptureType::task;
    record.title = QStringLiteral("T");
    const QJsonObject p = propertiesOf(makeReconcilePageBody(record, goldenTasks(), kPlusOne));
    EXPECT_EQ(p.value(QStringLiteral("Done")).toObject().value(QStringLiteral("checkbox")), false); // done absent
    EXPECT_EQ(p.value(QStringLiteral("Labels")).toObject().value(QStringLiteral("multi_select")).toArray(), QJsonArray{});
    // Reconciling changes a page that already exists, so the body names no parent, as a create
    // body would.
    EXPECT_FALSE(parsed(makeReconcilePageBody(record, goldenTasks(), kPlusOne)).contains(QStringLiteral("parent")));

    RecordDetailsUpdate details;
    details.type = CaptureType::bookmark;
    details.title = QString();
    EXPECT_EQ(orlinErrorOf([&] { makeUpdateDetailsBody(details, bookmarksDestination(), kPlusOne); }), OrlinError::invalidTitle());
    // Only a truly empty title is refused; a single space passes. The space also stays in place
    // for the source cases below, which would otherwise all fail with invalidTitle.
    details.title = QStringLiteral(" ");
    EXPECT_NO_THROW(makeUpdateDetailsBody(details, bookmarksDestination(), kPlusOne)); // not trimmed
    // Editing details leaves the Done state alone, whereas reconciling writes it.
    EXPECT_FALSE(propertiesOf(makeUpdateDetailsBody(details, bookmarksDestination(), kPlusOne)).contains(QStringLiteral("Done")));

    struct SourceCase {
        const char* typed;
        const char* expectedSource; // compact JSON of the Source property
    };
    // A host with a dot but no scheme gets https, while an explicit http address is kept even if
    // its host has no dot. Text that starts with a slash is a path, sent without a link and with
    // spaces and # as typed, so two leading slashes don't make it a web address. A bare word,
    // several words or another scheme such as ftp give an empty Source rather than an error.
    const std::vector<SourceCase> sources = {
        {"example.com/page", R"({"rich_text":[{"text":{"content":"https://example.com/page","link":{"url":"https://example.com/page"}},"type":"text"}]})"},
        {"//example.com/x", R"({"rich_text":[{"text":{"content":"//example.com/x"},"type":"text"}]})"},
        {"/home/me/My Notes #1.txt", R"({"rich_text":[{"text":{"content":"/home/me/My Notes #1.txt"},"type":"text"}]})"},
        {"http://intranet/page", R"({"rich_text":[{"text":{"content":"http://intranet/page","link":{"url":"http://intranet/page"}},"type":"text"}]})"},
        {"/home/me/notes.txt", R"({"rich_text":[{"text":{"content":"/home/me/notes.txt"},"type":"text"}]})"},
        {"", R"({"rich_text":[]})"},
        {"word", R"({"rich_text":[]})"},
        {"two words", R"({"rich_text":[]})"},
        {"ftp://files.example.com/a", R"({"rich_text":[]})"},
    };
    for (const auto& s : sources) {
        // Only the source changes from row to row; the rest of the details is reused.
        details.source = QString::fromUtf8(s.typed);
        const QJsonObject props = propertiesOf(makeUpdateDetailsBody(details, bookmarksDestination(), kPlusOne));
        EXPECT_EQ(QJsonDocument(props.value(QStringLiteral("S%3Bx")).toObject()).toJson(QJsonDocument::Compact),
                  QByteArray(s.expectedSource))
            << s.typed;
    }
}

TEST(NotionBodies, SourceUrls)
{
    EXPECT_EQ(sourceRichText(std::nullopt), QJsonArray{});
    // A long web address is cut once, content and link alike, never chunked.
    const QString longURL = QStringLiteral("https://example.com/") + QString(2480, QChar(u'a'));
    // The address has 20 + 2480 = 2500 characters, so the last 500 are dropped. Splitting it
    // instead would give several pieces, each needing a link of its own.
    const QJsonArray link = sourceRichText(*Url::parse(longURL));
    // A fatal check, because the first element is read right after it.
    ASSERT_EQ(link.size(), 1);
    const QJsonObject text = link[0].toObject().value(QStringLiteral("text")).toObject();
    EXPECT_EQ(text.value(QStringLiteral("content")).toString(), longURL.left(2000));
    EXPECT_EQ(text.value(QStringLiteral("link")).toObject().value(QStringLiteral("url")).toString(), longURL.left(2000));
    // A file URL sends its decoded path as plain text, chunked like any text.
    const QJsonArray file = sourceRichText(url("file:///tmp/a%20b.txt"));
    ASSERT_EQ(file.size(), 1);
    // Comparing the whole object also proves that no link is attached to a path.
    EXPECT_EQ(file[0].toObject(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                               {QStringLiteral("text"), QJsonObject{{QStringLiteral("content"), QStringLiteral("/tmp/a b.txt")}}}}));
}

// ---- chunking --------------------------------------------------------------------

// Offsets where user-perceived characters start or end.
std::set<qsizetype> graphemeBoundaries(const QString& text)
{
    // Zero is put in by hand because the finder only reports boundaries after its start. The last
    // one it reports is the end of the text, so the end of the final piece counts as valid too.
    std::set<qsizetype> result{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) {
        result.insert(finder.position());
    }
    return result;
}

QString repeat(const QString& unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i) {
        s += unit;
    }
    return s;
}

TEST(NotionChunking, Boundaries)
{
    // Lengths here are UTF-16 code units, which is what QString counts: an emoji outside the basic
    // plane takes two, and characters joined into one visible symbol take the sum of their parts.
    const QString a(1, QChar(u'a'));
    const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");                                     // 4 code units
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"); // 11 code units
    // Written as a letter plus a combining accent, so one visible character takes two code units
    // and could be cut in half.
    const QString eAcute = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("\U0001F1F3\U0001F1F4"); // 4 code units

    struct Case {
        const char* what;
        QString text;
        std::vector<qsizetype> pieceLengths; // in UTF-16 code units
    };
    // A piece holds at most 2000 code units and ends early if a visible character would not fit.
    // With 1999 letters and a two-unit emoji the total is 2001, so the emoji moves whole into a
    // second piece: 1999 and 2. For 200 families of 11 units, 181 fit in 1991 units and one more
    // would make 2002, which leaves 19 families, or 209 units. Empty text gives no pieces at all.
    const std::vector<Case> cases = {
        {"empty", QString(), {}},
        {"one character", a, {1}},
        {"2000 letters", repeat(a, 2000), {2000}},
        {"2001 letters", repeat(a, 2001), {2000, 1}},
        {"emoji across the limit", repeat(a, 1999) + QStringLiteral("\U0001F600"), {1999, 2}},
        {"emoji at the limit", repeat(a, 1998) + QStringLiteral("\U0001F600"), {2000}},
        {"combining mark across the limit", repeat(a, 1999) + eAcute, {1999, 2}},
        {"combining mark at the limit", repeat(a, 1998) + eAcute + a, {2000, 1}},
        {"ZWJ family across the limit", repeat(a, 1995) + family, {1995, 11}},
        {"flag across the limit", repeat(a, 1997) + flag, {1997, 4}},
        // 2000 emoji of several code points each are 8000 code units: four pieces.
        {"2000 skin-tone emoji", repeat(thumbsUp, 2000), {2000, 2000, 2000, 2000}},
        {"family emoji", repeat(family, 200), {1991, 209}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList pieces = textPieces(c.text);
        std::vector<qsizetype> lengths;
        for (const auto& piece : pieces) {
            lengths.push_back(piece.size());
        }
        EXPECT_EQ(lengths, c.pieceLengths);
        // Joining the pieces has to give back the input, so nothing may be lost, added or
        // normalised at a cut.
        EXPECT_EQ(pieces.join(QString()), c.text);
        const auto boundaries = graphemeBoundaries(c.text);
        qsizetype offset = 0;
        for (const auto& piece : pieces) {
            // The running sum is the place in the whole text where the piece ends, which is what
            // the boundary set holds.
            offset += piece.size();
            EXPECT_TRUE(boundaries.count(offset)) << "piece ends inside a character at " << offset;
        }
    }
}

TEST(NotionChunking, CharacterLongerThanAPieceIsCutBetweenCodePoints)
{
    // One "a" carrying 1500 supplementary combining marks (two code units each).
    const QString huge = QStringLiteral("a") + repeat(QStringLiteral("\U0001D167"), 1500);
    // The text is one visible character of 1 + 2 × 1500 = 3001 code units, so the rule of keeping
    // characters whole can't be met. Each mark starts at an odd offset, so a cut at 2000 would
    // split a surrogate pair; the first piece can hold 1999 units at most.
    const QStringList pieces = textPieces(huge);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces.join(QString()), huge);
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.size(), kMaxTextPieceLength);
        // Half a surrogate pair at either end can't be encoded as valid UTF-8, so the character
        // would be lost in the request body.
        EXPECT_FALSE(piece.back().isHighSurrogate());
        EXPECT_FALSE(piece.front().isLowSurrogate());
    }
}

TEST(NotionChunking, PieceCountLimit)
{
    // 200000 characters fill exactly 100 pieces of 2000. One more would need piece 101, and that
    // is an error rather than a silent cut.
    EXPECT_EQ(richText(QString(200000, QChar(u'x'))).size(), 100);
    EXPECT_EQ(orlinErrorOf([] { richText(QString(200001, QChar(u'x'))); }), OrlinError::contentTooLong());
    // The same limit holds for a page title or notes.
    Capture c = taskCapture();
    c.body = QString(200001, QChar(u'x'));
    EXPECT_EQ(orlinErrorOf([&] { makeCreatePageBody(c, goldenTasks(), kPlusOne); }), OrlinError::contentTooLong());
    // A bookmark never sends its body, so the same text does not fail it.
    c.type = CaptureType::bookmark;
    EXPECT_NO_THROW(makeCreatePageBody(c, bookmarksDestination(), kPlusOne));
}

// ---- dates -----------------------------------------------------------------------

TEST(NotionDates, DayInTheUsersZone)
{
    // 23:30 UTC is 00:30 on the next day one hour ahead, so the same instant gives two different
    // dates. The last check goes the other way: 00:30 UTC is 23:30 the day before at one hour
    // behind, which also crosses back into February.
    const QDateTime lateEvening = utc("2026-03-01T23:30:00Z");
    EXPECT_EQ(notion::dateOnly(lateEvening, kPlusOne), QStringLiteral("2026-03-02"));
    EXPECT_EQ(notion::dateOnly(lateEvening, QTimeZone::utc()), QStringLiteral("2026-03-01"));
    EXPECT_EQ(notion::dateOnly(utc("2026-03-01T00:30:00Z"), QTimeZone(-3600)), QStringLiteral("2026-02-28"));
}

TEST(NotionDates, ParsesNotionTimeStamps)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // An offset is applied, so 11:30 at +02:00 equals 09:30 UTC, and milliseconds are kept. A bare
    // date means midnight in the zone passed in, here 23:00 UTC on 1 March. Days that don't exist,
    // months or days without a leading zero, and times without seconds give no value instead of a
    // guess.
    const std::vector<Case> cases = {
        {"2026-03-01T09:30:00Z", utc("2026-03-01T09:30:00Z")},
        {"2026-03-01T09:30:00.000Z", utc("2026-03-01T09:30:00Z")},
        {"2026-03-01T09:30:00.250Z", utc("2026-03-01T09:30:00Z").addMSecs(250)},
        {"2026-03-01T11:30:00.000+02:00", utc("2026-03-01T09:30:00Z")},
        {"2026-03-02", QDateTime(QDate(2026, 3, 2), QTime(0, 0), kPlusOne)},
        {"2026-02-30", std::nullopt},
        {"2026-3-2", std::nullopt},
        {"2026-03-01T09:30", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = notion::parseNotionDate(QString::fromLatin1(c.text), kPlusOne);
        // Stops the test on a mismatch, so the expected value is never dereferenced below when it
        // is empty.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // Compares instants, so the zone each QDateTime carries makes no difference.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
}

} // namespace
