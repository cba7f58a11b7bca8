/*
 * Checks the cloud record: what CloudRecord::make normalises, what JSON stores, and how a record
 * converts to and from a capture. Normalising and storing are separate steps, since make cleans
 * the fields while encoding and decoding return untidy values just as they were. Most tests start
 * from storedTask() and change a few fields. The last two cover the compact holders for Notion
 * page IDs and label lists, which have to read back exactly whatever form they use inside.
 */
#include "core/models/cloud_record.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tt;
using namespace tt::json;
using tt::test::at;
using tt::test::kOwner;
using tt::test::kRecordID;
using tt::test::storedTask;

namespace {

using Labels = std::vector<RecordLabel>;

// Given fields → the normalised record checked by `expect`.
struct NormalisationCase {
    const char* what;
    // Edits a fresh storedTask() in place; expect then sees what make returned for it, not the
    // edited record.
    std::function<void(CloudRecord&)> given;
    std::function<void(const CloudRecord&)> expect;
};

// Without a url the source keeps no address, so classification has only the name to go by.
SourceContext source(const char* app, const char* url = nullptr)
{
    SourceContext s;
    s.applicationName = QString::fromUtf8(app);
    if (url) {
        s.sourceURL = Url::parse(QString::fromUtf8(url));
    }
    return s;
}

} // namespace

