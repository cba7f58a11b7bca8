/*
 * Brings the program up, ties its parts together and takes them down in a fixed order. start()
 * creates the services, hooks into the model, builds the windows and the capture entry, connects
 * the desktop's events and then begins the asynchronous load. The first window appears in the
 * course of that load, and a capture asked for earlier begins once it is done. Requests from the
 * shortcut, the session bus, the tray and onboarding end in small methods that show a window or
 * begin a capture. The presentation mode, the launch flags and the pending activation token are
 * the state these share.
 */
#include "app/shell/application_shell.h"

#include "app/library/library_view.h"

#include "app/capture/capture_panel_coordinator.h"
#include "app/hotkey/global_hot_key_manager.h"
#include "app/hotkey/shortcut_mechanism.h"
#include "app/model/app_model.h"
#include "app/shell/agent_api_controller.h"
#include "app/shell/application_bus.h"
#include "app/shell/capture_collaborators.h"
#include "app/shell/capture_launcher.h"
#include "app/shell/launch_decisions.h"
#include "app/shell/main_window_coordinator.h"
#include "app/shell/panel_coordinators.h"
#include "app/shell/service_composition.h"
#include "app/shell/shell_log.h"
#include "app/shell/status_item_controller.h"
#include "app/shell/url_router.h"
#include "app/shell/window_geometry.h"
#include "cloud/supabase_authentication_client.h"
#include "core/async/detached_task.h"
#include "core/async/monotonic_clock.h"
#include "core/selection/accessibility.h"
#include "core/selection/source_location_resolver.h"
#include "core/services/system_date_provider.h"
#include "platform/active_application_watcher.h"
#include "platform/application_activating.h"
#include "platform/desktop_platform.h"
#include "platform/platform_selection_reader.h"
#include "platform/pointer_button_watcher.h"
#include "ui/surface_releasing.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>

