/*
 * Builds the library window and keeps what it shows in step with its fields. The task and bookmark
 * lists and the sync flags come in through setters, while the user's own choices (tab, filters,
 * search, sort order, open dialogs) are kept in state_. A change of choice goes through changed(),
 * which redraws by refresh() and then emits stateChanged; new data goes to refresh() without that
 * signal. Wishes to alter a record leave as signals, and the result comes back as a new list.
 * Closing the window drops the rows, and showing it again asks for them before drawing.
 */
#include "app/library/library_view.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/giving_way_area.h"
#include "app/widgets/menu_picker_button.h"
#include "app/widgets/wrapping_row.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/tack_icon_view.h"
#include "app/brand/text_styles.h"
#include "app/library/common/library_palette.h"
#include "app/library/library_table_view.h"
#include "app/widgets/text_color.h"
#include "ui/symbols.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tt {

namespace {

namespace palette = library_palette;

// Lower case and untranslated, because deleteConfirmationTitle() joins it into an English
// sentence. Whatever is not a bookmark reads "task".
QString typeWord(CaptureType type)
{
    return type == CaptureType::bookmark ? QStringLiteral("bookmark") : QStringLiteral("task");
}

// The window's margins and the room between its parts, at the usual size
// and in a short window.
constexpr int kMargin = 20;
constexpr int kSpacing = 16;
// The two outer margins then take 12 pixels of height instead of 40, and each gap between parts 4
// instead of 16. fitToHeight() picks between the two pairs but measures with the usual one, so
// that switching to the compact pair does not alter the answer that led to it.
constexpr int kCompactMargin = 6;
constexpr int kCompactSpacing = 4;

// Serves as tooltip and accessible name of the two new-entry buttons, which carry drawn symbols
// and no text of their own.
QString newEntryText(CaptureType type)
{
    return type == CaptureType::bookmark ? QObject::tr("New Bookmark") : QObject::tr("New Task");
}

} // namespace

// The build methods add their parts to the column from top to bottom, so the order of the calls is
// the order on screen. refresh() has to come last: it writes to widgets from each of those methods
// and would meet unset pointers any earlier.
LibraryView::LibraryView(LibraryEnvironment environment, QWidget* parent)
    : QWidget(parent), urlOpener_(std::move(environment.openURL))
{
    setWindowTitle(tr("TackTrove — Your Work, in Sync"));
    // The first callback lets the rows go, the second brings them back. rowsWanted is emitted
    // before refresh() so that lists handed over during the signal are already in place when the
    // window is drawn.
    closeHook_ = new CloseHook(*this, [this] { releaseRows(); },
                               [this] {
                                   emit rowsWanted();
                                   refresh();
                               });
    // The backdrop belongs to no layout: resizeEvent() stretches it over the whole view, and
    // lowering it keeps it behind the other children.
    backdrop_ = new OrlinBackdrop(this);
    backdrop_->lower();
    auto* layout = new QVBoxLayout(this);
    column_ = layout;
    layout->setSpacing(kSpacing);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // The title and the focus timer give way to the list in a short window
    // (a large font, a small screen): the list keeps room for a few rows,
    // and they scroll above it. The tabs, the search and the filters stay.
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("libraryHeader"));
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setSpacing(layout->spacing());
    topColumn->setContentsMargins(0, 0, 0, 0);
    buildHeader(topColumn);
    focusTimerRow_ = new QVBoxLayout;
    focusTimerRow_->setContentsMargins(0, 0, 0, 0);
    topColumn->addLayout(focusTimerRow_);
    // The timer is optional, and so is the factory that makes it. The initializer list moved just
    // openURL out of the environment, so focusTimer is still intact here. setFocusTimer() can
    // replace the widget later.
    if (environment.focusTimer)
        focusTimerRow_->addWidget(environment.focusTimer(top));
    // The second argument is the least height: two lines of text and 24 pixels, so 58 for a font
    // 17 pixels high. fitToHeight() sets the same sum again when the window leaves its compact
    // form, so the two expressions must be changed together.
    headerArea_ = new GivingWayArea(top, 2 * fontMetrics().height() + 24, this);
    headerArea_->setObjectName(QStringLiteral("libraryHeaderArea"));
    layout->addWidget(headerArea_);
    buildNavigation(layout);
    buildConflictBanner(layout);
    buildContent(layout);
    buildFooter(layout);
    buildLoadingCard();
    refresh();
}

LibraryView::~LibraryView()
{
    // The window hides as it goes: nothing is released from a view whose
    // members are going.
    delete closeHook_;
}

