#pragma once

#include "cloud/cloud_configuration.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace tt {

class LocalBackendAddress;
class LocalBackendSupervisor;

// The backend the application talks to.
struct CloudBackendChoice {
    // What the authentication client is built over. For the local backend
    // it names only the host, environment and callback: its port and key
    // come from `localAddress` once it has started.
    CloudConfiguration configuration;
    // Set for the local backend: it starts here, and the program does not
    // wait for it.
    std::shared_ptr<LocalBackendAddress> localAddress;
};

// A hosted project named by the environment or the packaged information,
// used as it is; otherwise the local backend, whose start `supervisor`
// begins here without waiting for it. None when neither can be had (no
// hosted project and no local backend program): the application then runs
// without the cloud.
std::optional<CloudBackendChoice> chooseCloudBackend(const QMap<QString, QString>& environment, const QVariantMap& info,
                                                     LocalBackendSupervisor& supervisor);

} // namespace tt
