#pragma once

#include "core/agents/codex_executable_locator.h"
#include "core/agents/task_handoff.h"
#include "core/json/json.h"
#include "core/models/library_items.h"
#include "core/services/interfaces/ai_provider_adapter.h"
#include "core/services/interfaces/user_defaults.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>

namespace tt {

// The answer of "thread/start": the new thread's identifier.
struct ThreadStartResult {
    struct Thread {
        QString id;
    };
    Thread thread;
};

// One page of "thread/list".
struct ThreadListResult {
    struct ThreadSummary {
        std::optional<QString> cwd;
    };
    std::vector<ThreadSummary> data;
    std::optional<QString> nextCursor;
};

// Unknown keys are ignored.
void toJson(json::ObjectWriter& out, const ThreadStartResult::Thread& value);
void fromJson(const json::ObjectReader& in, ThreadStartResult::Thread& value);
void toJson(json::ObjectWriter& out, const ThreadStartResult& value);
void fromJson(const json::ObjectReader& in, ThreadStartResult& value);
void toJson(json::ObjectWriter& out, const ThreadListResult::ThreadSummary& value);
void fromJson(const json::ObjectReader& in, ThreadListResult::ThreadSummary& value);
void toJson(json::ObjectWriter& out, const ThreadListResult& value);
void fromJson(const json::ObjectReader& in, ThreadListResult& value);

// Hands task records to the Codex app server and follows each conversation
// until the agent declares an outcome. One app-server child process per task
// (and one per thread listing), spoken to in JSON objects, one per line, over
// its standard input and output. Lives on the main thread.
class CodexTaskCoordinator final : public QObject {
public:
    // Receives the progress of a handed-off record: waiting, completed or failed.
    using ProgressCallback = std::function<QCoro::Task<void>(QString recordID, TaskProgress progress)>;
    // Told that a session with a thread has ended, so that the thread can be
    // brought up in the Codex desktop application.
    using ThreadReleasedCallback = std::function<void(QString threadID, QString recordID)>;
    // Told, just before the waiting progress, that a task is left to the user
    // because its agent kept ending turns without an outcome; carries the
    // agent's last message (empty when it wrote none).
    using AgentMessageCallback = std::function<void(QString recordID, QString lastAgentMessage)>;

    // The user-defaults key of the record → thread map.
    static const QString associationsKey; // "orlin.codexTaskThreadAssociations"

    // A line longer than this without its line feed is dropped whole rather
    // than buffered without end.
    static constexpr qsizetype defaultMaxLineLength = 64 * 1024 * 1024;
    // How long a request waits for its answer before the hand-off fails.
    static constexpr std::chrono::milliseconds defaultRequestTimeout{60000};
    // Turns started by the coordinator itself after turns that ended without
    // an outcome; after these the task waits for the user.
    static constexpr int maximumContinuations = 3;

    class PendingRequest;

    // One app-server child process and the state of the conversation on it.
    struct Session {
        Session(QString pageID, bool reportsProgress) : pageID(std::move(pageID)), reportsProgress(reportsProgress) {}
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        QString pageID;
        QProcess* process = nullptr; // owned; handed off to end on its own when the session lets go
        QByteArray buffer;
        qint64 nextRequestID = 1;
        std::map<qint64, std::shared_ptr<PendingRequest>> pending;
        bool reachedTerminalState = false;
        std::optional<AgentTaskOutcome> declaredOutcome;
        // The text of the newest agent message, whatever it declared.
        QString lastAgentMessage;
        int continuations = 0;
        bool awaitingTurnCompletion = false;
        bool reportsProgress = false;

        // Whether the read callback is installed: output is read and the end of
        // the output is noticed only while it is.
        bool reading = false;
        bool discardingLongLine = false;
        std::vector<QMetaObject::Connection> connections;
    };

    CodexTaskCoordinator(std::shared_ptr<UserDefaults> defaults,
                         CodexExecutableLocator::SearchRoots roots = CodexExecutableLocator::SearchRoots::defaults(),
                         QObject* parent = nullptr);
    ~CodexTaskCoordinator() override;

    ProgressCallback onProgress;
    ThreadReleasedCallback onThreadReleased;
    AgentMessageCallback onContinuationsExhausted;

