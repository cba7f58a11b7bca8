#include "platform/wayland/kwin_focus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tt::platform {

namespace {

Q_LOGGING_CATEGORY(focusLog, "com.orlin.app.selection", QtInfoMsg)

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kScripting = QStringLiteral("org.kde.kwin.Scripting");
const QString kObjectPath = QStringLiteral("/com/orlin/app/WindowFocus");
const QString kPlugin = QStringLiteral("tacktrove-window-focus");
const QString kScriptName = QStringLiteral("window-focus.js");
// In the user's runtime folder: the folder of the script where KWin runs
// as the user, or the name of the one made in the temporary folder.
const QString kRuntimeFolder = QStringLiteral("tacktrove-kwin");
const QString kFolderRecord = QStringLiteral("tacktrove-kwin-folder");
const QString kTemporaryPrefix = QStringLiteral("tacktrove-kwin-");

QDBusMessage scripting(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kKWin, QStringLiteral("/Scripting"), kScripting, method);
    call.setArguments(arguments);
    return call;
}

// Every activation, and the window active now, reported to `service`;
// the answer names a process whose window gets the keyboard instead.
QByteArray script(const QString& service)
{
    return QStringLiteral(R"(function activate(answer) {
    var pid = Number(answer);
    if (!(pid > 0))
        return;
    var windows = workspace.clientList();
    var chosen = null;
    for (var i = 0; i < windows.length; ++i) {
        if (windows[i].pid != pid)
            continue;
        if (windows[i].normalWindow) {
            chosen = windows[i];
            break;
        }
        if (!chosen)
            chosen = windows[i];
    }
    if (chosen)
        workspace.activeClient = chosen;
}
function report(window) {
    callDBus("%1", "%2", "com.orlin.app.WindowFocus", "windowActivated",
             window ? String(window.desktopFileName || window.resourceClass || "") : "",
             window ? String(window.pid) : "0",
             window ? String(window.windowId || 0) : "0", activate);
}
workspace.clientActivated.connect(report);
report(workspace.activeClient);
)")
        .arg(service, kObjectPath)
        .toUtf8();
}

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// A folder of this user's that no one else may write in, not reached
// through a link.
bool isOwnFolder(const QString& path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Written only where nothing was: never through a link or into a pipe
// someone placed there.
bool writeExclusively(const QString& path, const QByteArray& contents, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        written += n;
    }
    // The mode asked for, whatever the umask took from it.
    ::fchmod(fd, mode);
    return ::close(fd) == 0;
}

// The folder a crashed run made in the temporary folder, as its record
// names it, goes with its script.
void removeLeftFolder(const QString& runtime)
{
    QFile record(runtime + QLatin1Char('/') + kFolderRecord);
    if (!record.open(QIODevice::ReadOnly))
        return;
    const QString folder = QString::fromUtf8(record.readAll()).trimmed();
    record.close();
    record.remove();
    const QFileInfo info(folder);
    if (info.absolutePath() != QDir::tempPath() || !info.fileName().startsWith(kTemporaryPrefix) || !isOwnFolder(folder))
        return;
    ::unlink(QFile::encodeName(folder + QLatin1Char('/') + kScriptName).constData());
    ::rmdir(QFile::encodeName(folder).constData());
}

} // namespace

KWinFocus::KWinFocus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

KWinFocus::~KWinFocus()
{
    if (loaded_)
        bus_.call(scripting(QStringLiteral("unloadScript"), {kPlugin}), QDBus::Block, 1000);
    if (registered_)
        bus_.unregisterObject(kObjectPath);
    removeScript();
    std::lock_guard lock(sharedProcess_->mutex);
    sharedProcess_->process.reset();
}

bool KWinFocus::isRunning(const QDBusConnection& bus)
{
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kKWin).value();
}

