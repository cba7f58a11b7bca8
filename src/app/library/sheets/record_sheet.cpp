#include "app/library/sheets/record_sheet.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_status_banner.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/common/library_formatting.h"
#include "app/widgets/record_label_selector.h"
#include "core/text/text.h"

#include <QApplication>
#include <QTimer>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

RecordSheet::RecordSheet(const Frame& frame, Outcome outcome, QWidget* parent)
    : QWidget(parent), outcome_(std::move(outcome))
{
    setObjectName(frame.objectName);
    setFixedWidth(frame.width);
    // It opens at the size the whole form wants, as far as the screen
    // allows; made smaller, the form scrolls and the main button stays in view.
    // Never taller than the screen's free area less the window manager's
    // frame, though: on a small screen the form scrolls sooner.
    int least = frame.minimumHeight;
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        least = std::min(least, screen->availableGeometry().height() - 64);
    setMinimumHeight(least);

    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new OrlinBackdrop(this), 0, 0);
    body_ = record_sheet::scrollingBody(this);

    const record_sheet::Header header = record_sheet::header(frame.title, frame.subtitle, body_.content);
    heading_ = header.title;
    subtitle_ = header.subtitle;
    body_.column->addLayout(header.layout);

    form_ = new QWidget;
    fields_ = new QVBoxLayout(form_);
    fields_->setSpacing(14);
    fields_->setContentsMargins(0, 0, 0, 0);
}

void RecordSheet::addNameAndSource(const NameAndSource& texts)
{
    nameField_ = new QLineEdit(texts.name, form_);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr("Name"));
    nameField_->setAccessibleName(tr("Name"));
    fields_->addLayout(record_sheet::captioned(tr("Name"), nameField_, form_));
    nameRequiredNote_ = record_sheet::nameRequiredNote(texts.nameRequired, form_);
    fields_->addWidget(nameRequiredNote_);
    titleLimitNote_ = record_sheet::titleLimitNote(form_);
    fields_->addWidget(titleLimitNote_);
    sourceField_ = new QLineEdit(texts.source, form_);
    sourceField_->setObjectName(QStringLiteral("sourceField"));
    sourceField_->setPlaceholderText(texts.sourcePrompt);
    sourceField_->setAccessibleName(texts.sourcePrompt);
    // A long address shows its beginning, where the scheme and host are.
    sourceField_->setCursorPosition(0);
    fields_->addLayout(record_sheet::captioned(tr("Source"), sourceField_, form_));
    connect(nameField_, &QLineEdit::textChanged, this, &RecordSheet::refresh);
    connect(sourceField_, &QLineEdit::textChanged, this, &RecordSheet::refresh);
}

void RecordSheet::addLabels(std::set<RecordLabel> selection)
{
    const record_sheet::Labels labels = record_sheet::labels(std::move(selection), form_);
    labelSelector_ = labels.selector;
    fields_->addLayout(labels.layout);
}

QHBoxLayout* RecordSheet::addPriority(TaskPriority selected)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Priority"), form_));
    priorityPicker_ = record_sheet::priorityPicker(selected, form_);
    row->addWidget(priorityPicker_);
    fields_->addLayout(row);
    return row;
}

void RecordSheet::addDueDate(const QString& toggleText, bool checked)
{
    dueDateToggle_ = new QCheckBox(toggleText, form_);
    dueDateToggle_->setObjectName(QStringLiteral("dueDateToggle"));
    dueDateToggle_->setChecked(checked);
    fields_->addWidget(dueDateToggle_);
    dueDatePicker_ = new QDateEdit(dueDate_.date(), form_);
    dueDatePicker_->setObjectName(QStringLiteral("dueDatePicker"));
    dueDatePicker_->setAccessibleName(tr("Due"));
    dueDatePicker_->setCalendarPopup(true);
    // The date as the table writes it ("Dec 12, 2026").
    dueDatePicker_->setDisplayFormat(abbreviatedDatePattern());
    fields_->addWidget(dueDatePicker_);
    connect(dueDateToggle_, &QCheckBox::toggled, this, [this] {
        refresh();
        record_sheet::fitWindowToBody(this, body_);
    });
    connect(dueDatePicker_, &QDateEdit::dateChanged, this,
            [this](QDate day) { dueDate_ = QDateTime(day, dueDate_.time(), dueDate_.timeZone()); });
}

void RecordSheet::addAttachments(std::vector<QUrl> urls)
{
    attachmentURLs_ = std::move(urls);
    attachmentEditor_ = new TaskAttachmentEditor(QList<QUrl>(attachmentURLs_.begin(), attachmentURLs_.end()), form_);
    attachmentEditor_->setObjectName(QStringLiteral("attachmentEditor"));
    fields_->addWidget(attachmentEditor_);
    connect(attachmentEditor_, &TaskAttachmentEditor::attachmentURLsChanged, this,
            [this](const QList<QUrl>& list) { attachmentURLs_.assign(list.begin(), list.end()); });
}

