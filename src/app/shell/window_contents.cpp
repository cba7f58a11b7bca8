#include "app/shell/window_contents.h"

#include "app/account/account_gate_view.h"
#include "app/account/user_profile_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "app/settings/settings_view.h"
#include "app/shell/window_geometry.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tt::shell {

WindowContents programWindowContents(AppModel& model, SettingsEnvironment settingsEnvironment)
{
    AppModel* m = &model;
    WindowContents contents;
    contents.accountGate = [m](QWidget* parent) {
        return new AccountGateView(
            *m, [m](QWidget* libraryParent) { return LibraryBinding::makeBoundView(*m, libraryParent); }, parent);
    };
    contents.userProfile = [m](QWidget* parent) { return new UserProfileView(*m, parent); };
    contents.settings = [m, settingsEnvironment](std::optional<SettingsDestination> destination,
                                                 std::function<void()> restartOnboarding, QWidget* parent) {
        return new SettingsView(*m, destination, std::move(restartOnboarding), settingsEnvironment, parent);
    };
    return contents;
}

HostWindow::HostWindow(const QString& title, QSize contentSize, QSize minimumSize, QWidget* parent)
    : SurfaceReleasing<QWidget>(parent, Qt::Window)
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(minimumSize);
    resize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void HostWindow::setContent(QWidget* content)
{
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content_)
        layout()->addWidget(content_);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    QWidget::closeEvent(event);
    if (onClosed)
        onClosed();
}

void HostWindow::surfaceReleased()
{
    if (dropContentWhenHidden)
        setContent(nullptr);
}

} // namespace tt::shell
