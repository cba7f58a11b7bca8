#include "app/shell/capture_launcher.h"

#include "app/shell/empty_capture.h"
#include "app/shell/shell_log.h"
#include "core/async/handled_failure.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <QPointer>
#include <QTimer>

#include <stdexcept>

namespace tt::shell {

CaptureLauncher::CaptureLauncher(Services services, QObject* parent) : QObject(parent), services_(std::move(services))
{
    // The root passes every collaborator; a test that forgets one fails here.
    if (!services_.destination || !services_.source || !services_.sleeper)
        throw std::invalid_argument("CaptureLauncher needs a destination, a source and a clock");
}

bool CaptureLauncher::isOwn(const std::optional<selection::RunningApplication>& application) const
{
    return application && application->processIdentifier == services_.ownProcess;
}

void CaptureLauncher::shortcutPressed()
{
    const std::optional<QPointF> location = services_.source->pointerLocation();
    QTimer::singleShot(0, this, [this, location] {
        // The last Slack drag, when there was one, says more than the pointer.
        beginCapture(slack_.anchor() ? slack_.anchor() : location);
    });
}

void CaptureLauncher::beginCapture(std::optional<QPointF> slackAnchor)
{
    if (!services_.destination->isSignedIn()) {
        services_.destination->requireSignIn();
        return;
    }
    // A capture on screen (or on its way there) wins: its draft is kept,
    // and nothing is read, so no copy key reaches the source twice.
    if (services_.destination->isPanelVisible()) {
        services_.destination->showPanel(PreparedCapture{});
        return;
    }
    if (preparing_)
        return;

    const auto frontmost = services_.frontmost ? services_.frontmost->frontmostApplication() : std::nullopt;
    const bool ownInFront = isOwn(frontmost);
    const auto source = ownInFront ? lastExternal_ : frontmost;
    preparing_ = true;
    prepareAndShow(QPointer<CaptureLauncher>(this), source, ownInFront && source.has_value(), slackAnchor);
}

QCoro::Task<void> CaptureLauncher::prepareAndShow(QPointer<CaptureLauncher> self,
                                               std::optional<selection::RunningApplication> source,
                                               bool reactivateSource, std::optional<QPointF> anchor)
{
    if (reactivateSource) {
        self->services_.source->activate(source->processIdentifier);
        co_await self->services_.sleeper->sleep(kReactivationDelay);
        if (!self)
            co_return;
    }
    const std::chrono::milliseconds started = self->services_.sleeper->now();
    SelectionOutcome outcome = SelectionOutcome::unavailable(SelectionFailureReason::noSelection, SourceContext::unknown());
    try {
        outcome = co_await self->services_.source->readSelection(source, anchor);
    } catch (...) {
        // The reader reports failures as outcomes; anything else still
        // opens an empty panel rather than nothing.
        logHandledFailure(captureLog(), "read the selection (the panel opens empty)");
    }
    if (!self)
        co_return;
    const qint64 read = (self->services_.sleeper->now() - started).count();
    PreparedCapture prepared = CapturePreparation::prepare(outcome);
    if (needsExplaining(prepared)) {
        // An empty panel says why, where the application in front tells.
        EmptyCaptureFacts facts;
        facts.source = source;
        facts.accessGranted = self->services_.source->accessGranted();
        facts.nativeWindows = self->services_.source->nativeWindowAccess();
        if (source && facts.accessGranted && !source->windowIdentifier) {
            // The source is kept alive by the question, which may outlast the launcher.
            std::shared_ptr<const CaptureSource> asked = self->services_.source;
            const qint32 process = source->processIdentifier;
            // Made outside the co_await expression: GCC 12 destroys the
            // captures of a lambda made inside one twice.
            QFuture<bool> offered = QtConcurrent::run([asked, process] { return asked->offersAccessibility(process); });
            facts.offersAccessibility = co_await offered;
            if (!self)
                co_return;
        }
        explainEmptyCapture(prepared, facts);
        if (prepared.notice)
            qCInfo(captureLog).noquote() << "The capture came up empty:"
                                         << message(*prepared.notice, prepared.noticeApplication);
    }
    self->preparing_ = false;
    self->services_.destination->showPanel(prepared);
    qCDebug(captureLog) << "selection read in" << read << "ms, panel shown after"
                        << (self->services_.sleeper->now() - started).count() << "ms";
}

void CaptureLauncher::applicationActivated(const std::optional<selection::RunningApplication>& application)
{
    if (application && !isOwn(application))
        lastExternal_ = application;
}

void CaptureLauncher::primaryButton(bool pressed, std::optional<QPointF> point, bool isSlackActive)
{
    QTimer::singleShot(0, this, [this, pressed, point, isSlackActive] { slack_.track(pressed, point, isSlackActive); });
}

} // namespace tt::shell
