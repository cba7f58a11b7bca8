#pragma once

#include "app/library/sheets/record_sheet_parts.h"
#include "core/models/capture_draft.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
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

// The sheet in which the user types a new task or bookmark. It hands one
// draft, sourced from the application itself, to `create`; the model's busy
// state comes back through `setBusy`.
class ManualEntryView final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        // Saves the draft with the files to attach; true when saved.
        std::function<QCoro::Task<bool>(CaptureDraft, std::vector<QUrl>)> create;
        // Closes the sheet.
        std::function<void()> dismiss;
        // The model's status line at the moment a save failed.
        std::function<std::optional<QString>()> statusMessage;
    };

    // `now`: the date the due-date picker starts on.
    ManualEntryView(CaptureType type, Actions actions, QDateTime now = QDateTime::currentDateTime(),
                    QWidget* parent = nullptr);

    // While any save of the model runs.
    void setBusy(bool busy);

    bool canCreate() const;
    void create();

    const std::optional<QString>& validationMessage() const { return validationMessage_; }

    QLabel* titleLabel() const { return heading_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* sourceField() const { return sourceField_; }
    RecordLabelSelector* labelSelector() const { return labelSelector_; }
    QComboBox* priorityPicker() const { return priorityPicker_; }
    QCheckBox* dueDateToggle() const { return dueDateToggle_; }
    QDateEdit* dueDatePicker() const { return dueDatePicker_; }
    QPlainTextEdit* notesEditor() const { return notesEditor_; }
    // The task's files; absent on a bookmark's sheet.
    TaskAttachmentEditor* attachmentEditor() const { return attachmentEditor_; }
    QLabel* titleLimitNote() const { return titleLimitNote_; }
    QLabel* nameRequiredNote() const { return nameRequiredNote_; }
    OrlinStatusBanner* statusBanner() const { return banner_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* createButton() const { return createButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> runCreate(QPointer<ManualEntryView> self, Actions actions, CaptureDraft draft,
                                   std::vector<QUrl> attachments);
    void refresh();
    void showValidation(std::optional<QString> message);

    CaptureType type_;
    Actions actions_;
    QDateTime dueDate_;
    std::vector<QUrl> attachmentURLs_;
    std::optional<QString> validationMessage_;
    bool busy_ = false;

    QLabel* heading_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* sourceField_ = nullptr;
    RecordLabelSelector* labelSelector_ = nullptr;
    QComboBox* priorityPicker_ = nullptr;
    QCheckBox* dueDateToggle_ = nullptr;
    QDateEdit* dueDatePicker_ = nullptr;
    QPlainTextEdit* notesEditor_ = nullptr;
    TaskAttachmentEditor* attachmentEditor_ = nullptr;
    QLabel* titleLimitNote_ = nullptr;
    QLabel* nameRequiredNote_ = nullptr;
    record_sheet::ScrollingBody body_;
    bool fitted_ = false;
    QWidget* bannerSlot_ = nullptr;
    OrlinStatusBanner* banner_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* createButton_ = nullptr;
};

} // namespace tt
