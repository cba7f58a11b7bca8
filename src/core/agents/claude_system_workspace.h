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
// - Its process is the first main process under /proc (helper processes,
//   started with a "--type=" switch, are passed over) that is the
//   application's by its command name, its executable, its command line or
//   the desktop entry it was started from (see isApplicationProcess).
// - Links are opened through the function the application layer passes
//   (QDesktopServices::openUrl there; the core library has no GUI module).
// - "Open with an application" starts the desktop entry's Exec line with the
//   link in place of its %u/%U/%f/%F field code, with Chromium's switch
//   that turns on its pages' accessibility and the variable that does the
//   same for Electron applications, so that the Cowork hand-off can read
//   the page: without them an Electron application shows only its window
//   frame on the accessibility bus.
// - Bringing an application forward goes through the activator the
//   application layer passes (the desktop platform's application
//   activation); without one, activate does nothing.
class SystemClaudeWorkspace final : public ClaudeWorkspace {
public:
    using UrlOpener = std::function<bool(const QUrl&)>;
    // `environment`: variables ("NAME=value") set on top of this process's own.
    using Launcher =
        std::function<bool(const QString& program, const QStringList& arguments, const QStringList& environment)>;
    using Activator = std::function<bool(qint64 processIdentifier)>;

    // Empty folder lists mean the standard places; an empty launcher means
    // QProcess::startDetached.
    explicit SystemClaudeWorkspace(UrlOpener openUrl, QStringList applicationFolders = {},
                                   QString processRoot = QStringLiteral("/proc"), Launcher launcher = {},
                                   Activator activator = {});

    std::optional<QString> applicationPath(const QString& bundleIdentifier) override;
    std::optional<qint64> runningProcess(const QString& bundleIdentifier) override;
    bool startedWithAccessibility(qint64 processIdentifier) override;
    QCoro::Task<bool> quit(qint64 processIdentifier) override;
    void activate(qint64 processIdentifier) override;
    bool openURL(const QString& url) override;
    QCoro::Task<bool> openURLWithApplication(QString url, QString applicationPath) override;
    void openApplication(QString applicationPath) override;

    // The program and arguments of a desktop entry's Exec line with `url`
    // put in place of its file or URL field code; nothing when the entry has
    // no usable Exec line.
    static std::optional<QStringList> commandLine(const QString& desktopEntryPath, const QString& url);

    static constexpr char accessibilitySwitch[] = "--force-renderer-accessibility";
    static constexpr char accessibilityVariable[] = "ACCESSIBILITY_ENABLED=1";

    // What is known of a running process: its command name, the target of
    // its executable link, its arguments and its environment.
    struct ProcessFacts {
        QString commandName;
        QString executable;
        QStringList arguments;
        QStringList environment;
    };
    // What an application is known by: the command names of its builds and
    // the program its desktop entry starts (an absolute path, may be empty).
    struct ApplicationIdentity {
        QStringList commandNames;
        QString entryProgram;
    };
    // Whether the process is a main process of the application: its command
    // name, its executable's or its first argument's file name is one of the
    // names; a folder on either path is one of them (an install folder such
    // as /opt/Claude or an AppImage's mount point, ".mount_Claude…"); its
    // first argument is the entry's program; or its executable is the
    // entry's program itself (not a script or a link to another program's
    // binary). A helper process ("--type=…") or the crash reporter never
    // is. Chromium-based programs rewrite their command line into one
    // string, which is split at its blanks, over their environment, which
    // is then empty: a variable the desktop or an AppImage set when it
    // started them cannot tell them.
    static bool isApplicationProcess(const ProcessFacts& process, const ApplicationIdentity& application);

private:
    bool launch(const QString& applicationPath, const QString& url);
    std::optional<ProcessFacts> facts(const QString& processFolder, bool withEnvironment) const;
    bool isGone(qint64 processIdentifier) const;

    UrlOpener openUrl_;
    QStringList applicationFolders_;
    QString processRoot_;
    Launcher launcher_;
    Activator activator_;
};

} // namespace tt
