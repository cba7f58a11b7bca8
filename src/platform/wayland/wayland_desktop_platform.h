#pragma once

#include "platform/x11/x11_desktop_platform.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace tt::platform {

class DeferredHotKeyGrabber;
class KWinFocus;
struct PortalAnswer;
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
// there is asked at start without waiting, and asked again until it
// answers: a portal started by D-Bus activation at a session's start can
// take seconds, and one started after the program is taken when its name
// appears on the bus.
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
    // Where KWin is the compositor, its script gives native windows the
    // keyboard back too; elsewhere only X11 windows are reached.
    std::unique_ptr<ApplicationActivating> makeApplicationActivator() override;
    // XWayland's PRIMARY for X11 windows, then the compositor's own primary
    // selection for native ones where it offers data control (sway, KWin).
    std::unique_ptr<selection::PrimarySelection> makePrimarySelection() override;
    std::optional<selection::NativeWindowAccess> nativeWindowAccess() const override;

private:
    std::shared_ptr<WaylandActiveApplication> activeApplication();

    void askPortal();
    void portalAnswered(const PortalAnswer& answer);
    void portalPresent();
    void portalAbsent();
    // The portal has not answered in time, or could not be started: the
    // settings say why, and the questions go on.
    void portalNotAnswering(const QString& why);
    void portalBinding(bool bound);
    void settle(ShortcutMechanism mechanism);

    QDBusConnection bus_;
    // Owns the portal question, so that no answer outlives this platform.
    std::unique_ptr<QObject> asking_;
    // Whether the session has the portal, once it answered.
    std::optional<bool> portalPresent_;
    bool portalBound_ = false;
    // Until the portal answered whether it binds the shortcut.
    bool waitingForPortal_ = true;
    bool toldNotAnswering_ = false;
    int questions_ = 0;
    int retryDelay_ = 500;
    // Since the portal first failed to answer in time.
    QElapsedTimer silentSince_; // The system's own: timed inside the desktop's own event handling.
    // Watches for a portal started after the program; owned by `asking_`.
    QDBusServiceWatcher* watcher_ = nullptr;
    // Settled once the portal bound the shortcut, refused it, or is not there.
    bool settled_ = false;
    std::vector<std::function<void(ShortcutMechanism)>> waiting_;
    // The portal parts of the grabbers made before the portal answered.
    std::vector<std::weak_ptr<DeferredHotKeyGrabber* const>> portalParts_;
    std::shared_ptr<WaylandDesktopPlatform* const> self_ = std::make_shared<WaylandDesktopPlatform* const>(this);
    std::shared_ptr<WaylandActiveApplication> active_;
    // KWin's account of the window in front, where KWin is the compositor.
    std::unique_ptr<KWinFocus> kwinFocus_;
    // Whether the compositor names the window with the keyboard, and hands
    // native windows' primary selection over.
    bool tellsFocus_ = false;
    bool readsNativePrimary_ = false;
};

} // namespace tt::platform
