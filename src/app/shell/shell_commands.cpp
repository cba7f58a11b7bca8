#include "app/shell/shell_commands.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace tt::shell {

namespace {

QAction* addCommand(QMenu& menu, const QString& text, const std::function<void()>& run,
                    const QKeySequence& keys = {})
{
    QAction* action = menu.addAction(text);
    action->setShortcut(keys);
    QObject::connect(action, &QAction::triggered, &menu, [run] {
        if (run)
            run();
    });
    return action;
}

} // namespace

void fillTrayMenu(QMenu& menu, const ShellCommands& commands)
{
    addCommand(menu, CommandTexts::openMain(), commands.openMain);
    addCommand(menu, CommandTexts::troveIt(), commands.troveIt);
    addCommand(menu, CommandTexts::recentCaptures(), commands.recentCaptures);
    menu.addSeparator();
    QAction* profile = addCommand(menu, CommandTexts::userProfile(), commands.userProfile);
    // The theme's person symbol; the entry reads the same without it.
    profile->setIcon(QIcon::fromTheme(QStringLiteral("avatar-default"), QIcon::fromTheme(QStringLiteral("user-identity"))));
    profile->setIconText(QStringLiteral("User Profile"));
    addCommand(menu, CommandTexts::settings(), commands.settings);
    menu.addSeparator();
    addCommand(menu, CommandTexts::quit(), commands.quit);
}

void fillMenuBar(QMenuBar& menuBar, const ShellCommands& commands)
{
    QMenu* application = menuBar.addMenu(QStringLiteral("&TackTrove"));
    addCommand(*application, CommandTexts::userProfile(), commands.userProfile, QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    addCommand(*application, CommandTexts::settings(), commands.settings, QKeySequence(QStringLiteral("Ctrl+,")));
    application->addSeparator();
    addCommand(*application, CommandTexts::quit(), commands.quit, QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu* capture = menuBar.addMenu(QStringLiteral("T&rove It"));
    addCommand(*capture, CommandTexts::troveIt(), commands.troveIt);

    QMenu* window = menuBar.addMenu(QStringLiteral("&Window"));
    addCommand(*window, CommandTexts::recentCaptures(), commands.recentCaptures);
}

} // namespace tt::shell
