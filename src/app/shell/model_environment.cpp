/*
 * Completes the model's environment with system-backed defaults and builds the Claude hand-off on
 * top of them. Members the caller has set are kept, and the order of filling matters, because the
 * agent parts made last draw on the defaults store and terminal settled first. The Claude
 * coordinator asks its restart question through the message box here unless it was given another
 * way to ask. The accessibility switch is adapted separately to the model's trust interface.
 */
#include "app/shell/model_environment.h"

#include "app/model/agent_providers/agent_providers.h"
#include "app/model/agent_providers/claude/claude_coordinating.h"

#include "core/agents/agent_terminal.h"
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "core/agents/claude_system_workspace.h"
#include "core/agents/codex_task_coordinator.h"
#include "core/async/monotonic_clock.h"
#include "core/persistence/account_file_store.h"
#include "core/persistence/settings_user_defaults.h"
#include "core/persistence/task_attachment_store.h"
#include "core/selection/source_location_resolver.h"
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/desktop_accessibility.h"

#include <QApplication>
#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QDesktopServices>
#include <QGuiApplication>

#include <stdexcept>

namespace tt {

DesktopAccessibilityTrust::DesktopAccessibilityTrust(std::shared_ptr<platform::DesktopAccessibility> desktop)
    : desktop_(std::move(desktop))
{
}

// A desktop that gives no answer about its switch counts as not trusted, the same as having no
// desktop object.
bool DesktopAccessibilityTrust::isTrusted() const { return desktop_ && desktop_->isEnabled().value_or(false); }

void DesktopAccessibilityTrust::promptForTrust()
{
    // An unknown state also reads as untrusted, so the switch is set then too; one known to be on
    // is left alone.
    if (desktop_ && !isTrusted())
        desktop_->setEnabled(true);
}

} // namespace tt

namespace tt::shell {

// Over the agent dialog that waits for the hand-off, without blocking the
// event loop, and kept above other windows: Claude's window was in front
// while its page was looked at, and the window it opens for the link may map
// after the question, where raising it once would leave it behind.
QCoro::Task<bool> askToRestartClaude(QString question)
{
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    // The box can be destroyed together with its parent window while the coroutine is suspended;
    // the QPointer turns null then, which the check after the wait relies on.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("TackTrove"), question, QMessageBox::NoButton, over);
    QPushButton* restart =
        box->addButton(QString::fromLatin1(ClaudeTaskCoordinator::restartAnswer), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(restart);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->open();
    box->raise();
    box->activateWindow();
    // Waits for finished rather than accepted, so that refusing or closing the question resumes
    // the coroutine as well.
    co_await qCoro(box.data(), &QDialog::finished);
    if (!box)
        co_return false;
    // Only a click on the restart button agrees; Escape or the window's close button gives a
    // different button or none, and so counts as a refusal.
    const bool agreed = box->clickedButton() == restart;
    // The coroutine may be resumed from inside the box's own signal, so the deletion is left to
    // the event loop.
    box->deleteLater();
    co_return agreed;
}

namespace {

// Builds in order of dependency: the submitter is made over the workspace and clock settled before
// it, so it and the coordinator use the same ones. Expects the environment's defaults and terminal
// to be filled already.
std::shared_ptr<ClaudeCoordinating> systemClaudeCoordinator(const AppModelEnvironment& environment,
                                                            ClaudeDesktopParts parts)
{
    // Moves out only this member; the tree and the activation callback in parts are still needed
    // below.
    ClaudeTaskCoordinator::Environment claude = std::move(parts.given);
    if (!claude.terminal)
        claude.terminal = environment.agentTerminal;
    if (!claude.clock)
        claude.clock = std::make_shared<SystemMonotonicClock>();
    if (!claude.confirmRestart)
        claude.confirmRestart = askToRestartClaude;
    if (!claude.workspace)
        claude.workspace = std::make_shared<SystemClaudeWorkspace>(
            [](const QUrl& url) { return QDesktopServices::openUrl(url); }, QStringList{}, QStringLiteral("/proc"),
            SystemClaudeWorkspace::Launcher{}, std::move(parts.activateApplication));
    if (!claude.submitter) {
        // Checked only when the submitter has to be made here: a caller that gives its own needs
        // no tree. The exception passes through completedModelEnvironment to its caller.
        if (!parts.accessibilityTree)
            throw std::invalid_argument("The Claude hand-off was given no accessible tree.");
        auto bridge = std::make_shared<ClaudeAccessibilityBridge>(parts.accessibilityTree);
        auto scanner = std::make_shared<ClaudeCoworkScanner>(bridge, claude.clock);
        claude.submitter = std::make_shared<ClaudeCoworkSubmitter>(claude.workspace, bridge, claude.clock, scanner);
    }
    return std::make_shared<ClaudeTaskCoordinatorAdapter>(environment.defaults, std::move(claude));
}

} // namespace

AppModelEnvironment completedModelEnvironment(AppModelEnvironment environment, ClaudeDesktopParts claude,
                                              ProgramAgentParts agents)
{
    if (!environment.defaults)
        environment.defaults = std::make_shared<SettingsUserDefaults>();
    if (!environment.dateProvider)
        environment.dateProvider = std::make_shared<SystemDateProvider>();
    if (!environment.uuidProvider)
        environment.uuidProvider = std::make_shared<SystemUUIDProvider>();
    if (!environment.normalizeSource)
        environment.normalizeSource = [](QString text) { return SourceLocationResolver::normalize(text); };
    if (!environment.agentTerminal)
        environment.agentTerminal = std::make_shared<SystemAgentTerminal>();
    if (!environment.openURL)
        environment.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!environment.writeClipboard)
        environment.writeClipboard = [](const QString& text) {
            // The cast fails for a plain QCoreApplication or for none at all; there is no
            // clipboard then, and the text is dropped without an error.
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    if (!environment.makeAccountRepository)
        environment.makeAccountRepository = [](QUuid id) { return std::make_shared<AccountFileStore>(id); };
    // The Claude hand-off does not take this clock: it uses the one among its given parts or makes
    // its own.
    if (!environment.monotonicClock)
        environment.monotonicClock = std::make_shared<SystemMonotonicClock>();
    if (!environment.taskAttachmentStore)
        environment.taskAttachmentStore = std::make_shared<TaskAttachmentStore>();
    // With providers already set by the caller, the claude and agents arguments go unused, so a
    // missing accessible tree raises no exception.
    if (!environment.agentProviders) {
        if (!agents.claude)
            agents.claude = systemClaudeCoordinator(environment, std::move(claude));
        if (!agents.claudeSessionProgress)
            agents.claudeSessionProgress = [](QString sessionID) {
                return ClaudeCodeSessionIndex::reconciledProgress(sessionID,
                                                                  ClaudeCodeSessionIndex::defaultProjectsRoot());
            };
        // Captures the shared defaults pointer rather than the environment, which is a local
        // parameter and may be gone when a coordinator is asked for.
        if (!agents.makeCodexCoordinator)
            agents.makeCodexCoordinator = [defaults = environment.defaults](QObject* parent) {
                return new CodexTaskCoordinator(defaults, CodexExecutableLocator::SearchRoots::defaults(), parent);
            };
        // The callback holds its own copy of agents, filled in by now, because it runs after this
        // function's parameter has ended.
        environment.agentProviders = [agents](AgentProviderRegistry& registry) {
            registerAgentProviders(registry, agents);
        };
    }
    return environment;
}

} // namespace tt::shell
