#pragma once

#include "platform/desktop_platform.h"

namespace tt::platform {

// The desktop through the X server (Xlib, XTest, XInput 2), AT-SPI, the
// Secret Service and Qt's clipboard: an X11 session, and a Wayland session
// through XWayland, where only X11 windows can be seen, grabbed from and
// typed into. Meant to be derived from: a session-specific platform
// replaces the makers it does better and keeps the rest.
class X11DesktopPlatform : public DesktopPlatform {
public:
    explicit X11DesktopPlatform(DesktopSession session);

    ShortcutMechanism shortcutMechanism() const override { return ShortcutMechanism::keyGrab; }
    std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber() override;
    std::unique_ptr<DesktopShortcutSettings> makeDesktopShortcutSettings() override { return nullptr; }
    std::unique_ptr<selection::FrontmostApplication> makeFrontmostApplication() override;
    std::unique_ptr<ApplicationActivating> makeApplicationActivator() override;
    std::unique_ptr<ActiveApplicationWatcher> makeActiveApplicationWatcher() override;
    std::unique_ptr<PointerButtonWatcher> makePointerButtonWatcher() override;
    std::unique_ptr<ax::Accessibility> makeAccessibility() override;
    std::unique_ptr<selection::PrimarySelection> makePrimarySelection() override;
    std::unique_ptr<selection::SyntheticInput> makeSyntheticInput() override;
    std::unique_ptr<selection::Pasteboard> makePasteboard() override;
    std::unique_ptr<DesktopAccessibility> makeDesktopAccessibility() override;
    std::unique_ptr<CredentialStore> makeCredentialStore(const QString& service, const QString& account) override;
    std::optional<DesktopCommand> findAccessibilitySettings() const override;
    bool startProgram(const DesktopCommand& command) override;
    // Only on Qt's xcb plugin, where a window's native id is an X window.
    bool requestWindowActivation(quint64 window, const QString& activationToken = {}) override;
};

} // namespace tt::platform
