#pragma once

#include "core/agents/claude_workspace.h"

#include <QStringList>
#include <QUrl>
#include <functional>

namespace tt {

// The desktop side of the Claude hand-off on Linux.
// - An application is "installed" when a desktop entry for it exists in the
//   applications folders ($XDG_DATA_HOME and $XDG_DATA_DIRS); a small table
//   maps the bundle identifiers the hand-off uses to desktop entry names.
// - Its process is the first process under /proc whose command name is one
//   the table lists for it.
// - Links are opened through the function the application layer passes
//   (QDesktopServices::openUrl there; the core library has no GUI module).
// - "Open with an application" starts the desktop entry's Exec line with the
//   link in place of its %u/%U/%f/%F field code.
// - Bringing an application forward goes through the activator the
//   application layer passes (the desktop platform's application
//   activation); without one, activate does nothing.
class SystemClaudeWorkspace final : public ClaudeWorkspace {
public:
    using UrlOpener = std::function<bool(const QUrl&)>;
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    using Activator = std::function<bool(qint64 processIdentifier)>;

    // Empty folder lists mean the standard places; an empty launcher means
    // QProcess::startDetached.
    explicit SystemClaudeWorkspace(UrlOpener openUrl, QStringList applicationFolders = {},
                                   QString processRoot = QStringLiteral("/proc"), Launcher launcher = {},
                                   Activator activator = {});

    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
    std::optional<qint64> runningProcess(const QString& bundleIdentifier) override;
    void activate(qint64 processIdentifier) override;
    bool openURL(const QString& url) override;
    QCoro::Task<bool> openURLWithApplication(QString url, QString applicationPath) override;
    void openApplication(QString applicationPath) override;

    // The program and arguments of a desktop entry's Exec line with `url`
    // put in place of its file or URL field code; nothing when the entry has
    // no usable Exec line.
    static std::optional<QStringList> commandLine(const QString& desktopEntryPath, const QString& url);

private:
    bool launch(const QString& applicationPath, const QString& url);

    UrlOpener openUrl_;
    QStringList applicationFolders_;
    QString processRoot_;
    Launcher launcher_;
    Activator activator_;
};

} // namespace tt
