#include "app/shell/window_contents.h"

#include "app/shell/window_geometry.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tt::shell {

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
