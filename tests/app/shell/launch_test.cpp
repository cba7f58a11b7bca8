// The parts of start-up that decide before anything is shown: the instance
// lock, the arguments, the display check, the first window, the hand-over
// of a second start over the session bus and where its URLs may go.
#include "app/shell/application_bus.h"
#include "app/model/app_model_support.h"
#include "app/shell/model_environment.h"
#include "app/shell/instance_forwarding.h"
#include "app/shell/instance_lock.h"
#include "app/shell/launch.h"
#include "app/shell/launch_decisions.h"
#include "app/shell/service_composition.h"
#include "app/shell/url_router.h"
#include "support/fake_desktop_accessibility.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tt::shell {
namespace {

using test::FakeDesktopAccessibility;

// ---- the instance lock ----

TEST(InstanceLock, isCreatedPrivateAndHeldOnceUntilReleased)
{
    // A folder of the test's own keeps it away from the lock of a program that is really running;
    // it is deleted with everything in it when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("com.orlin.app.1000.lock"));
    {
        // The inner scope sets how long this lock lives: its destructor has to release the lock,
        // or the acquire after the scope would find it still held.
        InstanceLock first = InstanceLock::acquire(path);
        ASSERT_TRUE(first.isHeld());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits that stat also reports and leaves the permissions:
        // read and write for the owner, nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second open file of the same user is refused, as another process would be.
        InstanceLock second = InstanceLock::acquire(path);
        EXPECT_EQ(second.state(), InstanceLock::State::heldElsewhere);
        EXPECT_FALSE(second.isHeld());
    }
    // This lock is a temporary and is gone at the end of the statement, so the next line looks at
    // a file that nobody holds any more.
    EXPECT_TRUE(InstanceLock::acquire(path).isHeld());
    EXPECT_TRUE(QFileInfo::exists(path)) << "the lock file is never removed";
}

TEST(InstanceLock, reportsAFolderItCannotWriteAsUnavailable)
{
    // The folder does not exist, so creating the file fails even for root, which permission bits
    // alone would not stop. The result must differ from heldElsewhere, since no other instance is
    // involved.
    const InstanceLock lock = InstanceLock::acquire(QStringLiteral("/nonexistent-folder/com.orlin.app.1.lock"));
    EXPECT_EQ(lock.state(), InstanceLock::State::unavailable);
    EXPECT_FALSE(lock.failure().isEmpty());
}

// A child process that kept the lock file open could keep the lock held after the program itself
// has ended. The test finds the descriptor through /proc, as the lock does not have to expose it.
TEST(InstanceLock, isNotInheritedByChildProcesses)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lock"));
    InstanceLock lock = InstanceLock::acquire(path);
    ASSERT_TRUE(lock.isHeld());
    // Every descriptor open on the lock file carries close-on-exec.
    int checked = 0;
    // Starts after standard input, output and error. Numbers that are not open make readlink fail
    // and are skipped.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is
        // kept out of reach.
        char target[4096] = {};
        if (::readlink(link, target, sizeof target - 1) <= 0 || QString::fromLocal8Bit(target) != path)
            continue;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ++checked;
    }
    // Without this count the loop would pass even if it had found no descriptor at all; it also
    // shows that a lock keeps just one open.
    EXPECT_EQ(checked, 1);
}

TEST(InstanceLock, aTakeOverReplacesTheFileWhoseHolderDoesNotAnswer)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lock"));
    // Stays in scope to the end of the test, so takeOver cannot succeed by waiting for a release:
    // the path has to come to name another file while the old lock is still held.
    InstanceLock stuck = InstanceLock::acquire(path);
    ASSERT_TRUE(stuck.isHeld());

    InstanceLock taken = InstanceLock::takeOver(path);
    ASSERT_TRUE(taken.isHeld());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The replacement must be as private as a file made by acquire.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The new file is the one a later start finds held.
    EXPECT_EQ(InstanceLock::acquire(path).state(), InstanceLock::State::heldElsewhere);
    EXPECT_EQ(dir.path(), QFileInfo(path).absolutePath());
    // Hidden files are listed too, so a leftover with a leading dot would also be counted; the one
    // entry allowed is the lock itself.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";
}

