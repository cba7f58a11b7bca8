/*
 * Creates, runs and stops one PostgreSQL server as a child process and keeps its folders, files
 * and sign-in rules private to the effective user. initialize() fills the data folder with initdb;
 * start() waits out a server left from an earlier run, rewrites the configuration, readies the
 * socket folder, launches postgres and polls until it answers. Both launch through prepare(),
 * which sets the environment and the work done between fork and exec. conninfo() points clients at
 * the socket folder that start() settled on. The checks throw ClusterError instead of going on
 * with a folder or file they refuse.
 */
#include "backend/postgres_cluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <libpq-fe.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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
    // A short write counts as failure, since the kernel takes an id map in one write only.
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
    // Looked up in the parent, because getpwnam() may allocate or take locks, which the child must
    // not do between fork and exec. Without such an account the defaults above stand.
    if (const passwd* account = ::getpwnam("postgres")) {
        ids.uid = account->pw_uid;
        ids.gid = account->pw_gid;
    }
    return ids;
}

// Reads errno as it is now, so it has to be called before anything else can overwrite the failed
// call's value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString octalMode(mode_t mode)
{
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a folder's
    // 040755 is shown as 0755.
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

// Closes the descriptor on every way out, a throw included. It may hold -1 from a failed open(),
// which callers test through get(). Copies are forbidden because two owners would close the same
// number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Owner and mode are read from the open descriptor, so that what is checked
// is what was opened, not whatever the name points to a moment later.
void requireOwnedPrivate(const FileDescriptor& fd, const QString& path, mode_t wanted, bool tighten, const QString& what)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw ClusterError(QStringLiteral("%1 %2 could not be examined: %3").arg(what, path, systemError()));
    }
    // Settled before any fchmod(), because root could change the mode of another user's folder.
    if (info.st_uid != ::geteuid()) {
        throw ClusterError(QStringLiteral("%1 %2 belongs to user id %3, not to this user (%4); it is not used.")
                               .arg(what, path)
                               .arg(info.st_uid)
                               .arg(::geteuid()));
    }
    // Set-id and sticky bits count too: 02700 does not match a wanted 0700.
    if ((info.st_mode & 07777) == wanted) {
        return;
    }
    if (!tighten) {
        throw ClusterError(QStringLiteral("%1 %2 is open to other users (mode %3, not %4); it is not used.")
                               .arg(what, path, octalMode(info.st_mode), octalMode(wanted)));
    }
    // The mode is read back because some file systems accept fchmod() without applying it.
    if (::fchmod(fd.get(), wanted) != 0 || ::fstat(fd.get(), &info) != 0 || (info.st_mode & 07777) != wanted) {
        throw ClusterError(QStringLiteral("%1 %2 could not be made private (mode %3): %4").arg(what, path, octalMode(info.st_mode), systemError()));
    }
}

// The name the server gives the user whose programs connect to it: for root
// it runs as the namespace's unprivileged id, and so do root's connections
// as it sees them.
QString serverSideUserName()
{
    const uid_t uid = ::geteuid() == 0 ? namespaceIds().uid : ::geteuid();
    const passwd* account = ::getpwuid(uid);
    // An id may lack an account, for example in a container run under an arbitrary user id. Peer
    // sign-in compares names, so there would be nothing to write into the rules.
    if (account == nullptr || account->pw_name == nullptr) {
        throw ClusterError(QStringLiteral("User id %1 has no account name, which the database's sign-in needs.").arg(uid));
    }
    return QString::fromLocal8Bit(account->pw_name);
}

void writeConfigurationFile(const QString& path, const QByteArray& contents)
{
    // QSaveFile writes to a temporary file and renames it on commit(), so a failure leaves the
    // earlier configuration whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw ClusterError(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
    }
    // Set before the contents are written, so that the text is not readable by others in the
    // meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(contents);
    // The result of write() needs no test of its own: QSaveFile remembers a write error and
    // commit() then fails.
    if (!file.commit()) {
        throw ClusterError(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
    }
}

// writeAccessConfiguration() finds its earlier block by these exact bytes. If either marker
// changed, the block in an existing postgresql.conf would no longer be recognised and replaced.
const QByteArray kSettingsBegin = "# tacktrove-backend begin\n";
const QByteArray kSettingsEnd = "# tacktrove-backend end\n";

} // namespace

