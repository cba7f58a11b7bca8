#pragma once

#include "core/selection/platform_services.h"
#include "platform/active_application_watcher.h"
#include "platform/wayland/sway_focus.h"

#include <functional>

#include <memory>

namespace tt::platform {

// The application in front on a Wayland desktop, from two partial
// accounts: the X11 active window (only ever an XWayland window) and the
// accessibility bus's window activations (native windows, and XWayland ones
// of toolkits that speak AT-SPI). The newest report wins; when both name
// one process the X11 one is kept, since it carries the window that the
// X11 reading paths (PRIMARY, the copy key) check against. A native window
// thus never carries an X window, and no key is ever addressed to it.
class WaylandActiveApplication final : public ActiveApplicationWatcher, public selection::FrontmostApplication {
    Q_OBJECT
public:
    // While neither account names anyone, the accessibility bus is asked,
    // then `fallback`.
    WaylandActiveApplication(std::unique_ptr<ActiveApplicationWatcher> x11,
                             std::unique_ptr<ActiveApplicationWatcher> accessibility,
                             std::unique_ptr<selection::FrontmostApplication> fallback, QObject* parent = nullptr);
    ~WaylandActiveApplication() override;

    bool isWatching() const override;
    const std::optional<selection::RunningApplication>& current() const override { return current_; }
    std::optional<selection::RunningApplication> frontmostApplication() const override;

    // Where the compositor tells which window has the keyboard (sway), a
    // native window neither account knows of (a program that offers nothing
    // to the accessibility bus) is the one in front when asked.
    void setCompositorFocus(std::function<std::optional<FocusedWindow>()> focus) { compositor_ = std::move(focus); }

    // Applications named only by the accessibility bus get the identifiers
    // the capture logic knows (a browser, a mail client) where it knows
    // them, from the accessible name or the process's command name.
    // `namedByEntry`, when given, tells whether a desktop entry gave the name.
    static selection::RunningApplication recognised(selection::RunningApplication application,
                                                    bool* namedByEntry = nullptr);

private:
    void fromX11(const std::optional<selection::RunningApplication>& application);
    void fromAccessibility(const std::optional<selection::RunningApplication>& application);
    void set(std::optional<selection::RunningApplication> application);

    std::unique_ptr<ActiveApplicationWatcher> x11_;
    std::unique_ptr<ActiveApplicationWatcher> accessibility_;
    std::unique_ptr<selection::FrontmostApplication> fallback_;
    std::optional<selection::RunningApplication> current_;
    std::function<std::optional<FocusedWindow>()> compositor_;
};

} // namespace tt::platform
