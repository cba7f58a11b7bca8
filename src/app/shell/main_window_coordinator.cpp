#include "app/shell/main_window_coordinator.h"

#include "app/model/app_model.h"
#include "app/shell/window_geometry.h"
#include "core/async/detached_task.h"
#include "ui/surface_releasing.h"

#include <QCloseEvent>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

namespace tt::shell {

QString traylessNoticeText(const QString& shortcut)
{
    const QString bringBack = shortcut.isEmpty()
                                  ? QStringLiteral("start TackTrove again")
                                  : QStringLiteral("start TackTrove again, or press %1 to capture").arg(shortcut);
    return QStringLiteral("This desktop has no tray, so TackTrove keeps running without a window once you close "
                          "this one. To bring it back, %1. To quit, choose Quit TackTrove in the TackTrove menu or "
                          "press Ctrl+Q. Close the window again to hide it.")
        .arg(bringBack);
}

namespace {

class MainWindow final : public SurfaceReleasing<QMainWindow> {
public:
    MainWindow(std::function<bool()> trayAvailable, std::function<QString()> shortcutName,
               std::function<void()> geometryChanged)
        : trayAvailable_(std::move(trayAvailable)),
          shortcutName_(std::move(shortcutName)),
          geometryChanged_(std::move(geometryChanged))
    {
    }

protected:
    // The window manager's frame arrives with a move or a resize, some turns
    // after the window is shown.
    void moveEvent(QMoveEvent* event) override
    {
        QMainWindow::moveEvent(event);
        geometryChanged_();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QMainWindow::resizeEvent(event);
        geometryChanged_();
    }

    void closeEvent(QCloseEvent* event) override
    {
        // Without a tray nothing shows that the program still runs once its
        // window is gone: the first close says, in the window, how to bring
        // it back and how to quit; closing again hides it. Minimising instead
        // would not do: some compositors ignore it, and a quit that closes
        // windows first would be cancelled by it.
        if (trayAvailable_ && !trayAvailable_() && !noticeShown_) {
            event->ignore();
            showTraylessNotice();
            return;
        }
        QMainWindow::closeEvent(event);
    }

private:

    void showTraylessNotice()
    {
        noticeShown_ = true;
        auto* bar = new QToolBar(this);
        bar->setObjectName(QStringLiteral("TraylessNotice"));
        bar->setMovable(false);
        bar->setFloatable(false);
        auto* text = new QLabel(traylessNoticeText(shortcutName_ ? shortcutName_() : QString()), bar);
        text->setObjectName(QStringLiteral("TraylessNoticeText"));
        text->setWordWrap(true);
        text->setContentsMargins(8, 6, 8, 6);
        bar->addWidget(text);
        addToolBar(Qt::TopToolBarArea, bar);
    }

