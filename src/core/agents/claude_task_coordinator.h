#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/agents/claude_cowork_links.h"
#include "core/agents/claude_desktop_links.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/models/ai_task.h"
#include "core/services/interfaces/ai_provider_adapter.h"
#include "core/models/account.h"
#include "core/models/capture.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

class AgentTerminal;
class UserDefaults;
class ClaudeWorkspace;
class ClaudeCoworkSubmitter;
class MonotonicClock;

// Where a Claude hand-off goes: Claude Desktop's Code tab or Cowork mode.
enum class ClaudeDestination { desktopCode, cowork };

template <>
struct EnumTraits<ClaudeDestination> {
    static constexpr std::array<EnumCase<ClaudeDestination>, 2> cases{{
        {ClaudeDestination::desktopCode, "desktopCode"},
        {ClaudeDestination::cowork, "cowork"},
    }};
};

// A legacy Claude Code hand-off: the session and the folder it worked in.
struct ClaudeCodeSessionReference {
    QString sessionID;
    QString workspacePath;
    bool operator==(const ClaudeCodeSessionReference&) const = default;
};

// The one object through which task records reach Claude Desktop. Keeps the
// links between records and Claude conversations in three user-defaults
// stores, each loaded once and written whole after every change. Lives on
// the main thread; nothing here throws once it is made.
class ClaudeTaskCoordinator final : public QObject, public AIProviderAdapter {
public:
    // What the hand-off, the captures and the watchers work with.
    struct Environment {
        std::shared_ptr<ClaudeWorkspace> workspace;
        std::shared_ptr<ClaudeCoworkSubmitter> submitter;
        std::shared_ptr<MonotonicClock> clock; // required
        // The hand-off prompt of a request for an agent name; empty means
        // confirmedPayload, the prompt every Claude hand-off sends.
        ClaudeCoworkHandoff::PromptBuilder prompt;
        QString sessionsRoot; // Claude Desktop's code-session files; empty: the standard place
        QString projectsRoot; // Claude Code's projects; empty: the standard place
        // Where no Claude desktop application is installed, the Code hand-off
        // runs the Claude Code program ("claude") in this terminal; none: it
        // is never offered.
        std::shared_ptr<AgentTerminal> terminal;
        // Asks the user the question with the answers "Restart Claude with
        // accessibility" (true) and "Not Now" (false); none: never restart.
        std::function<QCoro::Task<bool>(QString question)> confirmRestart;
    };

    // How a Code hand-off reaches Claude on this computer.
    enum class CodeRoute { desktopApplication, terminal, none };

    using ConversationChanged = std::function<void()>;
    // Awaited by whoever reports; receives the record key.
    using ProgressCallback = std::function<QCoro::Task<void>(QString recordKey, TaskProgress progress)>;

    static constexpr char coworkStoreKey[] = "orlin.claudeCoworkTaskAssociations";
    static constexpr char desktopCodeStoreKey[] = "orlin.claudeDesktopCodeTaskAssociations";
    static constexpr char legacyStoreKey[] = "orlin.claudeTaskSessionAssociations";

    ClaudeTaskCoordinator(std::shared_ptr<UserDefaults> defaults, ConversationChanged onConversationChanged,
                          ProgressCallback onProgress, Environment environment, QObject* parent = nullptr);

    static constexpr char destinationKey[] = "orlin.claudeDestination";
    static constexpr qint64 watchPeriodMs = 600000;
    static constexpr qint64 coworkPauseMs = 2000;
    static constexpr qint64 desktopCodePauseMs = 3000;

    // The provider adapter: the hand-off goes to the destination setting.
    AIProviderKind kind() const override { return AIProviderKind::claude; }
    QCoro::Task<AIProviderAvailability> availability() override;
    QCoro::Task<AITaskResult> start(AITaskRequest request) override;
    QCoro::Task<void> removeLocalAuthorization() override;

    // Never throws; failures come back as failed or setupRequired.
    QCoro::Task<AITaskResult> start(AITaskRequest request, ClaudeDestination destination);
    bool lastHandoffAutomaticallySubmitted() const { return lastHandoffAutomaticallySubmitted_; }
    // Whether the last Cowork hand-off left Claude running without its
    // pages' accessibility (the user kept it so), so that nothing could be
    // pressed in it.
    bool lastHandoffWithoutAccessibility() const { return lastHandoffWithoutAccessibility_; }
    static constexpr char restartQuestion[] =
        "Claude is running without accessibility, so TackTrove cannot see its composer or press Start task. "
        "Restart Claude with accessibility? Anything not yet sent in Claude is lost.";
    static constexpr char restartAnswer[] = "Restart Claude with accessibility";
    // How many looks, 0.5 s apart, Claude's page gets to show its content.
    static constexpr int contentPolls = 6;
    // Whether the last Code hand-off started Claude Code in a terminal.
    bool lastCodeHandoffInTerminal() const { return lastCodeHandoffInTerminal_; }
    // Why the last open of a conversation failed, when it can say more than
    // "not available yet" (no terminal, no claude program).
    const std::optional<QString>& lastOpenFailure() const { return lastOpenFailure_; }
    // The desktop application where it is installed, else the claude
    // program where it is on the search path. Touches the disk.
    CodeRoute codeRoute() const;
    static constexpr char terminalProgram[] = "claude";
    bool isStarting() const { return isStarting_; }
    // Exactly "cowork" means Cowork; anything else the Code tab.
    ClaudeDestination destinationSetting() const;

