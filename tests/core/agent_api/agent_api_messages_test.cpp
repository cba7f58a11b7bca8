/*
 * Checks the plain data types of the agent API, with no server involved. JSON bytes are decoded
 * into AgentAPICreateRecordRequest, whose draft() applies the validation rules for a record type
 * and yields a CaptureDraft; the other way, a CloudRecord becomes an AgentAPIRecordResponse that
 * is encoded to JSON. Malformed input surfaces as json::DecodingError while decoding, and input
 * that breaks a rule as AgentAPIValidationError from draft(), so the two stages are tested apart.
 * Most validation and date cases sit in tables, and the tests share nothing but the small builders
 * at the top.
 */
#include "core/agent_api/agent_api_messages.h"
#include "core/json/json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tt;
using namespace tt::agent_api_text;

namespace {

// Repeats whole units, so count means characters as a reader sees them, not UTF-16 units. A zero
// or negative count gives an empty string.
QString repeated(const QString& unit, int count)
{
    QString s;
    for (int i = 0; i < count; ++i) {
        s += unit;
    }
    return s;
}

// The tags are empty strings but still count as entries, which lets the limit on the number of
// tags be reached without any content.
QStringList emptyTags(int count)
{
    QStringList tags;
    for (int i = 0; i < count; ++i) {
        tags.append(QString());
    }
    return tags;
}

// Sets the title and leaves the optional fields unset, so a test starts from a request that passes
// and changes only what it is about.
AgentAPICreateRecordRequest titled(const QString& title)
{
    AgentAPICreateRecordRequest r;
    r.title = title;
    return r;
}

// The validation message, or an empty text when the draft is made.
QString failureOf(const AgentAPICreateRecordRequest& request, CaptureType type)
{
    // Only AgentAPIValidationError is turned into text. Any other exception leaves the helper and
    // fails the test instead of passing for a validation result.
    try {
        (void)request.draft(type);
        // This null QString compares equal to an empty one in Qt, so callers can expect QString()
        // for a draft that was made.
        return {};
    } catch (const AgentAPIValidationError& error) {
        return error.message();
    }
}

// Parts left out are zero, so utc(2026, 3, 1) is midnight UTC. The expected dates are built in UTC
// to keep the time zone of the machine out of the results.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// Covers both the limits themselves and which rule wins when a request breaks several. The
// combined cases fix this order: title, number of tags, source, labels. For a bookmark, the ban on
// a due date comes before the reading of the date and before the ban on a priority.
TEST(AgentAPICreateRecordRequest, ValidationBoundariesAndOrder)
{
    // Three emoji of two UTF-16 units each and two joiners make eight units, so 500 of them are
    // 4000 units. A limit that counted units or code points would reject the cases that must pass
    // here.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, five code points
    struct Case {
        const char* name;
        // Applied to a request that already has the title "Title", so a case that leaves the title
        // alone cannot fail on it.
        std::function<void(AgentAPICreateRecordRequest&)> change;
        CaptureType type;
        const char* expected; // nullptr: passes
    };
    // White space around the title is not counted: 3 + 500 + 2 characters trim to 500 and pass.
    // Notes are counted as they come, so 100001 spaces are too long. Dates, priorities and labels
    // are not trimmed, and one stray space makes them invalid. A source that is set but empty is
    // checked and refused, unlike one that is absent. The scheme of a source is matched without
    // regard to case.
    const std::vector<Case> cases = {
        {"blank title", [](auto& r) { r.title = QStringLiteral(" \n\t\r\n "); }, CaptureType::task, kTitleEmpty},
        {"500 characters", [](auto& r) { r.title = repeated(QStringLiteral("a"), 500); }, CaptureType::task, nullptr},
        {"501 characters", [](auto& r) { r.title = repeated(QStringLiteral("a"), 501); }, CaptureType::task, kTitleTooLong},
        {"500 characters inside white space",
         [](auto& r) { r.title = QStringLiteral("  \n") + repeated(QStringLiteral("a"), 500) + QStringLiteral("\n "); },
         CaptureType::task, nullptr},
        {"500 emoji of five code points", [&](auto& r) { r.title = repeated(family, 500); }, CaptureType::task, nullptr},
        {"501 emoji", [&](auto& r) { r.title = repeated(family, 501); }, CaptureType::task, kTitleTooLong},
        {"notes 100000", [](auto& r) { r.notes = repeated(QStringLiteral("n"), 100000); }, CaptureType::task, nullptr},
        {"notes 100001", [](auto& r) { r.notes = repeated(QStringLiteral("n"), 100001); }, CaptureType::task, kNotesTooLong},
        {"notes of 100000 emoji", [&](auto& r) { r.notes = repeated(family, 100000); }, CaptureType::task, nullptr},
        {"notes untrimmed count", [](auto& r) { r.notes = repeated(QStringLiteral(" "), 100001); }, CaptureType::task, kNotesTooLong},
        {"50 empty tags", [](auto& r) { r.tags = emptyTags(50); }, CaptureType::task, nullptr},
        {"51 empty tags", [](auto& r) { r.tags = emptyTags(51); }, CaptureType::task, kTooManyTags},
        {"empty source", [](auto& r) { r.sourceURL = QString(); }, CaptureType::task, kSourceNotAbsolute},
        {"source without scheme", [](auto& r) { r.sourceURL = QStringLiteral("example.com/page"); }, CaptureType::task, kSourceNotAbsolute},
        {"source that is no URL", [](auto& r) { r.sourceURL = QStringLiteral("https://exa mple.com"); }, CaptureType::task, kSourceNotAbsolute},
        {"https source", [](auto& r) { r.sourceURL = QStringLiteral("https://example.com/a?b#c"); }, CaptureType::task, nullptr},
        {"http source", [](auto& r) { r.sourceURL = QStringLiteral("http://example.com"); }, CaptureType::bookmark, nullptr},
        {"file source", [](auto& r) { r.sourceURL = QStringLiteral("file:///home/me/notes.txt"); }, CaptureType::task, nullptr},
        {"slack source", [](auto& r) { r.sourceURL = QStringLiteral("slack://channel?team=T1&id=C1"); }, CaptureType::task, nullptr},
        {"message source", [](auto& r) { r.sourceURL = QStringLiteral("message://%3Cabc@example.com%3E"); }, CaptureType::task, nullptr},
        {"scheme in capitals", [](auto& r) { r.sourceURL = QStringLiteral("HTTPS://example.com"); }, CaptureType::task, nullptr},
        {"javascript source", [](auto& r) { r.sourceURL = QStringLiteral("javascript:alert(1)"); }, CaptureType::task, kSourceScheme},
        {"data source", [](auto& r) { r.sourceURL = QStringLiteral("data:text/html,hi"); }, CaptureType::task, kSourceScheme},
        {"ftp source", [](auto& r) { r.sourceURL = QStringLiteral("ftp://example.com/f"); }, CaptureType::task, kSourceScheme},
        {"bookmark with due date", [](auto& r) { r.dueDate = QStringLiteral("2026-03-01"); }, CaptureType::bookmark, kDueDateBookmark},
        {"bookmark with invalid due date and priority",
         [](auto& r) {
             // This text is no date at all, yet the expected message is the one about bookmarks:
             // the type of the record is looked at before the date is read.
             r.dueDate = QStringLiteral("soon");
             r.priority = QStringLiteral("high");
         },
         CaptureType::bookmark, kDueDateBookmark},
        {"bookmark with priority", [](auto& r) { r.priority = QStringLiteral("high"); }, CaptureType::bookmark, kPriorityBookmark},
        {"date in another form", [](auto& r) { r.dueDate = QStringLiteral("01/03/2026"); }, CaptureType::task, kDueDateInvalid},
        {"date with space", [](auto& r) { r.dueDate = QStringLiteral(" 2026-03-01"); }, CaptureType::task, kDueDateInvalid},
        {"no such day", [](auto& r) { r.dueDate = QStringLiteral("2026-02-30"); }, CaptureType::task, kDueDateInvalid},
        {"priority with leading space", [](auto& r) { r.priority = QStringLiteral(" high"); }, CaptureType::task, kPriorityInvalid},
        {"priority urgent", [](auto& r) { r.priority = QStringLiteral("urgent"); }, CaptureType::task, kPriorityInvalid},
        {"label Home", [](auto& r) { r.labels = QStringList{QStringLiteral("Work"), QStringLiteral("Home")}; }, CaptureType::task, kLabelsInvalid},
        {"label with space", [](auto& r) { r.labels = QStringList{QStringLiteral("Work ")}; }, CaptureType::task, kLabelsInvalid},
        {"empty title stops before 60 tags",
         [](auto& r) {
             // Both rules are broken here, and the single message must be the one about the title,
             // since checking stops at the first failure.
             r.title = QString();
             r.tags = emptyTags(60);
         },
         CaptureType::task, kTitleEmpty},
        {"too many tags stops before bad source",
         [](auto& r) {
             // One more than the 50 that pass, paired with a source that would fail by itself.
             // Only the message about the tags may come out.
             r.tags = emptyTags(51);
             r.sourceURL = QStringLiteral("nope");
         },
         CaptureType::task, kTooManyTags},
        {"bad source stops before bad label",
         [](auto& r) {
             // Has no scheme, so it fails as not absolute before the unknown label is reached.
             r.sourceURL = QStringLiteral("nope");
             r.labels = QStringList{QStringLiteral("Home")};
         },
         CaptureType::task, kSourceNotAbsolute},
    };
    for (const auto& c : cases) {
        AgentAPICreateRecordRequest request = titled(QStringLiteral("Title"));
        c.change(request);
        // A nullptr stands for success and is compared as an empty text, which is what failureOf()
        // returns when draft() does not throw.
        EXPECT_EQ(failureOf(request, c.type), c.expected ? QString::fromUtf8(c.expected) : QString()) << c.name;
    }
}

TEST(AgentAPICreateRecordRequest, DraftCarriesTheInterpretedFields)
{
    AgentAPICreateRecordRequest request;
    // The title loses its outer white space in the draft, while the notes below keep theirs to the
    // last newline.
    request.title = QStringLiteral("  Ship it \n");
    request.notes = QStringLiteral("  keep spaces \n");
    request.sourceURL = QStringLiteral("https://example.com/x");
    // 09:30 at two hours ahead of UTC is 07:30 UTC, and the fraction .250 becomes 250
    // milliseconds. The draft must hold that moment, not the local reading.
    request.dueDate = QStringLiteral("2026-03-01T09:30:00.250+02:00");
    request.priority = QStringLiteral("HIGH");
    // Tags pass through untouched: no trimming, no dropping of empty ones, no merging of repeats.
    request.tags = QStringList{QStringLiteral(" a "), QString(), QStringLiteral("a")};
    // Labels are matched without regard to case and become enum values. The order stays, and
    // "work" and "Work" give two equal entries.
    request.labels = QStringList{QStringLiteral("work"), QStringLiteral("PERSONAL"), QStringLiteral("Work")};

    const CaptureDraft draft = request.draft(CaptureType::task);
    EXPECT_EQ(draft.title, QStringLiteral("Ship it"));
    EXPECT_EQ(draft.body, QStringLiteral("  keep spaces \n"));
    EXPECT_EQ(draft.type, CaptureType::task);
    // The request has no say in the name and identifier of the source application. draft() fills
    // in these fixed values, and only the URL comes from the caller.
    EXPECT_EQ(draft.source.applicationName, QStringLiteral("AI Coding Agent"));
    EXPECT_EQ(draft.source.bundleIdentifier, QStringLiteral("com.orlin.agent-api"));
    EXPECT_EQ(draft.source.processIdentifier, std::nullopt);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(draft.source.sourceURL.has_value());
    EXPECT_EQ(draft.source.sourceURL->text(), QStringLiteral("https://example.com/x"));
    EXPECT_EQ(draft.dueDate, utc(2026, 3, 1, 7, 30, 0, 250));
    EXPECT_EQ(draft.priority, TaskPriority::high);
    EXPECT_EQ(draft.tags, (QStringList{QStringLiteral(" a "), QString(), QStringLiteral("a")}));
    EXPECT_EQ(draft.labels, (std::vector<RecordLabel>{RecordLabel::work, RecordLabel::personal, RecordLabel::work}));
}

TEST(AgentAPICreateRecordRequest, AbsentFieldsGiveDefaultsByType)
{
    const CaptureDraft task = titled(QStringLiteral("t")).draft(CaptureType::task);
    // A task without a priority gets medium. A bookmark, checked below, must get none, in line
    // with the rule that refuses a priority given for a bookmark.
    EXPECT_EQ(task.priority, TaskPriority::medium);
    // Absent notes become an empty body. The draft has no separate state for notes that were never
    // given.
    EXPECT_EQ(task.body, QString());
    EXPECT_FALSE(task.dueDate.has_value());
    EXPECT_FALSE(task.source.sourceURL.has_value());
    EXPECT_TRUE(task.tags.isEmpty());
    EXPECT_TRUE(task.labels.empty());

    const CaptureDraft bookmark = titled(QStringLiteral("b")).draft(CaptureType::bookmark);
    EXPECT_EQ(bookmark.type, CaptureType::bookmark);
    EXPECT_FALSE(bookmark.priority.has_value());
}

// parseDate() reports a text it cannot read as nullopt and does not throw. Turning that into a
// validation message is left to draft().
TEST(AgentAPICreateRecordRequest, ParseDateForms)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
    };
    // Two forms are accepted: a bare date, meaning midnight UTC, and a date with time, seconds and
    // zone, with an optional fraction. An offset is taken off to reach UTC, so 09:30 at -05:30 is
    // 15:00. A time without a zone is refused rather than taken as local, and so are missing
    // seconds, single-digit months and a trailing space.
    const std::vector<Case> cases = {
        {"2026-03-01", utc(2026, 3, 1)},
        {"2026-03-01T09:30:00Z", utc(2026, 3, 1, 9, 30)},
        {"2026-03-01T09:30:00.250+02:00", utc(2026, 3, 1, 7, 30, 0, 250)},
        {"2026-03-01T09:30:00-05:30", utc(2026, 3, 1, 15, 0)},
        {"01/03/2026", std::nullopt},
        {"2026-3-1", std::nullopt},
        {"2026-03-01 ", std::nullopt},
        {"2026-03-01T09:30:00", std::nullopt},
        {"2026-03-01T09:30Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentAPICreateRecordRequest::parseDate(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

TEST(AgentAPICreateRecordRequest, DecodesStrictlyByExactKeys)
{
    // Keys must match exactly: "sourceURL" is ignored just like "extra", and only "source_url"
    // sets the field. A null for an optional field counts as absent.
    const auto request = json::decodeBytes<AgentAPICreateRecordRequest>(
        R"({"title":"T","notes":null,"sourceURL":"ignored","source_url":"https://a.b","due_date":"2026-03-01","priority":"low","tags":["x"],"labels":["Work"],"extra":1})");
    EXPECT_EQ(request.title, QStringLiteral("T"));
    EXPECT_FALSE(request.notes.has_value());
    EXPECT_EQ(request.sourceURL, QStringLiteral("https://a.b"));
    EXPECT_EQ(request.dueDate, QStringLiteral("2026-03-01"));
    // Decoding keeps the plain text. Priority, date and labels are interpreted only later, in
    // draft().
    EXPECT_EQ(request.priority, QStringLiteral("low"));
    EXPECT_EQ(request.tags, QStringList{QStringLiteral("x")});
    EXPECT_EQ(request.labels, QStringList{QStringLiteral("Work")});

    // Covers text that is not JSON, a top level that is no object, a missing or null title, and
    // values or list elements of the wrong type. In the two literals written without R, the
    // compiler turns \t and \n into real control characters, which is the point of those cases; in
    // a raw literal they would stay escapes and decode well.
    const std::vector<const char*> broken = {
        "not json", "[]", "{}", R"({"title":null})", R"({"title":5})", R"({"title":"t","notes":1})",
        R"({"title":"t","tags":"a"})", R"({"title":"t","tags":[1]})", R"({"title":"t","labels":[null]})",
        R"({"title":"t","priority":true})",
        // JSON allows control characters in strings only escaped.
        "{\"title\":\"a\tb\"}", "{\"title\":\"t\",\"notes\":\"line\nline\"}",
        // Half a surrogate pair is no text.
        R"({"title":"\ud800"})", R"({"title":"t","notes":"a\udc00b"})", R"({"title":"t","tags":["ok","\ud83d"]})",
        R"({"title":"t","labels":["\udfff"]})", R"({"title":"t","source_url":"https://a.b/\ud800"})",
    };
    for (const char* body : broken) {
        EXPECT_THROW(decodeCreateRecordRequest(QByteArray(body)), json::DecodingError) << body;
    }

    // Escaped control characters, escaped pairs and a backslash before a quote are fine.
    const auto escaped = decodeCreateRecordRequest(R"({"title":"a\tb \ud83d\ude00 \\\"q\" \u0000"})");
    EXPECT_EQ(escaped.title, QString::fromUtf8("a\tb \U0001F600 \\\"q\" ") + QChar(0));
}

TEST(AgentAPIRecordResponse, BodyKeysAndForms)
{
    AgentAPIRecordResponse bookmark;
    bookmark.id = QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    bookmark.type = CaptureType::bookmark;
    bookmark.title = QStringLiteral("Read");
    // The 999 milliseconds show how the fraction is treated: the encoded time below is 09:30:00Z,
    // so it is cut off and not rounded up to the next second.
    bookmark.createdAt = utc(2026, 3, 1, 9, 30, 0, 999);

    const QJsonObject body = QJsonDocument::fromJson(json::encodeBytes(bookmark)).object();
    // keys() returns the names sorted, so this checks which keys exist and not their order in the
    // bytes. The unset due date, priority and source are left out entirely, while notes, tags and
    // labels are written even when empty.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("created_at"), QStringLiteral("id"), QStringLiteral("labels"),
                                        QStringLiteral("notes"), QStringLiteral("tags"), QStringLiteral("title"),
                                        QStringLiteral("type")}));
    // The id is written in capitals and without braces, unlike the default text form of QUuid.
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(body.value(QStringLiteral("created_at")).toString(), QStringLiteral("2026-03-01T09:30:00Z"));
    // toArray() also gives an empty array for a missing key, so this check relies on the key list
    // above to show that the key is there.
    EXPECT_TRUE(body.value(QStringLiteral("tags")).toArray().isEmpty());
    EXPECT_TRUE(body.value(QStringLiteral("labels")).toArray().isEmpty());

    AgentAPIRecordResponse task = bookmark;
    task.type = CaptureType::task;
    task.priority = TaskPriority::high;
    task.dueDate = utc(2026, 3, 2);
    task.sourceURL = Url::parse(QStringLiteral("https://example.com/x"));
    task.labels = {RecordLabel::personal};
    // Back to whole seconds. The encoded form has no fraction, so with 999 milliseconds left in,
    // the comparison after the round trip at the end would fail.
    task.createdAt = utc(2026, 3, 1, 9, 30);
    const QByteArray bytes = json::encodeBytes(task);
    const QJsonObject taskBody = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(taskBody.value(QStringLiteral("priority")).toString(), QStringLiteral("high"));
    EXPECT_EQ(taskBody.value(QStringLiteral("due_date")).toString(), QStringLiteral("2026-03-02T00:00:00Z"));
    EXPECT_EQ(taskBody.value(QStringLiteral("source_url")).toString(), QStringLiteral("https://example.com/x"));
    EXPECT_EQ(taskBody.value(QStringLiteral("labels")).toArray().at(0).toString(), QStringLiteral("Personal"));
    EXPECT_EQ(json::decodeBytes<AgentAPIRecordResponse>(bytes), task);
}

