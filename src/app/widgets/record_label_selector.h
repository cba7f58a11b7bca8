#pragma once

#include "core/models/capture.h"

#include <QWidget>

#include <set>

class QToolButton;

namespace tt {

// The Work / Personal toggles over a set of labels. Any combination is
// allowed, the empty set included. Each press toggles one label and reports
// the new set through `selectionChanged`.
class RecordLabelSelector final : public QWidget {
    Q_OBJECT
public:
    explicit RecordLabelSelector(std::set<RecordLabel> selection = {}, QWidget* parent = nullptr);

    const std::set<RecordLabel>& selection() const { return selection_; }
    // Shows `selection` without reporting it back.
    void setSelection(std::set<RecordLabel> selection);

    QToolButton* button(RecordLabel label) const;
    // The symbol a button shows: a filled check while selected, else a circle.
    static QString symbolFor(bool selected);

signals:
    void selectionChanged(const std::set<RecordLabel>& selection);

private:
    void toggle(RecordLabel label);
    void refresh();

    std::set<RecordLabel> selection_;
    std::vector<std::pair<RecordLabel, QToolButton*>> buttons_;
};

} // namespace tt
