// The application in front on a Wayland desktop, merged from the X11
// active window (XWayland windows only) and the accessibility bus's window
// activations (native windows too).
#include "platform/wayland/wayland_active_application.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <QDir>

namespace tt::platform {
namespace {

// The user's own desktop entries, in a folder of the test's, set before the
// desktop's entries are first read.
struct UserEntries {
    QTemporaryDir home;
    UserEntries()
    {
        QDir().mkpath(home.filePath(QStringLiteral("applications")));
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
    }
    void add(const QString& id, const QByteArray& body) const
    {
        QFile file(home.filePath(QStringLiteral("applications/%1.desktop").arg(id)));
        if (file.open(QIODevice::WriteOnly))
            file.write("[Desktop Entry]\nType=Application\n" + body);
    }
};
const UserEntries userEntries;

using selection::RunningApplication;

class ReportedWatcher final : public ActiveApplicationWatcher {
public:
    bool isWatching() const override { return true; }
    const std::optional<RunningApplication>& current() const override { return current_; }
    std::optional<RunningApplication> lookUpCurrent() const override { return current_ ? current_ : asked; }
    std::optional<RunningApplication> asked;
    void report(std::optional<RunningApplication> application)
    {
        current_ = std::move(application);
        emit activeApplicationChanged(current_);
    }

private:
    std::optional<RunningApplication> current_;
};

class FixedFrontmost final : public selection::FrontmostApplication {
public:
    std::optional<RunningApplication> frontmostApplication() const override { return answer; }
    std::optional<RunningApplication> answer;
};

RunningApplication xwayland(qint32 pid, const char* name, quint64 window)
{
    return {pid, QString::fromLatin1(name), QString::fromLatin1(name), window};
}

RunningApplication native(qint32 pid, const char* name)
{
    return {pid, QString::fromLatin1(name), std::nullopt, std::nullopt};
}

struct Merge : ::testing::Test {
    Merge()
    {
        auto x = std::make_unique<ReportedWatcher>();
        auto a = std::make_unique<ReportedWatcher>();
        auto f = std::make_unique<FixedFrontmost>();
        x11 = x.get();
        accessibility = a.get();
        fallback = f.get();
        active = std::make_unique<WaylandActiveApplication>(std::move(x), std::move(a), std::move(f));
    }
    ReportedWatcher* x11 = nullptr;
    ReportedWatcher* accessibility = nullptr;
    FixedFrontmost* fallback = nullptr;
    std::unique_ptr<WaylandActiveApplication> active;
};

TEST_F(Merge, TheNewestReportWinsAndANativeWindowNeverCarriesAnXWindow)
{
    fallback->answer = xwayland(5, "Fallback", 9);
    EXPECT_EQ(active->frontmostApplication()->processIdentifier, 5) << "before anything was reported";
    // A window whose first focus went unannounced is found by asking.
    accessibility->asked = native(6, "Firefox");
    EXPECT_EQ(active->frontmostApplication()->bundleIdentifier, QStringLiteral("org.mozilla.firefox"));
    accessibility->asked.reset();

    QSignalSpy changes(active.get(), &ActiveApplicationWatcher::activeApplicationChanged);
    x11->report(xwayland(10, "XTerm", 0x400001));
    EXPECT_EQ(active->frontmostApplication()->windowIdentifier, 0x400001u);

    // The user clicks a native window: XWayland loses its focus window,
    // and the accessibility bus names the native application.
    x11->report(std::nullopt);
    accessibility->report(native(20, "gedit"));
    auto front = active->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, 20);
    EXPECT_FALSE(front->windowIdentifier) << "no X window: nothing may be typed into it";
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("gedit"));

    // Back to the XWayland window, its toolkit announcing it as well: the
    // X11 account with its window is kept whichever comes last.
    accessibility->report(native(10, "xterm"));
    x11->report(xwayland(10, "XTerm", 0x400001));
    accessibility->report(native(10, "xterm"));
    EXPECT_EQ(active->frontmostApplication()->windowIdentifier, 0x400001u);
    EXPECT_EQ(active->current()->localizedName, QStringLiteral("XTerm"));
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().at(0).value<std::optional<RunningApplication>>()->windowIdentifier, 0x400001u)
        << "listeners hear the merged account";

    // A native window losing the focus to something that says nothing.
    accessibility->report(native(20, "gedit"));
    accessibility->report(std::nullopt);
    EXPECT_EQ(active->frontmostApplication()->processIdentifier, 10) << "the X11 account still stands";
}

