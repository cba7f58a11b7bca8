#pragma once

#include "backend/auth_service.h"
#include "backend/context.h"
#include "backend/http_server.h"
#include "backend/log_text.h"
#include "backend/postgres_cluster.h"
#include "backend/realtime_hub.h"
#include "backend/rest_service.h"

#include <QObject>
#include <QTimer>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tt::backend {

class StartError : public std::runtime_error {
public:
    StartError(const QString& message, int exitCode) : std::runtime_error(message.toStdString()), exitCode(exitCode) {}
    int exitCode;
};

// The whole local backend over one data folder:
//   settings.ini   the user's settings ([auth] requireEmailConfirmation,
//                  additionalRedirectURLs; [server] port)
//   secrets.json   the token-signing secret and the publishable key (0600)
//   backend.json   address, key, process id and the run's secret while it
//                  runs (0600)
//   backend.lock   held while it runs: one backend per data folder
//   backend.log, postgres.log (0600, like every file here)
//   links.log      mailed confirmation and recovery links
//   cluster/       the PostgreSQL cluster; run/ its socket folder, or when
//                  that path is too long for a socket, a fresh folder of a
//                  random name in the temporary folder for each run
class LocalBackend : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dataDirectory;
        std::optional<quint16> port;
        std::optional<bool> requireEmailConfirmation;
        std::optional<qint64> accessTokenLifetimeSeconds;
    };

    // Exit codes of the program.
    static constexpr int kExitFailure = 1;
    static constexpr int kExitAlreadyRunning = 3;
    static constexpr int kExitDatabaseStopped = 4;

    explicit LocalBackend(Options options, QObject* parent = nullptr);
    ~LocalBackend() override;

    // The data folder in the user's data folder when none is given.
    static QString defaultDataDirectory();

    // Blocking: lock, cluster, schema, servers, then backend.json. Throws
    // StartError.
    void start();
    void stop();
    // The program points the user at backend.log when a start fails, so the
    // reason has to be there too, not only on a terminal nobody watches.
    void reportStartFailure(const QString& reason) const;

    QString url() const { return context_.publicURL; }
    QString publishableKey() const { return context_.publishableKey; }

Q_SIGNALS:
    // The database server ended by itself; the backend cannot go on.
    void databaseStopped();

private:
    void lock();
    void loadSecrets();
    void writeState();
    QCoro::Task<HttpResponse> route(HttpRequest request);

    Options options_;
    BackendContext context_;
    int lockFile_ = -1;
    std::unique_ptr<PostgresCluster> cluster_;
    std::unique_ptr<ConnectionPool> superuser_;
    std::unique_ptr<ConnectionPool> api_;
    QThreadPool databaseThreads_;
    QThreadPool hashingThreads_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<RestService> rest_;
    RealtimeHub* realtime_ = nullptr;
    std::unique_ptr<LineSummary> summary_;
    QTimer* summaryTimer_ = nullptr;
    HttpServer* http_ = nullptr;
    bool stopping_ = false;
};

} // namespace tt::backend
