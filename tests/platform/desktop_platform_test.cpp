// The one choice of desktop mechanisms: the session read from the
// environment, the platform made for it, a platform that replaces one maker
// and keeps the rest, the selection reader and the settings window over what
// the platform makes, and our own windows' activation going through
// whatever the shell set.
#include "app/shell/window_contents.h"
#include "app/shell/window_geometry.h"
#include "core/async/monotonic_clock.h"
#include "core/selection/platform_services.h"
#include "platform/application_activating.h"
#include "platform/desktop_platform.h"
#include "platform/factory/desktop_platform_factory.h"
#include "platform/hot_key_grabber.h"
#include "platform/platform_selection_reader.h"
#include "platform/x11/x11_desktop_platform.h"
#include "support/fake_clock.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

namespace tt::platform {
namespace {

TEST(DesktopSession, followsTheSessionTypeThenTheWaylandDisplay)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        SessionKind expected;
    };
    // A session type of x11 or wayland decides alone, even against the display variable. With the
    // type unset, a Wayland display is enough for wayland. With neither, or with a type such as
    // tty and no display, the result is x11.
    const Case cases[] = {
        {"x11", nullptr, SessionKind::x11},
        {"x11", "wayland-0", SessionKind::x11}, // a nested compositor on an X11 desktop
        {"wayland", nullptr, SessionKind::wayland},
        {"wayland", "wayland-1", SessionKind::wayland},
        {nullptr, "wayland-0", SessionKind::wayland},
        {nullptr, nullptr, SessionKind::x11},
        {"tty", nullptr, SessionKind::x11},
    };
    for (const Case& c : cases) {
        // A default-constructed environment is empty and takes nothing from the running process,
        // so the session the tests run in cannot change the result. A null entry in the table
        // leaves its variable unset.
        QProcessEnvironment environment;
        if (c.sessionType)
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(c.sessionType));
        if (c.waylandDisplay)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.waylandDisplay));
        EXPECT_EQ(DesktopSession::detect(environment).kind, c.expected)
            << (c.sessionType ? c.sessionType : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-");
    }
}

TEST(DesktopSession, keepsTheCurrentDesktopAsGiven)
{
    QProcessEnvironment environment;
    EXPECT_EQ(DesktopSession::detect(environment).desktop, QString());
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ubuntu:GNOME"));
    // The value can be a colon-separated list, and it is kept whole: neither split nor changed in
    // case.
    EXPECT_EQ(DesktopSession::detect(environment).desktop, QStringLiteral("ubuntu:GNOME"));
}

TEST(DesktopPlatform, bothSessionsGetTheX11PlatformForTheirSession)
{
    for (const SessionKind kind : {SessionKind::x11, SessionKind::wayland}) {
        const DesktopSession session{kind, QStringLiteral("sway")};
        const auto platform = makeDesktopPlatform(session);
        ASSERT_NE(platform, nullptr);
        EXPECT_NE(dynamic_cast<X11DesktopPlatform*>(platform.get()), nullptr);
        // The whole session is compared, so the kind and the desktop name must both reach the
        // platform unchanged.
        EXPECT_EQ(platform->session(), session);
    }
}

// What a session-specific platform does: one maker of its own, the X11
// ones for the rest.
class WithoutGrabs final : public X11DesktopPlatform {
public:
    WithoutGrabs() : X11DesktopPlatform(DesktopSession{SessionKind::wayland, {}}) {}
    std::unique_ptr<HotKeyGrabber> makeHotKeyGrabber() override
    {
        // The replacement is a real object that refuses, not a null pointer, so a caller can use
        // the grabber without a check and learns from the result that no shortcut was taken.
        return std::make_unique<UnavailableHotKeyGrabber>();
    }
};

TEST(DesktopPlatform, aDerivedPlatformReplacesOneMakerAndKeepsTheRest)
{
    WithoutGrabs derived;
    // The calls go through the base type, as in code that knows just the interface, so the test
    // also shows that the override is reached by virtual dispatch.
    DesktopPlatform& platform = derived;
    const auto grabber = platform.makeHotKeyGrabber();
    EXPECT_EQ(grabber->grab(GlobalShortcut::defaultShortcut()), HotKeyGrabResult::unavailable);
    EXPECT_NE(platform.makeFrontmostApplication(), nullptr);
    EXPECT_NE(platform.makeApplicationActivator(), nullptr);
    EXPECT_NE(platform.makePrimarySelection(), nullptr);
}

