/*
 * Finds the display name of an application from its window names and process id by comparing them
 * with the installed .desktop files. load() reads the folders through parseEntry() and resolves
 * each entry's programs to real paths; entries() caches that list under a mutex until a folder's
 * modification time changes. nameOf() reads the process's executable and arguments from the proc
 * folder, scores each entry and returns the name of the best.
 */
#include "platform/common/desktop_entries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tt::platform {

namespace {

// The [Desktop Entry] group of one file; nothing for other types of entry
// and for hidden (deleted) ones.
std::optional<DesktopEntries::Entry> parseEntry(const QString& path, const QString& id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    DesktopEntries::Entry entry;
    entry.id = id;
    QString exec;
    QString type;
    // Keys count only inside the main group. Others, such as a "[Desktop Action ...]" group, have
    // a Name and Exec of their own that would overwrite the entry's.
    bool inMainGroup = false;
    bool hidden = false;
    // Entries are small; a long file is not one.
    for (int lines = 0; !file.atEnd() && lines < 2000; ++lines) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" and those with nothing before it.
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A translated key reads "Name[de]" and does not compare equal, so the untranslated name
        // is the one kept.
        if (key == QLatin1String("Name")) {
            entry.name = value;
        } else if (key == QLatin1String("Exec")) {
            exec = value;
        } else if (key == QLatin1String("StartupWMClass")) {
            entry.startupWMClass = value;
        } else if (key == QLatin1String("Type")) {
            type = value;
        } else if (key == QLatin1String("Hidden")) {
            hidden = value == QLatin1String("true");
        } else if (key == QLatin1String("DBusActivatable")) {
            entry.dbusActivatable = value == QLatin1String("true");
        } else if (key == QLatin1String("NoDisplay")) {
            entry.noDisplay = value == QLatin1String("true");
        } else if (key == QLatin1String("Terminal")) {
            // Runs in a terminal: the window is the terminal's, never its.
            hidden = hidden || value == QLatin1String("true");
        }
    }
    // A missing Type is accepted, but an entry without a name is of no use, as the name is what
    // nameOf() returns.
    if (hidden || entry.name.isEmpty() || (!type.isEmpty() && type != QLatin1String("Application"))) {
        return std::nullopt;
    }
    // splitCommand() respects double quotes, so a quoted path with spaces stays one word. Traced
    // to the end, "env A=1 foo --new %U" leaves the program "foo" and the one argument "--new".
    QStringList words = QProcess::splitCommand(exec);
    // "env NAME=value program ...": the program is what runs.
    if (!words.isEmpty() && QFileInfo(words.first()).fileName() == QLatin1String("env")) {
        words.removeFirst();
        while (!words.isEmpty() && words.first().contains(u'=')) {
            words.removeFirst();
        }
    }
    if (!words.isEmpty()) {
        entry.program = words.takeFirst();
        for (const QString& word : std::as_const(words)) {
            // Field codes (%f, %U, ...) stand for what the launcher passes.
            if (!(word.size() == 2 && word.startsWith(u'%'))) {
                entry.arguments.append(word);
            }
        }
    }
    return entry;
}

// Follows symbolic links so that an entry's program and a running executable can be compared as
// plain strings. A path that does not exist resolves to nothing and is kept as given.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// A wrapper script beside the binary it starts ("soffice" for
// "soffice.bin") counts as that binary.
bool sameProgram(const QString& entryProgram, const QString& executable)
{
    if (entryProgram.isEmpty() || executable.isEmpty()) {
        return false;
    }
    if (entryProgram == executable) {
        return true;
    }
    // Dropping the four characters of ".bin" leaves the wrapper's path, folder included, so a
    // script of that name in another folder does not match.
    return executable.endsWith(QLatin1String(".bin")) && entryProgram == executable.chopped(4);
}

// An interpreter's entry ("Python (v3.11)") names the interpreter, not
// every program it runs: it counts only with an argument of its own.
bool isInterpreter(const QString& program)
{
    // Version digits and dots may follow the first group, so "python3.11" matches and
    // "python3-config" does not; the shells and env must match exactly.
    static const QRegularExpression interpreters(
        QStringLiteral(R"(^(python|perl|ruby|node|nodejs|java|lua|php|guile|tclsh|wish|mono|wine)[0-9.]*$|^(sh|bash|dash|zsh|fish|env)$)"));
    return interpreters.match(QFileInfo(program).fileName()).hasMatch();
}

