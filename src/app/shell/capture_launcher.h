#pragma once

#include "app/shell/slack_anchor_tracker.h"
#include "core/models/capture_preparation.h"
#include "core/selection/platform_services.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <chrono>
#include <functional>
#include <optional>

namespace tt::shell {

// Turns a request to capture (the global shortcut, the "Trove It" command,
// the tour's capture step) into a filled capture panel. The source is the
// application in front, or, when TackTrove itself is in front, the last
// other application that was, which is brought back first. Main thread only.
class CaptureLauncher final : public QObject {
    Q_OBJECT
public:
    using ReadSelection = std::function<QCoro::Task<SelectionOutcome>(std::optional<selection::RunningApplication> from,
                                                                      std::optional<QPointF> slackAnchor)>;
    struct Services {
        std::function<bool()> isSignedIn;
        // Signed out: tells the sign-in form why and puts the main window in front.
        std::function<void()> requireSignIn;
        const selection::FrontmostApplication* frontmost = nullptr;
        // Brings another application to the front by its process.
        std::function<bool(qint32 processIdentifier)> activate;
        // Waits, and times the reading for the capture log.
        MonotonicClock* sleeper = nullptr;
        ReadSelection readSelection;
        std::function<bool()> isPanelVisible;
        // Shows a prepared capture; a visible panel is only brought forward.
        std::function<void(const PreparedCapture&)> showPanel;
        // The pointer position at this moment, none when it cannot be read.
        std::function<std::optional<QPointF>()> pointerLocation;
        qint32 ownProcess = 0;
        // Whether an application is on the accessibility bus: a blocking
        // question, asked off the main thread once a capture came up empty.
        std::function<bool(qint32 processIdentifier)> offersAccessibility;
        std::function<bool()> accessGranted;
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
