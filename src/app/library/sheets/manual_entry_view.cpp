#include "app/library/sheets/manual_entry_view.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/record_label_selector.h"
#include "app/library/attachments/task_attachment_editor.h"
#include "app/library/sheets/record_sheet_parts.h"
#include "core/models/orlin_error.h"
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
#include <QScreen>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

ManualEntryView::ManualEntryView(CaptureType type, Actions actions, QDateTime now, QWidget* parent)
    : QWidget(parent), type_(type), actions_(std::move(actions)), dueDate_(std::move(now))
{
    const bool isTask = type_ == CaptureType::task;
    setObjectName(QStringLiteral("manualEntryView"));
    setFixedWidth(540);
    // The smallest the sheet may be made: the heading, a field or two and
    // the buttons; the form scrolls below that. It opens at the size the
    // whole form wants, as far as the screen allows.
    setMinimumHeight(isTask ? 400 : 330);

    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new OrlinBackdrop(this), 0, 0);
    body_ = record_sheet::scrollingBody(this);
    QWidget* content = body_.content;
    QVBoxLayout* column = body_.column;

    const record_sheet::Header header =
        isTask ? record_sheet::header(tr("New Task"), tr("Add something you want to act on"), content)
               : record_sheet::header(tr("New Bookmark"), tr("Save something worth returning to"), content);
    heading_ = header.title;
    subtitle_ = header.subtitle;
    column->addLayout(header.layout);

    auto* form = new QWidget;
    auto* fields = new QVBoxLayout(form);
    fields->setSpacing(14);
    fields->setContentsMargins(0, 0, 0, 0);
    nameField_ = new QLineEdit(form);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr("Name"));
    nameField_->setAccessibleName(tr("Name"));
    fields->addLayout(record_sheet::captioned(tr("Name"), nameField_, form));
    nameRequiredNote_ = record_sheet::nameRequiredNote(tr("Enter a name to save."), form);
    fields->addWidget(nameRequiredNote_);
    titleLimitNote_ = record_sheet::titleLimitNote(form);
    fields->addWidget(titleLimitNote_);
    sourceField_ = new QLineEdit(form);
    sourceField_->setObjectName(QStringLiteral("sourceField"));
    sourceField_->setPlaceholderText(tr("Source URL or file path (optional)"));
    sourceField_->setAccessibleName(tr("Source URL or file path (optional)"));
    fields->addLayout(record_sheet::captioned(tr("Source"), sourceField_, form));
    connect(nameField_, &QLineEdit::textChanged, this, &ManualEntryView::refresh);

    const record_sheet::Labels labels = record_sheet::labels({RecordLabel::work}, form);
    labelSelector_ = labels.selector;
    fields->addLayout(labels.layout);

    if (isTask) {
        auto* priorityRow = new QHBoxLayout;
        priorityRow->addWidget(new QLabel(tr("Priority"), form));
        priorityPicker_ = record_sheet::priorityPicker(TaskPriority::medium, form);
        priorityRow->addWidget(priorityPicker_);
        priorityRow->addStretch(1);
        fields->addLayout(priorityRow);

        dueDateToggle_ = new QCheckBox(tr("Add a due date"), form);
        dueDateToggle_->setObjectName(QStringLiteral("dueDateToggle"));
        fields->addWidget(dueDateToggle_);
        dueDatePicker_ = new QDateEdit(dueDate_.date(), form);
        dueDatePicker_->setObjectName(QStringLiteral("dueDatePicker"));
        dueDatePicker_->setAccessibleName(tr("Due"));
        dueDatePicker_->setCalendarPopup(true);
        dueDatePicker_->setDisplayFormat(record_sheet::datePattern());
        fields->addWidget(dueDatePicker_);
        connect(dueDateToggle_, &QCheckBox::toggled, this, [this] {
            refresh();
            record_sheet::fitWindowToBody(this, body_);
        });

        attachmentEditor_ = new TaskAttachmentEditor({}, form);
        attachmentEditor_->setObjectName(QStringLiteral("attachmentEditor"));
        fields->addWidget(attachmentEditor_);
        connect(attachmentEditor_, &TaskAttachmentEditor::attachmentURLsChanged, this,
                [this](const QList<QUrl>& urls) { attachmentURLs_.assign(urls.begin(), urls.end()); });
        // Only the day changes; the time of day stays.
        connect(dueDatePicker_, &QDateEdit::dateChanged, this,
                [this](QDate day) { dueDate_ = QDateTime(day, dueDate_.time(), dueDate_.timeZone()); });

        const record_sheet::Notes notes = record_sheet::notes(QString(), form);
        notesEditor_ = notes.editor;
        fields->addLayout(notes.layout);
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
    createButton_ = isTask ? record_sheet::accentButton(QStringLiteral("checkmark"), tr("Create Task"), footer)
                           : record_sheet::accentButton(QStringLiteral("bookmark"), tr("Save Bookmark"), footer);
    createButton_->setObjectName(QStringLiteral("createButton"));
    connect(createButton_, &QPushButton::clicked, this, &ManualEntryView::create);
    buttons->addWidget(createButton_);
    body_.footerColumn->addLayout(buttons);

    record_sheet::watchKeys(this, this);
    refresh();
}