    // Starts a thread for the record in the workspace folder, names it, sends
    // the hand-off prompt and returns the thread's identifier. The outcome
    // arrives later through onProgress.
    QCoro::Task<QString> start(NotionListItem item, QString instruction, QString workspacePath,
                               QStringList attachmentPaths);
    // Withdraws the record's hand-off while start() still waits for the
    // server: its app server is ended, no thread is remembered, and start()
    // fails with cancelled at once. False when no start of the record runs.
    bool cancelStart(const QString& recordID);
    // The working folders of the user's Codex threads, page after page.
    QCoro::Task<QStringList> discoverThreadProjectPaths();
    std::map<QString, QString> threadAssociations() const;
    // Whether threadAssociations() holds the record, without making that map.
    bool hasSavedThreadID(const QString& recordID) const;
    void removeSavedThreadID(const QString& recordID);
    bool isAvailable() const;

    // ---- the app-server client ----
    // Returns once the child runs; the launch is awaited, never blocked on.
    QCoro::Task<std::shared_ptr<Session>> openSession(QString pageID, bool reportsProgress);
    // Returns the response's result as JSON bytes; fails with protocolFailure
    // for an error reply or no reply within the request time-out, and with
    // couldNotStart when the session ends first.
    QCoro::Task<QByteArray> request(QString method, QJsonObject params, std::shared_ptr<Session> session);
    void notify(const QString& method, const std::optional<QJsonObject>& params, Session& session);
    void receive(const QByteArray& bytes, const std::shared_ptr<Session>& session);
    void handle(const QByteArray& line, const std::shared_ptr<Session>& session);

    // Tests lower the line limit to show what happens beyond it.
    void setMaxLineLength(qsizetype bytes) { maxLineLength_ = bytes; }
    // How long a released thread waits before it is handed to onThreadReleased.
    void setReleaseDelay(std::chrono::milliseconds delay) { releaseDelay_ = delay; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

    const std::map<QString, std::shared_ptr<Session>>& sessionsByThreadID() const { return sessionsByThreadID_; }
    std::size_t startingSessionCount() const { return startingSessions_.size(); }

    // The input items of "turn/start": the prompt, then each attachment as a
    // local image or a mention.
    static QJsonArray turnInput(const QString& prompt, const QStringList& attachmentPaths);

private:
    void save(const QString& threadID, const QString& recordID);
    QCoro::Task<void> startTurn(QString threadID, QString prompt, QStringList attachmentPaths,
                                std::shared_ptr<Session> session);
    void finishTurn(const QString& status, const std::optional<QString>& threadID, const std::shared_ptr<Session>& session);
    void endSession(const std::shared_ptr<Session>& session, TaskProgress progress, bool fromNotification);
    void continueTask(const QString& threadID, const std::shared_ptr<Session>& session);
    void finishUnexpectedly(const std::shared_ptr<Session>& session);
    void stop(const std::shared_ptr<Session>& session);
    void giveUp(const std::shared_ptr<Session>& session);
    void emitProgress(TaskProgress progress, const QString& recordID);
    static QCoro::Task<void> runContinuation(QPointer<CodexTaskCoordinator> self, QString threadID,
                                             std::shared_ptr<Session> session);

    void removeReadCallback(Session& session);
    void failPending(Session& session);
    void write(Session& session, const QJsonObject& message);
    void onReadable(const std::shared_ptr<Session>& session);
    void onOutputEnded(const std::shared_ptr<Session>& session);

    std::shared_ptr<UserDefaults> defaults_;
    CodexExecutableLocator::SearchRoots roots_;
    std::map<QString, std::shared_ptr<Session>> sessionsByThreadID_;
    std::map<const Session*, std::shared_ptr<Session>> startingSessions_;
    // The records whose start() runs, and those of them withdrawn.
    std::map<QString, std::weak_ptr<Session>> handOffs_;
    std::set<QString> cancelledHandOffs_;
    qsizetype maxLineLength_ = defaultMaxLineLength;
    std::chrono::milliseconds releaseDelay_{250};
    std::chrono::milliseconds requestTimeout_ = defaultRequestTimeout;
};

// The Codex provider as the AI provider service sees it.
class CodexAIProviderAdapter final : public AIProviderAdapter {
public:
    CodexAIProviderAdapter(AIProviderKind kind, QPointer<CodexTaskCoordinator> coordinator)
        : kind_(kind), coordinator_(std::move(coordinator))
    {
    }

    AIProviderKind kind() const override { return kind_; }
    QCoro::Task<AIProviderAvailability> availability() override;
    QCoro::Task<AITaskResult> start(AITaskRequest request) override;
    QCoro::Task<void> removeLocalAuthorization() override;

private:
    AIProviderKind kind_;
    QPointer<CodexTaskCoordinator> coordinator_;
};

} // namespace tt
