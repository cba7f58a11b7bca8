// The real program on a desktop of its own (Xvfb, openbox, a tray, a session
// bus with a keyring), driven from outside as a user would: a second start,
// the capture shortcut over another application's selection, the windows at
// their presentation modes. Screenshots are kept in the build folder.
#include "cloud/session_storage.h"
#include "support/keyring_items.h"
#include "cloud/supabase_authentication_client.h"
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"
#include "support/realistic_records.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <csignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tt::test {
namespace {

class Program : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
        for (const char* folder : {"data", "config", "runtime"})
            QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The program with this test's own data, settings and instance lock.
    std::unique_ptr<ProgramUnderTest> program(bool withBackend = true)
    {
        return programIn(home, withBackend ? backend.configuration() : QProcessEnvironment());
    }

    static std::unique_ptr<ProgramUnderTest> programIn(const QTemporaryDir& folder, QProcessEnvironment extra)
    {
        return std::make_unique<ProgramUnderTest>(*SharedDesktop::desktop(), homeEnvironment(folder.path(), extra));
    }

    void setPresentationMode(const char* mode)
    {
        QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
        QFile file(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[General]\norlin.presentationMode=") + mode + "\n");
    }

    bool pressAll(std::initializer_list<const char*> keys)
    {
        for (const char* key : keys)
            if (!probe->pressKeys(QString::fromLatin1(key)))
                return false;
        return true;
    }

    // In the profile's sign-in form, its address field focused: back over
    // the address to the "Create Account" segment, then on to the password,
    // where Return submits.
    bool createAccountInProfileForm(const QString& email, const QString& password)
    {
        return probe->typeText(email) && probe->pressKeys(QStringLiteral("Tab")) && probe->typeText(password)
               // Back onto the selector, whose one tab stop is the chosen
               // "Sign In"; the arrow key chooses "Create Account".
               && pressAll({"shift+Tab", "shift+Tab", "Right", "Tab", "Tab", "Return"});
    }

    // The text of every file under the program's data folder (the local
    // backend's database aside).
    QString storedData() const { return storedDataIn(home); }
    static QString storedDataIn(const QTemporaryDir& folder)
    {
        return tt::test::storedDataIn(folder.filePath(QStringLiteral("data")));
    }

    QTemporaryDir home;
    BackendStandIn backend;
};

TEST_F(Program, withoutAnXDisplayItSaysSoInOneLine)
{
    for (const auto& [wayland, expected] :
         {std::pair<const char*, const char*>{nullptr, "TackTrove needs an X display, and DISPLAY is not set.\n"},
          {"wayland-0", "TackTrove needs an X display: this Wayland session has no XWayland (DISPLAY is not set).\n"}}) {
        QProcess process;
        QProcessEnvironment environment = SharedDesktop::desktop()->environment();
        environment.remove(QStringLiteral("DISPLAY"));
        if (wayland)
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(wayland));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        process.setProcessEnvironment(environment);
        process.start(programPath());
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()), QString::fromLatin1(expected));
    }
}