// An empty name equals nothing, so an entry without StartupWMClass does not match a window without
// a name.
bool sameName(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

DesktopEntries::DesktopEntries(QStringList applicationFolders, QString procRoot, QStringList searchPath)
    : folders_(std::move(applicationFolders)), procRoot_(std::move(procRoot)), searchPath_(std::move(searchPath))
{
}

const DesktopEntries& DesktopEntries::system()
{
    // Built once, on first use, and never deleted, so the reference stays valid until the process
    // ends. The user's own folder comes first because load() lets earlier folders win.
    static const DesktopEntries* entries = [] {
        QStringList folders;
        QString home = qEnvironmentVariable("XDG_DATA_HOME");
        if (home.isEmpty()) {
            home = QDir::homePath() + QStringLiteral("/.local/share");
        }
        folders.append(home + QStringLiteral("/applications"));
        QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dirs.isEmpty()) {
            dirs = QStringLiteral("/usr/local/share:/usr/share");
        }
        for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts)) {
            folders.append(dir + QStringLiteral("/applications"));
        }
        return new DesktopEntries(folders, QStringLiteral("/proc"),
                                  qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts));
    }();
    return *entries;
}

std::vector<DesktopEntries::Entry> DesktopEntries::load() const
{
    std::vector<Entry> result;
    QStringList seen;
    for (const QString& folder : folders_) {
        const QDir root(folder);
        if (!root.exists()) {
            continue;
        }
        // Entries in subfolders have ids with "-" for "/" (kde/konsole.desktop
        // is kde-konsole.desktop); an id seen in an earlier folder wins.
        QStringList pending{QString()};
        // Works through the subfolders with a queue of paths relative to the root, where the empty
        // path is the root itself.
        while (!pending.isEmpty()) {
            const QString relative = pending.takeFirst();
            const QDir dir(root.filePath(relative));
            for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                                           QDir::Name)) {
                const QString path = relative.isEmpty() ? info.fileName() : relative + u'/' + info.fileName();
                if (info.isDir()) {
                    // Limits the depth: "a/b/c" has two slashes and is still read, "a/b/c/d" has
                    // three and is not. This also ends the walk where linked folders form a loop.
                    if (path.count(u'/') < 3) {
                        pending.append(path);
                    }
                    continue;
                }
                if (!info.fileName().endsWith(QLatin1String(".desktop"))) {
                    continue;
                }
                // Takes off the eight characters of ".desktop".
                QString id = path.chopped(8);
                id.replace(u'/', u'-');
                if (seen.contains(id)) {
                    continue;
                }
                // Noted before parsing, so that a file that yields no entry still blocks the same
                // id in later folders. That is how a user's copy with Hidden=true removes a system
                // entry.
                seen.append(id);
                if (auto entry = parseEntry(info.filePath(), id)) {
                    entry->resolvedProgram = resolvedProgram(entry->program);
                    // Not only for entries that say DBusActivatable: GNOME
                    // Terminal's (Debian 12) does not, yet its windows belong
                    // to the program its service file starts.
                    entry->serviceProgram = serviceProgram(id);
                    result.push_back(std::move(*entry));
                }
            }
        }
    }
    return result;
}

std::shared_ptr<const std::vector<DesktopEntries::Entry>> DesktopEntries::entries() const
{
    // The times are taken before loading, so a folder that changes while it is being read shows a
    // different time at the next call and is loaded again.
    std::vector<QDateTime> stamps;
    for (const QString& folder : folders_) {
        stamps.push_back(QFileInfo(folder).lastModified());
    }
    std::lock_guard guard(mutex_);
    if (!cache_ || stamps != cachedStamps_) {
        cache_ = std::make_shared<const std::vector<Entry>>(load());
        cachedStamps_ = std::move(stamps);
    }
    // The caller shares ownership, so its list stays intact even if another thread replaces the
    // cache meanwhile.
    return cache_;
}

