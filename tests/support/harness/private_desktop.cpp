#include "support/harness/private_desktop.h"

#include "support/harness/x_probe.h"
#include "support/machine_pace.h"

#include "platform/wayland/sway_focus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace tt::test {

namespace {

// The first line a helper writes on its standard output.
std::optional<QString> firstLine(QProcess& process, std::chrono::milliseconds timeout)
{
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
    const Atom atom = XInternAtom(connection, name, True);
    bool present = false;
    if (atom != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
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
    const bool owned = XGetSelectionOwner(connection, XInternAtom(connection, selection, False)) != None;
    XCloseDisplay(connection);
    return owned;
}

// A compositor's XWayland starts on the first connection; on a loaded
// machine it may take most of a minute to answer.
constexpr std::chrono::seconds kXWaylandStart(90);

// Asked of a child that is ended after a few seconds: an X server that
// takes the connection and does not answer yet (a compositor's XWayland
// started on the first connection, on a loaded machine) would hold
// XOpenDisplay in this process for good.
bool displayAcceptsConnections(const QString& display)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    probe.setProcessEnvironment(environment);
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), display});
    if (!probe.waitForFinished(scaledMsecs(std::chrono::seconds(5)))) {
        probe.kill();
        probe.waitForFinished(2000);
        return false;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// sway will not run as root; a root test runs it as nobody, whose
// compositor root's clients may still use.
bool swayNeedsAnotherUser()
{
    return ::geteuid() == 0;
}

std::pair<uid_t, gid_t> nobodyIds()
{
    const passwd* nobody = ::getpwnam("nobody");
    return {nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
}

// XWayland's sockets go there; an X server usually makes it.
void makeX11SocketFolder()
{
    if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix"))) {
        QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
        ::chmod("/tmp/.X11-unix", 01777);
    }
}

// What every compositor starts with: its folder as home and runtime folder,
// and nothing of the machine's own environment.
QProcessEnvironment compositorEnvironment(const QString& folder)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    return environment;
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

void collectWindows(const QJsonObject& node, std::vector<PrivateDesktop::SwayWindow>& windows)
{
    // Only the nodes that are a client's window carry a process.
    if (node.contains(QStringLiteral("pid"))) {
        PrivateDesktop::SwayWindow window;
        window.title = node.value(QStringLiteral("name")).toString();
        window.application = node.value(QStringLiteral("app_id")).toString(
            node.value(QStringLiteral("window_properties")).toObject().value(QStringLiteral("class")).toString());
        window.shell = node.value(QStringLiteral("shell")).toString();
        window.processId = node.value(QStringLiteral("pid")).toInteger();
        window.focused = node.value(QStringLiteral("focused")).toBool();
        window.visible = node.value(QStringLiteral("visible")).toBool();
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        window.rect = QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                            rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
        windows.push_back(window);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QString::fromLatin1(children)).toArray())
            collectWindows(child.toObject(), windows);
    }
}

} // namespace

