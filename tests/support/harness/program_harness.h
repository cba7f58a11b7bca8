#pragma once

#include "support/harness/private_desktop.h"
#include "support/harness/x_probe.h"
#include "support/fake_backend.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace tt {
struct AccountStoreDocument;
}

namespace tt::test {

// Where the build put the program and the helper window.
QString programPath();
QString sourceWindowPath();
// The folder that keeps screenshots as test output.
QString screenshotFolder();

// One private desktop for a whole test program: this process's keyring
// calls can use only one session bus. Register it with
// ::testing::AddGlobalTestEnvironment; tests reach it through desktop().
class SharedDesktop : public ::testing::Environment {
public:
    explicit SharedDesktop(PrivateDesktop::Options options = {}) : options_(options) {}
    void SetUp() override;
    void TearDown() override;
    // Null outside the run.
    static PrivateDesktop* desktop();

private:
    PrivateDesktop::Options options_;
    std::unique_ptr<PrivateDesktop> desktop_;
};

// `extra` with the variables that make `folder` the program's home for its
// data, settings and runtime files (the folders are made, the runtime one
// private), so that each test has its own data, settings and instance lock.
QProcessEnvironment homeEnvironment(const QString& folder, QProcessEnvironment extra = {});

// The hosted backend as the running program sees it, played by the loopback
// fake: one account, its records table (every mutation accepted) and the
// realtime feed. The program finds it through the configuration variables.
class BackendStandIn {
public:
    BackendStandIn();

    FakeBackend backend;
    QJsonObject user;
    QString accessToken = QStringLiteral("access-token-1");
    // Rows of the records table by id, as the server stores them.
    std::map<QString, QJsonObject> rows;
    // Puts the document's records into the table as the server keeps them,
    // owned by `user`, their time stamps with the server's offset.
    void addRows(const AccountStoreDocument& document);

    // The variables that name this backend, with a cloud environment of
    // its own so that no other test finds its session in the keyring.
    QProcessEnvironment configuration() const;
    // Stores a signed-in session of `user` in the desktop's keyring, the way
    // the program's session storage keeps it. The process must use the
    // desktop's bus (PrivateDesktop::adoptSessionBus).
    bool seedSession() const;

    const QString cloudEnvironment;
};

// The real program, started on a private desktop.
class ProgramUnderTest {
public:
    ProgramUnderTest(const PrivateDesktop& desktop, QProcessEnvironment extra = {});
    ~ProgramUnderTest();

    // The program at another path (a copy beside a backend stand-in).
    void setProgramPath(QString path) { path_ = std::move(path); }
    bool start(const QStringList& arguments = {});
    // True once the program answers on the desktop's session bus.
    bool waitUntilRunning(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // A second start with these arguments, run to its end: its exit code
    // (or -1) and what it printed.
    int startAgain(const QStringList& arguments, QString* output = nullptr);
    void stop();

    qint64 processId() const { return process_.processId(); }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // Everything the program printed on standard error so far.
    QString log();

private:
    // Under TT_PROGRAM_WRAPPER when set: a command given the program and its
    // arguments (a profiler that records which code a start runs, say).
    void launch(QProcess& process, const QStringList& arguments) const;

    const PrivateDesktop& desktop_;
    QProcessEnvironment environment_;
    QProcess process_;
    QString log_;
    QString path_ = programPath();
};

// The titles the program's windows are found by.
inline const QString kMainTitle = QStringLiteral("TackTrove — Your Work, in Sync");
inline const QString kPanelTitle = QStringLiteral("Trove It");
inline const QString kProfileTitle = QStringLiteral("User Profile");
inline const QString kSettingsTitle = QStringLiteral("TackTrove Settings");
inline const QString kTourTitle = QStringLiteral("Welcome to TackTrove");

// A test of the real program on the shared private desktop, with a probe on
// its display. The dependency script installs every part of the desktop:
// one that does not come up fails the test instead of skipping it.
class ProgramTest : public ::testing::Test {
public:
    void SetUp() override;

    // Whether a window of this title is shown within `timeout`.
    bool shown(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether the active window has this title within `timeout`.
    bool active(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Keeps a picture of the desktop as `name` in the screenshot folder.
    void keepScreenshot(const QString& name);

    std::unique_ptr<XProbe> probe;
};

// The main of a test program of the real program: its tests on one private
// desktop made with `options`.
int runOnSharedDesktop(int argc, char** argv, PrivateDesktop::Options options = {});

// The text of every file the program keeps under its data folder, the local
// backend's database aside.
QString storedDataIn(const QString& dataFolder);

// What the benchmarks run on: a private desktop whose session bus this
// process uses, the backend stand-in with a seeded session, and the program
// started on them, its main window shown.
struct SignedInProgram {
    PrivateDesktop desktop;
    BackendStandIn backend;
    std::unique_ptr<ProgramUnderTest> program;
    std::unique_ptr<XProbe> probe;

    // `prepare` may fill the backend before the program starts. Prints why
    // and answers nothing when something does not come up.
    // `extra` adds to the program's environment (logging rules, say).
    static std::unique_ptr<SignedInProgram> start(const std::function<void(BackendStandIn&)>& prepare = {},
                                                  const QProcessEnvironment& extra = {});

    // Waits until the program has pulled all `records` from the backend (a
    // page of 2,000 at a time): a figure read before the last page arrived
    // would leave records out. Prints why and answers false when it did not.
    bool waitForRecordPages(int records, std::chrono::seconds timeout);
};

} // namespace tt::test