TEST(SelectionDesktopParts, comeFromThePlatformAndTheReaderRefusesOneMissingByName)
{
    X11DesktopPlatform platform(DesktopSession{});
    SystemMonotonicClock clock;
    test::SequentialUUIDs uuids;
    {
        // The reader takes the parts over by move, which leaves this object emptied. That is why
        // every reader in this test gets a freshly made set.
        SelectionDesktopParts parts = SelectionDesktopParts::madeBy(platform);
        EXPECT_NE(parts.primary, nullptr);
        EXPECT_NO_THROW(PlatformSelectionReader(std::move(parts), clock, uuids));
    }
    // The primary selection may be missing: the copy command then follows
    // the accessible tree directly.
    {
        SelectionDesktopParts parts = SelectionDesktopParts::madeBy(platform);
        parts.primary.reset();
        EXPECT_NO_THROW(PlatformSelectionReader(std::move(parts), clock, uuids));
    }
    // Each entry pairs a removal with the word expected in the error text. Removing mail, for
    // example, must give "The selection reader was given no mail." A part added to the required
    // ones needs an entry here.
    const std::pair<const char*, std::function<void(SelectionDesktopParts&)>> missing[] = {
        {"accessibility", [](SelectionDesktopParts& parts) { parts.accessibility.reset(); }},
        {"frontmost", [](SelectionDesktopParts& parts) { parts.frontmost.reset(); }},
        {"mail", [](SelectionDesktopParts& parts) { parts.mail.reset(); }},
        {"pasteboard", [](SelectionDesktopParts& parts) { parts.pasteboard.reset(); }},
        {"input", [](SelectionDesktopParts& parts) { parts.input.reset(); }},
    };
    for (const auto& [name, remove] : missing) {
        SelectionDesktopParts parts = SelectionDesktopParts::madeBy(platform);
        remove(parts);
        try {
            // The constructor itself has to refuse, before any selection is read. The failure line
            // after it is reached only if no exception was thrown.
            PlatformSelectionReader reader(std::move(parts), clock, uuids);
            ADD_FAILURE() << "a reader was made without its " << name;
        } catch (const std::invalid_argument& refused) {
            EXPECT_EQ(std::string(refused.what()), std::string("The selection reader was given no ") + name + ".");
        }
    }
}

// A platform whose desktop answers as the test says.
class AnsweringPlatform final : public X11DesktopPlatform {
public:
    // The session is fixed, while the answers below come from public fields that a test may change
    // after handing the platform out.
    AnsweringPlatform() : X11DesktopPlatform(DesktopSession{SessionKind::wayland, QStringLiteral("ubuntu:GNOME")}) {}
    ShortcutMechanism shortcutMechanism() const override { return mechanism; }
    std::optional<DesktopCommand> findAccessibilitySettings() const override { return settings; }
    bool startProgram(const DesktopCommand& command) override
    {
        // Records the command and reports success without launching anything, so a test can
        // compare what would have been started.
        started.push_back(command);
        return true;
    }

    ShortcutMechanism mechanism = ShortcutMechanism::desktopBinding;
    std::optional<DesktopCommand> settings;
    std::vector<DesktopCommand> started;
};

TEST(ProgramSettingsEnvironment, asksThePlatformWhenTheSettingsAreDrawn)
{
    AnsweringPlatform platform;
    // The environment keeps asking this platform and does not copy its answers, so the platform is
    // declared first and outlives it.
    const SettingsEnvironment environment = shell::programSettingsEnvironment(platform).completed();
    EXPECT_EQ(environment.desktop(), QStringLiteral("ubuntu:GNOME"));
    EXPECT_EQ(environment.findAccessibilitySettings(), std::nullopt);
    EXPECT_EQ(environment.shortcutMechanism(), ShortcutMechanism::desktopBinding);
    // Just the ending is compared, because the part before it is not fixed by the test.
    EXPECT_TRUE(environment.captureCommand().endsWith(QStringLiteral(" --capture")));

    // The portal answers after the start; the settings drawn later say so.
    platform.mechanism = ShortcutMechanism::portal;
    // Changing the fields now, with the environment already made, proves that the answers are
    // fetched at each call. Values stored at creation would still say desktopBinding and no
    // settings program.
    platform.settings = DesktopCommand{QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}};
    EXPECT_EQ(environment.shortcutMechanism(), ShortcutMechanism::portal);
    ASSERT_EQ(environment.findAccessibilitySettings(), platform.settings);
    environment.startProgram(*platform.settings);
    // The ASSERT protects front(), which is undefined on an empty vector.
    ASSERT_EQ(platform.started.size(), 1u);
    EXPECT_EQ(platform.started.front(), *platform.settings);
}

TEST(DesktopPlatform, ownWindowsAreActivatedByTheX11ServerOnlyOnTheXcbPlugin)
{
    // The offscreen plugin's native ids are no X windows.
    X11DesktopPlatform platform(DesktopSession{});
    QWidget window;
    window.show();
    // Calling winId() gives the widget a native id even on this plugin. The platform must answer
    // false and not treat that number as an X window.
    EXPECT_FALSE(platform.requestWindowActivation(window.winId()));
}

TEST(WindowActivation, bringToFrontAsksWhatTheShellSetAndNothingOnceItIsCleared)
{
    std::vector<quint64> asked;
    // The function set here outlasts this statement and refers to the local vector, so it has to
    // be cleared before the test ends. The call with an empty function further down does that as
    // well as being the second half of the check.
    shell::setWindowActivation([&asked](quint64 window) {
        asked.push_back(window);
        return false;
    });
    QWidget window;
    shell::bringToFront(window);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), quint64(window.winId()));

    shell::setWindowActivation({});
    // Hiding the window gives the second call the same start as the first, which also began with a
    // window not on screen. The unchanged count then comes from the cleared function and not from
    // a window that was already in front.
    window.hide();
    shell::bringToFront(window);
    EXPECT_EQ(asked.size(), 1u);
}

} // namespace
} // namespace tt::platform