TEST(CloudRecord, normalisingInitializer)
{
    const QString longTitle = QString(3000, QLatin1Char('x'));
    // Each row names its rule, so a failure trace reads as a sentence. The tag sorting row picks
    // its characters with care: U+1F600 is stored in UTF-16 as a pair starting with 0xD83D, which
    // is below 0xFF41, so sorting by unit would give the opposite order to the one expected.
    const std::vector<NormalisationCase> cases{
        {"title trimmed of spaces and line breaks, body kept",
         [](CloudRecord& r) {
             // The white space to trim includes a no-break space, U+00A0, at the front. The em
             // space U+2003 inside the title has to survive, because only the ends are trimmed.
             r.title = QStringLiteral(" \n\u00a0Plan\u2003the trip \r\n");
             r.body = QStringLiteral("  keep me \n");
         },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.title, QStringLiteral("Plan\u2003the trip"));
             EXPECT_EQ(r.body, QStringLiteral("  keep me \n"));
         }},
        {"title of only white space becomes empty", [](CloudRecord& r) { r.title = QStringLiteral(" \t\n "); },
         [](const CloudRecord& r) { EXPECT_EQ(r.title, QString()); }},
        {"no length limit: validation is the record service's",
         [&](CloudRecord& r) {
             r.title = longTitle;
             r.body = QString(200000, QLatin1Char('b'));
         },
         [&](const CloudRecord& r) {
             EXPECT_EQ(r.title, longTitle);
             // The letter b takes one byte in UTF-8, so the byte count equals the 200000
             // characters given.
             EXPECT_EQ(r.body.utf8().size(), 200000);
         }},
        {"tags trimmed, lower-cased, empty dropped, unique, sorted",
         [](CloudRecord& r) {
             // Five tags become two: "  Urgent" and "urgent" meet after trimming and lower-casing,
             // the empty tag and the lone line break are dropped, and "Home " becomes "home".
             r.tags = {QStringLiteral("  Urgent"), QStringLiteral("urgent"), QString(), QStringLiteral("\n"),
                       QStringLiteral("Home ")};
         },
         [](const CloudRecord& r) { EXPECT_EQ(r.tags, (QStringList{"home", "urgent"})); }},
        {"tags: canonically equal spellings collapse; Unicode lower-casing",
         [](CloudRecord& r) {
             // The first two tags look the same but are built differently: one has the single
             // letter U+00E9, the other an e followed by the combining accent U+0301. Comparing
             // them unit by unit would keep both.
             r.tags = {QStringLiteral("Caf\u00e9"), QStringLiteral("cafe\u0301"), QStringLiteral("\u00c4rger"),
                       QStringLiteral("zebra")};
         },
         [](const CloudRecord& r) {
             // The last tag begins with U+00E4, which is above every ASCII letter, so it sorts
             // after "zebra". The order is by code point and not by the rules of a language.
             EXPECT_EQ(r.tags, (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("zebra"), QStringLiteral("\u00e4rger")}));
         }},
        {"tags: a capital sigma ending a word lower-cases to the final form",
         [](CloudRecord& r) {
             // Sigma has two lower-case forms: U+03C2 at the end of a word and U+03C3 elsewhere,
             // so the second tag, which starts with it, gets the ordinary one. In the third, the
             // letter before sigma lies above U+FFFF and takes two UTF-16 units, so the look back
             // has to read a whole code point.
             r.tags = {QStringLiteral("\u039f\u0394\u039f\u03a3"), QStringLiteral("\u03a3\u039f\u03a6\u0399\u0391"),
                       QStringLiteral("\U00010400\u03a3")};
         },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.tags, (QStringList{QStringLiteral("\u03bf\u03b4\u03bf\u03c2"),
                                            QStringLiteral("\u03c3\u03bf\u03c6\u03b9\u03b1"),
                                            QStringLiteral("\U00010428\u03c2")}));
         }},
        {"tags sorted by code point, not by UTF-16 unit",
         [](CloudRecord& r) { r.tags = {QStringLiteral("\U0001F600"), QStringLiteral("\uFF21x")}; },
         [](const CloudRecord& r) {
             // U+FF41 (lower-cased fullwidth A) comes before U+1F600.
             EXPECT_EQ(r.tags, (QStringList{QStringLiteral("\uFF41x"), QStringLiteral("\U0001F600")}));
         }},
        {"labels distinct, Personal before Work",
         [](CloudRecord& r) { r.labels = Labels{RecordLabel::work, RecordLabel::personal, RecordLabel::work}; },
         [](const CloudRecord& r) { EXPECT_EQ(r.labels, (Labels{RecordLabel::personal, RecordLabel::work})); }},
        {"no labels give a present empty list", [](CloudRecord& r) { r.labels.reset(); },
         [](const CloudRecord& r) {
             // An assertion rather than an expectation, because the next line reads the value and
             // needs it to be there.
             ASSERT_TRUE(r.labels.has_value());
             EXPECT_TRUE(r.labels.value().empty());
         }},
        {"bookmark: no due date, priority, progress or AI flag; done and completion kept",
         [](CloudRecord& r) {
             // storedTask() already carries a due date, a priority, working progress and a set AI
             // flag, as the next row shows, so changing the type alone gives make something to
             // remove.
             r.type = CaptureType::bookmark;
             r.done = true;
             r.completedAt = at("2026-03-04T08:00:00Z");
         },
         [](const CloudRecord& r) {
             EXPECT_FALSE(r.dueDate.has_value());
             EXPECT_FALSE(r.priority.has_value());
             EXPECT_EQ(r.progress, TaskProgress::notStarted);
             EXPECT_EQ(r.aiAssisted, std::optional<bool>(false));
             EXPECT_EQ(r.done, std::optional<bool>(true));
             EXPECT_EQ(r.completedAt, at("2026-03-04T08:00:00Z"));
         }},
        {"task keeps due date, priority, progress and AI flag",
         [](CloudRecord&) {},
         [](const CloudRecord& r) {
             // Nothing was edited in this row, so these are the values of storedTask() itself.
             EXPECT_EQ(r.dueDate, at("2026-03-05T17:00:00Z"));
             EXPECT_EQ(r.priority, TaskPriority::high);
             EXPECT_EQ(r.progress, TaskProgress::working);
             EXPECT_EQ(r.aiAssisted, std::optional<bool>(true));
         }},
        {"not done drops the completion time",
         [](CloudRecord& r) {
             // A completion time is given along with done set to false: the flag decides, and the
             // time is dropped to match it.
             r.done = false;
             r.completedAt = at("2026-03-04T08:00:00Z");
         },
         [](const CloudRecord& r) { EXPECT_FALSE(r.completedAt.has_value()); }},
        {"done keeps the completion time",
         [](CloudRecord& r) {
             r.done = true;
             r.completedAt = at("2026-03-04T08:00:00Z");
         },
         [](const CloudRecord& r) { EXPECT_EQ(r.completedAt, at("2026-03-04T08:00:00Z")); }},
        {"absent flags become false", [](CloudRecord& r) {
             // An absent done counts as false, and that in turn clears the completion time set
             // below.
             r.done.reset();
             r.aiAssisted.reset();
             r.completedAt = at("2026-03-04T08:00:00Z");
         },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.done, std::optional<bool>(false));
             EXPECT_EQ(r.aiAssisted, std::optional<bool>(false));
             EXPECT_FALSE(r.completedAt.has_value());
         }},
        {"web browser source becomes Web with the same address",
         [](CloudRecord& r) { r.source = source("Firefox", "https://example.org/page?q=1"); },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.source.applicationName, "Web");
             // Only the name is replaced; the address still leads to the page, query included.
             EXPECT_EQ(r.source.sourceURL->text(), "https://example.org/page?q=1");
         }},
        {"Slack", [](CloudRecord& r) { r.source = source("Slack"); },
         [](const CloudRecord& r) { EXPECT_EQ(r.source.applicationName, "Slack"); }},
        {"Gmail in a browser", [](CloudRecord& r) { r.source = source("Chrome", "https://mail.google.com/mail/u/0/"); },
         [](const CloudRecord& r) { EXPECT_EQ(r.source.applicationName, "Gmail"); }},
        {"file", [](CloudRecord& r) { r.source = source("Files", "file:///home/a/b.txt"); },
         [](const CloudRecord& r) { EXPECT_EQ(r.source.applicationName, "File"); }},
        {"unknown application", [](CloudRecord& r) { r.source = source("Terminal"); },
         [](const CloudRecord& r) { EXPECT_EQ(r.source.applicationName, "None"); }},
        {"identity, times, version and Notion link unchanged", [](CloudRecord& r) { r.notionPageID = QStringLiteral(" x "); },
         [](const CloudRecord& r) {
             EXPECT_EQ(r.id, kRecordID);
             EXPECT_EQ(r.ownerID, kOwner);
             // make does not raise the version or touch the times.
             EXPECT_EQ(r.version, 7);
             EXPECT_EQ(r.createdAt, at("2026-03-01T09:30:00Z"));
             EXPECT_EQ(r.updatedAt, at("2026-03-02T10:00:00Z"));
             // The page ID is not trimmed, unlike the title.
             EXPECT_EQ(r.notionPageID, QStringLiteral(" x "));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets its own record, so edits made by one cannot reach the next.
        CloudRecord fields = storedTask();
        c.given(fields);
        c.expect(CloudRecord::make(fields));
    }
}

