#include "app/shell/main_window_coordinator.h"

#include "app/model/app_model.h"
#include "app/shell/window_geometry.h"

#include <QCloseEvent>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

namespace tt::shell {

namespace {

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(std::function<bool()> trayAvailable) : trayAvailable_(std::move(trayAvailable)) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Without a tray nothing could bring a hidden window back.
        if (trayAvailable_ && !trayAvailable_()) {
            event->ignore();
            showMinimized();
            return;
        }
        QMainWindow::closeEvent(event);
        releaseFreedMemory();
    }

private:
    std::function<bool()> trayAvailable_;
};

} // namespace

MainWindowCoordinator::MainWindowCoordinator(AppModel& model, std::function<QWidget*(QWidget* parent)> content,
                                             ShellCommands commands, std::function<bool()> trayAvailable,
                                             QObject* parent)
    : QObject(parent),
      model_(model),
      content_(std::move(content)),
      commands_(std::move(commands)),
      trayAvailable_(std::move(trayAvailable))
{
    // The state at subscription is the baseline; only changes resize.
    signedIn_ = isSignedIn();
    connect(&model_, &AppModel::changed, this, &MainWindowCoordinator::modelChanged);
}

MainWindowCoordinator::~MainWindowCoordinator() = default;

bool MainWindowCoordinator::isSignedIn() const
{
    return model_.authenticationState().account().has_value();
}

void MainWindowCoordinator::modelChanged()
{
    const bool signedIn = isSignedIn();
    if (signedIn == signedIn_)
        return;
    signedIn_ = signedIn;
    apply(model_.presentationMode() == OrlinPresentationMode::maximum ? OrlinPresentationMode::maximum
                                                                        : OrlinPresentationMode::medium);
}

QMainWindow& MainWindowCoordinator::window()
{
    if (!window_) {
        window_ = std::make_unique<MainWindow>(trayAvailable_);
        window_->setObjectName(QStringLiteral("MainWindow"));
        window_->setWindowTitle(QStringLiteral("TackTrove — Your Work, in Sync"));
        window_->setAttribute(Qt::WA_QuitOnClose, false);
        fillMenuBar(*window_->menuBar(), commands_);
        if (content_)
            window_->setCentralWidget(content_(window_.get()));
        window_->resize(460, 720);
        window_->setMinimumSize(420, 520);
        centreOnScreen(*window_);
        window_->installEventFilter(this);
    }
    return *window_;
}

void MainWindowCoordinator::apply(OrlinPresentationMode mode)
{
    QMainWindow& main = window();
    const QScreen* screen = main.screen() ? main.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const WindowGeometry geometry = mainWindowGeometry(screen->availableGeometry(), mode, isSignedIn());
    // The place is the whole window's, title bar included: the client area
    // is what remains inside the window manager's frame (known once shown).
    const QSize decoration = main.frameGeometry().size() - main.geometry().size();
    appliedDecoration_ = decoration;
    appliedMode_ = mode;
    main.setMinimumSize(geometry.minimumSize);
    main.resize(geometry.frame.size() - decoration);
    main.move(geometry.frame.topLeft());
}

bool MainWindowCoordinator::eventFilter(QObject* watched, QEvent* event)
{
    // The window manager's frame arrives some time after the first showing,
    // with a move of the window; the place is then applied again, now with
    // the frame known, so that the whole window has the intended size.
    if (window_ && watched == window_.get() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const QSize decoration = window_->frameGeometry().size() - window_->geometry().size();
        if (decoration != appliedDecoration_)
            apply(appliedMode_);
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowCoordinator::show(OrlinPresentationMode mode)
{
    apply(mode);
    bringToFront(window());
    QPointer<MainWindowCoordinator> self(this);
    QTimer::singleShot(0, this, [self, mode] {
        if (!self || !self->window_)
            return;
        // The first showing learns the frame's size only now.
        const QSize decoration = self->window_->frameGeometry().size() - self->window_->geometry().size();
        if (decoration != self->appliedDecoration_)
            self->apply(mode);
        scrollWideContentToLeadingEdge(self->window_->centralWidget());
    });
    QCoro::connect(model_.loadLibrary(), this, [] {});
}

void MainWindowCoordinator::hide()
{
    if (window_)
        window_->hide();
}

} // namespace tt::shell
