/*
 * Answers two questions about a process from its entry in the process table: whether it may be a
 * terminal, and whether Ctrl+C is a command in it. Both first compare program names with fixed
 * lists; the terminal check then looks for an open pseudo-terminal master, in the process itself
 * and after that in its descendants. They lean opposite ways in doubt: a process that cannot be
 * looked at may be a terminal, but is not taken to use Ctrl+C as a command. The table is read
 * afresh on each call, so processes may come and go between steps.
 */
#include "platform/common/terminal_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace tt::platform {

namespace {

// Bounds on the scan of the process table.
constexpr int kMaximumProcesses = 65536;
constexpr int kMaximumDescendants = 512;
// Past this many descriptors the search ends undecided, and the caller's answer for an unreadable
// folder is given.
constexpr int kMaximumDescriptorsSeen = 4096;

QString baseName(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name; an empty path stays
    // empty and matches no list.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The parent of every process in the table.
QHash<qint32, qint32> parents(const QString& procRoot)
{
    QHash<qint32, qint32> result;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (result.size() >= kMaximumProcesses) {
            break;
        }
        bool numeric = false;
        const qint32 pid = entry.toInt(&numeric);
        if (!numeric) {
            // The table also holds folders that are no processes, such as "sys" or "net".
            continue;
        }
        QFile stat(procRoot + u'/' + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            // A process can end between the listing and this open; it is left out, not treated as
            // an error.
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.read(4096);
        // Searching from the end skips any parentheses in the name: "42 (a (b) c) S 7 42" leaves
        // "S 7 42", so field 1 is the parent, 7.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
        if (fields.size() >= 2) {
            result.insert(pid, fields[1].toInt());
        }
    }
    return result;
}

} // namespace

TerminalProcessCheck::TerminalProcessCheck(QString procRoot) : procRoot_(std::move(procRoot)) {}

bool TerminalProcessCheck::isTerminalExecutable(const QString& name)
{
    static const QSet<QString> names{
        QStringLiteral("xterm"),         QStringLiteral("uxterm"),          QStringLiteral("koi8rxterm"),
        QStringLiteral("lxterm"),        QStringLiteral("x-terminal-emulator"),
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("tilix"),          QStringLiteral("terminator"),
        QStringLiteral("kitty"),         QStringLiteral("alacritty"),       QStringLiteral("urxvt"),
        QStringLiteral("urxvtd"),        QStringLiteral("rxvt"),            QStringLiteral("rxvt-unicode"),
        QStringLiteral("st"),            QStringLiteral("wezterm"),         QStringLiteral("wezterm-gui"),
        QStringLiteral("foot"),          QStringLiteral("footclient"),      QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"), QStringLiteral("qterminal"),       QStringLiteral("terminology"),
        QStringLiteral("sakura"),        QStringLiteral("guake"),           QStringLiteral("yakuake"),
        QStringLiteral("tilda"),         QStringLiteral("kgx"),             QStringLiteral("ptyxis"),
        QStringLiteral("ptyxis-agent"),  QStringLiteral("mlterm"),          QStringLiteral("roxterm"),
        QStringLiteral("cool-retro-term"), QStringLiteral("deepin-terminal"), QStringLiteral("ghostty"),
        QStringLiteral("contour"),       QStringLiteral("tabby"),           QStringLiteral("hyper"),
        QStringLiteral("eterm"),         QStringLiteral("aterm"),           QStringLiteral("kterm"),
        QStringLiteral("zutty"),         QStringLiteral("termit"),          QStringLiteral("blackbox"),
    };
    // The lookup is in lower case, so names added to the list must be lower case too.
    return names.contains(name.toLower());
}

bool TerminalProcessCheck::isControlCCommandExecutable(const QString& name)
{
    static const QSet<QString> names{
        QStringLiteral("emacs"),      QStringLiteral("emacs-gtk"),   QStringLiteral("emacs-x11"),
        QStringLiteral("emacs-lucid"), QStringLiteral("emacs-pgtk"), QStringLiteral("emacs-nox"),
        QStringLiteral("xemacs"),     QStringLiteral("emacsclient"), QStringLiteral("gvim"),
        QStringLiteral("vim.gtk"),    QStringLiteral("vim.gtk3"),    QStringLiteral("vim.motif"),
        QStringLiteral("vim.athena"), QStringLiteral("gvimdiff"),    QStringLiteral("mvim"),
    };
    QString lower = name.toLower();
    // Versioned builds: "emacs-28.2", "emacs-29.1-gtk".
    if (lower.startsWith(QLatin1String("emacs-")) && lower.size() > 6 && lower.at(6).isDigit()) {
        return true;
    }
    return names.contains(lower);
}

// Any one of three names is enough: the executable link, the kernel's command name, or the command
// line's first argument. A source that cannot be read only passes the question on to the next.
bool TerminalProcessCheck::controlCIsCommand(qint32 processIdentifier) const
{
    if (processIdentifier <= 0) {
        return false;
    }
    const QString base = procRoot_ + u'/' + QString::number(processIdentifier);
    if (isControlCCommandExecutable(baseName(QFile::symLinkTarget(base + QStringLiteral("/exe"))))) {
        return true;
    }
    QFile comm(base + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly) && isControlCCommandExecutable(QString::fromUtf8(comm.readAll()).trimmed())) {
        return true;
    }
    // The command line's program, as the user started it ("/usr/bin/emacs"
    // through an alternatives link).
    QFile commandLine(base + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        const QByteArray first = commandLine.read(4096).split('\0').value(0);
        if (isControlCCommandExecutable(baseName(QString::fromUtf8(first)))) {
            return true;
        }
    }
    return false;
}

