// The client of the desktop's global-shortcuts portal against a stand-in
// portal on a bus of the test's own: what it asks the desktop to bind, what
// a press delivers, and what the user is told when the desktop says no.
#include "platform/wayland/portal/global_shortcuts_portal.h"
#include "platform/wayland/portal/kde_shortcut_keys.h"
#include "platform/wayland/portal/portal_hot_key_grabber.h"
#include "private_bus.h"
#include "support/fake_shortcuts_portal.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace tt::platform {
namespace {

using test::FakeShortcutsPortal;
using test::PrivateBus;

const PortalShortcut kCapture{QStringLiteral("capture"), QStringLiteral("Trove It"), QStringLiteral("CTRL+ALT+c")};

class ShortcutsPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        fake = std::make_unique<FakeShortcutsPortal>(bus.connect(QStringLiteral("portal")), 2);
        ASSERT_TRUE(fake->isRunning());
        // The portal answers from a thread of its own, as the desktop's
        // does from its own process.
        portalThread.start();
        fake->moveToThread(&portalThread);
        client = std::make_unique<GlobalShortcutsPortal>(bus.connect(QStringLiteral("client")));
    }

    void TearDown() override
    {
        client.reset();
        portalThread.quit();
        portalThread.wait();
        fake.reset();
    }

    QThread portalThread;
    PrivateBus bus;
    std::unique_ptr<FakeShortcutsPortal> fake;
    std::unique_ptr<GlobalShortcutsPortal> client;
};

TEST_F(ShortcutsPortal, BindsTheCaptureShortcutAndDeliversItsPressesFromItsOwnSessionOnly)
{
    QSignalSpy bound(client.get(), &GlobalShortcutsPortal::bound);
    QSignalSpy activated(client.get(), &GlobalShortcutsPortal::activated);
    client->bind(kCapture);
    ASSERT_TRUE(bound.wait(5000));
    EXPECT_EQ(bound.at(0).at(0).toString(), QStringLiteral("Ctrl+Alt+C"));
    EXPECT_TRUE(client->isBound());
    ASSERT_EQ(fake->bindings().size(), 1u);
    EXPECT_EQ(fake->bindings()[0].id, QStringLiteral("capture"));
    EXPECT_EQ(fake->bindings()[0].description, QStringLiteral("Trove It"));
    EXPECT_EQ(fake->bindings()[0].preferredTrigger, QStringLiteral("CTRL+ALT+c"));

    // Another program's session pressing its own shortcut is not ours.
    fake->press(QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"), QStringLiteral("capture"));
    fake->press(fake->bindings()[0].session, QStringLiteral("capture"), QStringLiteral("token-7"));
    ASSERT_TRUE(activated.wait(5000));
    QTest::qWait(100);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("capture"));
    EXPECT_EQ(activated.at(0).at(1).toString(), QStringLiteral("token-7"));

    EXPECT_TRUE(client->configure());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake->configureCalls() == 1; }, 5000));
}

// The new session has the old one's name: the desktop files the shortcut
// under it, so one name keeps one group of shortcuts for the program.
TEST_F(ShortcutsPortal, AnotherTriggerIsBoundInANewSessionOfTheSameNameAfterTheOldOneIsClosed)
{
    QSignalSpy bound(client.get(), &GlobalShortcutsPortal::bound);
    client->bind(kCapture);
    ASSERT_TRUE(bound.wait(5000));
    const QString first = fake->bindings().at(0).session;

    PortalShortcut shifted = kCapture;
    shifted.preferredTrigger = QStringLiteral("CTRL+ALT+SHIFT+c");
    client->bind(shifted);
    ASSERT_TRUE(bound.wait(5000));
    ASSERT_EQ(fake->bindings().size(), 2u);
    EXPECT_EQ(fake->bindings()[1].preferredTrigger, QStringLiteral("CTRL+ALT+SHIFT+c"));
    EXPECT_EQ(fake->bindings()[1].session, first);
    EXPECT_TRUE(first.endsWith(QStringLiteral("/TackTrove"))) << first.toStdString();
    EXPECT_EQ(fake->closedSessions(), QStringList{first});
    EXPECT_EQ(fake->openSessions(), QStringList{first});

    // Presses reach the program through the new session.
    QSignalSpy activated(client.get(), &GlobalShortcutsPortal::activated);
    fake->press(first, QStringLiteral("capture"));
    ASSERT_TRUE(activated.wait(5000));
    QTest::qWait(100);
    EXPECT_EQ(activated.size(), 1);
}

