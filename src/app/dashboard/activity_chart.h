#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace tt {

// The dashboard's line chart of the records created and closed over time.
// The optional module "charts" makes it (see app/modules/module_loader.h):
// it alone links the chart library and the graphics libraries behind it.
class ActivityChart {
public:
    struct Series {
        QString name;
        QColor color;
    };
    // What one drawing shows: points at milliseconds since the epoch, the
    // date axis's span, format and tick count, and the count axis's whole
    // tick step and top.
    struct Plot {
        QList<QPointF> created;
        QList<QPointF> closed;
        std::optional<std::pair<QDateTime, QDateTime>> dates;
        QString dateFormat;
        int dateTicks = 2;
        double countStep = 1;
        double countTop = 1;
    };

    virtual ~ActivityChart() = default;
    // A child of the parent the chart was made in, owned by it.
    virtual QWidget* widget() const = 0;
    virtual void plot(const Plot& plot) = 0;

protected:
    ActivityChart() = default;
    ActivityChart(const ActivityChart&) = default;
    ActivityChart& operator=(const ActivityChart&) = default;
};

// The chart, made in `parent` by the module; an empty stand-in of the same
// size when the module cannot be loaded.
std::unique_ptr<ActivityChart> makeActivityChart(QWidget* parent, const ActivityChart::Series& created,
                                                 const ActivityChart::Series& closed);

// The module's maker, and its name there.
using MakeActivityChart = ActivityChart* (*)(QWidget* parent, const ActivityChart::Series& created,
                                             const ActivityChart::Series& closed);
inline constexpr char kMakeActivityChart[] = "tt_make_activity_chart";

} // namespace tt