QStringList PrivateDesktop::missingPrograms(const Options& options)
{
    QStringList needed{QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon")};
    if (options.compositor == Compositor::kwin) {
        needed << QStringLiteral("kwin_wayland") << QStringLiteral("Xwayland") << QStringLiteral("xhost")
               << QStringLiteral("dbus-update-activation-environment") << QStringLiteral("import");
        if (swayNeedsAnotherUser())
            needed << QStringLiteral("setpriv");
        QStringList missing;
        for (const QString& program : needed) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                missing << program;
        }
        // What the bus starts: the desktop portal and its KDE backend; the
        // keys' tool is built where KWin's protocols are installed.
        const QStringList files{QStringLiteral("/usr/libexec/xdg-desktop-portal"),
                                QStringLiteral("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service"),
                                QStringLiteral("/usr/share/xdg-desktop-portal/portals/kde.portal")};
        for (const QString& file : files) {
            if (!QFile::exists(file))
                missing << file;
        }
        if (QStringLiteral(TT_KWIN_KEYS_PATH).isEmpty())
            missing << QStringLiteral("kwin_keys (needs plasma-wayland-protocols and libwayland-dev at build time)");
        return missing;
    }
    if (options.compositor == Compositor::gnome) {
        needed << QStringLiteral("gnome-shell") << QStringLiteral("Xwayland")
               << QStringLiteral("dbus-update-activation-environment") << QStringLiteral("import");
        if (swayNeedsAnotherUser())
            needed << QStringLiteral("setpriv");
    }
    if (options.compositor == Compositor::sway) {
        needed << QStringLiteral("sway") << QStringLiteral("Xwayland") << QStringLiteral("wtype") << QStringLiteral("grim");
        if (swayNeedsAnotherUser())
            needed << QStringLiteral("setpriv") << QStringLiteral("xhost");
    } else if (options.compositor == Compositor::xvfb) {
        needed << QStringLiteral("Xvfb") << QStringLiteral("import");
        if (options.windowManager)
            needed << QStringLiteral("openbox");
        if (options.tray)
            needed << QStringLiteral("trayer");
    }
    QStringList missing;
    for (const QString& program : needed) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing << program;
    }
    return missing;
}

PrivateDesktop::PrivateDesktop() : PrivateDesktop(Options{}) {}

PrivateDesktop::PrivateDesktop(Options options)
{
    for (const QString& folder : {home(), dataHome(), configHome(), home() + QStringLiteral("/.cache"),
                                  root_.path() + QStringLiteral("/runtime")})
        QDir().mkpath(folder);
    QFile::setPermissions(root_.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The desktop portal, where the bus starts it, finds only the backends
    // this desktop is meant to have: a test does not change with what else
    // the machine has installed.
    QDir().mkpath(portalFolder());
    for (const QString& portal : options.portals)
        QFile::copy(QStringLiteral("/usr/share/xdg-desktop-portal/portals/%1.portal").arg(portal),
                    portalFolder() + QStringLiteral("/%1.portal").arg(portal));
    // The bus prefers the services of the user's data folder: this one
    // starts the real desktop portal late.
    if (options.portalStartSeconds > 0) {
        const QString services = dataHome() + QStringLiteral("/dbus-1/services");
        QDir().mkpath(services);
        QFile service(services + QStringLiteral("/org.freedesktop.portal.Desktop.service"));
        if (service.open(QIODevice::WriteOnly))
            service.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n"
                                         "Exec=/bin/sh -c 'sleep %1; exec /usr/libexec/xdg-desktop-portal'\n")
                              .arg(options.portalStartSeconds)
                              .toUtf8());
    }
    // The compositor comes first: the bus hands its display on to the
    // services it starts (the accessibility bus among them).
    if (options.compositor == Compositor::kwin) {
        // KWin takes the bus's global shortcuts name itself, so the bus
        // comes first; the services the bus starts learn the displays
        // once KWin has them, as in Plasma's session.
        kwin_ = true;
        if (!startBus(true) || !startKWin(options) || !pushActivationEnvironment() || !startKeyring())
            return;
        return;
    }
    if (options.compositor == Compositor::gnome) {
        gnome_ = true;
        if (!startBus(true) || !startSystemBus() || !startGnome(options) || !pushActivationEnvironment()
            || !startKeyring())
            return;
        return;
    }
    const bool wayland = options.compositor == Compositor::sway;
    if (!(wayland ? startSway(options) : startX(options)) || !startBus() || !startKeyring())
        return;
    if (wayland)
        return;
    if (options.windowManager && !startWindowManager())
        return;
    if (options.tray && !startTray())
        return;
}