namespace tt::shell {

// Without a level a category logs from debug upwards; the capture category starts at info, so its
// debug messages stay off unless logging rules turn them on.
Q_LOGGING_CATEGORY(lifecycleLog, "com.orlin.app.lifecycle")
Q_LOGGING_CATEGORY(captureLog, "com.orlin.app.capture", QtInfoMsg)

ApplicationShell::ApplicationShell(InstanceLock lock, QStringList startURLs, bool captureAtStart, QObject* parent)
    : QObject(parent), lock_(std::move(lock)), startURLs_(std::move(startURLs)), captureWaiting_(captureAtStart)
{
}

// The order is spelled out because these objects hold references and raw pointers to one another.
// A new member belongs above whatever it uses.
ApplicationShell::~ApplicationShell()
{
    // The activation hook set in start() captures this and the desktop platform, so it goes before
    // either can disappear.
    setWindowActivation({});
    // Windows and the capture entry hold the model; they go before it.
    bus_.reset();
    urlRouter_.reset();
    // Goes before the panel, the selection reader, the pointer watcher and the frontmost lookup,
    // all of which its services refer to.
    captureLauncher_.reset();
    statusItem_.reset();
    recentCaptures_.reset();
    onboardingWindow_.reset();
    settingsWindow_.reset();
    profileWindow_.reset();
    mainWindow_.reset();
    capturePanel_.reset();
    agentAPI_.reset();
    // What the desktop platform made goes before the platform.
    pointerButtons_.reset();
    activeWindow_.reset();
    selectionReader_.reset();
    pasteboard_.reset();
    frontmost_.reset();
    // Last of all: the model, the desktop platform, the clocks and the activator used by the
    // objects above are reached through it.
    services_.reset();
}

// Usable only once start() has created the services, as it dereferences them without a check.
AppModel& ApplicationShell::model() const
{
    return services_->model();
}

// To be called once, after construction. The order matters: callbacks are in place before the load
// can trigger them, and windows exist before the desktop's events can ask for them.
void ApplicationShell::start()
{
    services_ = std::make_unique<ServiceComposition>();
    platform::DesktopPlatform* desktop = &services_->desktop();
    // The exchange hands the token over and leaves an empty string, so one token serves a single
    // activation. A second window raised afterwards asks with no token.
    setWindowActivation([this, desktop](quint64 window) {
        return desktop->requestWindowActivation(window, std::exchange(pendingActivationToken_, QString()));
    });
    QPointer<ApplicationShell> self(this);
    // Created before the model gets its callbacks, because the configuration callback below uses
    // the controller without a null check.
    agentAPI_ = std::make_unique<AgentAPIController>(&model());
    model().onShowUserProfile = [self] {
        if (self)
            self->showProfile();
    };
    model().onAuthenticationCompleted = [self] {
        if (self)
            self->authenticationCompleted();
    };
    model().onAgentAPIConfigurationChanged = [self](bool enabled, std::optional<QString> token) {
        if (self)
            self->agentAPI_->configure(enabled, std::move(token));
    };

    const bool trayAvailable = StatusItemController::isTrayAvailable();
    // Settled once, from the saved mode and whether there is a tray. Later decisions read this
    // member and not the model's setting.
    presentationMode_ = effectivePresentationMode(model().presentationMode(), trayAvailable);
    if (!trayAvailable)
        qCInfo(lifecycleLog) << "The desktop shows no tray; TackTrove keeps a window to come back to.";
    // buildWindows() comes first: the next two calls use the status item, the launcher and the
    // watchers it creates.
    buildWindows();
    statusItem_->install();
    connectDesktop();
    qCInfo(lifecycleLog) << "TackTrove started";

    GlobalHotKeyManager& hotKeys = services_->hotKeys();
    hotKeys.onPressed = [self, &hotKeys] {
        if (!self)
            return;
        // The token is stored before the capture begins, so that a window raised by the capture
        // can spend it through the activation hook.
        self->pendingActivationToken_ = hotKeys.takeActivationToken();
        self->captureLauncher_->shortcutPressed();
    };
    // The editor shows the keys the desktop binds, unless the user is in
    // the middle of changing them.
    hotKeys.onDesktopChoseShortcut = [self](const GlobalShortcut& previous, const GlobalShortcut& bound) {
        if (self && self->model().shortcut() == previous)
            self->model().setShortcut(bound);
    };
    // The description goes to the model in both cases, but only a failed binding is also put in
    // the status line.
    hotKeys.onBindingChanged = [self](bool bound, const QString& description) {
        if (!self)
            return;
        self->model().setShortcutBinding(description);
        if (!bound)
            self->model().setStatusMessage(description);
    };
    // Registered after the callbacks above are set, so that anything the registration reports
    // finds them in place.
    if (!hotKeys.registerShortcut(hotKeys.savedShortcut()))
        model().setStatusMessage(QStringLiteral("The saved global shortcut is already in use."));
    desktop->whenShortcutMechanismKnown([](ShortcutMechanism mechanism) {
        switch (mechanism) {
        case ShortcutMechanism::keyGrab:
        case ShortcutMechanism::waiting:
            break;
        case ShortcutMechanism::portal:
            qCInfo(lifecycleLog) << "Wayland session: the desktop's shortcut portal binds the capture shortcut.";
            break;
        case ShortcutMechanism::desktopBinding:
            qCInfo(lifecycleLog).noquote() << "Wayland session: the shortcut reaches TackTrove only over X11 windows; "
                                              "a key bound in the desktop's settings to"
                                           << captureCommand(QCoreApplication::applicationFilePath())
                                           << "captures from anywhere.";
            break;
        }
    });
    // Runs as far as the first suspension inside this call, then start() returns and the event
    // loop carries the load on.
    launch(self);
}

// Creates the objects in the order of their dependencies: contents and desktop parts, then the
// panel, the commands and the windows, and the capture launcher last, since it needs the panel,
// the reader and the watcher.
void ApplicationShell::buildWindows()
{
    QPointer<ApplicationShell> self(this);
    // Wraps a member function as a command that does nothing once the shell is gone.
    auto weakly = [self](void (ApplicationShell::*member)()) {
        return [self, member] {
            if (self)
                (self.data()->*member)();
        };
    };
    platform::DesktopPlatform& desktop = services_->desktop();
    contents_ = programWindowContents(model(), programSettingsEnvironment(desktop),
                                      programLibraryEnvironment(services_->monotonicClock()));

    frontmost_ = desktop.makeFrontmostApplication();
    pasteboard_ = desktop.makePasteboard();
    selectionReader_ = std::make_unique<platform::PlatformSelectionReader>(
        platform::SelectionDesktopParts::madeBy(desktop), services_->monotonicClock(), services_->uuids());
    activeWindow_ = desktop.makeActiveApplicationWatcher();
    pointerButtons_ = desktop.makePointerButtonWatcher();

    AppModel* m = &model();
    // The plain model pointer is enough in this callback, because the destructor drops the panel
    // before the services.
    capturePanel_ = std::make_unique<CapturePanelCoordinator>(
        [m](CaptureDraft draft) { return m->confirm(std::move(draft)); }, *pasteboard_, services_->clock(),
        services_->activator());
    // The panel comes up over another application: the desktop must let it
    // take the focus (the request's activation token, where there is one).
    capturePanel_->bringToFront = [](QWidget& panel) { shell::bringToFront(panel); };
    // The coordinator is the connection's context, so the connection ends with it and the lambda
    // does not run on a destroyed panel.
    connect(m, &AppModel::changed, capturePanel_.get(), [this, m] {
        capturePanel_->setBusy(m->isBusy());
        capturePanel_->setStatusMessage(m->statusMessage());
    });

    // One set of commands is given to the main window, the tray and the application keys, so that
    // an entry does the same wherever it is chosen.
    ShellCommands commands;
    commands.openMain = weakly(&ApplicationShell::showMain);
    commands.troveIt = [self] {
        if (self)
            self->captureLauncher_->beginCapture(std::nullopt);
    };
    commands.recentCaptures = [self] {
        if (self)
            self->recentCaptures_->show();
    };
    commands.userProfile = weakly(&ApplicationShell::showProfile);
    commands.settings = [self] {
        if (self)
            self->settingsWindow_->show();
    };
    // exit(), not quit(): quit() first asks every window to close and gives
    // up when one refuses, as the main window does on a desktop without a tray.
    commands.quit = [] { QCoreApplication::exit(0); };
    commands.newEntry = [self] {
        if (!self)
            return;
        self->showMain();
        // Signed out, the window shows the way to sign in instead.
        if (auto* library = self->mainWindow_->window().findChild<LibraryView*>())
            library->setShowingNewEntry(true);
    };

    mainWindow_ = std::make_unique<MainWindowCoordinator>(model(), contents_.accountGate, commands,
                                                          &StatusItemController::isTrayAvailable);
    profileWindow_ = std::make_unique<ProfileWindowCoordinator>(contents_.userProfile);
    // The first callback copies the current accessibility trust into the model, as becameActive()
    // does; the second starts onboarding again.
    settingsWindow_ = std::make_unique<SettingsWindowCoordinator>(
        contents_.settings,
        [self] {
            if (self)
                self->model().setAccessibilityGranted(self->services_->accessibilityTrust().isTrusted());
        },
        [self] {
            if (self)
                self->onboardingWindow_->restart();
        });
    onboardingWindow_ = std::make_unique<OnboardingWindowCoordinator>(
        OnboardingGate(OnboardingConfiguration::tackTrove(),
                       std::make_shared<UserDefaultsOnboardingStore>(services_->defaults(),
                                                                     QString::fromLatin1(kOnboardingCompletedVersionKey))),
        [self](OnboardingStep::Action action) {
            if (self)
                self->performOnboardingAction(action);
        },
        [self] {
            // In mini mode the main window stays closed here, in line with reopen() and launch().
            if (self && self->presentationMode_ != OrlinPresentationMode::mini)
                self->showMain();
        });
    // Passed as a function and not as text, so that a shortcut changed later can still be shown
    // correctly.
    onboardingWindow_->setShortcutText([m] { return m->shortcut().displayName(); });
    recentCaptures_ = std::make_unique<RecentCapturesWindowCoordinator>(model());
    recentCaptures_->openURL = [](const Url& url) { openLink(QUrl(url.text())); };
    statusItem_ = std::make_unique<StatusItemController>(commands);
    installApplicationKeys(
        commands, [self]() -> const QWidget* {
            // isBuilt() is asked first, because window() builds the main window on demand. Null
            // says there is none yet.
            return self && self->mainWindow_->isBuilt() ? &self->mainWindow_->window() : nullptr;
        },
        this);

    // The launcher gets raw pointers and references to objects the shell owns, so these must
    // outlive it; the destructor keeps to that.
    CaptureLauncher::Services entry;
    entry.destination = std::make_shared<ShellCaptureDestination>(*m, *capturePanel_, [self] {
        if (self)
            self->showMain();
    });
    entry.source = std::make_shared<DesktopCaptureSource>(*selectionReader_, *pointerButtons_, services_->activator(),
                                                          services_->accessibilityTrust(), desktop.makeAccessibility(),
                                                          desktop.nativeWindowAccess());
    entry.frontmost = frontmost_.get();
    entry.sleeper = &services_->monotonicClock();
    entry.ownProcess = qint32(QCoreApplication::applicationPid());
    captureLauncher_ = std::make_unique<CaptureLauncher>(std::move(entry));
}

// Lets outside events in: window changes, pointer buttons, URLs, bus requests and the
// application's own state. It needs everything buildWindows() created.
void ApplicationShell::connectDesktop()
{
    QPointer<ApplicationShell> self(this);
    connect(activeWindow_.get(), &platform::ActiveApplicationWatcher::activeApplicationChanged, captureLauncher_.get(),
            &CaptureLauncher::applicationActivated);
    // The signal tells only of later changes, so the application already in front is passed in
    // once by hand.
    captureLauncher_->applicationActivated(activeWindow_->current());
    connect(pointerButtons_.get(), &platform::PointerButtonWatcher::primaryButton, this,
            [this](bool pressed, const std::optional<QPointF>& location) {
                // Whether Slack is in front is taken now, at the event.
                const auto& front = activeWindow_->current();
                // With no application known to be in front, this is false.
                const bool slack = front && front->bundleIdentifier == QString::fromUtf16(kSlackBundleIdentifier);
                captureLauncher_->primaryButton(pressed, location, slack);
            });

    SupabaseAuthenticationClient* authentication = services_->authenticationClient();
    UrlRouter::Routes routes;
    // There may be no authentication client; false then says that the URL was not taken by a web
    // sign-in.
    routes.deliverToWebSignIn = [authentication](const Url& url) {
        return authentication && authentication->deliverWebAuthenticationCallback(url);
    };
    AppModel* m = &model();
    routes.handleCallback = [m](Url url) { return m->handleExternalURL(std::move(url)); };
    routes.showProfile = [self] {
        if (self)
            self->showProfile();
    };
    urlRouter_ = std::make_unique<UrlRouter>(services_->callbackScheme(), std::move(routes));
    // Start arguments pass the same filter as URLs from the bus, so anything but an absolute URL
    // is dropped. They are handed over before launch() declares the router ready.
    urlRouter_->open(ApplicationBusService::acceptedURLs(startURLs_));

    ApplicationBusService::Handlers handlers;
    handlers.activate = [self](QString) {
        if (self)
            self->reopen();
    };
    handlers.open = [self](std::vector<Url> urls, QString) {
        if (self)
            self->urlRouter_->open(std::move(urls));
    };
    handlers.capture = [self](QString token) {
        if (self)
            self->captureRequested(token);
    };
    bus_ = std::make_unique<ApplicationBusService>(std::move(handlers));
    // The result is not needed: registerOn() has logged the reason for a failure, and the rest of
    // the start does not depend on the name.
    bus_->registerOn(QDBusConnection::sessionBus(), ApplicationBusAddress{});

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            becameActive();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ApplicationShell::aboutToQuit);
}

