// A Wayland session asks the desktop whether it has the shortcut portal
// without waiting for the answer: the program starts, the shortcut it grabs
// meanwhile is kept, and the answer decides who binds it. The stand-in
// portal lives on the test's own thread, so it can answer only once the
// event loop runs: a question asked by a blocking call would get nothing.
#include "platform/desktop_platform.h"
#include "platform/wayland/deferred_hot_key_grabber.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "platform/wayland/wayland_desktop_platform.h"
#include "private_bus.h"
#include "support/fake_shortcuts_portal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

// Whether another X client can take the key with Ctrl and Alt as asked on
// the root window of $DISPLAY: false while a grab holds it.
bool keyFreeOnTheDisplay(const char* keySymbol, bool control, bool alt, bool shift);

namespace tt::platform {
namespace {

using test::FakeShortcutsPortal;
using test::PrivateBus;

struct Reports {
    std::vector<std::pair<bool, QString>> bindings;
    int presses = 0;

    void follow(HotKeyGrabber& grabber)
    {
        grabber.setPressHandler([this] { ++presses; });
        grabber.setBindingHandler(
            [this](bool bound, const QString& description) { bindings.emplace_back(bound, description); });
    }
};

GlobalShortcut shortcut(const QString& key, quint32 keyCode)
{
    GlobalShortcut s;
    s.keyLabel = key;
    s.keyCode = keyCode;
    return s;
}

bool freeOnTheDisplay(const GlobalShortcut& shortcut)
{
    return keyFreeOnTheDisplay(shortcut.keyLabel.toLower().toLatin1().constData(), shortcut.command, shortcut.option,
                               shortcut.shift);
}

// A combination no other test on the shared X display grabs: the grab is
// looked at from outside while other tests run.
GlobalShortcut ownShortcut()
{
    GlobalShortcut s;
    s.keyLabel = QStringLiteral("K");
    s.keyCode = 40;
    s.shift = true;
    return s;
}

// The start does not wait for the portal; the shortcut is the desktop's
// own binding until the portal has bound it, whichever way the desktop
// behind it takes shortcuts, and the X11 grab is held throughout.
TEST(WaylandShortcutChoice, ThePortalCountsOnlyOnceItBoundTheShortcutAndTheKeyGrabStaysForX11Windows)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test command starts an X display";
    struct Case {
        const char* name;
        FakeShortcutsPortal::Flavour flavour;
        FakeShortcutsPortal::BindAnswer answer;
        ShortcutMechanism settled;
        std::pair<bool, QString> reported;
    };
    const Case cases[] = {
        {"GNOME 48 and Plasma 6", FakeShortcutsPortal::Flavour::bindShortcuts, FakeShortcutsPortal::BindAnswer::accept,
         ShortcutMechanism::portal, {true, QStringLiteral("The desktop binds the capture shortcut to Ctrl+Alt+Shift+K.")}},
        {"Plasma 5.27", FakeShortcutsPortal::Flavour::plasma527, FakeShortcutsPortal::BindAnswer::accept,
         ShortcutMechanism::portal, {true, QStringLiteral("The desktop binds the capture shortcut to Ctrl+Alt+Shift+K.")}},
        {"the KDE portal beside another desktop's", FakeShortcutsPortal::Flavour::noSession,
         FakeShortcutsPortal::BindAnswer::accept, ShortcutMechanism::desktopBinding,
         {false, QStringLiteral("The desktop did not open a shortcut session.")}},
        {"refused", FakeShortcutsPortal::Flavour::bindShortcuts, FakeShortcutsPortal::BindAnswer::fail,
         ShortcutMechanism::desktopBinding, {false, QStringLiteral("The desktop refused to bind the shortcut.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        FakeShortcutsPortal portal(bus.connect(QStringLiteral("portal")), 1);
        ASSERT_TRUE(portal.isRunning());
        portal.setFlavour(c.flavour);
        portal.setAnswer(c.answer);
        portal.setTriggerDescription(QStringLiteral("Ctrl+Alt+Shift+K"));

        WaylandDesktopPlatform platform({SessionKind::wayland, QStringLiteral("KDE")},
                                        bus.connect(QStringLiteral("program")));
        std::optional<ShortcutMechanism> known;
        platform.whenShortcutMechanismKnown([&](ShortcutMechanism mechanism) { known = mechanism; });
        std::unique_ptr<HotKeyGrabber> grabber = platform.makeHotKeyGrabber();
        Reports reports;
        reports.follow(*grabber);

        // Nothing was answered yet: the start goes on with the key grab.
        EXPECT_EQ(grabber->grab(ownShortcut()), HotKeyGrabResult::grabbed);
        EXPECT_FALSE(known.has_value());
        EXPECT_EQ(platform.shortcutMechanism(), ShortcutMechanism::waiting);
        EXPECT_FALSE(freeOnTheDisplay(ownShortcut()));

        ASSERT_TRUE(QTest::qWaitFor([&] { return known.has_value(); }, 5000));
        EXPECT_EQ(*known, c.settled);
        EXPECT_EQ(platform.shortcutMechanism(), c.settled);
        ASSERT_EQ(reports.bindings.size(), 1u);
        EXPECT_EQ(reports.bindings[0], c.reported);
        // Plasma 5.27 opens System Settings on BindShortcuts: never asked.
        EXPECT_EQ(portal.settingsOpened(), 0);
        EXPECT_FALSE(freeOnTheDisplay(ownShortcut())) << "the X11 grab stays";

        if (c.settled == ShortcutMechanism::portal) {
            ASSERT_EQ(portal.bindings().size(), 1u);
            EXPECT_EQ(portal.bindings()[0].preferredTrigger, QStringLiteral("CTRL+ALT+SHIFT+k"));
            // A press reaches the program with its token.
            portal.press(portal.bindings()[0].session, QStringLiteral("capture"), QStringLiteral("token-3"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return reports.presses == 1; }, 5000));
            EXPECT_EQ(grabber->takeActivationToken(), QStringLiteral("token-3"));
        } else {
            EXPECT_TRUE(portal.bindings().empty());
        }

        // Let go, the key is free again for other programs.
        grabber->release(ownShortcut());
        EXPECT_TRUE(freeOnTheDisplay(ownShortcut()));
        grabber.reset();

        // Asked after the answer, the mechanism is told without waiting.
        std::optional<ShortcutMechanism> askedLate;
        platform.whenShortcutMechanismKnown([&](ShortcutMechanism mechanism) { askedLate = mechanism; });
        EXPECT_EQ(askedLate, c.settled);
    }
}

// Without a portal the shortcut is the desktop's own binding and the key
// grab answers; a portal started after the program (by hand, or by a
// session that starts it late) is taken when its name appears, and binds
// the shortcut without a restart.
TEST(WaylandShortcutChoice, WithoutThePortalTheShortcutIsTheDesktopsOwnBindingUntilOneAppears)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    WaylandDesktopPlatform platform({SessionKind::wayland, QStringLiteral("sway")}, bus.connect(QStringLiteral("program")));
    EXPECT_EQ(platform.shortcutMechanism(), ShortcutMechanism::waiting) << "nothing answered yet";
    std::unique_ptr<HotKeyGrabber> grabber = platform.makeHotKeyGrabber();
    Reports reports;
    reports.follow(*grabber);
    EXPECT_EQ(grabber->grab(ownShortcut()), HotKeyGrabResult::grabbed);

    std::optional<ShortcutMechanism> known;
    platform.whenShortcutMechanismKnown([&](ShortcutMechanism mechanism) { known = mechanism; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return known.has_value(); }, 5000));
    EXPECT_EQ(known, ShortcutMechanism::desktopBinding);
    EXPECT_TRUE(reports.bindings.empty()) << "no portal, nothing it could say";
    EXPECT_FALSE(freeOnTheDisplay(ownShortcut()));
    EXPECT_FALSE(grabber->configure());

