#pragma once

#include <QString>
#include <functional>

class QMenu;
class QMenuBar;
class QObject;
class QWidget;

namespace tt::shell {

// The application's commands, shared by the main window's menu bar and the
// tray menu. Each callback holds its owner weakly.
struct ShellCommands {
    std::function<void()> openMain;
    std::function<void()> troveIt;
    std::function<void()> recentCaptures;
    std::function<void()> userProfile;
    std::function<void()> settings;
    std::function<void()> quit;
    // A new task or bookmark, as the library's shown tab says: the main
    // window comes forward with its new-entry sheet.
    std::function<void()> newEntry;
};

// The texts users read; one place, so the tray and the menu bar agree.
namespace CommandTexts {
inline QString openMain() { return QStringLiteral("Open TackTrove"); }
inline QString troveIt() { return QStringLiteral("Trove It"); }
inline QString recentCaptures() { return QStringLiteral("Recent Captures"); }
inline QString userProfile() { return QStringLiteral("User Profile…"); }
inline QString settings() { return QStringLiteral("Settings…"); }
inline QString quit() { return QStringLiteral("Quit TackTrove"); }
} // namespace CommandTexts

// The tray's menu: open, capture, recent captures; profile and settings;
// quit. Shortcuts are not shown there: nothing would deliver them.
void fillTrayMenu(QMenu& menu, const ShellCommands& commands);

// The main window's menus: "TackTrove" (profile Ctrl+Shift+P, settings
// Ctrl+Comma, quit Ctrl+Q), "Trove It" and "Window" (Recent Captures).
void fillMenuBar(QMenuBar& menuBar, const ShellCommands& commands);

// The application's own keys in the windows without its menu bar (the
// profile, Settings, Recent Captures, the tour, the capture panel, the
// sheets and dialogs): Ctrl+Shift+P, Ctrl+Comma, Ctrl+Q and Ctrl+N run their
// commands there as the main window's menus and library do in it. The
// main window (`mainWindow`, which may not exist yet) keeps its own.
// Ends with `owner`.
void installApplicationKeys(const ShellCommands& commands, std::function<const QWidget*()> mainWindow,
                            QObject* owner);

} // namespace tt::shell