TEST(InstanceLock, livesInTheRuntimeFolderNamedWithTheUserID)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The user ID in the name gives each user a lock file of their own, even where two of them
    // share a folder.
    EXPECT_EQ(InstanceLock::defaultPath(), runtime.filePath(QStringLiteral("com.orlin.app.%1.lock").arg(::getuid())));
    // A folder that is named but missing counts as no runtime folder, so the path has to move
    // elsewhere.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-folder");
    EXPECT_NE(QFileInfo(InstanceLock::defaultPath()).absolutePath(), QDir::tempPath()) << "never the shared temporary folder";
    qunsetenv("XDG_RUNTIME_DIR");
}

// ---- arguments and the display ----

TEST(LaunchArguments, keepsURLsInOrderAndNothingElse)
{
    // Two of the six arguments after the program name survive. The option, its value and
    // "notes.txt" have no scheme, and the https text is dropped for its space although it has one.
    const char* argv[] = {"tacktrove", "-platform", "xcb", "orlin-commercial://auth/callback?code=1", "notes.txt",
                          "https://example.com/a b", "mailto:ada@example.com"};
    const LaunchArguments arguments = LaunchArguments::parse(7, argv);
    EXPECT_EQ(arguments.urls, (QStringList{QStringLiteral("orlin-commercial://auth/callback?code=1"),
                                           QStringLiteral("mailto:ada@example.com")}));
}

TEST(LaunchArguments, captureAsksForTheCaptureActionWithTheActivationToken)
{
    const char* argv[] = {"tacktrove", "--capture"};
    // Set before parsing, because the token is read from the environment and not from the
    // arguments.
    qputenv("DESKTOP_STARTUP_ID", "x11-id");
    LaunchArguments arguments = LaunchArguments::parse(2, argv);
    EXPECT_TRUE(arguments.capture);
    EXPECT_EQ(arguments.forwardRequest().action, QStringLiteral("capture"));
    EXPECT_EQ(arguments.startupToken, QStringLiteral("x11-id"));
    // A Wayland launcher's token wins over an X11 startup id.
    qputenv("XDG_ACTIVATION_TOKEN", "wayland-token");
    // Both variables are set at this point, so the result shows which one is preferred and not
    // merely which one exists.
    arguments = LaunchArguments::parse(2, argv);
    EXPECT_EQ(arguments.startupToken, QStringLiteral("wayland-token"));
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");

    const char* plain[] = {"tacktrove"};
    EXPECT_FALSE(LaunchArguments::parse(1, plain).capture);
    // An empty action marks a plain start, which the running instance answers by opening the URLs
    // or coming forward.
    EXPECT_EQ(LaunchArguments::parse(1, plain).forwardRequest().action, QString());
}

TEST(MissingDisplay, namesWhatIsMissing)
{
    // A null pointer means that the variable is unset for that case.
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        const char* expected; // empty: runs
    };
    // The Wayland case gets a message of its own although DISPLAY is missing there too, and a
    // display that is set but cannot be opened is quoted back. The offscreen platform needs
    // neither variable.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "TackTrove needs an X display, and DISPLAY is not set."},
        {nullptr, "wayland-0", nullptr,
         "TackTrove needs an X display: this Wayland session has no XWayland (DISPLAY is not set)."},
        {":987", nullptr, nullptr, "TackTrove cannot open the X display \":987\"."},
        {nullptr, nullptr, "offscreen", ""},
    };
    // The cases change the environment of the whole test process, so the display is put back for
    // the tests that follow.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        set("QT_QPA_PLATFORM", c.platform);
        const auto missing = missingDisplay();
        // No value means that nothing is missing; it is turned into an empty string to match the
        // table.
        EXPECT_EQ(missing.value_or(QString()), QString::fromUtf8(c.expected)) << (c.display ? c.display : "-");
    }
    qputenv("DISPLAY", savedDisplay);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
}

// ---- the first window ----

UserAccount account(std::optional<QDateTime> createdAt)
{
    // Only the creation time varies between callers; nullopt stands for an account whose age is
    // not known.
    return UserAccount::make(QUuid::createUuid(), QStringLiteral("ada@example.com"), {SignInMethod::emailPassword},
                             createdAt);
}

