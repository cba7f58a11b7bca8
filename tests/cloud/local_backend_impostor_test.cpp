// A state file left by a backend that was killed, with another program on
// its recorded port (another user's where the test can run one) and its
// recorded process id taken: the supervisor starts a backend of its own
// instead of handing the user's key and tokens to the impostor. A backend
// whose port the supervisor cannot hold for the user is not used at all.

#include "cloud/local_backend_supervisor.h"
#include "core/base/loopback_sockets.h"
#include "support/foreign_listener.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace tt;
using namespace tt::test;

namespace {

const QByteArray kHealthy = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 29\r\nConnection: close\r\n\r\n"
                            "{\"name\":\"tacktrove-backend\"}\n";

void writeState(const QString& folder, quint16 port, qint64 pid)
{
    QFile state(folder + QStringLiteral("/backend.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(QJsonDocument(QJsonObject{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:%1").arg(port)},
                                          {QStringLiteral("publishableKey"), QStringLiteral("sb_publishable_local_left_behind")},
                                          {QStringLiteral("pid"), double(pid)},
                                          {QStringLiteral("runSecret"), QStringLiteral("c2VjcmV0IG9mIGEgcnVuIHRoYXQgaXMgb3Zlcg==")}})
                    .toJson());
}

struct Impostor {
    const char* name;
    // The impostor's server runs as another user, and its own process id
    // is the one recorded; else it runs as this user and the recorded id
    // is that of another program of this user, not the backend.
    bool otherUser;
};

class LocalBackendImpostorTest : public ::testing::TestWithParam<Impostor> {};

