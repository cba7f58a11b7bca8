#pragma once

#include "app/library/sheets/record_sheet.h"
#include "core/models/library_items.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

namespace tt {

// The sheet that edits an existing task or bookmark. It works on a copy of
// the item and hands one update on through `save`; the model's busy state and
// status line come back through `setBusy` and `statusMessage`.
class EditDetailsView final : public RecordSheet {
    Q_OBJECT

public:
    struct Actions {
        // Stores the update with the attachment list; true when stored.
        std::function<QCoro::Task<bool>(NotionListItem, RecordDetailsUpdate, std::vector<QUrl>)> save;
        // The model's status line at the moment a save failed.
        std::function<std::optional<QString>()> statusMessage;
        // Closes the sheet.
        std::function<void()> dismiss;
    };

    // `attachmentURLs`: the files already stored for a task (ignored for a
    // bookmark); `now`: the due date offered when the item has none.
    EditDetailsView(NotionListItem item, std::vector<QUrl> attachmentURLs, Actions actions, QDateTime now,
                    QWidget* parent = nullptr);

    bool canSave() const;
    void save();

    QDateTime dueDate() const { return dueDate_; }
    bool includeDueDate() const;

    QLabel* statusValue() const { return statusValue_; }
    QPushButton* saveButton() const { return mainButton(); }

    // "New", "Working" or "Review".
    static QString progressText(TaskProgress progress);

protected:
    void confirm() override { save(); }
    bool canConfirm() const override { return canSave(); }
    bool nameRequiredShown() const override;

private:
    // The notes as edited; a bookmark's sheet keeps the item's.
    QString notes() const;

    NotionListItem item_;
    Actions actions_;
    QLabel* statusValue_ = nullptr;
};

} // namespace tt
