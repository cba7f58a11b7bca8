/*
 * Builds the program's long-lived services in the constructor and hands them to one application
 * model, created last because it takes most of the others. The network session, defaults, clocks
 * and identifiers come first, then the capture store and Notion client, the services over them,
 * the cloud backend with its sign-in, and the desktop's hot keys and accessibility. Later steps
 * use members set by earlier ones, so the order of the statements matters. The services share one
 * store and one set of clocks through shared pointers, while network_ and desktop_ are lent out as
 * raw pointers and must outlive their users.
 */
#include "app/shell/service_composition.h"

#include "app/hotkey/global_hot_key_manager.h"
#include "app/model/app_model.h"
#include "app/model/app_model_support.h"
#include "app/shell/model_environment.h"
#include "cloud/cloud_backend_selection.h"
#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "cloud/supabase_authentication_client.h"
#include "cloud/supabase_record_client.h"
#include "core/async/monotonic_clock.h"
#include "core/library/library_service.h"
#include "core/notion/notion_client.h"
#include "core/notion/notion_rate_limiter.h"
#include "core/notion/url_session_http_transport.h"
#include "core/persistence/file_capture_store.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/selection/accessibility.h"
#include "core/services/authentication_service.h"
#include "core/services/capture_service.h"
#include "core/services/delivery_coordinator.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/settings_service.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/desktop_accessibility.h"
#include "platform/application_activating.h"
#include "platform/desktop_platform.h"
#include "platform/factory/desktop_platform_factory.h"
#include "platform/hot_key_grabber.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcessEnvironment>