// Every record pulled from the server passes through the initializer with
// tags that are clean already: they stay the list they were, shared, and a
// list that needed cleaning is a new one.
TEST(CloudRecord, cleanTagsStayTheListTheyWere)
{
    const QStringList clean{QStringLiteral("home"), QStringLiteral("urgent")};
    const QStringList kept = normalizedTags(clean);
    EXPECT_EQ(kept, clean);
    // Equal contents would also hold for a copy. Comparing the storage addresses shows that the
    // list is shared, and constData reads them without detaching it.
    EXPECT_EQ(kept.constData(), clean.constData());

    // Needs both lower-casing and sorting before it matches the clean list.
    const QStringList unclean{QStringLiteral("urgent"), QStringLiteral("Home")};
    const QStringList cleaned = normalizedTags(unclean);
    EXPECT_EQ(cleaned, clean);
    EXPECT_NE(cleaned.constData(), unclean.constData());
    EXPECT_EQ(unclean.at(1), QStringLiteral("Home")) << "the given list is left as it was";
}

TEST(CloudRecord, jsonKeepsWhatWasStoredAndLeavesAbsentKeysOut)
{
    CloudRecord r = storedTask();
    // Neither this tag nor the repeated label below would come out of make. Getting them back
    // unchanged shows that decoding does not normalise.
    r.tags = {QStringLiteral(" Not Normal ")};
    r.labels = Labels{RecordLabel::work, RecordLabel::work};
    // This is 2^53 + 1, the first whole number a double cannot hold. A number passing through a
    // double on the way would come back as 9007199254740992.
    r.version = 9007199254740993LL;
    const CloudRecord back = decodeBytes<CloudRecord>(encodeBytes(r));
    EXPECT_EQ(back, r);

    CloudRecord bare = r;
    bare.dueDate.reset();
    bare.priority.reset();
    bare.labels.reset();
    bare.done.reset();
    bare.aiAssisted.reset();
    bare.notionPageID.reset();
    bare.notionPageURL.reset();
    bare.source = source("None");
    // The exact bytes are fixed: keys in alphabetical order, no spaces, and absent fields left out
    // instead of written as null. The source follows the same rule and holds only its name.
    EXPECT_EQ(encodeBytes(bare),
              QByteArray(R"({"body":"  notes  ","createdAt":"2026-03-01T09:30:00Z","id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("ownerID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","progress":"Working",)"
                         R"("source":{"applicationName":"None"},"tags":[" Not Normal "],"title":"Write the report",)"
                         R"("type":"task","updatedAt":"2026-03-02T10:00:00Z","version":9007199254740993})"));
    const CloudRecord decoded = decodeBytes<CloudRecord>(encodeBytes(bare));
    EXPECT_TRUE(decoded.recordLabels().empty());
    EXPECT_FALSE(decoded.isDone());
    EXPECT_FALSE(decoded.wasAIAssisted());
    // The accessors above read a missing value as empty or false, but decoding must not fill it
    // in, or the record would no longer equal the one stored.
    EXPECT_FALSE(decoded.labels.has_value());
}

