/*
 * Shows the dialog in which a user reviews a task, adds an instruction, picks a workspace folder
 * and starts an agent on it. The constructor builds the sections from top to bottom, and refresh()
 * then derives texts, visibility and enabled states from the members. Setters and user input
 * change a member first and call refresh() after, directly or through rebuildWorkspacePicker().
 * start() hands the task to the askAI callback and finishStart() receives the outcome, closing the
 * dialog or showing an error. reject() may close it earlier, after which a late outcome is
 * ignored.
 */
#include "app/library/agents/ask_agent_view.h"
#include "app/model/model_log.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/text_styles.h"
#include "app/library/common/library_formatting.h"
#include "app/widgets/text_color.h"
#include "core/base/enum_traits.h"
#include "core/text/text.h"
#include "ui/symbols.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace tt {

namespace {

// Builds a box with an icon and a text but returns the text label, since callers go on to name or
// rewrite it. The box is what belongs in a layout: pass boxOf() of the result there, and use it to
// hide the text, or the icon stays behind.
QLabel* symbolLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& color,
                    QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* icon = new QLabel(box);
    const int side = QFontMetrics(font).height();
    icon->setPixmap(QPixmap::fromImage(renderSymbol(symbol, color, QSize(side, side))));
    icon->setProperty("symbol", symbol);
    auto* label = new QLabel(text, box);
    label->setFont(font);
    setTextColor(label, color);
    label->setProperty("symbol", symbol);
    row->addWidget(icon);
    row->addWidget(label, 1);
    return label;
}

// Meant for labels made by symbolLabel(); for another label this would be the whole widget that
// surrounds it.
QWidget* boxOf(QLabel* label) { return label->parentWidget(); }

QString capitalized(QString text)
{
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

// "/srv/work/" gives "work". The root "/" has no last component, so the path itself is returned.
QString lastPathComponent(const QString& path)
{
    // Read as a directory: a trailing slash does not hide the folder's name.
    const QString name = QUrl::fromLocalFile(path).adjusted(QUrl::StripTrailingSlash).fileName();
    return name.isEmpty() ? path : name;
}


} // namespace

// Blocks in a nested event loop until the user answers; cancelling gives nullopt, which the caller
// takes as no change. Tests or other callers can replace it through setFolderChooser().
std::optional<QString> chooseFolderWithFileDialog(QWidget* parent, const FolderPanelRequest& request)
{
    QFileDialog panel(parent, request.title, request.startDirectory);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, request.prompt);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return panel.selectedFiles().constFirst();
}

namespace {

// A failure thrown by the model counts as a start that did not happen.
QCoro::Task<bool> askGuarded(AskAgentActions actions, NotionListItem item, AIProviderKind provider,
                             QString instruction, QString path, QString startChoice)
{
    // The parameters are taken by value so that the coroutine owns them while it is suspended;
    // references could outlast the dialog's members.
    try {
        co_return co_await actions.askAI(std::move(item), provider, std::move(instruction), std::move(path),
                                         std::move(startChoice));
    } catch (...) {
        logHandledFailure("start an agent on a task");
        // finishStart() gets false and shows the message, so the user sees a thrown error just
        // like a refused start.
        co_return false;
    }
}

QCoro::Task<void> loadGuarded(AskAgentActions actions, AIProviderKind provider)
{
    // A failure here is logged and goes no further, because the dialog stays usable: a folder can
    // still be chosen by hand.
    try {
        co_await actions.loadWorkspaceFolders(provider);
    } catch (...) {
        logHandledFailure("load the agent's projects");
    }
}

} // namespace

