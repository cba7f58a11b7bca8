// The real program with a local backend that takes its time: the program's
// windows and tray icon come up while the backend is still starting, an
// account action made meanwhile waits for it and goes through, and a
// backend that cannot start is told in the window. The backend is a
// stand-in beside a copy of the program that holds the real one back until
// the test lets it go.
#include "cloud/session_storage.h"
#include "support/keyring_items.h"
#include "cloud/supabase_authentication_client.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/fake_backend.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tt::test {
namespace {

class LocalBackendStart : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());

        // The program looks for its backend beside itself: a hard link of
        // the program in a folder of the test's own (on the build's file
        // system), beside the stand-in.
        ASSERT_TRUE(programFolder.isValid());
        copy = programFolder.filePath(QStringLiteral("tacktrove"));
        ASSERT_EQ(::link(QFile::encodeName(programPath()).constData(), QFile::encodeName(copy).constData()), 0);
        QFile script(programFolder.filePath(QStringLiteral("tacktrove-backend")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "while [ ! -e '%1' ]; do sleep 0.05; done\n"
                                    "[ -e '%2' ] && exit 1\n"
                                    "exec '%3' \"$@\"\n")
                         .arg(gate(), failing(), QStringLiteral(TT_BACKEND_EXECUTABLE))
                         .toUtf8());
        script.close();
        QFile::setPermissions(script.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Every test starts signed out: the keyring outlives a test.
        runTask(keyring.remove(kSessionKey));
    }

    // A session of the local backend's, as the program stores it, whose
    // access token ran out an hour ago.
    void storeExpiredSession()
    {
        const QJsonObject user = FakeBackend::userJson(QStringLiteral("11111111-1111-4111-8111-111111111111"),
                                                       QStringLiteral("ada@example.com"), {QStringLiteral("email")},
                                                       QStringLiteral("2025-01-02T03:04:05.000000+00:00"));
        const QJsonObject session{{QStringLiteral("access_token"), QStringLiteral("access-old")},
                                  {QStringLiteral("refresh_token"), QStringLiteral("refresh-old")},
                                  {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                  {QStringLiteral("expires_at"), double(QDateTime::currentSecsSinceEpoch() - 3600)},
                                  {QStringLiteral("user"), user}};
        runTask(keyring.store(kSessionKey, QJsonDocument(session).toJson(QJsonDocument::Compact)));
    }

    QString gate() const { return programFolder.filePath(QStringLiteral("let-the-backend-start")); }
    QString failing() const { return programFolder.filePath(QStringLiteral("fail-the-backend")); }
    static void touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    std::unique_ptr<ProgramUnderTest> program()
    {
        auto app = std::make_unique<ProgramUnderTest>(*SharedDesktop::desktop(), homeEnvironment(home.path()));
        app->setProgramPath(copy);
        return app;
    }

    // The backend client's key for a project on 127.0.0.1.
    const QString kSessionKey = QStringLiteral("sb-127-auth-token");
    SecretServiceSessionStorage keyring{SupabaseAuthenticationClient::sessionService(QStringLiteral("local")),
                                        test::keyringItems()};
    QTemporaryDir home;
    QTemporaryDir programFolder{QFileInfo(programPath()).dir().filePath(QStringLiteral("backend-start-XXXXXX"))};
    QString copy;
};

TEST_F(LocalBackendStart, theWindowsComeUpAtOnceAndAnAccountMadeMeanwhileWaitsForTheBackend)
{
    auto app = program();
    ASSERT_TRUE(app->start());
    // Signed out, the profile is the first window; the tray icon is there
    // too, and the backend has not been let start yet.
    ASSERT_TRUE(shown(kProfileTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return probe->showsTrayIconOf(app->processId()); }));
    EXPECT_FALSE(QFile::exists(gate()));

    const auto profile = probe->findWindow(kProfileTitle, app->processId());
    ASSERT_TRUE(profile.has_value());
    probe->activate(*profile);
    ASSERT_TRUE(waitUntil([&] { return probe->activeWindow() == profile; }));
    // Create Account, as a keyboard user reaches it: address, password, back
    // to the selector, across to "Create Account", on to the button.
    ASSERT_TRUE(probe->typeText(QStringLiteral("early.user@example.com")));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Tab")));
    ASSERT_TRUE(probe->typeText(QStringLiteral("Correct-Horse-9")));
    for (const char* key : {"shift+Tab", "shift+Tab", "Right", "Tab", "Tab", "Return"})
        ASSERT_TRUE(probe->pressKeys(QString::fromLatin1(key)));
    keepScreenshot(QStringLiteral("local-backend-starting.png"));
    EXPECT_TRUE(probe->isShown(kProfileTitle)) << "the form waits for the backend";

    touch(gate());
    EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kProfileTitle); }, std::chrono::seconds(90)))
        << "the account is made once the backend answers\n" << app->log().toStdString();
    app->stop();
}

TEST_F(LocalBackendStart, signedInTheLibraryComesUpWhileTheBackendIsHeldBack)
{
    // Its access token is due for renewal, which only the backend can give.
    storeExpiredSession();
    auto app = program();
    ASSERT_TRUE(app->start());
    EXPECT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    EXPECT_FALSE(probe->isShown(kProfileTitle)) << "still signed in";
    EXPECT_TRUE(waitUntil([&] { return probe->showsTrayIconOf(app->processId()); }));
    keepScreenshot(QStringLiteral("local-backend-signed-in-while-starting.png"));
    app->stop();
}

TEST_F(LocalBackendStart, aBackendThatCannotStartIsToldInTheWindow)
{
    touch(failing());
    touch(gate());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kProfileTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return app->log().contains(QStringLiteral("the account service could not be started")); }))
        << app->log().toStdString();
    keepScreenshot(QStringLiteral("local-backend-failed.png"));
    EXPECT_TRUE(app->isRunning()) << "the program goes on without its backend";
    app->stop();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv);
}
