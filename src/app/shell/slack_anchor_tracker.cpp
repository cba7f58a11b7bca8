/*
 * Follows primary-button presses and releases to turn a drag in Slack into an anchor point;
 * unreadable positions and releases without a recorded start change nothing.
 */
#include "app/shell/slack_anchor_tracker.h"

#include <cmath>

namespace tt::shell {

void SlackAnchorTracker::track(bool pressed, std::optional<QPointF> point, bool isSlackActive)
{
    if (!point)
        return;
    if (pressed) {
        if (isSlackActive)
            dragStart_ = point;
        return;
    }
    if (!isSlackActive) {
        dragStart_.reset();
        return;
    }
    if (!dragStart_)
        return;
    const QPointF start = *std::exchange(dragStart_, std::nullopt);
    const double distance = std::hypot(point->x() - start.x(), point->y() - start.y());
    // A drag from (10, 10) to (14, 13) measures 5, so the anchor becomes (12, 11.5).
    if (distance >= kMinimumDrag)
        anchor_ = QPointF((start.x() + point->x()) / 2, (start.y() + point->y()) / 2);
    else
        anchor_.reset();
}

} // namespace tt::shell
