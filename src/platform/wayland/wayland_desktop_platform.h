#pragma once

#include "platform/x11/x11_desktop_platform.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tt::platform {

class WaylandActiveApplication;

// A Wayland session. The program itself runs through XWayland (see
// docs/architecture.md), so everything X11 windows need stays X11's; what
// native windows need comes from the desktop's services instead: the
// shortcut from the shortcut portal (or a key the user binds in the
// desktop's settings), the application in front from the accessibility
// bus, and on GNOME the desktop's own custom shortcuts.
//
// Whether the desktop has the shortcut portal is asked at start without
// waiting (a portal started by D-Bus activation can take seconds): until
// it answers, the shortcut counts as the desktop's own binding and the
// hot-key grabber keeps what it is given for the one the answer picks.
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

    void decide(ShortcutMechanism mechanism);

    QDBusConnection bus_;
    // Owns the portal question, so that no answer outlives this platform.
    std::unique_ptr<QObject> asking_;
    // Known once the portal answered (or did not, in time).
    std::optional<ShortcutMechanism> mechanism_;
    std::vector<std::function<void(ShortcutMechanism)>> waiting_;
    std::shared_ptr<WaylandActiveApplication> active_;
};

} // namespace tt::platform
