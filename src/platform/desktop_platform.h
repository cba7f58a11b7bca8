#pragma once

#include "core/selection/platform_services.h"
#include "platform/desktop_command.h"

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace tt {
class ApplicationActivating;
class CredentialStore;
struct GlobalShortcut;
class HotKeyGrabber;
namespace ax {
class Accessibility;
}
namespace selection {
class FrontmostApplication;
class Pasteboard;
class PrimarySelection;
class SyntheticInput;
} // namespace selection
} // namespace tt

namespace tt::platform {

class ActiveApplicationWatcher;
class DesktopAccessibility;
class PointerButtonWatcher;

enum class SessionKind { x11, wayland };

// How the capture shortcut reaches the program on this desktop.
enum class ShortcutMechanism {
    // An X11 session: the program grabs the key on the root window itself.
    keyGrab,
    // A Wayland desktop whose shortcut portal has bound the key for the
    // program (it may have asked the user to confirm or change it).
    portal,
    // A Wayland desktop without a portal that bound it (none, one that
    // refused, one that opens no session): no program may watch the
    // keyboard of other applications' windows (the key grab reaches only
    // X11 windows under XWayland), so a key bound in the desktop's own
    // settings runs the capture command.
    desktopBinding,
    // A Wayland desktop whose shortcut service has not answered yet (one
    // started by D-Bus activation can take seconds at a session's start):
    // the key grab and the desktop's own binding serve meanwhile.
    waiting,
};

// One custom keyboard shortcut of the desktop's settings: a name the user
// sees, the command it runs, and its key combination in the desktop's own
// notation.
struct CustomShortcut {
    QString name;
    QString command;
    QString binding;

    bool operator==(const CustomShortcut&) const = default;
};

// The desktop's own custom keyboard shortcuts, where the program may write
// one for the user (GNOME before its shortcut portal).
class DesktopShortcutSettings {
public:
    virtual ~DesktopShortcutSettings() = default;
    // The desktop as users know it: "GNOME".
    virtual QString desktopName() const = 0;
    // The desktop's notation of a key combination.
    virtual QString binding(const GlobalShortcut& shortcut) const = 0;
    // The custom shortcut that runs `command`, if the settings hold one.
    virtual std::optional<CustomShortcut> find(const QString& command) const = 0;
    // Adds `shortcut`, or changes the one that already runs its command,
    // and answers what the settings hold afterwards, read back from them;
    // nothing when they could not be written.
    virtual std::optional<CustomShortcut> save(const CustomShortcut& shortcut) = 0;

protected:
    DesktopShortcutSettings() = default;
};

// The desktop session the program was started in, as its environment tells.
struct DesktopSession {
    SessionKind kind = SessionKind::x11;
    // XDG_CURRENT_DESKTOP as given: desktop names joined by ":", the most
    // specific first ("ubuntu:GNOME"); empty when unset.
    QString desktop;

    // XDG_SESSION_TYPE decides when it is set ("wayland", or anything else
    // for X11: a nested compositor on an X11 desktop sets WAYLAND_DISPLAY
    // too); without it, a WAYLAND_DISPLAY means Wayland.
    static DesktopSession detect(const QProcessEnvironment& environment);

    bool operator==(const DesktopSession&) const = default;
};

// Every desktop mechanism the application uses, made for one session: the
// application asks this for them and never names an implementation. Made
// once at start, before anything it makes, and kept until all of them are
// gone. Makers that need a QGuiApplication say so; main thread only.
class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;
    DesktopPlatform(const DesktopPlatform&) = delete;
    DesktopPlatform& operator=(const DesktopPlatform&) = delete;

    const DesktopSession& session() const { return session_; }

    // How the shortcut reaches the program here, as it stands now: a
    // platform that must ask the desktop answers what holds until the
    // desktop has answered, and follows what the desktop says later.
    virtual ShortcutMechanism shortcutMechanism() const = 0;
    // Runs `known` once with the mechanism as soon as it is first settled:
    // at once where nothing needs asking, else from the event loop when the
    // desktop answers. Never runs once this platform is gone.
    virtual void whenShortcutMechanismKnown(std::function<void(ShortcutMechanism)> known)
    {
        known(shortcutMechanism());
    }
    // The global key grab; one that refuses every combination as
    // unavailable where the session has no grab.
    virtual std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber() = 0;
    // The desktop's custom shortcuts where the program may add one for the
    // user (used only while the mechanism is the desktop's own binding);
    // null where there are none.
    virtual std::unique_ptr<DesktopShortcutSettings> makeDesktopShortcutSettings() = 0;
    // The application in front, read when asked.
    virtual std::unique_ptr<selection::FrontmostApplication> makeFrontmostApplication() = 0;
    // Brings another application forward (the source of a cancelled capture).
    virtual std::unique_ptr<ApplicationActivating> makeApplicationActivator() = 0;
    // The application in front, followed as it changes.
    virtual std::unique_ptr<ActiveApplicationWatcher> makeActiveApplicationWatcher() = 0;
    // The primary pointer button, wherever the pointer is.
    virtual std::unique_ptr<PointerButtonWatcher> makePointerButtonWatcher() = 0;

    // What the selection reader reads through besides the frontmost
    // application and the clipboard.
    virtual std::unique_ptr<ax::Accessibility> makeAccessibility() = 0;
    virtual std::unique_ptr<selection::PrimarySelection> makePrimarySelection() = 0;
    virtual std::unique_ptr<selection::SyntheticInput> makeSyntheticInput() = 0;
    // The clipboard; needs the QGuiApplication.
    virtual std::unique_ptr<selection::Pasteboard> makePasteboard() = 0;

    // What this desktop tells of native Wayland windows off the
    // accessibility bus, as it stands once the primary selection is made;
    // none on X11, which has no such windows.
    virtual std::optional<selection::NativeWindowAccess> nativeWindowAccess() const { return std::nullopt; }

    // The desktop's switch that grants access to other applications' text.
    virtual std::unique_ptr<DesktopAccessibility> makeDesktopAccessibility() = 0;
    // One secret token in the session's keyring, found by service and account.
    virtual std::unique_ptr<CredentialStore> makeCredentialStore(const QString& service, const QString& account) = 0;
    // The desktop's accessibility settings program, when one is installed,
    // and starting a program on its own (false when it could not start).
    // None and false where the desktop offers neither.
    virtual std::optional<DesktopCommand> findAccessibilitySettings() const { return std::nullopt; }
    virtual bool startProgram(const DesktopCommand&) { return false; }

    // Asks the desktop to activate one of our own top-level windows (its
    // native id), beyond what Qt asks for, so that a window called up from
    // the tray or a second start is not held back as focus stealing. False
    // when nothing was asked: the window manager then goes by Qt's request
    // alone, and asking again once the window is exposed helps nothing.
    // With `activationToken` (a Wayland activation token, an X11 startup
    // id), the request carries the launch or key press that asked for the
    // window.
    virtual bool requestWindowActivation(quint64 window, const QString& activationToken = {}) = 0;

protected:
    explicit DesktopPlatform(DesktopSession session) : session_(std::move(session)) {}

private:
    DesktopSession session_;
};

} // namespace tt::platform