TEST_P(LocalBackendImpostorTest, AServerOnTheRecordedPortIsNotTakenForTheBackend)
{
    const Impostor impostor = GetParam();
    if (impostor.otherUser && !ForeignListener::canChangeUser()) {
        GTEST_SKIP() << "the test cannot run a process as another user";
    }
    QTemporaryDir folder;
    ForeignListener server(0, kHealthy, impostor.otherUser);
    ASSERT_NE(server.port(), 0);
    ASSERT_EQ(server.runsAsOtherUser(), impostor.otherUser);
    const auto listener = loopback::listenerOn(server.port());
    ASSERT_TRUE(listener.has_value());
    EXPECT_EQ(listener->uid == ::getuid(), !impostor.otherUser) << "the kernel names the listener's owner";

    QProcess other;
    qint64 recordedPid = server.pid();
    if (!impostor.otherUser) {
        other.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        ASSERT_TRUE(other.waitForStarted());
        recordedPid = other.processId();
    }
    writeState(folder.path(), server.port(), recordedPid);
    // The backend's own port was the impostor's: it must take another.
    {
        QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("server/port"), server.port());
    }

    LocalBackendSupervisor::Options options;
    options.executable = QStringLiteral(TT_BACKEND_EXECUTABLE);
    options.dataDirectory = folder.path();
    LocalBackendSupervisor supervisor(options, std::make_shared<SystemMonotonicClock>());
    const CloudConfiguration configuration = runTask(supervisor.start());
    EXPECT_NE(configuration.projectURL.port(), server.port());
    EXPECT_NE(configuration.publishableKey, QStringLiteral("sb_publishable_local_left_behind"));
    EXPECT_NE(supervisor.processId(), recordedPid);
    EXPECT_EQ(loopback::processProgramName(supervisor.processId()), QStringLiteral("tacktrove-backend"));
    // Asked at most for its health, never given the key.
    EXPECT_FALSE(server.received().toLower().contains("apikey")) << server.received().constData();

    // What the backend now records is its own, and adopted as such by a
    // second start (another window of the same user).
    QFile state(folder.filePath(QStringLiteral("backend.json")));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(qint64(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("pid")).toDouble()), supervisor.processId());
    LocalBackendSupervisor second(options, std::make_shared<SystemMonotonicClock>());
    EXPECT_EQ(runTask(second.start()), configuration);
    EXPECT_EQ(second.processId(), supervisor.processId());
    second.stop();
    supervisor.stop();
    other.kill();
    other.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Impostors, LocalBackendImpostorTest,
                         ::testing::Values(Impostor{"AnotherUsersServerAndProcess", true}, Impostor{"AnotherProgramOfTheUser", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackListenerTable, NamesTheListenerThatTakesLoopbackConnections)
{
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:7DA1 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1001        0 222 1 0\n"
        "   2: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 333 1 0\n"
        "   3: 0200007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 444 1 0\n";
    const QByteArray table6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000000000000:1F93 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1004 0 555 1\n"
        "   1: 0000000000000000FFFF00000100007F:1F94 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1005 0 666 1\n"
        "   2: 00000000000000000000000001000000:1F95 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1006 0 777 1\n";
    const bool littleEndian = htonl(1) != 1;
    if (!littleEndian) {
        GTEST_SKIP() << "the table's words are written for a little-endian machine";
    }
    struct Case {
        const QByteArray* table;
        quint16 port;
        std::optional<uid_t> uid;
    };
    const Case cases[] = {
        {&table, 0x7DA1, 1000},        // 127.0.0.1
        {&table, 0x1F90, std::nullopt}, // a connection, not a listener
        {&table, 0x1F91, 1002},        // the any address
        {&table, 0x1F92, std::nullopt}, // 127.0.0.2 takes no 127.0.0.1 connection
        {&table6, 0x1F93, 1004},       // "::" takes IPv4 too
        {&table6, 0x1F94, 1005},       // ::ffff:127.0.0.1
        {&table6, 0x1F95, std::nullopt}, // ::1
    };
    for (const Case& c : cases) {
        const auto found = loopback::parseListener(*c.table, c.port);
        EXPECT_EQ(found ? std::optional<uid_t>(found->uid) : std::nullopt, c.uid) << c.port;
    }
}

// A backend that proves its run but listens without sharing its port (as
// an older build did): once it died, its port would be anyone's. It is
// stopped, and the start fails with the reason.
TEST(LocalBackendUnguardedTest, ABackendWhosePortCannotBeHeldIsStoppedAndNotUsed)
{
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("unsharing-backend"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(R"(#!/usr/bin/env python3
import base64, hashlib, hmac, http.server, json, os, secrets, sys, urllib.parse
folder = sys.argv[sys.argv.index('--data-dir') + 1]
secret = secrets.token_bytes(32)
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        nonce = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).get('nonce', [''])[0]
        body = json.dumps({'proof': hmac.new(secret, nonce.encode(), hashlib.sha256).hexdigest()}).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Health)
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, 'backend.json'), 'w') as state:
    json.dump({'url': 'http://127.0.0.1:%d' % server.server_address[1], 'publishableKey': 'sb_publishable_unshared',
               'pid': os.getpid(), 'runSecret': base64.b64encode(secret).decode()}, state)
server.serve_forever()
)");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LocalBackendSupervisor::Options options;
    options.executable = program;
    options.dataDirectory = folder.filePath(QStringLiteral("data"));
    LocalBackendSupervisor supervisor(options, std::make_shared<SystemMonotonicClock>());
    try {
        const CloudConfiguration configuration = runTask(supervisor.start());
        ADD_FAILURE() << "a backend whose port is not held was used at " << qPrintable(configuration.projectURL.text());
    } catch (const LocalBackendError& error) {
        EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("could not be kept from the other users")))
            << qPrintable(error.errorDescription());
    }
    EXPECT_FALSE(supervisor.configuration().has_value());
    EXPECT_EQ(supervisor.processId(), 0);
    QFile state(folder.filePath(QStringLiteral("data/backend.json")));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const auto pid = pid_t(QJsonDocument::fromJson(state.readAll()).object().value(QStringLiteral("pid")).toDouble());
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the unguarded backend still runs";
    supervisor.stop();
}

} // namespace