// The actions are stored before any section is built, as several sections call presentation().
// With the provider none, the saved folder is dropped and the dialog opens without a workspace.
AskAgentView::AskAgentView(NotionListItem item, AIProviderKind provider, QString savedWorkspacePath,
                           QString savedStartChoice, AskAgentActions actions, QWidget* parent)
    : QDialog(parent),
      item_(std::move(item)),
      provider_(provider),
      actions_(std::move(actions)),
      chooser_(chooseFolderWithFileDialog),
      selectedWorkspacePath_(provider == AIProviderKind::none ? QString() : std::move(savedWorkspacePath)),
      selectedStartChoice_(std::move(savedStartChoice))
{
    setObjectName(QStringLiteral("askAgentView"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);

    auto* backdrop = new OrlinBackdrop(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(dialogHeader());

    auto* body = new QWidget(backdrop);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 18, 24, 18);
    bodyColumn->setSpacing(18);
    bodyColumn->addWidget(taskContext());
    bodyColumn->addWidget(sharingNotice());
    bodyColumn->addWidget(instructionEditor());
    bodyColumn->addWidget(workspaceDisclosure());
    // Decided once, while building. With one choice or none there is nothing to pick,
    // destinationCombo_ is not created, and refresh() has to test for that.
    if (presentation().startChoices.size() > 1) {
        bodyColumn->addWidget(destinationPicker());
    }
    errorLine_ = new QLabel(body);
    errorLine_->setObjectName(QStringLiteral("launchError"));
    errorLine_->setFont(TextStyle::caption());
    errorLine_->setWordWrap(true);
    setTextColor(errorLine_, Qt::red);
    bodyColumn->addWidget(errorLine_);
    column->addWidget(body);
    column->addWidget(actionFooter());
    // Command-Return there is Control-Return here; the keypad's Enter too.
    // start() itself ignores the keys while the button is disabled.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // The context covers child widgets too, so the keys also work while the cursor is in the
        // instruction box.
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &AskAgentView::start);
    }
    // The first refresh that takes effect: calls made while the sections were being built returned
    // early, as the start button is created last.
    refresh();
}

AskAgentView::~AskAgentView() = default;

// Asks the callback anew on each call, so the names and choices follow the model as it changes.
// Without a callback the empty presentation makes the texts fall back on the provider's name.
AgentPresentation AskAgentView::presentation() const
{
    return actions_.presentation ? actions_.presentation() : AgentPresentation{};
}

// Finds the choice whose value was saved or picked, or else the first one. With "a" and "c" on
// offer and "b" saved, the result is "a", while selectedStartChoice_ still holds "b". It is
// nullopt only when there are no choices at all.
std::optional<AgentStartChoice> AskAgentView::chosen(const AgentPresentation& shown) const
{
    if (shown.startChoices.empty())
        return std::nullopt;
    for (const AgentStartChoice& choice : shown.startChoices) {
        if (choice.value == selectedStartChoice_)
            return choice;
    }
    return shown.startChoices.front();
}

QString AskAgentView::destinationName() const
{
    // An agent with several ways to start is named by the chosen one.
    const std::optional<AgentStartChoice> choice = chosen(presentation());
    return choice ? choice->label : displayName(provider_);
}

// Trimmed, so a title made only of spaces also gets the substitute.
QString AskAgentView::taskTitle() const
{
    const QString title = text::trimmed(item_.title);
    return title.isEmpty() ? QStringLiteral("Untitled Task") : title;
}

// Notes that merely repeat the title are left out: "pay rent " under the title "Pay Rent" gives
// nullopt. The comparison ignores case and surrounding spaces.
std::optional<QString> AskAgentView::distinctNotes() const
{
    const QString notes = text::trimmed(item_.notes);
    if (notes.isEmpty() || QString::localeAwareCompare(notes.toLower(), taskTitle().toLower()) == 0) {
        return std::nullopt;
    }
    return notes;
}

QString AskAgentView::workspaceName() const
{
    return selectedWorkspacePath_.isEmpty() ? QStringLiteral("Choose a folder") : lastPathComponent(selectedWorkspacePath_);
}

// Looks at the disk on each call, so a folder that was removed after it was saved or chosen turns
// invalid at the next refresh().
bool AskAgentView::hasValidWorkspace() const
{
    return !selectedWorkspacePath_.isEmpty() && QFileInfo(selectedWorkspacePath_).isDir();
}

QString AskAgentView::instruction() const { return editor_->toPlainText(); }