PrivateDesktop::~PrivateDesktop()
{
    stopStartedByTheBus();
    stopKWinSession();
    // The last started goes first: the tray host before the window manager
    // before the bus before the display.
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

void PrivateDesktop::stopKWinSession()
{
    QFile recorded(root_.path() + QStringLiteral("/kwin/session.pid"));
    if (!recorded.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(recorded.readAll().trimmed().toLong());
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Only while that process is still the session's: its number may
    // have gone to another since.
    if (pid > 1 && command.open(QIODevice::ReadOnly) && command.readAll().startsWith("sleep"))
        ::kill(pid, SIGKILL);
}

QProcessEnvironment PrivateDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("ORLIN_")) || name.startsWith(QLatin1String("QT_"))
            || name.startsWith(QLatin1String("GNOME_KEYRING")))
            environment.remove(name);
    }
    // The session the tests were started from says nothing about this one:
    // without a type, what is there (a Wayland socket or not) tells.
    for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE", "DESKTOP_STARTUP_ID",
                             "XDG_ACTIVATION_TOKEN", "AT_SPI_BUS_ADDRESS", "SSH_AUTH_SOCK"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), display_);
    if (isWayland()) {
        // The socket by its whole path: programs here get runtime folders
        // of their own.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket_);
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        if (gnome_) {
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
            environment.insert(QStringLiteral("XAUTHORITY"), xauthority_);
        } else if (kwin_) {
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
            environment.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
            environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        } else {
            environment.insert(QStringLiteral("SWAYSOCK"), swaySocket_);
            environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        }
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portalFolder());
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
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLocal8Bit());
}

QProcess* PrivateDesktop::startHelper(const QString& program, const QStringList& arguments,
                                      const QProcessEnvironment& environment)
{
    auto process = std::make_unique<QProcess>();
    // A test killed at its time-out never stops its helpers: they go with it.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    if (!process->waitForStarted(scaledMsecs(std::chrono::seconds(10)))) {
        failure_ = QStringLiteral("%1 did not start").arg(program);
        return nullptr;
    }
    helpers_.push_back(std::move(process));
    return helpers_.back().get();
}

