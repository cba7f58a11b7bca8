/*
 * Supplies the dashboard's chart: the optional module's maker builds it when the lookup finds one,
 * and otherwise a blank widget takes its place, so the caller plots without asking which it got.
 */
#include "app/dashboard/activity_chart.h"

#include "app/modules/module_loader.h"

#include <QWidget>

namespace tt {

namespace {

// The module's chart fixes its view to the same 190, so the two must change together.
constexpr int kChartHeight = 190;

// Where the module is missing: the dashboard keeps its layout and its
// figures, without the chart.
class EmptyActivityChart final : public ActivityChart {
public:
    explicit EmptyActivityChart(QWidget* parent) : widget_(new QWidget(parent))
    {
        widget_->setObjectName(QStringLiteral("activityChart"));
        widget_->setFixedHeight(kChartHeight);
        widget_->setFocusPolicy(Qt::NoFocus);
    }
    QWidget* widget() const override { return widget_; }
    void plot(const Plot&) override {}

private:
    QWidget* widget_;
};

} // namespace

std::unique_ptr<ActivityChart> makeActivityChart(QWidget* parent, const ActivityChart::Series& created,
                                                 const ActivityChart::Series& closed)
{
    // The cast is valid only while the module's function has exactly the MakeActivityChart
    // signature.
    if (const auto make = reinterpret_cast<MakeActivityChart>(optionalModuleFunction("charts", kMakeActivityChart)))
        return std::unique_ptr<ActivityChart>(make(parent, created, closed));
    return std::make_unique<EmptyActivityChart>(parent);
}

} // namespace tt
