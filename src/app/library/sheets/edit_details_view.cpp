#include "app/library/sheets/edit_details_view.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/record_label_selector.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/sheets/record_sheet_parts.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QVBoxLayout>

namespace tt {

namespace {

constexpr qsizetype kMaximumNotesLength = 100'000;

} // namespace

QString EditDetailsView::progressText(TaskProgress progress)
{
    switch (progress) {
    case TaskProgress::notStarted:
        return tr("New");
    case TaskProgress::working:
        return tr("Working");
    case TaskProgress::waiting:
    case TaskProgress::completed:
    case TaskProgress::failed:
        return tr("Review");
    }
    return tr("Review");
}

EditDetailsView::EditDetailsView(NotionListItem item, std::vector<QUrl> attachmentURLs, Actions actions,
                                 QDateTime now, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), actions_(std::move(actions))
{
    const bool isTask = item_.type == CaptureType::task;
    title_ = item_.title;
    source_ = item_.source;
    notes_ = item_.notes;
    priority_ = item_.priority.value_or(TaskPriority::medium);
    taskProgress_ = item_.progress;
    includeDueDate_ = item_.dueDate.has_value();
    dueDate_ = item_.dueDate.value_or(now);
    selectedLabels_ = std::set<RecordLabel>(item_.labels.begin(), item_.labels.end());
    if (isTask) {
        attachmentURLs_ = std::move(attachmentURLs);
    }

    setObjectName(QStringLiteral("editDetailsView"));
    setFixedWidth(560);
    // The smallest the sheet may be made; the form scrolls below that and
    // Save stays in view. It opens at the size the whole form wants, as
    // far as the screen allows.
    setMinimumHeight(isTask ? 400 : 350);

    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new OrlinBackdrop(this), 0, 0);
    body_ = record_sheet::scrollingBody(this);
    QWidget* content = body_.content;
    QVBoxLayout* column = body_.column;

    const record_sheet::Header header = record_sheet::header(
        isTask ? tr("Edit Task") : tr("Edit Bookmark"),
        tr("Update the details saved in TackTrove and connected services"), content);
    heading_ = header.title;
    subtitle_ = header.subtitle;
    column->addLayout(header.layout);

    // Form.
    auto* form = new QWidget;
    auto* fields = new QVBoxLayout(form);
    fields->setSpacing(14);
    fields->setContentsMargins(0, 0, 0, 0);
    nameField_ = new QLineEdit(title_, form);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr("Name"));
    nameField_->setAccessibleName(tr("Name"));
    fields->addLayout(record_sheet::captioned(tr("Name"), nameField_, form));
    nameRequiredNote_ = record_sheet::nameRequiredNote(tr("Enter a name to save the changes."), form);
    fields->addWidget(nameRequiredNote_);
    titleLimitNote_ = record_sheet::titleLimitNote(form);
    fields->addWidget(titleLimitNote_);
    sourceField_ = new QLineEdit(source_, form);
    sourceField_->setObjectName(QStringLiteral("sourceField"));
    sourceField_->setPlaceholderText(tr("Source URL or absolute file path (optional)"));
    sourceField_->setAccessibleName(tr("Source URL or absolute file path (optional)"));
    sourceField_->setCursorPosition(0);
    fields->addLayout(record_sheet::captioned(tr("Source"), sourceField_, form));
    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        title_ = text;
        refresh();
    });
    connect(sourceField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        source_ = text;
        refresh();
    });

    const record_sheet::Labels labels = record_sheet::labels(selectedLabels_, form);
    labelSelector_ = labels.selector;
    fields->addLayout(labels.layout);
    connect(labelSelector_, &RecordLabelSelector::selectionChanged, this,
            [this](const std::set<RecordLabel>& selection) { selectedLabels_ = selection; });

    if (isTask) {
        auto* priorityRow = new QHBoxLayout;
        priorityRow->setSpacing(18);
        priorityRow->addWidget(new QLabel(tr("Priority"), form));
        priorityPicker_ = record_sheet::priorityPicker(priority_, form);
        connect(priorityPicker_, &QComboBox::currentIndexChanged, this,
                [this] { priority_ = record_sheet::priorityOf(priorityPicker_); });
        priorityRow->addWidget(priorityPicker_);
        priorityRow->addWidget(new QLabel(tr("Status"), form));
        statusValue_ = new QLabel(progressText(taskProgress_), form);
        statusValue_->setObjectName(QStringLiteral("statusValue"));
        statusValue_->setStyleSheet(QStringLiteral("color: rgb(128, 128, 133);"));
        priorityRow->addWidget(statusValue_);
        priorityRow->addStretch(1);
        fields->addLayout(priorityRow);

        dueDateToggle_ = new QCheckBox(tr("Has due date"), form);
        dueDateToggle_->setObjectName(QStringLiteral("dueDateToggle"));
        dueDateToggle_->setChecked(includeDueDate_);
        fields->addWidget(dueDateToggle_);
        dueDatePicker_ = new QDateEdit(dueDate_.date(), form);
        dueDatePicker_->setObjectName(QStringLiteral("dueDatePicker"));
        dueDatePicker_->setAccessibleName(tr("Due"));
        dueDatePicker_->setCalendarPopup(true);
        dueDatePicker_->setDisplayFormat(record_sheet::datePattern());
        fields->addWidget(dueDatePicker_);
        connect(dueDateToggle_, &QCheckBox::toggled, this, [this](bool on) {
            includeDueDate_ = on;
            refresh();
            record_sheet::fitWindowToBody(this, body_);
        });

        attachmentEditor_ = new TaskAttachmentEditor(QList<QUrl>(attachmentURLs_.begin(), attachmentURLs_.end()), form);
        attachmentEditor_->setObjectName(QStringLiteral("attachmentEditor"));
        fields->addWidget(attachmentEditor_);
        connect(attachmentEditor_, &TaskAttachmentEditor::attachmentURLsChanged, this,
                [this](const QList<QUrl>& urls) { attachmentURLs_.assign(urls.begin(), urls.end()); });
        // Only the day changes; the time of day the date carried stays.
        connect(dueDatePicker_, &QDateEdit::dateChanged, this, [this](QDate day) {
            dueDate_ = QDateTime(day, dueDate_.time(), dueDate_.timeZone());
        });

        const record_sheet::Notes notes = record_sheet::notes(notes_, form);
        notesEditor_ = notes.editor;
        notesPlaceholder_ = notes.placeholder;
        fields->addLayout(notes.layout);
        connect(notesEditor_, &QPlainTextEdit::textChanged, this, [this] {
            notes_ = notesEditor_->toPlainText();
            refresh();
        });
    }
    column->addWidget(orlinCard(form, 18));

    QWidget* footer = body_.footer;
    bannerSlot_ = new QWidget(footer);
    auto* bannerLayout = new QVBoxLayout(bannerSlot_);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    body_.footerColumn->addWidget(bannerSlot_);

    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(tr("Cancel"), footer);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (actions_.dismiss) {
            actions_.dismiss();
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
    saveButton_ = record_sheet::accentButton(QStringLiteral("checkmark"), tr("Save Changes"), footer);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    connect(saveButton_, &QPushButton::clicked, this, &EditDetailsView::save);
    buttons->addWidget(saveButton_);
    body_.footerColumn->addLayout(buttons);

    record_sheet::watchKeys(this, this);
    refresh();
}

