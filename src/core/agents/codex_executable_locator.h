#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tt {

// Finds the Codex command-line executable that the Codex (or ChatGPT)
// desktop application carries. Application folders are searched first, in
// order, with "ChatGPT.app" before "Codex.app" in each and the executable
// under "codex-cli/bin" before the one directly in "Resources"; then a
// "codex" on the search path. Nothing is cached: each call asks the file
// system again.
class CodexExecutableLocator {
public:
    CodexExecutableLocator() = delete;

    // Where to look; tests point these at temporary folders.
    struct SearchRoots {
        QStringList applicationFolders; // "/Applications", then ~/Applications
        QStringList pathFolders;        // the folders of PATH, in order

        static SearchRoots defaults();
    };

    static const QStringList& bundleNames();     // "ChatGPT.app", "Codex.app"
    static const QStringList& executablePaths(); // inside a bundle, in order

    // Each application folder with each bundle name, folder by folder.
    static QStringList applicationURLs(const QStringList& applicationFolders);
    static QStringList defaultApplicationURLs();

    // The first candidate that exists, is not a folder (links followed) and
    // is executable by this user; nothing when none is.
    static std::optional<QString> executableURL(const QStringList& applicationURLs,
                                                const QStringList& pathFolders = {});
    static std::optional<QString> locate(const SearchRoots& roots);
};

} // namespace tt
