#pragma once

#ifndef Q_MOC_RUN
#include "cloud/cloud_configuration.h"
#include "core/async/monotonic_clock.h"
#include "core/base/error.h"

#include <QCoro/QCoroTask>
#endif

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace tt {

// The local backend could not be brought up.
class LocalBackendError : public Error {
public:
    explicit LocalBackendError(QString description) : description_(std::move(description)) {}
    QString errorDescription() const override { return description_; }

private:
    QString description_;
};

// Runs the local backend ("tacktrove-backend") for the application when no
// hosted project is configured: one per user, as a child process that is
// started on demand, watched, started again when it dies and stopped when
// the application ends. A backend that another process of the user already
// runs for the same folder is used instead of a second one, but only once
// the kernel says that it is the user's backend program holding the
// recorded port and it has proved the secret of its run: the state file
// outlives a backend that was killed, and another user may have taken its
// port and its process id since.
class LocalBackendSupervisor : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Default: "tacktrove-backend" beside the application, else on PATH.
        QString executable;
        // Default: the backend's own default folder in the user's data folder.
        QString dataDirectory;
        QStringList extraArguments;
        std::chrono::milliseconds readyTimeout{std::chrono::minutes(2)};
        std::chrono::milliseconds firstRestartDelay{std::chrono::seconds(1)};
        std::chrono::milliseconds longestRestartDelay{std::chrono::seconds(30)};
    };

    // The clock times its waits for the backend and its restarts.
    LocalBackendSupervisor(Options options, std::shared_ptr<MonotonicClock> clock, QObject* parent = nullptr);
    ~LocalBackendSupervisor() override;

    static QString defaultExecutable();
    static QString defaultDataDirectory();
    // The configuration the cloud client uses for the local backend: its
    // address and key, the default callback, and the environment "local",
    // so that its sessions never mix with a hosted project's.
    static CloudConfiguration configurationFor(const QString& url, const QString& publishableKey);

    // Starts the backend (or finds the running one) and returns once it
    // answers. Throws LocalBackendError.
    QCoro::Task<CloudConfiguration> start();
    // Stops a backend this supervisor started; waits for it to end.
    void stop();

    std::optional<CloudConfiguration> configuration() const { return configuration_; }
    // The backend's process id, whoever started it; 0 when none runs.
    qint64 processId() const { return processId_; }
    const Options& options() const { return options_; }
    // The file where the backend writes the confirmation and recovery links
    // it would otherwise mail: the place to send a user who waits for one.
    QString linksLog() const;

Q_SIGNALS:
    // The backend's process ended, or was found gone, while it was used:
    // nothing may be sent to its address until `restarted`, since any user
    // can listen on a port that is free.
    void ended();
    // The backend died and answers again (possibly at a new address).
    void restarted();
    // A start or a restart failed; another try follows after a pause.
    void startFailed(QString reason);

private:
    struct Running {
        QString url;
        QString publishableKey;
        qint64 pid = 0;
        QByteArray runSecret;
    };
    std::optional<Running> readState() const;
    // Whether process `pid` is this user's backend program.
    bool isOwnBackendProcess(qint64 pid) const;
    // Whether `running` is this user's backend, listening where it says and
    // proving the secret of its run; a state left by a backend that is gone
    // is removed.
    QCoro::Task<bool> isOwnBackend(Running running);
    QCoro::Task<bool> proves(QString url, QByteArray runSecret);
    QCoro::Task<CloudConfiguration> bringUp();
    void launch();
    void onFinished();
    QCoro::Task<void> restartLater();
    void watchForeign();
    // Holds the backend's port for this user while the backend uses it and
    // after it died (see loopback::bindSharedPort); a held port is let go
    // when the backend moved to another one. False when it cannot be held.
    bool holdPort(const CloudConfiguration& configuration);
    // Holds the port of a backend just brought up; one whose port cannot be
    // held is stopped (when this supervisor started it) and not used:
    // throws LocalBackendError.
    void guard(const CloudConfiguration& configuration);
    void releasePort();
    // Ends the backend process this supervisor started, if it runs.
    void endProcess();

    Options options_;
    std::shared_ptr<MonotonicClock> clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
    QProcess* process_ = nullptr;
    QTimer* foreignWatch_ = nullptr;
    std::optional<CloudConfiguration> configuration_;
    qint64 processId_ = 0;
    bool stopping_ = false;
    bool restarting_ = false;
    std::chrono::milliseconds nextDelay_;
    std::chrono::milliseconds launchedAt_{0};
    int heldPort_ = -1;
};

} // namespace tt
