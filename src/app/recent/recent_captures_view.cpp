/*
 * Shows an account's captures as a scrolling list in which a row widget exists only while it is
 * near the visible part. setCaptures() stores a count and a function that makes one capture;
 * reloadRows() discards the rows and sizes the list, and placeRows() builds or drops rows as the
 * list scrolls or resizes. Row buttons start retries and, after a confirmation box, deletions as
 * coroutines whose failures are logged. Requests to the model go through the RecentCapturesActions
 * callbacks, and its new state comes in through the setters and reloadRows(). A timer rewrites the
 * ages in place.
 */
#include "app/recent/recent_captures_view.h"

#include "core/async/handled_failure.h"
#include "app/library/common/library_formatting.h"
#include "app/brand/text_colors.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/widgets/text_color.h"
#include "core/base/enum_traits.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tt {

namespace {

// Around the rows of the list, inside its panel.
const QMargins kRowsMargins(12, 6, 12, 6);
// Rows kept beyond each edge of the visible part, and the least number of
// rows built (so that a list not laid out yet still has its first rows).
constexpr int kSpareRows = 8;
constexpr int kLeastRows = 40;


// The image is a square of `side` pixels. The symbol's name is kept as a property because it
// cannot be read back from the pixmap.
QLabel* symbolImage(const QString& symbol, const QColor& color, int side, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(renderSymbol(symbol, color, QSize(side, side))));
    label->setProperty("symbol", symbol);
    label->setFixedWidth(qMax(side, 1));
    return label;
}

// Raises the first character only, so "web page" becomes "Web page". The check is needed because
// an empty string has no character at 0.
QString capitalized(QString text)
{
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

// Only a count of exactly 1 is singular: 1 with "minute" gives "1 minute ago", 0 with "second"
// gives "0 seconds ago".
QString unitsAgo(qint64 count, const char* unit)
{
    return QStringLiteral("%1 %2%3 ago").arg(count).arg(QLatin1String(unit)).arg(count == 1 ? "" : "s");
}

// A failure the model did not turn into its status line ends here; the view
// reports nothing itself.
QCoro::Task<void> ignoringFailure(std::function<QCoro::Task<void>()> operation)
{
    // `operation` is taken by value so that the coroutine keeps the function and what it captured
    // alive until the task ends. The call itself is inside the try too, so a throw before the
    // first suspension is logged like a later one.
    try {
        co_await operation();
    } catch (...) {
        logHandledFailure(servicesLog(), "finish an action of Recent Captures");
    }
}

const QColor kGreen = TextColor::green();
const QColor kOrange = TextColor::orange();
const QColor kRed = TextColor::red();

} // namespace

SyncLabel syncLabel(std::optional<RecordSyncState> state, const QPalette& palette)
{
    if (!state) {
        return {QStringLiteral("Local"), QStringLiteral("internaldrive"), TextStyle::secondary(palette)};
    }
    // The switch has no default, so the compiler can point out a state added later without a
    // label; the return after it covers a value outside the enumerators.
    switch (*state) {
    case RecordSyncState::synchronized:
        return {QStringLiteral("Synced"), QStringLiteral("checkmark.circle.fill"), kGreen};
    case RecordSyncState::pending:
        return {QStringLiteral("Pending"), QStringLiteral("clock"), kOrange};
    case RecordSyncState::syncing:
        return {QStringLiteral("Syncing"), QStringLiteral("arrow.triangle.2.circlepath"), kOrange};
    case RecordSyncState::conflicted:
        return {QStringLiteral("Conflict"), QStringLiteral("exclamationmark.triangle.fill"), kOrange};
    case RecordSyncState::failed:
        return {QStringLiteral("Failed"), QStringLiteral("exclamationmark.circle.fill"), kRed};
    }
    return {QStringLiteral("Local"), QStringLiteral("internaldrive"), TextStyle::secondary(palette)};
}

