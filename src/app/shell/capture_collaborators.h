#pragma once

#include "app/shell/capture_launcher.h"

#include <functional>
#include <memory>

namespace tt {
class AccessibilityTrust;
class AppModel;
class ApplicationActivating;
class CapturePanelCoordinator;
namespace ax {
class Accessibility;
}
namespace platform {
class PlatformSelectionReader;
class PointerButtonWatcher;
} // namespace platform
} // namespace tt

namespace tt::shell {

// The program's capture destination: the account of the model, the main
// window for signing in, and the capture panel. The parts belong to the
// shell, which outlives the launcher holding this.
class ShellCaptureDestination final : public CaptureDestination {
public:
    ShellCaptureDestination(AppModel& model, CapturePanelCoordinator& panel, std::function<void()> showMainWindow);

    bool isSignedIn() const override;
    void requireSignIn() override;
    bool isPanelVisible() const override;
    void showPanel(const PreparedCapture& prepared) override;

private:
    AppModel& model_;
    CapturePanelCoordinator& panel_;
    std::function<void()> showMainWindow_;
};

// The program's capture source: the desktop platform's selection reader,
// pointer and activation, and its accessibility bus. `activator` may be
// none (a desktop that cannot bring another application forward).
class DesktopCaptureSource final : public CaptureSource {
public:
    DesktopCaptureSource(platform::PlatformSelectionReader& reader, platform::PointerButtonWatcher& pointer,
                         ApplicationActivating* activator, AccessibilityTrust& trust,
                         std::shared_ptr<const ax::Accessibility> accessibility,
                         std::optional<selection::NativeWindowAccess> nativeWindows);

    bool activate(qint32 processIdentifier) override;
    QCoro::Task<SelectionOutcome> readSelection(std::optional<selection::RunningApplication> from,
                                                std::optional<QPointF> slackAnchor) override;
    std::optional<QPointF> pointerLocation() const override;
    bool accessGranted() const override;
    bool offersAccessibility(qint32 processIdentifier) const override;
    std::optional<selection::NativeWindowAccess> nativeWindowAccess() const override { return nativeWindows_; }

private:
    platform::PlatformSelectionReader& reader_;
    platform::PointerButtonWatcher& pointer_;
    ApplicationActivating* activator_;
    AccessibilityTrust& trust_;
    std::shared_ptr<const ax::Accessibility> accessibility_;
    std::optional<selection::NativeWindowAccess> nativeWindows_;
};

} // namespace tt::shell
