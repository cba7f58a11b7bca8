#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace tt {

// `path` made absolute against the current folder, with "." and ".."
// resolved without following links and no trailing slash. No trimming and no
// tilde expansion.
QString standardizedFolderPath(const QString& path);

// One workspace folder the user can hand a task to. Identified by its path.
class WorkspaceFolderOption {
public:
    explicit WorkspaceFolderOption(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    const QString& id() const { return path_; }
    // The folder's own name, as shown in the picker.
    QString name() const;

    friend bool operator==(const WorkspaceFolderOption& a, const WorkspaceFolderOption& b) { return a.path_ == b.path_; }

private:
    QString path_;
};

// Turns the saved workspace folder and the folders found elsewhere into one
// list of choices: absolute standardised paths, each once, only folders that
// exist, the saved folder first and the rest by folder name.
class WorkspaceFolderCatalog {
public:
    WorkspaceFolderCatalog() = delete;

    // Asks the file system once per distinct non-empty path.
    static std::vector<WorkspaceFolderOption> options(const QString& defaultPath, const QStringList& discoveredPaths);

    // Trimmed, tilde expanded, made absolute against the current folder, "."
    // and ".." resolved without following links, no trailing slash; the
    // empty text for a blank path.
    static QString normalize(const QString& path);
};

} // namespace tt
