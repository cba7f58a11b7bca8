#pragma once

#include "app/shell/shell_commands.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class QMenu;

namespace tt::shell {

// The application's tray icon and its menu. The menu never changes, so it
// is built once, ahead of the first click (menus rebuilt on opening come out
// empty on some D-Bus tray hosts). A left click opens the same menu as a
// right click.
class StatusItemController final : public QObject {
    Q_OBJECT
public:
    explicit StatusItemController(ShellCommands commands, QObject* parent = nullptr);
    ~StatusItemController() override;

    // Puts the icon in the tray once; later calls do nothing.
    void install();

    // Whether the desktop runs a tray host now. The icon's own visibility
    // says nothing about that.
    static bool isTrayAvailable();

    bool isInstalled() const { return trayIcon_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    QMenu* menu() const { return menu_.get(); }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    ShellCommands commands_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
};

} // namespace tt::shell
