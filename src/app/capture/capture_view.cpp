#include "app/capture/capture_view.h"
#include "app/widgets/focus_ring.h"

#include "app/brand/text_colors.h"
#include "app/widgets/record_sheet_parts.h"
#include "core/sync/record_limits.h"
#include "ui/contrast.h"
#include "ui/symbols.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_section_heading.h"
#include "app/brand/orlin_status_banner.h"
#include "app/widgets/record_label_selector.h"
#include "app/widgets/text_color.h"
#include "app/brand/text_styles.h"

#include "core/models/orlin_error.h"
#include "core/selection/platform_services.h"
#include "core/selection/source_location_resolver.h"
#include "core/services/interfaces/date_providing.h"
#include "core/text/text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <limits>
#include <set>

namespace tt {

namespace {

// The content of a card: a column with the given spacing; orlinCard adds
// the padding and the look.
QWidget* makeCardContent(int spacing)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return content;
}

constexpr qreal kCardPadding = 18;

QPushButton* makePasteButton(const QString& help)
{
    auto* button = new QPushButton(QStringLiteral("Paste"));
    button->setProperty("symbol", QStringLiteral("doc.on.clipboard"));
    button->setIcon(symbols::icon(QStringLiteral("doc.on.clipboard"), TextColor::accent()));
    button->setToolTip(help);
    button->setAccessibleDescription(QStringLiteral("Reads the clipboard only when activated"));
    showFocusRing(button);
    return button;
}

QString capitalised(const QString& raw) { return raw.isEmpty() ? raw : raw.left(1).toUpper() + raw.mid(1); }

} // namespace

CaptureView::CaptureView(const PreparedCapture& prepared, Actions actions, selection::Pasteboard& pasteboard,
                         const DateProviding& clock, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      pasteboard_(pasteboard),
      clock_(clock),
      notice_(prepared.notice),
      draft_(prepared.draft),
      sourceText_(prepared.draft.source.displaySource()),
      includeDueDate_(prepared.draft.dueDate.has_value())
{
    setObjectName(QStringLiteral("CaptureView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* rootLayout = new QVBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OrlinBackdrop(this);
    rootLayout->addWidget(backdrop);
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    // The form and the footer meet without a gap of the style's own, which
    // the height the form asks for would not count.
    backdropLayout->setSpacing(0);
    auto* scroll = new QScrollArea(backdrop);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It scrolls to the focused field; the area itself would take a Tab
    // and show nothing for it.
    scroll->setFocusPolicy(Qt::NoFocus);
    backdropLayout->addWidget(scroll);

    auto* column = new QWidget;
    column_ = column;
    auto* columnLayout = new QVBoxLayout(column);
    // Spaced as tightly as still reads well: on a 1280x800 screen the whole
    // task form, with a notice and a due date, fits the panel in the
    // interface's font. The footer below brings its own margin.
    columnLayout->setContentsMargins(20, 20, 20, 8);
    columnLayout->setSpacing(10);
    scroll->setWidget(column);
    // The backdrop shows through: setWidget makes the column opaque.
    column->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    buildHeader(column);

    if (notice_) {
        noticeBanner_ = new QFrame(column);
        noticeBanner_->setObjectName(QStringLiteral("noticeBanner"));
        noticeBanner_->setProperty("symbol", noticeSymbol(*notice_));
        noticeBanner_->setStyleSheet(QStringLiteral("QFrame#noticeBanner { background: rgba(255, 165, 0, 0.10);"
                                                    " border: 1px solid rgba(255, 165, 0, 0.18); border-radius: 12px; }"));
        auto* row = new QHBoxLayout(noticeBanner_);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        auto* symbol = new SymbolView(noticeSymbol(*notice_), palette().color(QPalette::WindowText), 14, noticeBanner_);
        row->addWidget(symbol, 0, Qt::AlignTop);
        noticeText_ = new QLabel(message(*notice_, prepared.noticeApplication), noticeBanner_);
        noticeText_->setFont(TextStyle::callout());
        noticeText_->setWordWrap(true);
        row->addWidget(noticeText_, 1);
        noticeBanner_->setAccessibleName(noticeText_->text());
        columnLayout->addWidget(noticeBanner_);
    }

    buildTypeCard(column);
    buildSourceCard(column);
    buildLabelsCard(column);
    buildTaskDetailsCard(column);
    // The labels and a task's details side by side: stacked, they pushed
    // the priority and the due date below the panel's first screen.
    columnLayout->removeWidget(labelsCard_);
    columnLayout->removeWidget(taskDetailsCard_);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(16);
    pair->addWidget(labelsCard_, 1);
    pair->addWidget(taskDetailsCard_, 1);
    columnLayout->addLayout(pair);

    columnLayout->addStretch(1);

    // The status line and the buttons stay under the scrolling form, so that
    // saving never needs scrolling: the panel's first screen holds the
    // title, the notes and the save button.
    auto* footer = new QWidget(backdrop);
    footer_ = footer;
    footer->setObjectName(QStringLiteral("captureFooter"));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(22, 2, 22, 16);
    footerLayout->setSpacing(10);
    backdropLayout->addWidget(footer);
    statusHolder_ = new QWidget(footer);
    auto* statusLayout = new QVBoxLayout(statusHolder_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addWidget(statusHolder_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), footer);
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    progress_ = new QProgressBar(footer);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(60);
    progress_->setAccessibleName(QStringLiteral("Saving capture"));
    buttons->addWidget(progress_);
    saveButton_ = new QPushButton(footer);
    saveButton_->setAutoDefault(false);
    // White on the accent, darkened as far as legible text needs; a ring
    // in the text colour shows where the keyboard is.
    const QColor saveFill = ui::darkenedFor(TextColor::accent(), Qt::white);
    saveButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid %1; border-radius: 6px;"
                       " padding: 5px 13px; }"
                       " QPushButton:focus { border-color: %2; }"
                       " QPushButton:disabled { background: rgba(191, 107, 46, 0.4); border-color: transparent; }")
            .arg(saveFill.name(), palette().color(QPalette::WindowText).name()));
    saveButton_->setFocusPolicy(Qt::StrongFocus);
    buttons->addWidget(saveButton_);
    footerLayout->addLayout(buttons);

    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (actions_.onCancel)
            actions_.onCancel();
    });
    connect(saveButton_, &QPushButton::clicked, this, &CaptureView::save);

    // Command-Return there is Control-Return here; the keypad's Enter too.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &CaptureView::saveIfEnabled);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, cancelButton_, &QPushButton::click);

    applyType();
    refreshStatus();
    refreshSaveButton();
    // A larger font can make the form's narrowest layout wider than the
    // panel: the panel widens rather than cut the form off at its side.
    scroll->setMinimumWidth(column->minimumSizeHint().width()
                            + scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll));
}

