#include "platform/wayland/wayland_desktop_platform.h"

#include "platform/accessibility/atspi_activation_watcher.h"
#include "platform/hot_key_grabber.h"
#include "platform/wayland/deferred_hot_key_grabber.h"
#include "platform/wayland/gnome_custom_shortcuts.h"
#include "platform/wayland/kwin_focus.h"
#include "platform/wayland/portal/global_shortcuts_portal.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "platform/wayland/sway_focus.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/wayland/wayland_hot_key_grabber.h"
#include "platform/x11/x11_active_window_watcher.h"
#include "platform/x11/x11_frontmost_application.h"

#include <QDBusConnection>
#include <QPointer>

#include <utility>

namespace tt::platform {

namespace {

bool isDesktop(const QString& desktops, const char* name)
{
    return desktops.split(QLatin1Char(':')).contains(QLatin1String(name), Qt::CaseInsensitive);
}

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
    GlobalShortcutsPortal::askVersion(bus_, asking_.get(),
                                      [this](std::optional<uint> version) { portalAnswered(version.has_value()); });
}

WaylandDesktopPlatform::~WaylandDesktopPlatform() = default;

ShortcutMechanism WaylandDesktopPlatform::shortcutMechanism() const
{
    // Until the portal has bound the shortcut, the user's own binding is
    // what surely works.
    return portalBound_ ? ShortcutMechanism::portal : ShortcutMechanism::desktopBinding;
}

void WaylandDesktopPlatform::whenShortcutMechanismKnown(std::function<void(ShortcutMechanism)> known)
{
    if (settled_)
        known(shortcutMechanism());
    else
        waiting_.push_back(std::move(known));
}

void WaylandDesktopPlatform::portalAnswered(bool present)
{
    portalPresent_ = present;
    const auto parts = std::exchange(portalParts_, {});
    bool handed = false;
    for (const auto& part : parts) {
        const auto grabber = part.lock();
        if (!grabber)
            continue;
        if (present) {
            (*grabber)->decide(std::make_unique<PortalHotKeyGrabber>(bus_));
            handed = true;
        }
    }
    // With the portal, the mechanism is settled by its answer to the bind.
    if (!present || !handed)
        settle(ShortcutMechanism::desktopBinding);
}

void WaylandDesktopPlatform::portalBinding(bool bound)
{
    portalBound_ = bound;
    settle(shortcutMechanism());
}

void WaylandDesktopPlatform::settle(ShortcutMechanism mechanism)
{
    if (settled_)
        return;
    settled_ = true;
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& known : waiting)
        known(mechanism);
}

std::unique_ptr<HotKeyGrabber> WaylandDesktopPlatform::makeHotKeyGrabber()
{
    auto grabber = std::make_unique<WaylandHotKeyGrabber>(
        X11DesktopPlatform::makeHotKeyGrabber(),
        [self = std::weak_ptr<WaylandDesktopPlatform* const>(self_)](bool bound) {
            if (const auto platform = self.lock())
                (*platform)->portalBinding(bound);
        });
    if (!portalPresent_)
        portalParts_.push_back(grabber->portalHandle());
    else if (*portalPresent_)
        grabber->portal().decide(std::make_unique<PortalHotKeyGrabber>(bus_));
    return grabber;
}

std::shared_ptr<WaylandActiveApplication> WaylandDesktopPlatform::activeApplication()
{
    if (!active_) {
        active_ = std::make_shared<WaylandActiveApplication>(
            std::make_unique<X11ActiveWindowWatcher>(),
            std::make_unique<AtspiActivationWatcher>(QDBusConnection::sessionBus()),
            std::make_unique<X11FrontmostApplication>());
        if (auto sway = SwayFocus::fromEnvironment()) {
            active_->setCompositorFocus([sway = *sway] { return sway.focusedWindow(); });
        } else if (isDesktop(session().desktop, "KDE") && KWinFocus::isRunning(QDBusConnection::sessionBus())) {
            kwinFocus_ = std::make_unique<KWinFocus>(QDBusConnection::sessionBus());
            if (kwinFocus_->start())
                active_->setCompositorFocus([focus = QPointer<KWinFocus>(kwinFocus_.get())] {
                    return focus ? focus->focusedWindow() : std::nullopt;
                });
        }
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
    const bool gnome = isDesktop(session().desktop, "GNOME");
    if (!gnome || !GnomeCustomShortcuts::isAvailable())
        return nullptr;
    return std::make_unique<GnomeCustomShortcuts>();
}

} // namespace tt::platform