// `unreadableCounts` is the answer when the descriptors cannot be listed or are too many to go
// through; a master found before that limit gives true either way.
bool TerminalProcessCheck::holdsTerminalMaster(qint32 processIdentifier, bool unreadableCounts) const
{
    const QDir descriptors(procRoot_ + u'/' + QString::number(processIdentifier) + QStringLiteral("/fd"));
    if (!descriptors.exists() || !descriptors.isReadable()) {
        return unreadableCounts;
    }
    // QDir::System is needed: descriptors lead to devices, sockets and pipes, which a plain
    // listing leaves out.
    const QStringList entries = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    int seen = 0;
    for (const QString& entry : entries) {
        if (++seen > kMaximumDescriptorsSeen) {
            return unreadableCounts;
        }
        const QString target = QFile::symLinkTarget(descriptors.filePath(entry));
        if (target == QLatin1String("/dev/ptmx") || target == QLatin1String("/dev/pts/ptmx")) {
            return true;
        }
    }
    return false;
}

bool TerminalProcessCheck::mayBeTerminal(qint32 processIdentifier) const
{
    if (processIdentifier <= 0) {
        return true;
    }
    const QString base = procRoot_ + u'/' + QString::number(processIdentifier);
    if (!QFileInfo::exists(base)) {
        return true;
    }
    QString executable = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    // The link reads as empty when access to it is denied; the command name then stands in for it.
    if (executable.isEmpty()) {
        QFile comm(base + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly)) {
            return true;
        }
        executable = QString::fromUtf8(comm.readAll()).trimmed();
    }
    if (isTerminalExecutable(baseName(executable))) {
        return true;
    }
    // For the process itself, unreadable descriptors count as a terminal.
    if (holdsTerminalMaster(processIdentifier, true)) {
        return true;
    }
    // Helpers that the process started (a terminal panel's child, an
    // emulator's server) type its keys into their terminals just the same.
    // Helpers of another user cannot be looked at and are passed over.
    const QHash<qint32, qint32> parentOf = parents(procRoot_);
    QList<qint32> queue{processIdentifier};
    // Holding the starting process from the outset keeps the walk from queueing it again, even if
    // the parent links, read while processes change, form a loop.
    QSet<qint32> visited{processIdentifier};
    QMultiHash<qint32, qint32> children;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        // Turns child-to-parent into parent-to-children: 5→1 and 6→1 become 1→{5, 6}.
        children.insert(it.value(), it.key());
    }
    // Breadth first, nearest helpers before their own children. The queue grows while it is
    // walked, hence the index and not an iterator.
    for (qsizetype i = 0; i < queue.size() && visited.size() <= kMaximumDescendants; ++i) {
        const auto range = children.equal_range(queue[i]);
        for (auto child = range.first; child != range.second; ++child) {
            if (visited.contains(*child)) {
                continue;
            }
            visited.insert(*child);
            queue.append(*child);
            // Here unreadable means no: otherwise one helper of another user would make its whole
            // parent count as a terminal.
            if (holdsTerminalMaster(*child, false)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tt::platform
