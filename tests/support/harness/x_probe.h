#pragma once

#include <QPoint>
#include <functional>
#include <QRect>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

struct _XDisplay;

namespace tt::test {

// Looks at a display from outside, as a user would: which windows are
// shown, which one is active, and types keys through XTest.
class XProbe {
public:
    explicit XProbe(const QString& display);
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // A managed top-level window with exactly this title (of that process
    // when one is named), a shown one before a hidden one.
    std::optional<unsigned long> findWindow(const QString& title, std::optional<qint64> process = std::nullopt) const;
    bool isViewable(unsigned long window) const;
    bool isShown(const QString& title, std::optional<qint64> process = std::nullopt) const;
    std::optional<unsigned long> activeWindow() const;
    QString title(unsigned long window) const;
    std::optional<qint64> processOf(unsigned long window) const;
    // The window's own area (inside the window manager's decoration).
    std::optional<QRect> frame(unsigned long window) const;
    // The whole window as the user sees it: the window manager's frame,
    // title bar and borders included.
    std::optional<QRect> decoratedFrame(unsigned long window) const;
    // Override-redirect windows on screen (menus, pop-ups).
    int shownPopups() const;
    // The window holding the tray icons.
    std::optional<QRect> trayArea() const;
    // Whether the tray host shows an icon of that process.
    bool showsTrayIconOf(qint64 process) const;

    // "ctrl+alt+c", "ctrl+Return", "Escape": pressed together, released in
    // reverse order. False for an unknown key name.
    bool pressKeys(const QString& combination) const;
    // Types printable ASCII text into whatever has the focus, with Shift
    // where the keyboard map needs it. False for a character it cannot type.
    bool typeText(const QString& text) const;
    // Holds the combination ("ctrl+alt+b") as a global key grab of this
    // connection, the way another program's shortcut would; false when the
    // X server refused it.
    bool grabKeys(const QString& combination) const;
    void click(QPoint point, int button = 1) const;
    void activate(unsigned long window) const;
    // Asks the window manager to maximise the window, as its title bar's
    // button does; whether the window manager shows it maximised.
    void maximize(unsigned long window) const;
    bool isMaximized(unsigned long window) const;
    // Gives the window the X keyboard focus straight from the X server,
    // where the window manager hands it none (a compositor whose own
    // overview has the keyboard).
    void focus(unsigned long window) const;

private:
    _XDisplay* display_ = nullptr;
};

// Spins the event loop (so that in-process fakes keep answering) until
// `done` holds or the time is up: `timeout` on a quiet machine, more on a
// busy one (support/machine_pace.h).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace tt::test
