#pragma once

#include "platform/wayland/sway_focus.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tt::platform {

// KWin's account of the window with the keyboard: a small KWin script,
// loaded through KWin's scripting service, reports every activation to
// this object on the session bus. KWin knows the native windows that the
// accessibility bus never hears of (the foot terminal). The same script
// gives the keyboard back to a window when asked: its report of the next
// activation is answered with the process whose window should have it.
// Main thread only.
class KWinFocus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orlin.app.WindowFocus")

public:
    explicit KWinFocus(QDBusConnection bus, QObject* parent = nullptr);
    ~KWinFocus() override;

    // Whether KWin is on `bus`.
    static bool isRunning(const QDBusConnection& bus);
    // Loads and starts the script; false when KWin refused it. A script
    // left by a run that ended without unloading it is unloaded first and
    // its file removed.
    bool start();

    // The last activation KWin reported; none before the first.
    const std::optional<FocusedWindow>& focusedWindow() const { return focused_; }
    // The process of that window, asked from any thread (a listener on a
    // thread of its own); it outlives this object and then tells nothing.
    std::function<std::optional<qint64>()> focusedProcessFromAnyThread() const;

    // Has KWin give a window of `processId` the keyboard at the next
    // activation it reports (hiding the window in front makes one), within
    // a few seconds; false when the script is not running or there is no
    // such process.
    bool activate(qint64 processId);

public slots:
    // Called by the script: KWin's desktop file name or resource class, the
    // process and the X11 window id ("0" for a native window), as text.
    // Answers the process whose window the script should activate instead,
    // or "0".
    Q_SCRIPTABLE QString windowActivated(const QString& applicationId, const QString& processId,
                                         const QString& windowId);

private:
    bool writeScript();
    void removeScript();

    QDBusConnection bus_;
    QString scriptPath_;
    // The folder made for this run, where the script is not in the user's
    // runtime folder.
    QString ownFolder_;
    bool registered_ = false;
    bool loaded_ = false;
    std::optional<FocusedWindow> focused_;
    struct SharedProcess {
        std::mutex mutex;
        std::optional<qint64> process;
    };
    std::shared_ptr<SharedProcess> sharedProcess_ = std::make_shared<SharedProcess>();
    qint64 giveBackTo_ = 0;
    QDeadlineTimer giveBackUntil_; // The system's own: awaited within a blocking call's deadline.
};

} // namespace tt::platform
