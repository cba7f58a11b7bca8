#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tt::test {

// A desktop of its own for tests and benchmarks that run the real program:
// an Xvfb display chosen by the server, a session bus with an unlocked
// keyring, a window manager (openbox), a tray host (trayer) and a
// throw-away home. Nothing of it is shared with other test runs on the
// machine. Every process it starts is stopped when it is destroyed.
//
// Or a Wayland one: a headless sway with its XWayland, as a user of a
// wlroots desktop has it. sway places the windows and shows no tray (the
// window manager and tray options do not apply). Programs started on it
// find both the Wayland socket and the XWayland display; the compositor is
// asked about windows and focus, and keys reach the focused window through
// the compositor, as typed ones would.
class PrivateDesktop {
public:
    // Or KDE Plasma's: a headless KWin with its XWayland, its global
    // shortcuts (KWin's own kglobalaccel) and the real desktop portal with
    // its KDE backend, started by the bus as Plasma's session starts them.
    // Keys reach it through KWin's fake-input protocol.
    // Or GNOME's: a headless gnome-shell with its XWayland, on a system bus
    // of its own.
    enum class Compositor { xvfb, sway, kwin, gnome };

    struct Options {
        Compositor compositor = Compositor::xvfb;
        bool windowManager = true;
        bool tray = true;
        int width = 1280;
        int height = 800;
        // The desktop portal backends installed on this desktop, by the
        // names of their files in /usr/share/xdg-desktop-portal/portals
        // ("kde"); none by default, whatever the machine has installed.
        QStringList portals;
        // Seconds the desktop portal takes to come up once the bus starts
        // it, as it can at a session's start on a loaded machine; 0 for no
        // more than it takes.
        int portalStartSeconds = 0;
        // On KWin: what the user's kglobalshortcutsrc holds when KWin
        // starts (the global shortcuts of earlier sessions); empty for none.
        QString kglobalShortcuts;
    };

    // The programs such a desktop needs that are not installed.
    static QStringList missingPrograms(const Options& options);

    PrivateDesktop();
    explicit PrivateDesktop(Options options);
    ~PrivateDesktop();

    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool isRunning() const { return failure_.isEmpty(); }
    const QString& failure() const { return failure_; }

    bool isWayland() const { return !waylandSocket_.isEmpty(); }
    bool isKWin() const { return kwin_; }
    // The X display: Xvfb's, or sway's XWayland.
    const QString& display() const { return display_; }
    const QString& busAddress() const { return busAddress_; }
    QString home() const { return root_.path() + QStringLiteral("/home"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    // KWin's own configuration folder (where kglobalshortcutsrc is).
    QString kwinConfigHome() const { return compositorFolder_ + QStringLiteral("/.config"); }
    // The portal backends' folder the desktop portal reads.
    QString portalFolder() const { return root_.path() + QStringLiteral("/portals"); }

    // The environment of a program started on this desktop.
    QProcessEnvironment environment() const;
    // Points this process's own D-Bus and keyring calls at the desktop's
    // bus. Call before anything in the process used the session bus.
    void adoptSessionBus() const;

    // Runs a program on the desktop to its end; its exit code, or -1.
    int run(const QString& program, const QStringList& arguments,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool xdotool(const QStringList& arguments) const;
    // The whole screen as a PNG file.
    bool screenshot(const QString& path) const;

    // One X11 window (of XWayland on a Wayland desktop) as a PNG file.
    bool screenshotWindow(unsigned long window, const QString& path) const;

    // A window as sway shows it.
    struct SwayWindow {
        QString title;
        // The Wayland application id, or the X11 class under XWayland.
        QString application;
        // "xdg_shell" or "xwayland".
        QString shell;
        qint64 processId = 0;
        bool focused = false;
        bool visible = false;
        QRect rect;
    };
    // What sway shows on its workspaces and scratchpad, from its tree.
    std::vector<SwayWindow> windows() const;
    std::optional<SwayWindow> focusedWindow() const;
    std::optional<SwayWindow> shownWindow(const QString& title) const;
    // Runs a sway command ("[pid=42] focus"); true when sway carried it out.
    bool sway(const QString& command) const;
    // "ctrl+Return", "ctrl+comma", "Escape": typed into the focused window
    // on a virtual keyboard of sway's seat, modifiers held around the key.
    bool pressKeys(const QString& combination) const;

private:
    QProcess* startHelper(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Gives a compositor's folder (and `files` in it) to the user it runs
    // as, and keeps everyone else out of it.
    bool handCompositorFolder(const QString& folder, const QStringList& files, const QString& name);
    // Starts `command` as the compositor, its output going to `log`.
    QProcess* startCompositor(QStringList command, const QProcessEnvironment& environment, const QString& log,
                              const QString& name);
    bool startX(const Options& options);
    bool startSway(const Options& options);
    bool startKeyboard();
    bool startKWin(const Options& options);
    bool startGnome(const Options& options);
    bool startSystemBus();
    bool pushActivationEnvironment();
    std::optional<QByteArray> swayRequest(quint32 type, const QByteArray& payload) const;
    // `everyUser`: other users' processes (a compositor run as nobody)
    // may connect too.
    bool startBus(bool everyUser = false);
    bool startKeyring();
    void stopStartedByTheBus();
    bool startWindowManager();
    bool startTray();
    void stopKWinSession();

    QTemporaryDir root_;
    QString display_;
    QString busAddress_;
    QString waylandSocket_;
    QString swaySocket_;
    QString failure_;
    bool kwin_ = false;
    bool gnome_ = false;
    QString systemBusAddress_;
    // XWayland's authority file where the compositor keeps one (GNOME's).
    QString xauthority_;
    // The compositor's own runtime folder, where its Wayland socket is.
    QString compositorFolder_;
    std::vector<std::unique_ptr<QProcess>> helpers_;
};

} // namespace tt::test