// Reads the set last passed to setHandingOffTaskIDs(); start() does not add to it.
bool AskAgentView::isHandingOff() const { return handingOffTaskIDs_.contains(item_.id); }

// The selected path is kept even if the new list lacks it; rebuildWorkspacePicker() then adds an
// entry for it.
void AskAgentView::setWorkspaceFolders(std::vector<WorkspaceFolderOption> projects)
{
    projects_ = std::move(projects);
    rebuildWorkspacePicker();
}

void AskAgentView::setLoadingWorkspaceFolders(bool loading)
{
    loadingWorkspaceFolders_ = loading;
    refresh();
}

void AskAgentView::setHandingOffTaskIDs(std::set<QString> ids)
{
    handingOffTaskIDs_ = std::move(ids);
    refresh();
}

// An empty chooser is allowed and acts like a cancelled dialog.
void AskAgentView::setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

QWidget* AskAgentView::dialogHeader()
{
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("dialogHeader"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(13);
    row->addWidget(new OrlinLogoView(42, band), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Left without text here, since the title depends on the chosen destination and is written by
    // refresh().
    title_ = new QLabel(band);
    title_->setObjectName(QStringLiteral("title"));
    QFont titleFont = QApplication::font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 5);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    auto* subtitle = new QLabel(QStringLiteral("Review what TackTrove will share before starting"), band);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(TextStyle::callout());
    setTextColor(subtitle, TextStyle::secondary(palette()));
    texts->addWidget(title_);
    texts->addWidget(subtitle);
    row->addLayout(texts);
    row->addSpacing(16);
    row->addStretch(1);
    auto* taskID = new QLabel(item_.taskID(), band);
    taskID->setObjectName(QStringLiteral("taskID"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TextStyle::caption().pointSizeF());
    mono.setWeight(QFont::Medium);
    taskID->setFont(mono);
    taskID->setContentsMargins(10, 5, 10, 5);
    taskID->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,0.18); border-radius: 10px; }"));
    setTextColor(taskID, TextStyle::secondary(palette()));
    row->addWidget(taskID, 0, Qt::AlignVCenter);
    return band;
}