    // Finds conversations of records without a link and saves them.
    QCoro::Task<void> captureConversations(QStringList recordIDs);
    QCoro::Task<void> captureDesktopCodeConversations(QStringList recordIDs);
    // True when the record's conversation was opened.
    QCoro::Task<bool> openCoworkConversation(QString recordID);
    QCoro::Task<bool> openDesktopCodeConversation(QString recordID);

    // The workspace folder choices: the default path and the working
    // folders of Claude Code's projects, through the workspace folder catalog.
    QCoro::Task<std::vector<WorkspaceFolderOption>> availableProjects(QString defaultPath);

    bool isWatchingCowork(const QString& recordID) const { return observationTasks_.contains(coworkKey(recordID)); }
    bool isWatchingDesktopCode() const { return desktopCodeObservation_ != nullptr; }
    bool isWatchingTerminalSession(const QString& recordID) const
    {
        return terminalObservations_.contains(coworkKey(recordID));
    }
    QStringList desktopCodeSearches() const { return desktopCodeHandoffDeadlines_.keys(); }

    std::optional<ClaudeCodeSessionReference> savedSession(const QString& recordID);
    bool hasCoworkHandoff(const QString& recordID);
    // Whether savedSession() or hasCoworkHandoff() holds for any record.
    bool hasSavedSessionOrCoworkHandoff();
    bool hasDesktopCodeHandoff(const QString& recordID);
    // A Claude Code session started in a terminal whose transcript has been
    // seen, so that it can be resumed.
    bool hasTerminalSession(const QString& recordID);
    std::optional<Url> coworkConversationURL(const QString& recordID);
    void saveCoworkHandoff(const QString& recordID, const std::optional<Url>& conversationURL);
    void removeSavedSession(const QString& recordID);
    // The record's Code conversation link from its stored session.
    std::optional<Url> desktopCodeConversationURL(const QString& recordID);

    int desktopCodeDeletions() const { return desktopCodeDeletions_; }

private:
    friend struct ClaudeTaskCoordinatorTestAccess;

    using Entry = QHash<QString, QString>;

    // The canonical upper-case UUID text, or nothing.
    static std::optional<QString> recordKey(const QString& recordID);
    // The Cowork key: canonical when the identifier is a UUID, else as given.
    static QString coworkKey(const QString& recordID);

    QHash<QString, Entry>& coworkAssociations();
    QHash<QString, Entry>& legacyAssociations();
    QHash<QString, QString>& desktopCodeAssociations();
    void writeCowork();
    void writeLegacy();
    void writeDesktopCode();
    void conversationChanged();

    void setDesktopCodeAssociation(const std::optional<QString>& sessionID, const QString& key);
    std::shared_ptr<ClaudeCoworkAttempt> submissionAttempt(const QString& key);
    QCoro::Task<QString> startSession(AITaskRequest request);
    // Opens the link in Claude, started with its pages' accessibility on:
    // started so when it is not running, restarted so when it runs without
    // and the user agrees. Throws ClaudeCoworkError.
    static QCoro::Task<void> openInAccessibleClaude(QPointer<ClaudeTaskCoordinator> self, QString link,
                                                    QString application, bool askToRestart);
    AITaskResult startInTerminal(const AITaskRequest& request);
    bool openTerminalConversation(const QString& key, const ClaudeCodeSessionReference& session);
    void observeTerminalSession(const QString& key);
    static QCoro::Task<void> runTerminalWatcher(QPointer<ClaudeTaskCoordinator> self, QString key,
                                                ClaudeCancelToken cancelled);
    void observeConversation(const QString& recordID, std::shared_ptr<ClaudeCoworkAttempt> attempt);
    void observeDesktopCodeHandoff(const QString& key);
    static QCoro::Task<void> runCoworkWatcher(QPointer<ClaudeTaskCoordinator> self, QString key,
                                              std::shared_ptr<ClaudeCoworkAttempt> attempt, ClaudeCancelToken cancelled);
    static QCoro::Task<void> runDesktopCodeWatcher(QPointer<ClaudeTaskCoordinator> self, ClaudeCancelToken cancelled);

    std::shared_ptr<UserDefaults> defaults_;
    Environment env_;
    ConversationChanged onConversationChanged_;
    ProgressCallback onProgress_;
    std::optional<QHash<QString, Entry>> cachedCoworkAssociations_;
    std::optional<QHash<QString, Entry>> legacyAssociations_;
    std::optional<QHash<QString, QString>> desktopCodeAssociations_;
    QHash<QString, ClaudeCancelToken> observationTasks_;      // cancellation flag of each Cowork watcher
    ClaudeCancelToken desktopCodeObservation_;               // the Desktop Code watcher's flag
    QHash<QString, qint64> desktopCodeHandoffDeadlines_;     // monotonic milliseconds
    int desktopCodeDeletions_ = 0;
    QHash<QString, ClaudeCancelToken> terminalObservations_; // one per terminal session being followed
    bool lastHandoffAutomaticallySubmitted_ = false;
    bool lastHandoffWithoutAccessibility_ = false;
    bool lastCodeHandoffInTerminal_ = false;
    std::optional<QString> lastOpenFailure_;
    bool isStarting_ = false;
};

} // namespace tt
