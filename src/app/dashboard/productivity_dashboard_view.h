#pragma once

#include "app/dashboard/activity_chart.h"
#include "core/models/cloud_record.h"
#include "core/models/productivity_statistics.h"
#include "core/services/interfaces/date_providing.h"

#include <QLocale>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tt {

class SegmentedPicker;

// The statistics panel of the signed-in profile: created and closed records
// over one, three, six or twelve months as a chart, four summary cards and
// the tasks created per source. It changes nothing; its only state is the
// selection of its two pickers.
class ProductivityDashboardView : public QWidget {
    Q_OBJECT

public:
    enum class RecordKind { tasks, bookmarks };

    // Where "now", the user's calendar and locale come from. The clock is
    // required; the calendar and locale default to the user's.
    struct Environment {
        std::shared_ptr<const DateProviding> clock;
        std::function<StatisticsCalendar()> calendar;
        std::optional<QLocale> locale;
    };

    // Throws std::invalid_argument when the environment has no clock.
    ProductivityDashboardView(std::vector<CloudRecord> records, Environment environment, QWidget* parent = nullptr);
    ~ProductivityDashboardView() override;

    // The creator hands over a new list of the account's records; the
    // selections stay.
    void setRecords(std::vector<CloudRecord> records);
    const std::vector<CloudRecord>& records() const { return records_; }

    ProductivityTrendRange range() const { return range_; }
    RecordKind recordKind() const { return recordKind_; }

    // "—" for no value; whole minutes (at least 1) under an hour, hours and
    // minutes under a day, days and any left-over hours from a day on.
    static QString durationLabel(std::optional<double> seconds);
    // The accessibility label of a source row: "Web, 2 tasks", "Web, 1 task".
    // The name a source category is shown by.
    static QString sourceDisplayName(const QString& category);
    static QString sourceRowAccessibleName(const ProductivitySourceCount& entry);
    // The applications that the tasks counted under `category` between
    // `start` and `end` came from, with how many each, most first ("XTerm (3),
    // Emacs (1)"); empty when no record of it knows its application.
    static QString sourceApplications(const std::vector<CloudRecord>& records, const QString& category,
                                      const QDateTime& start, const QDateTime& end);

private:
    void buildLayout();
    // Draws every figure from one evaluation of the statistics, so the
    // header, the chart, the cards and the bars agree with each other.
    void redraw();
    void redrawChart(const ProductivityTrend& trend);
    QString rangeLabel(const ProductivityTrend& trend) const;

    std::vector<CloudRecord> records_;
    Environment environment_;
    ProductivityTrendRange range_ = ProductivityTrendRange::threeMonths;
    RecordKind recordKind_ = RecordKind::tasks;

    QLabel* subtitle_ = nullptr;
    SegmentedPicker* rangePicker_ = nullptr;
    SegmentedPicker* recordKindPicker_ = nullptr;
    std::unique_ptr<ActivityChart> chart_;
    QWidget* cards_ = nullptr;
    QVBoxLayout* sourceRows_ = nullptr;
};

} // namespace tt
