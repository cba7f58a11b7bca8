/*
 * Turns a list of records into the statistics card: chart, metric cards and a bar for each task
 * source. The constructor builds the layout once and then redraws; new records or a changed picker
 * lead to the same full redraw, which computes one trend from the records, the chosen range and
 * the clock's present time. Layout and redraw are tied together by object names, since redraw
 * finds the cards and their labels by the names given when they were built. The chart shows tasks
 * or bookmarks as the second picker says, while the cards and source rows do not depend on it.
 */
#include "app/dashboard/productivity_dashboard_view.h"

#include "app/brand/brand_symbols.h"

#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_card.h"
#include "app/brand/text_styles.h"
#include "app/library/common/library_formatting.h"
#include "app/widgets/segmented_picker.h"
#include "app/widgets/text_color.h"
#include "core/services/interfaces/date_providing.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tt {

namespace {

// The weight is set after scaling, so it replaces whatever weight the base font carried.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight)
{
    QFont font = TextStyle::scaled(base, factor);
    font.setWeight(weight);
    return font;
}

// Dims a label by setting the opacity of its own text colour to 60 %. The alpha is replaced, not
// multiplied, so a second call on the same label leaves it at 60 %.
void setSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6F);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The named symbol at the size of title-3 text, in a frame 28 wide.
QWidget* symbol(const QString& name, const QColor& color, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedWidth(28);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the point size of the scaled font is passed on, which is why the weight given here does
    // not matter.
    auto* view = new SymbolView(name, color, scaledFont(box->font(), 1.4, QFont::Normal).pointSizeF(), box);
    view->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(view, 0, Qt::AlignCenter);
    box->setAccessibleName(QString());
    return box;
}

// A rounded card background: the primary colour at 3.5 % opacity, radius 12.
class CardFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The fill is taken from the palette at each paint, so the card follows a change of colours.
    // The frame's own painting comes last and lands on top of the fill.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.035F);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, fill);
        QFrame::paintEvent(event);
    }
};

// The capsule of a source row: `fraction` of the row's bar area, 7 high.
class SourceBar final : public QWidget {
public:
    // Expects a fraction from 0 to 1, which redraw ensures by dividing each count by the largest.
    // The fraction is also set as a property, so it can be read from the widget without knowing
    // this class.
    SourceBar(double fraction, QWidget* parent) : QWidget(parent), fraction_(fraction)
    {
        setFixedHeight(7);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("sourceBar"));
        setProperty("fraction", fraction);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // With 200 pixels of width and a fraction of 0.25 the capsule is 50 wide. A source with no
        // tasks gives 0 and draws nothing.
        const double width = double(this->width()) * fraction_;
        if (width <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = OrlinBrand::accent();
        fill.setAlphaF(0.72F);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(0, 0, width, height()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, fill);
    }

private:
    double fraction_;
};

// A built card together with the labels inside it. The pointers own nothing: the labels are
// children of the card, and the card is a child of the widget it was made in. ValueCard follows
// the same rule.
struct MetricCard {
    QWidget* card;
    QLabel* created;
    QLabel* closed;
};

struct ValueCard {
    QWidget* card;
    QLabel* value;
    QLabel* detail;
};

