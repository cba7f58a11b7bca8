#pragma once

#include "app/widgets/record_sheet_parts.h"
#include "core/models/capture.h"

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
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tt {

class OrlinStatusBanner;
class RecordLabelSelector;
class TaskAttachmentEditor;

// What the new-entry and the edit sheets have in common: the brand backdrop,
// the heading, a form that scrolls above a footer with the message, Cancel
// and the main button, the keys, the busy state and the outcome of a save.
// A sheet builds its form from the parts below, in its own order, then
// calls finish().
class RecordSheet : public QWidget {
    Q_OBJECT

public:
    struct Outcome {
        // The model's status line at the moment a save failed.
        std::function<std::optional<QString>()> statusMessage;
        // Closes the sheet.
        std::function<void()> dismiss;
    };

    // While the model saves.
    void setBusy(bool busy);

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
    QLabel* notesPlaceholder() const { return notesPlaceholder_; }
    // The task's files; absent on a bookmark's sheet.
    TaskAttachmentEditor* attachmentEditor() const { return attachmentEditor_; }
    const std::vector<QUrl>& attachmentURLs() const { return attachmentURLs_; }
    QLabel* titleLimitNote() const { return titleLimitNote_; }
    QLabel* nameRequiredNote() const { return nameRequiredNote_; }
    OrlinStatusBanner* statusBanner() const { return banner_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    struct Frame {
        QString objectName;
        int width = 0;
        // The smallest the sheet may be made; the form scrolls below that.
        int minimumHeight = 0;
        QString title;
        QString subtitle;
    };
    RecordSheet(const Frame& frame, Outcome outcome, QWidget* parent);

    // The form's fields, added in the order they are called.
    struct NameAndSource {
        QString name;
        QString source;
        QString nameRequired;
        QString sourcePrompt;
    };
    void addNameAndSource(const NameAndSource& texts);
    void addLabels(std::set<RecordLabel> selection);
    // The row of the priority picker, for a sheet to add to.
    QHBoxLayout* addPriority(TaskPriority selected);
    // The toggle and the date picker; only the day changes, the time of
    // day of `dueDate_` stays.
    void addDueDate(const QString& toggleText, bool checked);
    void addAttachments(std::vector<QUrl> urls);
    void addNotes(const QString& text);
    // Puts the form in its card, builds the footer around `mainButton` and
    // starts listening to the keys.
    void finish(QPushButton* mainButton);

    // What the sheet's main button does, and whether it may.
    virtual void confirm() = 0;
    virtual bool canConfirm() const = 0;
    // Whether the note under the name asks for one now.
    virtual bool nameRequiredShown() const = 0;
    // The sheet's state after each change; a sheet adds what is its own.
    virtual void refresh();

    // Hands a running save to the sheet: on success it closes, otherwise
    // it says why in the model's words, or with `fallback`.
    void settle(QCoro::Task<bool> saving, const QString& fallback);
    void showValidation(std::optional<QString> message);

    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* form() const { return form_; }
    QPushButton* mainButton() const { return mainButton_; }
    QDateTime dueDate_;
    std::vector<QUrl> attachmentURLs_;

private:
    static QCoro::Task<> awaitSaving(QPointer<RecordSheet> self, QCoro::Task<bool> saving, QString fallback);

    Outcome outcome_;
    std::optional<QString> validationMessage_;
    bool busy_ = false;
    bool fitted_ = false;
    record_sheet::ScrollingBody body_;
    QWidget* form_ = nullptr;
    QVBoxLayout* fields_ = nullptr;

    QLabel* heading_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* sourceField_ = nullptr;
    RecordLabelSelector* labelSelector_ = nullptr;
    QComboBox* priorityPicker_ = nullptr;
    QCheckBox* dueDateToggle_ = nullptr;
    QDateEdit* dueDatePicker_ = nullptr;
    QPlainTextEdit* notesEditor_ = nullptr;
    QLabel* notesPlaceholder_ = nullptr;
    TaskAttachmentEditor* attachmentEditor_ = nullptr;
    QLabel* titleLimitNote_ = nullptr;
    QLabel* nameRequiredNote_ = nullptr;
    QWidget* bannerSlot_ = nullptr;
    OrlinStatusBanner* banner_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* mainButton_ = nullptr;
};

} // namespace tt