bool PrivateDesktop::handCompositorFolder(const QString& folder, const QStringList& files, const QString& name)
{
    if (swayNeedsAnotherUser()) {
        // The way in to the compositor's folder, not a look at the rest of
        // the desktop's.
        QFile::setPermissions(root_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ExeGroup | QFile::ExeOther);
        const auto [uid, gid] = nobodyIds();
        for (const QString& path : QStringList{folder} + files) {
            if (::chown(path.toLocal8Bit().constData(), uid, gid) != 0) {
                failure_ = QStringLiteral("cannot hand %1's folder to nobody").arg(name);
                return false;
            }
        }
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

QProcess* PrivateDesktop::startCompositor(QStringList command, const QProcessEnvironment& environment,
                                          const QString& log, const QString& name)
{
    const bool asNobody = swayNeedsAnotherUser();
    const QString program = command.first();
    // Like the other helpers the compositor goes with a killed test, or it
    // would hold its X display number on; as nobody it asks for that after
    // the change of user, which clears it.
    if (asNobody) {
        const auto [uid, gid] = nobodyIds();
        command = QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                              QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig=TERM")}
                  + command;
    }
    auto process = std::make_unique<QProcess>();
    if (!asNobody)
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->setProcessEnvironment(environment);
    // Its log (and XWayland's) goes to a file: a pipe nobody reads could
    // fill up and stop the compositor.
    process->setStandardOutputFile(log);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(asNobody ? QStringLiteral("setpriv") : program, asNobody ? command : command.mid(1));
    if (!process->waitForStarted(scaledMsecs(std::chrono::seconds(10)))) {
        failure_ = QStringLiteral("%1 did not start").arg(name);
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
    display_ = QLatin1Char(':') + *number;
    const QString display = display_;
    if (!waitUntil([display] { return displayAcceptsConnections(display); })) {
        failure_ = QStringLiteral("the display %1 does not accept connections").arg(display);
        return false;
    }
    return true;
}

bool PrivateDesktop::startSway(const Options& options)
{
    const QString folder = root_.path() + QStringLiteral("/sway");
    QDir().mkpath(folder);
    const bool asNobody = swayNeedsAnotherUser();
    QString letRootIn;
    if (asNobody) {
        // Xwayland lets in only the user it runs as; root's clients (the
        // program, the probes) are let in by name.
        const passwd* root = ::getpwuid(0);
        letRootIn = QStringLiteral("xhost +si:localuser:%1 >/dev/null && ")
                        .arg(QString::fromLocal8Bit(root ? root->pw_name : "root"));
    }
    QFile config(folder + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly)) {
        failure_ = QStringLiteral("cannot write sway's configuration");
        return false;
    }
    // XWayland starts with sway instead of at its first client, so that the
    // display is whole when the first program comes. Once it lets root in,
    // the started command says which display and socket sway has; until
    // then nothing is started on it.
    config.write(QStringLiteral("xwayland force\n"
                                "output HEADLESS-1 resolution %1x%2\n"
                                "exec sh -c '%3printf \"%s\\n%s\\n\" \"$DISPLAY\" \"$WAYLAND_DISPLAY\" "
                                "> \"$XDG_RUNTIME_DIR/session.new\" && mv \"$XDG_RUNTIME_DIR/session.new\" "
                                "\"$XDG_RUNTIME_DIR/session\"'\n")
                     .arg(options.width)
                     .arg(options.height)
                     .arg(letRootIn)
                     .toUtf8());
    config.close();
    if (!handCompositorFolder(folder, {config.fileName()}, QStringLiteral("sway")))
        return false;

    QProcessEnvironment environment = compositorEnvironment(folder);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    const QString log = root_.path() + QStringLiteral("/sway.log");
    QProcess* started = startCompositor({QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()},
                                        environment, log, QStringLiteral("sway"));
    if (!started)
        return false;
    QProcess& compositor = *started;
    const auto logText = [log] { return fileText(log); };

    QFile session(folder + QStringLiteral("/session"));
    if (!waitUntil([&] { return session.exists() || compositor.state() == QProcess::NotRunning; },
                   std::chrono::seconds(30))
        || !session.open(QIODevice::ReadOnly)) {
        failure_ = QStringLiteral("sway and its XWayland did not come up (%1): %2")
                       .arg(compositor.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"),
                            logText());
        return false;
    }
    const QStringList names = QString::fromLocal8Bit(session.readAll()).split(QLatin1Char('\n'));
    if (names.size() < 2 || names[0].isEmpty() || names[1].isEmpty()) {
        failure_ = QStringLiteral("sway did not say which display it has");
        return false;
    }
    display_ = names[0];
    waylandSocket_ = names[1].startsWith(QLatin1Char('/')) ? names[1] : folder + QLatin1Char('/') + names[1];
    const QStringList sockets = QDir(folder).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    if (sockets.isEmpty()) {
        failure_ = QStringLiteral("sway has no command socket");
        return false;
    }
    swaySocket_ = folder + QLatin1Char('/') + sockets.first();
    const QString display = display_;
    if (!waitUntil([display] { return displayAcceptsConnections(display); }, kXWaylandStart)) {
        failure_ = QStringLiteral("XWayland's display %1 does not accept connections: %2").arg(display, logText());
        return false;
    }
    return startKeyboard();
}

bool PrivateDesktop::startKWin(const Options& options)
{
    const QString folder = root_.path() + QStringLiteral("/kwin");
    QDir().mkpath(folder);
    compositorFolder_ = folder;
    makeX11SocketFolder();
    // Debian's kwin_wayland carries the file capability cap_sys_resource; a
    // container without it in its bounding set cannot run it (EPERM). A
    // copy has no capabilities.
    const QString kwin = folder + QStringLiteral("/kwin_wayland");
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), kwin)) {
        failure_ = QStringLiteral("cannot copy kwin_wayland");
        return false;
    }
    QString letRootIn;
    if (swayNeedsAnotherUser()) {
        const passwd* root = ::getpwuid(0);
        letRootIn = QStringLiteral("xhost +si:localuser:%1 >/dev/null && ")
                        .arg(QString::fromLocal8Bit(root ? root->pw_name : "root"));
    }
    QStringList seeded;
    if (!options.kglobalShortcuts.isEmpty()) {
        QDir().mkpath(kwinConfigHome());
        QFile shortcuts(kwinConfigHome() + QStringLiteral("/kglobalshortcutsrc"));
        if (!shortcuts.open(QIODevice::WriteOnly) || shortcuts.write(options.kglobalShortcuts.toUtf8()) < 0) {
            failure_ = QStringLiteral("cannot write KWin's global shortcuts");
            return false;
        }
        seeded << kwinConfigHome() << shortcuts.fileName();
    }
    if (!handCompositorFolder(folder, seeded, QStringLiteral("KWin")))
        return false;

    QProcessEnvironment environment = compositorEnvironment(folder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), kwinConfigHome());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // The tests' keys come through fake input, which KWin otherwise grants
    // only to programs its desktop files name.
    environment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!QFileInfo::exists(QStringLiteral("/dev/dri")))
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // Once XWayland lets root in, the started command says which display
    // KWin has, and which process it became: KWin leaves it running when
    // KWin is stopped, so the desktop stops it.
    const QString announce = QStringLiteral("sh -c '%1echo \"$DISPLAY\" > %2/session.new && mv %2/session.new %2/session "
                                            "&& echo $$ > %2/session.pid && exec sleep 2147483647'")
                                 .arg(letRootIn, folder);
    const QStringList command{kwin,
                              QStringLiteral("--virtual"),
                              QStringLiteral("--xwayland"),
                              QStringLiteral("--width"),
                              QString::number(options.width),
                              QStringLiteral("--height"),
                              QString::number(options.height),
                              QStringLiteral("--socket"),
                              QStringLiteral("wayland-tt"),
                              announce};
    const QString log = root_.path() + QStringLiteral("/kwin.log");
    QProcess* started = startCompositor(command, environment, log, QStringLiteral("KWin"));
    if (!started)
        return false;
    QProcess& compositor = *started;
    const auto logText = [log] { return fileText(log).right(4000); };
    QFile session(folder + QStringLiteral("/session"));
    // Software rendering on a busy machine takes its time.
    if (!waitUntil([&] { return session.exists() || compositor.state() == QProcess::NotRunning; },
                   std::chrono::seconds(60))
        || !session.open(QIODevice::ReadOnly)) {
        failure_ = QStringLiteral("KWin and its XWayland did not come up (%1): %2")
                       .arg(compositor.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"),
                            logText());
        return false;
    }
    display_ = QString::fromLocal8Bit(session.readAll()).trimmed();
    waylandSocket_ = folder + QStringLiteral("/wayland-tt");
    const QString display = display_;
    if (display_.isEmpty() || !waitUntil([display] { return displayAcceptsConnections(display); }, kXWaylandStart)) {
        failure_ = QStringLiteral("KWin's XWayland display \"%1\" does not accept connections: %2").arg(display, logText());
        return false;
    }
    return true;
}

