#pragma once

#include "core/agents/agent_terminal.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tt::test {

// Stands in for the desktop's terminal: knows a fixed set of programs,
// records what it is asked to run and where, and fails as told.
class RecordingAgentTerminal final : public AgentTerminal {
public:
    struct Run {
        QString program;
        QStringList arguments;
        QString folder;
    };

    QHash<QString, QString> programs; // name → path
    std::optional<AgentTerminalError> failure;
    std::vector<Run> runs;

    std::optional<QString> findProgram(const QString& name) const override
    {
        const auto found = programs.constFind(name);
        return found == programs.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }

    void run(const QString& program, const QStringList& arguments, const QString& folder) override
    {
        if (failure)
            throw *failure;
        runs.push_back({program, arguments, folder});
    }
};

} // namespace tt::test
