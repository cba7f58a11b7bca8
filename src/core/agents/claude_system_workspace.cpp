#include "core/agents/claude_system_workspace.h"

#include "core/agents/claude_file_reading.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tt {

namespace {

struct KnownApplication {
    const char* bundleIdentifier;
    QStringList desktopEntries;
    QStringList commandNames;
};

// The Linux builds of Claude Desktop install under these names.
const QList<KnownApplication>& knownApplications()
{
    static const QList<KnownApplication> table{
        {"com.anthropic.claudefordesktop",
         {QStringLiteral("claude-desktop.desktop"), QStringLiteral("Claude.desktop"), QStringLiteral("claude.desktop")},
         {QStringLiteral("claude-desktop"), QStringLiteral("Claude")}},
    };
    return table;
}

const KnownApplication* known(const QString& bundleIdentifier)
{
    for (const KnownApplication& app : knownApplications()) {
        if (bundleIdentifier == QLatin1String(app.bundleIdentifier))
            return &app;
    }
    return nullptr;
}

} // namespace

SystemClaudeWorkspace::SystemClaudeWorkspace(UrlOpener openUrl, QStringList applicationFolders, QString processRoot,
                                             Launcher launcher, Activator activator)
    : openUrl_(std::move(openUrl))
    , applicationFolders_(applicationFolders.isEmpty()
                              ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)
                              : std::move(applicationFolders))
    , processRoot_(std::move(processRoot))
    , launcher_(launcher ? std::move(launcher)
                         : Launcher([](const QString& program, const QStringList& arguments) {
                               return QProcess::startDetached(program, arguments);
                           }))
    , activator_(std::move(activator))
{
}

std::optional<QString> SystemClaudeWorkspace::applicationPath(const QString& bundleIdentifier)
{
    const KnownApplication* app = known(bundleIdentifier);
    if (!app)
        return std::nullopt;
    for (const QString& folder : applicationFolders_) {
        for (const QString& name : app->desktopEntries) {
            const QFileInfo entry(QDir(folder).filePath(name));
            if (entry.isFile())
                return entry.absoluteFilePath();
        }
    }
    return std::nullopt;
}

std::optional<qint64> SystemClaudeWorkspace::runningProcess(const QString& bundleIdentifier)
{
    const KnownApplication* app = known(bundleIdentifier);
    if (!app)
        return std::nullopt;
    std::optional<qint64> first;
    for (const QFileInfo& entry : claude::listFolder(processRoot_)) {
        bool numeric = false;
        const qint64 pid = entry.fileName().toLongLong(&numeric);
        if (!numeric)
            continue;
        const auto comm = claude::readHead(entry.filePath() + QStringLiteral("/comm"), 256);
        if (!comm)
            continue;
        if (app->commandNames.contains(QString::fromUtf8(*comm).trimmed()) && (!first || pid < *first))
            first = pid;
    }
    return first;
}

void SystemClaudeWorkspace::activate(qint64 processIdentifier)
{
    if (activator_)
        activator_(processIdentifier);
}

bool SystemClaudeWorkspace::openURL(const QString& url)
{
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
    if (!placed && !url.isEmpty())
        command.append(url);
    return command;
}

bool SystemClaudeWorkspace::launch(const QString& applicationPath, const QString& url)
{
    const auto command = commandLine(applicationPath, url);
    if (!command || command->isEmpty())
        return false;
    return launcher_(command->first(), command->mid(1));
}

QCoro::Task<bool> SystemClaudeWorkspace::openURLWithApplication(QString url, QString applicationPath)
{
    co_return launch(applicationPath, url);
}

void SystemClaudeWorkspace::openApplication(QString applicationPath)
{
    launch(applicationPath, QString());
}

} // namespace tt
