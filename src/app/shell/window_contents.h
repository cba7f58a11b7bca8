#pragma once

#include "app/library/library_view.h"
#include "app/settings/settings_destination.h"
#include "app/settings/settings_environment.h"

#include "ui/surface_releasing.h"

#include <QWidget>
#include <functional>
#include <optional>

class QUrl;

namespace tt {
class AppModel;
class MonotonicClock;
namespace platform {
class DesktopPlatform;
}
} // namespace tt

namespace tt::shell {

// The views the window coordinators host. The coordinators own the windows
// (size, placement, closing); a view only fills one. Each factory makes a
// fresh view parented to the window it is given.
struct WindowContents {
    // The main window's content: the sign-in prompt while signed out, the
    // library while signed in.
    std::function<QWidget*(QWidget* parent)> accountGate;
    std::function<QWidget*(QWidget* parent)> userProfile;
    // `restartOnboarding` is for the view's "restart the tour" action.
    std::function<QWidget*(std::optional<SettingsDestination> destination, std::function<void()> restartOnboarding,
                           QWidget* parent)>
        settings;
};

// The desktop as the program's settings window sees it, all of it from
// `desktop` (which must outlive what is returned) but for what Qt does for
// any desktop: links open in their handler, folders are chosen in Qt's
// folder dialog, the licences file is the one installed beside the program.
SettingsEnvironment programSettingsEnvironment(platform::DesktopPlatform& desktop);

// The program's one way to open a link: in the desktop's handler for it.
void openLink(const QUrl& url);

// What the program hands the library view: links open through openLink,
// and the focus timer counts on `clock` (which must outlive the views),
// beats every second and sounds through the default audio output.
LibraryEnvironment programLibraryEnvironment(MonotonicClock& clock);

// The program's views over its model: the account gate with the library,
// the user profile and the settings view.
// `settingsEnvironment` is the desktop as the settings window sees it,
// `libraryEnvironment` what the library view is handed.
WindowContents programWindowContents(AppModel& model, SettingsEnvironment settingsEnvironment,
                                     LibraryEnvironment libraryEnvironment);

// A top-level window that hosts one view and only hides when closed (its
// surface goes back to the window system until it is shown again); the
// coordinators keep it for the life of the process.
class HostWindow final : public SurfaceReleasing<QWidget> {
    Q_OBJECT
public:
    HostWindow(const QString& title, QSize contentSize, QSize minimumSize, QWidget* parent = nullptr);

    // Replaces the hosted view (the old one is deleted).
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Called when the user closes the window, after it was hidden.
    std::function<void()> onClosed;
    // The hosted view goes when the window is hidden (its owner makes a new
    // one for the next showing).
    bool dropContentWhenHidden = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void surfaceReleased() override;

private:
    QWidget* content_ = nullptr;
};

} // namespace tt::shell
