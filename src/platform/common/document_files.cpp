#include "platform/common/document_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>


namespace tt::platform {

namespace {

// Bounds on what one look-up reads of another process and of the list.
constexpr int kMaximumDescriptors = 4096;
constexpr qint64 kMaximumRecentFilesSize = 8 * 1024 * 1024;
constexpr int kMaximumRecentEntries = 5000;

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-' || c == u'~' || c == u'+';
}

// A user's document: a file in no system folder and in no hidden folder
// (where applications keep their own state, databases and caches).
bool looksLikeDocument(const QString& path)
{
    if (!path.startsWith(u'/') || path.endsWith(QLatin1String(" (deleted)"))) {
        return false;
    }
    for (const char* system : {"/proc/", "/sys/", "/dev/", "/usr/", "/lib/", "/lib64/", "/etc/", "/var/", "/opt/",
                               "/run/", "/snap/", "/bin/", "/sbin/", "/boot/"}) {
        if (path.startsWith(QLatin1String(system))) {
            return false;
        }
    }
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.startsWith(u'.')) {
            return false;
        }
    }
    return QFileInfo(path).isFile();
}

// The one path among candidates whose name stands in the title: the longest
// such name; nothing when two different files share it.
std::optional<QString> onlyMatch(const QStringList& candidates, const QString& title)
{
    std::optional<QString> best;
    qsizetype bestLength = 0;
    bool ambiguous = false;
    for (const QString& path : candidates) {
        const QString name = QFileInfo(path).fileName();
        if (name.isEmpty() || DocumentFiles::namePosition(title, name) < 0) {
            continue;
        }
        if (name.size() > bestLength) {
            best = path;
            bestLength = name.size();
            ambiguous = false;
        } else if (name.size() == bestLength && best && *best != path) {
            ambiguous = true;
        }
    }
    if (ambiguous) {
        return std::nullopt;
    }
    return best;
}

QString processFolder(const QString& procRoot, qint32 processIdentifier)
{
    return QStringLiteral("%1/%2").arg(procRoot).arg(processIdentifier);
}

QStringList commandLine(const QString& folder)
{
    QStringList result;
    QFile cmdline(folder + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        for (const QByteArray& part : cmdline.read(64 * 1024).split('\0')) {
            if (!part.isEmpty()) {
                result.append(QString::fromLocal8Bit(part));
            }
        }
    }
    return result;
}

QString withoutBin(QString name)
{
    return name.endsWith(QLatin1String(".bin")) ? name.chopped(4) : name;
}

} // namespace

DocumentFiles::DocumentFiles(QString procRoot, QString recentFiles, QString home)
    : procRoot_(std::move(procRoot)), recentFiles_(std::move(recentFiles)), home_(std::move(home))
{
}

const DocumentFiles& DocumentFiles::system()
{
    static const DocumentFiles* files = [] {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty()) {
            data = QDir::homePath() + QStringLiteral("/.local/share");
        }
        return new DocumentFiles(QStringLiteral("/proc"), data + QStringLiteral("/recently-used.xbel"),
                                 QDir::homePath());
    }();
    return *files;
}

qsizetype DocumentFiles::namePosition(const QString& title, const QString& fileName)
{
    if (fileName.isEmpty()) {
        return -1;
    }
    for (qsizetype at = title.indexOf(fileName); at >= 0; at = title.indexOf(fileName, at + 1)) {
        const qsizetype end = at + fileName.size();
        const bool startsFree = at == 0 || !isNameCharacter(title.at(at - 1));
        // "notes.txt." at the end of a sentence still names notes.txt.
        const bool endsFree = end == title.size() || !isNameCharacter(title.at(end))
            || (title.at(end) == u'.' && (end + 1 == title.size() || title.at(end + 1).isSpace()));
        if (startsFree && endsFree) {
            return at;
        }
    }
    return -1;
}

std::optional<QString> DocumentFiles::fileOf(qint32 processIdentifier, const QString& windowTitle) const
{
    const QString title = windowTitle.trimmed();
    if (processIdentifier <= 0 || title.isEmpty()) {
        return std::nullopt;
    }
    if (auto path = fromTitleFolder(title)) {
        return path;
    }
    if (auto path = fromOpenFiles(processIdentifier, title)) {
        return path;
    }
    if (auto path = fromEmacsServer(processIdentifier, title)) {
        return path;
    }
    if (auto path = fromArguments(processIdentifier, title)) {
        return path;
    }
    return fromRecentFiles(processIdentifier, title);
}

