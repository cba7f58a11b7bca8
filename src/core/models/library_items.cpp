/*
 * Builds library rows and record edits under one shared rule: a bookmark keeps no notes, due date
 * or priority, and labels are put in order. A row made by NotionListItem::make can be turned into
 * an edit by fromItem, which goes through RecordDetailsUpdate::make and so applies the rule again.
 * The short task name is derived from the id on each call and is not stored.
 */
#include "core/models/library_items.h"

#include "core/text/text.h"

namespace tt {

NotionListItem NotionListItem::make(QString id, std::optional<Url> url, CaptureType type, Utf8Text title, Utf8Text source,
                                    Utf8Text notes, std::optional<QDateTime> dueDate,
                                    std::optional<TaskPriority> priority, TaskProgress progress,
                                    std::vector<RecordLabel> labels, bool isDone, std::optional<QDateTime> createdAt,
                                    std::optional<QDateTime> updatedAt)
{
    NotionListItem item;
    item.id = std::move(id);
    item.url = std::move(url);
    item.type = type;
    item.title = std::move(title);
    item.source = std::move(source);
    // Values passed for a bookmark are dropped silently, leaving these three fields at their empty
    // defaults.
    if (type == CaptureType::task) {
        item.notes = std::move(notes);
        item.dueDate = std::move(dueDate);
        item.priority = priority;
    }
    item.progress = progress;
    item.labels = inLabelOrder(std::move(labels));
    item.isDone = isDone;
    item.createdAt = std::move(createdAt);
    item.updatedAt = std::move(updatedAt);
    return item;
}

QString taskID(QStringView id)
{
    // Whole user-perceived characters: a letter carrying a combining mark is
    // no longer a hexadecimal digit.
    QString digits;
    for (const QString& character : text::characters(id.toString())) {
        // More than one UTF-16 unit means a combined letter or a surrogate pair, neither of which
        // is a plain digit.
        if (character.size() != 1) {
            continue;
        }
        const char16_t c = character.front().unicode();
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) {
            digits.append(character.front().toUpper());
        }
    }
    if (digits.size() > 8) {
        digits = digits.right(8);
    }
    // The cut above keeps the padding count from going negative. For example, "a-1f" gives the
    // digits "A1F", so five zeros are added: "TACK-00000A1F". An id without hexadecimal digits
    // gives "TACK-00000000", and ids that share their last eight digits share a name.
    return QStringLiteral("TACK-") + QString(8 - digits.size(), u'0') + digits;
}

QString NotionListItem::taskID() const
{
    // The qualifier is needed because the member hides the free function of the same name.
    return tt::taskID(id);
}

RecordDetailsUpdate RecordDetailsUpdate::make(CaptureType type, const QString& title, const QString& source,
                                              const QString& notes, std::optional<QDateTime> dueDate,
                                              std::optional<TaskPriority> priority, TaskProgress progress,
                                              std::vector<RecordLabel> labels)
{
    RecordDetailsUpdate update;
    update.type = type;
    // Trimming happens only here; a list item keeps its surrounding spaces.
    update.title = text::trimmed(title);
    update.source = text::trimmed(source);
    if (type == CaptureType::task) {
        update.notes = text::trimmed(notes);
        update.dueDate = std::move(dueDate);
        update.priority = priority;
    }
    update.progress = progress;
    update.labels = inLabelOrder(std::move(labels));
    return update;
}

RecordDetailsUpdate RecordDetailsUpdate::fromItem(const NotionListItem& item)
{
    return make(item.type, item.title, item.source, item.notes, item.dueDate, item.priority, item.progress,
                item.labels);
}

} // namespace tt