    FakeShortcutsPortal portal(bus.connect(QStringLiteral("portal")), 1);
    ASSERT_TRUE(portal.isRunning());
    portal.setFlavour(FakeShortcutsPortal::Flavour::plasma527);
    portal.setTriggerDescription(QStringLiteral("Ctrl+Alt+Shift+K"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.bindings.empty(); }, 10000)) << "bound once the portal is there";
    EXPECT_EQ(reports.bindings.back(),
              std::make_pair(true, QStringLiteral("The desktop binds the capture shortcut to Ctrl+Alt+Shift+K.")));
    EXPECT_EQ(platform.shortcutMechanism(), ShortcutMechanism::portal);
    ASSERT_EQ(portal.bindings().size(), 1u);
    // Every session of every run has one name: the desktop files the
    // shortcut under it and restores it from there at the next start.
    EXPECT_TRUE(portal.bindings()[0].session.endsWith(QStringLiteral("/TackTrove")))
        << portal.bindings()[0].session.toStdString();
    grabber->release(ownShortcut());
    EXPECT_TRUE(freeOnTheDisplay(ownShortcut()));
}

// A desktop portal the bus cannot start: the settings hear why at once,
// not after a wait, and the X11 grab stays; the bus is asked again later.
TEST(WaylandShortcutChoice, APortalTheBusCannotStartIsSaidAtOnceWhileTheKeyGrabServes)
{
    QTemporaryDir services;
    ASSERT_TRUE(services.isValid());
    QFile service(services.filePath(QStringLiteral("org.freedesktop.portal.Desktop.service")));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n");
    service.close();
    PrivateBus bus(services.path());
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
    WaylandDesktopPlatform platform({SessionKind::wayland, QStringLiteral("KDE")}, bus.connect(QStringLiteral("program")));
    std::unique_ptr<HotKeyGrabber> grabber = platform.makeHotKeyGrabber();
    Reports reports;
    reports.follow(*grabber);
    EXPECT_EQ(grabber->grab(ownShortcut()), HotKeyGrabResult::grabbed);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.bindings.empty(); }, 10000)) << "said well before the wait ends";
    EXPECT_FALSE(reports.bindings.back().first);
    EXPECT_TRUE(reports.bindings.back().second.startsWith(
        QStringLiteral("The desktop's shortcut service could not be started (")))
        << reports.bindings.back().second.toStdString();
    EXPECT_TRUE(reports.bindings.back().second.endsWith(
        QStringLiteral("Until it answers, the shortcut works only while TackTrove or an X11 window is in front; "
                       "TackTrove keeps asking.")))
        << reports.bindings.back().second.toStdString();
    EXPECT_EQ(platform.shortcutMechanism(), ShortcutMechanism::desktopBinding);
    EXPECT_FALSE(freeOnTheDisplay(ownShortcut())) << "the X11 grab stays";
    // Said once, however often the bus fails again.
    QTest::qWait(3000);
    EXPECT_EQ(reports.bindings.size(), 1u);
    grabber->release(ownShortcut());
}

