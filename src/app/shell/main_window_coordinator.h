#pragma once

#include "app/model/app_model_support.h"
#include "app/shell/shell_commands.h"
#include "app/shell/window_contents.h"

#include <QObject>
#include <QPointer>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;

namespace tt {
class AppModel;
}

namespace tt::shell {

// What the main window says, the first time it is closed, on a desktop
// without a tray; `shortcut` is the capture shortcut's name, if any.
QString traylessNoticeText(const QString& shortcut);

inline constexpr const char* kMainFrameKey = "TackTroveMainWindow";
inline constexpr const char* kMainMaximizedKey = "TackTroveMainWindowMaximized";

// Owns the main window: "TackTrove — Your Work, in Sync", with the
// application's menus and the account gate as its content. Built on first
// use, never destroyed; closing hides it. When the desktop has no tray to
// bring it back from, the first close keeps it and says in the window how to
// bring it back and how to quit. Its size follows the sign-in state at once,
// visible or not. Signed in, it comes back where the user left it, in this
// run and the next, as far as that is on one of the screens there are now.
// The keys under which the place is kept: kMainFrameKey and kMainMaximizedKey.
class MainWindowCoordinator final : public QObject {
    Q_OBJECT
public:
    MainWindowCoordinator(AppModel& model, std::function<QWidget*(QWidget* parent)> content, ShellCommands commands,
                          std::function<bool()> trayAvailable, QObject* parent = nullptr);
    ~MainWindowCoordinator() override;

    // Places the window for `mode`, brings it to the front and loads the library.
    void show(OrlinPresentationMode mode);
    void hide();

    // The window, built now if needed.
    QMainWindow& window();
    bool isBuilt() const { return window_ != nullptr; }

private:
    void apply(OrlinPresentationMode mode);
    void frameMayHaveChanged();
    // Keeps where the user has the signed-in window now.
    void keepPlace();
    void modelChanged();
    bool isSignedIn() const;

    AppModel& model_;
    std::function<QWidget*(QWidget*)> content_;
    ShellCommands commands_;
    std::function<bool()> trayAvailable_;
    std::unique_ptr<QMainWindow> window_;
    bool signedIn_ = false;
    QMargins appliedDecoration_;
    // Looks for the frame of a newly shown window (see show).
    // The mode of a showing still waiting for the window manager's frame.
    std::optional<OrlinPresentationMode> awaitingFrame_;
    // Where the user left the signed-in window, kept between runs.
    std::optional<QRect> savedFrame_;
    bool savedMaximized_ = false;
};

} // namespace tt::shell