// Filled from item_ once, while the dialog is built; refresh() does not touch this card.
QWidget* AskAgentView::taskContext()
{
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("taskContext"));
    card->setAttribute(Qt::WA_StyledBackground);
    const QColor accent = OrlinBrand::accent();
    // Each arg() call replaces the lowest numbered placeholder wherever it occurs, so red fills
    // both %1, in the background and in the border. The two differ only in opacity.
    card->setStyleSheet(QStringLiteral("#taskContext { background: rgba(%1,%2,%3,0.055); border: 1px solid "
                                       "rgba(%1,%2,%3,0.14); border-radius: 12px; }")
                            .arg(accent.red())
                            .arg(accent.green())
                            .arg(accent.blue()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    QFont semibold = TextStyle::caption();
    semibold.setWeight(QFont::DemiBold);
    QLabel* heading = symbolLabel(QStringLiteral("checkmark.square"), QStringLiteral("TASK CONTEXT"), semibold,
                                  accent, card);
    heading->setObjectName(QStringLiteral("contextHeading"));
    column->addWidget(boxOf(heading));

    auto* title = new QLabel(taskTitle(), card);
    title->setObjectName(QStringLiteral("taskTitle"));
    title->setFont(TextStyle::headline());
    title->setWordWrap(true);
    // Plain text keeps a title that contains angle brackets from being read as markup.
    title->setTextFormat(Qt::PlainText);
    // Room for three lines: at a line spacing of 18 pixels the limit is 56.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 3 + 2);
    column->addWidget(title);
    if (const auto notes = distinctNotes()) {
        // Three lines at most, the rest in the tool tip; held at their
        // height and read from the top, so that a short dialog never cuts
        // a line in half.
        QStringList lines = notes->split(QLatin1Char('\n'));
        // Counts line breaks, not wrapped lines. Notes of five lines keep the first three, and the
        // third gets the ellipsis. The flag must be taken before the list is shortened, or it
        // would always be false.
        const bool cut = lines.size() > 3;
        lines = lines.mid(0, 3);
        if (cut)
            lines.last() += QStringLiteral("\u2026");
        auto* notesLabel = new QLabel(lines.join(QLatin1Char('\n')), card);
        notesLabel->setObjectName(QStringLiteral("taskNotes"));
        notesLabel->setFont(TextStyle::callout());
        notesLabel->setWordWrap(true);
        notesLabel->setTextFormat(Qt::PlainText);
        notesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        notesLabel->setToolTip(*notes);
        const int lineSpacing = QFontMetrics(notesLabel->font()).lineSpacing();
        // Two lines at a spacing of 17 pixels hold at least 36 pixels, and the limit below is 53,
        // which leaves room for a line that wraps.
        notesLabel->setMinimumHeight(lineSpacing * int(std::min<qsizetype>(lines.size(), 3)) + 2);
        notesLabel->setMaximumHeight(lineSpacing * 3 + 2);
        setTextColor(notesLabel, TextStyle::secondary(palette()));
        column->addWidget(notesLabel);
    }
    auto* meta = new QWidget(card);
    meta->setObjectName(QStringLiteral("metaRow"));
    auto* metaRow = new QHBoxLayout(meta);
    metaRow->setContentsMargins(0, 0, 0, 0);
    metaRow->setSpacing(14);
    const QColor secondary = TextStyle::secondary(palette());
    // Priority and due date each appear only when the task has them; the row itself is added in
    // either case.
    if (item_.priority) {
        QLabel* priority = symbolLabel(QStringLiteral("flag"), capitalized(rawValue(*item_.priority)),
                                       TextStyle::caption(), secondary, meta);
        priority->setObjectName(QStringLiteral("priority"));
        metaRow->addWidget(boxOf(priority));
    }
    if (item_.dueDate) {
        QLabel* due = symbolLabel(QStringLiteral("calendar"), abbreviatedDate(item_.dueDate->date()),
                                  TextStyle::caption(), secondary, meta);
        due->setObjectName(QStringLiteral("dueDate"));
        metaRow->addWidget(boxOf(due));
    }
    metaRow->addStretch(1);
    column->addWidget(meta);
    return card;
}

QWidget* AskAgentView::sharingNotice()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("sharingNotice"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#sharingNotice { background: rgba(128,128,128,0.08); border-radius: 9px; }"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    // Created empty because the sentence names the destination, which can change; refresh() writes
    // it.
    sharingText_ = symbolLabel(QStringLiteral("lock.shield"), QString(), TextStyle::caption(),
                               TextStyle::secondary(palette()), box);
    sharingText_->setObjectName(QStringLiteral("sharingText"));
    // Rich text is needed for the bold name, which is why refresh() escapes that name first.
    sharingText_->setTextFormat(Qt::RichText);
    sharingText_->setWordWrap(true);
    layout->addWidget(boxOf(sharingText_));
    return box;
}

QWidget* AskAgentView::instructionEditor()
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Instruction"), box);
    label->setFont(TextStyle::headline());
    auto* optional = new QLabel(QStringLiteral("Optional"), box);
    optional->setObjectName(QStringLiteral("optionalLabel"));
    optional->setFont(TextStyle::caption());
    setTextColor(optional, TextStyle::secondary(palette()));
    header->addWidget(label, 0, Qt::AlignBaseline);
    header->addWidget(optional, 0, Qt::AlignBaseline);
    header->addStretch(1);
    column->addLayout(header);

    editor_ = new QPlainTextEdit(box);
    editor_->setObjectName(QStringLiteral("instructionEditor"));
    editor_->setFixedHeight(112);
    // Tab moves on to the next control instead of entering a tab character, so the keyboard can
    // leave the box.
    editor_->setTabChangesFocus(true);
    const QColor accent = OrlinBrand::accent();
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 8px; border-radius: 10px; "
                                          "border: 1px solid rgba(128,128,128,0.22); }"
                                          "QPlainTextEdit:focus { border: 2px solid rgba(%1,%2,%3,0.75); }")
                               .arg(accent.red())
                               .arg(accent.green())
                               .arg(accent.blue()));
    // A label laid over the editor and shown by refresh() while the text is empty. Being in no
    // layout, it has to be placed and sized by hand.
    placeholder_ = new QLabel(editor_);
    placeholder_->setObjectName(QStringLiteral("instructionPlaceholder"));
    // Lets a click on the words reach the editor beneath, which then takes the cursor.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->move(13, 12);
    QColor tertiary = TextStyle::secondary(palette());
    // Sixty percent of the secondary colour's opacity: 0.5 becomes 0.3.
    tertiary.setAlphaF(tertiary.alphaF() * 0.6);
    setTextColor(placeholder_, tertiary);
    // Each edit runs the whole refresh, which hides the placeholder at the first character and
    // brings it back when the box is emptied.
    connect(editor_, &QPlainTextEdit::textChanged, this, &AskAgentView::refresh);
    column->addWidget(editor_);
    return box;
}