// Static, with a weak pointer by value, because the shell may be destroyed while the load is
// suspended. The first lines use the pointer unchecked, as they run inside start(); after the
// co_await it has to be tested again.
QCoro::Task<void> ApplicationShell::launch(QPointer<ApplicationShell> self)
{
    // Built while the store is read on its own thread, so that the window
    // is ready to show when the records are.
    if (self->presentationMode_ != OrlinPresentationMode::mini)
        self->mainWindow_->window();
    // The first window shows what this computer holds as soon as it is
    // listed; the first pass with the backend goes on behind it.
    // Made outside the co_await expression: GCC 12 destroys the captures of
    // a lambda made inside one twice, and the shell's weak count with them.
    std::function<void()> whenListed = [self] {
        if (self)
            self->showFirstWindow();
    };
    co_await self->model().load(std::move(whenListed));
    if (!self)
        co_return;
    // Covers a load that ends without having called whenListed. If the callback did run,
    // firstWindowShown_ turns this call into nothing.
    self->showFirstWindow();
    self->urlRouter_->setReady();
    // Loading the account leaves much garbage (every record read and
    // decoded); the allocator keeps it unless asked.
    releaseFreedMemory();
    // Set before the waiting capture is taken up: with the flag still false, captureRequested()
    // would only mark the capture as waiting again, and it would not begin.
    self->launched_ = true;
    // The exchange clears the mark, so the waiting capture runs once. It goes out with whatever
    // token is still pending, which is empty if a window has already spent it.
    if (std::exchange(self->captureWaiting_, false))
        self->captureRequested(self->pendingActivationToken_);
}