// A date no text could have given (the null date) is no date: it is left out
// of the stored text instead of written where no reader takes it back.
TEST(CloudRecord, aNullDateGivenIsNoDate)
{
    CloudRecord r = storedTask();
    // Three ways of giving no date are tried: a null date directly, an optional that holds a null
    // date, and an empty optional. The second would count as present in a plain std::optional.
    r.dueDate = QDateTime();
    r.completedAt = std::optional<QDateTime>(QDateTime());
    r.deletedAt = std::nullopt;
    EXPECT_FALSE(r.dueDate.has_value());
    EXPECT_FALSE(r.completedAt);
    EXPECT_EQ(r.dueDate, std::nullopt);
    EXPECT_EQ(std::optional<QDateTime>(r.completedAt), std::nullopt);
    const QByteArray text = encodeBytes(r);
    EXPECT_FALSE(text.contains("dueDate")) << text.constData();
    EXPECT_FALSE(text.contains("completedAt")) << text.constData();
    // The round trip only holds because the null dates count as absent before encoding as well as
    // after decoding.
    EXPECT_EQ(decodeBytes<CloudRecord>(text), r);
}

TEST(CloudRecord, absentAndEmptyOrFalseAreDifferentValues)
{
    CloudRecord a = storedTask();
    CloudRecord b = a;
    a.labels.reset();
    b.labels = Labels{};
    // As stored values the two differ, while recordLabels() reads both as an empty list. Code that
    // has to tell them apart needs the optional itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.recordLabels(), b.recordLabels());

    CloudRecord c = storedTask();
    CloudRecord d = c;
    c.done.reset();
    d.done = false;
    EXPECT_NE(c, d);
    EXPECT_EQ(c.isDone(), d.isDone());
}

