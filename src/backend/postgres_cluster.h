#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <stdexcept>

namespace tt::backend {

class ClusterError : public std::runtime_error {
public:
    explicit ClusterError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

enum class FolderCheck {
    // A folder a socket goes in: not a link, and already 0700 when it
    // exists, since others may have left something in a looser one.
    Strict,
    // The user's own data folder: it may be reached through a link, and a
    // looser mode is tightened.
    UsersOwn,
};

// Makes sure `path` is a folder owned by the effective user that nobody else
// can enter (mode 0700), making it when missing. Throws ClusterError naming
// what is wrong.
void ensurePrivateDirectory(const QString& path, FolderCheck check);

// The same for a file: made (empty) when missing, never through a link,
// owned by the effective user, left at mode 0600.
void ensurePrivateFile(const QString& path);

// A private PostgreSQL cluster in a folder of the user's, reachable only over
// a Unix socket in a folder of the user's. PostgreSQL refuses to run as root:
// for root it runs inside a user namespace of its own, where the user's own
// id appears as an unprivileged one, so that the cluster still lives in the
// user's folders and nothing outside them changes.
class PostgresCluster {
public:
    struct Options {
        QString dataDirectory;
        // Checked to be private before the server may put its socket there.
        // Empty: a fresh folder of a random name in the temporary folder for
        // each run, removed when the server stops.
        QString socketDirectory;
        QString logFile;
        // Where initdb and postgres are; empty means Debian's PostgreSQL 15.
        QString binDirectory;
        QString superuser = QStringLiteral("postgres");
        // The roles besides the superuser that the user's programs log in
        // as; the cluster lets the user in as these only.
        QStringList clientRoles{QStringLiteral("authenticator")};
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
    // The cluster's access rules and listening settings are written again
    // first, so that a cluster made by an earlier version gets them too.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Fast shutdown; waits for the server to end.
    void stop();
    bool isRunning() const;
    QProcess* process() { return &process_; }

    QByteArray conninfo(const QString& user, const QString& database = QStringLiteral("postgres")) const;
    const Options& options() const { return options_; }
    // Where the socket is: the given folder, or the fresh one while running.
    QString socketDirectory() const { return socketDirectory_; }

private:
    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const;
    void waitForLeftoverServer();
    void prepareSocketDirectory();
    void removeFreshSocketDirectory();
    void writeAccessConfiguration() const;

    Options options_;
    QString socketDirectory_;
    bool freshSocketDirectory_ = false;
    QProcess process_;
};

} // namespace tt::backend