bool KWinFocus::writeScript()
{
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty() || !isOwnFolder(runtime)) {
        qCWarning(focusLog) << "No private runtime folder for KWin's window focus script.";
        return false;
    }
    removeLeftFolder(runtime);
    const QByteArray contents = script(bus_.baseService());
    // KWin reads the script itself. Where it runs as the user, the user's
    // runtime folder holds it; where it runs as another user, a folder of
    // this run's that KWin may enter but no one else may write in.
    const QDBusReply<uint> kwinUser = bus_.interface()->serviceUid(kKWin);
    if (kwinUser.isValid() && kwinUser.value() == ::geteuid()) {
        const QString folder = runtime + QLatin1Char('/') + kRuntimeFolder;
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        if (!isOwnFolder(folder)) {
            qCWarning(focusLog).noquote() << "Not the user's own folder, left alone:" << folder;
            return false;
        }
        scriptPath_ = folder + QLatin1Char('/') + kScriptName;
        // One left by a run that ended without removing it.
        ::unlink(QFile::encodeName(scriptPath_).constData());
        if (!writeExclusively(scriptPath_, contents, 0600)) {
            qCWarning(focusLog).noquote() << "Cannot write KWin's window focus script" << scriptPath_ << ":"
                                          << qt_error_string(errno);
            scriptPath_.clear();
            return false;
        }
        return true;
    }
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + kTemporaryPrefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        qCWarning(focusLog) << "Cannot make a folder for KWin's window focus script:" << qt_error_string(errno);
        return false;
    }
    ownFolder_ = QFile::decodeName(pattern);
    // Another user's KWin enters it to read the script; no one lists or
    // writes it.
    ::chmod(pattern.constData(), 0711);
    QFile record(runtime + QLatin1Char('/') + kFolderRecord);
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        record.write(ownFolder_.toUtf8());
    record.close();
    scriptPath_ = ownFolder_ + QLatin1Char('/') + kScriptName;
    if (!writeExclusively(scriptPath_, contents, 0644)) {
        qCWarning(focusLog).noquote() << "Cannot write KWin's window focus script" << scriptPath_ << ":"
                                      << qt_error_string(errno);
        removeScript();
        return false;
    }
    return true;
}

void KWinFocus::removeScript()
{
    if (!scriptPath_.isEmpty())
        ::unlink(QFile::encodeName(scriptPath_).constData());
    scriptPath_.clear();
    if (!ownFolder_.isEmpty()) {
        ::rmdir(QFile::encodeName(ownFolder_).constData());
        QFile::remove(runtimeFolder() + QLatin1Char('/') + kFolderRecord);
        ownFolder_.clear();
    }
}

bool KWinFocus::start()
{
    registered_ = bus_.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
    if (!registered_)
        return false;
    // One left by an instance that ended without unloading it goes first:
    // KWin keeps one script of a name.
    bus_.call(scripting(QStringLiteral("unloadScript"), {kPlugin}), QDBus::Block, 2000);
    if (!writeScript())
        return false;
    const QDBusReply<int> loaded = bus_.call(scripting(QStringLiteral("loadScript"), {scriptPath_, kPlugin}),
                                             QDBus::Block, 2000);
    if (!loaded.isValid() || loaded.value() < 0) {
        qCWarning(focusLog).noquote() << "KWin did not load the window focus script" << scriptPath_ << ":"
                                      << (loaded.isValid() ? QStringLiteral("refused") : loaded.error().message());
        removeScript();
        return false;
    }
    loaded_ = true;
    bus_.call(scripting(QStringLiteral("start")), QDBus::Block, 2000);
    qCInfo(focusLog).noquote() << "KWin reports the window in front through the script" << scriptPath_;
    return true;
}

bool KWinFocus::activate(qint64 processId)
{
    if (!loaded_ || processId <= 0 || (::kill(pid_t(processId), 0) != 0 && errno == ESRCH))
        return false;
    giveBackTo_ = processId;
    giveBackUntil_ = QDeadlineTimer(3000); // The system's own: awaited within a blocking call's deadline.
    return true;
}

QString KWinFocus::windowActivated(const QString& applicationId, const QString& processId, const QString& windowId)
{
    const qint64 pid = processId.toLongLong();
    if (pid <= 0)
        focused_.reset();
    else
        focused_ = FocusedWindow{applicationId, pid, windowId.toULongLong() == 0};
    {
        std::lock_guard lock(sharedProcess_->mutex);
        sharedProcess_->process = focused_ ? std::optional<qint64>(focused_->processId) : std::nullopt;
    }
    if (giveBackTo_ == 0)
        return QStringLiteral("0");
    if (pid == giveBackTo_ || giveBackUntil_.hasExpired()) {
        giveBackTo_ = 0;
        return QStringLiteral("0");
    }
    return QString::number(giveBackTo_);
}

std::function<std::optional<qint64>()> KWinFocus::focusedProcessFromAnyThread() const
{
    return [shared = sharedProcess_]() -> std::optional<qint64> {
        std::lock_guard lock(shared->mutex);
        return shared->process;
    };
}

} // namespace tt::platform