TEST_F(Program, aSecondStartHandsItsURLToTheRunningInstanceAndExits)
{
    auto first = program();
    ASSERT_TRUE(first->start());
    ASSERT_TRUE(first->waitUntilRunning()) << first->log().toStdString();
    ASSERT_TRUE(shown(kProfileTitle)) << "signed out, the profile comes first";

    // Another URL than the sign-in callback is not for authentication.
    QString output;
    EXPECT_EQ(first->startAgain({QStringLiteral("https://example.com/not-for-us")}, &output), 0) << output.toStdString();
    // The mailed sign-in link, as the browser hands it to the desktop entry.
    EXPECT_EQ(first->startAgain({QStringLiteral("orlin-commercial://auth/callback#access_token=from-the-link"
                                                "&refresh_token=r1&expires_in=3600")},
                                &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("already running"))) << output.toStdString();

    ASSERT_TRUE(waitUntil([&] { return !backend.backend.requestsTo(QStringLiteral("/auth/v1/user")).empty(); }))
        << first->log().toStdString();
    const auto lookups = backend.backend.requestsTo(QStringLiteral("/auth/v1/user"));
    EXPECT_EQ(lookups.size(), 1u) << "only the callback reached authentication";
    EXPECT_EQ(lookups.front().bearer(), QStringLiteral("from-the-link"));
    // Signed in now: the library appears in the main window on a plain start.
    EXPECT_TRUE(waitUntil([&] { return !backend.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records")).empty(); }));
    EXPECT_EQ(first->startAgain({}, &output), 0);
    EXPECT_TRUE(shown(kMainTitle));
    EXPECT_TRUE(first->isRunning());
    EXPECT_TRUE(first->log().contains(QStringLiteral("Ignoring a URL that is not TackTrove's sign-in callback")));
}

TEST_F(Program, signedOutTheWindowsAndTheShortcutLeadToSigningIn)
{
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kProfileTitle)) << app->log().toStdString();
    keepScreenshot(QStringLiteral("profile-signed-out.png"));

    // The shortcut, signed out: the main window comes to the front.
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+alt+c")));
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    EXPECT_TRUE(active(kMainTitle)) << "the window is raised, so the user sees why nothing opened";
    EXPECT_FALSE(probe->isShown(kPanelTitle));
    // The size is the whole window's, the window manager's frame included;
    // the frame's extent is known only once the window is up, so the window
    // settles there a moment after it appears.
    const auto main = probe->findWindow(kMainTitle);
    ASSERT_TRUE(main.has_value());
    std::optional<QRect> frame;
    EXPECT_TRUE(waitUntil([&] {
        frame = probe->decoratedFrame(*main);
        return frame && frame->size() == QSize(460, 720);
    })) << "the main window's frame is " << (frame ? frame->width() : 0) << "x" << (frame ? frame->height() : 0);
    keepScreenshot(QStringLiteral("main-signed-out.png"));
}

// The whole window, the window manager's frame included, stays on the free
// part of the screen (below the tray's 28-point strip) with room around it,
// at the signed-in size and in the maximum mode.
TEST_F(Program, signedInTheMainWindowsFrameStaysOnTheFreeScreen)
{
    ASSERT_TRUE(backend.seedSession());
    const QRect free(0, 28, 1280, 772);
    for (const char* mode : {"medium", "maximum"}) {
        SCOPED_TRACE(mode);
        setPresentationMode(mode);
        auto app = program();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
        const auto main = probe->findWindow(kMainTitle, app->processId());
        ASSERT_TRUE(main.has_value());
        // The medium window is 765 tall where the screen has room, so here
        // the free height less 32, and as wide as the library's columns,
        // within 8 of the edges; the maximum one fills it less 16 a side.
        const QRect expected = std::string_view(mode) == "medium" ? QRect(8, 44, 1264, 740) : QRect(16, 44, 1248, 740);
        std::optional<QRect> frame;
        EXPECT_TRUE(waitUntil([&] {
            frame = probe->decoratedFrame(*main);
            return frame == expected;
        })) << "the frame is " << (frame ? frame->x() : -1) << "," << (frame ? frame->y() : -1) << " "
            << (frame ? frame->width() : 0) << "x" << (frame ? frame->height() : 0);
        EXPECT_TRUE(frame && free.contains(*frame));
        keepScreenshot(QStringLiteral("main-signed-in-%1.png").arg(QString::fromLatin1(mode)));
        app->stop();
    }
}

// A later start shows what this computer's store holds at once, while the
// backend is still to answer the first pass: a slow or unreachable backend
// must not keep the window away.
TEST_F(Program, signedInTheMainWindowShowsTheStoredRecordsBeforeTheBackendAnswers)
{
    ASSERT_TRUE(backend.seedSession());
    const AccountStoreDocument document = realisticAccountDocument(20);
    backend.addRows(document);
    const QString records = QStringLiteral("/rest/v1/orlin_records");
    {
        auto app = program();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
        const QString last = document.records.back().record.id.toString(QUuid::WithoutBraces);
        ASSERT_TRUE(waitUntil([&] { return storedData().contains(last, Qt::CaseInsensitive); }, std::chrono::seconds(60)));
        app->stop();
    }
    backend.backend.holdRequestsTo(records);
    auto app = program();
    ASSERT_TRUE(app->start());
    EXPECT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    // The pass was asked for and is still unanswered while the window shows.
    EXPECT_TRUE(waitUntil([&] { return backend.backend.heldRequests() > 0; }, std::chrono::seconds(60)));
    EXPECT_TRUE(probe->findWindow(kMainTitle, app->processId()).has_value());
    keepScreenshot(QStringLiteral("main-before-the-backend-answers.png"));
    backend.backend.releaseHeld();
    app->stop();
}

// Closed by the window manager (Alt+F4), the signed-in main window comes
// back and stays on screen when the program is started again, both while
// it runs and after it was ended and started anew with what it kept,
// whatever place it had kept before.
TEST_F(Program, theMainWindowClosedWithTheWindowManagerComesBackAndStays)
{
    ASSERT_TRUE(backend.seedSession());
    struct Kept {
        const char* name;
        const char* settings;
    };
    const Kept cases[] = {
        {"nothing kept", ""},
        {"maximised", "TackTroveMainWindowMaximized=true\nTackTroveMainWindow=@Rect(8 44 1264 740)\n"},
        {"on a screen since gone", "TackTroveMainWindow=@Rect(1700 1100 900 700)\n"},
        {"larger than the screen", "TackTroveMainWindow=@Rect(-40 -40 2400 1600)\n"},
    };
    const auto closeMain = [&](ProgramUnderTest& app) {
        const auto main = probe->findWindow(kMainTitle, app.processId());
        ASSERT_TRUE(main.has_value());
        probe->activate(*main);
        ASSERT_TRUE(active(kMainTitle)) << app.log().toStdString();
        ASSERT_TRUE(probe->pressKeys(QStringLiteral("alt+F4")));
        ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kMainTitle); })) << app.log().toStdString();
    };
    // Shown, then still shown a moment later: a window put away again just
    // after it maps fails the second look.
    const auto staysShown = [&](ProgramUnderTest& app) {
        if (!shown(kMainTitle))
            return false;
        QTest::qWait(1000);
        return probe->isShown(kMainTitle, app.processId());
    };
    const auto onScreen = [&](ProgramUnderTest& app) {
        const auto main = probe->findWindow(kMainTitle, app.processId());
        std::optional<QRect> frame;
        return main && waitUntil([&] {
                   frame = probe->decoratedFrame(*main);
                   return frame && QRect(0, 28, 1280, 772).contains(*frame);
               });
    };
    for (const Kept& kept : cases) {
        SCOPED_TRACE(kept.name);
        setPresentationMode("medium");
        {
            QFile file(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(kept.settings);
        }
        auto app = program();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(staysShown(*app)) << app->log().toStdString();
        EXPECT_TRUE(onScreen(*app));
        ASSERT_NO_FATAL_FAILURE(closeMain(*app));
        QString output;
        ASSERT_EQ(app->startAgain({}, &output), 0) << output.toStdString();
        EXPECT_TRUE(staysShown(*app)) << "a second start while it runs\n" << app->log().toStdString();
        ASSERT_NO_FATAL_FAILURE(closeMain(*app));
        app->stop();

        auto again = program();
        ASSERT_TRUE(again->start());
        EXPECT_TRUE(staysShown(*again)) << "a start after a close and an end\n" << again->log().toStdString();
        EXPECT_TRUE(onScreen(*again));
        keepScreenshot(QStringLiteral("main-after-alt-f4-%1.png").arg(QString::fromLatin1(kept.name).replace(u' ', u'-')));
        again->stop();
    }
}