// GTK's editors name the folder beside the file: "notes.txt (~/plans) -
// Text Editor", "*notes.txt (/srv/share) - gedit".
std::optional<QString> DocumentFiles::fromTitleFolder(const QString& title) const
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[*•\s]*(.+?) \(([~/][^()]*)\))"));
    const QRegularExpressionMatch match = pattern.match(title);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString name = match.captured(1);
    QString folder = match.captured(2);
    if (folder == u'~' || folder.startsWith(QLatin1String("~/"))) {
        folder = home_ + folder.mid(1);
    }
    if (name.contains(u'/') || !folder.startsWith(u'/')) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(folder + u'/' + name);
    return looksLikeDocument(path) ? std::optional(path) : std::nullopt;
}

// Editors that keep their document open (LibreOffice holds a lock on it).
std::optional<QString> DocumentFiles::fromOpenFiles(qint32 processIdentifier, const QString& title) const
{
    const QDir descriptors(processFolder(procRoot_, processIdentifier) + QStringLiteral("/fd"));
    QStringList candidates;
    int looked = 0;
    for (const QFileInfo& info : descriptors.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (++looked > kMaximumDescriptors) {
            break;
        }
        const QString target = info.symLinkTarget();
        if (!target.isEmpty() && !candidates.contains(target) && looksLikeDocument(target)) {
            candidates.append(target);
        }
    }
    return onlyMatch(candidates, title);
}

// Editors that read their file and close it (Emacs) were mostly given it
// on their command line, relative to where they started.
std::optional<QString> DocumentFiles::fromArguments(qint32 processIdentifier, const QString& title) const
{
    const QString folder = processFolder(procRoot_, processIdentifier);
    QStringList arguments = commandLine(folder);
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    arguments.removeFirst();
    const QString start = QFileInfo(folder + QStringLiteral("/cwd")).symLinkTarget();
    QStringList candidates;
    for (QString argument : std::as_const(arguments)) {
        if (argument.startsWith(QLatin1String("file://"))) {
            argument = QUrl(argument).toLocalFile();
        }
        if (argument.isEmpty() || argument.startsWith(u'-')) {
            continue;
        }
        if (!argument.startsWith(u'/')) {
            if (start.isEmpty()) {
                continue;
            }
            argument = start + u'/' + argument;
        }
        const QString path = QDir::cleanPath(argument);
        if (!candidates.contains(path) && looksLikeDocument(path)) {
            candidates.append(path);
        }
    }
    return onlyMatch(candidates, title);
}

namespace {

// The paths of the Unix sockets the process listens on, from its own
// network namespace's table ("Num RefCount Protocol Flags Type St Inode
// Path"), matched by inode to its descriptors.
QStringList listeningSockets(const QString& folder)
{
    QSet<QString> inodes;
    const QDir descriptors(folder + QStringLiteral("/fd"));
    int looked = 0;
    for (const QFileInfo& info : descriptors.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (++looked > kMaximumDescriptors) {
            break;
        }
        const QString target = info.symLinkTarget().section(u'/', -1);
        if (target.startsWith(QLatin1String("socket:[")) && target.endsWith(u']')) {
            inodes.insert(target.mid(8).chopped(1));
        }
    }
    QStringList paths;
    QFile table(folder + QStringLiteral("/net/unix"));
    if (inodes.isEmpty() || !table.open(QIODevice::ReadOnly)) {
        return paths;
    }
    constexpr qint64 kMaximumTableSize = 16 * 1024 * 1024;
    const QList<QByteArray> lines = table.read(kMaximumTableSize).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A listening socket (flags 00010000) with a path in the file system.
        if (fields.size() >= 8 && fields[3] == "00010000" && inodes.contains(QString::fromLatin1(fields[6]))
            && fields[7].startsWith('/')) {
            paths.append(QString::fromLocal8Bit(line.mid(line.indexOf(fields[7]))).trimmed());
        }
    }
    return paths;
}

// An Emacs string as it prints it: quoted, with backslashes before quotes
// and backslashes.
std::optional<QString> emacsString(const QString& printed)
{
    const QString text = printed.trimmed();
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"')) {
        return std::nullopt;
    }
    QString value;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if (text.at(i) == u'\\' && i + 2 < text.size()) {
            ++i;
        }
        value.append(text.at(i));
    }
    return value;
}

// How long Emacs has to answer: one busy with a long command answers late,
// and the capture does not wait for it.
constexpr int kEmacsAnswerTime = 1000;

} // namespace

