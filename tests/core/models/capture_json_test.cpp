/*
 * Checks how a Capture is read from and written to JSON. One stored text with the optional keys
 * filled supplies the input: stored parses it and edited changes the value at a path, so each case
 * departs from valid input in a known place. Decoding keeps values as they stand, without the
 * rules makeCapture applies to new captures, but rejects missing, null or malformed required
 * values and reports the key path. Encoding leaves out absent optionals and unknown keys.
 */
#include "core/models/capture.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// A stored capture as the capture store writes it, with every optional key present.
const char* kStored = R"({
  "attempts" : [ { "finishedAt" : "2026-03-01T09:31:00Z", "id" : "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                   "outcome" : "permanentFailure", "safeMessage" : "Nope", "startedAt" : "2026-03-01T09:30:30Z",
                   "statusCode" : 422 } ],
  "body" : "Body text",
  "createdAt" : "2026-03-01T09:30:00Z",
  "delivery" : "failed",
  "dueDate" : "2026-03-05T17:00:00Z",
  "id" : "0f8fad5b-d9cb-469f-a165-70867728950e",
  "labels" : [ "Personal", "Work" ],
  "priority" : "high",
  "remotePageID" : "abc123",
  "remotePageURL" : "https://www.notion.so/abc123",
  "source" : { "applicationName" : "Safari", "bundleIdentifier" : "com.apple.Safari", "processIdentifier" : 321,
               "sourceURL" : "https://example.com/a?b=c" },
  "tags" : [ "one", "two" ],
  "title" : "Title",
  "type" : "task",
  "updatedAt" : "2026-03-01T09:31:00Z",
  "unknownKey" : { "anything" : true }
})";

// Parses afresh on each call, so edits in one test do not reach another. A syntax error in kStored
// would give an empty object here and surface only when decoding fails.
QJsonObject stored()
{
    return QJsonDocument::fromJson(kStored).object();
}

// Replaces (or with an undefined value removes) the value at `path`.
QJsonObject edited(QJsonObject object, QStringList path, const QJsonValue& value)
{
    // The path is used up one step at a time. For attempts, 0, statusCode this call takes
    // attempts, the array branch takes 0, and the nested call takes statusCode.
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        if (value.isUndefined()) {
            object.remove(key);
        } else {
            object.insert(key, value);
        }
        return object;
    }
    QJsonValue child = object.value(key);
    if (child.isArray()) {
        QJsonArray array = child.toArray();
        // A path that goes into an array must give the index as its next step.
        const int index = path.takeFirst().toInt();
        // With the index as the last step the value replaces the element; otherwise the element is
        // edited as an object. The array is then inserted again, because toArray returned a copy.
        array.replace(index, path.isEmpty() ? value : QJsonValue(edited(array.at(index).toObject(), path, value)));
        object.insert(key, array);
    } else {
        // A missing child reads as an empty object, so a mistyped path adds a member instead of
        // failing.
        object.insert(key, edited(child.toObject(), path, value));
    }
    return object;
}

} // namespace

TEST(CaptureJson, decodesEveryFieldAsStoredWithoutNormalising)
{
    // A bookmark with a due date and unordered labels is read as it stands.
    QJsonObject doc = edited(stored(), {"type"}, QStringLiteral("bookmark"));
    doc = edited(doc, {"labels"}, QJsonArray{"Work", "Personal", "Work"});
    const Capture c = json::decode<Capture>(doc);
    EXPECT_EQ(c.id, QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    EXPECT_EQ(c.type, CaptureType::bookmark);
    // Stays although the type is bookmark; a draft of that type would lose it in makeCapture.
    EXPECT_TRUE(c.dueDate);
    EXPECT_EQ(c.priority, TaskPriority::high);
    EXPECT_EQ(c.labels, (std::vector<RecordLabel>{RecordLabel::work, RecordLabel::personal, RecordLabel::work}));
    EXPECT_EQ(c.source.processIdentifier, 321);
    EXPECT_EQ(c.source.sourceURL->text(), QStringLiteral("https://example.com/a?b=c"));
    // Stops on a wrong size, since attempts[0] is read next.
    ASSERT_EQ(c.attempts.size(), 1u);
    EXPECT_EQ(c.attempts[0].outcome, DeliveryOutcome::permanentFailure);
    EXPECT_EQ(c.attempts[0].statusCode, 422);
    EXPECT_EQ(c.delivery, DeliveryState::failed);
    EXPECT_EQ(c.remotePageURL->text(), QStringLiteral("https://www.notion.so/abc123"));
}

TEST(CaptureJson, encodesAndDecodesBackToAnEqualValue)
{
    const Capture original = json::decode<Capture>(stored());
    const QByteArray bytes = json::encodeBytes(original, json::Format::Pretty);
    EXPECT_EQ(json::decodeBytes<Capture>(bytes), original);
    EXPECT_FALSE(bytes.contains("unknownKey")); // undeclared keys are gone after a write
    EXPECT_TRUE(bytes.contains("\"0F8FAD5B-D9CB-469F-A165-70867728950E\"")); // UUIDs written upper-case
    EXPECT_TRUE(bytes.contains("\"https://www.notion.so/abc123\"")); // slashes not escaped

    // A capture built by the initializer, with nothing optional set.
    Capture minimal;
    minimal.id = QUuid::createUuid();
    minimal.title = QStringLiteral("t");
    minimal.source = SourceContext::unknown();
    // A whole second, since a fraction would not survive writing and the last comparison would
    // fail.
    minimal.createdAt = QDateTime::fromString(QStringLiteral("2026-03-01T09:30:00Z"), Qt::ISODate);
    minimal.updatedAt = minimal.createdAt;
    minimal = Capture::make(minimal);
    const QJsonObject written = json::encode(minimal).toObject();
    EXPECT_EQ(written.value("labels"), QJsonArray()); // an empty list, not a missing key
    // Unset optionals are left out rather than written as null.
    for (const char* absent : {"dueDate", "priority", "remotePageID", "remotePageURL"}) {
        EXPECT_FALSE(written.contains(QLatin1String(absent))) << absent;
    }
    EXPECT_FALSE(written.value("source").toObject().contains("bundleIdentifier"));
    EXPECT_EQ(json::decode<Capture>(written), minimal);
}

TEST(CaptureJson, absentOrNullOptionalsReadAsAbsentAndStayUnwritten)
{
    // Undefined makes edited remove the key, while Null leaves it in place with a null value; both
    // must read the same.
    for (const QJsonValue& missing : {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Null)}) {
        QJsonObject doc = stored();
        for (const char* key : {"labels", "dueDate", "priority", "remotePageID", "remotePageURL"}) {
            doc = edited(doc, {QLatin1String(key)}, missing);
        }
        doc = edited(doc, {"source", "sourceURL"}, missing);
        doc = edited(doc, {"attempts", "0", "statusCode"}, missing);
        const Capture c = json::decode<Capture>(doc);
        EXPECT_FALSE(c.labels);
        // recordLabels gives an empty list for absent labels, so callers need not test the
        // optional.
        EXPECT_TRUE(c.recordLabels().empty());
        EXPECT_FALSE(c.dueDate);
        EXPECT_FALSE(c.source.sourceURL);
        EXPECT_FALSE(c.attempts[0].statusCode);
        const QJsonObject rewritten = json::encode(c).toObject();
        // Absent labels stay absent instead of turning into the empty list that the minimal
        // capture writes, so reading and saving keeps the two apart.
        EXPECT_FALSE(rewritten.contains("labels"));
        EXPECT_FALSE(rewritten.contains("dueDate"));
    }
}

