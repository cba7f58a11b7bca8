#pragma once

#include <QString>
#include <functional>

class QMenu;
class QMenuBar;
class QObject;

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

} // namespace tt::shell