CaptureView::~CaptureView() = default;

void CaptureView::buildHeader(QWidget* column)
{
    auto* header = new QWidget(column);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new OrlinLogoView(50, header));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Trove It"), header);
    title->setObjectName(QStringLiteral("headerTitle"));
    // 23 pixels, as the other windows' titles are: in points it would be a
    // third larger on a 96 dpi screen and push the form's cards down.
    QFont titleFont = title->font();
    titleFont.setPixelSize(23);
    titleFont.setBold(true);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Turn this selection into something you can act on."), header);
    subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    setSecondaryTextColor(subtitle);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);
    column->layout()->addWidget(header);
}

void CaptureView::buildTypeCard(QWidget* column)
{
    QWidget* card = makeCardContent(12);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());

    auto* picker = new QWidget(card);
    picker->setObjectName(QStringLiteral("typePicker"));
    picker->setAccessibleName(QStringLiteral("Tack type"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (const auto& entry : EnumTraits<CaptureType>::cases) {
        auto* button = new QPushButton(capitalised(rawValue(entry.value)), picker);
        button->setCheckable(true);
        button->setAutoDefault(false);
        const QString symbol = entry.value == CaptureType::task ? QStringLiteral("checkmark.circle") : QStringLiteral("bookmark");
        button->setProperty("symbol", symbol);
        button->setIcon(symbols::icon(symbol, TextColor::accent()));
        group->addButton(button);
        pickerRow->addWidget(button);
        (entry.value == CaptureType::task ? taskButton_ : bookmarkButton_) = button;
        const CaptureType type = entry.value;
        connect(button, &QPushButton::clicked, this, [this, type] { setType(type); });
    }
    (draft_.type == CaptureType::task ? taskButton_ : bookmarkButton_)->setChecked(true);
    layout->addWidget(picker);

    auto* titleRow = new QHBoxLayout;
    titleField_ = new QLineEdit(card);
    titleField_->setPlaceholderText(QStringLiteral("What do you want to remember?"));
    titleField_->setAccessibleName(QStringLiteral("Trove name"));
    titleField_->setMaxLength(std::numeric_limits<int>::max()); // no limit of the form's own
    titleField_->setText(draft_.title);
    titleRow->addWidget(titleField_, 1);
    bookmarkPasteButton_ = makePasteButton(QStringLiteral("Insert clipboard text as the bookmark name"));
    bookmarkPasteButton_->setParent(card);
    titleRow->addWidget(bookmarkPasteButton_);
    layout->addLayout(titleRow);
    // The one limit on a record's name, the same as the library's sheets,
    // with its reason shown instead of a save that would fail.
    titleLimitNote_ = record_sheet::titleLimitNote(card);
    layout->addWidget(titleLimitNote_);
    connect(titleField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (updating_)
            return;
        draft_.title = text;
        refreshSaveButton();
    });
    connect(bookmarkPasteButton_, &QPushButton::clicked, this, &CaptureView::pasteBookmarkNameExplicitly);

    notesBlock_ = new QWidget(card);
    auto* notes = new QVBoxLayout(notesBlock_);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(8);
    auto* notesHeader = new QHBoxLayout;
    auto* notesLabel = new QLabel(QStringLiteral("Notes (optional)"), notesBlock_);
    notesLabel->setObjectName(QStringLiteral("notesLabel"));
    QFont notesFont = notesLabel->font();
    notesFont.setWeight(QFont::DemiBold);
    notesLabel->setFont(notesFont);
    notesHeader->addWidget(notesLabel);
    notesHeader->addStretch(1);
    notesPasteButton_ = makePasteButton(QStringLiteral("Insert clipboard text after your explicit action"));
    notesPasteButton_->setParent(notesBlock_);
    notesPasteButton_->setFlat(true);
    notesHeader->addWidget(notesPasteButton_);
    notes->addLayout(notesHeader);
    notesEditor_ = new QPlainTextEdit(notesBlock_);
    // Tab goes on to the next field, as in every other field of the form.
    notesEditor_->setTabChangesFocus(true);
    notesEditor_->setPlaceholderText(QStringLiteral("Add context, details, or the selected text…"));
    notesEditor_->setAccessibleName(QStringLiteral("Task notes"));
    // Five lines at least; it grows when the panel has room, and gives way
    // first when the screen is short, so that the task's details stay on
    // the panel's one screen.
    notesEditor_->setMinimumHeight(96);
    notesEditor_->setTabChangesFocus(true);
    setNotesText(draft_.body);
    notes->addWidget(notesEditor_);
    layout->addWidget(notesBlock_);
    connect(notesEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_)
            draft_.body = notesEditor_->toPlainText();
    });
    connect(notesPasteButton_, &QPushButton::clicked, this, &CaptureView::pasteExplicitly);

    column->layout()->addWidget(orlinCard(card, kCardPadding));
}

