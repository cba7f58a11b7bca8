/*
 * Turns one set of command callbacks into the tray menu, the main window's menu bar and a key
 * filter for the other windows. Both menus go through one helper that makes an entry and runs its
 * callback. The menu bar and the filter take their keys from the same functions, so a key changed
 * there changes in both. The filter leaves the main window alone, where the menu shortcuts do the
 * work.
 */
#include "app/shell/shell_commands.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <vector>

namespace tt::shell {

namespace {

// The callback is copied into the connection, so `commands` need not outlive the menu. An unset
// callback still gives an entry, which does nothing when chosen; empty `keys` mean no shortcut.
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

// The keys the application's commands answer to, in the menu bar and in
// every other window.
QKeySequence profileKeys() { return QKeySequence(QStringLiteral("Ctrl+Shift+P")); }
QKeySequence settingsKeys() { return QKeySequence(QStringLiteral("Ctrl+,")); }
QKeySequence quitKeys() { return QKeySequence(QStringLiteral("Ctrl+Q")); }
QKeySequence newEntryKeys() { return QKeySequence(Qt::CTRL | Qt::Key_N); }

// Application-wide event filter that matches key presses against a table of commands. The table is
// copied at construction, so later changes to the ShellCommands do not reach it.
class ApplicationKeys final : public QObject {
public:
    ApplicationKeys(const ShellCommands& commands, std::function<const QWidget*()> mainWindow, QObject* owner)
        : QObject(owner), mainWindow_(std::move(mainWindow))
    {
        keys_ = {
            {profileKeys(), commands.userProfile},
            {settingsKeys(), commands.settings},
            {quitKeys(), commands.quit},
            {newEntryKeys(), commands.newEntry},
        };
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends a ShortcutOverride before it looks for a matching shortcut; accepting it makes
        // the key arrive as an ordinary KeyPress. Both events are therefore needed.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        // An application filter also sees the key at the native window object and at each parent
        // an ignored key travels to. Only the focus widget, or the window itself when nothing in
        // it has focus, is considered.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (!widget->isWindow() && widget != QApplication::focusWidget()))
            return false;
        // mainWindow_ is asked on each key, so a main window created later is recognised. While it
        // returns null no window matches it, and the keys work everywhere.
        const QWidget* window = widget->window();
        // The main window's menus and library answer there; a list open
        // over a window takes its keys.
        if (window == (mainWindow_ ? mainWindow_() : nullptr) || QApplication::activePopupWidget())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const auto& [keys, command] : keys_) {
            // An unset command does not claim its key, which then goes on to the window as usual.
            if (keys != pressed || !command)
                continue;
            // Claimed before any of the window's own shortcuts, then run on
            // the key press itself.
            event->accept();
            // Ctrl+Q, for example, comes first as a ShortcutOverride, which is only claimed, and
            // then as a KeyPress, which runs quit; running it on both would quit twice.
            if (event->type() == QEvent::KeyPress)
                command();
            return true;
        }
        return false;
    }

private:
    std::function<const QWidget*()> mainWindow_;
    std::vector<std::pair<QKeySequence, std::function<void()>>> keys_;
};

} // namespace

// The filter is a child of `owner`, and Qt drops a filter when it is destroyed. The application
// object must already exist.
void installApplicationKeys(const ShellCommands& commands, std::function<const QWidget*()> mainWindow, QObject* owner)
{
    qApp->installEventFilter(new ApplicationKeys(commands, std::move(mainWindow), owner));
}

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

// The mnemonics differ, T, R and W, so that "TackTrove" and "Trove It" do not compete for Alt+T.
// Ctrl+N has no entry here.
void fillMenuBar(QMenuBar& menuBar, const ShellCommands& commands)
{
    QMenu* application = menuBar.addMenu(QStringLiteral("&TackTrove"));
    addCommand(*application, CommandTexts::userProfile(), commands.userProfile, profileKeys());
    addCommand(*application, CommandTexts::settings(), commands.settings, settingsKeys());
    application->addSeparator();
    addCommand(*application, CommandTexts::quit(), commands.quit, quitKeys());

    QMenu* capture = menuBar.addMenu(QStringLiteral("T&rove It"));
    addCommand(*capture, CommandTexts::troveIt(), commands.troveIt);

    QMenu* window = menuBar.addMenu(QStringLiteral("&Window"));
    addCommand(*window, CommandTexts::recentCaptures(), commands.recentCaptures);
}

} // namespace tt::shell
