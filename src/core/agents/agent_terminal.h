#pragma once

#include "core/base/error.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tt {

// Why an agent's conversation could not be opened in a terminal.
class AgentTerminalError : public Error {
public:
    enum class Case { noTerminal, programMissing, couldNotStart };

    static AgentTerminalError noTerminal() { return {Case::noTerminal, {}}; }
    // `program` is the command name the user would install ("codex", "claude").
    static AgentTerminalError programMissing(QString program) { return {Case::programMissing, std::move(program)}; }
    // `terminal` is the terminal program that refused to start.
    static AgentTerminalError couldNotStart(QString terminal) { return {Case::couldNotStart, std::move(terminal)}; }

    Case kind() const { return case_; }
    const QString& detail() const { return detail_; }

    QString errorDescription() const override;

    friend bool operator==(const AgentTerminalError& a, const AgentTerminalError& b)
    {
        return a.case_ == b.case_ && a.detail_ == b.detail_;
    }

private:
    AgentTerminalError(Case c, QString detail) : case_(c), detail_(std::move(detail)) {}

    Case case_;
    QString detail_;
};

// Where the agents Linux users run (the Codex and Claude Code command-line
// programs) are found, and how one of them is started in the desktop's
// terminal so that the user sees and continues the conversation there.
class AgentTerminal {
public:
    virtual ~AgentTerminal() = default;

    // The program with this name on the search path, or nothing.
    virtual std::optional<QString> findProgram(const QString& name) const = 0;
    // Opens the desktop's terminal in `folder` running `program` with
    // `arguments`. Throws AgentTerminalError::noTerminal when no terminal
    // can be found and couldNotStart when it does not start.
    virtual void run(const QString& program, const QStringList& arguments, const QString& folder) = 0;

protected:
    AgentTerminal() = default;
    AgentTerminal(const AgentTerminal&) = default;
    AgentTerminal& operator=(const AgentTerminal&) = default;
};

// The desktop's terminal: xdg-terminal-exec where it is installed (it runs
// the user's preferred terminal), else Debian's x-terminal-emulator, else
// the program named by $TERMINAL. The first two take the command as their
// arguments ("-e" for x-terminal-emulator); $TERMINAL is given "-e" too, as
// the terminals that honour that variable expect.
class SystemAgentTerminal final : public AgentTerminal {
public:
    // Starts `program` detached in `folder`; false when it could not be run.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)>;

    struct Settings {
        QStringList pathFolders; // absolute folders of PATH, in order
        QString terminalVariable; // $TERMINAL as set, may be empty
        Launcher launcher;        // empty: QProcess::startDetached

        static Settings fromEnvironment(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    };

    explicit SystemAgentTerminal(Settings settings = Settings::fromEnvironment());

    std::optional<QString> findProgram(const QString& name) const override;
    void run(const QString& program, const QStringList& arguments, const QString& folder) override;

    // The full command line that opens the terminal running the program, or
    // nothing when no terminal can be found.
    std::optional<QStringList> terminalCommand(const QString& program, const QStringList& arguments) const;

    // An executable file with this name in one of the folders, or nothing. A
    // name holding a slash is taken as a path of its own.
    static std::optional<QString> findExecutable(const QString& name, const QStringList& folders);

private:
    Settings settings_;
};

} // namespace tt
