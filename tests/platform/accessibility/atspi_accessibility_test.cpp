/*
 * Reads a selection through AT-SPI with this process on both sides: it shows a focused line edit
 * and then asks the accessibility bus for its focused element, selected text and role. The reading
 * blocks, so it runs on a worker thread while the main thread answers the requests. Sessions that
 * lack a display, a bus or a bridge skip the test rather than fail it.
 */
#include "core/selection/element_access.h"
#include "core/selection/selected_text.h"
#include "platform/accessibility/atspi_accessibility.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <unistd.h>

namespace tt::platform {
namespace {

// Whether the session has an accessibility bus to talk to.
bool accessibilityBusReachable()
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        return false;
    }
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"));
    bus.setTimeout(3000);
    const QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
    // A valid reply with an empty address still means there is no bus to connect to.
    return address.isValid() && !address.value().isEmpty();
}

// Runs blocking AT-SPI work on another thread while this one keeps serving
// the accessibility requests it causes (this process is also the application read).
template <typename Work>
auto offMainThread(Work work)
{
    QFuture<std::invoke_result_t<Work>> future = QtConcurrent::run(std::move(work));
    QElapsedTimer timer;
    timer.start();
    // Waiting without processing events would leave the worker's requests unanswered, as this
    // thread owns the widget. The limit is 30 seconds, in slices of up to 20 ms.
    while (!future.isFinished() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(future.isFinished());
    // Late work is still waited for, because it may hold references to the caller's locals.
    future.waitForFinished();
    return future.result();
}

TEST(AtspiAccessibilityTest, ReadsTheSelectionOfAFocusedField)
{
    // Widgets cannot be created without a QApplication.
    if (!qApp) {
        GTEST_SKIP() << "DISPLAY is not set: no X server to test against";
    }
    if (!accessibilityBusReachable()) {
        GTEST_SKIP() << "no accessibility bus in this session";
    }
    QLineEdit field;
    field.setText(QStringLiteral("hello world"));
    field.setGeometry(50, 50, 300, 30);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setFocus();
    // Position 6 in "hello world" is the "w", and 5 characters from there make "world", the text
    // expected below.
    field.setSelection(6, 5);
    QTest::qWait(500); // let the bridge register with the registry

    AtspiAccessibility accessibility;
    if (!accessibility.isProcessTrusted()) {
        GTEST_SKIP() << "the accessibility registry does not answer";
    }
    const qint32 pid = static_cast<qint32>(getpid());
    // Carries plain values out of the worker, so the element handles are released inside the
    // lambda.
    struct Found {
        std::optional<QString> selected;
        std::optional<QString> role;
        bool hasFocus = false;
    };
    const Found found = offMainThread([&accessibility, pid] {
        Found result;
        const auto app = accessibility.applicationElement(pid);
        app->setMessagingTimeout(5);
        const auto focused = selection::elementAttribute(app, QStringLiteral("AXFocusedUIElement"));
        result.hasFocus = focused != nullptr;
        result.selected = selection::selectedText(app, focused);
        result.role = selection::stringAttribute(QStringLiteral("AXRole"), focused);
        return result;
    });
    if (!found.hasFocus) {
        GTEST_SKIP() << "this desktop's bridge exposes no focused element";
    }
    EXPECT_EQ(found.selected, QStringLiteral("world"));
    EXPECT_EQ(found.role, QStringLiteral("AXTextField"));
}

} // namespace
} // namespace tt::platform