// Builds a symbol beside a title with two figures under it. The figures stay blank until redraw
// looks up "title", "created" and "closed" inside the card, so renaming a label here breaks that
// lookup unless redraw changes too.
MetricCard makeMetricCard(const QString& objectName, const QString& title, const QString& symbolName, QWidget* parent)
{
    auto* card = new CardFrame(parent);
    card->setObjectName(objectName);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(symbol(symbolName, OrlinBrand::accent(), card), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(scaledFont(titleLabel->font(), 0.85, QFont::DemiBold));
    setSecondary(titleLabel);
    column->addWidget(titleLabel);
    auto* figures = new QHBoxLayout();
    figures->setSpacing(12);
    auto* created = new QLabel(card);
    created->setObjectName(QStringLiteral("created"));
    created->setFont(scaledFont(created->font(), 1.0, QFont::DemiBold));
    auto* closed = new QLabel(card);
    closed->setObjectName(QStringLiteral("closed"));
    closed->setFont(scaledFont(closed->font(), 0.93, QFont::Normal));
    setSecondary(closed);
    figures->addWidget(created);
    figures->addWidget(closed);
    // The stretch takes the spare width, which keeps both figures together at the leading side.
    figures->addStretch(1);
    column->addLayout(figures);
    row->addLayout(column, 1);
    return {card, created, closed};
}

// Like the metric card, but with one value and a wrapping line of detail. Redraw reaches its
// labels through the names "title", "value" and "detail". The symbol sits at the top rather than
// the middle, because the text beside it can grow by several lines.
ValueCard makeValueCard(const QString& objectName, const QString& title, const QString& symbolName, QWidget* parent)
{
    auto* card = new CardFrame(parent);
    card->setObjectName(objectName);
    card->setMinimumHeight(72);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(symbol(symbolName, OrlinBrand::highlight(), card), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(scaledFont(titleLabel->font(), 0.85, QFont::DemiBold));
    setSecondary(titleLabel);
    auto* value = new QLabel(card);
    value->setObjectName(QStringLiteral("value"));
    value->setFont(scaledFont(value->font(), 1.0, QFont::DemiBold));
    auto* detail = new QLabel(card);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    detail->setFont(scaledFont(detail->font(), 0.8, QFont::Normal));
    setSecondary(detail);
    column->addWidget(titleLabel);
    column->addWidget(value);
    column->addWidget(detail);
    // Takes up the spare height when the card is taller than its text, so the three labels stay
    // close together at the top.
    column->addStretch(1);
    row->addLayout(column, 1);
    return {card, value, detail};
}

// Gives plain digits with no group separators in any locale: 12345 becomes "12345". The cast makes
// the argument match the "%lld" conversion exactly.
QString count(qint64 value)
{
    return QString::asprintf("%lld", static_cast<long long>(value));
}

QString plotSeriesTitle(ProductivityDashboardView::RecordKind kind)
{
    return kind == ProductivityDashboardView::RecordKind::tasks ? QStringLiteral("Tasks")
                                                                : QStringLiteral("Bookmarks");
}

// The medium date style of a locale: its long style without the weekday and
// with abbreviated month names.
QString mediumDateFormat(const QLocale& locale)
{
    // For US English "dddd, MMMM d, yyyy" the weekday is at 0, the loop moves the end from 4 to 6
    // past the comma and the space, and "MMMM d, yyyy" is left, which becomes "MMM d, yyyy". A
    // format without a weekday skips straight to the month replacement.
    QString format = locale.dateFormat(QLocale::LongFormat);
    const qsizetype weekday = format.indexOf(QStringLiteral("dddd"));
    if (weekday >= 0) {
        qsizetype end = weekday + 4;
        while (end < format.size() && (format[end] == u',' || format[end] == u' ')) {
            ++end;
        }
        format.remove(weekday, end - weekday);
    }
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace

ProductivityDashboardView::ProductivityDashboardView(std::vector<CloudRecord> records, Environment environment,
                                                     QWidget* parent)
    : QWidget(parent), records_(std::move(records)), environment_(std::move(environment))
{
    // Checked before anything is built, because redraw reads the clock without testing it.
    if (!environment_.clock)
        throw std::invalid_argument("The dashboard was given no clock.");
    // The calendar is a function, asked again at each use, and not a value kept from construction.
    // With this default in place the other methods can call it without a check.
    if (!environment_.calendar) {
        environment_.calendar = [] { return StatisticsCalendar::system(); };
    }
    // The order matters: redraw writes into the pickers, the chart and the cards, which exist only
    // after buildLayout.
    buildLayout();
    redraw();
}

ProductivityDashboardView::~ProductivityDashboardView() = default;

// Replaces the whole list. The chosen range and record kind are kept, since redraw reads them from
// their own fields.
void ProductivityDashboardView::setRecords(std::vector<CloudRecord> records)
{
    records_ = std::move(records);
    redraw();
}

// Cuts the duration down to whole minutes and shows at most two units. A missing or NaN value
// gives a dash. Anything under an hour is shown in minutes and never below one, so 30 seconds
// gives "1m", as does a negative value. 7500 seconds are 125 minutes and give "2h 5m".
QString ProductivityDashboardView::durationLabel(std::optional<double> seconds)
{
    if (!seconds || std::isnan(*seconds)) {
        return QStringLiteral("—");
    }
    const double wholeMinutes = std::trunc(*seconds / 60);
    // Beyond any real duration; keeps the integer conversion defined.
    const auto minutes = qint64(std::clamp(wholeMinutes, -1e15, 1e15));
    if (minutes <= 59) {
        return count(std::max<qint64>(minutes, 1)) + QStringLiteral("m");
    }
    // From 1440 minutes, a full day, the minutes past the hour are dropped. 1500 minutes are 25
    // hours and give "1d 1h"; 1499 minutes are 24 whole hours and give just "1d".
    if (minutes >= 1440) {
        const qint64 days = minutes / 1440;
        const qint64 hours = minutes / 60;
        if (hours % 24 == 0) {
            return count(days) + QStringLiteral("d");
        }
        return count(days) + QStringLiteral("d ") + count(hours % 24) + QStringLiteral("h");
    }
    return count(minutes / 60) + QStringLiteral("h ") + count(minutes % 60) + QStringLiteral("m");
}

QString ProductivityDashboardView::sourceDisplayName(const QString& category)
{
    // Records keep the category text their peers write ("Apple Mail"); on
    // this platform the mail application is just "Mail".
    return category == QLatin1String("Apple Mail") ? QStringLiteral("Mail") : category;
}

// Lists the known applications behind one source row, the most frequent first, such as "XTerm (3),
// Files (1)". The category is compared with the stored text, so the caller must pass the raw value
// and not the result of sourceDisplayName.
QString ProductivityDashboardView::sourceApplications(const std::vector<CloudRecord>& records, const QString& category,
                                                      const QDateTime& start, const QDateTime& end)
{
    // The rows count by category, as stored; the application a record was
    // captured from is what the user recognises, so the row names it too.
    std::vector<std::pair<QString, int>> counts;
    for (const CloudRecord& record : records) {
        // Both ends of the range are included: a task created exactly at the start or the end
        // counts. Records with an invalid creation date are dropped before the comparisons, where
        // they would have no meaningful place.
        if (record.deletedAt || record.type != CaptureType::task || !record.createdAt.isValid() ||
            record.createdAt < start || end < record.createdAt ||
            rawValue(record.source.taskSourceCategory()) != category) {
            continue;
        }
        const QString name = knownApplicationName(record.source);
        // A task whose application is not known is left out of the list, so the numbers in
        // brackets can add up to less than the count of the row.
        if (name.isEmpty()) {
            continue;
        }
        const auto found = std::find_if(counts.begin(), counts.end(), [&name](const auto& c) { return c.first == name; });
        if (found == counts.end()) {
            counts.emplace_back(name, 1);
        } else {
            ++found->second;
        }
    }
    // The higher count comes first, and equal counts are ordered by name as the user's locale
    // sorts it. Names that compare as equal keep the order in which the records brought them up.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first.localeAwareCompare(b.first) < 0;
    });
    QStringList parts;
    for (const auto& [name, number] : counts) {
        parts << name + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')');
    }
    // Without any known application this is an empty string, which redraw takes as the sign to
    // leave out the second line.
    return parts.join(QStringLiteral(", "));
}

