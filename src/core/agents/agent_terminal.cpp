/*
 * Finds programs in a list of folders and starts one of them inside the desktop's terminal.
 * Settings hold the folders, the $TERMINAL text and the launcher, and findExecutable serves the
 * lookups of both agent programs and terminals. run asks terminalCommand for the whole command
 * line, splits off its first entry as the program to launch, and turns a missing terminal or a
 * launcher that answers false into an AgentTerminalError.
 */
#include "core/agents/agent_terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace tt {

QString AgentTerminalError::errorDescription() const
{
    switch (case_) {
    case Case::noTerminal:
        return QStringLiteral("No terminal was found to open the conversation in. Install xdg-terminal-exec or a "
                              "terminal such as xterm, or set TERMINAL to your terminal's command.");
    case Case::programMissing:
        return QStringLiteral("The ") + detail_
               + QStringLiteral(" program was not found on the PATH. Install it to open this conversation.");
    case Case::couldNotStart:
        return QStringLiteral("The terminal (") + detail_ + QStringLiteral(") could not be started.");
    }
    return {};
}

SystemAgentTerminal::Settings SystemAgentTerminal::Settings::fromEnvironment(const QProcessEnvironment& environment)
{
    Settings settings;
    for (const QString& folder : environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts)) {
        // A relative entry would make the answer depend on the current folder.
        if (folder.startsWith(u'/'))
            settings.pathFolders.append(folder);
    }
    settings.terminalVariable = environment.value(QStringLiteral("TERMINAL"));
    return settings;
}

SystemAgentTerminal::SystemAgentTerminal(Settings settings) : settings_(std::move(settings))
{
    // Calling an empty std::function throws, and run calls the launcher without testing it, so the
    // default has to be in place from construction on.
    if (!settings_.launcher) {
        settings_.launcher = [](const QString& program, const QStringList& arguments, const QString& folder) {
            return QProcess::startDetached(program, arguments, folder);
        };
    }
}

std::optional<QString> SystemAgentTerminal::findExecutable(const QString& name, const QStringList& folders)
{
    const auto usable = [](const QString& path) {
        const QFileInfo info(path);
        // Folders are ruled out explicitly because their execute bit means permission to enter, so
        // access alone would accept them.
        return info.exists() && !info.isDir() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
    };
    if (name.isEmpty())
        return std::nullopt;
    // The search folders play no part for such a name. A relative one is resolved against the
    // current folder and returned absolute, so it still holds when the terminal starts elsewhere.
    if (name.contains(u'/')) {
        if (usable(name))
            return QFileInfo(name).absoluteFilePath();
        return std::nullopt;
    }
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(name);
        if (usable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> SystemAgentTerminal::findProgram(const QString& name) const
{
    return findExecutable(name, settings_.pathFolders);
}

std::optional<QStringList> SystemAgentTerminal::terminalCommand(const QString& program,
                                                                const QStringList& arguments) const
{
    QStringList command;
    if (const auto exec = findExecutable(QStringLiteral("xdg-terminal-exec"), settings_.pathFolders)) {
        command << *exec;
    } else if (const auto debian = findExecutable(QStringLiteral("x-terminal-emulator"), settings_.pathFolders)) {
        command << *debian << QStringLiteral("-e");
    } else {
        // $TERMINAL may carry options of its own ("kitty --single-instance").
        const QStringList words = QProcess::splitCommand(settings_.terminalVariable.trimmed());
        // An unset or blank $TERMINAL splits into no words, and first() below needs at least one.
        if (words.isEmpty())
            return std::nullopt;
        const auto terminal = findExecutable(words.first(), settings_.pathFolders);
        if (!terminal)
            return std::nullopt;
        // With $TERMINAL as "kitty --single-instance", program "codex" and argument "resume", the
        // list becomes the path of kitty, "--single-instance", "-e", "codex", "resume". The
        // program stays a separate entry, so its arguments need no shell quoting.
        command << *terminal << words.mid(1) << QStringLiteral("-e");
    }
    command << program << arguments;
    return command;
}

void SystemAgentTerminal::run(const QString& program, const QStringList& arguments, const QString& folder)
{
    const auto command = terminalCommand(program, arguments);
    if (!command)
        throw AgentTerminalError::noTerminal();
    // A folder that went away since the hand-off still opens the
    // conversation, from the home folder.
    const QString where = QFileInfo(folder).isDir() ? folder : QDir::homePath();
    if (!settings_.launcher(command->first(), command->mid(1), where))
        throw AgentTerminalError::couldNotStart(QFileInfo(command->first()).fileName());
}

} // namespace tt
