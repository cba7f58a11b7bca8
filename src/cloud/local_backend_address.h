#pragma once

#ifndef Q_MOC_RUN
#include "cloud/backend_address.h"
#include "cloud/wakeup.h"
#include "core/services/interfaces/account_service_status.h"
#endif

#include <QObject>
#include <optional>

namespace tt {

class LocalBackendSupervisor;

// The local backend's address, learnt while the program already runs: the
// start is begun at once and never waited for by the program's start-up;
// requests wait for it instead. A start that failed is tried again by the
// next request, so the user's next try is a real one. The address of a
// backend whose process ended is forgotten at once; requests made until it
// was restarted wait for it and then go to where it listens now.
class LocalBackendAddress final : public QObject, public BackendAddressSource, public AccountServiceStatus {
    Q_OBJECT
public:
    // The host the local backend always listens on; it names the stored
    // session before the port is known.
    static QString host() { return QStringLiteral("127.0.0.1"); }

    explicit LocalBackendAddress(LocalBackendSupervisor& supervisor, QObject* parent = nullptr);

    // Starts the backend unless it runs or is starting; returns at once.
    void begin();

    bool known() const override { return address_.has_value(); }
    QCoro::Task<BackendAddress> address() override;

    bool isStarting() const override { return starting_ || restarting_; }
    std::optional<QString> startFailure() const override { return failure_; }
    void setStartFailedHandler(std::function<void(QString)> handler) override { failed_ = std::move(handler); }
    void setAnswersAgainHandler(std::function<void()> handler) override { answersAgain_ = std::move(handler); }

private:
    QCoro::Task<void> start();
    void adopt();

    LocalBackendSupervisor& supervisor_;
    std::optional<BackendAddress> address_;
    std::optional<QString> failure_;
    bool starting_ = false;
    // The backend's process ended and the supervisor brings it back.
    bool restarting_ = false;
    quint64 failedRestarts_ = 0;
    std::function<void(QString)> failed_;
    std::function<void()> answersAgain_;
    Wakeup wakeup_{this};
};

} // namespace tt
