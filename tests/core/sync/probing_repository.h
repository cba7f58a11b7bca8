#pragma once

#include "core/services/interfaces/account_record_repository.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>

namespace tt::test {

// Wraps an account repository (the in-memory fake or the real file store)
// and lets a test count the writes, fail a chosen one, or slip another
// writer's change in just before the next write, as the synchronisation
// engine would between two steps of a service.
class ProbingRepository final : public AccountRecordRepository {
public:
    explicit ProbingRepository(std::shared_ptr<AccountRecordRepository> inner) : inner_(std::move(inner)) {}

    // Successful save and mutate calls so far.
    int writeCount() const { return writes_; }

    // The write after `skip` further successful ones fails with `error`,
    // before it reaches the wrapped store.
    template <typename E>
    void failWrite(E error, int skip = 0)
    {
        failure_ = std::make_exception_ptr(std::move(error));
        failAfter_ = skip;
    }

    // The next load fails with `error`.
    template <typename E>
    void failNextLoad(E error)
    {
        loadFailure_ = std::make_exception_ptr(std::move(error));
    }

    // Runs `change` as a write of its own just before the next write.
    void beforeNextWrite(std::function<void(AccountStoreDocument&)> change) { interloper_ = std::move(change); }

    QUuid accountID() const override { return inner_->accountID(); }
    QCoro::Task<AccountStoreDocument> load() override
    {
        if (loadFailure_) {
            auto failure = loadFailure_;
            loadFailure_ = nullptr;
            std::rethrow_exception(failure);
        }
        co_return co_await inner_->load();
    }
    QCoro::Task<> clearMemoryCache() override { return inner_->clearMemoryCache(); }

    QCoro::Task<> save(AccountStoreDocument document) override
    {
        co_await beforeWrite();
        co_await inner_->save(std::move(document));
        ++writes_;
    }

    QCoro::Task<> mutate(Change change) override
    {
        co_await beforeWrite();
        co_await inner_->mutate(std::move(change));
        ++writes_;
    }

    // Reads the document first, as the file store does: a read told to fail
    // fails it before anything is written.
    QCoro::Task<bool> mutateIfNeeded(ChangeIfNeeded change) override
    {
        if (loadFailure_) {
            auto failure = loadFailure_;
            loadFailure_ = nullptr;
            std::rethrow_exception(failure);
        }
        co_await beforeWrite();
        const bool written = co_await inner_->mutateIfNeeded(std::move(change));
        if (written)
            ++writes_;
        co_return written;
    }

    QCoro::Task<bool> mutateRecords(RecordChange change) override
    {
        if (loadFailure_) {
            auto failure = loadFailure_;
            loadFailure_ = nullptr;
            std::rethrow_exception(failure);
        }
        co_await beforeWrite();
        const bool written = co_await inner_->mutateRecords(std::move(change));
        if (written)
            ++writes_;
        co_return written;
    }

    QCoro::Task<RecordsUpdate> recordsSince(std::optional<quint64> since) override
    {
        co_return co_await inner_->recordsSince(since);
    }

private:
    QCoro::Task<> beforeWrite()
    {
        if (interloper_) {
            auto change = std::move(interloper_);
            interloper_ = nullptr;
            co_await inner_->mutate(std::move(change));
        }
        if (failure_) {
            if (failAfter_ == 0) {
                auto failure = failure_;
                failure_ = nullptr;
                std::rethrow_exception(failure);
            }
            --failAfter_;
        }
    }

    std::shared_ptr<AccountRecordRepository> inner_;
    std::function<void(AccountStoreDocument&)> interloper_;
    std::exception_ptr failure_;
    std::exception_ptr loadFailure_;
    int failAfter_ = 0;
    int writes_ = 0;
};

} // namespace tt::test
