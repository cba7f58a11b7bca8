/*
 * Brings a backend process into use on this computer and keeps it in use: a running one that
 * passes the ownership and secret checks is reused, otherwise a child is launched. start() and
 * restartLater() both go through bringUp() and then guard(), so a configuration is stored only
 * once its port is held. The end of a child arrives through onFinished(), that of a reused process
 * through the watch timer; both clear processId_ and enter the restart loop. stopping_ makes that
 * loop give up after its next wait, and start() clears it again.
 */
#include "cloud/local_backend_supervisor.h"

#include "core/base/health_nonce.h"
#include "core/base/loopback_sockets.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <csignal>
#include <unistd.h>
#include <sys/prctl.h>

namespace tt {

namespace {

Q_LOGGING_CATEGORY(localBackendLog, "com.orlin.app.local-backend")

// Exit code of a backend that found another one running for its folder.
constexpr int kExitAlreadyRunning = 3;
// A backend that ran this long before it died is restarted at once.
constexpr qint64 kStableMs = 60000;

} // namespace

// nextDelay_ is read from options_, which works because the class declares options_ first; members
// are initialised in the order of declaration, not of this list.
LocalBackendSupervisor::LocalBackendSupervisor(Options options, std::shared_ptr<MonotonicClock> clock, QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(std::move(clock)), network_(std::make_unique<QNetworkAccessManager>()),
      nextDelay_(options_.firstRestartDelay)
{
    if (options_.executable.isEmpty()) {
        options_.executable = defaultExecutable();
    }
    if (options_.dataDirectory.isEmpty()) {
        options_.dataDirectory = defaultDataDirectory();
    }
    // Only set up here. bringUp() starts it when it reuses a backend, because a process that is no
    // child of ours sends no finished signal and has to be polled.
    foreignWatch_ = new QTimer(this);
    foreignWatch_->setInterval(2000);
    connect(foreignWatch_, &QTimer::timeout, this, &LocalBackendSupervisor::watchForeign);
}

LocalBackendSupervisor::~LocalBackendSupervisor()
{
    stop();
}

bool LocalBackendSupervisor::holdPort(const CloudConfiguration& configuration)
{
    // An address without an explicit port yields false here, and guard() then rejects the backend.
    const auto port = configuration.projectURL.port();
    if (!port || *port <= 0) {
        return false;
    }
    // A backend that came back at the same address keeps the descriptor already held, so there is
    // no moment in which the port is free.
    if (heldPort_ >= 0 && loopback::boundPort(heldPort_) == quint16(*port)) {
        return true;
    }
    // Shared with the backend, which listens there. The port it left stays
    // held until the new one is.
    const int held = loopback::bindSharedPort(quint16(*port), false);
    if (held < 0) {
        return false;
    }
    releasePort();
    heldPort_ = held;
    return true;
}

void LocalBackendSupervisor::guard(const CloudConfiguration& configuration)
{
    if (holdPort(configuration)) {
        return;
    }
    // Unguarded, the port goes to whoever binds it first once the backend
    // dies, and with it the key and the tokens of the requests on their way
    // (a backend that cannot share its port, or another user's socket
    // beside it). A backend of another process is only not used. Whoever
    // asked for the start logs the failure.
    processId_ = 0;
    foreignWatch_->stop();
    // processId_ is already 0, so the finished signal raised while waiting here makes onFinished()
    // return early instead of emitting ended() and queueing another restart.
    endProcess();
    throw LocalBackendError(QStringLiteral("The local backend was stopped: its port (127.0.0.1:%1) could not be kept from the "
                                           "other users of this computer.")
                                .arg(configuration.projectURL.port().value_or(0)));
}

void LocalBackendSupervisor::releasePort()
{
    if (heldPort_ >= 0) {
        ::close(heldPort_);
        // Marked as empty at once: the number may soon name some other descriptor, which a second
        // close would hit.
        heldPort_ = -1;
    }
}

QString LocalBackendSupervisor::defaultExecutable()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tacktrove-backend");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    // Empty when PATH has no such program either; bringUp() refuses an empty executable.
    return QStandardPaths::findExecutable(QStringLiteral("tacktrove-backend"));
}

QString LocalBackendSupervisor::defaultDataDirectory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/TackTrove/LocalBackend");
}