// Emacs reads the files it visits and closes them (C-x C-f, emacsclient):
// where it runs a server, the server tells which file the selected window's
// buffer visits. It is asked only on a socket this very process listens on.
std::optional<QString> DocumentFiles::fromEmacsServer(qint32 processIdentifier, const QString& title) const
{
    const QStringList names = programNames(processIdentifier);
    const bool emacs = std::any_of(names.begin(), names.end(),
                                   [](const QString& name) { return name.startsWith(QLatin1String("emacs")); });
    if (!emacs) {
        return std::nullopt;
    }
    const QString client = QStandardPaths::findExecutable(QStringLiteral("emacsclient"));
    if (client.isEmpty()) {
        return std::nullopt;
    }
    for (const QString& socket : listeningSockets(processFolder(procRoot_, processIdentifier))) {
        // Emacs keeps its servers' sockets in a folder of its own
        // ("emacs", "emacs1000"); the process's other sockets (the
        // accessibility bus's) are not spoken to.
        if (!QFileInfo(socket).dir().dirName().startsWith(QLatin1String("emacs"))) {
            continue;
        }
        QProcess ask;
        ask.setStandardInputFile(QProcess::nullDevice());
        ask.start(client, {QStringLiteral("--socket-name=") + socket, QStringLiteral("--eval"),
                           QStringLiteral("(let ((file (buffer-file-name (window-buffer (frame-selected-window))))) "
                                          "(and file (expand-file-name file)))")});
        if (!ask.waitForFinished(kEmacsAnswerTime)) {
            ask.kill();
            ask.waitForFinished(kEmacsAnswerTime);
            continue;
        }
        const auto path = emacsString(QString::fromUtf8(ask.readAllStandardOutput()));
        if (path && namePosition(title, QFileInfo(*path).fileName()) >= 0 && looksLikeDocument(QDir::cleanPath(*path))) {
            return QDir::cleanPath(*path);
        }
    }
    return std::nullopt;
}

// The names this process goes by in the recent-files list: its executable,
// its command and the program it was started as.
QStringList DocumentFiles::programNames(qint32 processIdentifier) const
{
    const QString folder = processFolder(procRoot_, processIdentifier);
    QStringList names;
    const auto add = [&names](const QString& name) {
        const QString plain = withoutBin(QFileInfo(name).fileName());
        if (!plain.isEmpty() && !names.contains(plain)) {
            names.append(plain);
        }
    };
    add(QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget());
    const QStringList arguments = commandLine(folder);
    if (!arguments.isEmpty()) {
        add(arguments.first());
    }
    QFile comm(folder + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly)) {
        add(QString::fromLocal8Bit(comm.readAll()).trimmed());
    }
    return names;
}

// GNOME's list of recent files (recently-used.xbel): each file with the
// applications that opened it. Only this application's entries count; of
// several files of the title's name, the one it used last.
std::optional<QString> DocumentFiles::fromRecentFiles(qint32 processIdentifier, const QString& title) const
{
    QFile file(recentFiles_);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumRecentFilesSize) {
        return std::nullopt;
    }
    const QStringList names = programNames(processIdentifier);
    if (names.isEmpty()) {
        return std::nullopt;
    }
    const auto byThisProcess = [&names](const QString& exec) {
        QString program = exec.trimmed();
        program.remove(u'\'');
        program.remove(u'"');
        program = program.section(u' ', 0, 0);
        return names.contains(withoutBin(QFileInfo(program).fileName()));
    };

    struct Use {
        QString path;
        QDateTime when;
    };
    std::vector<Use> uses;
    QXmlStreamReader xml(&file);
    QString href;
    int entries = 0;
    while (!xml.atEnd() && entries < kMaximumRecentEntries) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("bookmark")) {
            ++entries;
            href = xml.attributes().value(QLatin1String("href")).toString();
        } else if (xml.name() == QLatin1String("application") && !href.isEmpty()
                   && byThisProcess(xml.attributes().value(QLatin1String("exec")).toString())) {
            const QUrl url(href);
            if (url.isLocalFile()) {
                uses.push_back({QDir::cleanPath(url.toLocalFile()),
                                QDateTime::fromString(xml.attributes().value(QLatin1String("modified")).toString(),
                                                      Qt::ISODateWithMs)});
            }
        }
    }
    std::optional<QString> best;
    qsizetype bestLength = 0;
    QDateTime bestWhen;
    for (const Use& use : uses) {
        const QString name = QFileInfo(use.path).fileName();
        if (namePosition(title, name) < 0 || !looksLikeDocument(use.path)) {
            continue;
        }
        if (name.size() > bestLength || (name.size() == bestLength && use.when > bestWhen)) {
            best = use.path;
            bestLength = name.size();
            bestWhen = use.when;
        }
    }
    return best;
}

} // namespace tt::platform
