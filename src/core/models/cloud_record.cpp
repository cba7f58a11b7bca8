/*
 * Builds cloud records from local captures and drafts, turns them back into captures, and moves
 * them to and from JSON. The two builders fill a plain record field by field and finish in make,
 * which applies the shared rules for titles, tags, labels, bookmarks and completion. Decoding
 * assigns the fields as they were read, so a decoded record can still lack labels, done or
 * aiAssisted; code that reads those should go through recordLabels, isDone and wasAIAssisted.
 */
#include "core/models/cloud_record.h"

#include "core/text/text.h"

#include <algorithm>

namespace tt {

namespace {

// Code-point order; comparing UTF-16 units would put characters beyond the
// Basic Multilingual Plane before U+E000..U+FFFF.
bool codePointLess(const QString& a, const QString& b)
{
    // U+1F600 is stored in UTF-16 as D83D DE00, which unit by unit would sort before U+FF01. As
    // whole code points, 0x1F600 comes after 0xFF01.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

// Two parallel lists are built: the cleaned spellings and, at the same index, the composed keys
// used to compare them. The tags " Work", "home", "WORK" and " " become "home", "work".
QStringList normalizedTags(const QStringList& tags)
{
    QStringList result;
    QStringList composed;
    for (const QString& tag : tags) {
        const QString cleaned = text::lowercased(text::trimmed(tag));
        if (cleaned.isEmpty()) {
            continue;
        }
        // The key makes "é" written as one code point equal to "e" followed by a combining accent.
        // Only the key is composed: the tag itself keeps the spelling that came first.
        const QString key = cleaned.normalized(QString::NormalizationForm_C);
        if (composed.contains(key)) {
            continue;
        }
        composed.append(key);
        result.append(cleaned);
    }
    // Positions are sorted instead of the tags, because the comparison needs the composed key and
    // the output needs the spelling, and both are found by the same index.
    std::vector<qsizetype> order(size_t(result.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        order[size_t(i)] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return codePointLess(composed[a], composed[b]); });
    QStringList sorted;
    sorted.reserve(result.size());
    for (qsizetype i : order) {
        sorted.append(result[i]);
    }
    // Tags that were clean already (every record pulled from the server)
    // stay the list they were, with the strings a decoding shared, instead
    // of a copy of each record's list.
    return sorted == tags ? tags : sorted;
}

// Works on its own copy, so the caller's record is unchanged unless it was moved in.
CloudRecord CloudRecord::make(CloudRecord fields)
{
    // Most titles are trimmed already (every record pulled from the server):
    // those keep the text they have.
    const QString title = fields.title.toString();
    // Comparing lengths is enough: trimming can only remove characters, so equal sizes mean the
    // text is the same.
    if (const QString trimmed = text::trimmed(title); trimmed.size() != title.size())
        fields.title = trimmed;
    fields.source = fields.source.normalizedForAnalytics();
    // Only the task fields are cleared. A bookmark may still be done and keep its completion time,
    // since done is handled the same way for both types below.
    if (fields.type == CaptureType::bookmark) {
        fields.dueDate.reset();
        fields.priority.reset();
        fields.progress = TaskProgress::notStarted;
        fields.aiAssisted = false;
    }
    fields.aiAssisted = fields.aiAssisted.value_or(false);
    fields.tags = normalizedTags(fields.tags);
    fields.labels = inLabelOrder(fields.labels.value_or(std::vector<RecordLabel>{}));
    // This must come before the test below, which dereferences the optional. A done record without
    // a completion time stays that way; none is made up here.
    fields.done = fields.done.value_or(false);
    if (!*fields.done) {
        fields.completedAt.reset();
    }
    return fields;
}

// The capture's delivery state is not copied. The page identifier carries it instead, and
// capture() derives the state from it again.
CloudRecord CloudRecord::fromCapture(const Capture& capture, const QUuid& ownerID)
{
    CloudRecord fields;
    fields.id = capture.id;
    fields.ownerID = ownerID;
    fields.type = capture.type;
    fields.title = capture.title;
    fields.body = capture.body;
    fields.source = capture.source;
    fields.dueDate = capture.dueDate;
    fields.priority = capture.priority;
    fields.tags = capture.tags;
    fields.labels = capture.recordLabels();
    fields.progress = TaskProgress::notStarted;
    fields.done = false;
    fields.aiAssisted = false;
    fields.createdAt = capture.createdAt;
    fields.updatedAt = capture.updatedAt;
    fields.version = 0;
    fields.notionPageID = capture.remotePageID;
    fields.notionPageURL = capture.remotePageURL;
    return make(std::move(fields));
}

// Both timestamps get the same `now`, so a new record starts with createdAt equal to updatedAt.
CloudRecord CloudRecord::fromDraft(const CaptureDraft& draft, const QUuid& id, const QDateTime& now, const QUuid& ownerID)
{
    // Cleaning comes first, so a draft it rejects by throwing yields no record. The result is a
    // separate copy, which lets the texts and lists be moved out below without touching the
    // caller's draft.
    CaptureDraft kept = draft.cleaned();
    CloudRecord fields;
    fields.id = id;
    fields.ownerID = ownerID;
    fields.type = kept.type;
    fields.title = std::move(kept.title);
    fields.body = std::move(kept.body);
    fields.source = std::move(kept.source);
    fields.dueDate = kept.dueDate;
    fields.priority = kept.priority;
    fields.tags = std::move(kept.tags);
    fields.labels = std::move(kept.labels);
    fields.progress = TaskProgress::notStarted;
    fields.done = false;
    fields.aiAssisted = false;
    fields.createdAt = now;
    fields.updatedAt = now;
    fields.version = 0;
    return make(std::move(fields));
}

// A capture receives no owner, version, progress, done, AI flag, completion or deletion time from
// the record. Going back through fromCapture therefore resets them: a done record at version 5
// returns as not done at version 0.
Capture CloudRecord::capture() const
{
    Capture fields;
    fields.id = id;
    fields.title = title;
    fields.body = body;
    fields.type = type;
    fields.source = source;
    fields.dueDate = dueDate;
    fields.priority = priority;
    fields.tags = tags;
    fields.labels = recordLabels();
    fields.createdAt = createdAt;
    fields.updatedAt = updatedAt;
    // An empty page identifier still counts as linked.
    fields.delivery = notionPageID ? DeliveryState::delivered : DeliveryState::pending;
    fields.remotePageID = notionPageID;
    fields.remotePageURL = notionPageURL;
    return Capture::make(std::move(fields));
}

// The keys must match those in fromJson. Absent labels and an absent page identifier leave their
// keys out, so a stored document that never had labels is written without them again; the other
// optional fields are always handed to the writer.
void toJson(json::ObjectWriter& out, const CloudRecord& v)
{
    out.set(QStringLiteral("id"), v.id);
    out.set(QStringLiteral("ownerID"), v.ownerID);
    out.set(QStringLiteral("type"), v.type);
    out.set(QStringLiteral("title"), v.title);
    out.set(QStringLiteral("body"), v.body);
    out.set(QStringLiteral("source"), v.source);
    out.set(QStringLiteral("dueDate"), std::optional<QDateTime>(v.dueDate));
    out.set(QStringLiteral("priority"), v.priority);
    out.set(QStringLiteral("tags"), v.tags);
    if (v.labels)
        out.set(QStringLiteral("labels"), v.labels);
    out.set(QStringLiteral("progress"), v.progress);
    out.set(QStringLiteral("done"), v.done);
    out.set(QStringLiteral("aiAssisted"), v.aiAssisted);
    out.set(QStringLiteral("completedAt"), std::optional<QDateTime>(v.completedAt));
    out.set(QStringLiteral("createdAt"), v.createdAt);
    out.set(QStringLiteral("updatedAt"), v.updatedAt);
    out.set(QStringLiteral("version"), v.version);
    out.set(QStringLiteral("deletedAt"), std::optional<QDateTime>(v.deletedAt));
    if (v.notionPageID)
        out.set(QStringLiteral("notionPageID"), v.notionPageID);
    out.set(QStringLiteral("notionPageURL"), std::optional<Url>(v.notionPageURL));
}

// Fields are assigned one by one, so if a read throws, the earlier ones have already been
// replaced. Labels, done and aiAssisted are read as optional, which lets documents without those
// keys still decode.
void fromJson(const json::ObjectReader& in, CloudRecord& v)
{
    v.id = in.required<QUuid>(QStringLiteral("id"));
    v.ownerID = in.required<QUuid>(QStringLiteral("ownerID"));
    v.type = in.required<CaptureType>(QStringLiteral("type"));
    v.title = in.required<Utf8Text>(QStringLiteral("title"));
    v.body = in.required<Utf8Text>(QStringLiteral("body"));
    v.source = in.required<SourceContext>(QStringLiteral("source"));
    v.dueDate = in.optional<QDateTime>(QStringLiteral("dueDate"));
    v.priority = in.optional<TaskPriority>(QStringLiteral("priority"));
    v.tags = in.required<QStringList>(QStringLiteral("tags"));
    v.labels = in.optional<std::vector<RecordLabel>>(QStringLiteral("labels"));
    v.progress = in.required<TaskProgress>(QStringLiteral("progress"));
    v.done = in.optional<bool>(QStringLiteral("done"));
    v.aiAssisted = in.optional<bool>(QStringLiteral("aiAssisted"));
    v.completedAt = in.optional<QDateTime>(QStringLiteral("completedAt"));
    v.createdAt = in.required<QDateTime>(QStringLiteral("createdAt"));
    v.updatedAt = in.required<QDateTime>(QStringLiteral("updatedAt"));
    v.version = in.required<qint64>(QStringLiteral("version"));
    v.deletedAt = in.optional<QDateTime>(QStringLiteral("deletedAt"));
    v.notionPageID = in.optional<Utf8Text>(QStringLiteral("notionPageID"));
    v.notionPageURL = in.optional<Url>(QStringLiteral("notionPageURL"));
}

} // namespace tt
