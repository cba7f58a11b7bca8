#pragma once

#include "platform/x11/x11_desktop_platform.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tt::platform {

class DeferredHotKeyGrabber;
class KWinFocus;
class WaylandActiveApplication;

// A Wayland session. The program itself runs through XWayland (see
// docs/architecture.md), so everything X11 windows need stays X11's; what
// native windows need comes from the desktop's services instead: the
// shortcut from the shortcut portal (or a key the user binds in the
// desktop's settings), the application in front from the accessibility
// bus, and on GNOME the desktop's own custom shortcuts.
//
// The shortcut portal counts only once it has bound the shortcut: a portal
// backend installed beside another desktop's (the KDE portal on sway or
// GNOME) offers the interface but never opens a session, and Plasma 5.27's
// binds only what a session is opened with. Until the portal has bound it,
// and whenever it refuses, the shortcut is the desktop's own binding; the
// X11 key grab is kept throughout for X11 windows. Whether the portal is
// there is asked at start without waiting (a portal started by D-Bus
// activation can take seconds).
class WaylandDesktopPlatform final : public X11DesktopPlatform {
public:
    // `bus` is the session bus the desktop's portal would be on.
    explicit WaylandDesktopPlatform(DesktopSession session, QDBusConnection bus = QDBusConnection::sessionBus());
    ~WaylandDesktopPlatform() override;

    ShortcutMechanism shortcutMechanism() const override;
    void whenShortcutMechanismKnown(std::function<void(ShortcutMechanism)> known) override;
    std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber() override;
    std::unique_ptr<selection::FrontmostApplication> makeFrontmostApplication() override;
    std::unique_ptr<ActiveApplicationWatcher> makeActiveApplicationWatcher() override;
    std::unique_ptr<DesktopShortcutSettings> makeDesktopShortcutSettings() override;

private:
    std::shared_ptr<WaylandActiveApplication> activeApplication();

    void portalAnswered(bool present);
    void portalBinding(bool bound);
    void settle(ShortcutMechanism mechanism);

    QDBusConnection bus_;
    // Owns the portal question, so that no answer outlives this platform.
    std::unique_ptr<QObject> asking_;
    // Whether the session has the portal, once it answered (or did not, in time).
    std::optional<bool> portalPresent_;
    bool portalBound_ = false;
    // Settled once the portal bound the shortcut, refused it, or is not there.
    bool settled_ = false;
    std::vector<std::function<void(ShortcutMechanism)>> waiting_;
    // The portal parts of the grabbers made before the answer.
    std::vector<std::weak_ptr<DeferredHotKeyGrabber* const>> portalParts_;
    std::shared_ptr<WaylandDesktopPlatform* const> self_ = std::make_shared<WaylandDesktopPlatform* const>(this);
    std::shared_ptr<WaylandActiveApplication> active_;
    // KWin's account of the window in front, where KWin is the compositor.
    std::unique_ptr<KWinFocus> kwinFocus_;
};

} // namespace tt::platform
