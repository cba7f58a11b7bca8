#include "platform/wayland/kwin_focus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace tt::platform {

namespace {

Q_LOGGING_CATEGORY(focusLog, "com.orlin.app.selection", QtInfoMsg)

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kScripting = QStringLiteral("org.kde.kwin.Scripting");
const QString kObjectPath = QStringLiteral("/com/orlin/app/WindowFocus");
const QString kPlugin = QStringLiteral("tacktrove-window-focus");

QDBusMessage scripting(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(kKWin, QStringLiteral("/Scripting"), kScripting, method);
    call.setArguments(arguments);
    return call;
}

// Every activation, and the window active now, reported to `service`.
QByteArray script(const QString& service)
{
    return QStringLiteral(R"(function report(window) {
    callDBus("%1", "%2", "com.orlin.app.WindowFocus", "windowActivated",
             window ? String(window.desktopFileName || window.resourceClass || "") : "",
             window ? String(window.pid) : "0",
             window ? String(window.windowId || 0) : "0");
}
workspace.clientActivated.connect(report);
report(workspace.activeClient);
)")
        .arg(service, kObjectPath)
        .toUtf8();
}

} // namespace

KWinFocus::KWinFocus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

KWinFocus::~KWinFocus()
{
    if (loaded_)
        bus_.call(scripting(QStringLiteral("unloadScript"), {kPlugin}), QDBus::Block, 1000);
    if (registered_)
        bus_.unregisterObject(kObjectPath);
    if (!scriptPath_.isEmpty())
        QFile::remove(scriptPath_);
}

bool KWinFocus::isRunning(const QDBusConnection& bus)
{
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kKWin).value();
}

bool KWinFocus::start()
{
    registered_ = bus_.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
    if (!registered_)
        return false;
    // KWin reads the script itself, as the user the compositor runs as; it
    // holds nothing private.
    scriptPath_ = QDir::tempPath() + QStringLiteral("/tacktrove-window-focus-%1.js").arg(QCoreApplication::applicationPid());
    QFile file(scriptPath_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script(bus_.baseService())) < 0)
        return false;
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // One left by an instance that ended without unloading it goes first.
    bus_.call(scripting(QStringLiteral("unloadScript"), {kPlugin}), QDBus::Block, 2000);
    const QDBusReply<int> loaded = bus_.call(scripting(QStringLiteral("loadScript"), {scriptPath_, kPlugin}),
                                             QDBus::Block, 2000);
    if (!loaded.isValid() || loaded.value() < 0) {
        qCInfo(focusLog) << "KWin did not load the window focus script:" << loaded.error().message();
        return false;
    }
    loaded_ = true;
    bus_.call(scripting(QStringLiteral("start")), QDBus::Block, 2000);
    return true;
}

void KWinFocus::windowActivated(const QString& applicationId, const QString& processId, const QString& windowId)
{
    const qint64 pid = processId.toLongLong();
    if (pid <= 0) {
        focused_.reset();
        return;
    }
    focused_ = FocusedWindow{applicationId, pid, windowId.toULongLong() == 0};
}

} // namespace tt::platform