TEST(LaunchDecisions, theTourIsDueForANewAccountUntilTheCurrentVersionIsDone)
{
    // A fixed moment in place of the real clock, so that ages can sit exactly on the limit.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
    struct Case {
        int completed;
        std::optional<qint64> ageSeconds;
        bool signedIn;
        bool due;
    };
    // The columns are the completed tour version, the account's age in seconds, signed in, and
    // due; the current version is 5. At 86,399 seconds the tour is due and at 86,400, a full day,
    // it no longer is. Version 5 done, an unknown age or no account each rule it out on their own.
    const Case cases[] = {
        {4, 86'399, true, true},     {4, 86'400, true, false}, {5, 10, true, false},
        {0, std::nullopt, true, false}, {0, 10, false, false},
    };
    for (const Case& c : cases) {
        const auto created = c.ageSeconds ? std::optional(now.addSecs(-*c.ageSeconds)) : std::nullopt;
        const AuthenticationState state =
            c.signedIn ? AuthenticationState::authenticated(account(created)) : AuthenticationState::signedOut();
        EXPECT_EQ(isOnboardingDue(c.completed, 5, state, now), c.due)
            << c.completed << " " << c.ageSeconds.value_or(-1) << " " << c.signedIn;
    }
}

TEST(LaunchDecisions, theFirstWindowFollowsTheAccountTheTourAndTheMode)
{
    const auto signedIn = AuthenticationState::authenticated(account(std::nullopt));
    const auto pending = AuthenticationState::verificationPending(QStringLiteral("ada@example.com"));
    // The order of the checks shows in the mixed cases: a pending account gets the profile
    // although the tour is due, and a due tour opens even in mini mode. The mode decides only when
    // neither applies.
    EXPECT_EQ(firstWindowAfterLoad(AuthenticationState::signedOut(), false, OrlinPresentationMode::medium), FirstWindow::profile);
    EXPECT_EQ(firstWindowAfterLoad(pending, true, OrlinPresentationMode::mini), FirstWindow::profile);
    EXPECT_EQ(firstWindowAfterLoad(signedIn, true, OrlinPresentationMode::mini), FirstWindow::onboarding);
    EXPECT_EQ(firstWindowAfterLoad(signedIn, false, OrlinPresentationMode::maximum), FirstWindow::main);
    EXPECT_EQ(firstWindowAfterLoad(signedIn, false, OrlinPresentationMode::mini), FirstWindow::none);

    EXPECT_EQ(effectivePresentationMode(OrlinPresentationMode::mini, true), OrlinPresentationMode::mini);
    // Only mini depends on the second argument: without it mini becomes medium, while maximum
    // stays as it is.
    EXPECT_EQ(effectivePresentationMode(OrlinPresentationMode::mini, false), OrlinPresentationMode::medium);
    EXPECT_EQ(effectivePresentationMode(OrlinPresentationMode::maximum, false), OrlinPresentationMode::maximum);
}

// ---- selection access ----

TEST(DesktopAccessibilityTrust, isTheDesktopsSwitchAndAskingTurnsItOn)
{
    // Shared with the trust object, so the test can change the desktop's answers after the trust
    // was built.
    auto desktop = std::make_shared<FakeDesktopAccessibility>();
    DesktopAccessibilityTrust trust(desktop);
    EXPECT_FALSE(trust.isTrusted()) << "a service that does not answer grants nothing";
    // The service now answers, with its switch off, and refuses to turn it on. Asking alone must
    // therefore grant nothing; the same call succeeds once the refusal is lifted.
    desktop->enabled = false;
    desktop->refuses = true;
    trust.promptForTrust();
    EXPECT_FALSE(trust.isTrusted());
    desktop->refuses = false;
    trust.promptForTrust();
    EXPECT_TRUE(trust.isTrusted());
}

// ---- URL routing ----

