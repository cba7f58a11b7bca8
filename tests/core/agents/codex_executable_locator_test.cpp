/*
 * Checks the search for the codex program against a temporary folder tree that stands in for the
 * system applications, the user's applications and a folder of programs. A test creates its
 * candidates with put(), hands the roots to locate() and compares the path that comes back. The
 * steps of the preference test must stay in order, because its files pile up and every new one has
 * to outrank those already there.
 */
#include "core/agents/codex_executable_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// The temporary folder comes first because the other members are initialised from its path. None
// of the root folders exists until put() creates a file below it.
struct Roots {
    QTemporaryDir dir;
    QString system = dir.path() + QStringLiteral("/Applications");
    QString user = dir.path() + QStringLiteral("/home/Applications");
    QString bin = dir.path() + QStringLiteral("/bin");

    CodexExecutableLocator::SearchRoots roots() const { return {{system, user}, {bin}}; }

    // Creates missing parent folders and sets the permissions once the file is closed. The default
    // includes the owner's execute bit, without which a candidate is passed over.
    QString put(const QString& path, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(permissions);
        return path;
    }
};

const QString kCli = QStringLiteral("/Contents/Resources/codex-cli/bin/codex");
const QString kPlain = QStringLiteral("/Contents/Resources/codex");

} // namespace

TEST(CodexExecutableLocatorTest, BundleLocationsInOrder)
{
    EXPECT_EQ(CodexExecutableLocator::applicationURLs({QStringLiteral("/Applications"), QStringLiteral("/home/u/Applications")}),
              (QStringList{QStringLiteral("/Applications/ChatGPT.app"), QStringLiteral("/Applications/Codex.app"),
                           QStringLiteral("/home/u/Applications/ChatGPT.app"),
                           QStringLiteral("/home/u/Applications/Codex.app")}));
    // The last default lies in the home folder of whoever runs the test, so it is built from
    // QDir::homePath().
    const QStringList defaults = CodexExecutableLocator::defaultApplicationURLs();
    ASSERT_EQ(defaults.size(), 4);
    EXPECT_EQ(defaults[0], QStringLiteral("/Applications/ChatGPT.app"));
    EXPECT_EQ(defaults[3], QDir::homePath() + QStringLiteral("/Applications/Codex.app"));
}

TEST(CodexExecutableLocatorTest, OrderOfPreference)
{
    Roots r;
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), std::nullopt);

    const QString onPath = r.put(r.bin + QStringLiteral("/codex"));
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), onPath);

    const QString userCodex = r.put(r.user + QStringLiteral("/Codex.app") + kCli);
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), userCodex);

    // The plain executable of a system bundle wins over any user bundle.
    const QString systemPlain = r.put(r.system + QStringLiteral("/Codex.app") + kPlain);
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), systemPlain);

    const QString systemCli = r.put(r.system + QStringLiteral("/Codex.app") + kCli);
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), systemCli);

    // A plain executable in ChatGPT.app beats even the codex-cli one in Codex.app, so the bundle's
    // name counts before the place inside it.
    const QString chatGPT = r.put(r.system + QStringLiteral("/ChatGPT.app") + kPlain);
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), chatGPT);
}

TEST(CodexExecutableLocatorTest, UnusableCandidatesAreSkipped)
{
    Roots r;
    r.put(r.system + QStringLiteral("/ChatGPT.app") + kCli, QFile::ReadOwner | QFile::WriteOwner); // not executable
    QDir().mkpath(r.system + QStringLiteral("/ChatGPT.app") + kPlain);                           // a folder
    // Lies outside the search roots, so it can be reached only through the link, and the result
    // must be the link's own path.
    const QString target = r.put(r.dir.path() + QStringLiteral("/elsewhere/real-codex"));
    // QFile::link does not create folders, so the parents of both links have to exist first.
    QDir().mkpath(r.system + QStringLiteral("/Codex.app/Contents/Resources/codex-cli/bin"));
    ASSERT_TRUE(QFile::link(r.dir.path() + QStringLiteral("/nowhere"), r.system + QStringLiteral("/Codex.app") + kCli));
    ASSERT_TRUE(QFile::link(target, r.system + QStringLiteral("/Codex.app") + kPlain));
    // A dangling link is skipped; a link to an executable file is accepted.
    EXPECT_EQ(CodexExecutableLocator::locate(r.roots()), r.system + QStringLiteral("/Codex.app") + kPlain);
    EXPECT_EQ(CodexExecutableLocator::executableURL({}), std::nullopt);
}
