#pragma once

#include "platform/wayland/sway_focus.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace tt::platform {

// KWin's account of the window with the keyboard: a small KWin script,
// loaded through KWin's scripting service, reports every activation to
// this object on the session bus. KWin knows the native windows that the
// accessibility bus never hears of (the foot terminal). Main thread only.
class KWinFocus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orlin.app.WindowFocus")

public:
    explicit KWinFocus(QDBusConnection bus, QObject* parent = nullptr);
    ~KWinFocus() override;

    // Whether KWin is on `bus`.
    static bool isRunning(const QDBusConnection& bus);
    // Loads and starts the script; false when KWin refused it.
    bool start();

    // The last activation KWin reported; none before the first.
    const std::optional<FocusedWindow>& focusedWindow() const { return focused_; }

public slots:
    // Called by the script: KWin's desktop file name or resource class, the
    // process and the X11 window id ("0" for a native window), as text.
    Q_SCRIPTABLE void windowActivated(const QString& applicationId, const QString& processId, const QString& windowId);

private:
    QDBusConnection bus_;
    QString scriptPath_;
    bool registered_ = false;
    bool loaded_ = false;
    std::optional<FocusedWindow> focused_;
};

} // namespace tt::platform