namespace tt::shell {

// A `desktop` passed in is used as it is; otherwise the platform is made from the detected
// session. That detection reads the system environment itself, so `environment` affects only the
// choice of backend.
ServiceComposition::ServiceComposition(QMap<QString, QString> environment,
                                       std::unique_ptr<platform::DesktopPlatform> desktop)
    : desktop_(desktop ? std::move(desktop)
                       : platform::makeDesktopPlatform(
                             platform::DesktopSession::detect(QProcessEnvironment::systemEnvironment())))
{
    network_ = std::make_unique<QNetworkAccessManager>();
    defaults_ = std::make_shared<SettingsUserDefaults>();
    clock_ = std::make_shared<SystemDateProvider>();
    monotonicClock_ = std::make_shared<SystemMonotonicClock>();
    uuids_ = std::make_shared<SystemUUIDProvider>();
    activator_ = desktop_->makeApplicationActivator();
    const std::shared_ptr<SystemDateProvider>& clock = clock_;

    repository_ = std::make_shared<FileCaptureStore>();
    credentialStore_ = desktop_->makeCredentialStore(QStringLiteral("com.orlin.app.notion"),
                                                     QStringLiteral("integration-token"));
    // Notion's rate limit is per integration, not per client: every request
    // of the program waits its turn at this one limiter.
    notionRateLimiter_ = std::make_shared<notion::NotionRateLimiter>(monotonicClock_);
    // The transport gets a raw pointer to network_, which is declared before the clients and so is
    // destroyed after them. The address is a literal, so the parse result is dereferenced without
    // a check.
    notionClient_ = std::make_shared<NotionClient>(std::make_shared<URLSessionHTTPTransport>(network_.get()),
                                                   *Url::parse(QStringLiteral("https://api.notion.com/v1")), clock,
                                                   notionRateLimiter_);
    captureService_ = std::make_shared<CaptureService>(repository_, credentialStore_, notionClient_, clock, uuids_);
    settingsService_ = std::make_shared<SettingsService>(repository_, credentialStore_, notionClient_);
    libraryService_ = std::make_shared<LibraryService>(repository_, credentialStore_, notionClient_);
    // Takes captureService_ as a collaborator, so it has to be built after it; both work on the
    // same repository_.
    deliveryCoordinator_ = std::make_shared<DeliveryCoordinator>(repository_, captureService_);

    localBackend_ = std::make_unique<LocalBackendSupervisor>(LocalBackendSupervisor::Options{}, monotonicClock_);
    // The supervisor must exist before this choice, which is handed it. With an empty result
    // cloudConfiguration_, localAddress_, authenticationClient_ and cloudTransport_ all stay
    // empty.
    auto backend = chooseCloudBackend(environment, {}, *localBackend_);
    std::shared_ptr<AuthenticationServicing> authenticationClient;
    if (backend) {
        cloudConfiguration_ = backend->configuration;
        localAddress_ = backend->localAddress;
        SupabaseAuthenticationClient::Collaborators collaborators;
        collaborators.network = network_.get();
        collaborators.recoveryDefaults = defaults_;
        // The storage receives a way to make credential stores by service and account, not one
        // finished store. The lambda holds desktop_ as a raw pointer, which relies on desktop_
        // being the first member and so the last destroyed.
        collaborators.sessionStorage = std::make_shared<SecretServiceSessionStorage>(
            SupabaseAuthenticationClient::sessionService(cloudConfiguration_->environment),
            [desktop = desktop_.get()](const QString& service, const QString& account) {
                return desktop->makeCredentialStore(service, account);
            });
        collaborators.urlOpener = std::make_shared<DesktopUrlOpener>();
        collaborators.clock = clock;
        collaborators.address = localAddress_;
        authenticationClient_ = std::make_shared<SupabaseAuthenticationClient>(*cloudConfiguration_, collaborators);
        // One backend client serves both, so they share one signed-in session.
        cloudTransport_ = std::make_shared<SupabaseRecordClient>(authenticationClient_->client());
        authenticationClient = authenticationClient_;
    } else {
        // Lets AuthenticationService be built the same way without a backend. The member
        // authenticationClient_ stays null, and that is how callers of authenticationClient() can
        // tell.
        authenticationClient = std::make_shared<UnavailableAuthenticationClient>();
    }
    authenticationService_ = std::make_shared<AuthenticationService>(authenticationClient);

    hotKeys_ = std::make_shared<GlobalHotKeyManager>(defaults_, desktop_->makeHotKeyGrabber());
    accessibilityTree_ = desktop_->makeAccessibility();
    accessibilityTrust_ = std::make_shared<DesktopAccessibilityTrust>(desktop_->makeDesktopAccessibility());

    AppModelEnvironment modelEnvironment;
    modelEnvironment.defaults = defaults_;
    modelEnvironment.dateProvider = clock;
    modelEnvironment.uuidProvider = uuids_;
    modelEnvironment.monotonicClock = monotonicClock_;
    modelEnvironment.accessibility = accessibilityTrust_;
    modelEnvironment.accountServiceStatus = localAddress_;
    // The link log comes from the local backend, so without a local address the field keeps its
    // default.
    if (localAddress_)
        modelEnvironment.accountLinkLog = localBackend_->linksLog();
    modelEnvironment.agentAPICredentialStore =
        desktop_->makeCredentialStore(QStringLiteral("com.orlin.app.agent-api"), QStringLiteral("bearer-token"));
    ClaudeDesktopParts claude;
    claude.accessibilityTree = accessibilityTree_;
    claude.given.clock = monotonicClock_;
    // The lambda shares ownership of the activator, so the callback stays usable for as long as it
    // is held. A null activator makes it return false, and the process id is narrowed to 32 bits
    // for the call.
    claude.activateApplication = [activator = activator_](qint64 pid) {
        return activator && activator->activateApplication(qint32(pid));
    };
    // cloudTransport_ may be null here. modelEnvironment and claude are moved from, so nothing may
    // read them after this call.
    model_ = std::make_unique<AppModel>(repository_, captureService_, settingsService_, libraryService_,
                                        deliveryCoordinator_, hotKeys_, authenticationService_, cloudTransport_,
                                        completedModelEnvironment(std::move(modelEnvironment), std::move(claude)));
}

// Defined here because the header only declares SystemDateProvider, and converting it to its base
// needs the full type. The same holds for the two accessors below.
const DateProviding& ServiceComposition::clock() const
{
    return *clock_;
}

MonotonicClock& ServiceComposition::monotonicClock()
{
    return *monotonicClock_;
}

UUIDProviding& ServiceComposition::uuids()
{
    return *uuids_;
}

// The explicit reset matters although model_ is the last member: members are destroyed only after
// this body, so without it the model would still be alive while the backend stops.
ServiceComposition::~ServiceComposition()
{
    // The model goes first: it holds every service.
    model_.reset();
    // The backend ends with the program that started it (one found running
    // for another process of the user is left alone).
    localBackend_->stop();
}

// The default applies only when no backend was chosen, and it must itself parse as a URL, since
// the result is dereferenced unchecked.
QString ServiceComposition::callbackScheme() const
{
    if (cloudConfiguration_)
        return cloudConfiguration_->callbackURL.scheme();
    return Url::parse(CloudConfiguration::defaultCallbackURL())->scheme();
}

} // namespace tt::shell
