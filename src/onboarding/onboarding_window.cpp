#include "onboarding/onboarding_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tt {

OnboardingWindow::OnboardingWindow(OnboardingGate gate, std::function<void(OnboardingStep::Action)> perform,
                                   OnboardingViewEnvironment environment, QWidget* parent)
    : SurfaceReleasing<QWidget>(parent, Qt::Window),
      gate_(std::move(gate)),
      perform_(std::move(perform)),
      environment_(std::move(environment))
{
    setWindowTitle(gate_.configuration().productName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Escape ends the tour as the window's close button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    replaceView();
}

void OnboardingWindow::replaceView()
{
    OnboardingActions actions;
    actions.perform = [this](OnboardingStep::Action action) {
        if (perform_)
            perform_(action);
    };
    // Finishing and skipping end the tour alike.
    actions.completed = [this] { endTour(); };
    actions.skipped = [this] { endTour(); };

    auto* fresh = new OnboardingView(gate_.configuration(), std::move(actions), environment_, this);
    if (view_) {
        layout()->replaceWidget(view_, fresh);
        view_->hide();
        view_->deleteLater();
    } else {
        layout()->addWidget(fresh);
    }
    view_ = fresh;
    view_->setFocus();
}

void OnboardingWindow::present()
{
    if (!view_)
        replaceView();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The whole step where the screen has room; never taller or wider
        // than its free area (less room for the window manager's frame),
        // where the step scrolls instead.
        const QRect available = screen->availableGeometry();
        const QSize room = available.size() - QSize(32, 64);
        setMinimumSize(minimumSizeHint().boundedTo(room));
        const QSize size = sizeHint().expandedTo(QSize(680, 580)).boundedTo(room).expandedTo(minimumSize());
        resize(size);
        move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    show();
    raise();
    activateWindow();
}

void OnboardingWindow::restart()
{
    gate_.reset();
    replaceView();
    present();
}

void OnboardingWindow::endTour()
{
    if (!running_)
        return;
    running_ = false;
    gate_.complete();
    hide();
    if (ended_)
        ended_();
}

void OnboardingWindow::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        running_ = true;
    QWidget::showEvent(event);
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    endTour();
    event->accept();
}

void OnboardingWindow::surfaceReleased()
{
    // The tour's pictures and demos are kept for nobody once it is put away:
    // a tour put away has ended, and a later showing is a new tour from its
    // first step.
    if (!view_)
        return;
    layout()->removeWidget(view_);
    view_->hide();
    view_->deleteLater();
    view_ = nullptr;
}

} // namespace tt
