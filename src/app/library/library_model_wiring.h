#pragma once

#include "core/models/account.h"
#include "core/models/ai_task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <set>

namespace tt {

class AppModel;
class LibraryView;

// Connects the parts of the library window that work on the application
// model directly: the task table's agent buttons and due-date editors, the
// model's status line, what a deletion does to Notion pages, and the
// reopening of agent conversations. Lives as a child of the view.
class LibraryModelWiring final : public QObject {
    Q_OBJECT
public:
    LibraryModelWiring(AppModel& model, LibraryView& view);

private:
    void modelChanged();

    // What the agent cells were last drawn from.
    struct Shown {
        std::vector<AIProviderKind> providers;
        std::map<AIProviderKind, QString> workspacePaths;
        std::map<AIProviderKind, AIProviderAvailability> availability;
        std::set<QString> asking;
        std::map<AIProviderKind, std::set<QString>> working;
        quint64 conversations = 0;
        std::map<AIProviderKind, QString> reachNames;
        bool operator==(const Shown&) const = default;
    };

    QPointer<AppModel> model_;
    LibraryView& view_;
    std::optional<Shown> shown_;
};

} // namespace tt
