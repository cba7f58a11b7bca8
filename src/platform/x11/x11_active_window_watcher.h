#pragma once

#include "platform/active_application_watcher.h"

#include <memory>
#include <optional>

class QSocketNotifier;
struct _XDisplay;

namespace tt::platform {

// Follows the window manager's active window (_NET_ACTIVE_WINDOW on the root
// window) over an X connection of its own and reports each change with the
// application it belongs to (_NET_WM_PID and WM_CLASS, as the frontmost
// application reads them). Without an X display it never reports anything.
class X11ActiveWindowWatcher final : public ActiveApplicationWatcher {
    Q_OBJECT
public:
    explicit X11ActiveWindowWatcher(QObject* parent = nullptr);
    ~X11ActiveWindowWatcher() override;

    bool isWatching() const override { return display_ != nullptr; }
    // The application of the active window at the last change (or at start).
    const std::optional<selection::RunningApplication>& current() const override { return current_; }

private:
    void readEvents();
    void readActiveApplication();

    ::_XDisplay* display_ = nullptr;
    unsigned long activeWindowAtom_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<selection::RunningApplication> current_;
};

} // namespace tt::platform
