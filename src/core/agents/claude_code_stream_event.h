#pragma once

#include "core/models/capture.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

namespace tt {

// The final result line of a Claude Code run.
struct ClaudeCodeRunResult {
    bool isError = false;
    std::optional<QString> subtype;
    std::optional<QString> text;

    // The task progress the result stands for: failed for errors and for
    // any outcome other than "success"; for success, what the status marker
    // at the end of the text declares, waiting when there is none.
    TaskProgress progress() const;

    bool operator==(const ClaudeCodeRunResult&) const = default;
};

// One line of a Claude Code event stream that matters for a task: the
// start of a run (naming its session) or its final result.
class ClaudeCodeStreamEvent {
public:
    struct Initialized {
        QString sessionID;
        bool operator==(const Initialized&) const = default;
    };

    static ClaudeCodeStreamEvent initialized(QString sessionID) { return ClaudeCodeStreamEvent(Initialized{std::move(sessionID)}); }
    static ClaudeCodeStreamEvent result(ClaudeCodeRunResult result) { return ClaudeCodeStreamEvent(std::move(result)); }

    // Nothing for a line that does not decode or is of no interest.
    static std::optional<ClaudeCodeStreamEvent> parse(const QByteArray& line);

    bool isInitialized() const { return std::holds_alternative<Initialized>(value_); }
    bool isResult() const { return std::holds_alternative<ClaudeCodeRunResult>(value_); }
    // Meaningful only for the matching case.
    QString sessionID() const { return isInitialized() ? std::get<Initialized>(value_).sessionID : QString(); }
    ClaudeCodeRunResult runResult() const { return isResult() ? std::get<ClaudeCodeRunResult>(value_) : ClaudeCodeRunResult{}; }

    bool operator==(const ClaudeCodeStreamEvent&) const = default;

private:
    explicit ClaudeCodeStreamEvent(std::variant<Initialized, ClaudeCodeRunResult> value) : value_(std::move(value)) {}

    std::variant<Initialized, ClaudeCodeRunResult> value_;
};

} // namespace tt