// Signed out, the profile called up from the main window's menu comes up in
// front of it and beside it, not half under it.
TEST_F(Program, theProfileOpensInFrontBesideTheMainWindow)
{
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kProfileTitle)) << app->log().toStdString();
    // Put away, so that the next showing is a first mapping again.
    const auto profile = probe->findWindow(kProfileTitle, app->processId());
    ASSERT_TRUE(profile.has_value());
    probe->activate(*profile);
    ASSERT_TRUE(active(kProfileTitle));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("alt+F4")));
    ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kProfileTitle); }));

    QString output;
    ASSERT_EQ(app->startAgain({}, &output), 0) << output.toStdString();
    ASSERT_TRUE(active(kMainTitle)) << app->log().toStdString();
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+shift+p")));
    ASSERT_TRUE(shown(kProfileTitle)) << app->log().toStdString();
    EXPECT_TRUE(active(kProfileTitle)) << "the profile takes the keyboard";
    const auto main = probe->findWindow(kMainTitle, app->processId());
    ASSERT_TRUE(main.has_value());
    std::optional<QRect> mainFrame;
    std::optional<QRect> profileFrame;
    EXPECT_TRUE(waitUntil([&] {
        mainFrame = probe->decoratedFrame(*main);
        profileFrame = probe->decoratedFrame(*probe->findWindow(kProfileTitle, app->processId()));
        return mainFrame && profileFrame && !mainFrame->intersects(*profileFrame)
               && QRect(0, 28, 1280, 772).contains(*profileFrame);
    })) << "the profile at " << (profileFrame ? profileFrame->x() : -1) << " is " << (profileFrame ? profileFrame->width() : 0)
        << " wide; the main window at " << (mainFrame ? mainFrame->x() : -1);
    keepScreenshot(QStringLiteral("profile-beside-main.png"));
}

TEST_F(Program, theShortcutOverSelectedTextOpensTheFilledPanelAndSavesToTheAccount)
{
    ASSERT_TRUE(backend.seedSession());
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !backend.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records")).empty(); }));
    keepScreenshot(QStringLiteral("main-signed-in.png"));

    // Another application with selected text, in front.
    QProcess source;
    source.setProcessEnvironment(SharedDesktop::desktop()->environment());
    const QString text = QStringLiteral("Ship the quarterly report by Friday\nNumbers from the finance sheet.");
    source.start(sourceWindowPath(), {QStringLiteral("--title"), QStringLiteral("Quarterly notes"), QStringLiteral("--text"), text});
    ASSERT_TRUE(source.waitForStarted());
    ASSERT_TRUE(shown(QStringLiteral("Quarterly notes")));
    probe->activate(*probe->findWindow(QStringLiteral("Quarterly notes")));
    ASSERT_TRUE(active(QStringLiteral("Quarterly notes")));

    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+alt+c")));
    ASSERT_TRUE(shown(kPanelTitle)) << app->log().toStdString();
    ASSERT_TRUE(active(kPanelTitle));
    keepScreenshot(QStringLiteral("capture-panel.png"));

    // Saved with the keyboard.
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+Return")));
    ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kPanelTitle); })) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return storedData().contains(QStringLiteral("Ship the quarterly report by Friday")); }));
    const QString stored = storedData();
    EXPECT_TRUE(stored.contains(QStringLiteral("Numbers from the finance sheet."))) << "the whole selection is the body";
    EXPECT_TRUE(stored.contains(QStringLiteral("SelectionSource"))) << "the source application is recorded";
    ASSERT_TRUE(waitUntil([&] { return !backend.rows.empty(); })) << "the record reaches the account";
    EXPECT_EQ(backend.rows.begin()->second.value(QStringLiteral("title")).toString(),
              QStringLiteral("Ship the quarterly report by Friday"));

    // The library lists it.
    QString output;
    EXPECT_EQ(app->startAgain({}, &output), 0);
    ASSERT_TRUE(active(kMainTitle));
    keepScreenshot(QStringLiteral("library-after-capture.png"));
    source.kill();
    source.waitForFinished();
}