TEST(CloudRecord, decodingFailsOnMissingRequiredOrUnknownValues)
{
    const QString good = QString::fromUtf8(encodeBytes(storedTask()));
    // Each pair replaces one piece of a good text. Optional fields are covered too: a wrong value
    // under "labels", "priority" or "done" has to fail and may not be read as absent. Version 7.5
    // and the quoted "7" are refused rather than converted.
    const std::vector<std::pair<QString, QString>> cases{
        {R"("tags":["home","urgent"],)", ""},
        {R"(,"version":7)", ""},
        {R"("version":7)", R"("version":7.5)"},
        {R"("version":7)", R"("version":"7")"},
        {R"("labels":["Personal","Work"])", R"("labels":["Personal","work"])"},
        {R"("progress":"Working")", R"("progress":"working")"},
        {R"("type":"task")", R"("type":"Task")"},
        {R"("priority":"high")", R"("priority":"High")"},
        {R"("ownerID":"6F9619FF-8B86-D011-B42D-00C04FC964FF")", R"("ownerID":"6F9619FF")"},
        {R"("notionPageURL":"https://www.notion.so/)", R"("notionPageURL":"https://www notion.so/)"},
        {R"("done":false)", R"("done":"false")"},
        {R"("source":{)", R"("sourcez":{)"},
        {R"("title":"Write the report")", R"("title":null)"},
    };
    // The unedited text has to decode first, so that a failure below comes from the edit.
    ASSERT_NO_THROW(decodeBytes<CloudRecord>(good.toUtf8()));
    for (const auto& [from, to] : cases) {
        QString text = good;
        // Without this check, a pattern that no longer occurs would leave the text valid, and the
        // failure would wrongly point at the decoder.
        ASSERT_TRUE(text.contains(from)) << from.toStdString();
        text.replace(from, to);
        EXPECT_THROW(decodeBytes<CloudRecord>(text.toUtf8()), DecodingError) << from.toStdString();
    }
}

TEST(CloudRecord, fromCapture)
{
    Capture capture;
    capture.id = kRecordID;
    capture.title = QStringLiteral("  Call back \n");
    capture.body = QStringLiteral(" body ");
    capture.type = CaptureType::task;
    capture.source = source("Slack");
    capture.dueDate = at("2026-03-05T17:00:00Z");
    capture.priority = TaskPriority::low;
    // After trimming and lower-casing these are b, a and b, so two tags remain, in sorted order.
    capture.tags = {QStringLiteral("B"), QStringLiteral(" a"), QStringLiteral("b")};
    capture.labels = Labels{RecordLabel::work, RecordLabel::personal};
    capture.createdAt = at("2026-03-01T09:30:00Z");
    capture.updatedAt = at("2026-03-01T09:31:00Z");
    capture.delivery = DeliveryState::failed;
    capture.remotePageID = QStringLiteral("page");
    capture.remotePageURL = Url::parse(QStringLiteral("https://www.notion.so/page"));
    capture.attempts.push_back(DeliveryAttempt{});

    const CloudRecord r = CloudRecord::fromCapture(capture, kOwner);
    EXPECT_EQ(r.id, kRecordID);
    EXPECT_EQ(r.ownerID, kOwner);
    EXPECT_EQ(r.title, "Call back");
    EXPECT_EQ(r.body, " body ");
    EXPECT_EQ(r.source.applicationName, "Slack");
    EXPECT_EQ(r.dueDate, capture.dueDate);
    EXPECT_EQ(r.priority, TaskPriority::low);
    EXPECT_EQ(r.tags, (QStringList{"a", "b"}));
    EXPECT_EQ(r.labels, (Labels{RecordLabel::personal, RecordLabel::work}));
    // A capture has no progress, done or AI flag to hand over, so a new record starts with these
    // defaults.
    EXPECT_EQ(r.progress, TaskProgress::notStarted);
    EXPECT_EQ(r.done, std::optional<bool>(false));
    EXPECT_EQ(r.aiAssisted, std::optional<bool>(false));
    EXPECT_FALSE(r.completedAt || r.deletedAt);
    // Zero even though the capture already has a Notion page: the version is not taken from the
    // capture.
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.createdAt, capture.createdAt);
    EXPECT_EQ(r.updatedAt, capture.updatedAt);
    EXPECT_EQ(r.notionPageID, QStringLiteral("page"));
    EXPECT_EQ(r.notionPageURL, capture.remotePageURL);

    // The copy still holds a due date and a priority, so the conversion has to drop them for a
    // bookmark.
    Capture bookmark = capture;
    bookmark.type = CaptureType::bookmark;
    bookmark.labels.reset();
    bookmark.remotePageID.reset();
    const CloudRecord b = CloudRecord::fromCapture(bookmark, kOwner);
    EXPECT_FALSE(b.dueDate || b.priority);
    EXPECT_EQ(b.labels, Labels{});
    EXPECT_FALSE(b.notionPageID.has_value());
}

TEST(CloudRecord, captureProjection)
{
    CloudRecord r = storedTask();
    // The fields are assigned directly and make is not called, so the record itself stays untidy.
    // The projection keeps the title as it is but makes the labels distinct and ordered, as
    // Capture::make does.
    r.title = QStringLiteral(" untrimmed ");
    r.labels = Labels{RecordLabel::work, RecordLabel::personal, RecordLabel::work};
    const Capture c = r.capture();
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.title, " untrimmed ");
    EXPECT_EQ(c.body, r.body);
    EXPECT_EQ(c.type, CaptureType::task);
    EXPECT_EQ(c.source, r.source);
    EXPECT_EQ(c.tags, r.tags);
    EXPECT_EQ(c.dueDate, r.dueDate);
    EXPECT_EQ(c.priority, r.priority);
    EXPECT_EQ(c.labels, (Labels{RecordLabel::personal, RecordLabel::work}));
    EXPECT_EQ(c.createdAt, r.createdAt);
    EXPECT_EQ(c.updatedAt, r.updatedAt);
    // A record has no delivery state of its own; the projection works it out from the Notion link.
    EXPECT_EQ(c.delivery, DeliveryState::delivered);
    EXPECT_EQ(c.remotePageID, r.notionPageID);
    EXPECT_EQ(c.remotePageURL, r.notionPageURL);
    EXPECT_TRUE(c.attempts.empty());

    r.notionPageID = QString();
    EXPECT_EQ(r.capture().delivery, DeliveryState::delivered); // linked, even to empty text
    r.notionPageID.reset();
    r.notionPageURL.reset();
    // With both the page ID and the page address gone there is no link left, so the state becomes
    // pending.
    EXPECT_EQ(r.capture().delivery, DeliveryState::pending);

    // A stored bookmark that still carries task fields loses them as a capture.
    r.type = CaptureType::bookmark;
    // The missing list has to come out as a present empty one. The due date and priority from
    // storedTask() are still in the record here, since changing the type alone removes nothing.
    r.labels.reset();
    const Capture b = r.capture();
    EXPECT_FALSE(b.dueDate || b.priority);
    EXPECT_EQ(b.labels, Labels{});
}

