// The Cowork hand-off reaching into the Claude app the way the program
// starts it, against a stand-in for the app: Chromium behind a launcher
// script of its own, installed through a desktop entry as the app's Linux
// builds are. Like an Electron application it shows its page on the
// accessibility bus only when it was started with the renderer's
// accessibility switch or the variable (here the page hides itself from the
// bus otherwise). The user has it running without either: the hand-off sees
// the page's missing content, asks, restarts it through its desktop entry
// with accessibility on, and goes on: the prompt of the link lands in the
// composer and the send button is pressed once.
#include "core/agents/ai_provider_service.h"
#include "core/async/monotonic_clock.h"
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/agents/claude_desktop_links.h"
#include "core/agents/claude_system_workspace.h"
#include "core/agents/claude_task_coordinator.h"
#include "core/persistence/settings_user_defaults.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/x11/x11_application_activator.h"
#include "support/eventually.h"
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
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <memory>

namespace tt::test {
namespace {

using namespace std::chrono_literals;

const QUuid kRecord = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
const QString kKey = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString kBundle = QStringLiteral("com.anthropic.claudefordesktop");
const QString kChromium = QStringLiteral("/usr/lib/chromium/chromium");

// The app's new-task view on a loopback server: the composer holds the "q"
// of the link; "a11y=0" hides the whole view from the bus. Each press of
// "Start task" posts what the composer held, kept as press-N.txt.
const char kServer[] = R"PY(
import html, http.server, os, sys, urllib.parse
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/new":
            self.send_response(404)
            self.end_headers()
            return
        query = urllib.parse.parse_qs(url.query)
        prompt = query.get("q", [""])[0]
        hidden = ' aria-hidden="true"' if query.get("a11y", ["0"])[0] != "1" else ""
        body = ("<!doctype html><html><head><meta charset='utf-8'><title>Claude</title></head><body>"
                "<div%s><main><h1>New task</h1>"
                "<textarea id='composer' aria-label='Prompt' rows='8' cols='80'>\n%s</textarea>"
                "<button id='send'>Start task</button></main></div>"
                "<script>document.getElementById('send').addEventListener('click', () => {"
                "fetch('/pressed', {method: 'POST', body: document.getElementById('composer').value});"
                "});</script></body></html>") % (hidden, html.escape(prompt))
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/pressed":
            count = len([n for n in os.listdir(root) if n.startswith("press-")])
            with open(os.path.join(root, "press-%d.txt" % count), "wb") as f:
                f.write(data)
        self.send_response(204)
        self.end_headers()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The launcher of the stand-in, as an Electron app's wrapper script: it
// passes its switches on to the app's binary and turns the claude:// link
// into the view it opens. A second start hands
// its window to the running one (Chromium's single instance per profile).
QString launcherScript(const QString& binary, const QString& profile, int port)
{
    return QStringLiteral(R"SH(#!/bin/bash
a11y=0
[ "$ACCESSIBILITY_ENABLED" = 1 ] && a11y=1
link=""
switches=()
for argument in "$@"; do
  case "$argument" in
    claude:*) link="$argument" ;;
    --force-renderer-accessibility) a11y=1; switches+=("$argument") ;;
    *) switches+=("$argument") ;;
  esac
done
query=""
[ -n "$link" ] && query="${link#*\?}"
exec %1 --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --password-store=basic --test-type --window-size=900,600 \
  --user-data-dir=%2 "${switches[@]}" "--app=http://127.0.0.1:%3/new?a11y=$a11y&$query"
)SH")
        .arg(binary, profile)
        .arg(port);
}

