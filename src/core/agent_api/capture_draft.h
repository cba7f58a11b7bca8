#pragma once

#include "core/models/capture.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tt {

// The editable form of a new record. The agent API only builds drafts and
// hands them on; cleaning them into a record belongs to record creation.
// Every field is stored exactly as given.
struct CaptureDraft {
    QString title;
    QString body;
    CaptureType type = CaptureType::task;
    SourceContext source;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    QStringList tags;
    std::vector<RecordLabel> labels;

    bool operator==(const CaptureDraft&) const = default;
};

} // namespace tt