// Only the method and the header names are folded. The path and the header values keep their case,
// so code that compares those has to decide for itself whether case matters.
TEST(AgentAPIHTTPRequest, LowerCasesHeaderNamesAndUpperCasesMethod)
{
    const AgentAPIHTTPRequest request(QStringLiteral("post"), QStringLiteral("/v1/Tasks"),
                                      {{QStringLiteral("Content-TYPE"), QStringLiteral("Application/JSON")}}, QByteArray("x"));
    EXPECT_EQ(request.method, QStringLiteral("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/v1/Tasks"));
    EXPECT_EQ(request.headers.value(QStringLiteral("content-type")), QStringLiteral("Application/JSON"));
    EXPECT_EQ(request.body, QByteArray("x"));
}

// Changes one field at a time, so an equality that forgot the status, the code or the message
// would fail on exactly one line.
TEST(AgentAPIHandlerError, ComparesFieldByField)
{
    const AgentAPIHandlerError notReady(503, QStringLiteral("not_ready"), QStringLiteral("Not ready."));
    EXPECT_EQ(notReady, AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("Not ready.")));
    EXPECT_NE(notReady, AgentAPIHandlerError(500, QStringLiteral("not_ready"), QStringLiteral("Not ready.")));
    EXPECT_NE(notReady, AgentAPIHandlerError(503, QStringLiteral("busy"), QStringLiteral("Not ready.")));
    EXPECT_NE(notReady, AgentAPIHandlerError(503, QStringLiteral("not_ready"), QStringLiteral("Busy.")));
}