TEST(CaptureJson, strictDecodingFailsTheWholeDocument)
{
    const QJsonValue removed(QJsonValue::Undefined);
    // The key path joins members with dots and puts list positions in brackets, so attempts, 0,
    // statusCode becomes attempts[0].statusCode. 4294967296 is 2^32, one more than an unsigned
    // 32-bit integer can hold, and 1.5 is no integer. Label names match with their case: work
    // fails where Work is valid. UUIDs need their dashes and take no braces, and dates need a time
    // without a fraction.
    const struct {
        QStringList path;
        QJsonValue value;
        const char* failingKey;
    } cases[] = {
        {{"tags"}, removed, "tags"},
        {{"attempts"}, removed, "attempts"},
        {{"source", "applicationName"}, removed, "source.applicationName"},
        {{"title"}, QJsonValue::Null, "title"},
        {{"createdAt"}, QJsonValue::Null, "createdAt"},
        {{"title"}, 5, "title"},
        {{"tags"}, QStringLiteral("one,two"), "tags"},
        {{"tags"}, QJsonArray{"one", 2}, "tags[1]"},
        {{"source"}, QStringLiteral("Safari"), "source"},
        {{"source", "processIdentifier"}, 1.5, "source.processIdentifier"},
        {{"source", "processIdentifier"}, 4294967296.0, "source.processIdentifier"},
        {{"attempts", "0", "statusCode"}, QStringLiteral("422"), "attempts[0].statusCode"},
        {{"delivery"}, QStringLiteral("Delivered"), "delivery"},
        {{"delivery"}, QStringLiteral("sent"), "delivery"},
        {{"type"}, QStringLiteral("note"), "type"},
        {{"priority"}, QStringLiteral("urgent"), "priority"},
        {{"labels"}, QJsonArray{"work"}, "labels[0]"},
        {{"attempts", "0", "outcome"}, QStringLiteral("unknown"), "attempts[0].outcome"},
        {{"id"}, QStringLiteral("not-a-uuid"), "id"},
        {{"id"}, QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"), "id"},
        {{"attempts", "0", "id"}, QStringLiteral("0f8fad5bd9cb469fa16570867728950e"), "attempts[0].id"},
        {{"remotePageURL"}, QStringLiteral("https://exa mple.com/"), "remotePageURL"},
        {{"source", "sourceURL"}, QStringLiteral("http://[::1"), "source.sourceURL"},
        {{"createdAt"}, QStringLiteral("2026-03-01T09:30:00.250Z"), "createdAt"},
        {{"dueDate"}, QStringLiteral("2026-03-05"), "dueDate"},
        {{"attempts", "0", "startedAt"}, 1767225600, "attempts[0].startedAt"},
    };
    for (const auto& c : cases) {
        const QJsonObject doc = edited(stored(), c.path, c.value);
        try {
            json::decode<Capture>(doc);
            ADD_FAILURE() << "decoded although " << c.failingKey << " is bad";
        } catch (const json::DecodingError& error) {
            // The path must name the exact place, not merely the enclosing object or list.
            EXPECT_EQ(error.keyPath(), QLatin1String(c.failingKey));
        }
    }
    // The same fault inside a document fails the document, not only the capture.
    QJsonObject holder{{"captures", QJsonArray{stored(), edited(stored(), {"delivery"}, QStringLiteral("sent"))}}};
    // The first capture is valid, and still nothing is returned: one bad element makes the whole
    // list throw.
    EXPECT_THROW(json::decode<std::vector<Capture>>(holder.value("captures")), json::DecodingError);
    // Both captures have the same id and still decode, so uniqueness is not checked at this level.
    EXPECT_NO_THROW(json::decode<std::vector<Capture>>(QJsonArray{stored(), stored()}));
}
