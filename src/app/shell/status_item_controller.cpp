/*
 * Shows the tray icon and opens the shared command menu from it, on the platform's own context
 * click or on a plain click handled here.
 */
#include "app/shell/status_item_controller.h"

#include "app/brand/orlin_brand.h"

#include <QCursor>
#include <QMenu>

namespace tt::shell {

StatusItemController::StatusItemController(ShellCommands commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands))
{
}

StatusItemController::~StatusItemController() = default;

bool StatusItemController::isTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItemController::install()
{
    // A second call keeps the existing icon and menu.
    if (trayIcon_)
        return;
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("TrayMenu"));
    fillTrayMenu(*menu_, commands_);

    const MenuBarIcon& icon = OrlinBrand::menuBarIcon();
    trayIcon_ = std::make_unique<QSystemTrayIcon>(icon.icon);
    trayIcon_->setToolTip(QStringLiteral("TackTrove — click for options"));
    // The icon does not take ownership of the menu, so menu_ must be kept for as long as the icon
    // uses it.
    trayIcon_->setContextMenu(menu_.get());
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, &StatusItemController::activated);
    trayIcon_->show();
}

// Connected only in install(), after menu_ is made, so menu_ is set whenever this runs.
void StatusItemController::activated(QSystemTrayIcon::ActivationReason reason)
{
    // The context menu opens by itself on a right click.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        menu_->popup(QCursor::pos());
}

} // namespace tt::shell
