#pragma once

#include "app/model/app_model_support.h"
#include "app/shell/instance_lock.h"
#include "app/shell/window_contents.h"
#include "core/url/url.h"
#include "onboarding/onboarding_configuration.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

namespace tt {
class AppModel;
class ApplicationActivating;
class CapturePanelCoordinator;
namespace platform {
class ActiveApplicationWatcher;
class PlatformSelectionReader;
class PointerButtonWatcher;
} // namespace platform
namespace selection {
class FrontmostApplication;
class Pasteboard;
} // namespace selection
class SystemDateProvider;
class SystemMonotonicClock;
} // namespace tt

namespace tt::shell {

class AgentAPIController;
class ApplicationBusService;
class CaptureLauncher;
class MainWindowCoordinator;
class OnboardingWindowCoordinator;
class ProfileWindowCoordinator;
class RecentCapturesWindowCoordinator;
class ServiceComposition;
class SettingsWindowCoordinator;
class StatusItemController;
class UrlRouter;

// The running program: it holds the instance lock, the services and model
// (ServiceComposition), the tray icon, the windows and the capture entry, and
// answers the desktop: a second start's requests, activation, quitting.
// Lives on the main thread, from start() until the application quits.
class ApplicationShell final : public QObject {
    Q_OBJECT
public:
    // `startURLs`: the program's own URL arguments, handled once the session
    // has been restored; `captureAtStart`: started with "--capture", which
    // runs once the account is loaded.
    ApplicationShell(InstanceLock lock, QStringList startURLs, bool captureAtStart = false, QObject* parent = nullptr);
    ~ApplicationShell() override;

    void start();
    // Once the event loop has ended: the account's store is written whole,
    // waiting at most `limit` for it.
    void finish(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    void buildWindows();
    void connectDesktop();
    static QCoro::Task<void> launch(QPointer<ApplicationShell> self);

    // What the desktop asks for.
    void reopen();
    void captureRequested(const QString& activationToken = {});
    void becameActive();
    void aboutToQuit();

    // The windows.
    void showMain();
    // Once per run: the window the start opens with.
    void showFirstWindow();
    void showProfile();
    void showOnboarding();
    void authenticationCompleted();
    void performOnboardingAction(OnboardingStep::Action action);
    void requestAccessibilityFromOnboarding();
    bool isOnboardingDue() const;
    OrlinPresentationMode mainWindowMode() const;

    AppModel& model() const;

    InstanceLock lock_;
    QStringList startURLs_;
    // A capture asked for before the account was loaded waits for it.
    bool launched_ = false;
    bool firstWindowShown_ = false;
    // The token of the request that is bringing a window up, handed to
    // the desktop with the first activation request after it.
    QString pendingActivationToken_;
    bool captureWaiting_ = false;
    std::unique_ptr<ServiceComposition> services_;
    OrlinPresentationMode presentationMode_ = OrlinPresentationMode::medium;

    // Made by the services' desktop platform, and gone before it.
    std::unique_ptr<selection::FrontmostApplication> frontmost_;
    std::unique_ptr<selection::Pasteboard> pasteboard_;
    std::unique_ptr<platform::PlatformSelectionReader> selectionReader_;
    std::unique_ptr<platform::ActiveApplicationWatcher> activeWindow_;
    std::unique_ptr<platform::PointerButtonWatcher> pointerButtons_;

    WindowContents contents_;
    std::unique_ptr<CapturePanelCoordinator> capturePanel_;
    std::unique_ptr<MainWindowCoordinator> mainWindow_;
    std::unique_ptr<ProfileWindowCoordinator> profileWindow_;
    std::unique_ptr<SettingsWindowCoordinator> settingsWindow_;
    std::unique_ptr<OnboardingWindowCoordinator> onboardingWindow_;
    std::unique_ptr<RecentCapturesWindowCoordinator> recentCaptures_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<CaptureLauncher> captureLauncher_;
    std::unique_ptr<AgentAPIController> agentAPI_;
    std::unique_ptr<UrlRouter> urlRouter_;
    std::unique_ptr<ApplicationBusService> bus_;
};

} // namespace tt::shell