// Chromium finds its resources beside its executable. The binary is a hard
// link where the file system allows one (a copy elsewhere), so that the
// process's executable is the stand-in's own path.
bool installStandIn(const QString& folder, const QString& binary)
{
    const QDir chromium(QFileInfo(kChromium).path());
    for (const QString& name : chromium.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name != QFileInfo(kChromium).fileName() && !QFile::link(chromium.filePath(name), folder + u'/' + name))
            return false;
    }
    return ::link(kChromium.toLocal8Bit().constData(), binary.toLocal8Bit().constData()) == 0 || QFile::copy(kChromium, binary);
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList presses(const QString& folder)
{
    QStringList texts;
    for (int i = 0; QFile::exists(folder + QStringLiteral("/press-%1.txt").arg(i)); ++i) {
        QFile file(folder + QStringLiteral("/press-%1.txt").arg(i));
        texts.append(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    }
    return texts;
}


// The restarted app is no child of the test: it is ended by its id.
struct Ender {
    qint64 pid = 0;
    ~Ender()
    {
        if (pid > 1)
            ::kill(pid_t(pid), SIGKILL);
    }
};

bool showsWindow(platform::AtspiAccessibility& tree, qint64 pid)
{
    const ax::ElementRef app = tree.applicationElement(qint32(pid));
    return app && app->attribute(QStringLiteral("AXMainWindow")).hasValue();
}

TEST(ClaudeAppChromium, AClaudeRunningWithoutAccessibilityIsRestartedWithItAndTheTaskIsSent)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    ASSERT_FALSE(!QFile::exists(kChromium) || python.isEmpty() || !QFile::exists(busLauncher))
        << "chromium, python3 and at-spi2-core come with scripts/install-deps.sh --tests";
    const PrivateDesktop::Options options{PrivateDesktop::Compositor::xvfb, true, false};
    ASSERT_TRUE(PrivateDesktop::missingPrograms(options).isEmpty())
        << PrivateDesktop::missingPrograms(options).join(u' ').toStdString();

    PrivateDesktop desktop(options);
    ASSERT_TRUE(desktop.isRunning()) << desktop.failure().toStdString();
    desktop.adoptSessionBus();
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qunsetenv("ACCESSIBILITY_ENABLED");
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

    QTemporaryDir root;
    const QString site = root.filePath(QStringLiteral("site"));
    const QString applications = root.filePath(QStringLiteral("applications"));
    // Installed as the app's builds install: a folder of its own holding
    // its binary (Chromium's, linked in under a name of its own, beside
    // Chromium's resources) and its launcher.
    const QString install = root.filePath(QStringLiteral("opt/Claude"));
    const QString binary = install + QStringLiteral("/claude-stand-in");
    const QString launcher = install + QStringLiteral("/launch");
    for (const QString& folder : {site, applications, QFileInfo(launcher).path(), root.filePath(QStringLiteral("work"))})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(installStandIn(install, binary));
    ASSERT_TRUE(write(site + QStringLiteral("/server.py"), kServer));
    OwnedProcess server = startOwned(python, {site + QStringLiteral("/server.py"), site}, desktop.environment());
    ASSERT_TRUE(server->waitForReadyRead(10000)) << server->readAllStandardError().toStdString();
    const int port = server->readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(write(launcher, launcherScript(binary, root.filePath(QStringLiteral("profile")), port).toUtf8()));
    QFile(launcher).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Installed under a name of its own: found as the handler of its links.
    const QString entry = applications + QStringLiteral("/com.example.ClaudeStandIn.desktop");
    ASSERT_TRUE(write(entry, "[Desktop Entry]\nType=Application\nName=Claude\nExec=" + launcher.toUtf8() +
                                 " %u\nMimeType=x-scheme-handler/claude;\n"));

    // The desktop's link handler starts the entry's command as it stands.
    const auto openLink = [entry](const QUrl& url) {
        const auto command = SystemClaudeWorkspace::commandLine(entry, url.toString(QUrl::FullyEncoded));
        return command && QProcess::startDetached(command->first(), command->mid(1));
    };
    auto activator = std::make_shared<X11ApplicationActivator>();
    auto workspace = std::make_shared<SystemClaudeWorkspace>(
        openLink, QStringList{applications}, QStringLiteral("/proc"), SystemClaudeWorkspace::Launcher{},
        [activator](qint64 pid) { return activator->activateApplication(qint32(pid)); });
    auto tree = std::make_shared<platform::AtspiAccessibility>();
    auto bridge = std::make_shared<ClaudeAccessibilityBridge>(tree);
    auto clock = std::make_shared<SystemMonotonicClock>();
    auto scanner = std::make_shared<ClaudeCoworkScanner>(bridge, clock);
    auto submitter = std::make_shared<ClaudeCoworkSubmitter>(workspace, bridge, clock, scanner);
    ASSERT_TRUE(bridge->isTrusted());

    // The user started Claude from the menu: no switch, no variable.
    OwnedProcess userStarted = startOwned(launcher, {}, desktop.environment());
    ASSERT_EQ(userStarted->state(), QProcess::Running);
    const qint64 firstPid = userStarted->processId();
    ASSERT_TRUE(eventually([&] { return showsWindow(*tree, firstPid); }, 90s))
        << "the stand-in never showed its window on the accessibility bus";
    // Found by its executable in its install folder: its command name is
    // none of the app's, its launcher is a script, and Chromium rewrote its
    // command line and its environment.
    EXPECT_EQ(workspace->runningProcess(kBundle), firstPid);
    EXPECT_FALSE(workspace->startedWithAccessibility(firstPid));
    QStringList questions;
    QTemporaryDir defaultsFolder;
    auto defaults = std::make_shared<SettingsUserDefaults>(defaultsFolder.filePath(QStringLiteral("defaults.ini")));
    ClaudeTaskCoordinator::Environment environment;
    environment.workspace = workspace;
    environment.submitter = submitter;
    environment.clock = clock;
    environment.sessionsRoot = root.filePath(QStringLiteral("sessions"));
    environment.projectsRoot = root.filePath(QStringLiteral("projects"));
    environment.confirmRestart = [&questions](QString question) -> QCoro::Task<bool> {
        questions.append(question);
        co_return true;
    };
    auto coordinator = std::make_unique<ClaudeTaskCoordinator>(
        defaults, [] {}, [](QString, TaskProgress) -> QCoro::Task<void> { co_return; }, environment);

    AITaskRequest request;
    request.recordID = kRecord;
    request.title = QStringLiteral("Tidy the release notes");
    request.notes = QStringLiteral("Group the fixes by area.\nKeep it short.");
    request.workspacePath = root.filePath(QStringLiteral("work"));
    const QString prompt = confirmedPayload(request, QLatin1String(ClaudeCoworkHandoff::coworkAgentName));

    Ender restarted;
    const AITaskResult result = runTask(coordinator->start(request, ClaudeDestination::cowork));
    EXPECT_EQ(result.kind(), AITaskResult::Case::started) << result.text().toStdString();
    EXPECT_EQ(questions, QStringList{QLatin1String(ClaudeTaskCoordinator::restartQuestion)});
    EXPECT_FALSE(coordinator->lastHandoffWithoutAccessibility());
    EXPECT_TRUE(eventually([&] { return userStarted->state() == QProcess::NotRunning; }, 10s))
        << "the app started without accessibility still runs";
    ASSERT_TRUE(eventually([&] { return workspace->runningProcess(kBundle).value_or(firstPid) != firstPid; }, 30s));
    restarted.pid = *workspace->runningProcess(kBundle);
    EXPECT_TRUE(workspace->startedWithAccessibility(restarted.pid));

    // The hand-off's polls, then its watcher, press the button once the
    // page shows the prompt in its composer.
    const bool pressed = eventually([&] { return !presses(site).isEmpty(); }, 120s);
    desktop.screenshot(QStringLiteral(TT_AGENT_SCREENSHOTS "/claude-app-restarted.png"));
    ASSERT_TRUE(pressed) << "nothing was pressed in the restarted app";
    EXPECT_TRUE(eventually(
        [&] {
            QSettings stored(defaultsFolder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
            return stored.value(QLatin1String(ClaudeTaskCoordinator::coworkStoreKey)).toMap().value(kKey).toMap().value(
                       QStringLiteral("pressed")) == QStringLiteral("true");
        },
        10s));
    // Later polls only watch for the conversation: no second press.
    eventually([] { return false; }, 5s);
    const QStringList sent = presses(site);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), prompt);

    coordinator.reset();
    EXPECT_TRUE(runTask(workspace->quit(restarted.pid)));
    restarted.pid = 0;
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
