// The application in front on a Wayland desktop, merged from the X11
// active window (XWayland windows only) and the accessibility bus's window
// activations (native windows too).
#include "platform/wayland/wayland_active_application.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace tt::platform {
namespace {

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

} // namespace
} // namespace tt::platform