bool EditDetailsView::eventFilter(QObject* watched, QEvent* event)
{
    switch (record_sheet::sheetKey(event)) {
    case record_sheet::SheetKey::cancel:
        cancelButton_->click();
        return true;
    case record_sheet::SheetKey::confirm:
        if (saveButton_->isEnabled()) {
            save();
        }
        return true;
    case record_sheet::SheetKey::none:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EditDetailsView::setBusy(bool busy)
{
    busy_ = busy;
    refresh();
}

bool EditDetailsView::canSave() const
{
    const QString title = text::trimmed(title_);
    if (title.isEmpty() || record_sheet::exceedsTitleLimit(title)) {
        return false;
    }
    if (text::characterCount(notes_) > kMaximumNotesLength) {
        return false;
    }
    const QString source = text::trimmed(source_);
    return source.isEmpty() || SourceLocationResolver::normalize(source).has_value();
}

void EditDetailsView::save()
{
    showValidation(std::nullopt);
    if (!canSave()) {
        const QString title = text::trimmed(title_);
        showValidation(title.isEmpty()                          ? tr("Enter a name before saving.")
                       : record_sheet::exceedsTitleLimit(title) ? record_sheet::titleLimitMessage()
                       : text::characterCount(notes_) > kMaximumNotesLength
                           ? tr("Notes can contain up to 100,000 characters.")
                           : tr("Enter a valid source URL or absolute file path."));
        return;
    }
    selectedLabels_ = labelSelector_->selection();
    RecordDetailsUpdate update = RecordDetailsUpdate::make(
        item_.type, text::trimmed(title_), text::trimmed(source_), notes_,
        includeDueDate_ ? std::optional<QDateTime>(dueDate_) : std::nullopt, priority_, taskProgress_,
        std::vector<RecordLabel>(selectedLabels_.begin(), selectedLabels_.end()));
    runSave(QPointer<EditDetailsView>(this), actions_, item_, std::move(update), attachmentURLs_);
}

QCoro::Task<> EditDetailsView::runSave(QPointer<EditDetailsView> self, Actions actions, NotionListItem item,
                                      RecordDetailsUpdate update, std::vector<QUrl> attachments)
{
    if (!actions.save) {
        co_return;
    }
    const bool stored = co_await actions.save(std::move(item), std::move(update), std::move(attachments));
    if (!self) {
        co_return;
    }
    if (stored) {
        if (actions.dismiss) {
            actions.dismiss();
        }
        co_return;
    }
    std::optional<QString> message = actions.statusMessage ? actions.statusMessage() : std::nullopt;
    self->showValidation(message ? *message : tr("TackTrove could not save the changes."));
}

void EditDetailsView::showValidation(std::optional<QString> message)
{
    validationMessage_ = std::move(message);
    delete banner_;
    banner_ = nullptr;
    if (validationMessage_) {
        banner_ = new OrlinStatusBanner(*validationMessage_, true, bannerSlot_);
        banner_->setObjectName(QStringLiteral("validationBanner"));
        bannerSlot_->layout()->addWidget(banner_);
        record_sheet::fitWindowToBody(this, body_);
    }
}

void EditDetailsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!fitted_) {
        fitted_ = true;
        record_sheet::fitWindowToBody(this, body_);
    }
}

void EditDetailsView::refresh()
{
    // Why Save is off, as the name is typed.
    titleLimitNote_->setVisible(record_sheet::exceedsTitleLimit(title_));
    nameRequiredNote_->setVisible(text::trimmed(title_).isEmpty());
    progress_->setVisible(busy_);
    saveButton_->setEnabled(!busy_ && canSave());
    if (dueDatePicker_) {
        dueDatePicker_->setVisible(includeDueDate_);
    }
    if (notesPlaceholder_) {
        notesPlaceholder_->setVisible(notes_.isEmpty());
    }
}

} // namespace tt