void RecordSheet::addNotes(const QString& text)
{
    const record_sheet::Notes notes = record_sheet::notes(text, form_);
    notesEditor_ = notes.editor;
    notesPlaceholder_ = notes.placeholder;
    fields_->addLayout(notes.layout);
    connect(notesEditor_, &QPlainTextEdit::textChanged, this, &RecordSheet::refresh);
}

void RecordSheet::finish(QPushButton* mainButton)
{
    body_.column->addWidget(orlinCard(form_, 18));

    QWidget* footer = body_.footer;
    bannerSlot_ = new QWidget(footer);
    auto* bannerLayout = new QVBoxLayout(bannerSlot_);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    body_.footerColumn->addWidget(bannerSlot_);

    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(tr("Cancel"), footer);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (outcome_.dismiss) {
            outcome_.dismiss();
        }
    });
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    progress_ = new QProgressBar(footer);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    buttons->addWidget(progress_);
    mainButton_ = mainButton;
    mainButton_->setParent(footer);
    connect(mainButton_, &QPushButton::clicked, this, [this] { confirm(); });
    buttons->addWidget(mainButton_);
    body_.footerColumn->addLayout(buttons);

    record_sheet::watchKeys(this, this);
    refresh();
}

bool RecordSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in an open list closes the list, not the sheet with what was
    // typed in it: a key for a list's own window is the list's (which may
    // have closed itself already, on the key's shortcut check).
    if (const auto* widget = qobject_cast<const QWidget*>(watched);
        QApplication::activePopupWidget() || (widget && widget->window()->windowType() == Qt::Popup))
        return QWidget::eventFilter(watched, event);
    switch (record_sheet::sheetKey(event)) {
    case record_sheet::SheetKey::cancel:
        cancelButton_->click();
        return true;
    case record_sheet::SheetKey::confirm:
        if (mainButton_->isEnabled()) {
            confirm();
        }
        return true;
    case record_sheet::SheetKey::none:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void RecordSheet::setBusy(bool busy)
{
    busy_ = busy;
    refresh();
}

void RecordSheet::refresh()
{
    const bool notesBefore = !titleLimitNote_->isHidden() || !nameRequiredNote_->isHidden();
    titleLimitNote_->setVisible(record_sheet::exceedsTitleLimit(nameField_->text()));
    nameRequiredNote_->setVisible(nameRequiredShown());
    // A note under the name pushes the form down; the sheet grows to keep
    // the rest of it in view, as it does for a due date.
    const bool notesAfter = !titleLimitNote_->isHidden() || !nameRequiredNote_->isHidden();
    if (fitted_ && notesAfter && !notesBefore) {
        record_sheet::fitWindowToBody(this, body_);
    }
    progress_->setVisible(busy_);
    mainButton_->setEnabled(!busy_ && canConfirm());
    if (dueDatePicker_) {
        dueDatePicker_->setVisible(dueDateToggle_->isChecked());
    }
}

void RecordSheet::settle(QCoro::Task<bool> saving, const QString& fallback)
{
    awaitSaving(QPointer<RecordSheet>(this), std::move(saving), fallback);
}

QCoro::Task<> RecordSheet::awaitSaving(QPointer<RecordSheet> self, QCoro::Task<bool> saving, QString fallback)
{
    const bool saved = co_await std::move(saving);
    if (!self) {
        co_return;
    }
    if (saved) {
        if (self->outcome_.dismiss) {
            self->outcome_.dismiss();
        }
        co_return;
    }
    // The sheet keeps the user's values and says why.
    const std::optional<QString> message =
        self->outcome_.statusMessage ? self->outcome_.statusMessage() : std::nullopt;
    self->showValidation(message ? *message : fallback);
}

void RecordSheet::showValidation(std::optional<QString> message)
{
    validationMessage_ = std::move(message);
    delete banner_;
    banner_ = nullptr;
    if (validationMessage_) {
        banner_ = new OrlinStatusBanner(*validationMessage_, true, bannerSlot_);
        banner_->setObjectName(QStringLiteral("validationBanner"));
        bannerSlot_->layout()->addWidget(banner_);
        banner_->show();
        // The sheet grows to take the message in rather than scroll the
        // form further.
        record_sheet::fitWindowToBody(this, body_);
    }
}

void RecordSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!fitted_) {
        fitted_ = true;
        record_sheet::fitWindowToBody(this, body_);
        // The sheet starts in its first field, however it was opened: a
        // button holding the focus unseen would take the first key typed
        // (a space saved the record unchanged).
        // Its fields are shown after it: the focus goes once they are.
        QTimer::singleShot(0, nameField_, [field = nameField_] {
            if (field->isVisible() && field->window()->focusWidget() != field)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
}

} // namespace tt