bool PrivateDesktop::startSystemBus()
{
    // gnome-shell asks the system bus for accounts, power and the like; a
    // bus of the desktop's own answers that nothing is there.
    const QString config = root_.path() + QStringLiteral("/system-bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        failure_ = QStringLiteral("cannot write the system bus's configuration");
        return false;
    }
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    file.close();
    QProcess* bus = startHelper(QStringLiteral("dbus-daemon"),
                                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")},
                                QProcessEnvironment::systemEnvironment());
    if (!bus)
        return false;
    const auto address = firstLine(*bus, std::chrono::seconds(20));
    if (!address || address->isEmpty()) {
        failure_ = QStringLiteral("the system bus did not report its address");
        return false;
    }
    systemBusAddress_ = *address;
    return true;
}

bool PrivateDesktop::startGnome(const Options& options)
{
    const QString folder = root_.path() + QStringLiteral("/gnome");
    QDir().mkpath(folder);
    compositorFolder_ = folder;
    makeX11SocketFolder();
    if (!handCompositorFolder(folder, {}, QStringLiteral("GNOME")))
        return false;

    QProcessEnvironment environment = compositorEnvironment(folder);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBusAddress_);
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portalFolder());
    // Its settings stay in memory: nothing of the machine's reaches it.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    if (!QFileInfo::exists(QStringLiteral("/dev/dri")))
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    const QStringList command{QStringLiteral("gnome-shell"), QStringLiteral("--headless"), QStringLiteral("--wayland"),
                              QStringLiteral("--virtual-monitor"),
                              QStringLiteral("%1x%2").arg(options.width).arg(options.height),
                              QStringLiteral("--wayland-display"), QStringLiteral("wayland-tt")};
    const QString log = root_.path() + QStringLiteral("/gnome-shell.log");
    QProcess* started = startCompositor(command, environment, log, QStringLiteral("gnome-shell"));
    if (!started)
        return false;
    QProcess& compositor = *started;
    const auto logText = [log] { return fileText(log); };
    // mutter says which X display its XWayland has once it is up.
    static const QRegularExpression announced(QStringLiteral("Using public X11 display (:\\d+)"));
    QString display;
    const bool up = waitUntil([&] {
        const auto match = announced.match(logText());
        if (match.hasMatch())
            display = match.captured(1);
        return !display.isEmpty() || compositor.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60));
    if (!up || display.isEmpty()) {
        failure_ = QStringLiteral("gnome-shell and its XWayland did not come up: %1").arg(logText().right(4000));
        return false;
    }
    const QStringList authorities = QDir(folder).entryList({QStringLiteral(".mutter-Xwaylandauth.*")},
                                                           QDir::Files | QDir::Hidden);
    if (authorities.isEmpty()) {
        failure_ = QStringLiteral("gnome-shell's XWayland keeps no authority file");
        return false;
    }
    display_ = display;
    xauthority_ = folder + QLatin1Char('/') + authorities.first();
    waylandSocket_ = folder + QStringLiteral("/wayland-tt");
    // This process's own looks at the display go through its authority.
    qputenv("XAUTHORITY", xauthority_.toLocal8Bit());
    if (!waitUntil([display] { return displayAcceptsConnections(display); }, kXWaylandStart)) {
        failure_ = QStringLiteral("gnome-shell's XWayland display %1 does not accept connections").arg(display);
        return false;
    }
    return true;
}