// The plural ending is dropped for exactly one: "Mail, 1 task", but "Mail, 0 tasks" and "Mail, 3
// tasks".
QString ProductivityDashboardView::sourceRowAccessibleName(const ProductivitySourceCount& entry)
{
    return sourceDisplayName(entry.source) + QStringLiteral(", ") + count(entry.count) + QStringLiteral(" task")
           + (entry.count == 1 ? QString() : QStringLiteral("s"));
}

// Runs once, from the constructor. The sections appear from top to bottom in the order they are
// added to the stack, and texts that depend on the records are left for redraw.
void ProductivityDashboardView::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("statisticsCard"));
    outer->addWidget(orlinCard(card, 18));

    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // 1. Header: section heading and the range picker.
    auto* header = new QHBoxLayout();
    auto* heading = new QHBoxLayout();
    heading->setSpacing(11);
    heading->addWidget(symbol(QStringLiteral("chart.xyaxis.line"), OrlinBrand::accent(), card), 0, Qt::AlignTop);
    auto* headingTexts = new QVBoxLayout();
    headingTexts->setSpacing(2);
    auto* title = new QLabel(tr("Statistics"), card);
    title->setObjectName(QStringLiteral("headingTitle"));
    title->setFont(scaledFont(title->font(), 1.0, QFont::DemiBold));
    subtitle_ = new QLabel(card);
    subtitle_->setObjectName(QStringLiteral("headingSubtitle"));
    subtitle_->setFont(scaledFont(subtitle_->font(), 0.85, QFont::Normal));
    setSecondary(subtitle_);
    headingTexts->addWidget(title);
    headingTexts->addWidget(subtitle_);
    heading->addLayout(headingTexts);
    header->addLayout(heading);
    header->addSpacing(16);
    header->addStretch(1);
    QStringList rangeNames;
    // The names follow the order of the range table, which lets the handler below use the picker's
    // index directly as a position in that table.
    for (const auto range : kProductivityTrendRanges) {
        rangeNames << displayName(range);
    }
    rangePicker_ = new SegmentedPicker(tr("Date range"), rangeNames, card);
    rangePicker_->setObjectName(QStringLiteral("rangePicker"));
    rangePicker_->setAccessibleName(tr("Statistics date range"));
    rangePicker_->setFixedWidth(210);
    // Set before the signal is connected, so this change cannot start a redraw while the chart and
    // the cards are still to be made.
    rangePicker_->setCurrentIndex(1);
    connect(rangePicker_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        const auto range = kProductivityTrendRanges[std::size_t(index)];
        // Redraw writes the current range back into the picker. By then range_ already holds the
        // new value, so this comparison keeps that write from starting another redraw. The
        // record-type handler is guarded in the same way.
        if (range != range_) {
            range_ = range;
            redraw();
        }
    });
    header->addWidget(rangePicker_, 0, Qt::AlignTop);
    stack->addLayout(header);

    // 2. Record-type picker.
    recordKindPicker_ = new SegmentedPicker(tr("Record type"), {tr("Tasks"), tr("Bookmarks")}, card);
    recordKindPicker_->setObjectName(QStringLiteral("recordKindPicker"));
    recordKindPicker_->setFixedWidth(220);
    connect(recordKindPicker_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        const auto kind = index == 1 ? RecordKind::bookmarks : RecordKind::tasks;
        if (kind != recordKind_) {
            recordKind_ = kind;
            redraw();
        }
    });
    stack->addWidget(recordKindPicker_, 0, Qt::AlignLeft);

    // 3. Chart.
    chart_ = makeActivityChart(card, {tr("Created"), OrlinBrand::accent()}, {tr("Closed"), OrlinBrand::highlight()});
    stack->addWidget(chart_->widget());

    // 4. Cards.
    cards_ = new QWidget(card);
    auto* grid = new QGridLayout(cards_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(10);
    // Equal stretch on both columns keeps the cards side by side at the same width, whatever their
    // texts need.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 10);
    grid->setColumnMinimumWidth(1, 10);
    const auto tasks = makeMetricCard(QStringLiteral("tasksCard"), tr("Tasks"), QStringLiteral("checkmark.circle"), cards_);
    const auto bookmarks =
        makeMetricCard(QStringLiteral("bookmarksCard"), tr("Bookmarks"), QStringLiteral("bookmark"), cards_);
    const auto average =
        makeValueCard(QStringLiteral("averageCard"), tr("Average time to close"), QStringLiteral("timer"), cards_);
    const auto completed =
        makeValueCard(QStringLiteral("completedCard"), tr("Completed tasks"), QStringLiteral("sparkles"), cards_);
    // The metric cards keep their own height at the top of the cell. The value cards below have no
    // alignment and fill theirs, so both stay equally high when one detail text wraps onto more
    // lines than the other.
    grid->addWidget(tasks.card, 0, 0, Qt::AlignTop);
    grid->addWidget(bookmarks.card, 0, 1, Qt::AlignTop);
    grid->addWidget(average.card, 1, 0);
    grid->addWidget(completed.card, 1, 1);
    tasks.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bookmarks.card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    stack->addWidget(cards_);

    // 5. Divider.
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    // 6. Tasks created per source.
    auto* sources = new QVBoxLayout();
    sources->setSpacing(10);
    auto* sourcesHeading = new QLabel(tr("Tasks created by source"), card);
    sourcesHeading->setObjectName(QStringLiteral("sourcesHeading"));
    sourcesHeading->setFont(scaledFont(sourcesHeading->font(), 0.93, QFont::DemiBold));
    sources->addWidget(sourcesHeading);
    // Left empty here; redraw fills this layout and clears it again each time.
    sourceRows_ = new QVBoxLayout();
    sourceRows_->setSpacing(10);
    sources->addLayout(sourceRows_);
    stack->addLayout(sources);
}