QWidget* AskAgentView::workspaceDisclosure()
{
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("workspaceDisclosure"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#workspaceDisclosure { background: rgba(128,128,128,0.045); "
                                       "border-radius: 12px; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);

    auto* top = new QHBoxLayout;
    QLabel* heading = symbolLabel(QStringLiteral("folder"), QStringLiteral("Workspace"), TextStyle::headline(),
                                  palette().color(QPalette::WindowText), card);
    heading->setObjectName(QStringLiteral("workspaceHeading"));
    top->addWidget(boxOf(heading));
    top->addStretch(1);
    loadingIndicator_ = new QProgressBar(card);
    loadingIndicator_->setObjectName(QStringLiteral("loadingProjects"));
    loadingIndicator_->setRange(0, 0);
    loadingIndicator_->setTextVisible(false);
    loadingIndicator_->setFixedSize(48, 8);
    loadingIndicator_->setAccessibleName(QStringLiteral("Loading ") + displayName(provider_) +
                                         QStringLiteral(" projects"));
    top->addWidget(loadingIndicator_);
    column->addLayout(top);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(10);
    workspacePicker_ = new QComboBox(card);
    workspacePicker_->setObjectName(QStringLiteral("workspacePicker"));
    workspacePicker_->setAccessibleName(QStringLiteral("Workspace"));
    workspacePicker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The activated signal comes from the user's choice, not from setCurrentIndex(), so rebuilding
    // the list inside this handler does not call it again.
    connect(workspacePicker_, &QComboBox::activated, this, [this](int index) {
        // The entry shows only the folder's name; its data holds the full path.
        selectedWorkspacePath_ = workspacePicker_->itemData(index).toString();
        rebuildWorkspacePicker();
    });
    pickerRow->addWidget(workspacePicker_, 1);
    auto* choose = new QPushButton(symbols::icon(QStringLiteral("folder.badge.plus"), OrlinBrand::accent()),
                                   QStringLiteral("Choose Folder…"), card);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    connect(choose, &QPushButton::clicked, this, &AskAgentView::chooseWorkspaceFolder);
    pickerRow->addWidget(choose);
    column->addLayout(pickerRow);

    pathLine_ = new QLabel(card);
    pathLine_->setObjectName(QStringLiteral("workspacePath"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(TextStyle::caption().pointSizeF());
    pathLine_->setFont(mono);
    pathLine_->setTextFormat(Qt::PlainText);
    setTextColor(pathLine_, TextStyle::secondary(palette()));
    column->addWidget(pathLine_);
    // The member is the text label; refresh() shows and hides the box around it, so that the
    // triangle goes with the words.
    warningLine_ = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                               QStringLiteral("Choose an existing folder before starting the AI task."),
                               TextStyle::caption(), TextColor::orange(), card);
    warningLine_->setObjectName(QStringLiteral("workspaceWarning"));
    column->addWidget(boxOf(warningLine_));
    discoveryText_ = new QLabel(card);
    discoveryText_->setObjectName(QStringLiteral("discoveryText"));
    discoveryText_->setFont(TextStyle::caption());
    discoveryText_->setWordWrap(true);
    setTextColor(discoveryText_, TextStyle::secondary(palette()));
    column->addWidget(discoveryText_);
    // Gives the picker its first entry, which is the saved folder or the request to choose one.
    rebuildWorkspacePicker();
    return card;
}

QWidget* AskAgentView::destinationPicker()
{
    destinationBox_ = new QWidget(this);
    auto* column = new QVBoxLayout(destinationBox_);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Start in"), destinationBox_));
    destinationCombo_ = new QComboBox(destinationBox_);
    destinationCombo_->setObjectName(QStringLiteral("destinationPicker"));
    destinationCombo_->setAccessibleName(QStringLiteral("Start in"));
    const AgentPresentation shown = presentation();
    for (const AgentStartChoice& choice : shown.startChoices)
        destinationCombo_->addItem(choice.label, choice.value);
    // chosen() returns one of the choices just added, so findData() has an entry to find.
    if (const std::optional<AgentStartChoice> choice = chosen(shown))
        destinationCombo_->setCurrentIndex(destinationCombo_->findData(choice->value));
    // Connected only after the box is filled. The first addItem() moves the index from -1 to 0,
    // and with the connection already in place that would replace the saved choice with the first
    // one.
    connect(destinationCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        selectDestination(destinationCombo_->itemData(index).toString());
    });
    row->addWidget(destinationCombo_);
    row->addStretch(1);
    column->addLayout(row);
    desktopNotice_ = new QLabel(destinationBox_);
    desktopNotice_->setObjectName(QStringLiteral("desktopNotice"));
    desktopNotice_->setFont(TextStyle::caption());
    desktopNotice_->setWordWrap(true);
    setTextColor(desktopNotice_, TextStyle::secondary(palette()));
    column->addWidget(desktopNotice_);
    return destinationBox_;
}

QWidget* AskAgentView::actionFooter()
{
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("actionFooter"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(12);
    // Read once while building: a note that appears in the presentation later is not added.
    if (const std::optional<QString> note = presentation().footerNote) {
        footerNote_ = new QLabel(*note, band);
        footerNote_->setObjectName(QStringLiteral("footerNote"));
        footerNote_->setFont(TextStyle::caption());
        setTextColor(footerNote_, TextStyle::secondary(palette()));
        row->addWidget(footerNote_);
    }
    row->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), band);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // A QDialog makes its push buttons auto-default; switching that off keeps a plain Return
    // elsewhere from pressing this one.
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &AskAgentView::reject);
    row->addWidget(cancelButton_);
    footerProgress_ = new QProgressBar(band);
    footerProgress_->setObjectName(QStringLiteral("handOffProgress"));
    footerProgress_->setRange(0, 0);
    footerProgress_->setTextVisible(false);
    footerProgress_->setFixedSize(32, 8);
    row->addWidget(footerProgress_);
    // The prominent style's accent fill is what its white symbol shows on.
    startButton_ = orlinProminentButton(QString(), band);
    startButton_->setIcon(symbols::icon(QStringLiteral("sparkles"), Qt::white));
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setAutoDefault(false);
    connect(startButton_, &QPushButton::clicked, this, &AskAgentView::start);
    row->addWidget(startButton_);
    return band;
}

