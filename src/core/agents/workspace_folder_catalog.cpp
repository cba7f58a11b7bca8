/*
 * Turns folder paths from several places into a clean list of choices. normalize() gives each path
 * one absolute spelling, and options() relies on that to spot duplicates by plain text comparison
 * before it checks the disk and sorts. Links are not resolved, so two links to one folder remain
 * two choices.
 */
#include "core/agents/workspace_folder_catalog.h"

#include "core/text/text.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <pwd.h>
#include <set>

namespace tt {

namespace {

QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~')) {
        return path;
    }
    const qsizetype slash = path.indexOf(u'/');
    // For "~ann/src" the slash is at 4, giving the user "ann" and the rest "/src". Without a
    // slash, -1 takes everything after the tilde; "~" and "~/src" give an empty user, meaning the
    // current one.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) {
        return QDir::homePath() + rest;
    }
    const QByteArray name = user.toLocal8Bit();
    // The entry lies in storage that a later lookup may overwrite, so its folder is copied at
    // once.
    if (const passwd* entry = ::getpwnam(name.constData()); entry && entry->pw_dir) {
        return QString::fromLocal8Bit(entry->pw_dir) + rest;
    }
    // An unknown user: the path stays as written, and being relative it will
    // not name an existing folder by accident unless one really is there.
    return path;
}

QString standardized(const QString& absolutePath)
{
    QStringList kept;
    for (const QString& component : absolutePath.split(u'/', Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".")) {
            continue;
        }
        if (component == QLatin1String("..")) {
            // At the root there is nothing left to remove, so "/../a" becomes "/a".
            if (!kept.isEmpty()) {
                kept.removeLast();
            }
            continue;
        }
        kept.append(component);
    }
    return u'/' + kept.join(u'/');
}

QString lastComponent(const QString& path)
{
    // The root has no text after its slash and would otherwise get an empty name.
    if (path == QLatin1String("/")) {
        return path;
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// QString's own order compares UTF-16 units, which puts U+1F600 (first unit D83D) before U+FF01;
// comparing whole code points puts U+FF01 first.
bool codePointLess(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

QString standardizedFolderPath(const QString& path)
{
    return standardized(path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path);
}

QString WorkspaceFolderOption::name() const
{
    return lastComponent(path_);
}

QString WorkspaceFolderCatalog::normalize(const QString& path)
{
    const QString expanded = expandTilde(text::trimmed(path));
    // Tested before the path is made absolute, because an empty path would otherwise turn into the
    // current folder.
    if (expanded.isEmpty()) {
        return {};
    }
    return standardizedFolderPath(expanded);
}

std::vector<WorkspaceFolderOption> WorkspaceFolderCatalog::options(const QString& defaultPath, const QStringList& discoveredPaths)
{
    const QString saved = normalize(defaultPath);
    QStringList candidates{saved};
    for (const QString& path : discoveredPaths) {
        candidates.append(normalize(path));
    }

    std::set<QString> seen;
    QStringList kept;
    for (const QString& candidate : candidates) {
        // A path is recorded as seen before the disk is asked, so a missing folder listed twice is
        // looked up once.
        if (candidate.isEmpty() || !seen.insert(candidate).second) {
            continue;
        }
        if (QFileInfo(candidate).isDir()) {
            kept.append(candidate);
        }
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(kept.begin(), kept.end(), [&](const QString& a, const QString& b) {
        if (a == b) {
            return false;
        }
        if (!saved.isEmpty()) {
            if (a == saved) {
                return true;
            }
            if (b == saved) {
                return false;
            }
        }
        // Names that differ only in case compare equal here, so "/a/App" and "/b/app" are ordered
        // by their full paths, which keeps the list the same whatever the input order.
        const int byName = collator.compare(lastComponent(a), lastComponent(b));
        if (byName != 0) {
            return byName < 0;
        }
        return codePointLess(a, b);
    });

    std::vector<WorkspaceFolderOption> options;
    options.reserve(std::size_t(kept.size()));
    for (const QString& path : kept) {
        options.emplace_back(path);
    }
    return options;
}

} // namespace tt