void ensurePrivateDirectory(const QString& path, FolderCheck check)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        throw ClusterError(QStringLiteral("The folder %1 could not be made: %2").arg(path, systemError()));
    }
    // O_DIRECTORY makes the open fail on anything but a folder. O_NOFOLLOW refuses a link only as
    // the last part of the path; links further up are still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (check == FolderCheck::Strict ? O_NOFOLLOW : 0);
    const FileDescriptor fd(::open(name.constData(), flags));
    if (fd.get() < 0) {
        throw ClusterError(QStringLiteral("%1 is not a plain folder (a link, or not a folder at all): %2; it is not used.")
                               .arg(path, systemError()));
    }
    // An existing folder of mode 0755 becomes 0700 under UsersOwn and is refused under Strict.
    requireOwnedPrivate(fd, path, 0700, check == FolderCheck::UsersOwn, QStringLiteral("The folder"));
}

void ensurePrivateFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking so that a planted pipe cannot hang the start.
    const FileDescriptor fd(::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        throw ClusterError(QStringLiteral("The file %1 could not be opened as a plain file of its own: %2").arg(path, systemError()));
    }
    struct stat info {};
    // A pipe that has a reader can be opened for writing even without blocking, so the type is
    // checked on the descriptor as well.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ClusterError(QStringLiteral("%1 is not a plain file; it is not used.").arg(path));
    }
    // An existing log at 0644 is tightened to 0600. Its contents stay, since the file was opened
    // without truncation.
    requireOwnedPrivate(fd, path, 0600, true, QStringLiteral("The file"));
}

// socketDirectory_ reads options_, not the parameter, which has been moved from by then. This
// relies on options_ being declared first in the class.
PostgresCluster::PostgresCluster(Options options) : options_(std::move(options)), socketDirectory_(options_.socketDirectory)
{
    if (options_.binDirectory.isEmpty()) {
        // An empty result is no error yet; initialize() and start() throw for it when they need
        // the programs.
        options_.binDirectory = findBinDirectory();
    }
}

// Can block as long as stop() does: up to 30 seconds for the fast shutdown and 5 more after
// SIGQUIT.
PostgresCluster::~PostgresCluster()
{
    stop();
}