TEST_F(ShortcutsPortal, ARefusedBindSaysWhy)
{
    struct Case {
        FakeShortcutsPortal::BindAnswer answer;
        QString reason;
    };
    const Case cases[] = {
        {FakeShortcutsPortal::BindAnswer::cancel,
         QStringLiteral("The shortcut was not bound: the desktop's dialog was closed without accepting it.")},
        {FakeShortcutsPortal::BindAnswer::fail, QStringLiteral("The desktop refused to bind the shortcut.")},
        {FakeShortcutsPortal::BindAnswer::errorReply,
         QStringLiteral("The desktop refused the shortcut: Binding shortcuts is not allowed here")},
    };
    for (const Case& c : cases) {
        client = std::make_unique<GlobalShortcutsPortal>(bus.connect(QStringLiteral("client%1").arg(int(c.answer))));
        fake->setAnswer(c.answer);
        QSignalSpy refused(client.get(), &GlobalShortcutsPortal::refused);
        QSignalSpy bound(client.get(), &GlobalShortcutsPortal::bound);
        client->bind(kCapture);
        ASSERT_TRUE(refused.wait(5000)) << int(c.answer);
        EXPECT_EQ(refused.at(0).at(0).toString(), c.reason);
        EXPECT_TRUE(bound.isEmpty());
        EXPECT_FALSE(client->isBound());
        EXPECT_FALSE(client->configure());
    }
}

TEST_F(ShortcutsPortal, TheVersionIsReadFromThePortalAndMissingWhereThereIsNone)
{
    auto ask = [](QDBusConnection connection) {
        QObject context;
        std::optional<PortalAnswer> answer;
        GlobalShortcutsPortal::askVersion(connection, &context, 3000, [&](const PortalAnswer& said) { answer = said; });
        EXPECT_FALSE(answer.has_value()) << "answered before the event loop ran";
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        return answer.value_or(PortalAnswer{PortalAnswer::Kind::silent, 99, {}});
    };
    const PortalAnswer there = ask(bus.connect(QStringLiteral("reader")));
    EXPECT_EQ(there.kind, PortalAnswer::Kind::version);
    EXPECT_EQ(there.version, 2u);
    portalThread.quit();
    portalThread.wait();
    fake.reset();
    EXPECT_EQ(ask(bus.connect(QStringLiteral("reader2"))).kind, PortalAnswer::Kind::noService)
        << "nothing on the bus provides the portal";
}

// The keys a desktop's trigger description names, as the program's own
// shortcut; none where the program could not give a shortcut those keys.
TEST(PortalTriggerDescription, NamesTheShortcutOfItsKeys)
{
    struct Case {
        const char* description;
        std::optional<GlobalShortcut> shortcut;
    };
    const Case cases[] = {
        {"Ctrl+Alt+C", GlobalShortcut::defaultShortcut()},
        {"Meta+Ctrl+K", GlobalShortcut{40, QStringLiteral("K"), true, true, false, false}},
        {"Ctrl+Alt+Space", GlobalShortcut{49, QStringLiteral("Space"), true, false, true, false}},
        {"Shift+Super+7", GlobalShortcut{26, QStringLiteral("7"), false, true, false, true}},
        {"ctrl+alt+x, Meta+X", GlobalShortcut{7, QStringLiteral("X"), true, false, true, false}},
        {"", std::nullopt},
        {"C", std::nullopt},
        {"Ctrl+Alt+F5", std::nullopt},
        {"Ctrl+Hyper+C", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcutDescribed(QString::fromLatin1(c.description)), c.shortcut) << c.description;
}

// A desktop that binds other keys than the ones asked for (Plasma keeps the
// ones its user chose in its settings): the grabber names them, and taking
// them as the program's shortcut asks the desktop for nothing more.
TEST_F(ShortcutsPortal, TheKeysTheDesktopBindsAreNamedAndTakingThemAsksNothing)
{
    fake->setTriggerDescription(QStringLiteral("Meta+Ctrl+K"));
    PortalHotKeyGrabber grabber(bus.connect(QStringLiteral("grabber")));
    std::vector<std::pair<bool, QString>> answers;
    grabber.setBindingHandler([&](bool bound, const QString& description) { answers.emplace_back(bound, description); });
    EXPECT_EQ(grabber.desktopShortcut(), std::nullopt);
    ASSERT_EQ(grabber.grab(GlobalShortcut::defaultShortcut()), HotKeyGrabResult::grabbed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 5000));
    EXPECT_EQ(answers.front(), std::make_pair(true, QStringLiteral("The desktop binds the capture shortcut to Meta+Ctrl+K.")));
    const GlobalShortcut superCtrlK{40, QStringLiteral("K"), true, true, false, false};
    EXPECT_EQ(grabber.desktopShortcut(), superCtrlK);

    ASSERT_EQ(grabber.grab(superCtrlK), HotKeyGrabResult::grabbed);
    grabber.release(GlobalShortcut::defaultShortcut());
    QTest::qWait(300);
    EXPECT_EQ(fake->bindings().size(), 1u);
    EXPECT_TRUE(fake->closedSessions().isEmpty());
    EXPECT_EQ(grabber.desktopShortcut(), superCtrlK);
    EXPECT_EQ(answers.size(), 1u);

    // Letting go of the keys now held ends the session.
    grabber.release(superCtrlK);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake->closedSessions().size() == 1; }, 5000));
}

} // namespace
} // namespace tt::platform
