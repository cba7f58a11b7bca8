/*
 * Finds out which application owns the active X11 window and describes it by process number, name
 * and bundle identifier. Each query opens its own X connection, reads the active window's id from
 * the root window, then reads the process number and the window class from that window. The class,
 * or failing that the instance name, is looked up in a fixed table of known applications. Nothing
 * is kept between queries.
 */
#include "platform/linux/x11_frontmost_application.h"

#include "core/selection/source_location_resolver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>

namespace tt::platform {

// Matches the whole name without regard to case: "Google-chrome" is lowered to "google-chrome" and
// gives "Google Chrome" with com.google.Chrome. A name that is not in the table gives none.
std::optional<KnownApplication> knownApplication(const QString& windowClass)
{
    struct Entry {
        const char* windowClass;
        const char* name;
        const char16_t* bundleIdentifier;
    };
    // The window classes here must be in lower case, because only the incoming name is lowered
    // before the comparison. Several classes may share one application, and both desktop mail
    // clients are reported under Apple Mail's identifier.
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
        {"thunderbird", "Mail", kAppleMailBundleIdentifier},
        {"evolution", "Mail", kAppleMailBundleIdentifier},
    };
    const QString key = windowClass.toLower();
    for (const Entry& entry : table) {
        if (key == QLatin1String(entry.windowClass)) {
            return KnownApplication{QString::fromUtf8(entry.name), QString::fromUtf16(entry.bundleIdentifier)};
        }
    }
    return std::nullopt;
}

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// One item of a window property of 32-bit format.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name, Atom type)
{
    // True means the atom is looked up but not created. A name that nobody has interned cannot be
    // a property of this window, so None ends the search.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &items, &after, &data)
            != Success
        || !data) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (actualType == type && format == 32 && items == 1) {
        // Xlib delivers format 32 data as an array of long, which is 8 bytes per item on 64-bit
        // Linux, so the cast must be to unsigned long and not to a 32-bit type.
        value = *reinterpret_cast<unsigned long*>(data);
    }
    XFree(data);
    return value;
}

} // namespace

std::optional<selection::RunningApplication> X11FrontmostApplication::frontmostApplication() const
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    const auto active = cardinalProperty(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A window manager writes 0 here when no window is active.
    if (!active || *active == 0) {
        return std::nullopt;
    }
    const Window window = static_cast<Window>(*active);
    selection::RunningApplication application;
    // The process number is optional: without the property the field keeps its default and the
    // class is still read.
    if (const auto pid = cardinalProperty(display.get(), window, "_NET_WM_PID", XA_CARDINAL)) {
        application.processIdentifier = static_cast<qint32>(*pid);
    }
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display.get(), window, &hint)) {
        const QString windowClass = hint.res_class ? QString::fromLocal8Bit(hint.res_class) : QString();
        const QString instance = hint.res_name ? QString::fromLocal8Bit(hint.res_name) : QString();
        XFree(hint.res_name);
        XFree(hint.res_class);
        auto known = knownApplication(windowClass);
        if (!known) {
            known = knownApplication(instance);
        }
        if (known) {
            application.localizedName = known->name;
            application.bundleIdentifier = known->bundleIdentifier;
        } else if (!windowClass.isEmpty()) {
            // An unlisted application goes by its class, with its case kept, as both name and
            // identifier. With no class either, both fields stay at their defaults.
            application.localizedName = windowClass;
            application.bundleIdentifier = windowClass;
        }
    }
    return application;
}

} // namespace tt::platform