QString PostgresCluster::findBinDirectory()
{
    const QString configured = qEnvironmentVariable("TT_POSTGRES_BINDIR");
    for (const QString& candidate : {configured, QStringLiteral("/usr/lib/postgresql/15/bin")}) {
        // Both programs are needed. A configured folder that lacks either is passed over without a
        // message and the next candidate is tried.
        if (!candidate.isEmpty() && QFileInfo(candidate + QStringLiteral("/postgres")).isExecutable()
            && QFileInfo(candidate + QStringLiteral("/initdb")).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

bool PostgresCluster::exists() const
{
    // Looks only for the version file that initdb puts into a data folder; it says nothing about a
    // running server.
    return QFileInfo::exists(options_.dataDirectory + QStringLiteral("/PG_VERSION"));
}

void PostgresCluster::prepare(QProcess& process, const QString& program, const QStringList& arguments) const
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(options_.dataDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks the other locale variables, so the user's own locale does not reach the
    // programs.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The programs get their folder as an argument; an inherited PGDATA should not name another
    // one.
    environment.remove(QStringLiteral("PGDATA"));
    process.setProcessEnvironment(environment);
    const bool root = ::geteuid() == 0;
    const NamespaceIds ids = namespaceIds();
    // Captured by value, since the function runs in the child at start(), after prepare() has
    // returned. The death signal set at its end follows the thread that forked, so a server
    // started from a short-lived thread would be stopped with that thread.
    process.setChildProcessModifier([root, ids] {
        if (root) {
            char uidMap[64];
            char gidMap[64];
            // Each map line reads inside id, outside id, count. With an account id of 105 it is
            // "105 0 1": root outside appears as 105 inside, and no other id is mapped.
            const int uidLength = std::snprintf(uidMap, sizeof uidMap, "%u 0 1\n", unsigned(ids.uid));
            const int gidLength = std::snprintf(gidMap, sizeof gidMap, "%u 0 1\n", unsigned(ids.gid));
            // The order matters: after unshare() the child has no privileges left in the outer
            // namespace, and the kernel then accepts a gid map only once setgroups is denied. Exit
            // code 126 tells initialize() that this step failed.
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
    // Makes the parent folders only; the data folder itself is made with mode 0700 by the next
    // call. A failure here surfaces there, as its mkdir() then fails too.
    QDir().mkpath(QFileInfo(options_.dataDirectory).absolutePath());
    ensurePrivateDirectory(options_.dataDirectory, FolderCheck::UsersOwn);
    QProcess initdb;
    // Never trusting anyone, even before start() writes the rules proper.
    prepare(initdb, options_.binDirectory + QStringLiteral("/initdb"),
            {QStringLiteral("--pgdata=") + options_.dataDirectory, QStringLiteral("--username=") + options_.superuser,
             QStringLiteral("--auth-local=peer"), QStringLiteral("--auth-host=reject"), QStringLiteral("--encoding=UTF8"),
             QStringLiteral("--no-locale"), QStringLiteral("--no-instructions")});
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.start();
    // waitForFinished() is false after five minutes and also when initdb could not be launched at
    // all.
    if (!initdb.waitForFinished(300000) || initdb.exitStatus() != QProcess::NormalExit || initdb.exitCode() != 0) {
        const QString output = QString::fromLocal8Bit(initdb.readAll()).trimmed();
        if (::geteuid() == 0 && initdb.exitCode() == 126) {
            throw ClusterError(QStringLiteral("PostgreSQL does not run as root, and this system refused the user namespace it "
                                              "would run in instead; start the application as an ordinary user."));
        }
        // Only the last 2000 characters are kept, as the reason for a failure usually stands near
        // the end of the output.
        throw ClusterError(QStringLiteral("initdb failed (exit %1): %2").arg(initdb.exitCode()).arg(output.right(2000)));
    }
}

void PostgresCluster::waitForLeftoverServer()
{
    QFile pidFile(options_.dataDirectory + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return;
    }
    // The first line of postmaster.pid is the server's process id. Unreadable text gives 0, which
    // isServer() rejects; kill() with 0 would signal the backend's own process group.
    const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong());
    pidFile.close();
    // The pid file survives a crash, and its number may since have gone to another program, so the
    // process name is compared before anything is waited for or signalled.
    const auto isServer = [pid] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed().startsWith("postgres");
    };
    // It was told to stop when its backend died; give it the time to.
    QDeadlineTimer deadline(20000);
    while (isServer() && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    // SIGINT asks for a fast shutdown and SIGQUIT for an immediate one. Together with the wait
    // above this takes at most about 31 seconds: 20, 10 and 1.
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
    // Comes first because PostgreSQL refuses to start a second server on a data folder that is in
    // use.
    waitForLeftoverServer();
    // Reads postgresql.conf, so it throws when initialize() has never filled the folder.
    writeAccessConfiguration();
    if (!options_.logFile.isEmpty()) {
        // Made before QProcess opens it, so that the log does not come into being with a looser
        // mode.
        ensurePrivateFile(options_.logFile);
    }
    // Sets socketDirectory_, which the arguments below and conninfo() both use, so it has to
    // precede them.
    prepareSocketDirectory();
    // An empty listen_addresses turns TCP off. Options given with -c outrank the same settings in
    // postgresql.conf.
    prepare(process_, options_.binDirectory + QStringLiteral("/postgres"),
            {QStringLiteral("-D"), options_.dataDirectory, QStringLiteral("-c"), QStringLiteral("listen_addresses="),
             QStringLiteral("-c"), QStringLiteral("unix_socket_directories=") + socketDirectory_,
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
        removeFreshSocketDirectory();
        throw ClusterError(QStringLiteral("PostgreSQL could not be started: ") + process_.errorString());
    }
    const QByteArray info = conninfo(options_.superuser);
    QDeadlineTimer deadline(timeout);
    while (true) {
        // PQping() needs no successful sign-in, so this works before the client roles exist.
        if (PQping(info.constData()) == PQPING_OK) {
            return;
        }
        // No event loop runs here, so waitForFinished(0) is what lets QProcess notice that the
        // child has ended; state() alone would go on saying Running until the timeout.
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(0)) {
            removeFreshSocketDirectory();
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
    // After SIGINT the server ends its sessions and shuts down cleanly. SIGQUIT, sent after 30
    // seconds, skips that, and the next start recovers from the write-ahead log.
    if (process_.state() != QProcess::NotRunning) {
        ::kill(pid_t(process_.processId()), SIGINT);
        if (!process_.waitForFinished(30000)) {
            ::kill(pid_t(process_.processId()), SIGQUIT);
            process_.waitForFinished(5000);
        }
    }
    // Done even when the server had already ended by itself; a second call finds the flag cleared
    // and does nothing.
    removeFreshSocketDirectory();
}

void PostgresCluster::prepareSocketDirectory()
{
    if (!options_.socketDirectory.isEmpty()) {
        socketDirectory_ = options_.socketDirectory;
        ensurePrivateDirectory(socketDirectory_, FolderCheck::Strict);
        return;
    }
    // A name nobody can guess and take first, unlike one made from the
    // user id and the data folder; the socket path must stay short.
    QString base = QDir::tempPath();
    // A Unix socket path holds 108 bytes on Linux. A base of 60, the 25 of the folder name and the
    // 14 of "/.s.PGSQL.5432" make 99, which leaves room for the final zero.
    if (QFile::encodeName(base).size() > 60) {
        base = QStringLiteral("/tmp");
    }
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/tacktrove-backend-XXXXXX"));
    // mkdtemp() replaces the X's in the array itself and makes the folder with mode 0700 in the
    // same step.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw ClusterError(QStringLiteral("No socket folder could be made in %1: %2").arg(base, systemError()));
    }
    socketDirectory_ = QFile::decodeName(pattern);
    // Set before the check, so that stop() still removes the folder if the check throws.
    freshSocketDirectory_ = true;
    ensurePrivateDirectory(socketDirectory_, FolderCheck::Strict);
}

void PostgresCluster::removeFreshSocketDirectory()
{
    // A folder given in the options never sets the flag, so it is not deleted here.
    if (!freshSocketDirectory_) {
        return;
    }
    // The name stays, so that a late connection attempt fails instead of
    // reaching the system's default socket.
    freshSocketDirectory_ = false;
    QDir(socketDirectory_).removeRecursively();
}

void PostgresCluster::writeAccessConfiguration() const
{
    // Only the user's own programs, over the socket in the private folder,
    // as the roles the backend uses; nothing over TCP at all.
    const QByteArray user = serverSideUserName().toUtf8();
    // A quote would end the quoted field early, and the server reads a system user name that
    // starts with a slash as a regular expression.
    if (user.contains('"') || user.startsWith('/')) {
        throw ClusterError(QStringLiteral("The account name %1 cannot be written into the database's sign-in rules.")
                               .arg(QString::fromUtf8(user)));
    }
    QByteArray ident = "# Written by tacktrove-backend at every start; changes are lost.\n"
                       "# MAPNAME  SYSTEM-USERNAME  PG-USERNAME\n";
    // For the account "dev" and the default options this gives two lines, one for postgres and one
    // for authenticator. A role without a line cannot be signed in to.
    for (const QString& role : QStringList{options_.superuser} + options_.clientRoles) {
        ident += "tacktrove \"" + user + "\" \"" + role.toUtf8() + "\"\n";
    }
    writeConfigurationFile(options_.dataDirectory + QStringLiteral("/pg_ident.conf"), ident);
    writeConfigurationFile(options_.dataDirectory + QStringLiteral("/pg_hba.conf"),
                           "# Written by tacktrove-backend at every start; changes are lost.\n"
                           "# TYPE  DATABASE  USER  METHOD\n"
                           "local   all       all   peer map=tacktrove\n");

    // In the cluster's own settings too, so that the server stays off the
    // network when it is started by hand, without the backend's options.
    const QString configPath = options_.dataDirectory + QStringLiteral("/postgresql.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::ReadOnly)) {
        throw ClusterError(QStringLiteral("%1 could not be read: %2").arg(configPath, config.errorString()));
    }
    QByteArray text = config.readAll();
    config.close();
    const qsizetype begin = text.indexOf(kSettingsBegin);
    if (begin >= 0) {
        const qsizetype end = text.indexOf(kSettingsEnd, begin);
        // Cuts the earlier block so that repeated starts do not pile up copies. With begin at 100,
        // end at 190 and an end marker of 24 bytes, 114 bytes go. Without an end marker everything
        // from begin on is removed.
        text.remove(begin, end < 0 ? text.size() - begin : end + kSettingsEnd.size() - begin);
    }
    // Otherwise the begin marker would be joined to the user's last line.
    if (!text.isEmpty() && !text.endsWith('\n')) {
        text += '\n';
    }
    // Appended last because PostgreSQL uses the last of several lines for one setting, so this
    // outranks what the user wrote above.
    text += kSettingsBegin + "listen_addresses = ''\n"
                             "unix_socket_permissions = 0700\n"
            + kSettingsEnd;
    writeConfigurationFile(configPath, text);
}

bool PostgresCluster::isRunning() const
{
    return process_.state() != QProcess::NotRunning;
}

QByteArray PostgresCluster::conninfo(const QString& user, const QString& database) const
{
    const auto quoted = [](QString value) {
        // Backslashes are doubled first; the other way round, those added before quotes would be
        // doubled too. For example a'b\c becomes 'a\'b\\c'.
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    // All three values go into one arg() call, so that a "%2" inside a folder name is not taken
    // for a placeholder.
    return QStringLiteral("host=%1 user=%2 dbname=%3 connect_timeout=10 application_name=tacktrove-backend")
        .arg(quoted(socketDirectory_), quoted(user), quoted(database))
        .toUtf8();
}

} // namespace tt::backend
