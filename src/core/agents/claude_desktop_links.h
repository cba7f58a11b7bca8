#pragma once

#include "core/models/ai_task.h"
#include "core/base/error.h"
#include "core/url/url.h"

#include <QString>
#include <functional>
#include <optional>

namespace tt {

class ClaudeWorkspace;

// The errors of a hand-off to Claude Desktop, each with its fixed text.
class ClaudeCoworkError final : public Error {
public:
    enum class Case { workspaceUnavailable, desktopNotInstalled, couldNotOpen, couldNotOpenCode, promptTooLong, couldNotRestart };

    static ClaudeCoworkError workspaceUnavailable(QString path) { return {Case::workspaceUnavailable, std::move(path)}; }
    static ClaudeCoworkError desktopNotInstalled() { return {Case::desktopNotInstalled, {}}; }
    static ClaudeCoworkError couldNotOpen() { return {Case::couldNotOpen, {}}; }
    static ClaudeCoworkError couldNotOpenCode() { return {Case::couldNotOpenCode, {}}; }
    static ClaudeCoworkError promptTooLong() { return {Case::promptTooLong, {}}; }
    static ClaudeCoworkError couldNotRestart() { return {Case::couldNotRestart, {}}; }

    Case errorCase() const { return case_; }
    // The folder of workspaceUnavailable; empty for the other cases.
    const QString& path() const { return path_; }

    QString errorDescription() const override;

    bool operator==(const ClaudeCoworkError& other) const { return case_ == other.case_ && path_ == other.path_; }

private:
    ClaudeCoworkError(Case c, QString path) : case_(c), path_(std::move(path)) {}

    Case case_;
    QString path_;
};

// The new-task links that open Claude Desktop with a hand-off prompt filled
// in, and the look-up of the installed application.
class ClaudeCoworkHandoff {
public:
    ClaudeCoworkHandoff() = delete;

    static constexpr char bundleIdentifier[] = "com.anthropic.claudefordesktop";
    static constexpr qsizetype promptLimit = 14000; // UTF-16 code units
    static constexpr char coworkAgentName[] = "Claude Cowork";
    static constexpr char codeAgentName[] = "Claude Code";

    // Builds the hand-off prompt of a request for the named agent.
    using PromptBuilder = std::function<QString(const AITaskRequest&, const QString& agentName)>;

    // Claude Desktop's installed application, asked afresh on every call.
    static std::optional<QString> applicationURL(ClaudeWorkspace& workspace);

    // claude://cowork/new?q=…[&folder=…][&file=…]…; throws ClaudeCoworkError
    // (promptTooLong, couldNotOpen).
    static Url url(const AITaskRequest& request, const PromptBuilder& prompt);
    // claude://code/new?q=…[&folder=…]; throws ClaudeCoworkError
    // (promptTooLong, couldNotOpenCode).
    static Url desktopCodeURL(const AITaskRequest& request, const PromptBuilder& prompt);
};

} // namespace tt