QString LocalBackendSupervisor::linksLog() const
{
    // Not backend.log: that one rotates, and the backend keeps the links
    // out of it.
    return QDir(options_.dataDirectory).filePath(QStringLiteral("links.log"));
}

CloudConfiguration LocalBackendSupervisor::configurationFor(const QString& url, const QString& publishableKey)
{
    const auto project = Url::parse(url);
    const auto callback = Url::parse(CloudConfiguration::defaultCallbackURL());
    if (!project || !callback) {
        throw LocalBackendError(QStringLiteral("The local backend gave an address that cannot be used."));
    }
    return CloudConfiguration{*project, publishableKey, *callback, QStringLiteral("local")};
}

std::optional<LocalBackendSupervisor::Running> LocalBackendSupervisor::readState() const
{
    QFile file(options_.dataDirectory + QStringLiteral("/backend.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Malformed or half-written JSON gives an empty object, so it ends in the same nullopt as a
    // missing file, and the polling in bringUp() simply reads again later. A missing secret passes
    // here and is turned down by proves().
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    Running running{state.value(QStringLiteral("url")).toString(), state.value(QStringLiteral("publishableKey")).toString(),
                    qint64(state.value(QStringLiteral("pid")).toDouble()),
                    QByteArray::fromBase64(state.value(QStringLiteral("runSecret")).toString().toLatin1())};
    if (running.url.isEmpty() || running.publishableKey.isEmpty() || running.pid <= 0) {
        return std::nullopt;
    }
    return running;
}

// Only the owner and the file name are compared, not the folder. Links in the configured path are
// resolved first: a link called run-backend that leads to tacktrove-backend is compared under the
// second name.
bool LocalBackendSupervisor::isOwnBackendProcess(qint64 pid) const
{
    // Any user can start a process that gets a recorded id once it is free
    // again; only the owner and the program tell whose it is.
    return loopback::processOwner(pid) == ::getuid()
           && loopback::processProgramName(pid) == QFileInfo(QFileInfo(options_.executable).canonicalFilePath()).fileName();
}

// Checks the process first, then the listening socket, then the secret, so no request is sent to a
// listener that the recorded process does not hold. The argument is taken by value because the
// coroutine frame must own it across the wait.
QCoro::Task<bool> LocalBackendSupervisor::isOwnBackend(Running running)
{
    if (!isOwnBackendProcess(running.pid)) {
        // Left by a backend that is gone (killed, or the computer stopped):
        // nothing of it may be used, and a new backend writes its own. One
        // that another window's backend wrote since is left alone.
        if (const auto now = readState(); now && now->pid == running.pid) {
            QFile::remove(options_.dataDirectory + QStringLiteral("/backend.json"));
        }
        co_return false;
    }
    const QUrl url(running.url);
    const auto listener = loopback::listenerOn(quint16(url.port()));
    // The inode ties the listener to the recorded process: a socket of the same user on that port
    // is not enough if another process holds it.
    if (url.host() != QLatin1String("127.0.0.1") || !listener || listener->uid != ::getuid()
        || !loopback::processHoldsSocket(running.pid, listener->inode)) {
        co_return false;
    }
    co_return co_await proves(running.url, running.runSecret);
}

// A challenge and its answer: a fresh random nonce goes out, and the reply must carry its
// HMAC-SHA256 under the run secret. The secret itself is not sent, and a reply recorded earlier
// does not fit a new nonce.
QCoro::Task<bool> LocalBackendSupervisor::proves(QString url, QByteArray runSecret)
{
    // Anyone could compute an HMAC with an empty key, so a state without a secret proves nothing.
    if (runSecret.isEmpty()) {
        co_return false;
    }
    QByteArray nonce(health_nonce::kBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    const QString nonceText = QString::fromLatin1(nonce.toHex());
    QUrl health(url + QStringLiteral("/auth/v1/health"));
    health.setQuery(QUrlQuery{{QStringLiteral("nonce"), nonceText}});
    QNetworkRequest request(health);
    // A listener that accepts the connection and stays silent costs three seconds at most; the
    // absent status code then reads as 0 and counts as no proof.
    request.setTransferTimeout(3000);
    QNetworkReply* reply = network_->get(request);
    // The coroutine can resume from inside the reply's own finished signal, where deleting the
    // reply directly would destroy the object that is still emitting.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // A reply that has already finished does not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        co_return false;
    }
    // The HMAC covers the nonce's hex text as it stands in the query, not its raw bytes. In hex it
    // has 64 characters, so a reply without a proof already fails the size comparison.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(nonceText.toUtf8(), runSecret, QCryptographicHash::Sha256).toHex();
    const QByteArray proof = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("proof")).toString().toLatin1();
    if (proof.size() != expected.size()) {
        co_return false;
    }
    // Compared in a time that tells an impostor nothing.
    char difference = 0;
    for (qsizetype i = 0; i < proof.size(); ++i) {
        difference = char(difference | (proof[i] ^ expected[i]));
    }
    co_return difference == 0;
}

void LocalBackendSupervisor::launch()
{
    // The old object is cut off before it is replaced, so it can no longer reach onFinished().
    if (process_ != nullptr) {
        process_->disconnect(this);
        process_->deleteLater();
    }
    process_ = new QProcess(this);
    process_->setProgram(options_.executable);
    process_->setArguments(QStringList{QStringLiteral("--data-dir"), options_.dataDirectory} + options_.extraArguments);
    // Its links and messages reach whoever started the application.
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
    // kernel ties this death signal to the thread that started the child, so launch() belongs on a
    // thread that lives as long as the application.
    process_->setChildProcessModifier([] {
        // A backend never outlives the application that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    connect(process_, &QProcess::finished, this, &LocalBackendSupervisor::onFinished);
    launchedAt_ = clock_->now();
    process_->start();
}

// Tries the recorded backend first, then launches a child and polls every 100 ms until the state
// file names that child and its secret is proved. On return processId_ is set but the port is not
// held yet; the callers pass the result to guard() for that.
QCoro::Task<CloudConfiguration> LocalBackendSupervisor::bringUp()
{
    if (options_.executable.isEmpty() || !QFileInfo(options_.executable).isExecutable()) {
        throw LocalBackendError(QStringLiteral("The local backend program (tacktrove-backend) was not found beside the application."));
    }
    // Becomes null if the supervisor is destroyed while this coroutine is suspended; the frame can
    // outlive the object, and `this` alone would not tell.
    QPointer<LocalBackendSupervisor> self(this);
    // One backend per folder: a running one is used as it is.
    if (const auto running = readState(); running && co_await isOwnBackend(*running)) {
        if (!self) {
            throw LocalBackendError(QStringLiteral("The application is ending."));
        }
        processId_ = running->pid;
        foreignWatch_->start();
        co_return configurationFor(running->url, running->publishableKey);
    }
    launch();
    // Remembered so that a launch() made by another caller during a wait shows up as a different
    // process_, and this call gives up instead of watching the wrong child.
    QProcess* process = process_;
    const std::chrono::milliseconds deadline = clock_->now() + options_.readyTimeout;
    while (true) {
        co_await clock_->sleep(std::chrono::milliseconds(100));
        if (!self || stopping_) {
            throw LocalBackendError(QStringLiteral("The application is ending."));
        }
        if (process_ != process) {
            throw LocalBackendError(QStringLiteral("The local backend was started again meanwhile."));
        }
        if (process->state() == QProcess::NotRunning) {
            if (process->error() == QProcess::FailedToStart) {
                throw LocalBackendError(QStringLiteral("The local backend could not be started: ") + process->errorString());
            }
            // This early end does not throw at once: the state file is read again, and if the
            // backend it names is not accepted, a new child is launched and the loop polls that
            // one.
            if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == kExitAlreadyRunning) {
                // Another process of this user started one a moment ago.
                const auto running = readState();
                if (running && co_await isOwnBackend(*running)) {
                    if (!self) {
                        throw LocalBackendError(QStringLiteral("The application is ending."));
                    }
                    processId_ = running->pid;
                    foreignWatch_->start();
                    co_return configurationFor(running->url, running->publishableKey);
                }
                if (!self) {
                    throw LocalBackendError(QStringLiteral("The application is ending."));
                }
            } else {
                throw LocalBackendError(QStringLiteral("The local backend stopped while starting (exit code %1); see %2/backend.log.")
                                            .arg(process->exitCode())
                                            .arg(options_.dataDirectory));
            }
            launch();
            process = process_;
            continue;
        }
        const auto running = readState();
        // Until the child has written its own state, the file may be missing or still describe an
        // earlier run; comparing the process ids keeps such a state from being taken for this
        // child's.
        if (running && running->pid == process->processId() && co_await proves(running->url, running->runSecret)) {
            if (!self) {
                throw LocalBackendError(QStringLiteral("The application is ending."));
            }
            processId_ = running->pid;
            co_return configurationFor(running->url, running->publishableKey);
        }
        if (!self) {
            throw LocalBackendError(QStringLiteral("The application is ending."));
        }
        // Tested after the readiness check, so an answer that comes in just past the deadline
        // still counts.
        if (clock_->now() > deadline) {
            process->kill();
            throw LocalBackendError(QStringLiteral("The local backend did not answer in time; see %1/backend.log.").arg(options_.dataDirectory));
        }
    }
}

QCoro::Task<CloudConfiguration> LocalBackendSupervisor::start()
{
    // Allows a start after an earlier stop(); with the flag still set, bringUp() would give up
    // after its first wait.
    stopping_ = false;
    CloudConfiguration configuration = co_await bringUp();
    guard(configuration);
    configuration_ = configuration;
    co_return configuration;
}

void LocalBackendSupervisor::onFinished()
{
    // Ends caused by stop(), ends during a restart, and those of a process object that launch()
    // has since replaced are not news.
    if (stopping_ || restarting_ || sender() != process_) {
        return;
    }
    if (processId_ == 0) {
        return; // still starting: bringUp() reports it
    }
    qCWarning(localBackendLog, "the local backend ended (exit code %d); starting it again", process_->exitCode());
    processId_ = 0;
    // Sent once processId_ is 0, so a slot that asks sees no backend. configuration() still
    // returns the last one until a restart replaces it.
    Q_EMIT ended();
    // With the defaults, a child that ran for 90 seconds is restarted after 1 second, while one
    // that died after 10 seconds gets the delay reached so far, so a backend that keeps crashing
    // is tried less and less often.
    if (clock_->now() - launchedAt_ > std::chrono::milliseconds(kStableMs)) {
        nextDelay_ = options_.firstRestartDelay;
    }
    restartLater();
}

void LocalBackendSupervisor::watchForeign()
{
    if (stopping_ || restarting_ || isOwnBackendProcess(processId_)) {
        return;
    }
    // The timer stays off until bringUp() reuses a backend again; the restart may just as well end
    // with a child. The delay is not reset on this path.
    foreignWatch_->stop();
    processId_ = 0;
    Q_EMIT ended();
    restartLater();
}

// Both callers drop the returned task. QCoro tasks run eagerly, so the loop is already in its
// first wait when the call returns, and restarting_ keeps a second loop from being started beside
// it.
QCoro::Task<void> LocalBackendSupervisor::restartLater()
{
    QPointer<LocalBackendSupervisor> self(this);
    restarting_ = true;
    while (self && !stopping_) {
        co_await clock_->sleep(nextDelay_);
        if (!self || stopping_) {
            co_return;
        }
        // Doubled before the try, whatever its outcome: with the defaults the waits are 1, 2, 4,
        // 8, 16, 30 and again 30 seconds. Only onFinished() sets the delay back.
        nextDelay_ = std::min(nextDelay_ * 2, options_.longestRestartDelay);
        std::optional<CloudConfiguration> configuration;
        QString failure;
        try {
            CloudConfiguration brought = co_await bringUp();
            // After stop() the port has been released, and guard() would take hold of it again.
            if (self && !stopping_) {
                guard(brought);
            }
            configuration = brought;
        } catch (const LocalBackendError& error) {
            failure = error.errorDescription();
        }
        if (!self || stopping_) {
            co_return;
        }
        if (configuration) {
            // Cleared before the signal goes out, so that an end of the new backend is acted upon
            // from here on.
            restarting_ = false;
            configuration_ = configuration;
            Q_EMIT restarted();
            co_return;
        }
        qCWarning(localBackendLog, "%s", qUtf8Printable(failure));
        Q_EMIT startFailed(failure);
    }
}

void LocalBackendSupervisor::stop()
{
    // Set before the child is ended, so that onFinished() ignores the signal raised during the
    // wait. The port is released last, when the child no longer needs it.
    stopping_ = true;
    foreignWatch_->stop();
    endProcess();
    processId_ = 0;
    releasePort();
}

// Blocks the calling thread, for up to 45 seconds in the worst case: 40 for the backend to shut
// down after SIGTERM, then 5 more after SIGKILL. The destructor goes through here too.
void LocalBackendSupervisor::endProcess()
{
    if (process_ != nullptr && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(40000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

} // namespace tt
