#pragma once

#ifndef Q_MOC_RUN
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#endif

#include <QString>

namespace tt {

// Where the backend answers and the key it takes.
struct BackendAddress {
    Url projectURL;
    QString publishableKey;
};

// Gives requests the backend's address. A hosted project's is known from the
// start; the local backend's only once it has started, and a request made
// before then waits for it instead of failing.
class BackendAddressSource {
public:
    virtual ~BackendAddressSource() = default;
    // False while a request would have to wait.
    virtual bool known() const = 0;
    // Throws BackendError (unreachable) when the backend could not be started.
    virtual QCoro::Task<BackendAddress> address() = 0;
};

class FixedBackendAddress final : public BackendAddressSource {
public:
    explicit FixedBackendAddress(BackendAddress address) : address_(std::move(address)) {}
    bool known() const override { return true; }
    // A copy: QCoro's task moves from an lvalue given to co_return.
    QCoro::Task<BackendAddress> address() override { co_return BackendAddress(address_); }

private:
    BackendAddress address_;
};

} // namespace tt
