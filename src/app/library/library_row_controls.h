#pragma once

#include "core/models/capture.h"
#include "core/models/library_items.h"

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace tt {

// What the in-row controls ask for. None of them changes a record itself.
struct RowControlActions {
    std::function<void(const NotionListItem&, TaskPriority)> setPriority;
    std::function<void(const NotionListItem&, std::vector<RecordLabel>)> setLabels;
    std::function<void(const NotionListItem&)> edit;
    std::function<void(const NotionListItem&)> requestDelete;
};

// The item's labels with `label` removed when present, added when absent.
std::vector<RecordLabel> toggledLabels(const std::vector<RecordLabel>& labels, RecordLabel label);

// The delete button waits while an agent works on the task.
bool canDelete(const NotionListItem& item, bool deleting);
QString deleteHelp(const NotionListItem& item);

// The controls, each in its busy form (a small progress indicator) while the
// model works on the field.
QWidget* makePriorityEditor(const NotionListItem& item, bool busy, const RowControlActions& actions,
                            QWidget* parent);
QWidget* makeLabelsEditor(const NotionListItem& item, bool busy, const RowControlActions& actions, QWidget* parent);
QWidget* makeEditButton(const NotionListItem& item, bool detailsBusy, const RowControlActions& actions,
                        QWidget* parent);
QWidget* makeDeleteButton(const NotionListItem& item, bool deleting, const RowControlActions& actions,
                          QWidget* parent);

} // namespace tt