void ApplicationShell::showFirstWindow()
{
    // The flag is set before the choice, so the first of the two calls from launch() decides, by
    // the sign-in state of that moment, and the other returns here.
    if (std::exchange(firstWindowShown_, true))
        return;
    switch (firstWindowAfterLoad(model().authenticationState(), isOnboardingDue(), presentationMode_)) {
    case FirstWindow::profile:
        showProfile();
        break;
    case FirstWindow::onboarding:
        showOnboarding();
        break;
    case FirstWindow::main:
        showMain();
        break;
    case FirstWindow::none:
        break;
    }
}

// Before the load is done a request is only noted. The note is a flag, so requests do not add up:
// two that arrive during the load with tokens "a" and "b" lead to one capture, and "b" replaces
// "a".
void ApplicationShell::captureRequested(const QString& activationToken)
{
    pendingActivationToken_ = activationToken;
    if (!launched_) {
        captureWaiting_ = true;
        return;
    }
    captureLauncher_->shortcutPressed();
}

// In mini mode a second start of the program opens no window.
void ApplicationShell::reopen()
{
    if (presentationMode_ != OrlinPresentationMode::mini)
        showMain();
}

// The user may have changed the accessibility switch in the desktop's settings while another
// application was in front, so the trust is read again on each return. The cloud pass runs
// detached and its end is not awaited.
void ApplicationShell::becameActive()
{
    model().setAccessibilityGranted(services_->accessibilityTrust().isTrusted());
    runDetached(model().reconcileCloud(false));
}

