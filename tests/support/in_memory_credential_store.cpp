#include "support/in_memory_credential_store.h"

namespace tt::test {

QCoro::Task<std::optional<QString>> InMemoryCredentialStore::readToken()
{
    ++readCount;
    readFailures.next();
    // A copy: QCoro's co_return of a plain lvalue moves from it, which would
    // empty the stored token after the first read.
    co_return std::optional<QString>(token);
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
