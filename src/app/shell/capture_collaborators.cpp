/*
 * Adapters that pass the capture launcher's calls on to the model, the panel and the desktop
 * platform; they hold no capture state. The launcher asks the destination about sign-in and a
 * visible panel, has the source read the selection, then gives the prepared result to the
 * destination.
 */
#include "app/shell/capture_collaborators.h"

#include "app/capture/capture_panel_coordinator.h"
#include "app/model/app_model.h"
#include "core/selection/accessibility.h"
#include "platform/application_activating.h"
#include "platform/platform_selection_reader.h"
#include "platform/pointer_button_watcher.h"

namespace tt::shell {

ShellCaptureDestination::ShellCaptureDestination(AppModel& model, CapturePanelCoordinator& panel,
                                                 std::function<void()> showMainWindow)
    : model_(model), panel_(panel), showMainWindow_(std::move(showMainWindow))
{
}

bool ShellCaptureDestination::isSignedIn() const
{
    return model_.authenticationState().account().has_value();
}

void ShellCaptureDestination::requireSignIn()
{
    // Set before the window is asked for, so the reason is already in the model when it comes up.
    model_.setAuthenticationMessage(QStringLiteral("Sign in before capturing a record."));
    showMainWindow_();
}

bool ShellCaptureDestination::isPanelVisible() const
{
    // No panel yet counts as not visible, so the launcher goes on to read.
    return panel_.panel() && panel_.panel()->isVisible();
}

void ShellCaptureDestination::showPanel(const PreparedCapture& prepared)
{
    // Also reached with an empty PreparedCapture when the panel is already visible.
    panel_.show(prepared);
}

DesktopCaptureSource::DesktopCaptureSource(platform::PlatformSelectionReader& reader,
                                           platform::PointerButtonWatcher& pointer, ApplicationActivating* activator,
                                           AccessibilityTrust& trust,
                                           std::shared_ptr<const ax::Accessibility> accessibility,
                                           std::optional<selection::NativeWindowAccess> nativeWindows)
    : reader_(reader), pointer_(pointer), activator_(activator), trust_(trust), accessibility_(std::move(accessibility)),
      nativeWindows_(nativeWindows)
{
}

bool DesktopCaptureSource::activate(qint32 processIdentifier)
{
    // False without an activator; the launcher ignores the result and waits its delay regardless.
    return activator_ && activator_->activateApplication(processIdentifier);
}

QCoro::Task<SelectionOutcome> DesktopCaptureSource::readSelection(std::optional<selection::RunningApplication> from,
                                                                  std::optional<QPointF> slackAnchor)
{
    return reader_.readSelection(std::move(from), slackAnchor);
}

std::optional<QPointF> DesktopCaptureSource::pointerLocation() const
{
    return pointer_.pointerLocation();
}

bool DesktopCaptureSource::accessGranted() const
{
    return trust_.isTrusted();
}

bool DesktopCaptureSource::offersAccessibility(qint32 processIdentifier) const
{
    // The launcher runs this on a pool thread, so it must touch nothing but `accessibility_`. Any
    // answer counts, even an empty list of names.
    return accessibility_->applicationElement(processIdentifier)->attributeNames().has_value();
}

} // namespace tt::shell
