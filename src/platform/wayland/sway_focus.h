#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace tt::platform {

// The window with the keyboard as the compositor itself tells it, where it
// does: what neither the X server (blind to native windows) nor the
// accessibility bus (deaf to programs that offer nothing to it, such as
// the foot terminal) can say.
struct FocusedWindow {
    // The Wayland application id ("foot"); empty where the compositor has
    // none.
    QString applicationId;
    qint64 processId = 0;
    // A native Wayland window; false for an XWayland one.
    bool native = true;

    bool operator==(const FocusedWindow&) const = default;
};

// One request (`type`, `payload`) over an i3-compatible IPC socket; the
// answer's body, or none where the compositor did not answer whole within
// `timeout` at each step.
std::optional<QByteArray> swayRequest(const QString& socketPath, quint32 type, const QByteArray& payload,
                                      std::chrono::seconds timeout);

// sway's (and i3-compatible compositors') account, over its IPC socket
// (SWAYSOCK): the focused node of its tree. Asked only when a capture
// starts; a compositor that does not answer within a second is taken as
// telling nothing.
class SwayFocus {
public:
    explicit SwayFocus(QString socketPath);

    // From the session's SWAYSOCK; none outside sway.
    static std::optional<SwayFocus> fromEnvironment();

    std::optional<FocusedWindow> focusedWindow() const;

    // The focused window in a GET_TREE answer.
    static std::optional<FocusedWindow> focusedIn(const QByteArray& tree);

private:
    QString socketPath_;
};

} // namespace tt::platform
