#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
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
class PrivateDesktop {
public:
    struct Options {
        bool windowManager = true;
        bool tray = true;
        int width = 1280;
        int height = 800;
    };

    PrivateDesktop();
    explicit PrivateDesktop(Options options);
    ~PrivateDesktop();

    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool isRunning() const { return failure_.isEmpty(); }
    const QString& failure() const { return failure_; }

    const QString& display() const { return display_; }
    const QString& busAddress() const { return busAddress_; }
    QString home() const { return root_.path() + QStringLiteral("/home"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }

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

private:
    QProcess* startHelper(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    bool startX(const Options& options);
    bool startBus();
    bool startKeyring();
    bool startWindowManager();
    bool startTray();

    QTemporaryDir root_;
    QString display_;
    QString busAddress_;
    QString failure_;
    std::vector<std::unique_ptr<QProcess>> helpers_;
};

} // namespace tt::test
