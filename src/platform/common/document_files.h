#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tt::platform {

// The file a document window shows, for applications that tell it nowhere
// but in their window title ("notes.txt (~/plans) - Text Editor",
// "notes.txt - GNU Emacs", "notes.txt - LibreOffice Writer"). The title's
// file name is tied to a path only by what the same process says of itself:
// a folder in the title, a file it holds open, the file its Emacs server
// says its selected window visits, a file it was started with, or an entry
// of the desktop's recent-files list that this application wrote. A name that several of its files share, or a file another
// application opened, gives nothing: never a guess.
class DocumentFiles {
public:
    // `procRoot` is the process table (tests pass a folder laid out like
    // /proc), `recentFiles` the recent-files list (recently-used.xbel),
    // `home` what "~" in a title stands for.
    DocumentFiles(QString procRoot, QString recentFiles, QString home);

    // The real process table, $XDG_DATA_HOME/recently-used.xbel, $HOME.
    static const DocumentFiles& system();

    // The absolute path of the file the process's window titled so shows.
    std::optional<QString> fileOf(qint32 processIdentifier, const QString& windowTitle) const;

    // Where in the title the file name stands as a name of its own (not a
    // piece of a longer name); -1 when it does not.
    static qsizetype namePosition(const QString& title, const QString& fileName);

private:
    std::optional<QString> fromTitleFolder(const QString& title) const;
    std::optional<QString> fromOpenFiles(qint32 processIdentifier, const QString& title) const;
    std::optional<QString> fromArguments(qint32 processIdentifier, const QString& title) const;
    std::optional<QString> fromEmacsServer(qint32 processIdentifier, const QString& title) const;
    std::optional<QString> fromRecentFiles(qint32 processIdentifier, const QString& title) const;
    QStringList programNames(qint32 processIdentifier) const;

    QString procRoot_;
    QString recentFiles_;
    QString home_;
};

} // namespace tt::platform
