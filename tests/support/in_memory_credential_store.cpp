#include "support/in_memory_credential_store.h"

namespace tt::test {

QCoro::Task<std::optional<QString>> InMemoryCredentialStore::readToken()
{
    ++readCount;
    readFailures.next();
    co_return std::optional<QString>(token); // a copy: co_return of a member would move it away
}

QCoro::Task<void> InMemoryCredentialStore::saveToken(QString value)
{
    ++saveCount;
    saveFailures.next();
    token = std::move(value);
    co_return;
}

QCoro::Task<void> InMemoryCredentialStore::deleteToken()
{
    ++deleteCount;
    deleteFailures.next();
    token.reset();
    co_return;
}

} // namespace tt::test
