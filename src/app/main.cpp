/*
 * Starts the program, or passes the request to an instance that is already running. The instance
 * lock decides which: a start that gets it, at once or by taking over from a silent holder, goes
 * on to build the application and its shell, and the others exit early. Process-wide settings come
 * before the application object, and the shell is finished after the event loop ends.
 */
#include "app/shell/application_shell.h"
#include "app/shell/instance_forwarding.h"
#include "app/shell/instance_lock.h"
#include "app/shell/launch.h"
#include "core/persistence/heap_memory.h"
#include "platform/accessibility/atspi_accessibility.h"

#include <QApplication>

#include <cstdio>

using namespace tt::shell;

namespace {

void printLine(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// `main` goes on only after `tookOver`; `delivered` exits with 0 and `failed` with 1.
enum class HandOver { delivered, tookOver, failed };

// Another instance holds the lock: it gets this start's request. A holder
// that never answers on the session bus is taken over instead.
HandOver handOver(InstanceLock& lock, const LaunchArguments& arguments)
{
    QString failure;
    // Waits up to ten seconds for the running instance. `failure` is used only in the last message
    // below.
    const ForwardOutcome outcome = forwardToRunningInstance(arguments.forwardRequest(), ApplicationBusAddress{},
                                                            std::chrono::seconds(10), &failure);
    if (outcome == ForwardOutcome::delivered) {
        printLine(QStringLiteral("Another TackTrove instance is already running; it was asked to open."));
        return HandOver::delivered;
    }
    // Only silence leads to a takeover. After other outcomes the holder keeps its lock, and this
    // start reports why it ends.
    if (outcome == ForwardOutcome::noAnswer && lock.state() == InstanceLock::State::heldElsewhere)
        lock = InstanceLock::takeOver(lock.path());
    if (lock.isHeld())
        return HandOver::tookOver;
    if (lock.state() == InstanceLock::State::unavailable)
        printLine(QStringLiteral("TackTrove cannot take its instance lock (%1).").arg(lock.failure()));
    else
        printLine(QStringLiteral("Another TackTrove instance is already running, and it could not be reached: %1")
                      .arg(failure));
    return HandOver::failed;
}

} // namespace

int main(int argc, char** argv)
{
    // The role is decided before any Qt application object exists: a second
    // start only hands over its request and needs neither display nor widgets.
    const LaunchArguments arguments = LaunchArguments::parse(argc, argv);
    InstanceLock lock = InstanceLock::acquire(InstanceLock::defaultPath());
    if (!lock.isHeld()) {
        const HandOver handedOver = handOver(lock, arguments);
        if (handedOver != HandOver::tookOver)
            return handedOver == HandOver::delivered ? 0 : 1;
    }

    if (const auto missing = missingDisplay()) {
        printLine(*missing);
        return 1;
    }
    // These calls prepare the process and must stay ahead of `QApplication`, which chooses and
    // loads its platform plugin while it is constructed.
    preferX11Platform();
    tt::keepFreedMemoryReturnable();
    tt::platform::AtspiAccessibility::prepareProcess();
    QApplication application(argc, argv);
    configureApplication(application);
    quitOnTerminationSignals(application);
    // The lock moves into the shell, so `lock` must not be used after this line.
    ApplicationShell shell(std::move(lock), arguments.urls, arguments.capture);
    shell.start();
    const int code = application.exec();
    // Runs after the event loop has returned but while the application object still exists.
    shell.finish();
    return code;
}
