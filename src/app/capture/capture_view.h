#pragma once

#include "core/models/capture_draft.h"
#include "core/models/capture_preparation.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tt {

class DateProviding;
class OrlinStatusBanner;
class RecordLabelSelector;
namespace selection {
class Pasteboard;
}

// The review form of one prepared capture. It edits a copy of the draft and
// hands it on only through `confirm`; what the application model answers
// (busy, status line) is fed back through setBusy / setStatusMessage, so the
// form knows nothing of the model itself.
class CaptureView final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Saves the draft; true when it was saved. The form does not wait
        // for it: the answer arrives through the status line.
        std::function<QCoro::Task<bool>(CaptureDraft)> confirm;
        std::function<void()> onCancel;
        std::function<void()> onSaved;
    };

    // The clipboard and the clock must outlive the form.
    CaptureView(const PreparedCapture& prepared, Actions actions, selection::Pasteboard& pasteboard,
                const DateProviding& clock, QWidget* parent = nullptr);
    ~CaptureView() override;

    // The model's published state as the form shows it.
    void setBusy(bool busy);
    void setStatusMessage(std::optional<QString> message);
    // The model's status line as the form opens: it belongs to an earlier
    // capture, so the form shows it only once this form's own save has
    // ended or the model has said something else since.
    void setOpeningStatus(std::optional<QString> message);

    const CaptureDraft& draft() const { return draft_; }
    const QString& sourceText() const { return sourceText_; }
    bool includeDueDate() const { return includeDueDate_; }
    const std::optional<QString>& validationMessage() const { return validationMessage_; }

    // The controls, for the panel's keyboard handling and for tests.
    QAbstractButton* typeButton(CaptureType type) const;
    QLineEdit* titleField() const { return titleField_; }
    QPushButton* bookmarkPasteButton() const { return bookmarkPasteButton_; }
    QWidget* notesBlock() const { return notesBlock_; }
    QPushButton* notesPasteButton() const { return notesPasteButton_; }
    QPlainTextEdit* notesEditor() const { return notesEditor_; }
    QLabel* sourceSubtitle() const { return sourceSubtitle_; }
    QLineEdit* sourceField() const { return sourceField_; }
    QToolButton* labelButton(RecordLabel label) const;
    QWidget* taskDetailsCard() const { return taskDetailsCard_; }
    QComboBox* priorityPicker() const { return priorityPicker_; }
    QCheckBox* dueDateSwitch() const { return dueDateSwitch_; }
    QDateEdit* dueDatePicker() const { return dueDatePicker_; }
    // Absent when the capture came without a notice.
    QFrame* noticeBanner() const { return noticeBanner_; }
    QLabel* noticeText() const { return noticeText_; }
    // The model's status line or the form's own error; null while neither.
    OrlinStatusBanner* statusBanner() const { return statusBanner_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }

    // The symbol name the notice banner shows for a notice.
    static QString noticeSymbol(CapturePreparationNotice notice);

    // The height that shows the whole form without scrolling at the
    // form's width; it changes with the type, the due date and the status.
    int preferredHeight() const;
    // The most the screen gives the form: the notes give way first (down to
    // their least height), so that the fields below them stay in view.
    void fitNotesInto(int availableHeight);
    static constexpr int kMinimumWidth = 590;
    static constexpr int kMinimumHeight = 560;

signals:
    void preferredHeightChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader(QWidget* column);
    void buildTypeCard(QWidget* column);
    void buildSourceCard(QWidget* column);
    void buildLabelsCard(QWidget* column);
    void buildTaskDetailsCard(QWidget* column);

    void setType(CaptureType type);
    void applyType();
    void refreshTaskDetails();
    void refreshStatus();
    void refreshSaveButton();
    void saveIfEnabled();
    void save();
    void pasteExplicitly();
    void pasteBookmarkNameExplicitly();
    void setNotesText(const QString& text);
    std::optional<QString> clipboardText() const;

    void saveEnded();
    static QCoro::Task<void> runConfirm(QPointer<CaptureView> self, std::function<QCoro::Task<bool>(CaptureDraft)> confirm, CaptureDraft draft,
                                        std::function<void()> onSaved);

    Actions actions_;
    selection::Pasteboard& pasteboard_;
    const DateProviding& clock_;
    std::optional<CapturePreparationNotice> notice_;

    CaptureDraft draft_;
    QString sourceText_;
    bool includeDueDate_ = false;
    std::optional<QString> validationMessage_;
    bool busy_ = false;
    std::optional<QString> statusMessage_;
    // Set while the status line still holds what it held when the form opened.
    std::optional<std::optional<QString>> openingStatus_;
    bool updating_ = false; // set while the form writes into its own controls
    bool focusedOnce_ = false;

    QAbstractButton* taskButton_ = nullptr;
    QAbstractButton* bookmarkButton_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QLabel* titleLimitNote_ = nullptr;
    QPushButton* bookmarkPasteButton_ = nullptr;
    QWidget* notesBlock_ = nullptr;
    QPushButton* notesPasteButton_ = nullptr;
    QPlainTextEdit* notesEditor_ = nullptr;
    QLabel* sourceSubtitle_ = nullptr;
    QLineEdit* sourceField_ = nullptr;
    RecordLabelSelector* labelSelector_ = nullptr;
    QWidget* taskDetailsCard_ = nullptr;
    QWidget* column_ = nullptr;
    QWidget* labelsCard_ = nullptr;
    QWidget* footer_ = nullptr;
    QComboBox* priorityPicker_ = nullptr;
    QCheckBox* dueDateSwitch_ = nullptr;
    QWidget* dueDateRow_ = nullptr;
    QDateEdit* dueDatePicker_ = nullptr;
    QFrame* noticeBanner_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QWidget* statusHolder_ = nullptr;
    OrlinStatusBanner* statusBanner_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace tt
