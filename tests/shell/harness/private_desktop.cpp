/*
 * Starts a chain of helper processes that together form a separate X desktop, and runs programs on
 * it. Each step feeds the next: Xvfb reports its display, dbus-daemon reports its address, and
 * environment() hands both to whatever is started afterwards. A step counts as done only when a
 * probe sees its effect, such as an accepted connection, a registered bus name, a root window
 * property or an owned selection. The first step to fail stores its reason in failure_ and ends
 * the construction, and the destructor stops whatever was started by then.
 */
#include "shell/harness/private_desktop.h"

#include "shell/harness/x_probe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tt::test {

namespace {

// The first line a helper writes on its standard output.
std::optional<QString> firstLine(QProcess& process, std::chrono::milliseconds timeout)
{
    // Also stops waiting when the process ends, so a helper that dies at once does not cost the
    // whole timeout. A line written just before the end still counts, because canReadLine() is
    // asked again below.
    const bool arrived = waitUntil([&process] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                                   timeout);
    if (!arrived || !process.canReadLine())
        return std::nullopt;
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

bool rootHasProperty(const QString& display, const char* name)
{
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection)
        return false;
    // True means only look the atom up: if no client has ever used the name, the result is None
    // and the property cannot exist. The probe itself therefore adds nothing to the server.
    const Atom atom = XInternAtom(connection, name, True);
    bool present = false;
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Presence is all that matters, so one 32-bit unit of any type is requested. Xlib
        // allocates the returned data and it has to be freed with XFree.
        if (XGetWindowProperty(connection, DefaultRootWindow(connection), atom, 0, 1, False, AnyPropertyType, &type,
                               &format, &items, &after, &data)
                == Success
            && data) {
            present = items > 0;
            XFree(data);
        }
    }
    XCloseDisplay(connection);
    return present;
}

bool selectionOwned(const QString& display, const char* selection)
{
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection)
        return false;
    // Here the atom is created if needed (False), because asking for the owner of atom None would
    // be an X protocol error, which by default ends the calling process.
    const bool owned = XGetSelectionOwner(connection, XInternAtom(connection, selection, False)) != None;
    XCloseDisplay(connection);
    return owned;
}

} // namespace

PrivateDesktop::PrivateDesktop() : PrivateDesktop(Options{}) {}

// Never throws on a failed start: ask isRunning() or failure() before using the desktop. Helpers
// that did start keep running until destruction.
PrivateDesktop::PrivateDesktop(Options options)
{
    for (const QString& folder : {home(), dataHome(), configHome(), home() + QStringLiteral("/.cache"),
                                  root_.path() + QStringLiteral("/runtime")})
        QDir().mkpath(folder);
    // The XDG convention wants the runtime folder open to its owner alone (mode 0700).
    QFile::setPermissions(root_.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The order is fixed. The bus and the later helpers take the display from environment(), and
    // the keyring needs the bus address to register its service.
    if (!startX(options) || !startBus() || !startKeyring())
        return;
    if (options.windowManager && !startWindowManager())
        return;
    if (options.tray && !startTray())
        return;
}

PrivateDesktop::~PrivateDesktop()
{
    // The last started goes first: the tray host before the window manager
    // before the bus before the display.
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) {
        QProcess& process = **it;
        // A helper that has already ended, for example after a failed start-up, needs no signal.
        if (process.state() == QProcess::NotRunning)
            continue;
        // Each helper gets three seconds to end by itself before it is killed, and the wait after
        // the kill collects it. This happens before the members go, so the helpers are stopped
        // before root_ removes their home folder.
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

// Starts from the caller's environment, strips what would tie a program to the caller's own
// session or settings, then points it at this desktop. The display and bus address are those known
// at the time of the call: while dbus-daemon is being started the address is still empty.
QProcessEnvironment PrivateDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries inside the loop is fine.
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("ORLIN_")) || name.startsWith(QLatin1String("QT_"))
            || name.startsWith(QLatin1String("GNOME_KEYRING")))
            environment.remove(name);
    }
    // With WAYLAND_DISPLAY left in place, a toolkit could open its windows on the caller's Wayland
    // session instead of the Xvfb display.
    for (const char* name : {"WAYLAND_DISPLAY", "DESKTOP_STARTUP_ID", "AT_SPI_BUS_ADDRESS", "SSH_AUTH_SOCK"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_.path() + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

void PrivateDesktop::adoptSessionBus() const
{
    // Changes this process only, and has a useful value only once startBus() has succeeded.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLocal8Bit());
}

// The returned pointer is owned by helpers_. It stays valid when further helpers are added,
// because the vector moves the unique_ptrs and not the processes. On failure it returns null with
// failure_ set, and nothing is added to helpers_.
QProcess* PrivateDesktop::startHelper(const QString& program, const QStringList& arguments,
                                      const QProcessEnvironment& environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setArguments(arguments);
    // Standard error stays apart from standard output, so a warning cannot be taken for the line
    // that firstLine() waits for.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    if (!process->waitForStarted(10000)) {
        failure_ = QStringLiteral("%1 did not start").arg(program);
        return nullptr;
    }
    helpers_.push_back(std::move(process));
    return helpers_.back().get();
}

bool PrivateDesktop::startX(const Options& options)
{
    // The server picks a free display itself and tells which; it must not
    // reset when its last client leaves (every probe here is a client).
    QProcess* x = startHelper(QStringLiteral("Xvfb"),
                              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(options.width).arg(options.height),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                              QProcessEnvironment::systemEnvironment());
    if (!x)
        return false;
    const auto number = firstLine(*x, std::chrono::seconds(20));
    if (!number || number->isEmpty()) {
        failure_ = QStringLiteral("Xvfb did not report its display");
        return false;
    }
    // Xvfb prints just the number: "99" becomes ":99".
    display_ = QLatin1Char(':') + *number;
    const QString display = display_;
    // Knowing the number is not enough; later helpers need a server that accepts clients, so a
    // connection is tried until one opens.
    if (!waitUntil([display] {
            Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
            if (connection)
                XCloseDisplay(connection);
            return connection != nullptr;
        })) {
        failure_ = QStringLiteral("the display %1 does not accept connections").arg(display);
        return false;
    }
    return true;
}

bool PrivateDesktop::startBus()
{
    // --nofork keeps the daemon as the direct child, so the destructor can stop it through its
    // QProcess. --print-address=1 writes the address to standard output, where firstLine() reads
    // it.
    QProcess* bus = startHelper(QStringLiteral("dbus-daemon"),
                                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                                environment());
    if (!bus)
        return false;
    const auto address = firstLine(*bus, std::chrono::seconds(20));
    if (!address || address->isEmpty()) {
        failure_ = QStringLiteral("dbus-daemon did not report its address");
        return false;
    }
    busAddress_ = *address;
    return true;
}

bool PrivateDesktop::startKeyring()
{
    QProcess* keyring = startHelper(QStringLiteral("gnome-keyring-daemon"),
                                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                     QStringLiteral("--components=secrets")},
                                    environment());
    if (!keyring)
        return false;
    // An empty password unlocks (and creates) the login keyring.
    keyring->write("\n");
    // Closing the channel marks the end of the input, so the daemon does not wait for more.
    keyring->closeWriteChannel();
    // A private connection under a unique name: it leaves this process's default session bus
    // alone, and two desktops in one process do not collide.
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("desktop-") + QUuid::createUuid().toString());
    const bool ready = waitUntil([&bus] {
        // isConnected() has to come first, because interface() is null on a connection that
        // failed.
        return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    });
    QDBusConnection::disconnectFromBus(bus.name());
    if (!ready)
        failure_ = QStringLiteral("the keyring did not come up");
    return ready;
}

