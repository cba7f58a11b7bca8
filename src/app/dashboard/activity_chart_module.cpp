// The module "charts": the dashboard's activity chart over Qt Charts.

#include "app/dashboard/activity_chart.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <cmath>

namespace tt {

namespace {

class ChartsActivityChart final : public ActivityChart {
public:
    ChartsActivityChart(QWidget* parent, const Series& created, const Series& closed)
    {
        auto* chart = new QChart();
        chart->setBackgroundVisible(false);
        chart->setMargins(QMargins(0, 0, 0, 0));
        created_ = line(chart, created);
        closed_ = line(chart, closed);
        dateAxis_ = new QDateTimeAxis(chart);
        dateAxis_->setObjectName(QStringLiteral("dateAxis"));
        countAxis_ = new QValueAxis(chart);
        countAxis_->setObjectName(QStringLiteral("valueAxis"));
        countAxis_->setLabelFormat(QStringLiteral("%d"));
        chart->addAxis(dateAxis_, Qt::AlignBottom);
        chart->addAxis(countAxis_, Qt::AlignLeft);
        for (auto* series : {created_, closed_}) {
            series->attachAxis(dateAxis_);
            series->attachAxis(countAxis_);
        }
        // The legend stands at the top's trailing end, which Qt Charts has
        // no alignment for: attached to the top, it centres its markers. So
        // it is laid out here, and the chart is told to keep its room.
        QLegend* legend = chart->legend();
        legend->setAlignment(Qt::AlignTop);
        legend->setVisible(true);
        legend->detachFromChart();
        QObject::connect(chart, &QGraphicsWidget::geometryChanged, chart, [chart, legend] { placeLegend(chart, legend); });
        view_ = new QChartView(chart, parent);
        view_->setObjectName(QStringLiteral("activityChart"));
        view_->setRenderHint(QPainter::Antialiasing);
        view_->setFixedHeight(190);
        // Nothing in the chart answers keys: Tab passes it by.
        view_->setFocusPolicy(Qt::NoFocus);
    }

    QWidget* widget() const override { return view_; }

    void plot(const Plot& plot) override
    {
        created_->replace(plot.created);
        closed_->replace(plot.closed);
        if (plot.dates) {
            dateAxis_->setRange(plot.dates->first, plot.dates->second);
        }
        dateAxis_->setFormat(plot.dateFormat);
        dateAxis_->setTickCount(plot.dateTicks);
        // Counts: ticks on whole numbers only, or a small top (1 or 2) would
        // label several fractional ticks "0" under the "%d" format.
        countAxis_->setTickType(QValueAxis::TicksDynamic);
        countAxis_->setTickAnchor(0);
        countAxis_->setTickInterval(plot.countStep);
        countAxis_->setRange(0, plot.countTop);
    }

private:
    static void placeLegend(QChart* chart, QLegend* legend)
    {
        const QRectF area = chart->rect();
        // The widest marker with the legend's margins, and a row's height.
        const QSizeF marker = legend->effectiveSizeHint(Qt::PreferredSize);
        // A detached legend starts a new row where the marker just placed
        // would not fit once more: room for the widest marker past the
        // chart's width keeps a row that fits the chart in one. The room
        // holds nothing, and the markers run from the legend's left.
        const QRectF laidOut(area.left(), area.top(), area.width() + marker.width(), marker.height());
        legend->setGeometry(laidOut);
        if (legend->layout())
            legend->layout()->activate();
        if (chart->layoutDirection() != Qt::RightToLeft) {
            // The row's end, with a margin after it as wide as the one before.
            const QRectF row = legend->childrenBoundingRect();
            legend->setGeometry(laidOut.translated(area.right() - (row.right() + row.left()), 0));
        }
        const int room = int(std::ceil(marker.height()));
        if (chart->margins().top() != room)
            chart->setMargins(QMargins(0, room, 0, 0));
    }

    static QLineSeries* line(QChart* chart, const Series& style)
    {
        auto* series = new QLineSeries(chart);
        series->setName(style.name);
        series->setColor(style.color);
        series->setPointsVisible(true);
        chart->addSeries(series);
        return series;
    }

    QChartView* view_ = nullptr;
    QLineSeries* created_ = nullptr;
    QLineSeries* closed_ = nullptr;
    QDateTimeAxis* dateAxis_ = nullptr;
    QValueAxis* countAxis_ = nullptr;
};

} // namespace

} // namespace tt

extern "C" Q_DECL_EXPORT tt::ActivityChart* tt_make_activity_chart(QWidget* parent, const tt::ActivityChart::Series& created,
                                                                  const tt::ActivityChart::Series& closed)
{
    return new tt::ChartsActivityChart(parent, created, closed);
}
