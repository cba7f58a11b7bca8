#pragma once

#include "app/capture/capture_view.h"
#include "core/models/capture_preparation.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

class ApplicationActivating;
class DateProviding;
namespace selection {
class Pasteboard;
}

// Owns the one floating capture panel: a frameless tool window above every
// other window. Each capture gets a fresh form; Cancel hides the panel and
// gives the focus back to the application the selection came from, a save
// hides it and keeps the focus here. Main thread only.
class CapturePanelCoordinator final : public QObject {
    Q_OBJECT
public:
    using Confirm = std::function<QCoro::Task<bool>(CaptureDraft)>;

    // The panel's smallest size; it grows to show the whole form where the
    // screen has room.
    static constexpr int kPanelWidth = CaptureView::kMinimumWidth;
    static constexpr int kPanelHeight = CaptureView::kMinimumHeight;
    // Kept free between the panel and the screen's edges.
    static constexpr int kScreenMargin = 16;

    // `confirm` saves a draft (the application model's confirm). The
    // clipboard, the clock and the activator must outlive the coordinator;
    // the activator may be null (nothing is re-activated then).
    CapturePanelCoordinator(Confirm confirm, selection::Pasteboard& pasteboard, const DateProviding& clock,
                            ApplicationActivating* activator, QObject* parent = nullptr);
    ~CapturePanelCoordinator() override;

    // Shows, raises and activates the panel the desktop's way; without it,
    // Qt's show, raise and activate.
    std::function<void(QWidget&)> bringToFront;

    void show(const PreparedCapture& prepared);
    // Hides the panel without re-activating any other application.
    void hide();

    // The model's published state; kept so that a new form opens with it.
    void setBusy(bool busy);
    void setStatusMessage(std::optional<QString> message);

    // Null before the first capture.
    QWidget* panel() const { return panel_.get(); }
    // Null too once the panel is put away.
    CaptureView* form() const { return form_; }
    std::optional<qint32> sourceProcessIdentifier() const { return sourceProcessIdentifier_; }

private:
    QWidget& ensurePanel();
    void bringForward();
    void cancel();
    void saved(quint64 generation);
    void fitToForm();
    void dropForm();

    Confirm confirm_;
    selection::Pasteboard& pasteboard_;
    const DateProviding& clock_;
    ApplicationActivating* activator_;
    std::unique_ptr<QWidget> panel_;
    QPointer<CaptureView> form_;
    std::optional<qint32> sourceProcessIdentifier_;
    quint64 generation_ = 0; // counts the forms shown
    bool busy_ = false;
    std::optional<QString> statusMessage_;
};

} // namespace tt