// Refills the list from projects_ and makes sure the selected path has an entry, then refreshes
// the rest of the dialog. It does not change the selection, only finds its place in the list.
void AskAgentView::rebuildWorkspacePicker()
{
    // Nothing can be filled before workspaceDisclosure() has created the picker.
    if (!workspacePicker_) {
        return;
    }
    // Clearing and refilling changes the current index several times; the blocker keeps these
    // steps from being signalled.
    const QSignalBlocker blocker(workspacePicker_);
    workspacePicker_->clear();
    int selected = -1;
    for (const WorkspaceFolderOption& option : projects_) {
        // The count before adding is the index the entry will get. Testing selected as well keeps
        // the first entry when a path occurs twice.
        if (option.path() == selectedWorkspacePath_ && selected < 0) {
            selected = workspacePicker_->count();
        }
        workspacePicker_->addItem(lastPathComponent(option.path()), option.path());
    }
    // The selected path is not among the projects, so it is appended: after three projects it
    // becomes index 3. With no path at all, the entry reads "Choose a folder" and carries an empty
    // path.
    if (selected < 0) {
        selected = workspacePicker_->count();
        workspacePicker_->addItem(workspaceName(), selectedWorkspacePath_);
    }
    workspacePicker_->setCurrentIndex(selected);
    refresh();
}

