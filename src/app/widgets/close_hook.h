#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace tt {

// Lets a window give up what it holds only for being looked at (a large
// account's rows, a copy of its records) while it is closed, and take it
// back when it is opened again. Closed is a hide the program asked for: a
// window minimised by the window system keeps everything. Owned by the
// window it watches.
class CloseHook final : public QObject {
public:
    // `release` runs when `window` is closed, `restore` when it is shown
    // again after that; isReleased() already tells the new state to both.
    CloseHook(QWidget& window, std::function<void()> release, std::function<void()> restore);

    bool isReleased() const { return released_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> release_;
    std::function<void()> restore_;
    bool released_ = false;
};

} // namespace tt