bool PrivateDesktop::pushActivationEnvironment()
{
    // What the bus starts from now on (the desktop portal and its KDE
    // backend) finds the displays, as Plasma's session start tells it.
    const QProcessEnvironment own = environment();
    QStringList variables;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "XDG_DESKTOP_PORTAL_DIR", "XAUTHORITY"}) {
        if (own.contains(QString::fromLatin1(name)))
            variables << QString::fromLatin1(name) + QLatin1Char('=') + own.value(QString::fromLatin1(name));
    }
    variables << QStringLiteral("QT_QPA_PLATFORM=wayland");
    if (run(QStringLiteral("dbus-update-activation-environment"), variables) != 0) {
        failure_ = QStringLiteral("the bus did not take the session's displays");
        return false;
    }
    return true;
}

bool PrivateDesktop::startKeyboard()
{
    // A headless sway has no keyboard, and a seat without one gives no
    // Wayland window the keyboard focus: GTK would never see its window
    // become active. A virtual keyboard that waits for good stands in for
    // the user's, its keymap the keys of a US keyboard, so that XWayland
    // has them all (the program's key grab looks its key up there).
    QStringList keys{QStringLiteral("-s"), QStringLiteral("3600000")};
    QStringList names;
    for (char letter = 'a'; letter <= 'z'; ++letter)
        names << QString(QLatin1Char(letter));
    for (char digit = '0'; digit <= '9'; ++digit)
        names << QString(QLatin1Char(digit));
    names << QStringLiteral("Return") << QStringLiteral("Tab") << QStringLiteral("Escape") << QStringLiteral("space")
          << QStringLiteral("BackSpace") << QStringLiteral("Delete") << QStringLiteral("Home") << QStringLiteral("End")
          << QStringLiteral("Left") << QStringLiteral("Right") << QStringLiteral("Up") << QStringLiteral("Down")
          << QStringLiteral("comma") << QStringLiteral("period") << QStringLiteral("minus") << QStringLiteral("equal")
          << QStringLiteral("slash") << QStringLiteral("F4") << QStringLiteral("Control_L") << QStringLiteral("Alt_L")
          << QStringLiteral("Shift_L") << QStringLiteral("Super_L") << QStringLiteral("Num_Lock");
    for (const QString& name : names)
        keys << QStringLiteral("-k") << name;
    QProcess* keyboard = startHelper(QStringLiteral("wtype"), keys, environment());
    if (!keyboard)
        return false;
    constexpr quint32 getInputs = 100;
    const bool seated = waitUntil([&] {
        const auto inputs = swayRequest(getInputs, {});
        return keyboard->state() == QProcess::NotRunning
               || (inputs && inputs->contains(R"("type": "keyboard")"));
    });
    if (!seated || keyboard->state() == QProcess::NotRunning) {
        failure_ = QStringLiteral("sway has no keyboard: %1").arg(QString::fromLocal8Bit(keyboard->readAllStandardError()));
        return false;
    }
    return true;
}