void AskAgentView::selectDestination(const QString& choice)
{
    if (choice == selectedStartChoice_) {
        return;
    }
    selectedStartChoice_ = choice;
    // The last error belonged to the previous destination, so it does not stay beside the new one.
    launchError_.reset();
    refresh();
}

// The one place where the members are turned into what is seen. It can be called at any time and
// as often as needed; code that changes a member shown here has to call it afterwards.
void AskAgentView::refresh()
{
    if (!startButton_) {
        return; // still being built
    }
    // Taken once for the title, notice and button, while destinationName() asks for the
    // presentation again each time.
    const AgentPresentation shown = presentation();
    const std::optional<AgentStartChoice> choice = chosen(shown);
    // Escaped for the rich text below only; the other texts use destinationName() as it is, or the
    // escapes would show.
    const QString name = destinationName().toHtmlEscaped();
    title_->setText(shown.dialogTitle.isEmpty() ? QStringLiteral("Ask ") + destinationName() : shown.dialogTitle);
    sharingText_->setText(QStringLiteral("TackTrove will send the title, notes, source, Notion link when available, "
                                         "your instruction, workspace path, and any files you attach only to <b>") +
                          name + QStringLiteral("</b>."));
    placeholder_->setText(QStringLiteral("What would you like ") + destinationName() + QStringLiteral(" to do?"));
    // Without a layout the label keeps its old size when its text changes, and a longer name would
    // be cut off.
    placeholder_->adjustSize();
    placeholder_->setVisible(editor_->toPlainText().isEmpty());
    loadingIndicator_->setVisible(loadingWorkspaceFolders_);
    const bool valid = hasValidWorkspace();
    pathLine_->setText(selectedWorkspacePath_);
    // The path and the warning take turns: one is visible exactly when the other is not.
    pathLine_->setVisible(valid);
    boxOf(warningLine_)->setVisible(!valid);
    discoveryText_->setText(QStringLiteral("Projects are discovered from existing ") + destinationName() +
                            QStringLiteral(" conversations. You can also choose any local folder."));
    const bool handingOff = isHandingOff();
    // Absent when the dialog was built with fewer than two start choices.
    if (destinationCombo_) {
        destinationCombo_->setEnabled(!handingOff);
        desktopNotice_->setText(choice ? choice->notice : QString());
        // An empty label would still take up space in the column, so it is hidden when the choice
        // has no notice.
        desktopNotice_->setVisible(!desktopNotice_->text().isEmpty());
    }
    errorLine_->setText(launchError_.value_or(QString()));
    errorLine_->setVisible(launchError_.has_value());
    footerProgress_->setVisible(handingOff);
    startButton_->setText(choice && !choice->startButton.isEmpty() ? choice->startButton
                                                                   : QStringLiteral("Start in ") + destinationName());
    // start() reads this state as its own condition, so whatever disables the button also stops
    // the keyboard shortcuts.
    startButton_->setEnabled(!handingOff && valid);
    // Comes last, because the texts and visible lines set above decide the height needed.
    fitHeightToContent();
}

// At the dialog's fixed width its wrapped texts need more height than its
// size hint allows for; given less, the layout squeezes the instruction box
// and the workspace card and cuts off their bottom edges.
void AskAgentView::fitHeightToContent()
{
    QLayout* outer = layout();
    if (!outer) {
        return;
    }
    // Makes the layout take in the changed texts and visibility now, so that the height asked for
    // next is current.
    outer->activate();
    const int needed =
        outer->hasHeightForWidth() ? outer->totalHeightForWidth(width()) : outer->totalSizeHint().height();
    // The window grows but does not shrink: at 700 pixels with 760 needed it becomes 760, while
    // with 640 needed it stays at 700 and only the minimum drops.
    setMinimumHeight(needed);
    if (height() < needed) {
        resize(width(), needed);
    }
}

