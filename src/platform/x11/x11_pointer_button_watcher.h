#pragma once

#include "platform/pointer_button_watcher.h"

#include <memory>

class QSocketNotifier;
struct _XDisplay;

namespace tt::platform {

// Every press and release of the primary pointer button anywhere on the
// screen, from XInput 2 raw events on the root window (delivered whichever
// client the pointer is over), with the pointer position read from the X
// server at that moment. Without an X display or XInput 2.2 it reports
// nothing.
class X11PointerButtonWatcher final : public PointerButtonWatcher {
    Q_OBJECT
public:
    explicit X11PointerButtonWatcher(QObject* parent = nullptr);
    ~X11PointerButtonWatcher() override;

    bool isWatching() const override { return notifier_ != nullptr; }
    // The pointer position in root-window coordinates, as synthetic pointer
    // events address it; none without a display.
    std::optional<QPointF> pointerLocation() const override;

private:
    void readEvents();

    ::_XDisplay* display_ = nullptr;
    int inputOpcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tt::platform