// Closes the account store and waits for that in an event loop of its own, for no longer than the
// limit. The caller is held up meanwhile, but events are still processed, which the coroutine
// needs to make progress.
void ApplicationShell::finish(std::chrono::milliseconds limit)
{
    // The loop ends when the store is written or the time is up; a store
    // held up on the disk leaves its journal, which the next start reads.
    struct Wait {
        QEventLoop loop;
        bool closed = false;
    };
    // Only finish() owns this; the coroutine holds it weakly. When the limit passes first,
    // finish() returns and frees it, and a store that closes later finds nothing to lock and
    // leaves the destroyed loop alone.
    auto wait = std::make_shared<Wait>();
    // Captures nothing, because captures live in the lambda object, which ends with finish(),
    // while parameters are kept in the coroutine's frame. The model is passed by reference and
    // must outlive the closing.
    auto close = [](AppModel& model, std::weak_ptr<Wait> waiting) -> QCoro::Task<void> {
        co_await model.closeAccountStore();
        if (const auto wait = waiting.lock()) {
            // Recorded as well as quitting, because quit() has no effect on a loop that is not
            // running yet. Without the flag, a store closed at once would make finish() wait out
            // the whole limit.
            wait->closed = true;
            wait->loop.quit();
        }
    };
    runDetached(close(model(), wait));
    // Closed at once (no account, nothing to write): no loop to wait in.
    if (wait->closed)
        return;
    // The loop is the timer's context, so an early end takes the timer with it. With a limit of
    // 3000 ms and a store closed after 40 ms, exec() returns at about 40 ms and the timer does not
    // fire.
    QTimer::singleShot(limit, &wait->loop, &QEventLoop::quit);
    wait->loop.exec();
}

