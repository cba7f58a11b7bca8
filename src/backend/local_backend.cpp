/*
 * Runs a complete backend over one data folder and takes it down again. start() goes step by step,
 * each step using what the earlier ones left: the folder and its lock, the logs, settings and
 * secrets, the database cluster with its schema, then the pools, the services and the HTTP server.
 * The services all get the same context_, so its fields have to be filled before the code that
 * reads them runs. Ordinary requests pass from the HTTP server to route(), which picks a service.
 * stop() goes the other way and copes with a start that got only part of the way.
 */
#include "backend/local_backend.h"

#include "backend/crypto.h"
#include "backend/log_text.h"
#include "backend/schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tt::backend {

namespace {

const QString kDefaultCallback = QStringLiteral("orlin-commercial://auth/callback");

// QSaveFile writes to a temporary file and renames it over `path` in commit(), so a reader finds
// either the old contents or the new ones whole.
void writePrivateFile(const QString& path, const QByteArray& contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StartError(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()), LocalBackend::kExitFailure);
    }
    // Comes before the write, so that a secret does not go into a file with a wider mode first.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(contents);
    // QSaveFile remembers a failed write() and then refuses to commit, so this one check covers
    // both.
    if (!file.commit()) {
        throw StartError(QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()), LocalBackend::kExitFailure);
    }
}

void makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        throw StartError(QStringLiteral("%1 could not be created.").arg(path), LocalBackend::kExitFailure);
    }
    // start() is documented to throw StartError, so the cluster code's own error is turned into
    // one here.
    try {
        ensurePrivateDirectory(path, FolderCheck::UsersOwn);
    } catch (const ClusterError& error) {
        throw StartError(QString::fromUtf8(error.what()), LocalBackend::kExitFailure);
    }
}

// Also for files an earlier version left readable by others.
void makePrivateFile(const QString& path)
{
    try {
        ensurePrivateFile(path);
    } catch (const ClusterError& error) {
        throw StartError(QString::fromUtf8(error.what()), LocalBackend::kExitFailure);
    }
}

} // namespace

LocalBackend::LocalBackend(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    if (options_.dataDirectory.isEmpty()) {
        options_.dataDirectory = defaultDataDirectory();
    }
    // Every other path is built from this one; made absolute, it does not move when the working
    // directory changes.
    options_.dataDirectory = QDir(options_.dataDirectory).absolutePath();
    // Upper limits: further tasks queue. With pools of their own, hashing tasks cannot take up the
    // database threads.
    databaseThreads_.setMaxThreadCount(8);
    hashingThreads_.setMaxThreadCount(2);
}

// Runs stop() while the members are still alive; after an explicit stop() it returns at once.
LocalBackend::~LocalBackend()
{
    stop();
}

QString LocalBackend::defaultDataDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/TackTrove/LocalBackend");
}

// The lock belongs to the open descriptor, not to the file's existence: the kernel drops it when
// the process dies, so a leftover backend.lock blocks nobody. O_CLOEXEC keeps programs started
// from here from inheriting the descriptor and holding the lock after this process has ended.
void LocalBackend::lock()
{
    const QByteArray path = QFile::encodeName(options_.dataDirectory + QStringLiteral("/backend.lock"));
    lockFile_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFile_ < 0) {
        throw StartError(QStringLiteral("The lock file %1 could not be opened.").arg(QString::fromLocal8Bit(path)), kExitFailure);
    }
    if (::flock(lockFile_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFile_);
        // stop() takes a descriptor of 0 or more as proof that this object holds the lock; left
        // set, it would delete the running backend.json of the other backend.
        lockFile_ = -1;
        throw StartError(QStringLiteral("Another local backend already runs for %1.").arg(options_.dataDirectory), kExitAlreadyRunning);
    }
}