void LibraryView::buildHeader(QVBoxLayout* layout)
{
    // Rows that wrap rather than overlap in a window tiled narrower than
    // the window's smallest size (a tiling compositor does that).
    auto* row = new WrappingRow;
    row->setSpacing(10);
    row->addWidget(new OrlinLogoView(48, this));
    auto* name = new QLabel(tr("TackTrove"), this);
    name->setObjectName(QStringLiteral("productName"));
    QFont font = name->font();
    font.setBold(true);
    font.setPixelSize(24);
    name->setFont(font);
    name->setFixedWidth(165);
    row->addWidget(name);
    newEntryButton_ = new QPushButton(this);
    newEntryButton_->setObjectName(QStringLiteral("newEntryButton"));
    {
        auto* inner = new QHBoxLayout(newEntryButton_);
        inner->setContentsMargins(10, 2, 10, 2);
        auto* plus = new SymbolView(QStringLiteral("plus"), palette::accent(), 11, newEntryButton_);
        // The symbols lie on top of the button and would take the clicks meant for it; letting the
        // mouse through leaves the whole surface clickable.
        plus->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(plus);
        inner->setSpacing(6);
        auto* icon = new TackIconView(24, newEntryButton_);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(icon);
        // A push button works out its size hint from its own text and icon and ignores a layout
        // placed inside it, so the room for the two symbols has to be given by hand.
        newEntryButton_->setMinimumWidth(72);
        newEntryButton_->setMinimumHeight(32);
    }
    setTextColor(newEntryButton_, palette::accent());
    connect(newEntryButton_, &QPushButton::clicked, this, [this] { setShowingNewEntry(true); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    // Ctrl+N works wherever the focus is within this window, but not while another top-level
    // window, such as a dialog, is the active one.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { setShowingNewEntry(true); });
    row->addTrailingWidget(newEntryButton_);
    layout->addLayout(row);
}

void LibraryView::buildNavigation(QVBoxLayout* layout)
{
    auto* panel = new QFrame(this);
    navigationPanel_ = panel;
    panel->setObjectName(QStringLiteral("navigationPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(5);
    column->setContentsMargins(5, 5, 5, 5);

    auto* first = new WrappingRow;
    first->setSpacing(5);
    // The third parameter is a reference to a pointer: each call fills in taskCount_ or
    // bookmarkCount_, which refresh() writes to afterwards. refresh() also finds the symbol and
    // tells the count from the title by the object names "tabSymbol" and "tabCount", so renaming
    // them here breaks the colouring there.
    const auto makeTab = [this](CaptureType type, const QString& title, QLabel*& countLabel) {
        auto* tab = new QPushButton(this);
        tab->setObjectName(type == CaptureType::task ? QStringLiteral("tasksTab") : QStringLiteral("bookmarksTab"));
        tab->setCheckable(true);
        tab->setFlat(true);
        // The visible title is a separate label inside the button, whose own text stays empty, so
        // a screen reader needs the name set here.
        tab->setAccessibleName(title);
        tab->setMinimumHeight(36);
        // Tighter than the natural 14 and 8: both tabs with three-digit
        // counts and the 160-wide completion control share one row of the
        // narrow signed-in window, in fonts a little wider than the design's.
        auto* inner = new QHBoxLayout(tab);
        inner->setSpacing(6);
        inner->setContentsMargins(10, 0, 10, 0);
        auto* symbol = new SymbolView(type == CaptureType::task ? QStringLiteral("checkmark.circle")
                                                                : QStringLiteral("bookmark"),
                                      palette::secondary(), 11, tab);
        symbol->setObjectName(QStringLiteral("tabSymbol"));
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(symbol);
        auto* titleLabel = new QLabel(title, tab);
        titleLabel->setObjectName(QStringLiteral("tabTitle"));
        titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont titleFont = TextStyle::callout();
        titleFont.setWeight(QFont::DemiBold);
        titleLabel->setFont(titleFont);
        countLabel = new QLabel(tab);
        countLabel->setObjectName(QStringLiteral("tabCount"));
        countLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The count's small caption, a size below the caption font but
        // never below a legible 8 points.
        QFont countFont = TextStyle::caption();
        // A caption of 10 points gives 9, one of 8.5 stops at 8. A font sized in pixels reports -1
        // points and ends at 8 as well.
        countFont.setPointSizeF(std::max(8.0, countFont.pointSizeF() - 1));
        countLabel->setFont(countFont);
        inner->addWidget(titleLabel);
        inner->addWidget(countLabel);
        // A click on the tab already shown unchecks it, since the button is checkable and in no
        // exclusive group. setSelectedType() therefore has no early return for an unchanged type:
        // the refresh() it leads to checks the tab again.
        connect(tab, &QPushButton::clicked, this, [this, type] { setSelectedType(type); });
        showFocusRing(tab);
        return tab;
    };
    taskTab_ = makeTab(CaptureType::task, tr("Tasks"), taskCount_);
    bookmarkTab_ = makeTab(CaptureType::bookmark, tr("Bookmarks"), bookmarkCount_);
    first->addWidget(taskTab_);
    first->addWidget(bookmarkTab_);

    auto* completion = new QWidget(this);
    completion->setObjectName(QStringLiteral("completionControl"));
    completion->setAccessibleName(tr("Completion filter"));
    auto* segments = new QHBoxLayout(completion);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    completionGroup_ = new QButtonGroup(this);
    completionGroup_->setExclusive(true);
    for (const auto& entry : EnumTraits<CompletionFilter>::cases) {
        auto* segment = new QPushButton(QString::fromLatin1(entry.raw), completion);
        segment->setCheckable(true);
        segments->addWidget(segment);
        // The enum value is the button's id: idClicked passes it straight to
        // setCompletionFilter(), and refresh() finds the segment to check by it. idClicked reports
        // clicks and not setChecked(), so refresh() does not set the filter a second time.
        completionGroup_->addButton(segment, int(entry.value));
    }
    // 160 wide, its segments sharing it evenly; wider where a larger font
    // needs more for a segment's word ("Incomplete").
    int widestSegment = 0;
    for (QAbstractButton* segment : completionGroup_->buttons())
        widestSegment = std::max(widestSegment, segment->minimumSizeHint().width());
    // Three segments of which the widest needs 70 pixels make the control 210 wide; at 50 pixels
    // they would need 150, and it stays at 160. The width is measured once, while the window is
    // built.
    completion->setFixedWidth(std::max(160, widestSegment * int(completionGroup_->buttons().size())));
    connect(completionGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setCompletionFilter(CompletionFilter(id)); });
    first->addTrailingWidget(completion);
    column->addLayout(first);

    auto* second = new WrappingRow;
    second->setSpacing(5);
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(tr("Search name or ID"));
    searchField_->setAccessibleName(tr("Search tasks and bookmarks by name or ID"));
    searchField_->setMinimumWidth(140);
    // textEdited reports what the user types and not what setText() puts in, so refresh() can
    // write to the field without coming back here.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { setSearchText(text); });
    second->addWidget(searchField_);

    statusMenu_ = new QComboBox(this);
    statusMenu_->setObjectName(QStringLiteral("statusMenu"));
    for (const auto& entry : EnumTraits<TaskStatusFilter>::cases) {
        // The enum value travels as item data: the handler below reads the filter from it and
        // refresh() looks the entry up by it, so neither depends on the position in the list.
        statusMenu_->addItem(QString::fromLatin1(entry.raw), int(entry.value));
    }
    // 135 wide, wider where a larger font needs it for "All statuses".
    statusMenu_->setMinimumWidth(135);
    statusMenu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    statusMenu_->setAccessibleName(tr("Task status filter"));
    statusMenu_->setToolTip(tr("Filter tasks by status"));
    // activated fires for a choice made by the user, not for the setCurrentIndex() in refresh(),
    // which would otherwise call the setter again on each redraw.
    connect(statusMenu_, &QComboBox::activated, this,
            [this](int index) { setTaskStatusFilter(TaskStatusFilter(statusMenu_->itemData(index).toInt())); });
    second->addWidget(statusMenu_);

    tagMenuButton_ = new MenuPickerButton(
        this, [] {
            // Every title the tag filter can show: none, each tag, all of them.
            LibraryState every;
            // Read while the state has no tags yet, this is the title of an empty filter. The loop
            // adds one tag after another to the same state, so its title may be read as "all of
            // them" only after the loop. With two tags the list has four titles.
            QStringList titles{every.labelFilterTitle()};
            for (const auto& entry : EnumTraits<RecordLabel>::cases) {
                LibraryState one;
                one.selectedLabels.insert(entry.value);
                titles << one.labelFilterTitle();
                every.selectedLabels.insert(entry.value);
            }
            return titles << every.labelFilterTitle();
        });
    tagMenuButton_->setObjectName(QStringLiteral("tagMenu"));
    tagMenuButton_->setPopupMode(QToolButton::InstantPopup);
    tagMenuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tagMenuButton_->setToolTip(tr("Filter by Work or Personal tag"));
    // The menu starts empty; rebuildTagMenu() fills it from the current filter.
    tagMenuButton_->setMenu(new QMenu(tagMenuButton_));
    second->addWidget(tagMenuButton_);
    column->addLayout(second);
    layout->addWidget(panel);
}

// The banner deals with one conflict at a time, the first in the list, and both buttons answer for
// that one. A click removes nothing here: the banner moves on to the next conflict, or hides, when
// setSyncConflicts() delivers a new list.
void LibraryView::buildConflictBanner(QVBoxLayout* layout)
{
    conflictBanner_ = new QFrame(this);
    conflictBanner_->setObjectName(QStringLiteral("conflictBanner"));
    conflictBanner_->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(conflictBanner_);
    row->setSpacing(12);
    row->setContentsMargins(12, 12, 12, 12);
    auto* symbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), palette::orange(), 16, conflictBanner_);
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(tr("Review a change from another device"), conflictBanner_);
    heading->setObjectName(QStringLiteral("conflictHeading"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    // Both wrap in a narrow window rather than lose their ends (the cloud
    // version is the detail's last part).
    heading->setWordWrap(true);
    conflictDetail_ = new QLabel(conflictBanner_);
    conflictDetail_->setWordWrap(true);
    // The text holds record titles, which may contain anything. As plain text a title such as
    // "<b>x</b>" shows as it was written instead of being taken for markup.
    conflictDetail_->setTextFormat(Qt::PlainText);
    conflictDetail_->setObjectName(QStringLiteral("conflictDetail"));
    setTextColor(conflictDetail_, palette::secondary());
    texts->addWidget(heading);
    texts->addWidget(conflictDetail_);
    row->addLayout(texts, 1);
    auto* keepCloud = new QPushButton(tr("Keep Cloud"), conflictBanner_);
    keepCloud->setObjectName(QStringLiteral("keepCloudButton"));
    auto* restoreLocal = new QPushButton(tr("Restore Local"), conflictBanner_);
    restoreLocal->setObjectName(QStringLiteral("restoreLocalButton"));
    setTextColor(restoreLocal, palette::accent());
    connect(keepCloud, &QPushButton::clicked, this, [this] {
        // front() on an empty list is undefined, so the list is checked at the click itself
        // instead of relying on the banner being hidden. The flag in the signal is true for
        // restoring the local version and false for keeping the cloud's.
        if (!conflicts_.empty()) {
            emit resolveConflictRequested(conflicts_.front(), false);
        }
    });
    connect(restoreLocal, &QPushButton::clicked, this, [this] {
        if (!conflicts_.empty()) {
            emit resolveConflictRequested(conflicts_.front(), true);
        }
    });
    row->addWidget(keepCloud);
    row->addWidget(restoreLocal);
    layout->addWidget(conflictBanner_);
}

// The stack has three pages: the two tables and the empty state. refresh() chooses between them,
// and both tables stay alive while another page is in front.
void LibraryView::buildContent(QVBoxLayout* layout)
{
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("contentArea"));
    // Room for the column titles and about three rows, whatever the window
    // above it must give up for it.
    content_->setMinimumHeight(10 * fontMetrics().height());
    taskTable_ = new LibraryTableView(CaptureType::task, content_);
    bookmarkTable_ = new LibraryTableView(CaptureType::bookmark, content_);
    for (LibraryTableView* table : {taskTable_, bookmarkTable_}) {
        // Captured by value, so that a new sort order is stored for the table that reported it,
        // whichever tab is selected when the signal arrives.
        const CaptureType type = table->tableModel()->type();
        connect(table, &LibraryTableView::sortOrderChanged, this,
                [this, type](const std::vector<ItemComparator>& order) {
                    // The table does not reorder itself. The order goes into state_, and the
                    // refresh() in changed() works the rows out anew and hands both order and rows
                    // back to the table.
                    state_.setSortOrder(type, order);
                    changed();
                });
        connect(table, &LibraryTableView::editRequested, this,
                [this](const NotionListItem& item) { setEditingItem(item); });
        connect(table, &LibraryTableView::openURLRequested, this, [this](const QString& url) {
            if (urlOpener_) {
                urlOpener_(url);
            }
        });
        connect(table->tableModel(), &LibraryTableModel::completionToggleRequested, this,
                &LibraryView::completionToggleRequested);
        // These requests pass straight through as signals of this view. Nothing changes in the
        // rows here until a new list arrives by setTasks() or setBookmarks(). Editing, deleting
        // and launching go through a setter first, because state_ records what is open.
        connect(table, &LibraryTableView::priorityChangeRequested, this, &LibraryView::priorityChangeRequested);
        connect(table, &LibraryTableView::labelsChangeRequested, this, &LibraryView::labelsChangeRequested);
        connect(table, &LibraryTableView::deleteRequested, this,
                [this](const NotionListItem& item) { setDeleteConfirmationItem(item); });
        connect(table, &LibraryTableView::agentLaunchRequested, this,
                [this](const AgentLaunchSelection& selection) { setAgentLaunchSelection(selection); });
        connect(table, &LibraryTableView::openAgentConversationRequested, this,
                &LibraryView::openAgentConversationRequested);
        content_->addWidget(table);
    }

    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(emptyState_);
    column->addStretch(1);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    QFont titleFont = emptyTitle_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    emptyTitle_->setFont(titleFont);
    emptyDescription_ = new QLabel(emptyState_);
    emptyDescription_->setObjectName(QStringLiteral("emptyDescription"));
    emptyDescription_->setAlignment(Qt::AlignCenter);
    setTextColor(emptyDescription_, palette::secondary());
    emptyButton_ = new QPushButton(emptyState_);
    emptyButton_->setObjectName(QStringLiteral("emptyStateButton"));
    {
        auto* inner = new QHBoxLayout(emptyButton_);
        inner->setContentsMargins(10, 2, 10, 2);
        auto* plus = new SymbolView(QStringLiteral("plus"), palette::accent(), 10, emptyButton_);
        plus->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(plus);
        inner->setSpacing(6);
        auto* icon = new TackIconView(20, emptyButton_);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(icon);
        emptyButton_->setMinimumWidth(64);
    }
    connect(emptyButton_, &QPushButton::clicked, this, [this] {
        // The button belongs to the tab it is shown on.
        setSelectedType(state_.selectedType);
        setShowingNewEntry(true);
    });
    column->addWidget(emptyTitle_);
    column->addWidget(emptyDescription_);
    column->addWidget(emptyButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    content_->addWidget(emptyState_);
    layout->addWidget(content_, 1);
}

void LibraryView::buildFooter(QVBoxLayout* layout)
{
    // The model's status line, above the footer: the outcome of whatever the
    // user last did here, failures included.
    statusSlot_ = new QWidget(this);
    statusSlot_->setObjectName(QStringLiteral("statusSlot"));
    auto* statusLayout = new QVBoxLayout(statusSlot_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    // A hidden widget takes neither height nor spacing in the column, so the footer moves up until
    // setStatusMessage() has something to show. fitToHeight() counts the slot only while it is
    // visible.
    statusSlot_->hide();
    layout->addWidget(statusSlot_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(4, 0, 4, 0);
    syncSymbol_ = new SymbolView(QStringLiteral("icloud.slash"), palette::orange(), 12, this);
    syncSymbol_->setObjectName(QStringLiteral("syncSymbol"));
    syncStatus_ = new QLabel(this);
    syncStatus_->setObjectName(QStringLiteral("syncStatus"));
    QFont font = syncStatus_->font();
    font.setWeight(QFont::DemiBold);
    syncStatus_->setFont(font);
    syncButton_ = new QPushButton(tr("Sync"), this);
    syncButton_->setObjectName(QStringLiteral("syncButton"));
    syncButton_->setFlat(true);
    syncButton_->setToolTip(tr("Sync local changes to the Cloud"));
    connect(syncButton_, &QPushButton::clicked, this, &LibraryView::syncRequested);
    showFocusRing(syncButton_);
    row->addWidget(syncSymbol_);
    row->addWidget(syncStatus_);
    row->addWidget(syncButton_);
    row->addStretch(1);
    layout->addLayout(row);
}

void LibraryView::buildLoadingCard()
{
    loadingCard_ = new QFrame(this);
    loadingCard_->setObjectName(QStringLiteral("loadingCard"));
    loadingCard_->setFrameShape(QFrame::StyledPanel);
    // The card floats over the content instead of sitting in a layout, so without a background of
    // its own the table would show through.
    loadingCard_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(loadingCard_);
    column->setSpacing(11);
    column->setContentsMargins(28, 22, 28, 22);
    auto* progress = new QProgressBar(loadingCard_);
    // An empty range turns the bar into a busy indicator without a percentage, as the length of
    // the load is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    auto* title = new QLabel(tr("Syncing TackTrove records"), loadingCard_);
    title->setObjectName(QStringLiteral("loadingTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(tr("Loading your latest items…"), loadingCard_);
    detail->setObjectName(QStringLiteral("loadingDetail"));
    detail->setAlignment(Qt::AlignCenter);
    setTextColor(detail, palette::secondary());
    column->addWidget(progress);
    column->addWidget(title);
    column->addWidget(detail);
    loadingCard_->hide();
}

void LibraryView::rebuildTagMenu()
{
    QMenu* menu = tagMenuButton_->menu();
    menu->clear();
    for (const auto& entry : EnumTraits<RecordLabel>::cases) {
        const RecordLabel label = entry.value;
        QAction* action = menu->addAction(QString::fromLatin1(entry.raw));
        action->setCheckable(true);
        // The tick is taken from state_ and not from the action's own toggling, so the menu is
        // also right after the filter was changed by a call from elsewhere.
        action->setChecked(state_.selectedLabels.count(label) != 0);
        connect(action, &QAction::triggered, this, [this, label] { toggleLabelFilter(label); });
    }
    // The entry for clearing appears when there is something to clear. An empty filter ends the
    // menu with the last tag, without a stray separator.
    if (!state_.selectedLabels.empty()) {
        menu->addSeparator();
        QAction* clear = menu->addAction(tr("Clear tag filters"));
        connect(clear, &QAction::triggered, this, [this] { clearLabelFilter(); });
    }
}

// Draws the whole window from the fields and can be called as often as needed once construction is
// done. It runs after small changes too, which is why icons, style sheets, the search text and the
// tag menu are compared with what is already there before being set. Tabs, filters and search
// report user actions only, so setting them here does not start another round. The lists must be
// worked out before the counts.
void LibraryView::refresh()
{
    const CaptureType type = state_.selectedType;
    const bool onTasks = type == CaptureType::task;

    newEntryButton_->setToolTip(newEntryText(type));
    newEntryButton_->setAccessibleName(newEntryText(type));

    // Listed first: the count of the tab shown is then the length of its
    // list, not a second pass over every row.
    const SharedList<NotionListItem> shown = isReleased() ? SharedList<NotionListItem>() : shownItems();

    // The count is what the tab lists; when the filters hide records the
    // tip says how many there are in all, so a 0 does not read as none.
    for (const CaptureType countedType : {CaptureType::task, CaptureType::bookmark}) {
        const bool tasks = countedType == CaptureType::task;
        QLabel* label = tasks ? taskCount_ : bookmarkCount_;
        const int shownCount = count(countedType);
        const int total = int((tasks ? tasks_ : bookmarks_).size());
        label->setText(QString::number(shownCount));
        const QString noun = tasks ? tr("tasks") : tr("bookmarks");
        // With 3 of 12 tasks listed the label reads 3 and the tip "3 of 12 tasks shown"; with all
        // of them listed the tip is "12 tasks".
        const QString tip = shownCount == total ? QString::number(total) + QLatin1Char(' ') + noun
                                                : tr("%1 of %2 %3 shown").arg(shownCount).arg(total).arg(noun);
        label->setToolTip(tip);
        label->setAccessibleName(tip);
    }
    for (QPushButton* tab : {taskTab_, bookmarkTab_}) {
        // Comparing the two answers covers both tabs: the task tab is selected when tasks are
        // shown, and the bookmark tab when they are not (false equals false).
        const bool selected = (tab == taskTab_) == onTasks;
        tab->setChecked(selected);
        const QColor text = selected ? QColor(Qt::white) : palette::secondary();
        for (QLabel* label : tab->findChildren<QLabel*>()) {
            // On the selected tab the title is white on the accent colour, but the count stands on
            // its own nearly white capsule, so it takes the accent colour to stay readable.
            setTextColor(label, label->objectName() == QLatin1String("tabCount") && selected ? palette::accent()
                                                                                              : text);
        }
        if (auto* symbol = tab->findChild<SymbolView*>(QStringLiteral("tabSymbol")))
            symbol->setSymbol(symbol->symbolName(), text);
        QLabel* countLabel = tab == taskTab_ ? taskCount_ : bookmarkCount_;
        const QColor capsule = selected ? palette::withOpacity(Qt::white, 0.88) : palette::withOpacity(Qt::black, 0.06);
        const QString capsuleSheet = QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 3px 7px; "
                                                    "font-weight: bold; }")
                                         .arg(capsule.name(QColor::HexArgb));
        // Set again only when it changes: every setter redraws through here.
        if (countLabel->styleSheet() != capsuleSheet)
            countLabel->setStyleSheet(capsuleSheet);
        // Its natural size, known once the count and its capsule are set:
        // both tabs and the completion control share one row of the narrow
        // signed-in window.
        tab->layout()->invalidate();
        // The button's own size hint knows nothing of the labels inside it, so the width comes
        // from the inner layout. That layout caches its hint, hence the invalidation just before:
        // a count going from 9 to 100 needs a wider tab.
        tab->setMinimumWidth(tab->layout()->sizeHint().width());
        QPalette p = tab->palette();
        p.setColor(QPalette::Button, selected ? palette::accent() : QColor(Qt::transparent));
        tab->setPalette(p);
        tab->setAutoFillBackground(selected);
    }

    // The group is exclusive, so checking this segment unchecks the one before. button() gives
    // null for an id without a segment, and the selection is then left as it was.
    if (QAbstractButton* segment = completionGroup_->button(int(state_.completionFilter))) {
        segment->setChecked(true);
    }
    // While the user types, the field already holds the new text and is left alone. Setting it
    // again would move the cursor to the end in the middle of an edit.
    if (searchField_->text() != state_.searchText) {
        searchField_->setText(state_.searchText);
    }
    statusMenu_->setCurrentIndex(statusMenu_->findData(int(state_.taskStatusFilter)));
    // Hiding the menu on the bookmarks tab leaves the chosen status in state_, so it is back in
    // force when the user returns to the tasks.
    statusMenu_->setVisible(onTasks);

    const QString tagTitle = state_.labelFilterTitle();
    tagMenuButton_->setText(tagTitle);
    tagMenuButton_->setAccessibleName(QStringLiteral("Tag filter, ") + tagTitle);
    const QColor tagColor = state_.selectedLabels.empty() ? palette::secondary() : palette::highlight();
    // Every setter lands here (the rows of each pass, the syncing flag):
    // the icon is drawn, and the menu rebuilt (which would close it under
    // the pointer), only when the filter they show changed.
    if (tagColor != tagIconColor_) {
        tagIconColor_ = tagColor;
        setTextColor(tagMenuButton_, tagColor);
        tagMenuButton_->setIcon(symbols::icon(QStringLiteral("tag"), tagColor));
    }
    if (menuLabels_ != state_.selectedLabels) {
        menuLabels_ = state_.selectedLabels;
        rebuildTagMenu();
    }

    conflictBanner_->setVisible(!conflicts_.empty());
    if (!conflicts_.empty()) {
        const SynchronizationConflict& conflict = conflicts_.front();
        conflictDetail_->setText(QStringLiteral("Local: ") + conflict.localCandidate.title +
                                 QStringLiteral(" · Cloud: ") + conflict.serverCandidate.title);
        conflictDetail_->setToolTip(conflictDetail_->text());
    }

    // Just the table of the selected tab gets its order and rows. The other one keeps what it had
    // until its tab is chosen, when setSelectedType() leads back here.
    LibraryTableView* table = onTasks ? taskTable_ : bookmarkTable_;
    table->setSortOrder(state_.sortOrder(type));
    table->tableModel()->showRows(shown);
    if (isReleased()) {
        // Nobody sees it: the page is chosen when it shows again.
    } else if (!shown.empty() || libraryLoading_) {
        // An empty list that is still loading shows the bare table, so "No tasks yet" does not
        // appear before the records have had time to arrive.
        content_->setCurrentWidget(table);
    } else {
        // "No tasks yet" only when there are none: records hidden by the
        // filters are not gone, and the text says which filter hides them.
        const SharedList<NotionListItem>& all = onTasks ? tasks_ : bookmarks_;
        // The reason is worked out from the unfiltered list. The filtered one is empty in this
        // branch in any case and could not tell missing records from hidden ones.
        const LibraryState::EmptyReason reason = state_.emptyReason(all);
        // There is no default branch: a reason added to the enum needs a case of its own, or the
        // labels keep the text of the time before.
        switch (reason) {
        case LibraryState::EmptyReason::noRecords:
            emptyTitle_->setText(onTasks ? tr("No tasks yet") : tr("No bookmarks yet"));
            emptyDescription_->setText(onTasks ? tr("Create a task here or capture text from any app.")
                                               : tr("Save a bookmark here or capture one from any app."));
            break;
        case LibraryState::EmptyReason::allDone:
            emptyTitle_->setText(onTasks ? tr("All tasks are done") : tr("All bookmarks are done"));
            emptyDescription_->setText(onTasks ? tr("Done tasks are hidden. Choose All to see them.")
                                               : tr("Done bookmarks are hidden. Choose All to see them."));
            break;
        case LibraryState::EmptyReason::noSearchMatch:
            emptyTitle_->setText(onTasks ? tr("No matching tasks") : tr("No matching bookmarks"));
            emptyDescription_->setText(tr("Nothing matches “%1”.").arg(state_.query()));
            break;
        case LibraryState::EmptyReason::filteredOut:
            emptyTitle_->setText(onTasks ? tr("No tasks match the filters") : tr("No bookmarks match the filters"));
            emptyDescription_->setText(onTasks ? tr("Change the completion, status or tag filter to see the others.")
                                               : tr("Change the completion or tag filter to see the others."));
            break;
        }
        // The button is offered when there are no records at all. When filters hide some, the text
        // points to the filter instead.
        emptyButton_->setVisible(reason == LibraryState::EmptyReason::noRecords);
        emptyButton_->setAccessibleName(newEntryText(type));
        emptyButton_->setToolTip(newEntryText(type));
        content_->setCurrentWidget(emptyState_);
    }

    // The card appears when neither list has a record, so a reload with rows already on screen
    // does not cover them.
    loadingCard_->setVisible(libraryLoading_ && tasks_.empty() && bookmarks_.empty());
    if (loadingCard_->isVisible()) {
        loadingCard_->raise();
        placeLoadingCard();
    }

    const QColor syncColor = syncedToCloud_ ? palette::green() : palette::orange();
    syncSymbol_->setSymbol(syncedToCloud_ ? QStringLiteral("checkmark.icloud.fill") : QStringLiteral("icloud.slash"),
                           syncColor);
    syncStatus_->setText(cloudStatusTitle_);
    for (QWidget* widget : {static_cast<QWidget*>(syncStatus_),
                            static_cast<QWidget*>(syncButton_)}) {
        setTextColor(widget, syncColor);
    }
    if (syncColor != syncIconColor_) {
        syncIconColor_ = syncColor;
        syncButton_->setIcon(symbols::icon(QStringLiteral("arrow.triangle.2.circlepath"), syncColor));
    }
    // No second sync can be asked for while one is running or while the library is loading.
    syncButton_->setEnabled(!libraryLoading_ && !cloudSyncing_);
}

// Centres the card by hand, as no layout does it. In a window of 800 by 600 a card of 280 by 120
// lands at 260, 240. In a window narrower than the card the left edge is negative, and both sides
// are cut off equally.
void LibraryView::placeLoadingCard()
{
    loadingCard_->adjustSize();
    const QSize size = loadingCard_->sizeHint();
    loadingCard_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                              size.height());
}

// Places the two children that no layout looks after, then decides whether the new height still
// allows the usual sizes.
void LibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop_->setGeometry(rect());
    placeLoadingCard();
    fitToHeight();
}

void LibraryView::fitToHeight()
{
    // What the window needs at the usual sizes: the header and the timer
    // whole, the filters, the column titles and five rows, the footer.
    LibraryTableView* table = taskTable_;
    int needed = 2 * kMargin + headerArea_->sizeHint().height() + navigationPanel_->sizeHint().height()
                 + table->horizontalHeader()->sizeHint().height() + 5 * table->standardRowHeight()
                 + 2 * table->frameWidth();
    // The four parts that are there in any case: header, navigation, content and footer. With 40
    // for margins, 100 header, 90 navigation, 28 column titles, five rows of 48 and 2 for the
    // frame the sum is 500; three gaps of 16 and a footer of 28 make 576. A window 600 high is
    // then roomy. A conflict banner of 40 adds its height and a fourth gap, 632 in all, and the
    // same window turns compact.
    int parts = 4;
    for (QWidget* shown : {static_cast<QWidget*>(conflictBanner_), statusSlot_}) {
        // isVisibleTo() tells whether the part would show if this view did, so the sum is also
        // right before the window first appears, when isVisible() is still false.
        if (shown->isVisibleTo(this)) {
            needed += shown->sizeHint().height();
            ++parts;
        }
    }
    needed += (parts - 1) * kSpacing + syncButton_->sizeHint().height();
    const bool compact = height() < needed;
    // Five rows where the window fills the screen and nothing can give it
    // more; a window the user can still make taller keeps three, so the
    // parts above the list are never squeezed to make room for rows.
    const QWidget* host = window();
    const int rows = host->isMaximized() || host->isFullScreen() ? 5 : 3;
    // The settings below change minimum heights and may resize the view, which leads back here.
    // With both answers unchanged nothing is set again, and the round ends.
    if (compact == compact_ && rows == leastRows_)
        return;
    compact_ = compact;
    leastRows_ = rows;
    // Short: tighter margins, rows of one line; the title and the timer
    // scroll in what is left above the filters, never shorter than their
    // tallest control. (What they need is what decides, so it is left as
    // it is.)
    const int margin = compact ? kCompactMargin : kMargin;
    column_->setContentsMargins(margin, margin, margin, margin);
    column_->setSpacing(compact ? kCompactSpacing : kSpacing);
    headerArea_->setLeastHeight(compact ? 0 : 2 * fontMetrics().height() + 24);
    // Both tables switch together although the task table alone was measured, so changing tabs
    // does not change the row height or the margins.
    for (LibraryTableView* each : {taskTable_, bookmarkTable_})
        each->setCompactRows(compact);
    // The rows below the column titles and above the scroll bar a narrow
    // window has for the columns.
    content_->setMinimumHeight(compact ? table->horizontalHeader()->sizeHint().height() + rows * table->compactRowHeight()
                                             + table->horizontalScrollBar()->sizeHint().height() + 2 * table->frameWidth()
                                       : 10 * fontMetrics().height());
}

// The counterpart of the second callback given to the close hook, which asks for the rows again.
// Tables, lists and worked-out rows are all emptied before rowsReleased is emitted, so a listener
// finds nothing still held here.
void LibraryView::releaseRows()
{
    // A large account's rows and their controls are megabytes, kept for
    // nobody while only the tray icon is left.
    for (LibraryTableView* table : {taskTable_, bookmarkTable_}) {
        if (!table->tableModel()->items().empty())
            table->tableModel()->setItems({});
    }
    // The model works the rows out again when they are asked for.
    tasks_ = {};
    bookmarks_ = {};
    // The filtered and sorted lists worked out for the tabs are kept in here; left alone, they
    // would hold on to the records just given up.
    rows_.clear();
    emit rowsReleased();
}

// For changes to state_. The window is redrawn first, so whoever listens to stateChanged finds it
// up to date. Setters for data from outside call refresh() directly, and stateChanged stays
// silent.
void LibraryView::changed()
{
    refresh();
    emit stateChanged();
}

void LibraryView::setTasks(SharedList<NotionListItem> tasks)
{
    takeRows(tasks_, std::move(tasks));
}

void LibraryView::setBookmarks(SharedList<NotionListItem> bookmarks)
{
    takeRows(bookmarks_, std::move(bookmarks));
}

// Three outcomes. The same revision means the same list, and nothing happens. Equal rows under a
// new revision replace the kept list without a redraw. Anything else is kept and drawn. A kept
// list that is empty takes the full path even if the new one is empty too.
void LibraryView::takeRows(SharedList<NotionListItem>& kept, SharedList<NotionListItem> rows)
{
    if (rows.revision() == kept.revision())
        return;
    // Every reload of the store publishes new lists, mostly of the same
    // rows: comparing them costs far less than sorting them again and
    // rebuilding every row's controls.
    if (!kept.empty() && rows == kept) {
        // Tells the worked-out rows that, say, revision 8 has the same content as revision 7, so
        // they stay usable under the new number. It has to come before the move, while both
        // revisions can still be read. The new list is kept although it is equal, so that the next
        // call compares with the latest revision.
        rows_.carryOver(kept.revision(), rows.revision());
        kept = std::move(rows);
        return;
    }
    kept = std::move(rows);
    refresh();
}

// The flag decides three things in refresh(): whether an empty list shows the table or the empty
// page, whether the loading card is up, and whether Sync can be pressed.
void LibraryView::setLibraryLoading(bool loading)
{
    libraryLoading_ = loading;
    refresh();
}

void LibraryView::setCloudSyncing(bool syncing)
{
    cloudSyncing_ = syncing;
    refresh();
}

void LibraryView::setSyncedToCloud(bool synced, const QString& statusTitle, const QString& detail)
{
    syncedToCloud_ = synced;
    cloudStatusTitle_ = statusTitle;
    // The detail goes straight to the label because no field keeps it; refresh() redraws the title
    // and the colours from fields but does not touch this text.
    syncStatus_->setToolTip(detail);
    syncStatus_->setAccessibleDescription(detail);
    refresh();
}

void LibraryView::setSyncConflicts(std::vector<SynchronizationConflict> conflicts)
{
    conflicts_ = std::move(conflicts);
    refresh();
}

// Both tables get the whole set, since an id alone does not tell which tab its record is on. The
// first call copies and the last may move; swapping them would hand an emptied set to one table.
// The models take the change themselves, without a refresh() of the window.
void LibraryView::setCompletingItemIDs(QSet<QString> ids)
{
    taskTable_->tableModel()->setCompletingItemIDs(ids);
    bookmarkTable_->tableModel()->setCompletingItemIDs(std::move(ids));
}

void LibraryView::setUpdatingTaskFieldKeys(QSet<QString> keys)
{
    taskTable_->tableModel()->setUpdatingTaskFieldKeys(keys);
    bookmarkTable_->tableModel()->setUpdatingTaskFieldKeys(std::move(keys));
}

void LibraryView::setSourceApplications(const QHash<QString, QString>& names)
{
    taskTable_->tableModel()->setSourceApplications(names);
    bookmarkTable_->tableModel()->setSourceApplications(names);
}

void LibraryView::setSourceApplicationLookup(const std::function<QString(const NotionListItem&)>& lookup)
{
    taskTable_->tableModel()->setSourceApplicationLookup(lookup);
    bookmarkTable_->tableModel()->setSourceApplicationLookup(lookup);
}

void LibraryView::setDeletingItemIDs(QSet<QString> ids)
{
    taskTable_->tableModel()->setDeletingItemIDs(ids);
    bookmarkTable_->tableModel()->setDeletingItemIDs(std::move(ids));
}

// Replaces the timer and takes ownership of the new one; null just removes the old. takeAt() hands
// over the layout item but leaves the widget alive, so both are deleted. The old widget is gone at
// once, and pointers to it must not be used after this call.
void LibraryView::setFocusTimer(QWidget* timer)
{
    while (QLayoutItem* item = focusTimerRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (timer) {
        focusTimerRow_->addWidget(timer);
    }
}

void LibraryView::setClock(std::function<QDateTime()> now, UserCalendar calendar)
{
    taskTable_->tableModel()->setClock(now, calendar);
    bookmarkTable_->tableModel()->setClock(std::move(now), std::move(calendar));
}

void LibraryView::setURLOpener(std::function<void(const QString&)> opener)
{
    urlOpener_ = std::move(opener);
}

void LibraryView::setAgentButtonState(AgentButtonState state)
{
    taskTable_->setAgentButtonState(std::move(state));
}

void LibraryView::setDueDateSaver(TaskDueDateEditor::SaveDueDate save)
{
    taskTable_->setDueDateSaver(std::move(save));
}

// The banner is rebuilt for each new message instead of being updated. No message and an empty one
// both leave the slot hidden, so the footer does not keep an empty gap. Repeating the current
// message does nothing.
void LibraryView::setStatusMessage(std::optional<QString> message)
{
    if (message == statusMessage_)
        return;
    statusMessage_ = std::move(message);
    while (QLayoutItem* item = statusSlot_->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (statusMessage_ && !statusMessage_->isEmpty()) {
        auto* banner = new OrlinStatusBanner(*statusMessage_, false, statusSlot_);
        banner->setObjectName(QStringLiteral("statusBanner"));
        statusSlot_->layout()->addWidget(banner);
    }
    statusSlot_->setVisible(statusMessage_ && !statusMessage_->isEmpty());
}

// Needs no redraw: the flag is read when a delete confirmation is put together. One that is
// already open keeps its wording.
void LibraryView::setNotionConnected(bool connected)
{
    notionConnected_ = connected;
}

void LibraryView::setSelectedType(CaptureType type)
{
    state_.selectedType = type;
    changed();
}

// Records the wish and announces it; the form itself is not opened here. The signal carries the
// selected tab's type, which tells what kind of entry to make. setEditingItem() and
// setAgentLaunchSelection() follow the same pattern, with an empty value meaning closed.
void LibraryView::setShowingNewEntry(bool showing)
{
    state_.showingNewEntry = showing;
    changed();
    emit showingNewEntryChanged(showing, state_.selectedType);
}

void LibraryView::setEditingItem(std::optional<NotionListItem> item)
{
    state_.editingItem = std::move(item);
    changed();
    emit editingItemChanged(state_.editingItem);
}

void LibraryView::setAgentLaunchSelection(std::optional<AgentLaunchSelection> selection)
{
    state_.agentLaunchSelection = std::move(selection);
    changed();
    emit agentLaunchSelectionChanged(state_.agentLaunchSelection);
}

// Opens, replaces or closes the confirmation; an empty item closes it. It is called again from the
// dialog's own signals, so the order of the steps matters: the old dialog is detached completely
// before a new one is made.
void LibraryView::setDeleteConfirmationItem(std::optional<NotionListItem> item)
{
    state_.deleteConfirmationItem = std::move(item);
    if (deleteConfirmation_) {
        QMessageBox* old = deleteConfirmation_;
        // The pointer is cleared and the connections to this view are cut before the dialog is
        // hidden, so nothing it emits while closing comes back here. The deletion waits for the
        // event loop, because this may be running inside a signal of that same dialog.
        deleteConfirmation_ = nullptr;
        old->disconnect(this);
        old->hide();
        old->deleteLater();
    }
    if (state_.deleteConfirmationItem) {
        // A copy for the button handler: by the time deleteRequested is emitted, the item in
        // state_ has already been cleared.
        const NotionListItem target = *state_.deleteConfirmationItem;
        auto* box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("deleteConfirmation"));
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(deleteConfirmationTitle(target));
        box->setText(deleteConfirmationTitle(target));
        box->setInformativeText(deleteConfirmationMessage(target, notionConnected_));
        QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
        QPushButton* keep = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
        // Return keeps the record: only a deliberate choice deletes it.
        box->setDefaultButton(keep);
        box->setEscapeButton(keep);
        connect(box, &QMessageBox::buttonClicked, this, [this, remove, target](QAbstractButton* button) {
            // The dialog closes at once, whatever the deletion's outcome.
            setDeleteConfirmationItem(std::nullopt);
            // The dialog is closed by now but not yet deleted, so comparing the button still tells
            // which choice was made.
            if (button == remove) {
                emit deleteRequested(target);
            }
        });
        // Covers a dialog that ends without passing through the button handler. The comparison
        // keeps a late signal from an old dialog from closing the one that replaced it.
        connect(box, &QDialog::finished, this, [this, box] {
            if (deleteConfirmation_ == box) {
                setDeleteConfirmationItem(std::nullopt);
            }
        });
        deleteConfirmation_ = box;
        // open() returns at once and blocks just this window, so the state change below is
        // announced while the question is still on screen.
        box->open();
    }
    changed();
}

void LibraryView::setSearchText(const QString& text)
{
    state_.searchText = text;
    changed();
}

void LibraryView::setCompletionFilter(CompletionFilter filter)
{
    state_.completionFilter = filter;
    changed();
}

void LibraryView::setTaskStatusFilter(TaskStatusFilter filter)
{
    state_.taskStatusFilter = filter;
    changed();
}

void LibraryView::toggleLabelFilter(RecordLabel label)
{
    state_.toggleLabelFilter(label);
    changed();
}

void LibraryView::clearLabelFilter()
{
    state_.clearLabelFilter();
    changed();
}

// Gives the selected tab's full list together with the filters to rows_, which returns the rows to
// show in their sort order. The lists kept here stay unfiltered, so loosening a filter needs no
// new data.
SharedList<NotionListItem> LibraryView::shownItems() const
{
    const CaptureType type = state_.selectedType;
    return rows_.shown(type == CaptureType::bookmark ? bookmarks_ : tasks_, state_, type);
}

// Takes the type asked for and not the selected one, so refresh() can number both tabs while just
// one is listed.
int LibraryView::count(CaptureType type) const
{
    return rows_.count(type == CaptureType::bookmark ? bookmarks_ : tasks_, state_, type);
}

// A task gives "Delete this task?"; without an item the word is "entry".
QString LibraryView::deleteConfirmationTitle(const std::optional<NotionListItem>& item)
{
    return QStringLiteral("Delete this ") + (item ? typeWord(item->type) : QStringLiteral("entry")) +
           QStringLiteral("?");
}

// For a record titled Buy milk the text says that “Buy milk” will be removed from the account on
// every device. The sentence about Notion is added when that account is connected, and it brings
// its own leading space.
QString LibraryView::deleteConfirmationMessage(const NotionListItem& item, bool notionConnected)
{
    return QStringLiteral("“") + displayTitle(item) +
           QStringLiteral("” will be removed from your TackTrove account on every device.") +
           (notionConnected ? QStringLiteral(" Its Notion page moves to Notion’s trash.") : QString());
}

} // namespace tt
