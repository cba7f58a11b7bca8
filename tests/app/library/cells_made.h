#pragma once

#include <QChildEvent>
#include <QObject>
#include <QWidget>

namespace tt::test {

// Counts the cells a table's view takes in: each row's controls come in
// cells of their own, made afresh whenever the row's controls are.
class CellsMade : public QObject {
public:
    explicit CellsMade(QWidget* viewport) { viewport->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

} // namespace tt::test
