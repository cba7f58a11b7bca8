#include "app/shell/window_contents.h"

#include "app/settings/settings_view.h"
#include "app/shell/window_geometry.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tt::shell {

decltype(WindowContents::settings) settingsViewFactory(AppModel& model)
{
    AppModel* m = &model;
    return [m](std::optional<SettingsDestination> destination, std::function<void()> restartOnboarding,
               QWidget* parent) { return new SettingsView(*m, destination, std::move(restartOnboarding), {}, parent); };
}

HostWindow::HostWindow(const QString& title, QSize contentSize, QSize minimumSize, QWidget* parent)
    : QWidget(parent, Qt::Window)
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
    releaseFreedMemory();
}

} // namespace tt::shell