// A new user on a fresh machine: no configuration at all. The program starts
// its own local backend, the user creates an account there and captures; a
// second instance with a home of its own, pointed at that backend, signs in
// to the same account and receives the record.
TEST_F(Program, withoutConfigurationANewAccountOnTheLocalBackendCapturesAndSyncs)
{
    auto first = program(false);
    ASSERT_TRUE(first->start());
    ASSERT_TRUE(shown(kProfileTitle, std::chrono::seconds(90))) << "signed out, the profile comes first\n"
                                                                << first->log().toStdString();
    const auto profile = probe->findWindow(kProfileTitle, first->processId());
    ASSERT_TRUE(profile.has_value());
    probe->activate(*profile);
    ASSERT_TRUE(active(kProfileTitle));
    const QString email = QStringLiteral("new.user@example.com");
    const QString password = QStringLiteral("Correct-Horse-9");
    ASSERT_TRUE(createAccountInProfileForm(email, password));
    ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kProfileTitle); }, std::chrono::seconds(30)))
        << "the new account is signed in at once\n" << first->log().toStdString();
    keepScreenshot(QStringLiteral("local-backend-account-created.png"));

    QProcess source;
    source.setProcessEnvironment(SharedDesktop::desktop()->environment());
    source.start(sourceWindowPath(), {QStringLiteral("--title"), QStringLiteral("Local notes"), QStringLiteral("--text"),
                                      QStringLiteral("Water the office plants")});
    ASSERT_TRUE(source.waitForStarted());
    ASSERT_TRUE(shown(QStringLiteral("Local notes")));
    probe->activate(*probe->findWindow(QStringLiteral("Local notes")));
    ASSERT_TRUE(active(QStringLiteral("Local notes")));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+alt+c")));
    ASSERT_TRUE(shown(kPanelTitle)) << first->log().toStdString();
    // A user types once the panel has the keyboard.
    ASSERT_TRUE(active(kPanelTitle));
    keepScreenshot(QStringLiteral("local-backend-panel.png"));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+Return")));
    const bool stored = waitUntil([&] { return storedData().contains(QStringLiteral("Water the office plants")); });
    keepScreenshot(QStringLiteral("local-backend-saved.png"));
    ASSERT_TRUE(stored) << first->log().toStdString();
    source.kill();
    source.waitForFinished();

    // The backend the first instance started tells where it listens.
    QFile state(home.filePath(QStringLiteral("data/TackTrove/LocalBackend/backend.json")));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QJsonObject running = QJsonDocument::fromJson(state.readAll()).object();
    QProcessEnvironment pointed;
    pointed.insert(QStringLiteral("ORLIN_SUPABASE_URL"), running.value(QStringLiteral("url")).toString());
    pointed.insert(QStringLiteral("ORLIN_SUPABASE_PUBLISHABLE_KEY"), running.value(QStringLiteral("publishableKey")).toString());
    // A keyring item of its own: it must sign in for itself.
    pointed.insert(QStringLiteral("ORLIN_CLOUD_ENVIRONMENT"), QStringLiteral("second-home"));
    QTemporaryDir secondHome;
    auto second = programIn(secondHome, pointed);
    ASSERT_TRUE(second->start());
    ASSERT_TRUE(waitUntil([&] { return probe->isShown(kProfileTitle, second->processId()); }))
        << second->log().toStdString();
    probe->activate(*probe->findWindow(kProfileTitle, second->processId()));
    ASSERT_TRUE(waitUntil([&] { return probe->activeWindow() == probe->findWindow(kProfileTitle, second->processId()); }));
    ASSERT_TRUE(probe->typeText(email));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Tab")));
    ASSERT_TRUE(probe->typeText(password));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Return")));
    EXPECT_TRUE(waitUntil([&] { return storedDataIn(secondHome).contains(QStringLiteral("Water the office plants")); },
                          std::chrono::seconds(30)))
        << second->log().toStdString();
    second->stop();

    // The real backend hangs (stopped, as a machine under swap can leave
    // it): the second instance's next start still opens at once with what
    // its store holds, while its first pass waits for an answer. Its tour
    // was never finished, so the tour is that first window.
    const qint64 backendProcess = qint64(running.value(QStringLiteral("pid")).toDouble());
    ASSERT_GT(backendProcess, 0);
    auto again = programIn(secondHome, pointed);
    bool shownWhileHung = false;
    {
        ASSERT_EQ(::kill(pid_t(backendProcess), SIGSTOP), 0);
        // Let go on whatever fails below: a stopped backend would hang the
        // first instance's way out and outlive the test.
        const auto resume = qScopeGuard([&] { ::kill(pid_t(backendProcess), SIGCONT); });
        ASSERT_TRUE(again->start());
        shownWhileHung = waitUntil([&] { return probe->isShown(kTourTitle, again->processId()); });
        keepScreenshot(QStringLiteral("local-backend-hung-second-start.png"));
    }
    EXPECT_TRUE(shownWhileHung) << again->log().toStdString();
    again->stop();

    // Ending the program (as a session's end does) stops the backend it
    // started, on the way out of its event loop.
    first->stop();
    EXPECT_TRUE(first->log().contains(QStringLiteral("TackTrove stopped"))) << first->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(QStringLiteral("/proc/%1").arg(backendProcess)); }))
        << "the local backend outlived the program";
}

