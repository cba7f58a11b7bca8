/*
 * Checks how folder paths typed or remembered by the user become a clean list of choices. Paths
 * are first brought to one absolute spelling, which makes duplicates comparable as plain text;
 * what is not an existing folder is then dropped and the rest sorted, with the saved folder in
 * front. The tests run on real folders below a temporary home, so a Home object must exist before
 * "~" is expanded.
 */
#include "core/agents/workspace_folder_catalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// A temporary home folder with a few folders and a file in it. HOME is
// pointed at it for the test's lifetime so that "~" expands into it.
struct Home {
    QTemporaryDir dir;
    QByteArray savedHome = qgetenv("HOME");
    QString root;

    Home()
    {
        // The canonical path has no links or redundant parts, so paths built from it can be
        // compared as plain strings.
        root = QDir(dir.path()).canonicalPath();
        qputenv("HOME", root.toLocal8Bit());
    }
    ~Home() { qputenv("HOME", savedHome); }

    // Creates missing parents too and returns the absolute path in the spelling the catalog is
    // expected to give back.
    QString mkdir(const QString& relative)
    {
        QDir(root).mkpath(relative);
        return root + u'/' + relative;
    }
    QString file(const QString& relative)
    {
        QFile f(root + u'/' + relative);
        (void)f.open(QIODevice::WriteOnly);
        return f.fileName();
    }
};

QStringList paths(const std::vector<WorkspaceFolderOption>& options)
{
    QStringList result;
    for (const auto& option : options) {
        result.append(option.path());
    }
    return result;
}

} // namespace

TEST(CodexProjectCatalogTest, Normalize)
{
    Home home;
    const QString cwd = QDir::currentPath();
    struct Row {
        QString input;
        QString expected;
    };
    // Normalizing works on the text alone: "/a/./b/../c//d/" becomes "/a/c/d" although no such
    // folder is needed. A ".." above the root is dropped, relative paths start at the current
    // folder, and blank input gives an empty string.
    const Row rows[] = {
        {QStringLiteral("  ~/Projects/app/ \n"), home.root + QStringLiteral("/Projects/app")},
        {QStringLiteral("~"), home.root},
        {QStringLiteral("/a/./b/../c//d/"), QStringLiteral("/a/c/d")},
        {QStringLiteral("/../x"), QStringLiteral("/x")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("rel/dir"), cwd + QStringLiteral("/rel/dir")},
        {QStringLiteral(" \t\n"), QString()},
        {QString(), QString()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WorkspaceFolderCatalog::normalize(row.input), row.expected) << row.input.toStdString();
    }
}

TEST(CodexProjectCatalogTest, SavedFolderFirstThenByNameWithoutDuplicates)
{
    Home home;
    const QString saved = home.mkdir(QStringLiteral("Projects/zeta"));
    const QString beta = home.mkdir(QStringLiteral("one/beta"));
    const QString alpha = home.mkdir(QStringLiteral("two/Alpha"));
    const QString gamma = home.mkdir(QStringLiteral("three/gamma"));
    const QString sameNameB = home.mkdir(QStringLiteral("b/same"));
    const QString sameNameA = home.mkdir(QStringLiteral("a/same"));
    const QString zeta = home.mkdir(QStringLiteral("four/Zeta"));
    const QString file = home.file(QStringLiteral("plain.txt"));

    // The list spells beta three ways and repeats the saved folder; each must appear once. The
    // plain file, the missing folder and the blank entries must vanish.
    const auto options = WorkspaceFolderCatalog::options(
        QStringLiteral("  ~/Projects/zeta/ "),
        {gamma, beta + u'/', home.root + QStringLiteral("/one/./beta"), beta, alpha, file,
         home.root + QStringLiteral("/gone"), QString(), QStringLiteral("   "), saved, sameNameB, zeta, sameNameA});
    // Names sort without regard to case, or "Zeta" would come before "beta". Equal names fall back
    // to the path, so a/same precedes b/same although it was passed later.
    EXPECT_EQ(paths(options), (QStringList{saved, alpha, beta, gamma, sameNameA, sameNameB, zeta}));
    EXPECT_EQ(options.front().name(), QStringLiteral("zeta"));
    EXPECT_EQ(options.front().id(), saved);
}

TEST(CodexProjectCatalogTest, MissingSavedFolderAddsNoFirstEntry)
{
    Home home;
    const QString b = home.mkdir(QStringLiteral("x/b"));
    const QString a = home.mkdir(QStringLiteral("y/a"));
    // A saved folder that no longer exists is left out without an error, just as if none had been
    // saved.
    EXPECT_EQ(paths(WorkspaceFolderCatalog::options(home.root + QStringLiteral("/missing"), {b, a})), (QStringList{a, b}));
    EXPECT_EQ(paths(WorkspaceFolderCatalog::options(QString(), {b, a})), (QStringList{a, b}));
}

TEST(CodexProjectCatalogTest, LinkToAFolderCountsAsAFolder)
{
    Home home;
    const QString target = home.mkdir(QStringLiteral("real"));
    ASSERT_TRUE(QFile::link(target, home.root + QStringLiteral("/link")));
    // The link is kept as written: links are never resolved.
    EXPECT_EQ(paths(WorkspaceFolderCatalog::options(QString(), {home.root + QStringLiteral("/link")})),
              (QStringList{home.root + QStringLiteral("/link")}));
}
