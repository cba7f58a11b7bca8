#pragma once

#include "app/shell/slack_anchor_tracker.h"
#include "core/models/capture_preparation.h"
#include "core/selection/platform_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <chrono>
#include <memory>
#include <optional>

namespace tt::shell {

// The application's side of a capture: whether one may begin, and the
// panel it ends in. The program's own is ShellCaptureDestination.
class CaptureDestination {
public:
    virtual ~CaptureDestination() = default;

    virtual bool isSignedIn() const = 0;
    // Signed out: tells the sign-in form why and puts the main window in front.
    virtual void requireSignIn() = 0;
    virtual bool isPanelVisible() const = 0;
    // Shows a prepared capture; a visible panel is only brought forward.
    virtual void showPanel(const PreparedCapture& prepared) = 0;

protected:
    CaptureDestination() = default;
    CaptureDestination(const CaptureDestination&) = default;
    CaptureDestination& operator=(const CaptureDestination&) = default;
};

// The desktop's side: the application a selection is read from. The
// program's own is DesktopCaptureSource.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Brings another application to the front by its process.
    virtual bool activate(qint32 processIdentifier) = 0;
    virtual QCoro::Task<SelectionOutcome> readSelection(std::optional<selection::RunningApplication> from,
                                                        std::optional<QPointF> slackAnchor) = 0;
    // The pointer position at this moment, none when it cannot be read.
    virtual std::optional<QPointF> pointerLocation() const = 0;
    // Whether the user let TackTrove read other applications.
    virtual bool accessGranted() const = 0;
    // Whether an application is on the accessibility bus: a blocking
    // question, asked off the main thread once a capture came up empty.
    virtual bool offersAccessibility(qint32 processIdentifier) const = 0;
    // What the desktop tells of native Wayland windows off that bus; none
    // on X11.
    virtual std::optional<selection::NativeWindowAccess> nativeWindowAccess() const = 0;

protected:
    CaptureSource() = default;
    CaptureSource(const CaptureSource&) = default;
    CaptureSource& operator=(const CaptureSource&) = default;
};

// Turns a request to capture (the global shortcut, the "Trove It" command,
// the tour's capture step) into a filled capture panel. The source is the
// application in front, or, when TackTrove itself is in front, the last
// other application that was, which is brought back first. Main thread only.
class CaptureLauncher final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<CaptureDestination> destination;
        std::shared_ptr<CaptureSource> source;
        const selection::FrontmostApplication* frontmost = nullptr;
        // Waits, and times the reading for the capture log.
        MonotonicClock* sleeper = nullptr;
        qint32 ownProcess = 0;
    };

    // How long the source application is given to come back to the front.
    static constexpr std::chrono::milliseconds kReactivationDelay{180};

    explicit CaptureLauncher(Services services, QObject* parent = nullptr);

    // The global shortcut: the pointer is read now, the capture starts on
    // the next turn of the event loop.
    void shortcutPressed();
    void beginCapture(std::optional<QPointF> slackAnchor);

    // The window manager's active application changed.
    void applicationActivated(const std::optional<selection::RunningApplication>& application);
    // A primary-button press or release anywhere, with whether Slack was in
    // front at that moment.
    void primaryButton(bool pressed, std::optional<QPointF> point, bool isSlackActive);

    const std::optional<selection::RunningApplication>& lastExternalApplication() const { return lastExternal_; }
    const SlackAnchorTracker& slack() const { return slack_; }
    bool isPreparing() const { return preparing_; }

private:
    bool isOwn(const std::optional<selection::RunningApplication>& application) const;
    static QCoro::Task<void> prepareAndShow(QPointer<CaptureLauncher> self,
                                            std::optional<selection::RunningApplication> source,
                                            bool reactivateSource, std::optional<QPointF> anchor);

    Services services_;
    std::optional<selection::RunningApplication> lastExternal_;
    SlackAnchorTracker slack_;
    bool preparing_ = false;
};

} // namespace tt::shell