// Stops the agent API while the model and the windows still exist; the rest is left to the
// destructor.
void ApplicationShell::aboutToQuit()
{
    agentAPI_->stop();
    qCInfo(lifecycleLog) << "TackTrove stopped";
}

// Every mode but maximum becomes medium, mini included, since a command can open the main window
// in mini mode too.
OrlinPresentationMode ApplicationShell::mainWindowMode() const
{
    return presentationMode_ == OrlinPresentationMode::maximum ? OrlinPresentationMode::maximum
                                                                : OrlinPresentationMode::medium;
}

void ApplicationShell::showMain()
{
    mainWindow_->show(mainWindowMode());
}

void ApplicationShell::showProfile()
{
    // Passes the main window only if it is already built, so that showing the profile does not
    // build it as a side effect.
    profileWindow_->show(mainWindow_->isBuilt() ? &mainWindow_->window() : nullptr);
}

void ApplicationShell::showOnboarding()
{
    onboardingWindow_->show();
}

bool ApplicationShell::isOnboardingDue() const
{
    const OnboardingGate& gate = onboardingWindow_->gate();
    // The shell:: prefix selects the free function that decides; the bare name would find this
    // member instead.
    return shell::isOnboardingDue(gate.store()->completedVersion(), gate.configuration().version(),
                                  model().authenticationState(), services_->clock().now());
}

// Does nothing unless onboarding is due. Otherwise the capture panel, the main window and the
// profile give way to it.
void ApplicationShell::authenticationCompleted()
{
    if (!isOnboardingDue())
        return;
    capturePanel_->hide();
    mainWindow_->hide();
    profileWindow_->hide();
    QPointer<ApplicationShell> self(this);
    // Shown on the next turn of the event loop, after the model's completion callback has
    // returned.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->showOnboarding();
    });
}

void ApplicationShell::performOnboardingAction(OnboardingStep::Action action)
{
    switch (action) {
    case OnboardingStep::Action::none:
        break;
    case OnboardingStep::Action::requestAccessibility:
        requestAccessibilityFromOnboarding();
        break;
    case OnboardingStep::Action::openSettings:
        settingsWindow_->show();
        break;
    case OnboardingStep::Action::openAISettings:
        settingsWindow_->show(SettingsDestination::aiAssistance);
        break;
    case OnboardingStep::Action::beginCapture:
        captureLauncher_->beginCapture(std::nullopt);
        break;
    }
}

// Asks for the permission, then looks at the result once, 200 ms later. If the model says granted
// by then, nothing more happens; if not, the desktop's settings panel is started, and the status
// message appears only when no panel is found or it does not start.
void ApplicationShell::requestAccessibilityFromOnboarding()
{
    model().requestAccessibilityPermission();
    QPointer<ApplicationShell> self(this);
    // Turning the desktop's switch on is usually all it takes; when it would
    // not turn on, the desktop's own settings are the way.
    QTimer::singleShot(200, this, [self] {
        if (!self || self->model().accessibilityGranted())
            return;
        platform::DesktopPlatform& desktop = self->services_->desktop();
        if (const auto program = desktop.findAccessibilitySettings(); program && desktop.startProgram(*program))
            return;
        self->model().setStatusMessage(QStringLiteral("This desktop has no accessibility settings to open. Turn on "
                                                 "assistive technologies in the desktop's settings, then return "
                                                 "to TackTrove."));
    });
}

} // namespace tt::shell
