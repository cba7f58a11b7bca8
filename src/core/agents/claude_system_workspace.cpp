/*
 * Finds, recognises, starts and ends a desktop application on Linux from files: desktop entries
 * tell where it is installed and how it starts, and the folders under processRoot_ tell whether it
 * runs. runningProcess needs both, since the program named by the entry helps to recognise the
 * process. launch turns the entry into a command and adds the accessibility switch and variable
 * that startedWithAccessibility later looks for. Opening links, starting programs and activating
 * windows go through callables given to the constructor. Look-ups read the files afresh, so an
 * answer holds only for that moment.
 */
#include "core/agents/claude_system_workspace.h"

#include "core/agents/claude_file_reading.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>

namespace tt {

namespace {

// desktopEntries are file names sought in the application folders; commandNames are compared with
// a process's name, its program's file name and the folders above it.
struct KnownApplication {
    const char* bundleIdentifier;
    QStringList desktopEntries;
    QStringList commandNames;
    const char* linkHandler; // the MIME type of its links
};

// The Linux builds of Claude Desktop install under these names.
const QList<KnownApplication>& knownApplications()
{
    static const QList<KnownApplication> table{
        {"com.anthropic.claudefordesktop",
         {QStringLiteral("claude-desktop.desktop"), QStringLiteral("Claude.desktop"), QStringLiteral("claude.desktop")},
         {QStringLiteral("claude-desktop"), QStringLiteral("Claude")},
         "x-scheme-handler/claude"},
    };
    return table;
}

// The result points into the static table, so callers may keep it without copying; an identifier
// not in the table gives null.
const KnownApplication* known(const QString& bundleIdentifier)
{
    for (const KnownApplication& app : knownApplications()) {
        if (bundleIdentifier == QLatin1String(app.bundleIdentifier))
            return &app;
    }
    return nullptr;
}

} // namespace

// An empty folder list selects the standard application folders, and an empty launcher selects a
// detached QProcess. An empty opener or activator is kept as it is and tested when used.
SystemClaudeWorkspace::SystemClaudeWorkspace(UrlOpener openUrl, QStringList applicationFolders, QString processRoot,
                                             Launcher launcher, Activator activator)
    : openUrl_(std::move(openUrl))
    , applicationFolders_(applicationFolders.isEmpty()
                              ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)
                              : std::move(applicationFolders))
    , processRoot_(std::move(processRoot))
    , launcher_(launcher ? std::move(launcher)
                         : Launcher([](const QString& program, const QStringList& arguments,
                                       const QStringList& environment) {
                               QProcess process;
                               process.setProgram(program);
                               process.setArguments(arguments);
                               QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
                               for (const QString& variable : environment) {
                                   // Entries have the form NAME=value and are split at the first
                                   // equals sign, so "A=b=c" sets A to "b=c".
                                   const qsizetype equals = variable.indexOf(QLatin1Char('='));
                                   variables.insert(variable.left(equals), variable.mid(equals + 1));
                               }
                               process.setProcessEnvironment(variables);
                               // Detached, because the QProcess object ends with this call while
                               // the program has to run on.
                               return process.startDetached();
                           }))
    , activator_(std::move(activator))
{
}

std::optional<QString> SystemClaudeWorkspace::applicationPath(const QString& bundleIdentifier)
{
    const KnownApplication* app = known(bundleIdentifier);
    if (!app)
        return std::nullopt;
    // The known names are tried in every folder before any entry is read. An earlier folder wins
    // over a later one, and within a folder the order of the names decides.
    for (const QString& folder : applicationFolders_) {
        for (const QString& name : app->desktopEntries) {
            const QFileInfo entry(QDir(folder).filePath(name));
            if (entry.isFile())
                return entry.absoluteFilePath();
        }
    }
    // Installed under another name (an AppImage's integration, a package
    // of its own): the entry that opens the application's links.
    for (const QString& folder : applicationFolders_) {
        for (const QFileInfo& entry : claude::listFolder(folder)) {
            if (!entry.fileName().endsWith(QLatin1String(".desktop")) || !entry.isFile())
                continue;
            const auto bytes = claude::readHead(entry.filePath(), 65536);
            if (!bytes)
                continue;
            for (const QByteArray& line : bytes->split('\n')) {
                const QByteArray trimmed = line.trimmed();
                // The 9 skips "MimeType=". The types are split at semicolons and compared whole,
                // so a longer type that merely contains the handler does not match.
                if (trimmed.startsWith("MimeType=")
                    && trimmed.mid(9).split(';').contains(QByteArray(app->linkHandler)))
                    return entry.absoluteFilePath();
            }
        }
    }
    return std::nullopt;
}