bool PrivateDesktop::startBus(bool everyUser)
{
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
    if (everyUser) {
        const QString config = root_.path() + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            failure_ = QStringLiteral("cannot write the bus's configuration");
            return false;
        }
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="*"/></policy>
</busconfig>
)");
        file.close();
        arguments[0] = QStringLiteral("--config-file=") + config;
    }
    QProcess* bus = startHelper(QStringLiteral("dbus-daemon"), arguments, environment());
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
    keyring->closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("desktop-") + QUuid::createUuid().toString());
    const bool ready = waitUntil([&bus] {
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
    if (!waitUntil([display] { return rootHasProperty(display, "_NET_SUPPORTING_WM_CHECK"); })) {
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
    if (!waitUntil([display] { return selectionOwned(display, "_NET_SYSTEM_TRAY_S0"); })) {
        failure_ = QStringLiteral("trayer did not come up");
        return false;
    }
    return true;
}

void PrivateDesktop::stopStartedByTheBus()
{
    // What the desktop's buses started on demand (the desktop portal, its
    // document store with its mount in the runtime folder, the
    // accessibility bus) would outlive them: the bus names itself in the
    // environment of each service it starts, which is stopped by its id
    // before the desktop's folders go.
    QList<QByteArray> starters;
    for (const QString& address : {busAddress_, systemBusAddress_}) {
        if (!address.isEmpty())
            starters << "DBUS_STARTER_ADDRESS=" + address.toLocal8Bit();
    }
    if (starters.isEmpty())
        return;
    // A zombie's environment reads empty, a gone process's not at all.
    const auto startedHere = [&](pid_t pid) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        return std::any_of(starters.begin(), starters.end(),
                           [&](const QByteArray& starter) { return variables.contains(starter); });
    };
    std::vector<pid_t> started;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && pid != ::getpid() && startedHere(pid))
            started.push_back(pid);
    }
    for (const pid_t pid : started)
        ::kill(pid, SIGTERM);
    const auto remaining = [&] {
        std::vector<pid_t> still;
        for (const pid_t pid : started) {
            if (startedHere(pid))
                still.push_back(pid);
        }
        return still;
    };
    waitUntil([&] { return remaining().empty(); }, std::chrono::seconds(3));
    for (const pid_t pid : remaining())
        ::kill(pid, SIGKILL);
}