// Formats both ends of the trend in the given locale, or in the application's default one. Each
// instant is moved into the calendar's time zone before its date is taken, because 23:30 UTC is
// already the next day at UTC+1.
QString ProductivityDashboardView::rangeLabel(const ProductivityTrend& trend) const
{
    const QLocale locale = environment_.locale.value_or(QLocale());
    const QTimeZone zone = environment_.calendar().timeZone;
    const QString format = mediumDateFormat(locale);
    return locale.toString(trend.start.toTimeZone(zone).date(), format) + QStringLiteral(" – ")
           + locale.toString(trend.end.toTimeZone(zone).date(), format);
}

// Brings every changing part of the card up to date from a single trend, so the chart, the figures
// and the rows describe the same period and the same moment.
void ProductivityDashboardView::redraw()
{
    const ProductivityTrend trend =
        ProductivityTrend::make(records_, range_, environment_.clock->now(), environment_.calendar());

    // The reverse of the lookup in the picker's handler: the position of range_ in the table is
    // the picker's index. This relies on range_ being one of the table's entries.
    rangePicker_->setCurrentIndex(int(std::find(kProductivityTrendRanges.begin(), kProductivityTrendRanges.end(),
                                                range_)
                                      - kProductivityTrendRanges.begin()));
    recordKindPicker_->setCurrentIndex(recordKind_ == RecordKind::tasks ? 0 : 1);
    subtitle_->setText(rangeLabel(trend));
    redrawChart(trend);

    // The labels are filled first because the accessible name is put together from their texts,
    // for example "Tasks, 4 created, 2 closed". A screen reader thus gets the same words and
    // numbers that are shown.
    const auto setMetric = [this](const QString& name, qint64 created, qint64 closed) {
        auto* card = cards_->findChild<QWidget*>(name);
        auto* createdLabel = card->findChild<QLabel*>(QStringLiteral("created"));
        auto* closedLabel = card->findChild<QLabel*>(QStringLiteral("closed"));
        createdLabel->setText(count(created) + tr(" created"));
        closedLabel->setText(count(closed) + tr(" closed"));
        card->setAccessibleName(card->findChild<QLabel*>(QStringLiteral("title"))->text() + QStringLiteral(", ")
                                + createdLabel->text() + QStringLiteral(", ") + closedLabel->text());
    };
    const auto setValue = [this](const QString& name, const QString& value, const QString& detail) {
        auto* card = cards_->findChild<QWidget*>(name);
        card->findChild<QLabel*>(QStringLiteral("value"))->setText(value);
        card->findChild<QLabel*>(QStringLiteral("detail"))->setText(detail);
        card->setAccessibleName(card->findChild<QLabel*>(QStringLiteral("title"))->text() + QStringLiteral(", ")
                                + value + QStringLiteral(", ") + detail);
    };
    setMetric(QStringLiteral("tasksCard"), trend.tasksCreated, trend.tasksClosed);
    setMetric(QStringLiteral("bookmarksCard"), trend.bookmarksCreated, trend.bookmarksClosed);
    // With no average in the trend, durationLabel puts a dash here.
    setValue(QStringLiteral("averageCard"), durationLabel(trend.averageTimeToClose),
             tr("Across records closed in this range"));
    setValue(QStringLiteral("completedCard"), count(trend.aiAssistedTasksClosed) + tr(" with AI"),
             count(trend.unassistedTasksClosed) + tr(" without AI assistance"));

    // Deleting a layout item does not delete its widget, so the row goes separately, along with
    // its labels and bar. Without that the old rows would remain on the card behind the new ones.
    // The loop ends when takeAt finds the layout empty and returns null.
    while (auto* item = sourceRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    qint64 largest = 0;
    for (const auto& entry : trend.taskCountsBySource) {
        largest = std::max(largest, entry.count);
    }
    // The bars are relative to the largest source: counts of 8, 4 and 1 give fractions of 1, 0.5
    // and 0.125. The floor of 1 avoids dividing by zero when no source has any tasks.
    const double divisor = largest > 1 ? double(largest) : 1.0;
    for (const auto& entry : trend.taskCountsBySource) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("sourceRow"));
        row->setAccessibleName(sourceRowAccessibleName(entry));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        // The category as stored, and under it the applications its tasks
        // came from where the records know them ("XTerm (3)"): "None" alone
        // would hide a terminal the user captured from.
        auto* names = new QWidget(row);
        // The fixed widths here and on the number let the bars of all rows start and end at the
        // same places, so their lengths can be compared.
        names->setFixedWidth(130);
        auto* nameColumn = new QVBoxLayout(names);
        nameColumn->setContentsMargins(0, 0, 0, 0);
        nameColumn->setSpacing(1);
        auto* source = new QLabel(sourceDisplayName(entry.source), names);
        source->setObjectName(QStringLiteral("source"));
        source->setFont(scaledFont(source->font(), 0.85, QFont::Normal));
        nameColumn->addWidget(source);
        // Uses the trend's own start and end, so the applications are drawn from the same period
        // as the row's count. The raw source is passed, not the name shown in the label.
        if (const QString applications = sourceApplications(records_, entry.source, trend.start, trend.end);
            !applications.isEmpty()) {
            row->setToolTip(tr("Captured from %1").arg(applications));
            row->setAccessibleDescription(row->toolTip());
            auto* known = new QLabel(names);
            known->setObjectName(QStringLiteral("sourceApplications"));
            known->setFont(TextStyle::caption());
            setSecondaryTextColor(known);
            // Every application, wrapped over as many lines as it takes.
            known->setWordWrap(true);
            known->setText(applications);
            nameColumn->addWidget(known);
        }
        layout->addWidget(names);
        layout->addWidget(new SourceBar(double(entry.count) / divisor, row), 1, Qt::AlignVCenter);
        auto* number = new QLabel(count(entry.count), row);
        number->setObjectName(QStringLiteral("count"));
        number->setFixedWidth(28);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        number->setFont(scaledFont(number->font(), 0.85, QFont::DemiBold));
        layout->addWidget(number);
        sourceRows_->addWidget(row);
    }
}

