// The real program keeps its settings file (workspace folders, agent
// threads) readable by the user alone: created so in a new home, and
// tightened where an earlier build left it readable by everyone.
#include "support/harness/program_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tt::test {
namespace {

class SettingsFile : public ProgramTest {};

TEST_F(SettingsFile, isTheUsersAloneInANewHomeAndWhereItWasLeftReadable)
{
    BackendStandIn backend;
    for (const bool leftReadable : {false, true}) {
        SCOPED_TRACE(leftReadable ? "left readable by an earlier build" : "a new home");
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("config/Orlin/TackTrove.conf"));
        if (leftReadable) {
            QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\ntacktrove.onboarding.completedVersion=1000\n");
            file.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        ProgramUnderTest app(*SharedDesktop::desktop(), homeEnvironment(home.path(), backend.configuration()));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitUntilRunning()) << app.log().toStdString();
        app.stop();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << "the program keeps a settings file";
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv);
}