int PrivateDesktop::run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForStarted(scaledMsecs(std::chrono::seconds(10))))
        return -1;
    if (!waitUntil([&process] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished(3000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool PrivateDesktop::xdotool(const QStringList& arguments) const
{
    return run(QStringLiteral("xdotool"), arguments) == 0;
}

bool PrivateDesktop::screenshotWindow(unsigned long window, const QString& path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return run(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                          QString::number(window), path})
           == 0;
}

bool PrivateDesktop::screenshot(const QString& path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // XWayland has no picture of the Wayland windows; the compositor has all.
    if (isWayland())
        return run(QStringLiteral("grim"), {path}) == 0;
    return run(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                          QStringLiteral("root"), path})
           == 0;
}

std::optional<QByteArray> PrivateDesktop::swayRequest(quint32 type, const QByteArray& payload) const
{
    // sway's IPC straight on its socket: a swaymsg per look would start
    // hundreds of processes while a test waits for a window. A compositor
    // that hangs fails the look, not the whole test run.
    return platform::swayRequest(swaySocket_, type, payload, std::chrono::seconds(10));
}

std::vector<PrivateDesktop::SwayWindow> PrivateDesktop::windows() const
{
    constexpr quint32 getTree = 4;
    std::vector<SwayWindow> windows;
    if (const auto tree = swayRequest(getTree, {}))
        collectWindows(QJsonDocument::fromJson(*tree).object(), windows);
    return windows;
}

std::optional<PrivateDesktop::SwayWindow> PrivateDesktop::focusedWindow() const
{
    for (const SwayWindow& window : windows()) {
        if (window.focused)
            return window;
    }
    return std::nullopt;
}

std::optional<PrivateDesktop::SwayWindow> PrivateDesktop::shownWindow(const QString& title) const
{
    for (const SwayWindow& window : windows()) {
        if (window.visible && window.title == title)
            return window;
    }
    return std::nullopt;
}

bool PrivateDesktop::sway(const QString& command) const
{
    constexpr quint32 runCommand = 0;
    const auto reply = swayRequest(runCommand, command.toUtf8());
    if (!reply)
        return false;
    const QJsonArray outcomes = QJsonDocument::fromJson(*reply).array();
    if (outcomes.isEmpty())
        return false;
    for (const QJsonValue outcome : outcomes) {
        if (!outcome.toObject().value(QStringLiteral("success")).toBool())
            return false;
    }
    return true;
}

bool PrivateDesktop::pressKeys(const QString& combination) const
{
    if (kwin_) {
        // Fake input is offered to KWin's own user only.
        QStringList command{QStringLiteral(TT_KWIN_KEYS_PATH), combination};
        if (swayNeedsAnotherUser()) {
            const auto [uid, gid] = nobodyIds();
            command = QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                  QStringLiteral("--clear-groups")}
                      + command;
        }
        const QString program = swayNeedsAnotherUser() ? QStringLiteral("setpriv") : command.takeFirst();
        return run(program, command) == 0;
    }
    const QStringList parts = combination.split(QLatin1Char('+'));
    QStringList press;
    QStringList release;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString modifier = parts[i].toLower() == QLatin1String("super") ? QStringLiteral("logo") : parts[i].toLower();
        press << QStringLiteral("-M") << modifier;
        release.prepend(modifier);
        release.prepend(QStringLiteral("-m"));
    }
    // Each wtype is a new keyboard with a keymap of its own. sway hands the
    // keymap on with the keyboard's first key, not when the keyboard comes,
    // and XWayland takes a moment to switch to it and loses keys that come
    // before: a key nothing listens to goes first, then the combination.
    return run(QStringLiteral("wtype"), QStringList{QStringLiteral("-P"), QStringLiteral("Shift_L"), QStringLiteral("-p"),
                                                    QStringLiteral("Shift_L"), QStringLiteral("-s"), QStringLiteral("300")}
                                            + press + QStringList{QStringLiteral("-k"), parts.last()} + release)
           == 0;
}

} // namespace tt::test
