#include "app/library/library_model_wiring.h"

#include "app/library/library_view.h"
#include "app/model/app_model.h"
#include "core/base/enum_traits.h"

#include <QSet>
#include <memory>

namespace tt {

LibraryModelWiring::LibraryModelWiring(AppModel& model, LibraryView& view)
    : QObject(&view), model_(&model), view_(view)
{
    QPointer<AppModel> guarded(&model);
    view_.setDueDateSaver([guarded](NotionListItem item, std::optional<QDateTime> dueDate) -> QCoro::Task<bool> {
        if (!guarded)
            co_return false;
        co_return co_await guarded->updateTaskDueDate(std::move(item), std::move(dueDate));
    });
    connect(&view_, &LibraryView::openAgentConversationRequested, this,
            [this](const NotionListItem& item, AIProviderKind provider) {
                if (!model_)
                    return;
                if (const auto conversation = model_->agentConversation(item, provider))
                    model_->openAgentConversation(*conversation);
            });
    connect(&model, &AppModel::changed, this, &LibraryModelWiring::modelChanged);
    connect(&view_, &LibraryView::rowsWanted, this, &LibraryModelWiring::modelChanged);
    modelChanged();
}

void LibraryModelWiring::modelChanged()
{
    if (!model_)
        return;
    AgentButtonState state;
    state.providers = model_->agentProviderKinds();
    for (const AIProviderKind provider : state.providers)
        state.workspacePaths[provider] = model_->workspacePath(provider);
    state.aiProviderAvailability = model_->aiProviderAvailability();
    state.claudeRoute = model_->claudeRoute();
    state.handingOffTaskIDs = model_->handingOffTaskIDs();
    state.workingTaskIDs = model_->agentWorkingTaskIDs();
    // The conversations are looked up once here, so that the cells are
    // redrawn only when something they show has changed.
    auto conversations = std::make_shared<QSet<QString>>();
    // A closed view shows no rows (they are looked up again when it shows).
    const SharedList<NotionListItem> tasks = view_.isReleased() ? SharedList<NotionListItem>() : model_->notionTasks();
    for (const NotionListItem& task : tasks) {
        for (const AIProviderKind provider : state.providers) {
            if (model_->agentConversation(task, provider))
                conversations->insert(task.id + QLatin1Char('-') + rawValue(provider));
        }
    }
    Shown shown{state.providers,         state.workspacePaths, state.aiProviderAvailability, state.handingOffTaskIDs,
                state.workingTaskIDs,    *conversations,       state.claudeRoute};
    if (!shown_ || !(*shown_ == shown)) {
        shown_ = std::move(shown);
        state.hasAgentConversation = [conversations](const NotionListItem& item, AIProviderKind provider) {
            return conversations->contains(item.id + QLatin1Char('-') + rawValue(provider));
        };
        view_.setAgentButtonState(std::move(state));
    }
    view_.setStatusMessage(model_->statusMessage());
    view_.setNotionConnected(model_->hasToken() && model_->destinations().has_value());
}

} // namespace tt