struct RouterFixture {
    // The routes below write what they receive into these members through the captured this, so a
    // fixture has to stay where it was built.
    std::vector<QString> handled;
    std::vector<QString> toWebSignIn;
    int profileShown = 0;
    // What the web sign-in route returns: true means it took the URL, and authentication then does
    // not see it.
    bool webSignInTakes = false;
    UrlRouter router{QStringLiteral("orlin-commercial"),
                     UrlRouter::Routes{
                         [this](const Url& url) {
                             toWebSignIn.push_back(url.text());
                             return webSignInTakes;
                         },
                         [this](Url url) -> QCoro::Task<void> {
                             handled.push_back(url.text());
                             co_return;
                         },
                         [this] { ++profileShown; }}};

    void open(std::initializer_list<const char*> texts)
    {
        std::vector<Url> urls;
        // Each text must parse, as the result is dereferenced unchecked; the cases test routing
        // and not parsing.
        for (const char* text : texts)
            urls.push_back(*Url::parse(QString::fromUtf8(text)));
        router.open(urls);
        // Lets work queued by the router run before the caller looks at the records.
        QCoreApplication::processEvents();
    }
};

TEST(UrlRouter, onlyTheConfiguredCallbackWithHostAuthReachesAuthentication)
{
    struct Case {
        const char* url;
        bool reaches;
    };
    const Case cases[] = {
        {"orlin-commercial://auth/callback#access_token=a", true},
        {"ORLIN-COMMERCIAL://AUTH/callback?code=1", true},
        {"orlin-commercial://settings/open", false},
        {"orlin-commercial:auth", false},
        {"https://auth/callback", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        RouterFixture f;
        // Ready from the start, so a URL that does not arrive was refused and is not just waiting.
        f.router.setReady();
        f.open({c.url});
        EXPECT_EQ(f.handled.size(), c.reaches ? 1u : 0u) << c.url;
        // An accepted callback also brings up the profile; a refused URL shows nothing.
        EXPECT_EQ(f.profileShown, c.reaches ? 1 : 0) << c.url;
    }
}

TEST(UrlRouter, handlesOnlyTheFirstURLAndWaitsForTheStartUpLoad)
{
    RouterFixture f;
    // Opened before setReady, so the first URL is kept until the load is done; the second is
    // dropped and does not follow later.
    f.open({"orlin-commercial://auth/callback?code=first", "orlin-commercial://auth/callback?code=second"});
    EXPECT_TRUE(f.handled.empty()) << "the session is not restored yet";
    f.router.setReady();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.handled, std::vector<QString>{QStringLiteral("orlin-commercial://auth/callback?code=first")});
}

TEST(UrlRouter, aGoogleSignInInProgressTakesItsCallbackFirst)
{
    RouterFixture f;
    // The web sign-in is offered the callback first and takes it. With the default false, the same
    // kind of URL goes on to authentication, as in the tests above.
    f.webSignInTakes = true;
    f.router.setReady();
    f.open({"orlin-commercial://auth/callback?code=google"});
    EXPECT_EQ(f.toWebSignIn.size(), 1u);
    EXPECT_TRUE(f.handled.empty());
}

// ---- the session bus hand-over ----

TEST(ApplicationBus, acceptsOnlyAbsoluteURLs)
{
    // The first text is accepted once its surrounding spaces are trimmed, the second has no
    // scheme, and the third has a host whose bracket is never closed.
    const auto accepted = ApplicationBusService::acceptedURLs(
        {QStringLiteral(" orlin-commercial://auth/x "), QStringLiteral("relative/path"), QStringLiteral("http://[bad")});
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.front().text(), QStringLiteral("orlin-commercial://auth/x"));
}

class BusHandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests below can rely on
        // a connected bus.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus";
        // A name of its own, so that no running program is disturbed.
        address.service = QStringLiteral("com.orlin.app.test%1").arg(QCoreApplication::applicationPid());
        address.path = QStringLiteral("/com/orlin/app");
    }

    // Runs the hand-over on a worker thread while this thread keeps its event loop going, because
    // the service under test answers from here; a blocking call on this thread would wait for
    // itself. The limit of 20 seconds is longer than any wait passed in. The worker writes to
    // failure, so that string must live until the call returns.
    ForwardOutcome forward(ForwardRequest request, std::chrono::milliseconds wait, QString* failure = nullptr)
    {
        QFuture<ForwardOutcome> future = QtConcurrent::run(
            [request, wait, failure, address = address] { return forwardToRunningInstance(request, address, wait, failure); });
        EXPECT_TRUE(QTest::qWaitFor([&future] { return future.isFinished(); }, 20000));
        return future.result();
    }

    ApplicationBusAddress address;
};