// A grabber that records what it is asked and answers as told.
class RecordingGrabber final : public HotKeyGrabber {
public:
    std::vector<QString> grabbed;
    std::vector<QString> released;
    HotKeyGrabResult answer = HotKeyGrabResult::grabbed;

    HotKeyGrabResult grab(const GlobalShortcut& s) override
    {
        grabbed.push_back(s.displayName());
        return answer;
    }
    void release(const GlobalShortcut& s) override { released.push_back(s.displayName()); }
    bool configure() override { return true; }
    QString takeActivationToken() override { return QStringLiteral("token"); }
    void press() { reportPress(); }
    void bind(bool bound, const QString& description) { reportBinding(bound, description); }
};

TEST(DeferredHotKeyGrabber, HandsWhatIsStillHeldToTheChosenGrabberThenServesThroughIt)
{
    struct Case {
        const char* name;
        HotKeyGrabResult answer;
        std::vector<std::pair<bool, QString>> reported;
    };
    const Case cases[] = {
        {"taken", HotKeyGrabResult::grabbed, {}},
        {"refused", HotKeyGrabResult::inUse, {{false, QStringLiteral("The saved global shortcut is already in use.")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeferredHotKeyGrabber deferred;
        Reports reports;
        reports.follow(deferred);
        const GlobalShortcut first = GlobalShortcut::defaultShortcut();
        const GlobalShortcut second = shortcut(QStringLiteral("K"), 40);
        // A change while undecided: the new one is taken before the old
        // one goes, and the same combination twice is one grab.
        EXPECT_EQ(deferred.grab(first), HotKeyGrabResult::grabbed);
        EXPECT_EQ(deferred.grab(second), HotKeyGrabResult::grabbed);
        deferred.release(first);
        EXPECT_EQ(deferred.grab(second), HotKeyGrabResult::grabbed);
        EXPECT_EQ(deferred.takeActivationToken(), QString());

        auto owned = std::make_unique<RecordingGrabber>();
        RecordingGrabber* chosen = owned.get();
        chosen->answer = c.answer;
        deferred.decide(std::move(owned));
        EXPECT_EQ(chosen->grabbed, std::vector<QString>{QStringLiteral("Ctrl+Alt+K")});
        EXPECT_TRUE(chosen->released.empty());
        EXPECT_EQ(reports.bindings, c.reported);

        EXPECT_EQ(deferred.grab(first), c.answer);
        deferred.release(second);
        EXPECT_EQ(chosen->released, std::vector<QString>{QStringLiteral("Ctrl+Alt+K")});
        EXPECT_TRUE(deferred.configure());
        EXPECT_EQ(deferred.takeActivationToken(), QStringLiteral("token"));
        chosen->press();
        chosen->bind(true, QStringLiteral("bound"));
        EXPECT_EQ(reports.presses, 1);
        EXPECT_EQ(reports.bindings.back(), std::make_pair(true, QStringLiteral("bound")));
    }
}

} // namespace
} // namespace tt::platform
