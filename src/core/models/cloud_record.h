#pragma once

#include "core/base/optional_date_time.h"
#include "core/json/json.h"
#include "core/models/capture.h"
#include "core/models/capture_draft.h"
#include "core/models/notion_page_id.h"
#include "core/models/record_labels.h"
#include "core/text/utf8_text.h"
#include "core/url/url.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

// One synchronised record of an account, as the account store keeps it and
// the backend exchanges it.
struct CloudRecord {
    QUuid id;
    QUuid ownerID;
    // The texts an account holds thousands of are kept as UTF-8.
    Utf8Text title;
    Utf8Text body;
    SourceContext source;
    OptionalDateTime dueDate;
    QStringList tags;
    // Absent only in stored documents that never had the key; built records
    // always hold a list, so absent and empty are different values.
    OptionalRecordLabels labels;
    // The small fields together, in one word.
    CaptureType type = CaptureType::task;
    std::optional<TaskPriority> priority;
    TaskProgress progress = TaskProgress::notStarted;
    std::optional<bool> done;
    std::optional<bool> aiAssisted;
    OptionalDateTime completedAt;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 version = 0;
    OptionalDateTime deletedAt;
    // Any form that holds the page's 32 hexadecimal digits; absent means unlinked.
    OptionalNotionPageID notionPageID;
    OptionalUrl notionPageURL;

    // The normalising initializer. An absent `labels`, `done` or `aiAssisted`
    // counts as an empty list or false; the result always holds all three.
    // Title trimmed; source category as application name; a bookmark loses its
    // due date and priority, is not started and not AI-assisted; tags trimmed,
    // lower-cased, de-duplicated and sorted with empty ones dropped; labels
    // distinct in label order; `completedAt` kept only when done. Decoding
    // does not pass through here.
    static CloudRecord make(CloudRecord fields);

    // The record of a local capture for the given account.
    static CloudRecord fromCapture(const Capture& capture, const QUuid& ownerID);

    // A new record of the given account made from a draft, cleaned as every
    // new capture is (CaptureDraft::cleaned(), which may throw), made and
    // changed `now`, unlinked.
    static CloudRecord fromDraft(const CaptureDraft& draft, const QUuid& id, const QDateTime& now, const QUuid& ownerID);

    // The record as a local capture: delivered when linked to a Notion page.
    Capture capture() const;

    std::vector<RecordLabel> recordLabels() const { return labels.value_or(std::vector<RecordLabel>{}); }
    bool isDone() const { return done.value_or(false); }
    bool wasAIAssisted() const { return aiAssisted.value_or(false); }

    bool operator==(const CloudRecord&) const = default;
};

// Tags as records keep them: trimmed, lower-cased, empty ones dropped,
// canonically equal ones once, sorted by code point of their composed form.
QStringList normalizedTags(const QStringList& tags);

void toJson(json::ObjectWriter& out, const CloudRecord& value);
void fromJson(const json::ObjectReader& in, CloudRecord& value);

} // namespace tt
