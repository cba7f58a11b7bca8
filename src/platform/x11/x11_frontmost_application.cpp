/*
 * Finds the window the user is working in and describes the application behind it.
 * frontmostApplication picks the window, from the window manager's property or else from the
 * keyboard focus, and applicationOfWindow fills in process, name and bundle identifier. For the
 * last two it asks recognisedApplication, which tries the fixed table of knownApplication before
 * the mail client lookup, and then lets the desktop entries refine the name.
 */
#include "platform/x11/x11_frontmost_application.h"

#include "core/models/capture.h"
#include "core/selection/mail_message_lookup.h"
#include "core/selection/source_location_resolver.h"
#include "platform/common/desktop_entries.h"
#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QFileInfo>

namespace tt::platform {

std::optional<KnownApplication> knownApplication(const QString& windowClass)
{
    struct Entry {
        const char* windowClass;
        const char* name;
        const char16_t* bundleIdentifier;
    };
    // Keys must be in lower case, because the lookup lowers the window class and compares it
    // whole: "Firefox-esr" becomes "firefox-esr" and gives Firefox, while "firefox-beta" matches
    // nothing.
    static const Entry table[] = {
        {"slack", "Slack", kSlackBundleIdentifier},
        {"google-chrome", "Google Chrome", u"com.google.Chrome"},
        {"chromium", "Chromium", u"org.chromium.Chromium"},
        {"chromium-browser", "Chromium", u"org.chromium.Chromium"},
        {"firefox", "Firefox", u"org.mozilla.firefox"},
        {"firefox-esr", "Firefox", u"org.mozilla.firefox"},
        {"brave-browser", "Brave Browser", u"com.brave.Browser"},
        {"microsoft-edge", "Microsoft Edge", u"com.microsoft.edgemac"},
        {"opera", "Opera", u"com.operasoftware.Opera"},
        {"thunderbird", "Thunderbird", kThunderbirdBundleIdentifier},
        {"thunderbird-esr", "Thunderbird", kThunderbirdBundleIdentifier},
        {"org.mozilla.thunderbird", "Thunderbird", kThunderbirdBundleIdentifier},
        {"evolution", "Evolution", kEvolutionBundleIdentifier},
        {"org.gnome.evolution", "Evolution", kEvolutionBundleIdentifier},
    };
    const QString key = windowClass.toLower();
    for (const Entry& entry : table) {
        if (key == QLatin1String(entry.windowClass)) {
            return KnownApplication{QString::fromUtf8(entry.name), QString::fromUtf16(entry.bundleIdentifier)};
        }
    }
    return std::nullopt;
}

std::optional<KnownApplication> recognisedApplication(const QStringList& windowNames, qint32 processIdentifier)
{
    // The order of the names decides: the first one found in the table wins.
    for (const QString& name : windowNames) {
        if (auto known = knownApplication(name)) {
            return known;
        }
    }
    // Without a positive identifier the path stays empty, and the mail lookup has only the window
    // names to go by.
    const QString executable = processIdentifier > 0
        ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(processIdentifier)).symLinkTarget()
        : QString();
    if (const auto mail = selection::desktopMailClient(windowNames, executable)) {
        return KnownApplication{mail->name, mail->bundleIdentifier};
    }
    return std::nullopt;
}

std::optional<selection::RunningApplication> X11FrontmostApplication::frontmostApplication() const
{
    x11::Connection connection;
    if (!connection) {
        return std::nullopt;
    }
    Display* display = connection.display();
    std::optional<Window> window;
    // A window manager sets the property to 0 when no window is active, so a zero leads to the
    // focus query just as an absent property does.
    if (const auto active = x11::cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        active && *active != 0) {
        window = static_cast<Window>(*active);
    } else {
        // Without a window manager: the window that has the keyboard focus.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // None and PointerRoot are special values, not windows that could be looked up.
        if (focus != None && focus != PointerRoot) {
            window = x11::topLevelWindow(display, focus);
        }
    }
    if (!window) {
        return std::nullopt;
    }
    return applicationOfWindow(display, *window);
}

selection::RunningApplication applicationOfWindow(Display* display, unsigned long window)
{
    selection::RunningApplication application;
    application.windowIdentifier = window;
    // _NET_WM_PID is set by the client itself and may be absent; windowProcess is asked only then.
    if (const auto pid = x11::cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL)) {
        application.processIdentifier = static_cast<qint32>(*pid);
    } else if (const auto client = x11::windowProcess(display, window)) {
        application.processIdentifier = *client;
    }
    if (const auto names = x11::windowClass(display, window)) {
        const QString& instance = names->at(0);
        const QString& windowClass = names->at(1);
        // The class goes before the instance, so it decides when both are known.
        const auto known = recognisedApplication({windowClass, instance}, application.processIdentifier);
        if (known) {
            application.localizedName = known->name;
            application.bundleIdentifier = known->bundleIdentifier;
        } else if (!windowClass.isEmpty()) {
            // An unknown application goes by its raw class for both name and identifier, in its
            // original case.
            application.localizedName = windowClass;
            application.bundleIdentifier = windowClass;
        }
        // Replaces the name alone: a "chromium-browser" window may be shown under its desktop
        // entry's name but keeps org.chromium.Chromium as its bundle identifier.
        if (auto name = DesktopEntries::system().nameOf({windowClass, instance}, application.processIdentifier)) {
            application.localizedName = std::move(name);
        }
    }
    return application;
}

} // namespace tt::platform
