#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <stdexcept>

namespace tt::backend {

class ClusterError : public std::runtime_error {
public:
    explicit ClusterError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A private PostgreSQL cluster in a folder of the user's, reachable only over
// a Unix socket in a folder of the user's. PostgreSQL refuses to run as root:
// for root it runs inside a user namespace of its own, where the user's own
// id appears as an unprivileged one, so that the cluster still lives in the
// user's folders and nothing outside them changes.
class PostgresCluster {
public:
    struct Options {
        QString dataDirectory;
        QString socketDirectory;
        QString logFile;
        // Where initdb and postgres are; empty means Debian's PostgreSQL 15.
        QString binDirectory;
        QString superuser = QStringLiteral("postgres");
    };

    explicit PostgresCluster(Options options);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The folder of initdb and postgres: $TT_POSTGRES_BINDIR, else
    // PostgreSQL 15's folder. Empty when none is installed.
    static QString findBinDirectory();

    bool exists() const;
    // Creates the cluster (blocking); the folder must not hold one yet.
    void initialize();
    // Starts the server and waits until it accepts connections (blocking).
    // A server left running by a backend that died is waited for first.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Fast shutdown; waits for the server to end.
    void stop();
    bool isRunning() const;
    QProcess* process() { return &process_; }

    QByteArray conninfo(const QString& user, const QString& database = QStringLiteral("postgres")) const;
    const Options& options() const { return options_; }

private:
    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const;
    void waitForLeftoverServer();

    Options options_;
    QProcess process_;
};

} // namespace tt::backend