void LocalBackend::loadSecrets()
{
    const QString path = options_.dataDirectory + QStringLiteral("/secrets.json");
    QFile file(path);
    QJsonObject secrets;
    if (file.open(QIODevice::ReadOnly)) {
        secrets = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    QByteArray secret = QByteArray::fromBase64(secrets.value(QStringLiteral("tokenSecret")).toString().toLatin1());
    QString key = secrets.value(QStringLiteral("publishableKey")).toString();
    // A missing file, broken JSON and a short secret all end up here, because each step above
    // yields an empty or short value instead of failing. Both values are replaced even when only
    // one of them was bad.
    if (secret.size() < 32 || key.isEmpty()) {
        secret = crypto::randomBytes(32);
        key = QStringLiteral("sb_publishable_local_") + crypto::randomToken().left(32);
        writePrivateFile(path, QJsonDocument(QJsonObject{{QStringLiteral("tokenSecret"), QString::fromLatin1(secret.toBase64())},
                                                         {QStringLiteral("publishableKey"), key}})
                                   .toJson());
    }
    context_.tokenSecret = secret;
    context_.publishableKey = key;
}

// start() sets context_.log only after it has the lock. An earlier failure, such as a second
// backend on the same folder, therefore goes to standard error alone and leaves the running
// backend's log untouched.
void LocalBackend::reportStartFailure(const QString& reason) const
{
    if (context_.log) {
        context_.log(reason);
    } else {
        std::fprintf(stderr, "tacktrove-backend: %s\n", qPrintable(reason));
    }
}

// When this throws, the parts already started stay up until stop() or the destructor takes them
// down.
void LocalBackend::start()
{
    if (!crypto::initialize()) {
        throw StartError(QStringLiteral("libsodium could not be started."), kExitFailure);
    }
    // Everything this program and its database server write holds accounts,
    // secrets or what they leave in logs: none of it for other users, also
    // what Qt writes beside a file (lock and temporary files).
    ::umask(077);
    // The folder has to exist before the lock file can be made in it, and the lock comes before
    // the other files are touched, so that two backends cannot both create secrets or a cluster.
    makePrivateFolder(options_.dataDirectory);
    lock();

    QFile logFile(options_.dataDirectory + QStringLiteral("/backend.log"));
    const QString logPath = logFile.fileName();
    makePrivateFile(logPath);
    // Rotated at a fixed size: a client that makes the server log cannot
    // fill the disk.
    const auto log = std::make_shared<LogFile>(logPath);
    // Each copy of this lambda shares ownership of the LogFile, which so lives as long as the
    // functions in context_ that write to it.
    const auto appendLog = [log](const QString& line) { log->append(line); };
    context_.log = [appendLog](const QString& line) {
        appendLog(line);
        std::fprintf(stderr, "tacktrove-backend: %s\n", qPrintable(line));
    };
    context_.announce = [appendLog](const QString& line) {
        appendLog(line);
        std::fprintf(stdout, "tacktrove-backend: %s\n", qPrintable(line));
        // Standard output is buffered in blocks when it goes to a pipe; without the flush a
        // program reading it would wait for the line.
        std::fflush(stdout);
    };
    // Lines that a process without the key can cause go to the log and to
    // standard error alike, summarised: a flood of them leaves a few lines
    // a second in both, and the log keeps its history.
    summary_ = std::make_unique<LineSummary>(context_.log);
    // Holds a plain pointer, so summary_ must not be replaced or reset while logUnkeyed can still
    // be called; stop() leaves it in place for that long.
    context_.logUnkeyed = [summary = summary_.get()](const QString& kind, const QString& line) { summary->note(kind, line); };
    summaryTimer_ = new QTimer(this);
    summaryTimer_->setInterval(int(LineSummary::kIntervalMs));
    connect(summaryTimer_, &QTimer::timeout, this, [summary = summary_.get()] { summary->flush(); });
    summaryTimer_->start();
    // Mailed links have a file of their own: only requests with the key
    // make them, at a limited rate, and the backend's log cannot rotate
    // them away.
    const QString linksPath = options_.dataDirectory + QStringLiteral("/links.log");
    makePrivateFile(linksPath);
    const auto links = std::make_shared<LogFile>(linksPath);
    context_.announceLink = [links](const QString& line) {
        links->append(line);
        std::fprintf(stdout, "tacktrove-backend: %s\n", qPrintable(line));
        std::fflush(stdout);
    };

    // QSettings rewrites the file keeping the mode it finds.
    makePrivateFile(options_.dataDirectory + QStringLiteral("/settings.ini"));
    QSettings settings(options_.dataDirectory + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    // A value in options_ wins over settings.ini, which wins over the default.
    context_.requireEmailConfirmation = options_.requireEmailConfirmation.value_or(
        settings.value(QStringLiteral("auth/requireEmailConfirmation"), false).toBool());
    // Kept between one second and seven days (604800 s): 1000000 becomes 604800, and text that is
    // no number reads as 0 and becomes 1.
    context_.accessTokenLifetimeSeconds = std::clamp<qint64>(
        options_.accessTokenLifetimeSeconds.value_or(settings.value(QStringLiteral("auth/accessTokenLifetimeSeconds"), 3600).toLongLong()), 1,
        7 * 24 * 3600);
    context_.redirectURLs = QStringList{kDefaultCallback};
    for (const QString& extra : settings.value(QStringLiteral("auth/additionalRedirectURLs")).toStringList()) {
        if (!extra.trimmed().isEmpty()) {
            context_.redirectURLs << extra.trimmed();
        }
    }
    loadSecrets();
    context_.runSecret = crypto::randomBytes(32);

    // A Unix socket path has room for about 100 bytes; past that the cluster
    // makes a fresh private folder of a random name for each run.
    QString socketDirectory = options_.dataDirectory + QStringLiteral("/run");
    // Measured in encoded bytes, as the limit is: 50 letters "é" are 100 bytes in UTF-8. Stopping
    // at 80 leaves room for the socket's own file name, such as the 14 bytes of "/.s.PGSQL.5432".
    if (QFile::encodeName(socketDirectory).size() > 80) {
        socketDirectory.clear();
    }
    cluster_ = std::make_unique<PostgresCluster>(PostgresCluster::Options{options_.dataDirectory + QStringLiteral("/cluster"),
                                                                          socketDirectory,
                                                                          options_.dataDirectory + QStringLiteral("/postgres.log"),
                                                                          QString(), QStringLiteral("postgres")});
    try {
        if (!cluster_->exists()) {
            context_.announce(QStringLiteral("creating the database in %1").arg(options_.dataDirectory));
            // Clears whatever lies in the folder so that creation starts from nothing. This
            // deletes everything there, so exists() must not return false for a cluster that holds
            // data.
            QDir(options_.dataDirectory + QStringLiteral("/cluster")).removeRecursively();
            cluster_->initialize();
        }
        cluster_->start();
    } catch (const ClusterError& error) {
        throw StartError(QString::fromUtf8(error.what()), kExitFailure);
    }
    // stop() sets stopping_ before it stops the cluster, so only an end nobody asked for is
    // reported.
    connect(cluster_->process(), &QProcess::finished, this, [this] {
        if (!stopping_) {
            context_.log(QStringLiteral("the database server stopped by itself"));
            Q_EMIT databaseStopped();
        }
    });
    // Runs at every start, before the pools and services exist, so no request meets a database
    // without its schema.
    try {
        Connection admin(cluster_->conninfo(QStringLiteral("postgres")));
        installSchema(admin);
    } catch (const DatabaseError& error) {
        throw StartError(QStringLiteral("The database could not be set up: ") + error.message, kExitFailure);
    }

    superuser_ = std::make_unique<ConnectionPool>(cluster_->conninfo(QStringLiteral("postgres")), 4);
    api_ = std::make_unique<ConnectionPool>(cluster_->conninfo(QStringLiteral("authenticator")), 8);
    // The context only borrows the pools and thread pools. They are set before the services are
    // made, and stop() waits for the running tasks before it frees the connections.
    context_.superuser = superuser_.get();
    context_.api = api_.get();
    context_.databaseThreads = &databaseThreads_;
    context_.hashingThreads = &hashingThreads_;
    auth_ = std::make_unique<AuthService>(&context_);
    rest_ = std::make_unique<RestService>(&context_);
    realtime_ = new RealtimeHub(&context_, cluster_->conninfo(QStringLiteral("postgres")), this);
    http_ = new HttpServer([this](HttpRequest request) { return route(std::move(request)); },
                           [this](QTcpSocket* socket, const HttpRequest& head) { return realtime_->upgrade(socket, head); }, this);
    // Heads are judged before any body is read: a body without the key, or
    // larger than its route takes, is refused from the head.
    http_->setHeadCheck([this](const HttpRequest& head) { return checkHead(context_, head); });
    http_->setFailureLog([this](const QString& line) { context_.log(line); });

    // The same port as last time, so that links already written and the
    // application's settings stay good; another one when it is taken.
    const quint16 stored = quint16(settings.value(QStringLiteral("server/port"), 0).toUInt());
    const quint16 wanted = options_.port.value_or(stored);
    // With 40000 stored but taken, and no port in options_, the second listen(0) gets a free one.
    // A port asked for in options_ is not swapped for another: the start fails. When wanted is
    // already 0, a second try would only repeat the first.
    if (!http_->listen(wanted) && !(wanted != 0 && !options_.port && http_->listen(0))) {
        throw StartError(QStringLiteral("No port on 127.0.0.1 could be opened."), kExitFailure);
    }
    // A port given in options_ serves this run only and does not replace the remembered one.
    if (http_->port() != stored && !options_.port) {
        settings.setValue(QStringLiteral("server/port"), http_->port());
        settings.sync();
    }
    context_.publicURL = QStringLiteral("http://127.0.0.1:%1").arg(http_->port());
    realtime_->startListening();
    // Comes after listen(), since the address holds the port actually opened; whoever finds this
    // run's backend.json can connect.
    writeState();
    context_.announce(QStringLiteral("listening on %1 (e-mail confirmation %2)")
                          .arg(context_.publicURL, context_.requireEmailConfirmation ? QStringLiteral("on") : QStringLiteral("off")));
}

void LocalBackend::writeState()
{
    const QJsonObject state{{QStringLiteral("url"), context_.publicURL},
                            {QStringLiteral("publishableKey"), context_.publishableKey},
                            {QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                            {QStringLiteral("runSecret"), QString::fromLatin1(context_.runSecret.toBase64())}};
    writePrivateFile(options_.dataDirectory + QStringLiteral("/backend.json"), QJsonDocument(state).toJson());
}

// Takes the request by value so that the coroutine owns it while suspended. The prefixes include
// the last slash, so "/auth/v1" alone gets the 404.
QCoro::Task<HttpResponse> LocalBackend::route(HttpRequest request)
{
    if (request.path.startsWith(QLatin1String("/auth/v1/"))) {
        co_return co_await auth_->handle(std::move(request));
    }
    if (request.path.startsWith(QLatin1String("/rest/v1/"))) {
        co_return co_await rest_->handle(std::move(request));
    }
    co_return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}});
}

// The order matters: first no new requests, then the tasks already running finish, then their
// connections close, and last the database server stops.
void LocalBackend::stop()
{
    if (stopping_) {
        return;
    }
    stopping_ = true;
    if (http_ != nullptr) {
        http_->close();
    }
    if (summary_) {
        summary_->flush();
    }
    if (realtime_ != nullptr) {
        realtime_->stop();
    }
    databaseThreads_.waitForDone(30000);
    hashingThreads_.waitForDone(30000);
    superuser_.reset();
    api_.reset();
    if (cluster_) {
        cluster_->stop();
    }
    // Only the holder of the lock removes backend.json, and does so before letting go: the other
    // way round, a new backend could lock the folder and write its file just in time to have it
    // deleted here.
    if (lockFile_ >= 0) {
        QFile::remove(options_.dataDirectory + QStringLiteral("/backend.json"));
        ::close(lockFile_);
        lockFile_ = -1;
    }
}

} // namespace tt::backend
