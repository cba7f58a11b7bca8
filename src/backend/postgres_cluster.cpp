#include "backend/postgres_cluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <libpq-fe.h>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tt::backend {

namespace {

// Writes a whole small text to a file; for the child between fork and exec,
// where only plain system calls may be used.
bool writeSmallFile(const char* path, const char* text, size_t length)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text, length) == ssize_t(length);
    ::close(fd);
    return ok;
}

struct NamespaceIds {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

// The unprivileged ids the server sees itself as when run for root: those of
// Debian's "postgres" account when there is one.
NamespaceIds namespaceIds()
{
    NamespaceIds ids;
    if (const passwd* account = ::getpwnam("postgres")) {
        ids.uid = account->pw_uid;
        ids.gid = account->pw_gid;
    }
    return ids;
}

} // namespace

PostgresCluster::PostgresCluster(Options options) : options_(std::move(options))
{
    if (options_.binDirectory.isEmpty()) {
        options_.binDirectory = findBinDirectory();
    }
}

PostgresCluster::~PostgresCluster()
{
    stop();
}

QString PostgresCluster::findBinDirectory()
{
    const QString configured = qEnvironmentVariable("TT_POSTGRES_BINDIR");
    for (const QString& candidate : {configured, QStringLiteral("/usr/lib/postgresql/15/bin")}) {
        if (!candidate.isEmpty() && QFileInfo(candidate + QStringLiteral("/postgres")).isExecutable()
            && QFileInfo(candidate + QStringLiteral("/initdb")).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

bool PostgresCluster::exists() const
{
    return QFileInfo::exists(options_.dataDirectory + QStringLiteral("/PG_VERSION"));
}

void PostgresCluster::prepare(QProcess& process, const QString& program, const QStringList& arguments) const
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(options_.dataDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("PGDATA"));
    process.setProcessEnvironment(environment);
    const bool root = ::geteuid() == 0;
    const NamespaceIds ids = namespaceIds();
    process.setChildProcessModifier([root, ids] {
        if (root) {
            char uidMap[64];
            char gidMap[64];
            const int uidLength = std::snprintf(uidMap, sizeof uidMap, "%u 0 1\n", unsigned(ids.uid));
            const int gidLength = std::snprintf(gidMap, sizeof gidMap, "%u 0 1\n", unsigned(ids.gid));
            if (::unshare(CLONE_NEWUSER) != 0 || !writeSmallFile("/proc/self/setgroups", "deny", 4)
                || !writeSmallFile("/proc/self/uid_map", uidMap, size_t(uidLength))
                || !writeSmallFile("/proc/self/gid_map", gidMap, size_t(gidLength))) {
                ::_exit(126);
            }
        }
        // The server goes when the backend goes, even when it is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
    });
}

void PostgresCluster::initialize()
{
    if (options_.binDirectory.isEmpty()) {
        throw ClusterError(QStringLiteral("PostgreSQL 15 is not installed (initdb and postgres were not found)."));
    }
    QDir().mkpath(options_.dataDirectory);
    QFile::setPermissions(options_.dataDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess initdb;
    prepare(initdb, options_.binDirectory + QStringLiteral("/initdb"),
            {QStringLiteral("--pgdata=") + options_.dataDirectory, QStringLiteral("--username=") + options_.superuser,
             QStringLiteral("--auth=trust"), QStringLiteral("--encoding=UTF8"), QStringLiteral("--no-locale"),
             QStringLiteral("--no-instructions")});
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.start();
    if (!initdb.waitForFinished(300000) || initdb.exitStatus() != QProcess::NormalExit || initdb.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(initdb.readAll()).trimmed();
        if (::geteuid() == 0 && initdb.exitCode() == 126) {
            throw ClusterError(QStringLiteral("PostgreSQL does not run as root, and this system refused the user namespace it "
                                              "would run in instead; start the application as an ordinary user."));
        }
        throw ClusterError(QStringLiteral("initdb failed (exit %1): %2").arg(initdb.exitCode()).arg(output.right(2000)));
    }
}

void PostgresCluster::waitForLeftoverServer()
{
    QFile pidFile(options_.dataDirectory + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return;
    }
    const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong());
    pidFile.close();
    const auto isServer = [pid] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed().startsWith("postgres");
    };
    // It was told to stop when its backend died; give it the time to.
    QDeadlineTimer deadline(20000);
    while (isServer() && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    if (isServer()) {
        ::kill(pid, SIGINT);
        QDeadlineTimer second(10000);
        while (isServer() && !second.hasExpired()) {
            QThread::msleep(100);
        }
        if (isServer()) {
            ::kill(pid, SIGQUIT);
            QThread::msleep(1000);
        }
    }
}

void PostgresCluster::start(std::chrono::milliseconds timeout)
{
    if (isRunning()) {
        return;
    }
    if (options_.binDirectory.isEmpty()) {
        throw ClusterError(QStringLiteral("PostgreSQL 15 is not installed (initdb and postgres were not found)."));
    }
    QDir().mkpath(options_.socketDirectory);
    QFile::setPermissions(options_.socketDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    waitForLeftoverServer();
    prepare(process_, options_.binDirectory + QStringLiteral("/postgres"),
            {QStringLiteral("-D"), options_.dataDirectory, QStringLiteral("-c"), QStringLiteral("listen_addresses="),
             QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + options_.socketDirectory,
             QStringLiteral("-c"), QStringLiteral("unix_socket_permissions=0700"), QStringLiteral("-c"),
             QStringLiteral("max_connections=40"), QStringLiteral("-c"), QStringLiteral("shared_buffers=32MB"),
             QStringLiteral("-c"), QStringLiteral("timezone=UTC"), QStringLiteral("-c"), QStringLiteral("log_timezone=UTC"),
             QStringLiteral("-c"), QStringLiteral("client_min_messages=warning")});
    if (!options_.logFile.isEmpty()) {
        process_.setStandardOutputFile(options_.logFile, QIODevice::Append);
        process_.setStandardErrorFile(options_.logFile, QIODevice::Append);
    }
    process_.start();
    if (!process_.waitForStarted(10000)) {
        throw ClusterError(QStringLiteral("PostgreSQL could not be started: ") + process_.errorString());
    }
    const QByteArray info = conninfo(options_.superuser);
    QDeadlineTimer deadline(timeout);
    while (true) {
        if (PQping(info.constData()) == PQPING_OK) {
            return;
        }
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
            throw ClusterError(QStringLiteral("PostgreSQL stopped while starting (exit %1); see %2")
                                   .arg(process_.exitCode())
                                   .arg(options_.logFile));
        }
        if (deadline.hasExpired()) {
            stop();
            throw ClusterError(QStringLiteral("PostgreSQL did not accept connections in time; see ") + options_.logFile);
        }
        QThread::msleep(50);
    }
}

void PostgresCluster::stop()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    ::kill(pid_t(process_.processId()), SIGINT);
    if (!process_.waitForFinished(30000)) {
        ::kill(pid_t(process_.processId()), SIGQUIT);
        process_.waitForFinished(5000);
    }
}

bool PostgresCluster::isRunning() const
{
    return process_.state() != QProcess::NotRunning;
}

QByteArray PostgresCluster::conninfo(const QString& user, const QString& database) const
{
    const auto quoted = [](QString value) {
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    return QStringLiteral("host=%1 user=%2 dbname=%3 connect_timeout=10 application_name=tacktrove-backend")
        .arg(quoted(options_.socketDirectory), quoted(user), quoted(database))
        .toUtf8();
}

} // namespace tt::backend