void CaptureView::buildSourceCard(QWidget* column)
{
    QWidget* card = makeCardContent(10);
    auto* heading = new OrlinSectionHeading(QStringLiteral("link"), QStringLiteral("Source"),
                                            QStringLiteral("TackTrove detected this from ") + draft_.source.applicationName, card);
    sourceSubtitle_ = heading->subtitleLabel();
    card->layout()->addWidget(heading);
    sourceField_ = new QLineEdit(card);
    sourceField_->setPlaceholderText(QStringLiteral("URL or file path (optional)"));
    sourceField_->setAccessibleName(QStringLiteral("Source URL or file path"));
    sourceField_->setText(sourceText_);
    // A long address shows its scheme and host, not its tail.
    sourceField_->setCursorPosition(0);
    connect(sourceField_, &QLineEdit::textChanged, this, [this](const QString& text) { sourceText_ = text; });
    card->layout()->addWidget(sourceField_);
    column->layout()->addWidget(orlinCard(card, kCardPadding));
}

void CaptureView::buildLabelsCard(QWidget* column)
{
    QWidget* card = makeCardContent(10);
    card->layout()->addWidget(new OrlinSectionHeading(QStringLiteral("tag"), QStringLiteral("Labels"),
                                                      QStringLiteral("Choose Work, Personal, or both"), card));
    labelSelector_ = new RecordLabelSelector(std::set<RecordLabel>(draft_.labels.begin(), draft_.labels.end()), card);
    connect(labelSelector_, &RecordLabelSelector::selectionChanged, this, [this](const std::set<RecordLabel>& selection) {
        draft_.labels.assign(selection.begin(), selection.end());
    });
    card->layout()->addWidget(labelSelector_);
    static_cast<QVBoxLayout*>(card->layout())->addStretch(1);
    labelsCard_ = orlinCard(card, kCardPadding);
    column->layout()->addWidget(labelsCard_);
}

