#pragma once

#include <QObject>
#include <QPointF>
#include <optional>

namespace tt::platform {

// Every press and release of the primary pointer button anywhere on the
// screen, whichever application the pointer is over: a selection made by
// dragging ends with the release, which is when Slack's anchor is taken.
// Main thread only.
class PointerButtonWatcher : public QObject {
    Q_OBJECT
public:
    ~PointerButtonWatcher() override = default;

    // False where the session does not let the program see other
    // applications' pointer events; such a watcher never reports anything.
    virtual bool isWatching() const = 0;
    // The pointer position in the coordinates synthetic pointer events use;
    // none when the session does not tell.
    virtual std::optional<QPointF> pointerLocation() const = 0;

signals:
    void primaryButton(bool pressed, const std::optional<QPointF>& location);

protected:
    explicit PointerButtonWatcher(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace tt::platform
