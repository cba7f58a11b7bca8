#pragma once

#include <QString>
#include <QStringList>

#include <QDateTime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tt::platform {

// The names a person knows applications by: the Name= of their desktop
// entries. An application is found by what its window says of it (the X
// window class and instance, a Wayland application id or accessible name),
// else by the program its process runs with the arguments its entry starts
// it with ("libreoffice --writer"), so that one application has one name
// whichever way the desktop reports it.
class DesktopEntries {
public:
    // Folders of desktop entries, most important first; `procRoot` is the
    // process table (tests pass a folder laid out like /proc); programs named
    // without a folder are looked up in `searchPath`.
    DesktopEntries(QStringList applicationFolders, QString procRoot, QStringList searchPath);

    // The folders of the XDG base directories ($XDG_DATA_HOME, then
    // $XDG_DATA_DIRS) and the real process table and PATH.
    static const DesktopEntries& system();

    // The Name= of the entry that best describes the application, or nothing.
    std::optional<QString> nameOf(const QStringList& windowNames, qint32 processIdentifier) const;

    struct Entry {
        QString id;
        QString name;
        QString startupWMClass;
        QString program; // the executable Exec= starts, as given
        QString resolvedProgram; // that executable's real path, when found
        QStringList arguments; // Exec='s fixed arguments, without field codes
        // A D-Bus activatable entry's real program: what its session-bus
        // service (dbus-1/services/<id>.service beside the entries) starts.
        QString serviceProgram;
        bool dbusActivatable = false;
        bool noDisplay = false;
    };

private:
    std::shared_ptr<const std::vector<Entry>> entries() const;
    std::vector<Entry> load() const;
    QString resolvedProgram(const QString& program) const;
    QString serviceProgram(const QString& id) const;

    QStringList folders_;
    QString procRoot_;
    QStringList searchPath_;
    // Read again when a folder changes.
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::vector<Entry>> cache_;
    mutable std::vector<QDateTime> cachedStamps_;
};

} // namespace tt::platform