// Asks for a folder and makes it the selection. Cancelling, an empty answer or a missing chooser
// leaves everything as it was.
void AskAgentView::chooseWorkspaceFolder()
{
    // An invalid folder is not offered as the starting point; the chooser gets an empty directory
    // instead.
    FolderPanelRequest request{QStringLiteral("Choose AI Project"), QStringLiteral("Choose Project"),
                               hasValidWorkspace() ? selectedWorkspacePath_ : QString()};
    const std::optional<QString> chosen = chooser_ ? chooser_(this, request) : std::nullopt;
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    // Set before the callback runs, so that a callback which answers at once through
    // setWorkspaceFolders() finds the new folder already selected.
    selectedWorkspacePath_ = standardizedFolderPath(*chosen);
    if (actions_.includeWorkspaceFolder) {
        actions_.includeWorkspaceFolder(selectedWorkspacePath_, provider_);
    }
    rebuildWorkspacePicker();
}

// Begins the hand-off and returns without waiting; the dialog stays open until finishStart() is
// called. The button and the key shortcuts both lead here, so the check of the button's state
// guards both.
void AskAgentView::start()
{
    if (!startButton_->isEnabled() || !actions_.askAI) {
        return;
    }
    launchError_.reset();
    // Lets reject() know that a start is under way even before the model reports the task through
    // setHandingOffTaskIDs().
    starting_ = true;
    refresh();
    // Sends the choice actually shown, which may be the first one when the saved value is no
    // longer offered.
    const std::optional<AgentStartChoice> choice = chosen(presentation());
    // The arguments are copied, so later edits do not affect this start. With the dialog as
    // context, the callback is not run once the dialog has been destroyed.
    QCoro::connect(askGuarded(actions_, item_, provider_, instruction(), selectedWorkspacePath_,
                              choice ? choice->value : QString()),
                   this, [this](bool started) { finishStart(started); });
}

// Receives the outcome of start(). Success closes the dialog; failure keeps it open with the
// instruction intact, so that the user can try again.
void AskAgentView::finishStart(bool started)
{
    starting_ = false;
    // reject() has already closed the window and emitted dismissed(), so neither a second signal
    // nor an error message may follow.
    if (withdrawn_)
        return;
    if (started) {
        emit dismissed();
        QDialog::accept();
        return;
    }
    // The model's own message is preferred; the general one covers a missing callback and a model
    // that has nothing to say.
    std::optional<QString> message = actions_.statusMessage ? actions_.statusMessage() : std::nullopt;
    launchError_ = message ? *message : QStringLiteral("TackTrove could not start the task.");
    refresh();
}

// Reached by the Cancel button and also by Escape or closing the window, which QDialog routes
// through reject().
void AskAgentView::reject()
{
    // An agent that does not answer must not hold the window: the start is
    // withdrawn and the window closes at once.
    if (starting_ || isHandingOff()) {
        // Set before the cancel callback, so that a start which ends during that call is already
        // treated as withdrawn by finishStart().
        withdrawn_ = true;
        if (actions_.cancelAskAI)
            actions_.cancelAskAI(item_.id);
    }
    // Emitted whether or not a start was under way, so the owner learns of each closing through
    // the same signal as after a success.
    emit dismissed();
    QDialog::reject();
}

void AskAgentView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window can be shown more than once, for instance after being hidden; focus and loading
    // belong to the first time only.
    if (appeared_) {
        return;
    }
    appeared_ = true;
    // Measured again now that the window is being shown, as the size found during construction may
    // no longer fit.
    fitHeightToContent();
    editor_->setFocus(Qt::OtherFocusReason);
    // Runs while the dialog is already usable. The completion handler is empty because the load
    // returns no value; folders enter the dialog through setWorkspaceFolders().
    if (actions_.loadWorkspaceFolders) {
        QCoro::connect(loadGuarded(actions_, provider_), this, [] {});
    }
}

} // namespace tt
