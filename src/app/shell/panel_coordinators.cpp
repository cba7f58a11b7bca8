#include "app/shell/panel_coordinators.h"

#include "app/model/app_model.h"
#include "app/recent/recent_captures_view.h"
#include "app/shell/window_geometry.h"
#include "core/services/interfaces/date_providing.h"
#include "onboarding/onboarding_window.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QShortcut>

namespace tt::shell {

namespace {

const QString kProfileFrameKey = QStringLiteral("TackTroveUserProfileWindow");

// The model's refresh as the recent-captures window runs it when it appears:
// only the store and the account's records are read again (the start-up
// load would restart the agent API and reconcile).
QCoro::Task<void> refreshOnAppearance(QPointer<AppModel> model)
{
    if (!model)
        co_return;
    try {
        co_await model->refresh();
    } catch (...) {
        // The list shown may be stale now: the status line says why.
        if (model)
            model->setStatusMessage(AppModel::safeMessage(std::current_exception()));
    }
}

} // namespace

// ---- profile ----

ProfileWindowCoordinator::ProfileWindowCoordinator(std::function<QWidget*(QWidget*)> content, QObject* parent)
    : QObject(parent), content_(std::move(content))
{
}

ProfileWindowCoordinator::~ProfileWindowCoordinator()
{
    if (window_)
        QSettings().setValue(kProfileFrameKey, window_->size());
}

HostWindow& ProfileWindowCoordinator::window()
{
    if (!window_) {
        window_ = std::make_unique<HostWindow>(QStringLiteral("User Profile"), QSize(720, 760), QSize(620, 620));
        window_->setObjectName(QStringLiteral("UserProfileWindow"));
        const QSize kept = QSettings().value(kProfileFrameKey).toSize();
        if (kept.isValid())
            window_->resize(kept.expandedTo(window_->minimumSize()));
        HostWindow* window = window_.get();
        window_->onClosed = [window] { QSettings().setValue(kProfileFrameKey, window->size()); };
        // The dashboard's charts and the profile's pictures are made again
        // for each showing rather than kept while nobody looks.
        window_->dropContentWhenHidden = true;
    }
    if (!window_->content() && content_)
        window_->setContent(content_(window_.get()));
    return *window_;
}

void ProfileWindowCoordinator::show(const QWidget* keepClearOf)
{
    HostWindow& profile = window();
    // A profile already on screen, or maximised, keeps its place; one coming
    // up anew from the main window's prompt stands beside it rather than
    // half under it.
    const bool keepsPlace = profile.isVisible() || profile.isMaximized() || profile.isFullScreen();
    if (!keepsPlace) {
        const bool clear = keepClearOf && keepClearOf->isVisible() && !keepClearOf->isMinimized();
        centreOnScreen(profile, clear ? keepClearOf->frameGeometry() : QRect());
    }
    bringToFront(profile);
}

void ProfileWindowCoordinator::hide()
{
    if (window_)
        window_->hide();
}

// ---- settings ----

SettingsWindowCoordinator::SettingsWindowCoordinator(decltype(WindowContents::settings) content,
                                                     std::function<void()> refreshTrust,
                                                     std::function<void()> onRestartOnboarding, QObject* parent)
    : QObject(parent),
      content_(std::move(content)),
      refreshTrust_(std::move(refreshTrust)),
      onRestartOnboarding_(std::move(onRestartOnboarding))
{
}

SettingsWindowCoordinator::~SettingsWindowCoordinator() = default;

HostWindow& SettingsWindowCoordinator::window()
{
    if (!window_) {
        // 620 wide and 720 high where the screen has room (fitted to it on
        // showing); it can be made as small as its column's narrowest layout.
        window_ = std::make_unique<HostWindow>(QStringLiteral("TackTrove Settings"), QSize(620, 720), QSize(360, 320));
        window_->setObjectName(QStringLiteral("SettingsWindow"));
        // Escape closes it like its close button, as it does the panel and the
        // sheets; a picker's open list or a confirmation takes the key first.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, window_.get(), &QWidget::close);
        // Each showing makes its view anew.
        window_->dropContentWhenHidden = true;
    }
    return *window_;
}

bool SettingsWindowCoordinator::isShowing() const
{
    return window_ && window_->isVisible();
}

void SettingsWindowCoordinator::show(std::optional<SettingsDestination> destination)
{
    if (refreshTrust_)
        refreshTrust_();
    HostWindow& settings = window();
    const bool wasShowing = settings.isVisible();
    QPointer<SettingsWindowCoordinator> self(this);
    if (content_) {
        QWidget* view = content_(destination, [self] {
            if (self)
                self->restartOnboarding();
        }, &settings);
        settings.setContent(view);
        // The window never clips the view: it asks to be no narrower than
        // the view's column. A tiling desktop that makes it narrower all
        // the same gets a column that scrolls sideways.
        settings.setMinimumSize(settings.minimumSize()
                                    .expandedTo(view->minimumSizeHint())
                                    .expandedTo(QSize(view->sizeHint().width(), 0)));
        settings.resize(settings.size().expandedTo(settings.minimumSize()));
    }
    if (!wasShowing)
        centreOnScreen(settings);
    bringToFront(settings);
}

void SettingsWindowCoordinator::restartOnboarding()
{
    if (window_)
        window_->hide();
    if (onRestartOnboarding_)
        onRestartOnboarding_();
}

// ---- onboarding ----

OnboardingWindowCoordinator::OnboardingWindowCoordinator(OnboardingGate gate,
                                                         std::function<void(OnboardingStep::Action)> performAction,
                                                         std::function<void()> onDismiss, QObject* parent)
    : QObject(parent),
      gate_(std::move(gate)),
      performAction_(std::move(performAction)),
      onDismiss_(std::move(onDismiss))
{
}

OnboardingWindowCoordinator::~OnboardingWindowCoordinator() = default;

OnboardingWindow& OnboardingWindowCoordinator::window()
{
    if (!window_) {
        QPointer<OnboardingWindowCoordinator> self(this);
        OnboardingViewEnvironment environment;
        environment.shortcutText = shortcutText_;
        window_ = std::make_unique<OnboardingWindow>(
            gate_,
            [self](OnboardingStep::Action action) {
                if (self && self->performAction_)
                    self->performAction_(action);
            },
            std::move(environment));
        window_->setObjectName(QStringLiteral("OnboardingWindow"));
        window_->setWindowTitle(QStringLiteral("Welcome to TackTrove"));
        window_->resize(680, 580);
        window_->setEndedCallback([self] {
            if (self && self->onDismiss_)
                self->onDismiss_();
        });
    }
    return *window_;
}

void OnboardingWindowCoordinator::show()
{
    OnboardingWindow& tour = window();
    tour.present();
    bringToFront(tour);
}

void OnboardingWindowCoordinator::hide()
{
    if (window_)
        window_->hide();
}

void OnboardingWindowCoordinator::restart()
{
    OnboardingWindow& tour = window();
    tour.restart();
    bringToFront(tour);
}

// ---- recent captures ----

RecentCapturesWindowCoordinator::RecentCapturesWindowCoordinator(AppModel& model, QObject* parent)
    : QObject(parent), model_(model)
{
    connect(&model_, &AppModel::changed, this, &RecentCapturesWindowCoordinator::modelChanged);
}

RecentCapturesWindowCoordinator::~RecentCapturesWindowCoordinator() = default;

HostWindow& RecentCapturesWindowCoordinator::window()
{
    if (!window_) {
        window_ = std::make_unique<HostWindow>(QStringLiteral("Recent Captures"), QSize(680, 480), QSize(420, 320));
        window_->setObjectName(QStringLiteral("RecentCapturesWindow"));
        // Like a window scene, it lets its list go when closed: a row per
        // capture is many widgets, kept for nothing while nobody looks.
        window_->onClosed = [this] {
            view_ = nullptr;
            shownRecords_ = 0;
            shownUndelivered_ = 0;
            window_->setContent(nullptr);
        };
    }
    if (!view_) {
        QPointer<AppModel> model(&model_);
        RecentCapturesActions actions;
        actions.load = [model] { return refreshOnAppearance(model); };
        actions.refresh = [model]() -> QCoro::Task<void> { return model ? model->refresh() : refreshOnAppearance(model); };
        actions.deleteCapture = [model](Capture capture) -> QCoro::Task<void> {
            return model ? model->deleteCapture(std::move(capture)) : refreshOnAppearance(model);
        };
        actions.retryDelivery = [model](Capture capture) -> QCoro::Task<void> {
            return model ? model->retryDelivery(std::move(capture)) : refreshOnAppearance(model);
        };
        actions.syncState = [model](QUuid id) -> std::optional<RecordSyncState> {
            return model ? model->syncState(id) : std::nullopt;
        };
        // Ages count by the clock the model dates the captures by.
        actions.now = [clock = model_.dateProvider()] { return clock->now(); };
        actions.openURL = openURL;
        view_ = new RecentCapturesView(std::move(actions), window_.get());
        window_->setContent(view_);
        modelChanged();
    }
    return *window_;
}

void RecentCapturesWindowCoordinator::modelChanged()
{
    if (!view_)
        return;
    // The rows are made again only when a list changes, not on every change
    // of anything. The view holds the records themselves (shared, not
    // copied), and a record becomes a capture only when its row is shown.
    CloudRecordList records = model_.cloudRecords();
    SharedList<Capture> undelivered = model_.undeliveredCaptures();
    if (records.revision() != shownRecords_ || undelivered.revision() != shownUndelivered_) {
        shownRecords_ = records.revision();
        shownUndelivered_ = undelivered.revision();
        const std::size_t count = records.size() + undelivered.size();
        view_->setCaptures(count, [records = std::move(records), undelivered = std::move(undelivered)](std::size_t index) {
            return index < records.size() ? records[index].record.capture() : undelivered[index - records.size()];
        });
    }
    view_->setStatusMessage(model_.statusMessage());
}

void RecentCapturesWindowCoordinator::show()
{
    HostWindow& recent = window();
    if (!recent.isVisible())
        centreOnScreen(recent);
    bringToFront(recent);
}

} // namespace tt::shell