bool PrivateDesktop::startWindowManager()
{
    if (!startHelper(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, environment()))
        return false;
    const QString display = display_;
    // A window manager following the EWMH standard sets this property on the root window once it
    // has taken over.
    if (!waitUntil([display] { return rootHasProperty(display, "_NET_SUPPORTING_WM_CHECK"); })) {
        // The back of helpers_ is openbox, just added by startHelper(), and the front is Xvfb, the
        // first ever started. The message describes both, since a dead X server also keeps openbox
        // from coming up. The exit code means something only when openbox has ended.
        QProcess& openbox = *helpers_.back();
        failure_ = QStringLiteral("openbox did not come up on %1 (%2, exit %3): %4")
                       .arg(display)
                       .arg(openbox.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
                       .arg(openbox.exitCode())
                       .arg(QString::fromLocal8Bit(openbox.readAllStandardError() + openbox.readAllStandardOutput()))
                   + QStringLiteral("; Xvfb %1: %2")
                         .arg(helpers_.front()->state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
                         .arg(QString::fromLocal8Bit(helpers_.front()->readAllStandardError()));
        return false;
    }
    return true;
}

bool PrivateDesktop::startTray()
{
    if (!startHelper(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                      QStringLiteral("28"), QStringLiteral("--transparent"), QStringLiteral("false"),
                      QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--SetPartialStrut"),
                      QStringLiteral("true")},
                     environment()))
        return false;
    const QString display = display_;
    // A tray host announces itself by owning this selection. S0 stands for screen 0, the screen
    // that startX() sets up.
    if (!waitUntil([display] { return selectionOwned(display, "_NET_SYSTEM_TRAY_S0"); })) {
        failure_ = QStringLiteral("trayer did not come up");
        return false;
    }
    return true;
}

// Returns -1 for a program that does not start, crashes or runs past the timeout. Exit codes on
// Unix lie between 0 and 255, so -1 cannot be mistaken for one.
int PrivateDesktop::run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!waitUntil([&process] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        // Collects the killed program before the local QProcess is destroyed.
        process.waitForFinished(3000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool PrivateDesktop::xdotool(const QStringList& arguments) const
{
    return run(QStringLiteral("xdotool"), arguments) == 0;
}

bool PrivateDesktop::screenshot(const QString& path) const
{
    // The target folder may not exist yet, so it is created first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return run(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                          QStringLiteral("root"), path})
           == 0;
}

} // namespace tt::test