void CaptureView::buildTaskDetailsCard(QWidget* column)
{
    QWidget* card = makeCardContent(10);
    card->layout()->addWidget(new OrlinSectionHeading(QStringLiteral("slider.horizontal.3"), QStringLiteral("Task details"),
                                                      QStringLiteral("Set priority and an optional due date"), card));

    auto* priorityRow = new QHBoxLayout;
    auto* priorityLabel = new QLabel(QStringLiteral("Priority"), card);
    priorityRow->addWidget(priorityLabel);
    priorityPicker_ = new QComboBox(card);
    for (const auto& entry : EnumTraits<TaskPriority>::cases)
        priorityPicker_->addItem(capitalised(rawValue(entry.value)), int(entry.value));
    priorityLabel->setBuddy(priorityPicker_);
    priorityPicker_->setAccessibleName(QStringLiteral("Priority"));
    priorityRow->addWidget(priorityPicker_);
    priorityRow->addStretch(1);
    static_cast<QVBoxLayout*>(card->layout())->addLayout(priorityRow);
    connect(priorityPicker_, &QComboBox::activated, this,
            [this](int index) { draft_.priority = TaskPriority(priorityPicker_->itemData(index).toInt()); });

    dueDateSwitch_ = new QCheckBox(QStringLiteral("Add a due date"), card);
    card->layout()->addWidget(dueDateSwitch_);
    connect(dueDateSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_)
            return;
        includeDueDate_ = on;
        refreshTaskDetails();
    });

    dueDateRow_ = new QWidget(card);
    auto* dueRow = new QHBoxLayout(dueDateRow_);
    dueRow->setContentsMargins(0, 0, 0, 0);
    auto* dueLabel = new QLabel(QStringLiteral("Due"), dueDateRow_);
    dueRow->addWidget(dueLabel);
    dueDatePicker_ = new QDateEdit(dueDateRow_);
    dueDatePicker_->setCalendarPopup(true);
    dueDatePicker_->setAccessibleName(QStringLiteral("Due"));
    dueLabel->setBuddy(dueDatePicker_);
    dueRow->addWidget(dueDatePicker_);
    dueRow->addStretch(1);
    card->layout()->addWidget(dueDateRow_);
    connect(dueDatePicker_, &QDateEdit::dateChanged, this, [this](QDate date) {
        if (updating_)
            return;
        // A date-only picker keeps the time of day of what it showed.
        const QDateTime shown = (draft_.dueDate ? *draft_.dueDate : clock_.now()).toLocalTime();
        draft_.dueDate = QDateTime(date, shown.time()).toUTC();
    });

    taskDetailsCard_ = orlinCard(card, kCardPadding);
    column->layout()->addWidget(taskDetailsCard_);
}

int CaptureView::preferredHeight() const
{
    // The column at the width it gets beside a scroll bar, so that wrapped
    // texts count their lines.
    const int width = std::max(this->width(), kMinimumWidth) - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QLayout* columnLayout = column_->layout();
    const int columnHeight =
        columnLayout->hasHeightForWidth() ? columnLayout->totalHeightForWidth(width) : columnLayout->totalSizeHint().height();
    QLayout* footerLayout = footer_->layout();
    const int footerHeight = footerLayout->hasHeightForWidth() ? footerLayout->totalHeightForWidth(width)
                                                               : footerLayout->totalSizeHint().height();
    return std::max(kMinimumHeight, columnHeight + footerHeight);
}

