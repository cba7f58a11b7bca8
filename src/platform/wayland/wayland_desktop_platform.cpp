#include "platform/wayland/wayland_desktop_platform.h"

#include "platform/accessibility/atspi_activation_watcher.h"
#include "platform/hot_key_grabber.h"
#include "platform/wayland/deferred_hot_key_grabber.h"
#include "platform/wayland/gnome_custom_shortcuts.h"
#include "platform/wayland/portal/global_shortcuts_portal.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/x11/x11_active_window_watcher.h"
#include "platform/x11/x11_frontmost_application.h"

#include <QDBusConnection>

#include <utility>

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

WaylandDesktopPlatform::WaylandDesktopPlatform(DesktopSession session, QDBusConnection bus)
    : X11DesktopPlatform(std::move(session)), bus_(std::move(bus)), asking_(std::make_unique<QObject>())
{
    GlobalShortcutsPortal::askVersion(bus_, asking_.get(), [this](std::optional<uint> version) {
        decide(version ? ShortcutMechanism::portal : ShortcutMechanism::desktopBinding);
    });
}

WaylandDesktopPlatform::~WaylandDesktopPlatform() = default;

ShortcutMechanism WaylandDesktopPlatform::shortcutMechanism() const
{
    // Until the portal says it is there, the user's own binding is what
    // surely works.
    return mechanism_.value_or(ShortcutMechanism::desktopBinding);
}

void WaylandDesktopPlatform::whenShortcutMechanismKnown(std::function<void(ShortcutMechanism)> known)
{
    if (mechanism_)
        known(*mechanism_);
    else
        waiting_.push_back(std::move(known));
}

void WaylandDesktopPlatform::decide(ShortcutMechanism mechanism)
{
    if (mechanism_)
        return;
    mechanism_ = mechanism;
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& known : waiting)
        known(mechanism);
}

std::unique_ptr<HotKeyGrabber> WaylandDesktopPlatform::makeHotKeyGrabber()
{
    auto grabberFor = [this](ShortcutMechanism mechanism) -> std::unique_ptr<HotKeyGrabber> {
        if (mechanism == ShortcutMechanism::portal)
            return std::make_unique<PortalHotKeyGrabber>(bus_);
        // Without the portal the X11 grab still serves while an XWayland
        // window is in front; the desktop's own binding serves the rest.
        return X11DesktopPlatform::makeHotKeyGrabber();
    };
    if (mechanism_)
        return grabberFor(*mechanism_);
    auto deferred = std::make_unique<DeferredHotKeyGrabber>();
    whenShortcutMechanismKnown([grabberFor, handle = deferred->handle()](ShortcutMechanism mechanism) {
        if (const auto grabber = handle.lock())
            (*grabber)->decide(grabberFor(mechanism));
    });
    return deferred;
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
    // Made before the portal may have answered; where it binds the
    // shortcut, the settings never offer these.
    const bool gnome = session().desktop.split(QLatin1Char(':')).contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    if (!gnome || !GnomeCustomShortcuts::isAvailable())
        return nullptr;
    return std::make_unique<GnomeCustomShortcuts>();
}

} // namespace tt::platform
