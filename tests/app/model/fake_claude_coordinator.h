/*
 * Stands in for the Claude hand-off in model tests, with no real Claude behind it. A test fills
 * the public fields with the answers it wants, lets the model call the interface, then reads back
 * the recorded starts, counters and removed keys. Both start() overloads end in the one that takes
 * a destination, which records the request, waits at the gate if there is one, and returns the
 * scripted result. The hooks the model hands over are kept in public fields, so a test can call
 * them itself.
 */
#pragma once

#include "app/model/agent_providers/claude/claude_coordinating.h"
#include "support/gate.h"

#include <QSet>

namespace tt::test {

// The Claude hand-off, scripted: answers what the test set and records what
// the model asked.
class FakeClaudeCoordinator final : public ClaudeCoordinating {
public:
    AITaskResult nextResult = AITaskResult::started(QStringLiteral("claude-session"));
    bool submitted = false;
    // Not owned. Null lets start() finish without waiting; a gate set here must outlive the start
    // it holds.
    Gate* startGate = nullptr;
    // Filled before the wait at the gate, so a test can see a start that is still held.
    std::vector<std::pair<AITaskRequest, ClaudeDestination>> starts;
    QSet<QString> desktopCode;
    QSet<QString> cowork;
    QSet<QString> removed;
    bool opens = false;
    // Saved sessions by key. An entry counts as a session when its inner map has both "sessionID"
    // and "workspacePath".
    std::map<QString, std::map<QString, QString>> legacy;
    // Counts captureDesktopCodeConversations(); captureConversations() is counted in `recoveries`.
    int captures = 0;
    int recoveries = 0;
    std::function<void()> onConversationChanged;
    ProgressHook onProgress;

    void setHooks(std::function<void()> changed, ProgressHook progress) override
    {
        onConversationChanged = std::move(changed);
        onProgress = std::move(progress);
    }
    AIProviderKind kind() const override { return AIProviderKind::claude; }
    AIProviderAvailability availabilityAnswer = AIProviderAvailability::available();
    QCoro::Task<AIProviderAvailability> availability() override { co_return AIProviderAvailability(availabilityAnswer); }
    QCoro::Task<AITaskResult> start(AITaskRequest request) override
    {
        // Recorded by the other overload, so a start without a destination appears once in
        // `starts`, as desktopCode.
        co_return co_await start(std::move(request), ClaudeDestination::desktopCode);
    }
    QCoro::Task<void> removeLocalAuthorization() override { co_return; }
    QCoro::Task<AITaskResult> start(AITaskRequest request, ClaudeDestination destination) override
    {
        starts.emplace_back(request, destination);
        if (startGate)
            co_await startGate->wait();
        // Read after the gate opens, so a test may still change the answer while the start is
        // held.
        co_return AITaskResult(nextResult);
    }
    bool lastHandoffAutomaticallySubmitted() const override { return submitted; }
    // The user kept Claude running without its pages' accessibility.
    bool withoutAccessibility = false;
    bool lastHandoffWithoutAccessibility() const override { return withoutAccessibility; }
    // How Claude is reached: "app", "terminal" or empty.
    QString route;
    QString codeRoute() const override { return route; }
    QCoro::Task<std::vector<WorkspaceFolderOption>> availableProjects(QString defaultPath) override
    {
        co_return WorkspaceFolderCatalog::options(defaultPath, {});
    }
    QCoro::Task<void> captureDesktopCodeConversations(QStringList) override
    {
        ++captures;
        co_return;
    }
    QCoro::Task<void> captureConversations(QStringList) override
    {
        ++recoveries;
        co_return;
    }
    QCoro::Task<bool> openDesktopCodeConversation(QString) override { co_return bool(opens); }
    QCoro::Task<bool> openCoworkConversation(QString) override { co_return bool(opens); }
    std::optional<ClaudeCodeSessionReference> savedSession(const QString& key) override
    {
        // With just a "sessionID" under the key the answer is nullopt, the same as for an unknown
        // key. Past this check both at() calls below find their entry.
        const auto found = legacy.find(key);
        if (found == legacy.end() || !found->second.contains(QStringLiteral("sessionID")) ||
            !found->second.contains(QStringLiteral("workspacePath")))
            return std::nullopt;
        return ClaudeCodeSessionReference{found->second.at(QStringLiteral("sessionID")),
                                      found->second.at(QStringLiteral("workspacePath"))};
    }
    // Claude Code was started in a terminal, and follows these sessions.
    bool codeInTerminal = false;
    QSet<QString> following;
    bool lastCodeHandoffInTerminal() const override { return codeInTerminal; }
    bool isFollowingSession(const QString& key) override { return following.contains(key); }
    bool hasDesktopCodeHandoff(const QString& key) override
    {
        // Counted here and in hasCoworkHandoff(), so asking both about one task adds two. The
        // other queries leave the counter alone.
        ++conversationLookups;
        return desktopCode.contains(key);
    }
    bool hasCoworkHandoff(const QString& key) override
    {
        ++conversationLookups;
        return cowork.contains(key);
    }
    // Any entry in `legacy` makes this true, even an incomplete one for which savedSession()
    // returns nothing. Desktop Code hand-offs do not count.
    bool hasSavedSessionOrCoworkHandoff() override { return !legacy.empty() || !cowork.isEmpty(); }
    // How often the model asked whether a task has a conversation.
    int conversationLookups = 0;
    // Notes the key and leaves `legacy` as it is, so savedSession() still answers for a removed
    // key.
    void removeSavedSession(const QString& key) override { removed.insert(key); }
};

} // namespace tt::test
