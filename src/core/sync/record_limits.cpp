/*
 * Checks a cloud record against two separate sets of limits. One check counts user-perceived
 * characters and answers yes or no; the other predicts the backend's refusal, counting code
 * points, and returns an error with a code and a text. Both compare a cheap upper bound first and
 * walk the text only when that bound is exceeded. The source is measured differently: it is
 * encoded to JSON, and the length of its database text is computed without building that text.
 */
#include "core/sync/record_limits.h"

#include "core/json/json.h"
#include "core/text/text.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tt::record_limits {

// An accented title can pass 500 bytes and still fit: 400 two-byte letters make 800 bytes, so the
// characters are counted, and 400 is within the limit.
bool fits(const CloudRecord& record)
{
    if (record.title.isEmpty() || record.tags.size() > kTags) {
        return false;
    }
    // The UTF-8 length bounds the character count from above, so the
    // grapheme walk only runs for texts that may be too long.
    if (record.title.utf8().size() > kTitleCharacters && text::characterCount(record.title) > kTitleCharacters) {
        return false;
    }
    if (record.body.utf8().size() > kBodyCharacters && text::characterCount(record.body) > kBodyCharacters) {
        return false;
    }
    return true;
}

namespace {

// Skips the high half of a surrogate pair and counts the low half, so a pair counts once. A lone
// surrogate counts as one. An "a" followed by an emoji outside the BMP is 3 units and 2 code
// points.
qsizetype codePoints(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())) {
            ++count;
        }
    }
    return count;
}

bool holdsNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// A string as PostgreSQL's JSON output escapes it, quotes included.
qsizetype escapedLength(const QString& text)
{
    // Starts at 2 for the quotes. The text a"b costs 2 + 1 + 2 + 1 = 6.
    qsizetype length = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'"' || c == u'\\' || c == u'\b' || c == u'\f' || c == u'\n' || c == u'\r' || c == u'\t') {
            length += 2;
        } else if (c < 0x20) {
            length += 6;
        } else if (!(QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())) {
            // The high half of a pair adds nothing here; its low half adds the one code point.
            length += 1;
        }
    }
    return length;
}

// The code goes to the caller as it is, while the name is put into the sentence of the
// description. Both point to string literals, so nothing is owned.
struct Part {
    const char* code;
    const char* name;
};

BackendRefusal tooLong(Part part, qsizetype limit)
{
    return BackendRefusal(QString::fromLatin1(part.code),
                          QStringLiteral("The cloud refuses this record: its %1 is longer than %2 characters.")
                              .arg(QString::fromLatin1(part.name))
                              .arg(limit));
}

BackendRefusal withNul(Part part)
{
    return BackendRefusal(QString::fromLatin1(part.code),
                          QStringLiteral("The cloud refuses this record: its %1 holds a NUL character.").arg(QString::fromLatin1(part.name)));
}

const Part kTitlePart{"invalid_title", "title"};
const Part kBodyPart{"invalid_body", "notes"};
const Part kTagsPart{"invalid_tags", "tags"};
const Part kSourcePart{"invalid_source", "source"};
const Part kNotionPagePart{"invalid_notion_page", "Notion page"};

} // namespace

// Adds up the lengths recursively, so nested values count with their own brackets, separators and
// escapes.
qsizetype jsonbTextLength(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return escapedLength(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // Two brackets, and ", " between neighbours: [1, 22] is 2 + 2 + 1 + 2 = 7.
        qsizetype length = 2 + (array.isEmpty() ? 0 : 2 * (array.size() - 1));
        for (const QJsonValue& element : array) {
            length += jsonbTextLength(element);
        }
        return length;
    }
    case QJsonValue::Object: {
        // {"key": value, "key": value}
        const QJsonObject object = value.toObject();
        qsizetype length = 2 + (object.isEmpty() ? 0 : 2 * (object.size() - 1));
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The 2 is for ": " after the key. {"a": true} is 2 + 3 + 2 + 4 = 11.
            length += escapedLength(it.key()) + 2 + jsonbTextLength(it.value());
        }
        return length;
    }
    case QJsonValue::Bool:
        return value.toBool() ? 4 : 5;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        return number == double(qint64(number)) ? QString::number(qint64(number)).size() : QString::number(number, 'g', 17).size();
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return 4;
    }
    return 4;
}

// Goes through title, body, source, tags, page ID and page address in that order and returns at
// the first refusal, so a record with several problems reports only the earliest. Within each text
// NUL is tested before length.
std::optional<BackendRefusal> backendRefusal(const CloudRecord& record)
{
    const QString title = record.title.toString();
    if (holdsNul(title)) {
        return withNul(kTitlePart);
    }
    // The UTF-16 length bounds the code points from above.
    if (title.size() > kBackendTitleCodePoints && codePoints(title) > kBackendTitleCodePoints) {
        return tooLong(kTitlePart, kBackendTitleCodePoints);
    }
    const QString body = record.body.toString();
    if (holdsNul(body)) {
        return withNul(kBodyPart);
    }
    if (body.size() > kBackendBodyCodePoints && codePoints(body) > kBackendBodyCodePoints) {
        return tooLong(kBodyPart, kBackendBodyCodePoints);
    }
    // Encoded first because the limit applies to the JSON text: keys, quotes and escapes use up
    // the 20000 as well as the values.
    const QJsonValue source = json::encode(record.source, json::Context{});
    const QJsonObject sourceFields = source.toObject();
    for (auto it = sourceFields.begin(); it != sourceFields.end(); ++it) {
        if (it.value().isString() && holdsNul(it.value().toString())) {
            return withNul(kSourcePart);
        }
    }
    if (jsonbTextLength(source) > kBackendSourceTextLength) {
        return tooLong(kSourcePart, kBackendSourceTextLength);
    }
    for (const QString& tag : record.tags) {
        if (holdsNul(tag)) {
            return withNul(kTagsPart);
        }
        if (tag.size() > kBackendTagCodePoints && codePoints(tag) > kBackendTagCodePoints) {
            // Same code as for the tags as a whole, but worded for a single tag, since the limit
            // is for each one.
            return tooLong(Part{"invalid_tags", "tag"}, kBackendTagCodePoints);
        }
    }
    // The page ID and address are optional; an absent one is skipped and never causes a refusal.
    if (record.notionPageID) {
        const QString id = *record.notionPageID;
        if (holdsNul(id)) {
            return withNul(kNotionPagePart);
        }
        if (id.size() > kBackendNotionPageIDCodePoints && codePoints(id) > kBackendNotionPageIDCodePoints) {
            return tooLong(Part{"invalid_notion_page", "Notion page ID"}, kBackendNotionPageIDCodePoints);
        }
    }
    if (record.notionPageURL) {
        const QString url = record.notionPageURL->text();
        if (holdsNul(url)) {
            return withNul(kNotionPagePart);
        }
        if (url.size() > kBackendNotionPageURLCodePoints && codePoints(url) > kBackendNotionPageURLCodePoints) {
            return tooLong(Part{"invalid_notion_page", "Notion page address"}, kBackendNotionPageURLCodePoints);
        }
    }
    return std::nullopt;
}

} // namespace tt::record_limits
