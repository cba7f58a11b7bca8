#pragma once

#include "cloud/cloud_configuration.h"

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace tt {

class LocalBackendSupervisor;

// The backend the application talks to: a hosted project named by the
// environment or the packaged information, used as it is; otherwise the
// local backend, which `supervisor` starts here and waits for (a first start
// creates its database, a few seconds; later ones about one). Blocks on a
// local event loop, so it belongs to start-up, before the application's own
// loop runs. None when neither can be had: the application then runs
// without the cloud, as with no configuration at all.
std::optional<CloudConfiguration> chooseCloudBackend(const QMap<QString, QString>& environment, const QVariantMap& info,
                                                     LocalBackendSupervisor& supervisor);

} // namespace tt
