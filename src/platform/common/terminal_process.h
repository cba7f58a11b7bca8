#pragma once

#include <QString>

namespace tt::platform {

// Control-C typed into a terminal emulator becomes an interrupt for the
// program running in it. A process is a terminal for that purpose when it
// holds the master side of a pseudo-terminal (what an emulator does to run
// its shell), itself or through a helper process it started, or when its
// executable is a known emulator. A process that cannot be looked at counts
// as a terminal: when in doubt, no key is typed into it.
class TerminalProcessCheck {
public:
    // The process table to read; tests pass a folder laid out like /proc.
    explicit TerminalProcessCheck(QString procRoot = QStringLiteral("/proc"));

    bool mayBeTerminal(qint32 processIdentifier) const;

    // Executable names of known terminal emulators (compared without case).
    static bool isTerminalExecutable(const QString& name);
    // Whether the process is an editor in which Control-C is a command of
    // its own, not copy (Emacs's prefix key, vim's interrupt): known by its
    // executable, the name of the one it runs or its command name.
    bool controlCIsCommand(qint32 processIdentifier) const;
    static bool isControlCCommandExecutable(const QString& name);

private:
    bool holdsTerminalMaster(qint32 processIdentifier, bool unreadableCounts) const;
    QString procRoot_;
};

} // namespace tt::platform