    std::function<bool()> trayAvailable_;
    std::function<QString()> shortcutName_;
    std::function<void()> geometryChanged_;
    bool noticeShown_ = false;
};

// The window manager's frame around the window. A shown window asks its
// platform window, which reads the frame's extent when the window manager
// sets it: the widget's own copy changes only with a move or resize, and
// the extent may come after the last of those.
QMargins decorationOf(const QWidget& window)
{
    if (const QWindow* handle = window.windowHandle(); handle && window.isVisible())
        return handle->frameMargins();
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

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
    const QSettings settings;
    if (const QRect saved = settings.value(QLatin1String(kMainFrameKey)).toRect(); saved.isValid())
        savedFrame_ = saved;
    savedMaximized_ = settings.value(QLatin1String(kMainMaximizedKey)).toBool();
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
    // A window not built yet takes its place when it first shows; building
    // it here would make the whole library, hidden, at every start in the
    // tray.
    if (!window_)
        return;
    // A window shown before the session was read (a start with a stored
    // session) becomes the signed-in one: maximised too when the user left
    // it so. Placing it may pass through a normal frame first, which must
    // not count as the user's choice.
    const bool maximize = signedIn && savedMaximized_ && window_->isVisible()
                          && model_.presentationMode() != OrlinPresentationMode::maximum;
    apply(model_.presentationMode() == OrlinPresentationMode::maximum ? OrlinPresentationMode::maximum
                                                                        : OrlinPresentationMode::medium);
    if (maximize && !window_->isMaximized())
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

QMainWindow& MainWindowCoordinator::window()
{
    if (!window_) {
        window_ = std::make_unique<MainWindow>(
            trayAvailable_, [this] { return model_.shortcut().displayName(); }, [this] { frameMayHaveChanged(); });
        window_->setObjectName(QStringLiteral("MainWindow"));
        window_->setWindowTitle(QStringLiteral("TackTrove — Your Work, in Sync"));
        window_->setAttribute(Qt::WA_QuitOnClose, false);
        fillMenuBar(*window_->menuBar(), commands_);
        if (content_)
            window_->setCentralWidget(content_(window_.get()));
        window_->resize(460, 720);
        window_->setMinimumSize(420, 520);
        centreOnScreen(*window_);
    }
    return *window_;
}

void MainWindowCoordinator::apply(OrlinPresentationMode mode)
{
    QMainWindow& main = window();
    // Maximised, the window manager owns its frame: a place given now (the
    // frame arriving after the window showed) would end the maximised state.
    if (main.isMaximized() && isSignedIn()) {
        appliedDecoration_ = decorationOf(main);
        return;
    }
    const QScreen* screen = main.screen() ? main.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    WindowGeometry geometry = mainWindowGeometry(screen->availableGeometry(), mode, isSignedIn());
    // Signed in, where the user left it, moved onto a screen there is now:
    // a place kept from a screen since gone, or from a larger one, never
    // puts the window out of reach.
    if (mode != OrlinPresentationMode::maximum && isSignedIn() && savedFrame_) {
        QList<QRect> screens;
        for (const QScreen* each : QGuiApplication::screens())
            screens.append(each->availableGeometry());
        if (const std::optional<QRect> restored = restoredFrame(*savedFrame_, screens))
            geometry.frame = *restored;
    }
    // The place is the whole window's, title bar included: the client area
    // is what remains inside the window manager's frame (known once shown).
    // The minimum never holds the client at the whole window's size, which
    // would put the frame's title bar and bottom edge beyond the place.
    const QMargins decoration = decorationOf(main);
    appliedDecoration_ = decoration;
    const QSize client = geometry.frame.size().shrunkBy(decoration);
    main.setMinimumSize(geometry.minimumSize.boundedTo(client));
    main.setGeometry(QRect(geometry.frame.topLeft() + QPoint(decoration.left(), decoration.top()), client));
}

void MainWindowCoordinator::show(OrlinPresentationMode mode)
{
    QMainWindow& main = window();
    // A window already on screen (minimised too), or one the user maximised,
    // stays where and as the user left it: only a window coming up anew
    // takes the presentation's place.
    const bool keepsPlace = main.isVisible() || main.isMaximized() || main.isFullScreen();
    if (!keepsPlace) {
        awaitingFrame_ = mode;
        apply(mode);
        // Never minimised or full screen from an earlier run: only the
        // maximised state the user chose comes back.
        if (mode != OrlinPresentationMode::maximum && isSignedIn() && savedMaximized_)
            main.setWindowState(Qt::WindowMaximized);
        // Shown before, the frame is known already.
        if (!appliedDecoration_.isNull())
            awaitingFrame_.reset();
    }
    bringToFront(main);
    QPointer<MainWindowCoordinator> self(this);
    // The frame's extent may arrive with no move or resize after it.
    if (awaitingFrame_) {
        whenFramed(window(), [self](QMargins) {
            if (self)
                self->frameMayHaveChanged();
        });
    }
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->window_)
            return;
        self->frameMayHaveChanged();
        scrollWideContentToLeadingEdge(self->window_->centralWidget());
    });
    runDetached(model_.loadLibrary());
}

void MainWindowCoordinator::frameMayHaveChanged()
{
    // The place is the frame's, and a newly shown window learns the frame's
    // extent only when the window manager has taken it in: whenever that
    // happens, place it again. Once placed with its frame, the window is the
    // user's to move, resize or maximise.
    if (!window_ || !window_->isVisible())
        return;
    if (!awaitingFrame_) {
        keepPlace();
        return;
    }
    if (decorationOf(*window_) == appliedDecoration_)
        return;
    const OrlinPresentationMode mode = *awaitingFrame_;
    apply(mode);
    if (!appliedDecoration_.isNull())
        awaitingFrame_.reset();
}

void MainWindowCoordinator::keepPlace()
{
    // Only the signed-in window's place is the user's; a window minimised
    // or full screen keeps the place it had before.
    if (!window_ || !isSignedIn() || window_->isMinimized() || window_->isFullScreen())
        return;
    QSettings settings;
    const bool maximized = window_->isMaximized();
    if (maximized != savedMaximized_) {
        savedMaximized_ = maximized;
        settings.setValue(QLatin1String(kMainMaximizedKey), maximized);
    }
    if (maximized)
        return;
    const QRect frame = window_->frameGeometry();
    if (savedFrame_ == frame)
        return;
    savedFrame_ = frame;
    settings.setValue(QLatin1String(kMainFrameKey), frame);
}

void MainWindowCoordinator::hide()
{
    awaitingFrame_.reset();
    if (window_)
        window_->hide();
}

} // namespace tt::shell
