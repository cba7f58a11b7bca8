#include "cloud/local_backend_address.h"

#include "cloud/backend_client.h"
#include "cloud/local_backend_supervisor.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(localAddressLog, "com.orlin.app.local-backend")

} // namespace

LocalBackendAddress::LocalBackendAddress(LocalBackendSupervisor& supervisor, QObject* parent)
    : QObject(parent), supervisor_(supervisor)
{
    // Once the backend's process is gone its port is anyone's: its address
    // is forgotten at once, and requests wait for the backend that the
    // supervisor starts again, which may listen on another port.
    connect(&supervisor_, &LocalBackendSupervisor::ended, this, [this] {
        address_.reset();
        restarting_ = true;
    });
    connect(&supervisor_, &LocalBackendSupervisor::restarted, this, [this] {
        restarting_ = false;
        adopt();
        wakeup_.wakeAll();
    });
    // The requests that waited for this try fail as the backend being
    // away; later ones wait for the next try.
    connect(&supervisor_, &LocalBackendSupervisor::startFailed, this, [this](const QString& reason) {
        if (!restarting_) {
            return;
        }
        failure_ = reason;
        ++failedRestarts_;
        wakeup_.wakeAll();
    });
}

void LocalBackendAddress::adopt()
{
    if (const auto configuration = supervisor_.configuration()) {
        address_ = BackendAddress{configuration->projectURL, configuration->publishableKey};
        failure_.reset();
        if (answersAgain_)
            answersAgain_();
    }
}

void LocalBackendAddress::begin()
{
    if (starting_ || restarting_ || address_) {
        return;
    }
    starting_ = true;
    failure_.reset();
    start();
}

QCoro::Task<void> LocalBackendAddress::start()
{
    QPointer<LocalBackendAddress> self(this);
    std::optional<QString> failure;
    try {
        co_await supervisor_.start();
    } catch (const LocalBackendError& error) {
        failure = error.errorDescription();
    }
    if (!self) {
        co_return;
    }
    starting_ = false;
    if (failure) {
        qCWarning(localAddressLog, "the account service could not be started: %s", qUtf8Printable(*failure));
        failure_ = failure;
    } else {
        adopt();
    }
    wakeup_.wakeAll();
    if (failure && failed_) {
        failed_(*failure);
    }
}

QCoro::Task<BackendAddress> LocalBackendAddress::address()
{
    // Copies: QCoro's task moves from an lvalue given to co_return.
    if (address_) {
        co_return BackendAddress(*address_);
    }
    QPointer<LocalBackendAddress> self(this);
    if (restarting_) {
        // The supervisor is bringing the backend back by itself.
        const quint64 failedBefore = failedRestarts_;
        while (self && restarting_ && failedRestarts_ == failedBefore) {
            co_await wakeup_.wait();
        }
    } else {
        // The first request after a failed start is the user trying again.
        begin();
        while (self && starting_) {
            co_await wakeup_.wait();
        }
    }
    if (!self) {
        throw BackendError(QStringLiteral("The application is ending."), BackendError::Kind::unreachable);
    }
    if (!address_) {
        throw BackendError(failure_.value_or(QStringLiteral("The local backend could not be started.")),
                           BackendError::Kind::unreachable);
    }
    co_return BackendAddress(*address_);
}

} // namespace tt
