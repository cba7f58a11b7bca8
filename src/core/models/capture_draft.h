#pragma once

#include "core/models/capture.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tt {

// The editable form of a capture before it is saved. It may hold anything;
// makeCapture() is where every new capture is validated and cleaned.
struct CaptureDraft {
    QString title;
    QString body;
    CaptureType type = CaptureType::task;
    SourceContext source;
    std::optional<QDateTime> dueDate;
    std::optional<TaskPriority> priority;
    QStringList tags; // as entered, not yet cleaned
    std::vector<RecordLabel> labels;

    static constexpr qsizetype kTitleCharacterLimit = 2000;
    static constexpr qsizetype kSuggestedTitleCharacterLimit = 120;
    static constexpr qsizetype kTagLimit = 100;

    // Throws OrlinError::invalidTitle when the trimmed title is empty.
    // Otherwise: title trimmed and cut to 2000 characters, body trimmed, tags
    // trimmed, blanks dropped, repeats (ignoring letter case) dropped with
    // the first spelling kept, at most 100 of them; a bookmark loses its due
    // date and priority; delivery pending, both times `now`.
    Capture makeCapture(const QUuid& id, const QDateTime& now) const;

    // The draft as every new capture or record keeps it, by the rules of
    // makeCapture(): throws OrlinError::invalidTitle when the trimmed title
    // is empty; only a task keeps a due date and a priority; labels in
    // label order.
    CaptureDraft cleaned() const;

    // The first non-blank line of `text`, trimmed and cut to 120 characters.
    static QString suggestedTitle(const QString& text);

    // Splits at commas and drops empty pieces; the pieces keep their spaces.
    static QStringList parseTags(const QString& text);

    bool operator==(const CaptureDraft&) const = default;
};

} // namespace tt