TEST(AgentAPIRecordResponse, DescribesAStoredRecord)
{
    CloudRecord record;
    record.id = QUuid::createUuid();
    record.ownerID = QUuid::createUuid();
    record.type = CaptureType::task;
    record.title = QStringLiteral("Title");
    record.body = QStringLiteral("Body");
    record.source = SourceContext{QStringLiteral("Web"), std::nullopt, std::nullopt, Url::parse(QStringLiteral("https://a.b/c"))};
    record.dueDate = utc(2026, 3, 2);
    record.priority = TaskPriority::low;
    record.tags = {QStringLiteral("x")};
    record.createdAt = utc(2026, 3, 1, 9, 30);
    record.updatedAt = utc(2026, 3, 1, 10, 0);

    const AgentAPIRecordResponse response = AgentAPIRecordResponse::fromRecord(record);
    EXPECT_EQ(response.id, record.id);
    EXPECT_EQ(response.type, CaptureType::task);
    EXPECT_EQ(response.title, QStringLiteral("Title"));
    EXPECT_EQ(response.notes, QStringLiteral("Body"));
    EXPECT_EQ(response.sourceURL, record.source.sourceURL);
    EXPECT_EQ(response.dueDate, record.dueDate);
    EXPECT_EQ(response.priority, TaskPriority::low);
    EXPECT_EQ(response.tags, record.tags);
    // The labels of a stored record are optional, but those of a response are a plain list, so an
    // unset value must turn into an empty list.
    EXPECT_TRUE(response.labels.empty()); // a record without labels
    EXPECT_EQ(response.createdAt, record.createdAt);

    record.labels = std::vector<RecordLabel>{RecordLabel::personal, RecordLabel::work};
    // With labels set, fromRecord() takes them over in the stored order, personal before work,
    // without sorting.
    EXPECT_EQ(AgentAPIRecordResponse::fromRecord(record).labels, *record.labels);
}
