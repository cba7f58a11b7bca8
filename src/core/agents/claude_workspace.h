#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tt {

// What the Claude hand-off asks of the desktop: where an application is
// installed, which of its processes runs, bringing it forward, and opening
// links. The production implementation lives with the application (URL
// opening goes through QDesktopServices there); tests record the calls.
class ClaudeWorkspace {
public:
    virtual ~ClaudeWorkspace() = default;

    // The installed application with this identifier (its launcher file),
    // or nothing when it is not installed.
    virtual std::optional<QString> applicationPath(const QString& bundleIdentifier) = 0;
    // The process of the first running application with this identifier.
    virtual std::optional<qint64> runningProcess(const QString& bundleIdentifier) = 0;
    // Whether the process was started with its pages' accessibility on, so
    // that what they show can be read from the accessibility bus.
    virtual bool startedWithAccessibility(qint64 processIdentifier) = 0;
    // Ends the process; true once it is gone.
    virtual QCoro::Task<bool> quit(qint64 processIdentifier) = 0;
    virtual void activate(qint64 processIdentifier) = 0;
    // Whether the system accepted the link.
    virtual bool openURL(const QString& url) = 0;
    // Opens the link with the given application, started with its pages'
    // accessibility on when it is not running yet; true once it was opened.
    virtual QCoro::Task<bool> openURLWithApplication(QString url, QString applicationPath) = 0;
    // Starts the application itself, its pages' accessibility on; the
    // outcome is not reported.
    virtual void openApplication(QString applicationPath) = 0;

protected:
    ClaudeWorkspace() = default;
    ClaudeWorkspace(const ClaudeWorkspace&) = default;
    ClaudeWorkspace& operator=(const ClaudeWorkspace&) = default;
};

} // namespace tt