void CaptureView::fitNotesInto(int availableHeight)
{
    // Measured before the form first shows too: in its polished fonts, and
    // with every layout counting what was shown or hidden since (hiding a
    // part of a form not yet shown tells no layout).
    ensurePolished();
    for (QWidget* widget : column_->findChildren<QWidget*>())
        widget->updateGeometry();
    for (QLayout* layout : column_->findChildren<QLayout*>())
        layout->invalidate();
    // The layouts above the editor learn of its new bound only through a
    // posted event; they are told at once, since the height is read now.
    const auto bound = [this](int maximum) {
        notesEditor_->setMaximumHeight(maximum);
        for (QWidget* widget = notesEditor_; widget && widget != column_; widget = widget->parentWidget()) {
            widget->updateGeometry();
            if (QLayout* layout = widget->layout())
                layout->invalidate();
        }
        column_->layout()->invalidate();
    };
    bound(QWIDGETSIZE_MAX);
    const int overflow = preferredHeight() - availableHeight;
    if (overflow > 0 && notesBlock_->isVisibleTo(this))
        bound(std::max(notesEditor_->minimumHeight(), notesEditor_->sizeHint().height() - overflow));
}

QAbstractButton* CaptureView::typeButton(CaptureType type) const
{
    return type == CaptureType::task ? taskButton_ : bookmarkButton_;
}

QToolButton* CaptureView::labelButton(RecordLabel label) const
{
    return labelSelector_->button(label);
}

QString CaptureView::noticeSymbol(CapturePreparationNotice notice)
{
    return notice == CapturePreparationNotice::permissionDenied ? QStringLiteral("lock.trianglebadge.exclamationmark")
                                                                : QStringLiteral("info.circle");
}

void CaptureView::setBusy(bool busy)
{
    busy_ = busy;
    progress_->setVisible(busy_);
    refreshSaveButton();
}

void CaptureView::setStatusMessage(std::optional<QString> message)
{
    statusMessage_ = std::move(message);
    if (openingStatus_ && *openingStatus_ != statusMessage_)
        openingStatus_.reset();
    refreshStatus();
}

void CaptureView::setOpeningStatus(std::optional<QString> message)
{
    statusMessage_ = message;
    openingStatus_ = std::move(message);
    refreshStatus();
}

void CaptureView::saveEnded()
{
    // Whatever the model says now is about this save, even when it says
    // what it said before.
    openingStatus_.reset();
    refreshStatus();
}

void CaptureView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!focusedOnce_) {
        focusedOnce_ = true;
        titleField_->setFocus(Qt::OtherFocusReason);
    }
}

void CaptureView::setType(CaptureType type)
{
    if (draft_.type == type)
        return;
    draft_.type = type;
    if (type == CaptureType::bookmark) {
        includeDueDate_ = false;
        draft_.dueDate.reset();
        draft_.priority.reset();
    } else if (!draft_.priority) {
        draft_.priority = TaskPriority::medium;
    }
    applyType();
}

void CaptureView::applyType()
{
    const bool isTask = draft_.type == CaptureType::task;
    typeButton(draft_.type)->setChecked(true);
    bookmarkPasteButton_->setVisible(!isTask);
    notesBlock_->setVisible(isTask);
    taskDetailsCard_->setVisible(isTask);
    saveButton_->setText(isTask ? QStringLiteral("Create Task") : QStringLiteral("Save Bookmark"));
    saveButton_->setProperty("symbol", isTask ? QStringLiteral("checkmark") : QStringLiteral("bookmark"));
    saveButton_->setIcon(symbols::icon(isTask ? QStringLiteral("checkmark") : QStringLiteral("bookmark"), Qt::white));
    refreshTaskDetails();
}

void CaptureView::refreshTaskDetails()
{
    updating_ = true;
    const TaskPriority shownPriority = draft_.priority.value_or(TaskPriority::medium);
    priorityPicker_->setCurrentIndex(priorityPicker_->findData(int(shownPriority)));
    dueDateSwitch_->setChecked(includeDueDate_);
    dueDateRow_->setVisible(includeDueDate_);
    // Showing today's date stores nothing until the user picks one.
    dueDatePicker_->setDate((draft_.dueDate ? *draft_.dueDate : clock_.now()).toLocalTime().date());
    updating_ = false;
    emit preferredHeightChanged();
}