// The local backend of this home, as the program would start it, except
// that new accounts must follow their mailed confirmation link. The program
// finds it running for its folder and uses it. Its mail is what it prints.
class MailingLocalBackend {
public:
    explicit MailingLocalBackend(const QString& folder) : folder_(folder)
    {
        process_.setProgram(QFileInfo(programPath()).dir().filePath(QStringLiteral("tacktrove-backend")));
        process_.setArguments({QStringLiteral("--data-dir"), folder, QStringLiteral("--require-email-confirmation")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
    }
    ~MailingLocalBackend()
    {
        process_.terminate();
        if (!process_.waitForFinished(20000))
            process_.kill();
        process_.waitForFinished();
    }

    // True once it serves: its state file names the address, and the
    // address answers.
    bool waitUntilServing()
    {
        return waitUntil([&] {
            QFile state(folder_ + QStringLiteral("/backend.json"));
            if (!state.open(QIODevice::ReadOnly))
                return false;
            state_ = QJsonDocument::fromJson(state.readAll()).object();
            return !state_.value(QStringLiteral("url")).toString().isEmpty()
                   && get(QStringLiteral("/auth/v1/health")).status == 200;
        }, std::chrono::seconds(90));
    }

    // The last mailed link of this kind ("Confirmation", "Password
    // recovery") for `email`, once it was sent.
    QString mailedLink(const QString& kind, const QString& email)
    {
        QString link;
        waitUntil([&] {
            output_ += QString::fromUtf8(process_.readAll());
            const QString prefix = kind + QStringLiteral(" link for ") + email + QStringLiteral(": ");
            const qsizetype at = output_.lastIndexOf(prefix);
            if (at < 0)
                return false;
            const qsizetype start = at + prefix.size();
            const qsizetype end = output_.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                return false;
            link = output_.mid(start, end - start).trimmed();
            output_.remove(0, end);
            return true;
        }, std::chrono::seconds(30));
        return link;
    }

    struct Answer {
        int status = 0;
        QByteArray location;
    };
    // As a browser follows the link: the answer and where it redirects.
    Answer get(const QString& pathOrURL) { return request("GET", pathOrURL, {}); }
    // A password sign-in straight at the backend: whether it accepts.
    bool acceptsPassword(const QString& email, const QString& password)
    {
        const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
        return request("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                       QJsonDocument(body).toJson(QJsonDocument::Compact))
                   .status
               == 200;
    }
    QString output() { return output_ += QString::fromUtf8(process_.readAll()); }

private:
    Answer request(const QByteArray& verb, const QString& pathOrURL, const QByteArray& body)
    {
        const QString url = pathOrURL.startsWith(QLatin1Char('/'))
                                ? state_.value(QStringLiteral("url")).toString() + pathOrURL
                                : pathOrURL;
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("apikey", state_.value(QStringLiteral("publishableKey")).toString().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(10000);
        std::unique_ptr<QNetworkReply> reply(network_.sendCustomRequest(request, verb, body));
        waitUntil([&] { return reply->isFinished(); });
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->rawHeader("Location")};
    }

    QString folder_;
    QProcess process_;
    QString output_;
    QJsonObject state_;
    QNetworkAccessManager network_;
};

// A new user, start to end, on the local backend: the signed-out main
// window, an account created and confirmed through its mailed link (the
// browser hands the link's callback to a second start), signing out and in,
// a forgotten password reset through the recovery mail, and the account
// deleted. Signed in, the main window is the library's size.
TEST_F(Program, anAccountIsCreatedConfirmedSignedOutRecoveredAndDeleted)
{
    // The tour a new account gets is another test's: taken already.
    QDir().mkpath(home.filePath(QStringLiteral("config/Orlin")));
    QFile settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\ntacktrove.onboarding.completedVersion=1000\n");
    settings.close();
    // Local backends share one keyring item: another test's session there
    // belongs to a backend this home never had.
    SecretServiceSessionStorage localSessions(SupabaseAuthenticationClient::sessionService(QStringLiteral("local")),
                                              test::keyringItems());
    runTask(localSessions.remove(QStringLiteral("sb-127-auth-token")));
    MailingLocalBackend mail(home.filePath(QStringLiteral("data/TackTrove/LocalBackend")));
    ASSERT_TRUE(mail.waitUntilServing()) << mail.output().toStdString();
    auto app = program(false);
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kProfileTitle, std::chrono::seconds(60))) << app->log().toStdString();
    // The main window's width tells the account's state from outside:
    // 460 signed out, 500 signed in (the height fits the screen).
    const auto mainWidthIs = [&](int width, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return waitUntil([&] {
            const auto main = probe->findWindow(kMainTitle, app->processId());
            const auto frame = main && probe->isViewable(*main) ? probe->decoratedFrame(*main) : std::nullopt;
            return frame && frame->width() == width;
        }, timeout);
    };
    const int signedOutWidth = 460;
    const int signedInWidth = 1264;
    QString output;

    // The main window, signed out: the prompt.
    ASSERT_EQ(app->startAgain({}, &output), 0) << output.toStdString();
    ASSERT_TRUE(mainWidthIs(signedOutWidth));
    keepScreenshot(QStringLiteral("account-signed-out-prompt.png"));

    const auto toProfile = [&] {
        const auto profile = probe->findWindow(kProfileTitle, app->processId());
        if (!profile)
            return false;
        probe->activate(*profile);
        return active(kProfileTitle);
    };
    ASSERT_TRUE(toProfile());
    keepScreenshot(QStringLiteral("account-sign-in-card.png"));

    const QString email = QStringLiteral("new.user@example.com");
    const QString password = QStringLiteral("Correct-Horse-9");
    ASSERT_TRUE(createAccountInProfileForm(email, password));
    const QString confirmation = mail.mailedLink(QStringLiteral("Confirmation"), email);
    ASSERT_FALSE(confirmation.isEmpty()) << mail.output().toStdString() << app->log().toStdString();
    keepScreenshot(QStringLiteral("account-verification-card.png"));
    EXPECT_FALSE(mail.acceptsPassword(email, password)) << "not before the address is confirmed";

    // The link, followed in the browser, ends at the callback URL, which the
    // desktop hands to a second start.
    const auto confirmed = mail.get(confirmation);
    ASSERT_TRUE(confirmed.status >= 300 && confirmed.status < 400) << confirmed.status;
    ASSERT_EQ(app->startAgain({QString::fromUtf8(confirmed.location)}, &output), 0) << output.toStdString();
    ASSERT_TRUE(mainWidthIs(signedInWidth)) << app->log().toStdString();
    keepScreenshot(QStringLiteral("account-signed-in-library.png"));
    ASSERT_TRUE(toProfile());
    keepScreenshot(QStringLiteral("account-signed-in-profile.png"));

    // The account's buttons, where the profile page puts them in its
    // window; they wait while the sign-in's follow-up runs, so a click
    // that found one disabled is made again.
    const QPoint logOut(499, 168);
    const QPoint deleteAccount(609, 168);
    const auto clickInProfileUntil = [&](QPoint offset, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto profile = probe->findWindow(kProfileTitle, app->processId());
            const auto area = profile ? probe->frame(*profile) : std::nullopt;
            if (!area)
                return false;
            probe->click(area->topLeft() + offset);
            if (waitUntil(done, std::chrono::seconds(1)))
                return true;
        }
        return false;
    };
    const auto signedOut = [&] { return mainWidthIs(signedOutWidth, std::chrono::milliseconds(100)); };