TEST_F(Merge, ApplicationsNamedOnlyByTheAccessibilityBusGetTheIdentifiersTheCaptureLogicKnows)
{
    accessibility->report(native(30, "Firefox"));
    EXPECT_EQ(active->frontmostApplication()->bundleIdentifier, QStringLiteral("org.mozilla.firefox"));
    accessibility->report(native(31, "Chromium"));
    EXPECT_EQ(active->frontmostApplication()->bundleIdentifier, QStringLiteral("org.chromium.Chromium"));
    accessibility->report(native(32, "Some Editor"));
    EXPECT_EQ(active->frontmostApplication()->bundleIdentifier, QStringLiteral("Some Editor"));
}

// Where the compositor tells which window has the keyboard, a native one
// that neither account announced (a terminal that offers nothing to the
// accessibility bus) is in front; an XWayland one, or the one announced,
// keeps what the accounts say.
TEST_F(Merge, TheCompositorsFocusedNativeWindowWinsOverAStaleAccount)
{
    std::optional<FocusedWindow> focused;
    active->setCompositorFocus([&] { return focused; });
    accessibility->report(native(20, "gedit"));
    userEntries.add(QStringLiteral("kitty"), "Name=kitty\nExec=kitty\n");
    struct Case {
        const char* name;
        std::optional<FocusedWindow> focused;
        qint32 pid;
        QString localizedName;
        QString bundleIdentifier;
    };
    const Case cases[] = {
        {"nothing told", std::nullopt, 20, QStringLiteral("gedit"), QStringLiteral("gedit")},
        {"foot, unannounced", FocusedWindow{QStringLiteral("foot"), 40, true}, 40, QStringLiteral("Foot"),
         QStringLiteral("foot")},
        {"kitty, whose desktop entry names it as on X11", FocusedWindow{QStringLiteral("kitty"), 43, true}, 43,
         QStringLiteral("kitty"), QStringLiteral("kitty")},
        {"a known browser", FocusedWindow{QStringLiteral("firefox"), 41, true}, 41, QStringLiteral("Firefox"),
         QStringLiteral("org.mozilla.firefox")},
        {"the announced one", FocusedWindow{QStringLiteral("org.gnome.gedit"), 20, true}, 20, QStringLiteral("gedit"),
         QStringLiteral("gedit")},
        {"an XWayland window", FocusedWindow{QStringLiteral("xterm"), 42, false}, 20, QStringLiteral("gedit"),
         QStringLiteral("gedit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focused = c.focused;
        const auto front = active->frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->processIdentifier, c.pid);
        EXPECT_EQ(front->localizedName, c.localizedName);
        EXPECT_EQ(front->bundleIdentifier, c.bundleIdentifier);
        EXPECT_FALSE(front->windowIdentifier);
    }
}

TEST(SwayFocus, ReadsTheFocusedWindowOfTheTree)
{
    const QByteArray tree = R"({"nodes": [{"type": "output", "nodes": [{"type": "workspace",
        "nodes": [{"pid": 7, "app_id": "QuarterlyNotes", "shell": "xdg_shell", "focused": false}],
        "floating_nodes": [{"pid": 9, "app_id": "foot", "shell": "xdg_shell", "focused": true}]}]},
        {"pid": 11, "app_id": null, "shell": "xwayland", "focused": false}]})";
    EXPECT_EQ(SwayFocus::focusedIn(tree), (FocusedWindow{QStringLiteral("foot"), 9, true}));
    const QByteArray xwayland = R"({"nodes": [{"pid": 11, "shell": "xwayland", "focused": true,
        "window_properties": {"class": "XTerm"}}]})";
    EXPECT_EQ(SwayFocus::focusedIn(xwayland), (FocusedWindow{QString(), 11, false}));
    EXPECT_EQ(SwayFocus::focusedIn(R"({"nodes": []})"), std::nullopt);
    EXPECT_EQ(SwayFocus::focusedIn("not JSON"), std::nullopt);
    // Outside sway, or with sway gone, nothing is told.
    EXPECT_EQ(SwayFocus(QStringLiteral("/nonexistent/sway-ipc.sock")).focusedWindow(), std::nullopt);
}

} // namespace
} // namespace tt::platform
