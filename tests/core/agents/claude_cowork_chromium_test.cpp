// The Cowork hand-off against a real browser: Chromium, started with its
// accessibility on, shows a local page built as the Claude desktop app
// builds its new-task view (a composer holding the prompt and a "Start task"
// button that Claude enables only after a moment). The page is served over
// HTTPS as claude.ai from a loopback server, so that the conversation it
// opens has a conversation address. The scanner reads the page through
// AT-SPI, waits for the button to be enabled, presses it once, and then
// recognises the conversation by its record line.
#include "core/agents/ai_provider_service.h"
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/agents/claude_desktop_links.h"
#include "core/agents/claude_system_workspace.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/x11/x11_application_activator.h"
#include "support/eventually.h"
#include "support/machine_pace.h"
#include "support/owned_process.h"
#include "support/harness/private_desktop.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace tt::test {
namespace {

using namespace std::chrono_literals;

const QUuid kRecord = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
const QString kKey = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString kChat = QStringLiteral("5e0f9a2c-3b1d-4c6e-9f70-1a2b3c4d5e6f");

// A loopback HTTPS server of the two views: the new task and the
// conversation it opens. Presses of the send button are counted.
const char kServer[] = R"PY(
import http.server, os, ssl, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def page(self, name):
        body = open(os.path.join(root, name), "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path.startswith("/chat/"):
            self.page("chat.html")
        elif self.path.startswith("/new"):
            self.page("new.html")
        else:
            self.send_response(404)
            self.end_headers()
    def do_POST(self):
        if self.path in ("/pressed", "/ready"):
            with open(os.path.join(root, "presses"), "a") as f:
                f.write(self.path[1:] + "\n")
        self.send_response(204)
        self.end_headers()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "cert.pem"), os.path.join(root, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

QString newTaskPage(const QString& prompt)
{
    return QStringLiteral(R"(<!doctype html><html><head><meta charset="utf-8"><title>Claude</title></head>
<body><main>
<h1>New task</h1>
<textarea id="composer" aria-label="Prompt" rows="8" cols="80">%1</textarea>
<button id="send" disabled>Start task</button>
</main>
<script>
const send = document.getElementById('send');
// Claude enables the button only once the view is ready.
setTimeout(() => {
  fetch('/ready', {method: 'POST'}).finally(() => { send.disabled = false; document.title = 'Claude ready'; });
}, 6000);
send.addEventListener('click', () => {
  fetch('/pressed', {method: 'POST', keepalive: true}).finally(() => { location.href = '/chat/%2'; });
});
</script></body></html>)")
        .arg(prompt.toHtmlEscaped(), kChat);
}

QString conversationPage(const QString& prompt)
{
    QString lines;
    for (const QString& line : prompt.split(u'\n'))
        lines += QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>\n");
    return QStringLiteral(R"(<!doctype html><html><head><meta charset="utf-8"><title>Conversation</title></head>
<body><main><section aria-label="Conversation">%1</section><p>Working on it.</p></main></body></html>)")
        .arg(lines);
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the page told its server, in order: "ready" when it enabled the
// button, "pressed" for each press.
QStringList pageEvents(const QString& folder)
{
    QFile file(folder + QStringLiteral("/presses"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}


TEST(ClaudeCoworkChromium, TheScannerWaitsForTheSendButtonPressesItOnceAndFindsTheConversation)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    ASSERT_FALSE(chromium.isEmpty() || python.isEmpty() || openssl.isEmpty() || !QFile::exists(busLauncher))
        << "chromium, python3, openssl and at-spi2-core come with scripts/install-deps.sh --tests";
    const PrivateDesktop::Options options{PrivateDesktop::Compositor::xvfb, true, false};
    ASSERT_TRUE(PrivateDesktop::missingPrograms(options).isEmpty())
        << PrivateDesktop::missingPrograms(options).join(u' ').toStdString();

    // A desktop of its own with a window manager (it brings windows forward)
    // and an accessibility bus whose switch is on.
    PrivateDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();
    desktop.adoptSessionBus();
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qputenv("DISPLAY", desktop.display().toUtf8());
    QProcessEnvironment busEnvironment = desktop.environment();
    busEnvironment.remove(QStringLiteral("DISPLAY"));
    busEnvironment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    OwnedProcess bus = startOwned(busLauncher, {QStringLiteral("--launch-immediately")}, busEnvironment);
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    ASSERT_TRUE(eventually([&] { return session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
                           10s));
    platform::A11yBusStatus accessibilitySwitch(session);
    ASSERT_TRUE(accessibilitySwitch.setEnabled(true));

    // The hand-off's prompt, as the Cowork link carries it into the composer.
    AITaskRequest request;
    request.recordID = kRecord;
    request.title = QStringLiteral("Tidy the release notes");
    request.notes = QStringLiteral("Group the fixes by area.\nKeep it short.");
    request.workspacePath = QDir::tempPath();
    const QString prompt = confirmedPayload(request, QLatin1String(ClaudeCoworkHandoff::coworkAgentName));

    QTemporaryDir site;
    ASSERT_TRUE(write(site.filePath(QStringLiteral("new.html")), newTaskPage(prompt).toUtf8()));
    ASSERT_TRUE(write(site.filePath(QStringLiteral("chat.html")), conversationPage(prompt).toUtf8()));
    ASSERT_TRUE(write(site.filePath(QStringLiteral("server.py")), kServer));
    ASSERT_EQ(QProcess::execute(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                          site.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                                          site.filePath(QStringLiteral("cert.pem")), QStringLiteral("-subj"),
                                          QStringLiteral("/CN=claude.ai"), QStringLiteral("-days"), QStringLiteral("2"),
                                          QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:claude.ai")}),
              0);
    OwnedProcess server = startOwned(python, {site.filePath(QStringLiteral("server.py")), site.path()}, desktop.environment());
    ASSERT_TRUE(server->waitForReadyRead(scaledMsecs(10s))) << server->readAllStandardError().toStdString();
    const int port = server->readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    QTemporaryDir profile;
    OwnedProcess browser = startOwned(
        chromium,
        {QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
         QStringLiteral("--disable-sync"), QStringLiteral("--password-store=basic"), QStringLiteral("--test-type"),
         QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--ignore-certificate-errors"),
         QStringLiteral("--host-resolver-rules=MAP claude.ai 127.0.0.1:%1").arg(port),
         QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--window-size=900,600"),
         QStringLiteral("--app=https://claude.ai/new")},
        desktop.environment());
    ASSERT_EQ(browser->state(), QProcess::Running);

    // Claude is found as the Linux builds install it: its process under the
    // name "claude-desktop" (here a process folder of the test's own).
    QTemporaryDir processes;
    const QString processFolder = processes.filePath(QString::number(browser->processId()));
    QDir().mkpath(processFolder);
    ASSERT_TRUE(write(processFolder + QStringLiteral("/comm"), "claude-desktop\n"));
    auto activator = std::make_shared<X11ApplicationActivator>();
    auto workspace = std::make_shared<SystemClaudeWorkspace>(
        [](const QUrl&) { return true; }, QStringList{processes.path()}, processes.path(),
        SystemClaudeWorkspace::Launcher{}, [activator](qint64 pid) { return activator->activateApplication(qint32(pid)); });
    auto tree = std::make_shared<platform::AtspiAccessibility>();
    auto bridge = std::make_shared<ClaudeAccessibilityBridge>(tree);
    auto clock = std::make_shared<SystemMonotonicClock>();
    auto scanner = std::make_shared<ClaudeCoworkScanner>(bridge, clock);
    ClaudeCoworkSubmitter submitter(workspace, bridge, clock, scanner);
    ASSERT_TRUE(bridge->isTrusted());

    // Wait until Chromium shows the page on the accessibility bus, then put
    // another window in front: the submission brings Claude forward itself.
    ASSERT_TRUE(eventually(
        [&] {
            return tree->applicationElement(qint32(browser->processId()))
                ->attribute(QStringLiteral("AXMainWindow"))
                .hasValue();
        },
        90s))
        << "Chromium never showed its window on the accessibility bus";
    OwnedProcess cover = startOwned(QStandardPaths::findExecutable(QStringLiteral("xterm")), {}, desktop.environment());
    QThread::sleep(1);
    ASSERT_TRUE(pageEvents(site.path()).isEmpty()) << "the button is still disabled when the submission starts";

    int pressedCalls = 0;
    auto attempt = std::make_shared<ClaudeCoworkAttempt>(false, [&] { ++pressedCalls; });
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<Url> conversation;
    // As the hand-off does: 12 polls, then the watcher's single polls; as
    // many rounds as a quiet machine needs, more on a busy one.
    const int rounds = static_cast<int>(8 * machineSlowness() + 0.5);
    for (int round = 0; round < rounds && !conversation; ++round)
        conversation = runTask(submitter.submit(prompt, kKey, attempt, 12));
    desktop.screenshot(QStringLiteral(TT_AGENT_SCREENSHOTS "/cowork-chromium.png"));

    ASSERT_TRUE(conversation.has_value()) << "pressed: " << attempt->pressed << ", presses seen by the page: "
                                          << pageEvents(site.path()).join(u' ').toStdString() << ", after " << elapsed.elapsed() << " ms";
    EXPECT_EQ(conversation->text(), QStringLiteral("claude://claude.ai/chat/") + kChat);
    EXPECT_TRUE(attempt->pressed);
    EXPECT_EQ(pressedCalls, 1);
    EXPECT_EQ(pageEvents(site.path()), (QStringList{QStringLiteral("ready"), QStringLiteral("pressed")}))
        << "pressed once, and only after Claude enabled the button";

    // A later look finds the same conversation without pressing anything.
    // The hand-off looks again on its next round when a look comes back
    // empty (a busy browser may not have its tree ready), and so does this.
    QHash<QString, Url> found;
    const int looks = static_cast<int>(10 * machineSlowness() + 0.5);
    for (int look = 0; look < looks && !found.contains(kKey); ++look) {
        if (look > 0)
            QThread::msleep(500);
        found = runTask(submitter.currentConversationURLs(QStringList{kKey}));
    }
    ASSERT_TRUE(found.contains(kKey));
    EXPECT_EQ(found.find(kKey)->text(), conversation->text());
    EXPECT_EQ(pageEvents(site.path()).count(QStringLiteral("pressed")), 1);
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    tt::platform::AtspiAccessibility::prepareProcess();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