namespace {

// The program a desktop entry starts, as an absolute path; empty when it
// cannot be told. "env NAME=value program" starts the program.
QString entryProgram(const QString& desktopEntryPath)
{
    const auto command = SystemClaudeWorkspace::commandLine(desktopEntryPath, QString());
    if (!command)
        return {};
    qsizetype first = 0;
    // With "env A=1 /opt/x %U" the words are env, A=1 and /opt/x; first moves from 1 to 2 and
    // /opt/x is the program. If nothing follows the assignments, value() below gives an empty
    // string.
    if (command->value(0) == QLatin1String("env") || command->value(0).endsWith(QLatin1String("/env"))) {
        first = 1;
        while (first < command->size() && command->at(first).contains(QLatin1Char('=')))
            ++first;
    }
    const QString program = command->value(first);
    if (program.isEmpty())
        return {};
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    return found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
}

bool hasNamedFolder(const QString& path, const QStringList& names)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops before the last part, which is the file's own name and is compared by the caller.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (names.contains(parts.at(i)))
            return true;
        // An AppImage mounts itself under ".mount_" and the first six
        // letters of its file's name, then random ones.
        for (const QString& name : names) {
            // For "claude-desktop" the prefix is ".mount_claude", which matches a folder such as
            // ".mount_ClaudeAb12" because case is ignored.
            if (parts.at(i).startsWith(QLatin1String(".mount_") + name.left(6), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

QStringList nulSeparated(const QByteArray& bytes)
{
    QStringList words;
    for (const QByteArray& word : bytes.split('\0')) {
        // Drops the empty piece after the final NUL, and with it any argument that is itself
        // empty.
        if (!word.isEmpty())
            words.append(QString::fromLocal8Bit(word));
    }
    return words;
}

bool isBinary(const QString& path)
{
    const auto head = claude::readHead(path, 4);
    // The first four bytes of an ELF file. The literal is in two parts because the E would
    // otherwise be read as another hexadecimal digit of the escape.
    return head && head->startsWith("\x7f" "ELF");
}

} // namespace

bool SystemClaudeWorkspace::isApplicationProcess(const ProcessFacts& process, const ApplicationIdentity& application)
{
    // Helper processes share the main process's names and folder, so they must be ruled out before
    // the tests below, which would accept them.
    for (const QString& argument : process.arguments) {
        if (argument.startsWith(QLatin1String("--type=")))
            return false;
    }
    // Its crash reporter runs from its install folder too.
    if (QFileInfo(process.executable).fileName().contains(QLatin1String("crashpad")))
        return false;
    const QStringList& names = application.commandNames;
    const QString first = process.arguments.value(0);
    // Linux cuts this name to 15 characters; "claude-desktop" has 14 and fits.
    if (names.contains(process.commandName))
        return true;
    for (const QString& path : {process.executable, first}) {
        if (path.isEmpty())
            continue;
        if (names.contains(QFileInfo(path).fileName()) || hasNamedFolder(path, names))
            return true;
    }
    const QString& entryProgram = application.entryProgram;
    if (entryProgram.isEmpty())
        return false;
    if (!first.isEmpty()) {
        // A bare command name is looked up in PATH, as entryProgram does, so that absolute paths
        // are compared.
        const QString started = first.contains(QLatin1Char('/')) ? first : QStandardPaths::findExecutable(first);
        if (!started.isEmpty() && QFileInfo(started).absoluteFilePath() == entryProgram)
            return true;
    }
    // The executable alone counts only when the entry's path involves no symbolic link and the
    // file is an ELF binary; scripts and links have to match by one of the tests above.
    return !process.executable.isEmpty() && process.executable == entryProgram
        && QFileInfo(entryProgram).canonicalFilePath() == entryProgram && isBinary(entryProgram);
}

std::optional<SystemClaudeWorkspace::ProcessFacts> SystemClaudeWorkspace::facts(const QString& processFolder,
                                                                                bool withEnvironment) const
{
    // Only this file is required. The others may be unreadable, as those of other users' processes
    // often are, and then leave their field empty.
    const auto comm = claude::readHead(processFolder + QStringLiteral("/comm"), 256);
    if (!comm)
        return std::nullopt;
    ProcessFacts process;
    process.commandName = QString::fromUtf8(*comm).trimmed();
    process.executable = QFileInfo(processFolder + QStringLiteral("/exe")).symLinkTarget();
    if (const auto cmdline = claude::readHead(processFolder + QStringLiteral("/cmdline"), 65536)) {
        process.arguments = nulSeparated(*cmdline);
        // A process can overwrite its arguments with one text that has blanks in place of the
        // NULs. It is split so that a switch such as --type= stands alone and can be found.
        if (process.arguments.size() == 1 && process.arguments.first().contains(QLatin1Char(' ')))
            process.arguments = process.arguments.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    // Read on request only: the scan over all processes does not need it, startedWithAccessibility
    // does.
    if (withEnvironment) {
        if (const auto environ = claude::readHead(processFolder + QStringLiteral("/environ"), 262144))
            process.environment = nulSeparated(*environ);
    }
    return process;
}

std::optional<qint64> SystemClaudeWorkspace::runningProcess(const QString& bundleIdentifier)
{
    const KnownApplication* app = known(bundleIdentifier);
    if (!app)
        return std::nullopt;
    const std::optional<QString> entry = applicationPath(bundleIdentifier);
    // Without a desktop entry the program stays empty, and isApplicationProcess then decides by
    // the command names alone.
    const ApplicationIdentity identity{app->commandNames, entry ? entryProgram(*entry) : QString()};
    std::optional<qint64> first;
    for (const QFileInfo& folder : claude::listFolder(processRoot_)) {
        bool numeric = false;
        const qint64 pid = folder.fileName().toLongLong(&numeric);
        // The listing is unsorted, so the scan goes on after a match and keeps the lowest
        // identifier: 900 and then 412 gives 412. A number that is not lower than the match so far
        // is passed over without reading its files.
        if (!numeric || (first && pid >= *first))
            continue;
        const auto process = facts(folder.filePath(), false);
        if (process && isApplicationProcess(*process, identity))
            first = pid;
    }
    return first;
}

bool SystemClaudeWorkspace::startedWithAccessibility(qint64 processIdentifier)
{
    const auto process = facts(processRoot_ + QLatin1Char('/') + QString::number(processIdentifier), true);
    if (!process)
        return false;
    // Either trace is enough, since a wrapper script may drop the switch while the variable is
    // inherited. Whole entries are compared, so the variable must have the same value too.
    return process->arguments.contains(QLatin1String(accessibilitySwitch))
        || process->environment.contains(QLatin1String(accessibilityVariable));
}

bool SystemClaudeWorkspace::isGone(qint64 processIdentifier) const
{
    // A process that ended but was not yet collected by its parent is gone too.
    const auto stat = claude::readHead(processRoot_ + QLatin1Char('/') + QString::number(processIdentifier)
                                           + QStringLiteral("/stat"),
                                       4096);
    // A stat file that cannot be read counts as an ended process.
    if (!stat)
        return true;
    // The state letter stands two places after the parenthesis that closes the command name. That
    // name may hold parentheses itself, so the last one is taken: in "42 (a) b) Z 1" it is
    // followed by a blank and Z.
    const qsizetype close = stat->lastIndexOf(')');
    return close >= 0 && close + 2 < stat->size() && (stat->at(close + 2) == 'Z' || stat->at(close + 2) == 'X');
}

QCoro::Task<bool> SystemClaudeWorkspace::quit(qint64 processIdentifier)
{
    // kill() takes 0 and negative numbers as process groups or as every process it may signal, and
    // 1 is the init process.
    if (processIdentifier <= 1)
        co_return false;
    // Asked to end first, so that the application can save its state; ended
    // outright when it has not after a while.
    const pid_t pid = pid_t(processIdentifier);
    ::kill(pid, SIGTERM);
    // Up to 100 waits of 100 ms, about 10 s, ending early once the process is gone. The waits are
    // awaited, so the thread stays free for other work.
    for (int wait = 0; wait < 100 && !isGone(processIdentifier); ++wait)
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    if (!isGone(processIdentifier)) {
        ::kill(pid, SIGKILL);
        // The kill does not show in the process folder at once, so it gets up to 30 more waits,
        // about 3 s.
        for (int wait = 0; wait < 30 && !isGone(processIdentifier); ++wait)
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return isGone(processIdentifier);
}

void SystemClaudeWorkspace::activate(qint64 processIdentifier)
{
    if (activator_)
        activator_(processIdentifier);
}

bool SystemClaudeWorkspace::openURL(const QString& url)
{
    // Strict mode refuses a malformed text, where the default mode would try to repair it.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && openUrl_ && openUrl_(parsed);
}

std::optional<QStringList> SystemClaudeWorkspace::commandLine(const QString& desktopEntryPath, const QString& url)
{
    const auto bytes = claude::readHead(desktopEntryPath, 65536);
    if (!bytes)
        return std::nullopt;
    bool inMainGroup = false;
    QString exec;
    // Only the main group counts, because the action groups of an entry have Exec lines of their
    // own. If the main group repeats the key, the last one is used.
    for (const QString& raw : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    }
    QStringList words = QProcess::splitCommand(exec);
    if (words.isEmpty())
        return std::nullopt;
    QStringList command;
    bool placed = false;
    for (const QString& word : words) {
        if (word == QLatin1String("%u") || word == QLatin1String("%U") || word == QLatin1String("%f")
            || word == QLatin1String("%F")) {
            // The link takes the place of the first placeholder and further ones are dropped: "app
            // --x %U" gives app, --x and the link. With an empty link the placeholder just
            // disappears.
            if (!url.isEmpty() && !placed)
                command.append(url);
            placed = true;
            continue;
        }
        if (word.size() == 2 && word.startsWith(QLatin1Char('%')))
            continue; // other field codes (%i, %c, %k, ...) are not needed here
        QString literal = word;
        literal.replace(QLatin1String("%%"), QLatin1String("%"));
        command.append(literal);
    }
    // An entry without a placeholder still gets the link, as its last argument.
    if (!placed && !url.isEmpty())
        command.append(url);
    return command;
}

bool SystemClaudeWorkspace::launch(const QString& applicationPath, const QString& url)
{
    auto command = commandLine(applicationPath, url);
    if (!command || command->isEmpty())
        return false;
    // The switch goes before the link, where a wrapper script passes its
    // arguments on to the application.
    const qsizetype linkAt = url.isEmpty() ? -1 : command->lastIndexOf(url);
    // For app, --x and the link, linkAt is 2 and the result is app, --x, the switch, the link.
    // Without a link the switch goes to the end; it never goes to position 0, which holds the
    // program.
    command->insert(linkAt > 0 ? linkAt : command->size(), QLatin1String(accessibilitySwitch));
    return launcher_(command->first(), command->mid(1), {QLatin1String(accessibilityVariable)});
}

QCoro::Task<bool> SystemClaudeWorkspace::openURLWithApplication(QString url, QString applicationPath)
{
    // Finishes without suspending. The result is the launcher's answer and does not tell whether
    // the application opened the link.
    co_return launch(applicationPath, url);
}

void SystemClaudeWorkspace::openApplication(QString applicationPath)
{
    // The result is dropped, so a failed start is not reported to the caller.
    launch(applicationPath, QString());
}

} // namespace tt