// Builds both lines for the chosen record kind from the trend's points, then fits the axes to
// them. The count axis uses the higher of the two lines, so neither runs out at the top.
void ProductivityDashboardView::redrawChart(const ProductivityTrend& trend)
{
    QList<QPointF> created;
    QList<QPointF> closed;
    qint64 top = 0;
    for (const auto& point : trend.points) {
        const auto x = double(point.date.toMSecsSinceEpoch());
        const qint64 createdCount = recordKind_ == RecordKind::tasks ? point.tasksCreated : point.bookmarksCreated;
        const qint64 closedCount = recordKind_ == RecordKind::tasks ? point.tasksClosed : point.bookmarksClosed;
        created.append(QPointF(x, double(createdCount)));
        closed.append(QPointF(x, double(closedCount)));
        top = std::max({top, createdCount, closedCount});
    }
    ActivityChart::Plot plot;
    plot.created = std::move(created);
    plot.closed = std::move(closed);
    const QTimeZone zone = environment_.calendar().timeZone;
    // The first and last points become the ends of the date axis, which relies on the points being
    // in date order. With no points the dates stay unset, and the module's chart then leaves its
    // axis range as it was.
    if (!trend.points.empty()) {
        plot.dates = std::pair(trend.points.front().date.toTimeZone(zone), trend.points.back().date.toTimeZone(zone));
    }
    // The two longest spans are labelled by month and year, the others by month and day.
    plot.dateFormat = range_ == ProductivityTrendRange::sixMonths || range_ == ProductivityTrendRange::oneYear
                          ? QStringLiteral("MMM yyyy")
                          : QStringLiteral("MMM d");
    // One tick for each point, but at least one for each end of the axis and at most six: 1 point
    // gives 2 ticks, 30 points give 6.
    plot.dateTicks = std::clamp(int(trend.points.size()), 2, 6);
    // Counts: ticks on whole numbers only.
    const qint64 upper = std::max<qint64>(top, 1);
    const qint64 step = std::max<qint64>(1, (upper + 4) / 5);
    plot.countStep = double(step);
    plot.countTop = double((upper + step - 1) / step * step);
    chart_->plot(plot);

    // Set again on each redraw because it names the record kind, as in "Bookmarks created and
    // closed over time".
    chart_->widget()->setAccessibleName(plotSeriesTitle(recordKind_) + tr(" created and closed over time"));
}

} // namespace tt