bool ManualEntryView::eventFilter(QObject* watched, QEvent* event)
{
    switch (record_sheet::sheetKey(event)) {
    case record_sheet::SheetKey::cancel:
        cancelButton_->click();
        return true;
    case record_sheet::SheetKey::confirm:
        if (createButton_->isEnabled()) {
            create();
        }
        return true;
    case record_sheet::SheetKey::none:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ManualEntryView::setBusy(bool busy)
{
    busy_ = busy;
    refresh();
}

bool ManualEntryView::canCreate() const
{
    // The same limit as the edit sheet's: a record the sheet may create can
    // always be edited and saved again.
    const QString title = text::trimmed(nameField_->text());
    return !title.isEmpty() && !record_sheet::exceedsTitleLimit(title);
}

void ManualEntryView::create()
{
    showValidation(std::nullopt);
    const QString sourceText = text::trimmed(sourceField_->text());
    std::optional<Url> sourceURL;
    if (!sourceText.isEmpty()) {
        sourceURL = SourceLocationResolver::normalize(sourceText);
        if (!sourceURL) {
            showValidation(OrlinError::invalidURL().errorDescription());
            return;
        }
    }
    const bool isTask = type_ == CaptureType::task;
    CaptureDraft draft;
    draft.title = nameField_->text();
    draft.body = isTask ? notesEditor_->toPlainText() : QString();
    draft.type = type_;
    draft.source.applicationName = QStringLiteral("TackTrove");
    draft.source.bundleIdentifier = QStringLiteral("com.orlin.app");
    draft.source.processIdentifier = std::nullopt;
    draft.source.sourceURL = sourceURL;
    if (isTask) {
        draft.dueDate = dueDateToggle_->isChecked() ? std::optional<QDateTime>(dueDate_) : std::nullopt;
        draft.priority = record_sheet::priorityOf(priorityPicker_);
    }
    const std::set<RecordLabel>& selected = labelSelector_->selection();
    draft.labels = std::vector<RecordLabel>(selected.begin(), selected.end());
    runCreate(QPointer<ManualEntryView>(this), actions_, std::move(draft), isTask ? attachmentURLs_ : std::vector<QUrl>{});
}

QCoro::Task<> ManualEntryView::runCreate(QPointer<ManualEntryView> self, Actions actions, CaptureDraft draft,
                                         std::vector<QUrl> attachments)
{
    if (!actions.create) {
        co_return;
    }
    const bool saved = co_await actions.create(std::move(draft), std::move(attachments));
    if (!self) {
        co_return;
    }
    if (saved) {
        if (actions.dismiss) {
            actions.dismiss();
        }
        co_return;
    }
    // The sheet keeps the user's values and says why, in the model's words.
    const std::optional<QString> message = actions.statusMessage ? actions.statusMessage() : std::nullopt;
    self->showValidation(message && !message->isEmpty() ? *message : tr("TackTrove could not save this entry."));
}

void ManualEntryView::showValidation(std::optional<QString> message)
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

void ManualEntryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!fitted_) {
        fitted_ = true;
        record_sheet::fitWindowToBody(this, body_);
    }
}

void ManualEntryView::refresh()
{
    titleLimitNote_->setVisible(record_sheet::exceedsTitleLimit(nameField_->text()));
    // Once the user has typed in the name, an empty one says why the sheet
    // cannot be saved.
    nameRequiredNote_->setVisible(nameField_->isModified() && text::trimmed(nameField_->text()).isEmpty());
    progress_->setVisible(busy_);
    createButton_->setEnabled(!busy_ && canCreate());
    if (dueDatePicker_) {
        dueDatePicker_->setVisible(dueDateToggle_->isChecked());
    }
}

} // namespace tt