// Each unit divides the whole span and drops the remainder, so ages round down: 3599 seconds read
// "59 minutes ago" and 29 days "4 weeks ago". A month counts as 30 days and a year as 365, so 364
// days read "12 months ago". The tests must stay in rising order, as each relies on the smaller
// spans having returned.
QString relativeAge(const QDateTime& then, const QDateTime& now)
{
    const qint64 seconds = then.secsTo(now);
    if (seconds < 0) {
        return QStringLiteral("in the future");
    }
    if (seconds < 60) {
        return unitsAgo(seconds, "second");
    }
    if (seconds < 3600) {
        return unitsAgo(seconds / 60, "minute");
    }
    if (seconds < 86400) {
        return unitsAgo(seconds / 3600, "hour");
    }
    if (seconds < 7 * 86400) {
        return unitsAgo(seconds / 86400, "day");
    }
    if (seconds < 30 * 86400) {
        return unitsAgo(seconds / (7 * 86400), "week");
    }
    if (seconds < 365 * 86400) {
        return unitsAgo(seconds / (30 * 86400), "month");
    }
    return unitsAgo(seconds / (365 * 86400), "year");
}

RecentCapturesView::RecentCapturesView(RecentCapturesActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("recentCapturesView"));
    setWindowTitle(QStringLiteral("Recent Captures"));
    // reloadRows() at the end of this constructor already asks for the time, so a missing clock
    // must be refused before that.
    if (!actions_.now)
        throw std::invalid_argument("The recent captures were given no clock.");
    // An empty function is replaced once here, so a row's link button can call openURL without a
    // check.
    if (!actions_.openURL)
        actions_.openURL = [](const Url&) {};
    // Escape closes the window as it does Settings and the panel.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut works wherever the focus is in the window, and window() is looked up at the key
    // press, so it closes whichever window holds the view by then.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { window()->close(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OrlinBackdrop(this);
    outer->addWidget(backdrop);
    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(13);
    header->addWidget(new OrlinLogoView(44, backdrop), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Recent captures"), backdrop);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(QStringLiteral("Account records and cloud synchronization status"), backdrop);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(TextStyle::callout());
    setTextColor(subtitle, TextStyle::secondary(palette()));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    header->addLayout(texts);
    header->addStretch(1);
    auto* refresh = new QPushButton(symbols::icon(QStringLiteral("arrow.clockwise"), palette().color(QPalette::ButtonText)),
                                    QStringLiteral("Refresh"), backdrop);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setAutoDefault(false);
    refresh->setMinimumHeight(30);
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (!actions_.refresh) {
            return;
        }
        // The task runs on a copy of the action. Nothing has to follow its end here, so the
        // continuation is empty; `this` is the object whose lifetime that continuation depends on.
        QCoro::connect(ignoringFailure(actions_.refresh), this, [] {});
    });
    header->addWidget(refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    listPanel_ = new QWidget(backdrop);
    listPanel_->setObjectName(QStringLiteral("listPanel"));
    // Lets a plain QWidget paint the background and border of its style sheet. The sheet selects
    // by object name, so the name must stay "listPanel", and the children of the panel do not take
    // on the border.
    listPanel_->setAttribute(Qt::WA_StyledBackground);
    listPanel_->setStyleSheet(QStringLiteral("#listPanel { background: palette(base); border-radius: 18px; "
                                             "border: 1px solid rgba(128,128,128,0.075); }"));
    listPanel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    listLayout_ = new QVBoxLayout(listPanel_);
    listLayout_->setContentsMargins(0, 0, 0, 0);

    emptyView_ = new QWidget(listPanel_);
    emptyView_->setObjectName(QStringLiteral("emptyView"));
    auto* emptyColumn = new QVBoxLayout(emptyView_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(symbolImage(QStringLiteral("paperclip"), TextStyle::secondary(palette()), 40, emptyView_), 0,
                           Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No captures yet"), emptyView_);
    emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    QFont emptyFont = TextStyle::headline();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() + 4);
    emptyTitle->setFont(emptyFont);
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText =
        new QLabel(QStringLiteral("Select text in another app and invoke TackTrove to create your first item."), emptyView_);
    emptyText->setObjectName(QStringLiteral("emptyDescription"));
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignHCenter);
    setTextColor(emptyText, TextStyle::secondary(palette()));
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    // The empty view and the scroll area share this layout; reloadRows() shows exactly one of
    // them.
    listLayout_->addWidget(emptyView_);

    scroll_ = new QScrollArea(listPanel_);
    scroll_->setObjectName(QStringLiteral("captureList"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area stretches rowsBox_ to its viewport but not below its minimum height, which
    // reloadRows() sets to the height of all rows. The scroll range comes from that, not from the
    // few rows that exist.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Rows are placed by hand, one height each, and only those near the
    // visible part exist: a row is a dozen widgets, and an account holds
    // thousands of records.
    rowsBox_ = new QWidget;
    rowsBox_->setAutoFillBackground(false);
    // No layout manages the rows, so a new width has to be noticed through this filter and passed
    // on to placeRows().
    rowsBox_->installEventFilter(this);
    scroll_->setWidget(rowsBox_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &RecentCapturesView::placeRows);
    listLayout_->addWidget(scroll_);
    column->addWidget(listPanel_, 1);

    bannerBox_ = new QWidget(backdrop);
    bannerLayout_ = new QVBoxLayout(bannerBox_);
    bannerLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bannerBox_);

    ageTimer_ = new QTimer(this);
    // Ages below a minute are given in seconds, so between two ticks such a text can lag by up to
    // 30 seconds.
    ageTimer_->setInterval(30'000);
    connect(ageTimer_, &QTimer::timeout, this, &RecentCapturesView::updateAges);
    ageTimer_->start();

    // These two come last because they use the panel, the scroll area and the banner box made
    // above.
    reloadRows();
    setStatusMessage(std::nullopt);
}

RecentCapturesView::~RecentCapturesView() = default;

void RecentCapturesView::setCaptures(std::size_t count, std::function<Capture(std::size_t)> captureAt)
{
    // Tested before the move below empties `captureAt`. Without a source the count becomes 0, so
    // placeRows() returns before it would call captureAt_.
    captureCount_ = captureAt ? count : 0;
    captureAt_ = std::move(captureAt);
    reloadRows();
}

void RecentCapturesView::setCaptures(std::vector<Capture> captures)
{
    // std::function copies its callable when it is copied itself; the shared pointer makes such
    // copies share one list instead of duplicating it. Each call then copies out a single capture.
    auto held = std::make_shared<const std::vector<Capture>>(std::move(captures));
    setCaptures(held->size(), [held](std::size_t index) { return (*held)[index]; });
}

void RecentCapturesView::setStatusMessage(std::optional<QString> message)
{
    // With "Saved" recorded as the opening status, setting "Saved" again keeps it hidden, while
    // "Deleted" or no message ends the hiding. After that even "Saved" is shown, until the window
    // is next opened.
    statusMessage_ = std::move(message);
    if (openingStatus_ && *openingStatus_ != statusMessage_)
        openingStatus_.reset();
    showStatus();
}

void RecentCapturesView::showStatus()
{
    // An opening status that was recorded as "no message" also counts as present here: the outer
    // optional says whether one was recorded, the inner one whether it had text.
    const std::optional<QString> shown = openingStatus_ ? std::nullopt : statusMessage_;
    if (auto* current = bannerBox_->findChild<OrlinStatusBanner*>(); current && shown && current->message() == *shown)
        return;
    // takeAt() hands over the layout item but the item does not own its widget, so both are
    // deleted.
    while (QLayoutItem* item = bannerLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (shown) {
        auto* banner = new OrlinStatusBanner(*shown, false, bannerBox_);
        banner->setObjectName(QStringLiteral("statusBanner"));
        bannerLayout_->addWidget(banner);
    }
    // A hidden box takes no room in the column, so no gap is left under the list when there is no
    // message.
    bannerBox_->setVisible(shown.has_value());
}

void RecentCapturesView::reloadRows()
{
    // All rows go, even those whose capture is unchanged, because a row holds the sync and agent
    // state read when it was built.
    for (const auto& [index, row] : rows_) {
        dropRow(row);
    }
    rows_.clear();
    const bool empty = captureCount_ == 0;
    emptyView_->setVisible(empty);
    scroll_->setVisible(!empty);
    if (rowHeight_ == 0) {
        // Every row is as tall as one whose title takes its two lines.
        Capture sample;
        sample.title = QStringLiteral("W\nW");
        sample.createdAt = actions_.now();
        // Building the probe calls syncState and isAgentWorking with the sample's identifier. This
        // first happens inside the constructor, so those callbacks must be ready to answer by
        // then. The height is measured once and kept for the life of the view.
        QWidget* probe = captureRow(sample, nullptr);
        rowHeight_ = probe->sizeHint().height();
        delete probe;
    }
    // The full height is reserved although few rows exist: 100 rows of 60 pixels give 6 + 6000 + 6
    // = 6012.
    rowsBox_->setMinimumHeight(kRowsMargins.top() + int(captureCount_) * rowHeight_ + kRowsMargins.bottom());
    // Called directly because a new list of the same length leaves the height as it was, and then
    // no resize event would bring the rows back.
    placeRows();
}

void RecentCapturesView::dropRow(QWidget* row)
{
    // Never deleted at once: the row's own button may be what led here.
    row->hide();
    // Taken off rowsBox_ right away, so that updateAges(), which searches the children of
    // rowsBox_, no longer finds a row that is waiting to be deleted.
    row->setParent(nullptr);
    row->deleteLater();
}

void RecentCapturesView::placeRows()
{
    const int count = int(captureCount_);
    // An empty list would give std::clamp below an upper bound of -1, under its lower one, and a
    // height of 0 would be divided by.
    if (count == 0 || rowHeight_ == 0) {
        return;
    }
    // For 1000 rows of 60 pixels, a viewport of 600 and a scroll value of 1206, top is 1200, first
    // is 20 - 8 = 12, shown is 659 / 60 = 10, and last is 12 + max(26, 40) - 1 = 51. The clamp
    // keeps first valid near the top, where top is negative, and when the list has shrunk under an
    // old scroll value.
    const int top = scroll_->verticalScrollBar()->value() - kRowsMargins.top();
    const int first = std::clamp(top / rowHeight_ - kSpareRows, 0, count - 1);
    const int shown = (scroll_->viewport()->height() + rowHeight_ - 1) / rowHeight_;
    const int last = std::min(count - 1, first + std::max(shown + 2 * kSpareRows, kLeastRows) - 1);
    // erase() returns the next position, so the iterator is advanced only when the row stays.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->first < first || it->first > last) {
            dropRow(it->second);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    const int width = std::max(0, rowsBox_->width() - kRowsMargins.left() - kRowsMargins.right());
    for (int index = first; index <= last; ++index) {
        // The lookup adds a null entry for a missing index, and the reference lets the new row
        // fill it. Dropped rows are not kept, so captureAt_ is asked again when one scrolls back
        // into range.
        QWidget*& row = rows_[index];
        if (!row) {
            row = captureRow(captureAt_(std::size_t(index)), rowsBox_);
        }
        // Rows that already existed are placed again as well, since the width may have changed.
        // show() is needed because a child added to a visible parent starts hidden.
        row->setGeometry(kRowsMargins.left(), kRowsMargins.top() + index * rowHeight_, width, rowHeight_);
        row->show();
    }
}

bool RecentCapturesView::eventFilter(QObject* watched, QEvent* event)
{
    // The box already has its new width when this event arrives. The event is only observed, and
    // goes on to the box through the base class.
    if (watched == rowsBox_ && event->type() == QEvent::Resize) {
        placeRows();
    }
    return QWidget::eventFilter(watched, event);
}

// The row is a snapshot: type, title, sync state and buttons are settled here, and only the age is
// rewritten later. A change in the others needs reloadRows().
QWidget* RecentCapturesView::captureRow(const Capture& capture, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("captureRow"));
    row->setProperty("captureID", capture.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    const QColor tint = palette().color(QPalette::Highlight);
    QLabel* typeIcon = symbolImage(
        capture.type == CaptureType::bookmark ? QStringLiteral("bookmark") : QStringLiteral("checkmark.circle"), tint,
        20, row);
    typeIcon->setObjectName(QStringLiteral("typeIcon"));
    // Replaces the width of 20 that symbolImage() set, giving the titles of all rows the same left
    // edge.
    typeIcon->setFixedWidth(24);
    layout->addWidget(typeIcon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(capture.title, row);
    title->setObjectName(QStringLiteral("captureTitle"));
    // Plain text, so a title holding something like "<b>" is shown as written and not read as
    // markup.
    title->setTextFormat(Qt::PlainText);
    title->setFont(TextStyle::headline());
    title->setWordWrap(true);
    // At most two lines, the first two: a longer title is cut below them,
    // not around its middle.
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With a line spacing of 18 the limit is 38 pixels. It also bounds the height of the probe row
    // that sets rowHeight_.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
    texts->addWidget(title);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(7);
    const QColor secondary = TextStyle::secondary(palette());
    auto metaLabel = [&](const QString& text, const char* name) {
        auto* label = new QLabel(text, row);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setFont(TextStyle::caption());
        setTextColor(label, secondary);
        meta->addWidget(label);
        return label;
    };
    metaLabel(capitalized(rawValue(capture.type)), "captureType");
    metaLabel(QStringLiteral("•"), "bullet")->setAccessibleName(QString());
    // A record that names no application reads "—", as in the library.
    const QString application = knownApplicationName(capture.source);
    metaLabel(application.isEmpty() ? QStringLiteral("—") : application, "captureSource");
    metaLabel(QStringLiteral("•"), "bullet")->setAccessibleName(QString());
    QLabel* age = metaLabel(relativeAge(capture.createdAt, actions_.now()), "captureAge");
    // updateAges() finds this label by the name "captureAge" and recomputes its text from this
    // property, so the two names must match there.
    age->setProperty("createdAt", capture.createdAt);
    meta->addStretch(1);
    texts->addLayout(meta);
    layout->addLayout(texts, 1);

    // With no syncState callback the state is empty, and the row reads "Local".
    const SyncLabel sync = syncLabel(actions_.syncState ? actions_.syncState(capture.id) : std::nullopt, palette());
    auto* syncBox = new QWidget(row);
    syncBox->setObjectName(QStringLiteral("syncLabel"));
    auto* syncRow = new QHBoxLayout(syncBox);
    syncRow->setContentsMargins(0, 0, 0, 0);
    syncRow->setSpacing(4);
    QFont syncFont = TextStyle::caption();
    syncFont.setWeight(QFont::Medium);
    const int side = QFontMetrics(syncFont).height();
    syncRow->addWidget(symbolImage(sync.symbol, sync.color, side, syncBox));
    auto* syncText = new QLabel(sync.title, syncBox);
    syncText->setObjectName(QStringLiteral("syncTitle"));
    syncText->setFont(syncFont);
    setTextColor(syncText, sync.color);
    syncRow->addWidget(syncText);
    syncBox->setProperty("symbol", sync.symbol);
    syncBox->setProperty("color", sync.color);
    syncBox->setAccessibleName(QStringLiteral("Cloud status: ") + sync.title);
    layout->addWidget(syncBox, 0, Qt::AlignTop);

    // Both are required: a delivered capture without a page address gets no button, as there is
    // nothing to open.
    if (capture.delivery == DeliveryState::delivered && capture.remotePageURL) {
        auto* open = new QToolButton(row);
        open->setObjectName(QStringLiteral("openInNotion"));
        open->setIcon(symbols::icon(QStringLiteral("arrow.up.right.square"), tint));
        open->setAccessibleName(QStringLiteral("Open in Notion"));
        open->setToolTip(QStringLiteral("Open in Notion"));
        const Url url = *capture.remotePageURL;
        connect(open, &QToolButton::clicked, this, [this, url] { actions_.openURL(url); });
        layout->addWidget(open, 0, Qt::AlignTop);
    }
    if (actions_.retryDelivery && deliveryFailed(capture)) {
        auto* retry = new QToolButton(row);
        retry->setObjectName(QStringLiteral("retryDelivery"));
        retry->setAutoRaise(true);
        retry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        retry->setIcon(symbols::icon(QStringLiteral("arrow.clockwise"), tint));
        retry->setText(QStringLiteral("Retry"));
        retry->setAccessibleName(QStringLiteral("Retry delivery to Notion"));
        retry->setToolTip(QStringLiteral("Retry delivery to Notion"));
        // The handler holds its own copy, because placeRows() passes in a temporary that is gone
        // once the row is built.
        connect(retry, &QToolButton::clicked, this, [this, capture] { requestRetry(capture); });
        layout->addWidget(retry, 0, Qt::AlignTop);
    }
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("deleteCapture"));
    remove->setAutoRaise(true);
    remove->setIcon(symbols::icon(QStringLiteral("trash"), kRed));
    remove->setAccessibleName(QStringLiteral("Delete local capture"));
    // This answer dates from when the row was built, which is why confirmDelete() asks again.
    const bool agentWorking = actions_.isAgentWorking && actions_.isAgentWorking(capture.id);
    remove->setEnabled(!agentWorking);
    remove->setToolTip(agentWorking ? QStringLiteral("Wait for Codex to finish before deleting")
                                    : QStringLiteral("Delete local capture"));
    connect(remove, &QToolButton::clicked, this, [this, capture] { requestDelete(capture); });
    layout->addWidget(remove, 0, Qt::AlignTop);
    return row;
}

// A pending capture with one attempt counts as failed, a pending one with none does not, and a
// delivered one never does, however many attempts it took.
bool deliveryFailed(const Capture& capture)
{
    // A pending capture with attempts behind it failed in a way worth
    // retrying; one never tried is still on its way.
    return capture.delivery == DeliveryState::failed ||
           (capture.delivery == DeliveryState::pending && !capture.attempts.empty());
}

void RecentCapturesView::requestRetry(const Capture& capture)
{
    if (!actions_.retryDelivery)
        return;
    // The action and the capture are copied into the function, so the task relies neither on the
    // caller's reference nor on the view staying alive.
    QCoro::connect(ignoringFailure([action = actions_.retryDelivery, capture] { return action(capture); }), this,
                   [] {});
}

void RecentCapturesView::requestDelete(const Capture& capture)
{
    captureToDelete_ = capture;
    // Only one confirmation is current. The earlier box is disconnected first, or its finished
    // signal could clear the capture that was just stored for the new one.
    if (confirmation_) {
        confirmation_->disconnect(this);
        confirmation_->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this record from TackTrove?"),
                                QStringLiteral("Delete this record from TackTrove?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    // The wording is fixed as the box is made; a later setDeletesNotionPages() shows only in the
    // next confirmation.
    box->setInformativeText(recentCaptureDeletionMessage(deletesNotionPages_));
    QPushButton* deleteButton = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    deleteButton->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* cancelButton = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelDelete"));
    // Both Escape and Enter lead to "Cancel" at first, so deleting takes a deliberate choice of
    // the other button.
    box->setEscapeButton(cancelButton);
    box->setDefaultButton(cancelButton);
    // The box closes itself before a button's own clicked handlers would run,
    // so the choice is read once it has finished: only "Delete" deletes.
    connect(box, &QMessageBox::finished, this, [this, box, deleteButton] {
        if (box->clickedButton() == deleteButton) {
            confirmDelete();
        } else {
            clearDelete();
        }
    });
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    // open() returns at once, so the outcome arrives only through the finished handler. The box
    // deletes itself on closing, and the QPointer confirmation_ then becomes null.
    box->open();
}

void RecentCapturesView::setDeletesNotionPages(bool deletes)
{
    deletesNotionPages_ = deletes;
}

QString recentCaptureDeletionMessage(bool deletesNotionPage)
{
    return QStringLiteral("This removes the record from your TackTrove account on every device.") +
           (deletesNotionPage ? QStringLiteral(" Its Notion page moves to Notion\u2019s trash.")
                              : QStringLiteral(" A separate Notion copy is not deleted."));
}

void RecentCapturesView::confirmDelete()
{
    // An agent may have taken the task up while the dialog was open.
    if (captureToDelete_ && actions_.isAgentWorking && actions_.isAgentWorking(captureToDelete_->id)) {
        clearDelete();
        return;
    }
    if (captureToDelete_ && actions_.deleteCapture) {
        // The capture is copied into the task because clearDelete() empties captureToDelete_ right
        // after the start, while the deletion may still be running.
        QCoro::connect(ignoringFailure([action = actions_.deleteCapture, capture = *captureToDelete_] {
                           return action(capture);
                       }),
                       this, [] {});
    }
    clearDelete();
}

void RecentCapturesView::clearDelete() { captureToDelete_.reset(); }

void RecentCapturesView::updateAges()
{
    // One reading of the clock serves all rows, so equal creation times show equal ages. Rows
    // outside the built range need nothing, as they get a fresh age when built.
    const QDateTime now = actions_.now();
    for (QLabel* age : rowsBox_->findChildren<QLabel*>(QStringLiteral("captureAge"))) {
        age->setText(relativeAge(age->property("createdAt").toDateTime(), now));
    }
}

void RecentCapturesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimized window is
    // restored; the current message must not be hidden then. The status is recorded before load
    // starts, so a different message set by the load is shown.
    if (!event->spontaneous()) {
        openingStatus_ = statusMessage_;
        showStatus();
    }
    updateAges();
    // Runs for spontaneous show events too, so restoring the window also loads again.
    if (actions_.load) {
        QCoro::connect(ignoringFailure(actions_.load), this, [] {});
    }
}

} // namespace tt
