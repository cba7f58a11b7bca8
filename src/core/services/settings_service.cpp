/*
 * Connects, rechecks and removes the Notion connection by moving data between the credential
 * store, Notion and the repository. Each changing operation takes connectionMutex_ first and holds
 * the guard until its coroutine ends, across every co_await. Where Notion is asked, that happens
 * before either store is written, so its failure leaves both as they were. The plain queries take
 * no lock and may see a change halfway, such as a new token beside the earlier destinations.
 */
#include "core/services/settings_service.h"

#include "core/async/handled_failure.h"
#include "core/models/orlin_error.h"
#include "core/text/text.h"

#include <exception>
#include <utility>

namespace tt {

SettingsService::SettingsService(std::shared_ptr<CaptureRepository> repository,
                                 std::shared_ptr<CredentialStore> credentialStore,
                                 std::shared_ptr<NotionServicing> notion)
    : repository_(std::move(repository)), credentialStore_(std::move(credentialStore)), notion_(std::move(notion))
{
}

QCoro::Task<std::optional<DestinationSet>> SettingsService::currentDestinations()
{
    StoreDocument document = co_await repository_->load();
    co_return std::move(document.destinations);
}

// The store is held by reference across the suspension, so it must outlive the task.
QCoro::Task<bool> holdsNotionToken(CredentialStore& store)
{
    try {
        const std::optional<QString> token = co_await store.readToken();
        co_return token && !token->isEmpty();
    } catch (...) {
        logHandledFailure(servicesLog(), "read the Notion token");
        co_return false;
    }
}

QCoro::Task<bool> SettingsService::hasToken()
{
    // Takes no lock, which lets removeConnection call it while holding the mutex.
    co_return co_await holdsNotionToken(*credentialStore_);
}

QCoro::Task<DestinationSet> SettingsService::provisionAndSave(QString token, QString parentPageID)
{
    auto guard = co_await connectionMutex_.lock();
    const QString trimmedToken = text::trimmed(token);
    if (trimmedToken.isEmpty()) {
        throw OrlinError::credentialNotFound();
    }
    DestinationSet destinations = co_await notion_->provisionDestinations(std::move(parentPageID), trimmedToken);

    // What to put back should the destinations not be saved. A token that
    // cannot be read cannot be put back; the new one then stays.
    bool previousKnown = false;
    // Stays empty both when the store holds no token and when the read failed; previousKnown tells
    // the two apart.
    std::optional<QString> previousToken;
    try {
        previousToken = co_await credentialStore_->readToken();
        previousKnown = true;
    } catch (...) {
        logHandledFailure(servicesLog(), "read the Notion token to put back should the change fail");
    }

    co_await credentialStore_->saveToken(trimmedToken);
    // co_await is not allowed inside a catch block, so the failure is carried out of it and the
    // token put back afterwards.
    std::exception_ptr failure;
    try {
        co_await repository_->saveDestinations(destinations);
        co_return destinations;
    } catch (...) {
        failure = std::current_exception();
    }
    if (previousKnown) {
        try {
            if (previousToken) {
                co_await credentialStore_->saveToken(*previousToken);
            } else {
                // There was no token before, so putting things back means deleting the new one.
                co_await credentialStore_->deleteToken();
            }
        } catch (...) {
            // The caller hears of the first failure.
            logHandledFailure(servicesLog(), "put the earlier Notion token back");
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<DestinationSet> SettingsService::provisionUsingSavedToken(QString parentPageID)
{
    auto guard = co_await connectionMutex_.lock();
    const QString token = co_await savedToken();
    DestinationSet destinations = co_await notion_->provisionDestinations(std::move(parentPageID), token);
    // The token was only read, so a failed save has no token to put back.
    co_await repository_->saveDestinations(destinations);
    co_return destinations;
}

QCoro::Task<DestinationSet> SettingsService::revalidate()
{
    auto guard = co_await connectionMutex_.lock();
    const QString token = co_await savedToken();
    StoreDocument document = co_await repository_->load();
    // Reached only with a usable token: when both are missing, the caller gets credentialNotFound
    // instead.
    if (!document.destinations) {
        throw OrlinError::destinationNotConfigured();
    }
    DestinationSet refreshed = co_await notion_->validateDestinations(std::move(*document.destinations), token);
    co_await repository_->saveDestinations(refreshed);
    co_return refreshed;
}

QCoro::Task<void> SettingsService::removeConnection()
{
    auto guard = co_await connectionMutex_.lock();
    co_await credentialStore_->deleteToken();
    // A store that reports the deletion done while the token still reads
    // back would leave the connection half removed; try once more, then
    // report it and keep the destinations.
    if (co_await hasToken()) {
        co_await credentialStore_->deleteToken();
        if (co_await hasToken()) {
            throw OrlinError::keychainFailure(0);
        }
    }
    // Comes last: a failed deletion throws before this line, so the destinations stay saved.
    co_await repository_->saveDestinations(std::nullopt);
}

QCoro::Task<QString> SettingsService::savedToken()
{
    const std::optional<QString> token = co_await credentialStore_->readToken();
    // An empty string counts as no token, the same rule holdsNotionToken applies.
    if (!token || token->isEmpty()) {
        throw OrlinError::credentialNotFound();
    }
    co_return *token;
}

} // namespace tt