    // Log Out, then in again.
    ASSERT_TRUE(clickInProfileUntil(logOut, signedOut)) << app->log().toStdString();
    ASSERT_TRUE(toProfile());
    ASSERT_TRUE(probe->typeText(email));
    ASSERT_TRUE(pressAll({"Tab"}));
    ASSERT_TRUE(probe->typeText(password));
    ASSERT_TRUE(pressAll({"Return"}));
    ASSERT_TRUE(mainWidthIs(signedInWidth)) << app->log().toStdString();

    // Out again, and the password forgotten: "Forgot password?" follows the
    // password (the submit button waits for one, and the local backend
    // offers no Google sign-in).
    ASSERT_TRUE(toProfile());
    ASSERT_TRUE(clickInProfileUntil(logOut, signedOut)) << app->log().toStdString();
    ASSERT_TRUE(toProfile());
    ASSERT_TRUE(probe->typeText(email));
    ASSERT_TRUE(pressAll({"Tab", "Tab", "space"}));
    ASSERT_TRUE(shown(QStringLiteral("Reset Password"))) << app->log().toStdString();
    keepScreenshot(QStringLiteral("account-reset-password.png"));
    ASSERT_TRUE(pressAll({"Return"}));
    const QString recovery = mail.mailedLink(QStringLiteral("Password recovery"), email);
    ASSERT_FALSE(recovery.isEmpty()) << mail.output().toStdString() << app->log().toStdString();
    const auto recovering = mail.get(recovery);
    ASSERT_TRUE(recovering.status >= 300 && recovering.status < 400) << recovering.status;
    ASSERT_EQ(app->startAgain({QString::fromUtf8(recovering.location)}, &output), 0) << output.toStdString();
    // The profile asks for the new password once the link's code has been
    // exchanged; the main window waits.
    ASSERT_TRUE(waitUntil([&] { return app->log().count(QStringLiteral("Sign-in callback handled.")) == 2; }))
        << app->log().toStdString();
    ASSERT_TRUE(toProfile());
    keepScreenshot(QStringLiteral("account-new-password-form.png"));
    const QString newPassword = QStringLiteral("Battery-Staple-7");
    ASSERT_TRUE(pressAll({"Tab"}));
    ASSERT_TRUE(probe->typeText(newPassword));
    ASSERT_TRUE(pressAll({"Tab"}));
    ASSERT_TRUE(probe->typeText(newPassword));
    keepScreenshot(QStringLiteral("account-new-password.png"));
    ASSERT_TRUE(pressAll({"Return"}));
    ASSERT_TRUE(waitUntil([&] { return mail.acceptsPassword(email, newPassword); })) << app->log().toStdString();
    EXPECT_FALSE(mail.acceptsPassword(email, password));
    keepScreenshot(QStringLiteral("account-password-updated.png"));

    // Delete the account; the confirmation's default is Cancel.
    ASSERT_TRUE(toProfile());
    const QString confirmTitle = QStringLiteral("Permanently delete your TackTrove account?");
    ASSERT_TRUE(clickInProfileUntil(deleteAccount, [&] { return probe->isShown(confirmTitle); }))
        << app->log().toStdString();
    keepScreenshot(QStringLiteral("account-delete-confirmation.png"));
    ASSERT_TRUE(pressAll({"shift+Tab", "space"}));
    ASSERT_TRUE(mainWidthIs(signedOutWidth)) << app->log().toStdString();
    EXPECT_FALSE(mail.acceptsPassword(email, newPassword)) << "the account is gone";
    ASSERT_TRUE(toProfile());
    keepScreenshot(QStringLiteral("account-deleted.png"));
    app->stop();
}

