/*
 * Builds the views that the program's windows host, the environments through which those views
 * reach the desktop, and the window that holds them. The environments are mostly callbacks;
 * programWindowContents stores them in factories, so a view is made only when its factory is
 * called with a parent. The callbacks refer to the clock, the desktop and the model without owning
 * them. HostWindow then holds one view at a time and can drop it when hidden.
 */
#include "app/shell/window_contents.h"

#include "app/account/account_gate_view.h"
#include "app/account/user_profile_view.h"
#include "app/focus/pomodoro_timer_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "app/settings/settings_view.h"
#include "app/shell/window_geometry.h"
#include "core/async/monotonic_clock.h"
#include "platform/desktop_platform.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tt::shell {

namespace {

// The build puts the program's shared files beside it
// ("../share/tacktrove/"), as an installation does; an installation
// elsewhere is found through the data folders.
QString sharedDataFile(const QString& fileName)
{
    // For a program in /usr/bin this tests /usr/bin/../share/tacktrove/ plus the file name, so a
    // copy beside the program wins over one in the data folders.
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral("../share/tacktrove/") + fileName));
    if (beside.isFile())
        return beside.absoluteFilePath();
    // The result is an empty string when no data folder has the file.
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("tacktrove/") + fileName);
}

// Blocks in the dialog's own event loop until the user answers; cancelling gives nullopt, not an
// empty path.
std::optional<QString> chooseFolderInDialog(const QString& title, const QString& startFolder)
{
    QFileDialog dialog(nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

void openLink(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

LibraryEnvironment programLibraryEnvironment(MonotonicClock& clock)
{
    LibraryEnvironment environment;
    environment.openURL = [](const QString& url) { openLink(QUrl(url)); };
    // A card of its own for every library view (one is made at each sign-in),
    // each with its own beat and sound output.
    environment.focusTimer = [&clock](QWidget* parent) {
        return new PomodoroTimerView(
            PomodoroTimerView::Dependencies{std::make_unique<SecondTicker>(), systemAudioEngineFactory(),
                                            systemAudioEngineFactory(), [&clock] { return clock.now(); }, {}},
            parent);
    };
    return environment;
}

SettingsEnvironment programSettingsEnvironment(platform::DesktopPlatform& desktop)
{
    SettingsEnvironment environment;
    environment.openURL = openLink;
    environment.chooseFolder = chooseFolderInDialog;
    environment.findAccessibilitySettings = [&desktop] { return desktop.findAccessibilitySettings(); };
    environment.startProgram = [&desktop](const platform::DesktopCommand& command) { desktop.startProgram(command); };
    environment.licencesFile = [] { return sharedDataFile(QStringLiteral("THIRD_PARTY_NOTICES.txt")); };
    environment.buildVersion = BuildVersion::current();
    // Asked when the settings are drawn: the desktop may still be answering now.
    environment.shortcutMechanism = [&desktop] { return desktop.shortcutMechanism(); };
    environment.captureCommand = [] { return captureCommand(QCoreApplication::applicationFilePath()); };
    environment.desktop = [&desktop] { return desktop.session().desktop; };
    // Made once, right here, whereas the lambdas above ask the desktop afresh on each call.
    environment.desktopShortcuts = desktop.makeDesktopShortcutSettings();
    return environment;
}

WindowContents programWindowContents(AppModel& model, SettingsEnvironment settingsEnvironment,
                                     LibraryEnvironment libraryEnvironment)
{
    // The factories copy this pointer, not the model, so the model must outlive them and their
    // views.
    AppModel* m = &model;
    WindowContents contents;
    // The inner lambda keeps its own copy of the environment, so it stays usable after this
    // factory has returned.
    contents.accountGate = [m, libraryEnvironment](QWidget* parent) {
        return new AccountGateView(
            *m,
            [m, libraryEnvironment](QWidget* libraryParent) {
                return LibraryBinding::makeBoundView(*m, libraryEnvironment, libraryParent);
            },
            parent);
    };
    contents.userProfile = [m](QWidget* parent) { return new UserProfileView(*m, parent); };
    contents.settings = [m, settingsEnvironment](std::optional<SettingsDestination> destination,
                                                 std::function<void()> restartOnboarding, QWidget* parent) {
        // The restart callback belongs to this one call and is moved on; the environment stays in
        // the lambda for the next settings view.
        return new SettingsView(*m, destination, std::move(restartOnboarding), settingsEnvironment, parent);
    };
    return contents;
}

HostWindow::HostWindow(const QString& title, QSize contentSize, QSize minimumSize, QWidget* parent)
    : SurfaceReleasing<QWidget>(parent, Qt::Window)
{
    setWindowTitle(title);
    // Closing must leave the object alive to be shown again, and closing the last such window must
    // not end the program.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(minimumSize);
    resize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Null is allowed and leaves the window empty.
void HostWindow::setContent(QWidget* content)
{
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        // Deletion waits for the event loop, so a view may be replaced from within one of its own
        // handlers; it is taken out of the layout and hidden first so that it does not show
        // meanwhile.
        content_->deleteLater();
    }
    content_ = content;
    // Adding it to the layout makes this window its parent, so the view is deleted with the window
    // at the latest.
    if (content_)
        layout()->addWidget(content_);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    // Accepting lets Qt go on to hide the window. A close() called by the program arrives here too
    // and also runs the callback.
    event->accept();
    QWidget::closeEvent(event);
    if (onClosed)
        onClosed();
}

void HostWindow::surfaceReleased()
{
    // After this content() is null, so the owner has to call setContent() before the next showing.
    if (dropContentWhenHidden)
        setContent(nullptr);
}

} // namespace tt::shell