TEST(CloudRecord, captureRoundTrip)
{
    // Normalised first, because fromCapture normalises as well; an untidy record would differ
    // after the trip for that reason alone. Progress and the flags are not compared: fromCapture
    // resets them, so working progress, for example, comes back as not started.
    const CloudRecord r = CloudRecord::make(storedTask());
    const CloudRecord again = CloudRecord::fromCapture(r.capture(), r.ownerID);
    EXPECT_EQ(again.title, r.title);
    EXPECT_EQ(again.tags, r.tags);
    EXPECT_EQ(again.labels, r.labels);
    EXPECT_EQ(again.source, r.source);
    EXPECT_EQ(again.notionPageID, r.notionPageID);
    EXPECT_EQ(again.version, 0); // the server version is not part of a capture
}

// Page IDs in Notion's own forms are held as their digits; every ID, in any
// form, must read back and be written exactly as it was given.
TEST(CloudRecord, aNotionPageIDReadsBackExactlyAsGiven)
{
    // The near misses matter most, since treating one as plain digits would change its text. They
    // include upper-case digits, lengths of 31 and 33, a dash moved by one place at the right
    // total length of 36, and a g among the digits. The others check that text outside those forms
    // keeps its spaces, its accented letter and its leading U+FEFF, which UTF-8 decoding can
    // strip.
    const std::vector<QString> ids{
        QStringLiteral("0123456789abcdef0123456789abcdef"),
        QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"),
        QStringLiteral("00000000000000000000000000000000"),
        QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff"),
        QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
        QStringLiteral("01234567-89ab-cdef-0123-456789ABCDEF"),
        QStringLiteral("0123456789abcdef0123456789abcde"),
        QStringLiteral("0123456789abcdef0123456789abcdef0"),
        QStringLiteral("0123456789abcdef-0123456789abcde"),
        QStringLiteral("012345678-9ab-cdef-0123-456789abcdef"),
        QStringLiteral("0123456789abcdeg0123456789abcdef"),
        QStringLiteral("https://www.notion.so/Page-0123456789abcdef0123456789abcdef"),
        QStringLiteral(" x "),
        QStringLiteral("\ufeffpage"),
        QStringLiteral("café-0123456789abcdef01234567"),
        QString(),
    };
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        CloudRecord r = storedTask();
        r.notionPageID = id;
        // An empty ID still counts as present, and the next line reads the value.
        ASSERT_TRUE(r.notionPageID.has_value());
        EXPECT_EQ(*r.notionPageID, id);
        EXPECT_EQ(std::optional<QString>(r.notionPageID), id);
        // Building the holder from UTF-8 text has to give the same value as assigning the QString,
        // whichever form is used inside.
        EXPECT_EQ(r.notionPageID, OptionalNotionPageID(Utf8Text(id)));

        const QByteArray text = encodeBytes(r);
        // The ID is encoded by itself and looked for in the record, so quotes and escapes are
        // compared too.
        EXPECT_TRUE(text.contains(encodeBytes(id))) << text.constData();
        // encode builds a JSON value while encodeBytes writes the text, so the ID is checked on
        // both ways out.
        EXPECT_EQ(encode(r).toObject().value(QStringLiteral("notionPageID")).toString(), id);
        const CloudRecord back = decodeBytes<CloudRecord>(text);
        EXPECT_EQ(back, r);
        EXPECT_EQ(*back.notionPageID, id);

        CloudRecord unlinked = r;
        unlinked.notionPageID.reset();
        // Has to hold for the empty ID too: a link to empty text is not the same as no link.
        EXPECT_NE(unlinked, r);
        EXPECT_FALSE(encodeBytes(unlinked).contains("notionPageID"));
    }
    // The same digits in the two forms are two different texts.
    EXPECT_NE(OptionalNotionPageID(ids[0]), OptionalNotionPageID(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef")));
    // Same form, and only the last digit differs, so the comparison has to cover the digits to the
    // end.
    EXPECT_NE(OptionalNotionPageID(ids[0]), OptionalNotionPageID(QStringLiteral("0123456789abcdef0123456789abcdee")));
}

// Labels are held in one word up to 57 of them and as a list beyond; either
// way the list reads back with its order and repeats, and copies stand alone.
TEST(CloudRecord, labelListsOfAnyLengthReadBackExactly)
{
    // Builds one Personal followed by two Work, repeated, and lets the caller choose the last
    // label. Two lists of equal length can then differ in their final entry alone.
    auto alternating = [](std::size_t size, RecordLabel last) {
        Labels labels;
        // Written as index + 1 < size because size is unsigned: size - 1 would wrap round to a
        // huge number for an empty list.
        for (std::size_t index = 0; index + 1 < size; ++index)
            labels.push_back(index % 3 == 0 ? RecordLabel::personal : RecordLabel::work);
        if (size > 0)
            labels.push_back(last);
        return labels;
    };
    // The lengths 57 and 58 lie on either side of the change from one word to a list. The two
    // lists of 58 differ only in the last label, and the two pairs of Personal and Work only in
    // order, so a comparison that skips either would be caught.
    const std::vector<Labels> lists{
        {},
        {RecordLabel::work},
        {RecordLabel::personal},
        {RecordLabel::personal, RecordLabel::work},
        {RecordLabel::work, RecordLabel::personal},
        {RecordLabel::work, RecordLabel::work, RecordLabel::personal, RecordLabel::work},
        alternating(57, RecordLabel::personal),
        alternating(58, RecordLabel::personal),
        alternating(58, RecordLabel::work),
        alternating(200, RecordLabel::personal),
    };
    for (const Labels& labels : lists) {
        SCOPED_TRACE(labels.size());
        CloudRecord r = storedTask();
        r.labels = labels;
        ASSERT_TRUE(r.labels.has_value());
        EXPECT_EQ(r.labels.value(), labels);
        EXPECT_EQ(r.recordLabels(), labels);
        EXPECT_EQ(std::optional<Labels>(r.labels), labels);

        const CloudRecord back = decodeBytes<CloudRecord>(encodeBytes(r));
        EXPECT_EQ(back.labels.value(), labels);
        EXPECT_EQ(back, r);
        // The byte route was checked just above; this one goes through the JSON value instead.
        EXPECT_EQ(decode<CloudRecord>(encode(r)), r);

        // Ten lists against ten, each with itself included, so equality is also tried between a
        // list held in one word and one held as a list.
        for (const Labels& other : lists) {
            EXPECT_EQ(OptionalRecordLabels(labels) == OptionalRecordLabels(other), labels == other);
        }
        // Holds for the empty list as well, which is present and so differs from no list.
        EXPECT_NE(r.labels, std::nullopt);

        // Copies, moves and assignments over lists of the other form.
        CloudRecord copy = r;
        // A hundred labels need the list form, so the copy changes its form while r must keep its
        // own labels.
        copy.labels = alternating(100, RecordLabel::work);
        EXPECT_EQ(r.labels.value(), labels);
        // Assigning back replaces that long list, with a single word when the labels are few and
        // with another list when they are many.
        copy = r;
        EXPECT_EQ(copy.labels, labels);
        CloudRecord moved = std::move(copy);
        EXPECT_EQ(moved.labels, labels);
        // One label forces the one-word form first, so the next assignment starts from there even
        // when r holds a long list.
        moved.labels = Labels{RecordLabel::work};
        moved.labels = r.labels;
        EXPECT_EQ(moved.labels, labels);
        moved.labels.reset();
        EXPECT_FALSE(moved.labels);
        // After the reset the fallback has to be returned, with nothing left over from the earlier
        // list.
        EXPECT_EQ(moved.labels.value_or(Labels{RecordLabel::work}), Labels{RecordLabel::work});
    }
}