// The session bus starts a D-Bus activatable application through its
// service file, whose program may be none of Exec='s (GNOME Terminal's
// entry runs "gnome-terminal", its windows belong to "gnome-terminal-server").
QString DesktopEntries::serviceProgram(const QString& id) const
{
    for (const QString& folder : folders_) {
        // Service files lie beside the applications folder: for "/usr/share/applications" this is
        // "/usr/share/dbus-1/services". The first file with an Exec line decides, even if its
        // program cannot be resolved.
        QFile file(QDir(folder).filePath(QStringLiteral("../dbus-1/services/%1.service").arg(id)));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            continue;
        }
        for (int lines = 0; !file.atEnd() && lines < 200; ++lines) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QLatin1String("Exec="))) {
                const QStringList words = QProcess::splitCommand(line.mid(5));
                return words.isEmpty() ? QString() : resolvedProgram(words.first());
            }
        }
    }
    return {};
}

QString DesktopEntries::resolvedProgram(const QString& program) const
{
    if (program.isEmpty()) {
        return {};
    }
    // A name with a slash is a path already; a bare one is looked up in searchPath_ in order, and
    // the first executable file wins. A bare name not found gives an empty string, which
    // sameProgram() never matches.
    if (program.contains(u'/')) {
        return canonical(program);
    }
    for (const QString& folder : searchPath_) {
        const QFileInfo candidate(QDir(folder).filePath(program));
        if (candidate.isFile() && candidate.isExecutable()) {
            return canonical(candidate.filePath());
        }
    }
    return {};
}

std::optional<QString> DesktopEntries::nameOf(const QStringList& windowNames, qint32 processIdentifier) const
{
    QString executable;
    QStringList processArguments;
    if (processIdentifier > 0) {
        const QString process = QStringLiteral("%1/%2").arg(procRoot_).arg(processIdentifier);
        // The exe link points to the running binary. Where it cannot be read, executable stays
        // empty and only the window names can score.
        executable = canonical(QFileInfo(process + QStringLiteral("/exe")).symLinkTarget());
        QFile cmdline(process + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            // The arguments are separated by NUL bytes. Part 0 is the command itself and is left
            // out, and the NUL at the end yields an empty part that is skipped.
            const QList<QByteArray> parts = cmdline.read(64 * 1024).split('\0');
            for (qsizetype i = 1; i < parts.size(); ++i) {
                if (!parts[i].isEmpty()) {
                    processArguments.append(QString::fromLocal8Bit(parts[i]));
                }
            }
        }
    }

    // Holds the list for the whole method, because best points into it.
    const auto all = entries();
    const Entry* best = nullptr;
    int bestScore = 0;
    for (const Entry& entry : *all) {
        int score = 0;
        // The last part of a dotted id: "org.gnome.Nautilus" gives "Nautilus", which a window
        // named "nautilus" matches.
        const QString shortId = entry.id.section(u'.', -1);
        for (const QString& name : windowNames) {
            // Takes the highest match instead of a sum, so several window names that fit do not
            // add up.
            if (sameName(entry.startupWMClass, name)) {
                score = std::max(score, 20);
            } else if (sameName(entry.id, name) || (entry.id.contains(u'.') && sameName(shortId, name))) {
                score = std::max(score, 15);
            }
        }
        // Started the way the entry starts it: its program, with every
        // argument the entry gives (the more of them, the closer).
        const QString& program = entry.resolvedProgram;
        if (!executable.isEmpty() && sameProgram(program, executable)
            && !(isInterpreter(program) && entry.arguments.isEmpty())
            && std::all_of(entry.arguments.cbegin(), entry.arguments.cend(),
                           [&](const QString& argument) { return processArguments.contains(argument); })) {
            // Added to the window score. With the program alone an entry gets 5, with one matching
            // argument 6, so the more specific entry wins; together with a matching StartupWMClass
            // that makes 26.
            score += 5 + static_cast<int>(entry.arguments.size());
        } else if (!executable.isEmpty() && sameProgram(entry.serviceProgram, executable)) {
            score += 5;
        }
        // On a tie the entry loaded first stays, unless it is marked NoDisplay and the new one is
        // not. A score of 0 is never chosen, so without a match there is no name.
        if (score > bestScore || (score == bestScore && score > 0 && best && best->noDisplay && !entry.noDisplay)) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->name;
}

} // namespace tt::platform
