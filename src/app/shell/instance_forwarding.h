#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace tt::shell {

// The well-known name, object path and interface of the running instance
// on the session bus (the desktop's org.freedesktop.Application convention).
struct ApplicationBusAddress {
    QString service = QStringLiteral("com.orlin.app");
    QString path = QStringLiteral("/com/orlin/app");
};

// What a second start hands to the running instance: an action by name
// ("capture"), else its URL arguments, or a plain activation when it has
// none, with the launcher's startup or activation token.
struct ForwardRequest {
    QStringList urls;
    QString startupToken;
    QString action;
};

enum class ForwardOutcome {
    delivered,
    noAnswer, // nobody took the bus name in time
    failed,   // no session bus, or the running instance refused the call
};

// Hands the request over synchronously, without a Qt application object
// (a second start needs no display). Waits up to `waitForOwner` for the
// first instance to take its bus name, since it may be starting itself.
ForwardOutcome forwardToRunningInstance(const ForwardRequest& request, const ApplicationBusAddress& address,
                                        std::chrono::milliseconds waitForOwner, QString* failure);

} // namespace tt::shell