void CaptureView::refreshStatus()
{
    const bool isError = validationMessage_.has_value();
    static const std::optional<QString> nothing;
    const std::optional<QString>& shown = isError ? validationMessage_ : (openingStatus_ ? nothing : statusMessage_);
    if (statusBanner_ && shown && statusBanner_->message() == *shown && statusBanner_->isError() == isError)
        return;
    delete statusBanner_;
    statusBanner_ = nullptr;
    // Without a banner the holder takes no room, nor the spacing above the
    // buttons: the form's first screen keeps it.
    statusHolder_->setVisible(shown.has_value());
    if (!shown)
        return;
    statusBanner_ = new OrlinStatusBanner(*shown, isError, statusHolder_);
    statusHolder_->layout()->addWidget(statusBanner_);
    emit preferredHeightChanged();
}

void CaptureView::refreshSaveButton()
{
    const QString title = text::trimmed(draft_.title);
    const bool tooLong = record_sheet::exceedsTitleLimit(title);
    titleLimitNote_->setVisible(tooLong);
    saveButton_->setEnabled(!busy_ && !title.isEmpty() && !tooLong);
    progress_->setVisible(busy_);
}

void CaptureView::saveIfEnabled()
{
    if (saveButton_->isEnabled())
        save();
}

void CaptureView::save()
{
    validationMessage_.reset();
    const QString source = text::trimmed(sourceText_);
    if (!source.isEmpty()) {
        const std::optional<Url> url = SourceLocationResolver::normalize(source);
        if (!url) {
            validationMessage_ = OrlinError::invalidURL().errorDescription();
            refreshStatus();
            sourceField_->setFocus(Qt::OtherFocusReason);
            return;
        }
        draft_.source.sourceURL = *url;
    } else {
        draft_.source.sourceURL.reset();
    }
    // Notes past a record's limit would only fail after the save; the form
    // names the limit at once and keeps the text for shortening.
    if (draft_.type == CaptureType::task) {
        const qsizetype length = text::characterCount(draft_.body);
        if (length > record_limits::kBodyCharacters) {
            const QLocale locale;
            validationMessage_ = QStringLiteral("Notes can hold up to %1 characters; these have %2. Shorten them to save.")
                                     .arg(locale.toString(record_limits::kBodyCharacters), locale.toString(length));
            refreshStatus();
            notesEditor_->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    refreshStatus();

    if (draft_.type == CaptureType::task) {
        if (includeDueDate_ && !draft_.dueDate)
            draft_.dueDate = clock_.now();
        else if (!includeDueDate_)
            draft_.dueDate.reset();
    }

    if (actions_.confirm)
        runConfirm(this, actions_.confirm, draft_, actions_.onSaved);
}

QCoro::Task<void> CaptureView::runConfirm(QPointer<CaptureView> self,
                                          std::function<QCoro::Task<bool>(CaptureDraft)> confirm, CaptureDraft draft,
                                          std::function<void()> onSaved)
{
    // The form may be gone by the time the save ends (checked through
    // `self`); the saved action guards its own owner.
    bool saved = false;
    try {
        saved = co_await confirm(std::move(draft));
    } catch (const std::exception&) {
        // Quiet on purpose: the model reports its failures through the status line.
        saved = false;
    }
    if (self)
        self->saveEnded();
    if (saved && onSaved)
        onSaved();
}

std::optional<QString> CaptureView::clipboardText() const
{
    return pasteboard_.string(QString::fromUtf16(selection::kPlainTextType));
}

void CaptureView::setNotesText(const QString& text)
{
    updating_ = true;
    notesEditor_->setPlainText(text);
    updating_ = false;
}

void CaptureView::pasteExplicitly()
{
    const std::optional<QString> pasted = clipboardText();
    if (!pasted)
        return;
    draft_.body = *pasted;
    setNotesText(*pasted);
    if (draft_.title.isEmpty()) {
        draft_.title = CaptureDraft::suggestedTitle(*pasted);
        updating_ = true;
        titleField_->setText(draft_.title);
        updating_ = false;
        refreshSaveButton();
    }
}

void CaptureView::pasteBookmarkNameExplicitly()
{
    const std::optional<QString> pasted = clipboardText();
    if (!pasted)
        return;
    const QString trimmedText = text::trimmed(*pasted);
    // Cut to the one limit a record's name has, so that the paste can be saved.
    draft_.title = text::prefixCharacters(trimmedText, record_limits::kTitleCharacters);
    draft_.body = trimmedText;
    updating_ = true;
    titleField_->setText(draft_.title);
    updating_ = false;
    setNotesText(draft_.body);
    refreshSaveButton();
}

} // namespace tt
