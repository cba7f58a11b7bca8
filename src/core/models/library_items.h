#pragma once

#include "core/models/capture.h"
#include "core/text/utf8_text.h"
#include "core/url/url.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace tt {

// One row of the library: a page read from a Notion database, or a
// synchronised record shown as one (every synced row is one of these, with
// or without Notion, despite the name). Texts are kept exactly as given.
struct NotionListItem {
    QString id;
    std::optional<Url> url;
    CaptureType type = CaptureType::task;
    // Kept as the record keeps them (the title's bytes, the source link's
    // text), shared and not converted: a large account's rows are made
    // whole at start, while the table shows a screenful of them.
    Utf8Text title;
    Utf8Text source;
    Utf8Text notes;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    TaskProgress progress = TaskProgress::notStarted;
    std::vector<RecordLabel> labels;
    bool isDone = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // A bookmark has no notes, due date or priority; labels are put in label
    // order. Assigning a field directly afterwards bypasses these rules.
    static NotionListItem make(QString id, std::optional<Url> url, CaptureType type, Utf8Text title, Utf8Text source,
                               Utf8Text notes, std::optional<QDateTime> dueDate, std::optional<TaskPriority> priority,
                               TaskProgress progress, std::vector<RecordLabel> labels, bool isDone,
                               std::optional<QDateTime> createdAt, std::optional<QDateTime> updatedAt);

    // "TACK-" and the last eight hexadecimal digits of `id`, upper-cased and
    // padded with leading zeros.
    QString taskID() const;

    bool operator==(const NotionListItem&) const = default;
};

QString taskID(QStringView id);

// The editable details of a record as the edit form hands them on: title,
// source and a task's notes trimmed; a bookmark has no notes, due date or
// priority; labels in label order.
struct RecordDetailsUpdate {
    CaptureType type = CaptureType::task;
    QString title;
    QString source;
    QString notes;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    TaskProgress progress = TaskProgress::notStarted;
    std::vector<RecordLabel> labels;

    static RecordDetailsUpdate make(CaptureType type, const QString& title, const QString& source,
                                    const QString& notes, std::optional<QDateTime> dueDate,
                                    std::optional<TaskPriority> priority, TaskProgress progress,
                                    std::vector<RecordLabel> labels);
    // The item's id, url, done flag and times are not carried.
    static RecordDetailsUpdate fromItem(const NotionListItem& item);

    bool operator==(const RecordDetailsUpdate&) const = default;
};

} // namespace tt
