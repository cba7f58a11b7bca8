/*
 * Chooses between a configured hosted project and the local backend, trying the hosted
 * configuration first and starting the local program only when that load fails.
 */
#include "cloud/cloud_backend_selection.h"

#include "cloud/local_backend_address.h"
#include "cloud/local_backend_supervisor.h"
#include "core/models/commercial_error.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(backendSelectionLog, "com.orlin.app.local-backend")

} // namespace

std::optional<CloudBackendChoice> chooseCloudBackend(const QMap<QString, QString>& environment, const QVariantMap& info,
                                                     LocalBackendSupervisor& supervisor)
{
    // A partial configuration counts as none: a project URL without a key makes load() throw, and
    // the local backend is chosen.
    try {
        return CloudBackendChoice{CloudConfiguration::load(environment, info), nullptr};
    } catch (const CommercialError& missing) {
        qCInfo(backendSelectionLog).noquote() << "No hosted backend is configured (" << missing.errorDescription()
                                              << "): the local backend serves the account.";
    }
    if (!QFileInfo(supervisor.options().executable).isExecutable()) {
        qCWarning(backendSelectionLog, "the application runs without its local backend: the program "
                                       "(tacktrove-backend) was not found beside the application");
        return std::nullopt;
    }
    // The address keeps a reference to `supervisor` and listens to its signals, so the supervisor
    // must outlive the returned choice and every other holder of this pointer.
    auto address = std::make_shared<LocalBackendAddress>(supervisor);
    address->begin();
    return CloudBackendChoice{
        LocalBackendSupervisor::configurationFor(QStringLiteral("http://") + LocalBackendAddress::host(), QString()),
        std::move(address)};
}

} // namespace tt
