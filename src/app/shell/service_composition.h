#pragma once

#include "cloud/cloud_configuration.h"
#include "platform/desktop_platform.h"

#include <QMap>
#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tt {
class AccessibilityTrust;
class AppModel;
class ApplicationActivating;
class DateProviding;
class MonotonicClock;
class SystemDateProvider;
class SystemMonotonicClock;
class SystemUUIDProvider;
class UUIDProviding;
class AuthenticationService;
class CaptureService;
class CloudRecordTransport;
class CredentialStore;
class DeliveryCoordinator;
class FileCaptureStore;
class GlobalHotKeyManager;
class LocalBackendAddress;
class LocalBackendSupervisor;
class LibraryService;
class NotionClient;
class SettingsService;
class SupabaseAuthenticationClient;
class UserDefaults;
namespace ax {
class Accessibility;
}
namespace notion {
class NotionRateLimiter;
}
} // namespace tt

namespace tt::shell {

// Every long-lived service of the program and the application model, built
// once, in a fixed order, sharing one local capture store, one Notion token
// store and one network session. It also owns the desktop platform, the one
// place desktop mechanisms come from. Nothing here has widgets.
class ServiceComposition {
public:
    // `environment` is the process environment. A hosted project named by it
    // (ORLIN_SUPABASE_URL and ORLIN_SUPABASE_PUBLISHABLE_KEY, optionally
    // ORLIN_AUTH_CALLBACK_URL and ORLIN_CLOUD_ENVIRONMENT) is the backend;
    // without one the program starts its local backend and goes on at once:
    // account requests wait until it answers (a few seconds on the very
    // first start, which creates its database). Without either the program
    // runs signed out. Without a
    // `desktop`, the platform of the session the process runs in is made.
    explicit ServiceComposition(QMap<QString, QString> environment = CloudConfiguration::processEnvironment(),
                                std::unique_ptr<platform::DesktopPlatform> desktop = nullptr);
    ~ServiceComposition();

    ServiceComposition(const ServiceComposition&) = delete;
    ServiceComposition& operator=(const ServiceComposition&) = delete;

    // Kept until every service and window made from it is gone.
    platform::DesktopPlatform& desktop() { return *desktop_; }
    AppModel& model() { return *model_; }
    GlobalHotKeyManager& hotKeys() { return *hotKeys_; }
    // The program's one wall clock, one monotonic clock and one source of
    // identifiers.
    const DateProviding& clock() const;
    MonotonicClock& monotonicClock();
    UUIDProviding& uuids();
    // The program's one way to bring another application to the front.
    ApplicationActivating* activator() const { return activator_.get(); }
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    AccessibilityTrust& accessibilityTrust() { return *accessibilityTrust_; }
    // Absent when no backend could be had.
    SupabaseAuthenticationClient* authenticationClient() const { return authenticationClient_.get(); }
    // Paces every Notion request of the program; a window that makes a
    // Notion client of its own hands it this one.
    const std::shared_ptr<notion::NotionRateLimiter>& notionRateLimiter() const { return notionRateLimiter_; }
    // The scheme of the sign-in callback URL (the configured one, else the default).
    QString callbackScheme() const;

private:
    // First, so that it goes last.
    std::unique_ptr<platform::DesktopPlatform> desktop_;
    std::shared_ptr<SystemDateProvider> clock_;
    std::shared_ptr<SystemMonotonicClock> monotonicClock_;
    std::shared_ptr<SystemUUIDProvider> uuids_;
    std::shared_ptr<ApplicationActivating> activator_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<FileCaptureStore> repository_;
    std::shared_ptr<CredentialStore> credentialStore_;
    std::shared_ptr<notion::NotionRateLimiter> notionRateLimiter_;
    std::shared_ptr<NotionClient> notionClient_;
    std::shared_ptr<CaptureService> captureService_;
    std::shared_ptr<SettingsService> settingsService_;
    std::shared_ptr<LibraryService> libraryService_;
    std::shared_ptr<DeliveryCoordinator> deliveryCoordinator_;
    // Kept for the life of the program: it restarts the local backend when
    // it dies, and stops it when the program ends.
    std::unique_ptr<LocalBackendSupervisor> localBackend_;
    std::optional<CloudConfiguration> cloudConfiguration_;
    // The local backend's address while it starts; none for a hosted project.
    std::shared_ptr<LocalBackendAddress> localAddress_;
    std::shared_ptr<SupabaseAuthenticationClient> authenticationClient_;
    std::shared_ptr<AuthenticationService> authenticationService_;
    std::shared_ptr<CloudRecordTransport> cloudTransport_;
    std::shared_ptr<GlobalHotKeyManager> hotKeys_;
    std::shared_ptr<ax::Accessibility> accessibilityTree_;
    std::shared_ptr<AccessibilityTrust> accessibilityTrust_;
    std::unique_ptr<AppModel> model_;
};

} // namespace tt::shell