// The shortcut a user chooses in the settings window, from the keyboard:
// Alt+K reaches the key, the modifiers and "Apply Shortcut" follow in tab
// order. What the program saved for its next start.
class ProgramShortcut : public Program {
protected:
    std::unique_ptr<ProgramUnderTest> startSignedInWithSettingsOpen(const QProcessEnvironment& extra = {})
    {
        EXPECT_TRUE(backend.seedSession());
        QProcessEnvironment environment = backend.configuration();
        environment.insert(extra);
        auto app = programIn(home, environment);
        if (!app->start() || !shown(kMainTitle)) {
            ADD_FAILURE() << "the main window did not open\n" << app->log().toStdString();
            return app;
        }
        probe->activate(*probe->findWindow(kMainTitle));
        EXPECT_TRUE(active(kMainTitle));
        EXPECT_TRUE(probe->pressKeys(QStringLiteral("ctrl+comma")));
        EXPECT_TRUE(shown(kSettingsTitle)) << "Ctrl+Comma opens the settings\n" << app->log().toStdString();
        EXPECT_TRUE(active(kSettingsTitle));
        return app;
    }

    // Escape in the open Key list closes the list and leaves the settings
    // open. With `accessible`, a screen reader listens on the accessibility
    // bus, which then carries every key. Each list opening again shows that
    // the Escape before it left the window up.
    void escapeInTheOpenKeyListClosesOnlyTheList(bool accessible)
    {
        // Stopped as its input closes, whichever way the case ends.
        struct ScreenReader : QProcess {
            ~ScreenReader() override
            {
                if (state() == NotRunning)
                    return;
                closeWriteChannel();
                if (!waitForFinished(5000))
                    kill();
                waitForFinished();
            }
        };
        SCOPED_TRACE(accessible ? "accessibility on" : "accessibility off");
        ScreenReader reader;
        QProcessEnvironment extra;
        if (accessible) {
            extra.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
            reader.setProcessEnvironment(SharedDesktop::desktop()->environment());
            reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_SCREEN_READER_SCRIPT)});
            QByteArray said;
            ASSERT_TRUE(waitUntil([&] {
                said += reader.readAllStandardOutput();
                return said.contains("listening") || reader.state() == QProcess::NotRunning;
            }) && reader.state() == QProcess::Running)
                << "the screen reader did not start: " << reader.readAllStandardError().toStdString();
        }
        auto app = startSignedInWithSettingsOpen(extra);
        ASSERT_FALSE(HasFailure());
        const auto listShown = [&] { return probe->shownPopups() > 0; };
        for (const char* opener : {"F4", "alt+Down", "space", "F4"}) {
            SCOPED_TRACE(opener);
            ASSERT_TRUE(pressAll({"alt+k", opener}));
            ASSERT_TRUE(waitUntil(listShown)) << "the Key list did not open; settings shown: "
                                              << probe->isShown(kSettingsTitle) << "\n" << app->log().toStdString();
            ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));
            ASSERT_TRUE(waitUntil([&] { return !listShown(); })) << "the list stayed open";
        }
        // The last Escape's copy may still be on its way when the list has
        // gone: the list opening once more shows that it left the settings
        // up. F4 closes it, and its own late copy must not open it again:
        // the Escape below would then close the list, not the settings.
        ASSERT_TRUE(pressAll({"alt+k", "F4"}));
        ASSERT_TRUE(waitUntil(listShown)) << "the last Escape closed the settings; settings shown: "
                                          << probe->isShown(kSettingsTitle) << "\n" << app->log().toStdString();
        ASSERT_TRUE(probe->pressKeys(QStringLiteral("F4")));
        ASSERT_TRUE(waitUntil([&] { return !listShown(); })) << "F4 left the list open";
        EXPECT_TRUE(probe->isShown(kSettingsTitle));
        keepScreenshot(QString::fromLatin1(accessible ? "settings-after-list-escape-accessible.png"
                                                 : "settings-after-list-escape.png"));
        // Escape outside the list still closes the settings.
        ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));
        EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kSettingsTitle); })) << app->log().toStdString();
        app->stop();
    }

    QJsonObject savedShortcut() const
    {
        QSettings settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(QStringLiteral("OrlinGlobalShortcut")).toByteArray()).object();
    }
};

TEST_F(ProgramShortcut, anAppliedShortcutOpensTheCapturePanelAtOnce)
{
    auto app = startSignedInWithSettingsOpen();
    ASSERT_FALSE(HasFailure());
    keepScreenshot(QStringLiteral("settings-opened.png"));

    // Key K, Shift added to Ctrl+Alt, then applied.
    ASSERT_TRUE(pressAll({"alt+k", "k", "Tab", "Tab", "Tab", "space", "Tab", "Tab", "space"}));
    ASSERT_TRUE(waitUntil([&] { return savedShortcut().value(QStringLiteral("keyCode")).toInt() == 40; }))
        << app->log().toStdString();
    EXPECT_TRUE(savedShortcut().value(QStringLiteral("shift")).toBool());
    keepScreenshot(QStringLiteral("settings-shortcut-applied.png"));

    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+alt+shift+k")));
    EXPECT_TRUE(shown(kPanelTitle)) << "the new shortcut works without a restart\n" << app->log().toStdString();
}

// The settings window, tall as it is, stands whole and centred on the free
// part of the screen, its frame included; Escape closes it.
TEST_F(ProgramShortcut, theSettingsStandWhollyOnTheScreenAndCloseOnEscape)
{
    auto app = startSignedInWithSettingsOpen();
    ASSERT_FALSE(HasFailure());
    const auto settings = probe->findWindow(kSettingsTitle, app->processId());
    ASSERT_TRUE(settings.has_value());
    const QRect free(0, 28, 1280, 772);
    std::optional<QRect> frame;
    EXPECT_TRUE(waitUntil([&] {
        frame = probe->decoratedFrame(*settings);
        return frame && free.contains(*frame)
               && std::abs((frame->top() - free.top()) - (free.bottom() - frame->bottom())) <= 1;
    })) << "the frame is " << (frame ? frame->y() : -1) << " + " << (frame ? frame->height() : 0);
    keepScreenshot(QStringLiteral("settings-window.png"));

    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kSettingsTitle); })) << app->log().toStdString();
}

