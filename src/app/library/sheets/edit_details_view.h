#pragma once

#include "app/library/sheets/record_sheet_parts.h"
#include "core/models/library_items.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tt {

class OrlinStatusBanner;
class RecordLabelSelector;
class TaskAttachmentEditor;

// The sheet that edits an existing task or bookmark. It works on a copy of
// the item and hands one update on through `save`; the model's busy state and
// status line come back through `setBusy` and `statusMessage`.
class EditDetailsView final : public QWidget {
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
    EditDetailsView(NotionListItem item, std::vector<QUrl> attachmentURLs, Actions actions,
                    QDateTime now = QDateTime::currentDateTime(), QWidget* parent = nullptr);

    // While the model updates this item's details.
    void setBusy(bool busy);

    bool canSave() const;
    void save();

    const std::optional<QString>& validationMessage() const { return validationMessage_; }
    QDateTime dueDate() const { return dueDate_; }
    bool includeDueDate() const { return includeDueDate_; }

    QLabel* titleLabel() const { return heading_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* sourceField() const { return sourceField_; }
    RecordLabelSelector* labelSelector() const { return labelSelector_; }
    QComboBox* priorityPicker() const { return priorityPicker_; }
    QLabel* statusValue() const { return statusValue_; }
    QCheckBox* dueDateToggle() const { return dueDateToggle_; }
    QDateEdit* dueDatePicker() const { return dueDatePicker_; }
    QPlainTextEdit* notesEditor() const { return notesEditor_; }
    // The task's files; absent on a bookmark's sheet.
    TaskAttachmentEditor* attachmentEditor() const { return attachmentEditor_; }
    QLabel* titleLimitNote() const { return titleLimitNote_; }
    QLabel* nameRequiredNote() const { return nameRequiredNote_; }
    const std::vector<QUrl>& attachmentURLs() const { return attachmentURLs_; }
    QLabel* notesPlaceholder() const { return notesPlaceholder_; }
    OrlinStatusBanner* statusBanner() const { return banner_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }

    // "New", "Working" or "Review".
    static QString progressText(TaskProgress progress);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> runSave(QPointer<EditDetailsView> self, Actions actions, NotionListItem item,
                                 RecordDetailsUpdate update, std::vector<QUrl> attachments);
    void refresh();
    void showValidation(std::optional<QString> message);

    NotionListItem item_;
    std::vector<QUrl> attachmentURLs_;
    Actions actions_;
    QString title_;
    QString source_;
    QString notes_;
    TaskPriority priority_ = TaskPriority::medium;
    TaskProgress taskProgress_ = TaskProgress::notStarted;
    bool includeDueDate_ = false;
    QDateTime dueDate_;
    std::set<RecordLabel> selectedLabels_;
    std::optional<QString> validationMessage_;
    bool busy_ = false;

    QLabel* heading_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* sourceField_ = nullptr;
    RecordLabelSelector* labelSelector_ = nullptr;
    QComboBox* priorityPicker_ = nullptr;
    QLabel* statusValue_ = nullptr;
    QCheckBox* dueDateToggle_ = nullptr;
    QDateEdit* dueDatePicker_ = nullptr;
    QPlainTextEdit* notesEditor_ = nullptr;
    QLabel* notesPlaceholder_ = nullptr;
    TaskAttachmentEditor* attachmentEditor_ = nullptr;
    QLabel* titleLimitNote_ = nullptr;
    QLabel* nameRequiredNote_ = nullptr;
    record_sheet::ScrollingBody body_;
    bool fitted_ = false;
    QWidget* bannerSlot_ = nullptr;
    OrlinStatusBanner* banner_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace tt
