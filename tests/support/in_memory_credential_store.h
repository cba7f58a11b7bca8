#pragma once

#include "core/services/interfaces/credential_store.h"
#include "support/scripted_answers.h"

namespace tt::test {

// A credential store that keeps the token in memory. Each operation can be
// told to fail through its `…Failures` script (by default every call works).
class InMemoryCredentialStore final : public CredentialStore {
public:
    explicit InMemoryCredentialStore(std::optional<QString> token = std::nullopt) : token(std::move(token)) {}

    QCoro::Task<std::optional<QString>> readToken() override;
    QCoro::Task<void> saveToken(QString value) override;
    QCoro::Task<void> deleteToken() override;

    std::optional<QString> token;

    ScriptedAnswers<void> readFailures;
    ScriptedAnswers<void> saveFailures;
    ScriptedAnswers<void> deleteFailures;

    int readCount = 0;
    int saveCount = 0;
    int deleteCount = 0;
};

} // namespace tt::test
