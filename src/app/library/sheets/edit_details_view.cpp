#include "app/library/sheets/edit_details_view.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/record_label_selector.h"
#include "app/library/library_palette.h"
#include "core/models/enum_traits.h"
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

constexpr qsizetype kMaximumTitleLength = 500;
constexpr qsizetype kMaximumNotesLength = 100'000;

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QString capitalised(QString raw)
{
    if (!raw.isEmpty()) {
        raw[0] = raw[0].toUpper();
    }
    return raw;
}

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
    setMinimumHeight(isTask ? 640 : 350);

    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new OrlinBackdrop(this), 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stack->addWidget(scroll, 0, 0);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(18);
    column->setContentsMargins(22, 22, 22, 22);
    scroll->setWidget(content);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(13);
    header->addWidget(new OrlinLogoView(46, content));
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    heading_ = new QLabel(isTask ? tr("Edit Task") : tr("Edit Bookmark"), content);
    heading_->setObjectName(QStringLiteral("sheetTitle"));
    QFont titleFont = heading_->font();
    titleFont.setPointSizeF(22);
    titleFont.setBold(true);
    heading_->setFont(titleFont);
    subtitle_ = new QLabel(tr("Update the details saved in TackTrove and connected services"), content);
    subtitle_->setObjectName(QStringLiteral("sheetSubtitle"));
    subtitle_->setStyleSheet(QStringLiteral("color: rgb(128, 128, 133);"));
    headings->addWidget(heading_);
    headings->addWidget(subtitle_);
    header->addLayout(headings);
    header->addStretch(1);
    column->addLayout(header);

    // Form.
    auto* form = new QWidget;
    auto* fields = new QVBoxLayout(form);
    fields->setSpacing(14);
    fields->setContentsMargins(0, 0, 0, 0);
    nameField_ = new QLineEdit(title_, form);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr("Name"));
    nameField_->setAccessibleName(tr("Name"));
    fields->addWidget(nameField_);
    sourceField_ = new QLineEdit(source_, form);
    sourceField_->setObjectName(QStringLiteral("sourceField"));
    sourceField_->setPlaceholderText(tr("Source URL or absolute file path (optional)"));
    sourceField_->setAccessibleName(tr("Source URL or absolute file path (optional)"));
    fields->addWidget(sourceField_);
    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        title_ = text;
        refresh();
    });
    connect(sourceField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        source_ = text;
        refresh();
    });

    auto* labels = new QVBoxLayout;
    labels->setSpacing(7);
    labels->addWidget(sectionTitle(tr("Labels"), form));
    labelSelector_ = new RecordLabelSelector(selectedLabels_, form);
    labels->addWidget(labelSelector_);
    fields->addLayout(labels);
    connect(labelSelector_, &RecordLabelSelector::selectionChanged, this,
            [this](const std::set<RecordLabel>& selection) { selectedLabels_ = selection; });

    if (isTask) {
        auto* priorityRow = new QHBoxLayout;
        priorityRow->setSpacing(18);
        priorityRow->addWidget(new QLabel(tr("Priority"), form));
        priorityPicker_ = new QComboBox(form);
        priorityPicker_->setObjectName(QStringLiteral("priorityPicker"));
        priorityPicker_->setAccessibleName(tr("Priority"));
        for (const auto& entry : EnumTraits<TaskPriority>::cases) {
            priorityPicker_->addItem(capitalised(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size()))), int(entry.value));
        }
        priorityPicker_->setCurrentIndex(priorityPicker_->findData(int(priority_)));
        connect(priorityPicker_, &QComboBox::currentIndexChanged, this,
                [this](int index) { priority_ = TaskPriority(priorityPicker_->itemData(index).toInt()); });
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
        fields->addWidget(dueDatePicker_);
        connect(dueDateToggle_, &QCheckBox::toggled, this, [this](bool on) {
            includeDueDate_ = on;
            refresh();
        });
        // Only the day changes; the time of day the date carried stays.
        connect(dueDatePicker_, &QDateEdit::dateChanged, this, [this](QDate day) {
            dueDate_ = QDateTime(day, dueDate_.time(), dueDate_.timeZone());
        });

        auto* notes = new QVBoxLayout;
        notes->setSpacing(7);
        notes->addWidget(sectionTitle(tr("Notes (optional)"), form));
        auto* notesStack = new QWidget(form);
        notesStack->setMinimumHeight(130);
        auto* notesLayout = new QGridLayout(notesStack);
        notesLayout->setContentsMargins(0, 0, 0, 0);
        notesEditor_ = new QPlainTextEdit(notes_, notesStack);
        notesEditor_->setObjectName(QStringLiteral("notesEditor"));
        notesEditor_->setAccessibleName(tr("Notes (optional)"));
        notesEditor_->setStyleSheet(QStringLiteral(
            "QPlainTextEdit { border: 1px solid rgba(0, 0, 0, 0.12); border-radius: 12px; padding: 8px; }"));
        notesPlaceholder_ = new QLabel(tr("Add context or details…"), notesStack);
        notesPlaceholder_->setObjectName(QStringLiteral("notesPlaceholder"));
        notesPlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
        notesPlaceholder_->setStyleSheet(QStringLiteral("color: rgb(186, 186, 190); padding: 12px 13px;"));
        notesLayout->addWidget(notesEditor_, 0, 0);
        notesLayout->addWidget(notesPlaceholder_, 0, 0, Qt::AlignTop | Qt::AlignLeft);
        notes->addWidget(notesStack);
        fields->addLayout(notes);
        connect(notesEditor_, &QPlainTextEdit::textChanged, this, [this] {
            notes_ = notesEditor_->toPlainText();
            refresh();
        });
    }
    column->addWidget(orlinCard(form, 18));

    bannerSlot_ = new QWidget(content);
    auto* bannerLayout = new QVBoxLayout(bannerSlot_);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bannerSlot_);

    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(tr("Cancel"), content);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (actions_.dismiss) {
            actions_.dismiss();
        }
    });
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    progress_ = new QProgressBar(content);
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    buttons->addWidget(progress_);
    saveButton_ = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), tr("Save Changes"), content);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    const QColor accent = OrlinBrand::accent();
    saveButton_->setStyleSheet(QStringLiteral("QPushButton { background: rgb(%1, %2, %3); color: white; "
                                              "border-radius: 6px; padding: 6px 14px; }"
                                              "QPushButton:disabled { background: rgba(%1, %2, %3, 0.4); }")
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue()));
    connect(saveButton_, &QPushButton::clicked, this, &EditDetailsView::save);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);
    column->addStretch(1);

    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    installEventFilter(this);
    refresh();
}

bool EditDetailsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            cancelButton_->click();
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            if (saveButton_->isEnabled()) {
                save();
            }
            return true;
        }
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
    if (title.isEmpty() || text::characterCount(title) > kMaximumTitleLength) {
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
        showValidation(text::trimmed(title_).isEmpty() ? tr("Enter a name before saving.")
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
    }
}

void EditDetailsView::refresh()
{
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
