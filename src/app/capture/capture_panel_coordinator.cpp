#include "app/capture/capture_panel_coordinator.h"

#include "platform/application_activating.h"
#include "ui/surface_releasing.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tt {

namespace {

// The panel's window. Between captures it keeps no surface and no form; the
// next capture makes new ones, a few milliseconds of the press.
class PanelWindow final : public SurfaceReleasing<QWidget> {
public:
    PanelWindow() : SurfaceReleasing<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {}

    std::function<void()> onSurfaceReleased;

protected:
    void surfaceReleased() override
    {
        if (onSurfaceReleased)
            onSurfaceReleased();
    }
};

} // namespace

CapturePanelCoordinator::CapturePanelCoordinator(Confirm confirm, selection::Pasteboard& pasteboard, const DateProviding& clock,
                                                 ApplicationActivating* activator, QObject* parent)
    : QObject(parent), confirm_(std::move(confirm)), pasteboard_(pasteboard), clock_(clock), activator_(activator)
{
}

CapturePanelCoordinator::~CapturePanelCoordinator() = default;

QWidget& CapturePanelCoordinator::ensurePanel()
{
    if (!panel_) {
        auto window = std::make_unique<PanelWindow>();
        window->onSurfaceReleased = [this] { dropForm(); };
        panel_ = std::move(window);
        panel_->setObjectName(QStringLiteral("CapturePanel"));
        panel_->setWindowTitle(QStringLiteral("Trove It"));
        panel_->setFixedSize(kPanelWidth, kPanelHeight);
        // Closing only hides it; the coordinator keeps it for good.
        panel_->setAttribute(Qt::WA_DeleteOnClose, false);
        panel_->setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(panel_.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }
    return *panel_;
}

void CapturePanelCoordinator::bringForward()
{
    if (bringToFront) {
        bringToFront(*panel_);
        return;
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void CapturePanelCoordinator::show(const PreparedCapture& prepared)
{
    QWidget& panel = ensurePanel();
    if (panel.isVisible()) {
        // The capture on screen wins; the new selection is dropped.
        bringForward();
        return;
    }
    sourceProcessIdentifier_ = prepared.draft.source.processIdentifier;

    const quint64 generation = ++generation_;
    QPointer<CapturePanelCoordinator> self(this);
    CaptureView::Actions actions;
    actions.confirm = confirm_;
    actions.onCancel = [self] {
        if (self)
            self->cancel();
    };
    actions.onSaved = [self, generation] {
        if (self)
            self->saved(generation);
    };
    dropForm();
    form_ = new CaptureView(prepared, std::move(actions), pasteboard_, clock_, &panel);
    form_->setBusy(busy_);
    form_->setOpeningStatus(statusMessage_);
    panel.layout()->addWidget(form_);
    connect(form_, &CaptureView::preferredHeightChanged, this, &CapturePanelCoordinator::fitToForm);
    fitToForm();

    if (QScreen* screen = panel.screen() ? panel.screen() : QGuiApplication::primaryScreen()) {
        QRect frame = panel.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel.move(frame.topLeft());
    }
    bringForward();
}

void CapturePanelCoordinator::dropForm()
{
    // Deleted later: the form's own button may be what led here.
    if (!form_ || !panel_)
        return;
    panel_->layout()->removeWidget(form_);
    form_->hide();
    form_->deleteLater();
    form_ = nullptr;
}

void CapturePanelCoordinator::fitToForm()
{
    if (!panel_ || !form_)
        return;
    // The whole form when the screen has room for it (the due date, labels
    // and a notice included), else as much as the screen holds and the form
    // scrolls; never below the panel's smallest size.
    int limit = QWIDGETSIZE_MAX;
    int width = kPanelWidth;
    if (QScreen* screen = panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen()) {
        // The window manager's title bar comes on top of the panel's height.
        const int titleBar = std::max(0, panel_->frameGeometry().height() - panel_->height());
        limit = screen->availableGeometry().height() - 2 * kScreenMargin - std::max(titleBar, kScreenMargin);
        width = std::min(width, screen->availableGeometry().width() - 2 * kScreenMargin);
    }
    form_->fitNotesInto(limit);
    int height = std::min(form_->preferredHeight(), limit);
    // The panel's usual smallest height, unless the screen is shorter: the
    // form scrolls then.
    height = std::max(height, std::min(int(kPanelHeight), limit));
    form_->setMinimumSize(std::min(int(CaptureView::kMinimumWidth), width), std::min(int(CaptureView::kMinimumHeight), height));
    if (height == panel_->height() && width == panel_->width())
        return;
    panel_->setFixedSize(width, height);
    // A panel that grew past the screen's bottom moves up into it.
    if (QScreen* screen = panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        QRect frame = panel_->frameGeometry();
        if (frame.bottom() > available.bottom() - kScreenMargin)
            frame.moveBottom(available.bottom() - kScreenMargin);
        if (frame.top() < available.top())
            frame.moveTop(available.top());
        panel_->move(frame.topLeft());
    }
}

void CapturePanelCoordinator::hide()
{
    if (panel_)
        panel_->hide();
    sourceProcessIdentifier_.reset();
}

void CapturePanelCoordinator::cancel()
{
    if (panel_)
        panel_->hide();
    if (sourceProcessIdentifier_ && activator_)
        activator_->activateApplication(*sourceProcessIdentifier_);
    sourceProcessIdentifier_.reset();
}

void CapturePanelCoordinator::saved(quint64 generation)
{
    // A save that ends after its form was replaced by the next capture must
    // not hide that capture.
    if (generation != generation_)
        return;
    hide();
}

void CapturePanelCoordinator::setBusy(bool busy)
{
    busy_ = busy;
    if (form_)
        form_->setBusy(busy);
}

void CapturePanelCoordinator::setStatusMessage(std::optional<QString> message)
{
    statusMessage_ = std::move(message);
    if (form_)
        form_->setStatusMessage(statusMessage_);
}

} // namespace tt