TEST_F(BusHandOver, aSecondStartsURLsAndPlainActivationReachTheRunningInstance)
{
    std::vector<std::vector<QString>> opened;
    int activations = 0;
    QString token;
    ApplicationBusService service(ApplicationBusService::Handlers{
        [&](QString startupToken) {
            ++activations;
            token = startupToken;
        },
        [&](std::vector<Url> urls, QString) {
            std::vector<QString> texts;
            for (const Url& url : urls)
                texts.push_back(url.text());
            // One entry for each call and not for each URL, so the size checked below counts
            // deliveries.
            opened.push_back(texts);
        }});
    ASSERT_TRUE(service.registerOn(QDBusConnection::sessionBus(), address));

    EXPECT_EQ(forward({{QStringLiteral("orlin-commercial://auth/callback?code=7")}, {}}, std::chrono::seconds(5)),
              ForwardOutcome::delivered);
    EXPECT_EQ(forward({{}, QStringLiteral("launcher-token")}, std::chrono::seconds(5)), ForwardOutcome::delivered);
    // A request whose arguments are no URLs still brings the program forward.
    EXPECT_EQ(forward({{QStringLiteral("not a url")}, {}}, std::chrono::seconds(5)), ForwardOutcome::delivered);
    // The second and third requests make the two activations; the first carried a usable URL and
    // went to the open handler instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations == 2; }, 5000));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), std::vector<QString>{QStringLiteral("orlin-commercial://auth/callback?code=7")});
    EXPECT_EQ(token, QString()) << "the last activation carried no token";
    // The tests of this process share one address, so the name and the object are given up for the
    // next test to register.
    QDBusConnection::sessionBus().unregisterService(address.service);
    QDBusConnection::sessionBus().unregisterObject(address.path);
}

TEST_F(BusHandOver, theCaptureActionReachesTheRunningInstanceAndOthersAreRefused)
{
    std::vector<QString> captures;
    int activations = 0;
    ApplicationBusService::Handlers handlers;
    handlers.activate = [&](QString) { ++activations; };
    handlers.capture = [&](QString token) { captures.push_back(token); };
    ApplicationBusService service(handlers);
    ASSERT_TRUE(service.registerOn(QDBusConnection::sessionBus(), address));

    // The third field is the action; the token travels with it and must reach the capture handler
    // unchanged.
    EXPECT_EQ(forward({{}, QStringLiteral("token-1"), QStringLiteral("capture")}, std::chrono::seconds(5)),
              ForwardOutcome::delivered);
    QString failure;
    // An unknown action is answered with an error, so the outcome is failed and not noAnswer, and
    // the text names the refused action.
    EXPECT_EQ(forward({{}, {}, QStringLiteral("format-disk")}, std::chrono::seconds(5), &failure), ForwardOutcome::failed);
    EXPECT_TRUE(failure.contains(QStringLiteral("format-disk"))) << failure.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return captures.size() == 1; }, 5000));
    EXPECT_EQ(captures.front(), QStringLiteral("token-1"));
    // Neither request may fall back to a plain activation, not even the refused one.
    EXPECT_EQ(activations, 0);
    QDBusConnection::sessionBus().unregisterService(address.service);
    QDBusConnection::sessionBus().unregisterObject(address.path);
}

TEST_F(BusHandOver, nobodyOwningTheNameIsNoAnswerAfterTheWait)
{
    QElapsedTimer clock;
    clock.start();
    // No service is registered here, so the wait has to run out. The clock shows that the full 300
    // milliseconds were given to an instance that might still be starting, and the outcome differs
    // from the failed of a refused request.
    EXPECT_EQ(forward({{}, {}}, std::chrono::milliseconds(300)), ForwardOutcome::noAnswer);
    EXPECT_GE(clock.elapsed(), 300);
}

} // namespace
} // namespace tt::shell
