#pragma once

#include "platform/hot_key_grabber.h"
#include "platform/wayland/portal/global_shortcuts_portal.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace tt::platform {

// The trigger the shortcut portal is asked for, in its own notation: the
// modifiers CTRL, ALT, SHIFT, LOGO, then the key's symbol name ("c",
// "space"), joined by "+": Ctrl+Alt+C is "CTRL+ALT+c".
QString portalTrigger(const GlobalShortcut& shortcut);

// The global shortcut bound by the desktop through its shortcut portal.
// The desktop decides later (it may ask the user), so a grab is accepted at
// once and the desktop's answer is reported as a binding.
class PortalHotKeyGrabber final : public HotKeyGrabber {
public:
    explicit PortalHotKeyGrabber(QDBusConnection bus);
    ~PortalHotKeyGrabber() override;

    HotKeyGrabResult grab(const GlobalShortcut& shortcut) override;
    void release(const GlobalShortcut& shortcut) override;
    bool configure() override;

    // The token of the press being handled, for the window it brings up.
    QString takeActivationToken() override;
    // What the desktop's trigger description names, once bound.
    std::optional<GlobalShortcut> desktopShortcut() const override;

private:
    // What the desktop says it bound, checked against what its shortcuts
    // service holds where it has one.
    void portalBound(const QString& trigger);
    // `why` goes before the sentence that names the keys.
    void bound(const QString& trigger, const QString& why);

    QDBusConnection bus_;
    GlobalShortcutsPortal portal_;
    QString wantedTrigger_;
    std::optional<GlobalShortcut> wanted_;
    // The desktop bound a shortcut earlier in this run: the one asked for
    // now is the user's change.
    bool boundBefore_ = false;
    bool changing_ = false;
    QString activationToken_;
};

} // namespace tt::platform
