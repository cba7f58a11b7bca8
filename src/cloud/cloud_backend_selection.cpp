#include "cloud/cloud_backend_selection.h"

#include "cloud/local_backend_supervisor.h"
#include "core/models/commercial_error.h"

#include <QEventLoop>
#include <QLoggingCategory>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(backendSelectionLog, "com.orlin.app.local-backend")

} // namespace

std::optional<CloudConfiguration> chooseCloudBackend(const QMap<QString, QString>& environment, const QVariantMap& info,
                                                     LocalBackendSupervisor& supervisor)
{
    try {
        return CloudConfiguration::load(environment, info);
    } catch (const CommercialError& missing) {
        qCInfo(backendSelectionLog).noquote() << "No hosted backend is configured (" << missing.errorDescription()
                                              << "): the local backend serves the account.";
    }
    QEventLoop loop;
    std::optional<CloudConfiguration> local;
    bool done = false;
    auto waiting = [&]() -> QCoro::Task<> {
        try {
            local = co_await supervisor.start();
        } catch (const LocalBackendError& error) {
            qCWarning(backendSelectionLog, "the application runs without its local backend: %s", qUtf8Printable(error.errorDescription()));
        }
        done = true;
        loop.quit();
    };
    auto running = waiting();
    if (!done) {
        loop.exec();
    }
    return local;
}

} // namespace tt
