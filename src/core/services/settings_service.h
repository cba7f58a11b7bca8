#pragma once

#include "core/async/async_mutex.h"
#include "core/models/notion_destinations.h"
#include "core/services/interfaces/capture_repository.h"
#include "core/services/interfaces/credential_store.h"
#include "core/services/interfaces/notion_servicing.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace tt {

// Whether the store holds a non-empty Notion token; a read failure is logged
// and answers false.
QCoro::Task<bool> holdsNotionToken(CredentialStore& store);

// The Notion connection: the integration token in the credential store and
// the two managed databases in the capture store. Keeps no state; every call
// reads the two stores. The operations that change the connection run one at
// a time, whole, so that two provisionings cannot make two pairs of
// databases and a removal cannot land in the middle of a connect.
class SettingsService {
public:
    SettingsService(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CredentialStore> credentialStore,
                    std::shared_ptr<NotionServicing> notion);
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    QCoro::Task<std::optional<DestinationSet>> currentDestinations();
    // A non-empty token is saved; a read failure answers false.
    QCoro::Task<bool> hasToken();

    // Connects with a newly entered token (trimmed; blank fails with
    // credentialNotFound before Notion is asked). The token is saved only
    // after Notion answered; when the destinations then cannot be saved, the
    // previous token is put back.
    QCoro::Task<DestinationSet> provisionAndSave(QString token, QString parentPageID);
    QCoro::Task<DestinationSet> provisionUsingSavedToken(QString parentPageID);
    // Checks the saved destinations again and saves the refreshed set.
    QCoro::Task<DestinationSet> revalidate();
    // Forgets the token, then the destinations. Succeeds only when no usable
    // token is left behind.
    QCoro::Task<void> removeConnection();

private:
    // The saved token; credentialNotFound when there is none or it is empty.
    QCoro::Task<QString> savedToken();

    std::shared_ptr<CaptureRepository> repository_;
    std::shared_ptr<CredentialStore> credentialStore_;
    std::shared_ptr<NotionServicing> notion_;
    AsyncMutex connectionMutex_;
};

} // namespace tt
