#include "platform/wayland/wayland_desktop_platform.h"

#include "platform/accessibility/atspi_activation_watcher.h"
#include "platform/hot_key_grabber.h"
#include "platform/wayland/gnome_custom_shortcuts.h"
#include "platform/wayland/portal/global_shortcuts_portal.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/x11/x11_active_window_watcher.h"
#include "platform/x11/x11_frontmost_application.h"

#include <QDBusConnection>

namespace tt::platform {

namespace {

// One account of the application in front, shared by the reader and the
// watcher the application takes: both hand out the same answer.
class SharedFrontmost final : public selection::FrontmostApplication {
public:
    explicit SharedFrontmost(std::shared_ptr<WaylandActiveApplication> active) : active_(std::move(active)) {}
    std::optional<selection::RunningApplication> frontmostApplication() const override
    {
        return active_->frontmostApplication();
    }

private:
    std::shared_ptr<WaylandActiveApplication> active_;
};

class SharedWatcher final : public ActiveApplicationWatcher {
public:
    explicit SharedWatcher(std::shared_ptr<WaylandActiveApplication> active) : active_(std::move(active))
    {
        connect(active_.get(), &ActiveApplicationWatcher::activeApplicationChanged, this,
                &ActiveApplicationWatcher::activeApplicationChanged);
    }
    bool isWatching() const override { return active_->isWatching(); }
    const std::optional<selection::RunningApplication>& current() const override { return active_->current(); }

private:
    std::shared_ptr<WaylandActiveApplication> active_;
};

} // namespace

WaylandDesktopPlatform::WaylandDesktopPlatform(DesktopSession session) : X11DesktopPlatform(std::move(session)) {}

WaylandDesktopPlatform::~WaylandDesktopPlatform() = default;

ShortcutMechanism WaylandDesktopPlatform::shortcutMechanism() const
{
    if (!hasPortal_)
        hasPortal_ = GlobalShortcutsPortal::version(QDBusConnection::sessionBus()).has_value();
    return *hasPortal_ ? ShortcutMechanism::portal : ShortcutMechanism::desktopBinding;
}

std::unique_ptr<HotKeyGrabber> WaylandDesktopPlatform::makeHotKeyGrabber()
{
    if (shortcutMechanism() == ShortcutMechanism::portal)
        return std::make_unique<PortalHotKeyGrabber>(QDBusConnection::sessionBus());
    // Without the portal the X11 grab still serves while an XWayland
    // window is in front; the desktop's own binding serves the rest.
    return X11DesktopPlatform::makeHotKeyGrabber();
}

std::shared_ptr<WaylandActiveApplication> WaylandDesktopPlatform::activeApplication()
{
    if (!active_) {
        active_ = std::make_shared<WaylandActiveApplication>(
            std::make_unique<X11ActiveWindowWatcher>(),
            std::make_unique<AtspiActivationWatcher>(QDBusConnection::sessionBus()),
            std::make_unique<X11FrontmostApplication>());
    }
    return active_;
}

std::unique_ptr<selection::FrontmostApplication> WaylandDesktopPlatform::makeFrontmostApplication()
{
    return std::make_unique<SharedFrontmost>(activeApplication());
}

std::unique_ptr<ActiveApplicationWatcher> WaylandDesktopPlatform::makeActiveApplicationWatcher()
{
    return std::make_unique<SharedWatcher>(activeApplication());
}

std::unique_ptr<DesktopShortcutSettings> WaylandDesktopPlatform::makeDesktopShortcutSettings()
{
    const bool gnome = session().desktop.split(QLatin1Char(':')).contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    if (!gnome || shortcutMechanism() == ShortcutMechanism::portal || !GnomeCustomShortcuts::isAvailable())
        return nullptr;
    return std::make_unique<GnomeCustomShortcuts>();
}

} // namespace tt::platform
