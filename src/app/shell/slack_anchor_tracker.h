#pragma once

#include <QPointF>
#include <optional>

namespace tt::shell {

// Remembers where the user last selected text in Slack by dragging: the
// midpoint of the last primary-button drag of at least 3 points made while
// Slack was in front. A shorter click in Slack forgets it. The point lets
// the selection reader find the selected message.
class SlackAnchorTracker {
public:
    static constexpr double kMinimumDrag = 3.0;

    // `point` is the pointer position at the event, none when it could not be read.
    void track(bool pressed, std::optional<QPointF> point, bool isSlackActive);

    const std::optional<QPointF>& anchor() const { return anchor_; }
    const std::optional<QPointF>& dragStart() const { return dragStart_; }

private:
    std::optional<QPointF> dragStart_;
    std::optional<QPointF> anchor_;
};

} // namespace tt::shell
