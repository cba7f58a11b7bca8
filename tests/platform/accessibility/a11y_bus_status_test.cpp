/*
 * Checks A11yBusStatus against the real session bus. One test switches the flag and compares what
 * the class reports with a separate D-Bus read, then puts the user's value back; the other checks
 * that a missing service or connection gives an empty answer quickly.
 */
#include "platform/accessibility/a11y_bus_status.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace tt::platform {
namespace {

// Whether the session bus can start the accessibility bus launcher.
bool launcherAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Must come first: without a connection, interface() returns null.
    if (!bus.isConnected()) {
        return false;
    }
    // Activatable names include services that are not running yet, which is enough because a call
    // to the name starts them.
    const QDBusReply<QStringList> names = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return names.isValid() && names.value().contains(QStringLiteral("org.a11y.Bus"));
}

// Reads the property the way any other program on the desktop would.
std::optional<bool> flagAsOthersSeeIt()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    // Properties.Get wraps the value in a D-Bus variant, hence the two steps to reach the bool.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

TEST(A11yBusStatusTest, SwitchesTheDesktopFlagBothWays)
{
    if (!launcherAvailable()) {
        GTEST_SKIP() << "no session bus with the accessibility bus launcher (at-spi2-core)";
    }
    A11yBusStatus status;
    const std::optional<bool> original = status.isEnabled();
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(original, flagAsOthersSeeIt());

    // Three steps cover a change in both directions whichever value the desktop started with.
    for (const bool value : {true, false, true}) {
        EXPECT_TRUE(status.setEnabled(value));
        EXPECT_EQ(status.isEnabled(), value);
        EXPECT_EQ(flagAsOthersSeeIt(), value);
    }
    // EXPECT failures in the loop do not end the test, so the original value is still restored.
    EXPECT_TRUE(status.setEnabled(*original));
}

TEST(A11yBusStatusTest, NoServiceAnswersNothingAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    if (QDBusConnection::sessionBus().isConnected()) {
        A11yBusStatus missing(QDBusConnection::sessionBus(), QStringLiteral("org.example.TackTrove.NoSuchService"));
        // Tests for an empty optional: an answer of "disabled" would hold a value and fail here.
        EXPECT_FALSE(missing.isEnabled());
        EXPECT_FALSE(missing.setEnabled(true));
    }
    A11yBusStatus unconnected(QDBusConnection(QStringLiteral("tt-not-connected")));
    EXPECT_FALSE(unconnected.isEnabled());
    EXPECT_FALSE(unconnected.setEnabled(true));
    // The calls together must take less than one timeout, so none may have waited it out.
    EXPECT_LT(timer.elapsed(), A11yBusStatus::kDefaultTimeoutMs);
}

} // namespace
} // namespace tt::platform
