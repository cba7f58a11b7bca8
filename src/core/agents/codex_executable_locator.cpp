/*
 * Builds candidate paths from folders and fixed names and returns the first one the current user
 * can execute. locate() joins the application folders with the bundle names, then executableURL()
 * tries the inner paths of each bundle before the search-path folders. Apart from two constant
 * lists no state is kept, so the calls need no order.
 */
#include "core/agents/codex_executable_locator.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace tt {

namespace {

bool isUsableExecutable(const QString& path)
{
    const QFileInfo info(path);
    // Folders are ruled out here because they commonly carry the execute permission too and would
    // pass the check below.
    if (!info.exists() || info.isDir()) {
        return false;
    }
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

} // namespace

CodexExecutableLocator::SearchRoots CodexExecutableLocator::SearchRoots::defaults()
{
    SearchRoots roots;
    roots.applicationFolders = {QStringLiteral("/Applications"), QDir::homePath() + QStringLiteral("/Applications")};
    // An unset PATH reads as empty text and gives no folders. "/usr/bin::bin:/opt/x" gives
    // "/usr/bin" and "/opt/x": the empty part is skipped, the relative one refused.
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts)) {
        // A relative entry would make the result depend on the current folder.
        if (folder.startsWith(u'/')) {
            roots.pathFolders.append(folder);
        }
    }
    return roots;
}

const QStringList& CodexExecutableLocator::bundleNames()
{
    static const QStringList names{QStringLiteral("ChatGPT.app"), QStringLiteral("Codex.app")};
    return names;
}

const QStringList& CodexExecutableLocator::executablePaths()
{
    static const QStringList paths{QStringLiteral("Contents/Resources/codex-cli/bin/codex"),
                                   QStringLiteral("Contents/Resources/codex")};
    return paths;
}

QStringList CodexExecutableLocator::applicationURLs(const QStringList& applicationFolders)
{
    QStringList urls;
    for (const QString& folder : applicationFolders) {
        for (const QString& bundle : bundleNames()) {
            // Existence is not checked yet; two folders and two names always give four paths.
            urls.append(folder + u'/' + bundle);
        }
    }
    return urls;
}

QStringList CodexExecutableLocator::defaultApplicationURLs()
{
    return applicationURLs(SearchRoots::defaults().applicationFolders);
}

std::optional<QString> CodexExecutableLocator::executableURL(const QStringList& applicationURLs,
                                                             const QStringList& pathFolders)
{
    for (const QString& bundle : applicationURLs) {
        for (const QString& inside : executablePaths()) {
            const QString candidate = bundle + u'/' + inside;
            if (isUsableExecutable(candidate)) {
                return candidate;
            }
        }
    }
    for (const QString& folder : pathFolders) {
        const QString candidate = folder + QStringLiteral("/codex");
        if (isUsableExecutable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<QString> CodexExecutableLocator::locate(const SearchRoots& roots)
{
    return executableURL(applicationURLs(roots.applicationFolders), roots.pathFolders);
}

} // namespace tt
