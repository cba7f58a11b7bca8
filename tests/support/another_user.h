#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace tt::test {

// Files "of another user" are given to nobody. Root gives them away itself;
// an ordinary user running the tests asks sudo, and only where sudo asks no
// password, so that a test never waits on a prompt nobody sees.
inline constexpr uid_t kNobody = 65534;
inline constexpr const char* kCannotStageAnotherUser =
    "staging another user's files needs root, or sudo that asks no password";

inline bool runBySudo(const QStringList& arguments)
{
    QProcess sudo;
    sudo.start(QStringLiteral("sudo"), QStringList{QStringLiteral("-n")} + arguments);
    return sudo.waitForFinished(60000) && sudo.exitStatus() == QProcess::NormalExit && sudo.exitCode() == 0;
}

inline bool canStageAnotherUser()
{
    static const bool can = ::geteuid() == 0 || runBySudo({QStringLiteral("true")});
    return can;
}

// `path` (a link itself, not what it points at) given to nobody.
inline bool giveToAnotherUser(const QString& path)
{
    if (::geteuid() == 0)
        return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    return runBySudo({QStringLiteral("chown"), QStringLiteral("-h"), QStringLiteral("%1:%1").arg(kNobody), QStringLiteral("--"), path});
}

// Removes `path` (a link itself, or a folder with what it holds) whoever
// owns it: in a shared folder with the sticky bit only its owner may.
inline void removeAnyone(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    if (::geteuid() != 0 && info.ownerId() != ::geteuid()) {
        runBySudo({QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("--"), path});
        return;
    }
    QProcess rm;
    rm.start(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), path});
    rm.waitForFinished(60000);
}

} // namespace tt::test