TEST_F(ProgramShortcut, escapeInTheOpenKeyListClosesOnlyTheList)
{
    escapeInTheOpenKeyListClosesOnlyTheList(false);
}

TEST_F(ProgramShortcut, escapeInTheOpenKeyListClosesOnlyTheListWithAScreenReaderListening)
{
    escapeInTheOpenKeyListClosesOnlyTheList(true);
}

TEST_F(ProgramShortcut, aCombinationAnotherProgramHoldsLeavesTheOldShortcutWorking)
{
    // Another X client holds Ctrl+Alt+B before the user picks it.
    ASSERT_TRUE(probe->grabKeys(QStringLiteral("ctrl+alt+b")));
    auto app = startSignedInWithSettingsOpen();
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(pressAll({"alt+k", "b", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
    // The refusal's text is on the window's status line (its exact words are
    // checked by the settings window's own X11 test).
    keepScreenshot(QStringLiteral("settings-shortcut-in-use.png"));
    EXPECT_EQ(savedShortcut().value(QStringLiteral("keyCode")).toInt(8), 8) << "C is still the saved key";

    ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+alt+c")));
    EXPECT_TRUE(shown(kPanelTitle)) << "the old shortcut still opens the panel\n" << app->log().toStdString();
}

TEST_F(Program, theMaximumModeFillsTheScreen)
{
    ASSERT_TRUE(backend.seedSession());
    setPresentationMode("maximum");
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
    // The window maps first and is then made to fill the screen.
    std::optional<QRect> frame;
    waitUntil([&] {
        const auto main = probe->findWindow(kMainTitle);
        frame = main ? probe->frame(*main) : std::nullopt;
        return frame && frame->width() >= 1200 && frame->height() >= 700;
    });
    ASSERT_TRUE(frame.has_value());
    EXPECT_GE(frame->width(), 1200);
    EXPECT_GE(frame->height(), 700);
    keepScreenshot(QStringLiteral("main-maximum.png"));
}

// Maximised by the user, the signed-in main window comes back maximised
// after Ctrl+Q and a new start, and stays so.
TEST_F(Program, theMaximisedMainWindowComesBackMaximised)
{
    ASSERT_TRUE(backend.seedSession());
    setPresentationMode("medium");
    {
        auto app = program();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(shown(kMainTitle)) << app->log().toStdString();
        const auto main = probe->findWindow(kMainTitle, app->processId());
        ASSERT_TRUE(main.has_value());
        probe->activate(*main);
        ASSERT_TRUE(active(kMainTitle));
        probe->maximize(*main);
        ASSERT_TRUE(waitUntil([&] { return probe->isMaximized(*main); }));
        // The state reaches the settings when the program sees it, which on
        // a busy machine may be well after the window manager drew it.
        ASSERT_TRUE(waitUntil([&] {
            QSettings settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), QSettings::IniFormat);
            return settings.value(QStringLiteral("TackTroveMainWindowMaximized")).toBool();
        })) << "the maximised state was never saved\n" << app->log().toStdString();
        probe->activate(*main);
        ASSERT_TRUE(active(kMainTitle));
        ASSERT_TRUE(probe->pressKeys(QStringLiteral("ctrl+q")));
        ASSERT_TRUE(waitUntil([&] { return !app->isRunning(); })) << app->log().toStdString();
    }
    auto again = program();
    ASSERT_TRUE(again->start());
    ASSERT_TRUE(shown(kMainTitle)) << again->log().toStdString();
    const auto main = probe->findWindow(kMainTitle, again->processId());
    ASSERT_TRUE(main.has_value());
    EXPECT_TRUE(waitUntil([&] { return probe->isMaximized(*main); })) << again->log().toStdString();
    // Signing in and placing the window after its frame arrives leave it so.
    QTest::qWait(1500);
    EXPECT_TRUE(probe->isMaximized(*main));
    keepScreenshot(QStringLiteral("main-maximised-after-restart.png"));
    again->stop();
}

TEST_F(Program, inMiniModeOnlyTheTrayIsThereAndItsMenuOpensTheWindows)
{
    ASSERT_TRUE(backend.seedSession());
    setPresentationMode("mini");
    auto app = program();
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitUntilRunning()) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !backend.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records")).empty(); }));
    QTest::qWait(1000);
    EXPECT_FALSE(probe->isShown(kMainTitle)) << "no window at launch";
    EXPECT_FALSE(probe->isShown(kProfileTitle));

    const auto tray = probe->trayArea();
    ASSERT_TRUE(tray.has_value());
    probe->click(tray->center());
    ASSERT_TRUE(waitUntil([&] { return probe->shownPopups() > 0; })) << "the menu opens on a left click";
    keepScreenshot(QStringLiteral("tray-menu.png"));
    // The first entry, "Open TackTrove".
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Down")));
    ASSERT_TRUE(probe->pressKeys(QStringLiteral("Return")));
    EXPECT_TRUE(shown(kMainTitle)) << app->log().toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    return tt::test::runOnSharedDesktop(argc, argv);
}
