/*
 * Chooses the concrete X11, AT-SPI, keychain and Qt classes that stand behind the platform's
 * abstract interfaces. Each maker builds a new object and gives its ownership to the caller; the
 * platform keeps no reference to it. The remaining methods pass their arguments to free functions,
 * and only the window activation checks first whether the request makes sense.
 */
#include "platform/x11/x11_desktop_platform.h"

#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/accessibility/desktop_accessibility_settings.h"
#include "platform/common/qt_clipboard_pasteboard.h"
#include "platform/keyring/keychain_credential_store.h"
#include "platform/x11/x11_active_window_watcher.h"
#include "platform/x11/x11_application_activator.h"
#include "platform/x11/x11_frontmost_application.h"
#include "platform/x11/x11_hot_key_grabber.h"
#include "platform/x11/x11_pointer_button_watcher.h"
#include "platform/x11/x11_primary_selection.h"
#include "platform/x11/x11_window_raising.h"
#include "platform/x11/xtest_synthetic_input.h"

#include <QGuiApplication>

namespace tt::platform {

X11DesktopPlatform::X11DesktopPlatform(DesktopSession session) : DesktopPlatform(std::move(session)) {}

std::unique_ptr<HotKeyGrabber> X11DesktopPlatform::makeHotKeyGrabber()
{
    // A null from open() means no grabber could be had; the fallback below then takes its place,
    // so the caller gets an object either way.
    if (auto x11 = X11HotKeyGrabber::open())
        return x11;
    return std::make_unique<UnavailableHotKeyGrabber>();
}

std::unique_ptr<selection::FrontmostApplication> X11DesktopPlatform::makeFrontmostApplication()
{
    return std::make_unique<X11FrontmostApplication>();
}

std::unique_ptr<ApplicationActivating> X11DesktopPlatform::makeApplicationActivator()
{
    return std::make_unique<X11ApplicationActivator>();
}

std::unique_ptr<ActiveApplicationWatcher> X11DesktopPlatform::makeActiveApplicationWatcher()
{
    // Made without a QObject parent, so the returned unique_ptr is its only owner.
    return std::make_unique<X11ActiveWindowWatcher>();
}

std::unique_ptr<PointerButtonWatcher> X11DesktopPlatform::makePointerButtonWatcher()
{
    return std::make_unique<X11PointerButtonWatcher>();
}

std::unique_ptr<ax::Accessibility> X11DesktopPlatform::makeAccessibility()
{
    return std::make_unique<AtspiAccessibility>();
}

std::unique_ptr<selection::PrimarySelection> X11DesktopPlatform::makePrimarySelection()
{
    return std::make_unique<X11PrimarySelection>();
}

std::unique_ptr<selection::SyntheticInput> X11DesktopPlatform::makeSyntheticInput()
{
    return std::make_unique<XTestSyntheticInput>();
}

std::unique_ptr<selection::Pasteboard> X11DesktopPlatform::makePasteboard()
{
    return std::make_unique<QtClipboardPasteboard>();
}

std::unique_ptr<DesktopAccessibility> X11DesktopPlatform::makeDesktopAccessibility()
{
    return std::make_unique<A11yBusStatus>();
}

std::unique_ptr<CredentialStore> X11DesktopPlatform::makeCredentialStore(const QString& service, const QString& account)
{
    return std::make_unique<KeychainCredentialStore>(service, account);
}

std::optional<DesktopCommand> X11DesktopPlatform::findAccessibilitySettings() const
{
    // The qualifier picks the free function: the bare name would find this member first and call
    // itself without end.
    return platform::findAccessibilitySettings();
}

bool X11DesktopPlatform::startProgram(const DesktopCommand& command)
{
    return platform::startDetached(command);
}

bool X11DesktopPlatform::requestWindowActivation(quint64 window, const QString& activationToken)
{
    // Under another plugin, such as wayland, the number is no X window id and could name an
    // unrelated window, so the answer is false before any request is made.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    return requestX11WindowActivation(window, activationToken.toUtf8());
}

} // namespace tt::platform
