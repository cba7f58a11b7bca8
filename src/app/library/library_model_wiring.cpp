/*
 * Pushes the model's agent state, status message and connection flag into the view, and carries
 * due-date saves and conversation requests back to the model. One refresh method does all the
 * pushing: it runs once on construction, then on each model change and whenever the view wants
 * rows.
 */
#include "app/library/library_model_wiring.h"

#include "app/library/library_view.h"
#include "app/model/app_model.h"

namespace tt {

LibraryModelWiring::LibraryModelWiring(AppModel& model, LibraryView& view)
    : QObject(&view), model_(&model), view_(view)
{
    // The view keeps this callback, so it holds its own guarded pointer; once the model is gone, a
    // save reports false.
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
    for (const AIProviderKind provider : state.providers) {
        state.workspacePaths[provider] = model_->workspacePath(provider);
        // Only providers with a reach name get an entry, so a missing key means there is none.
        if (QString reach = model_->agentPresentation(provider).reachName; !reach.isEmpty())
            state.reachNames[provider] = std::move(reach);
    }
    state.aiProviderAvailability = model_->aiProviderAvailability();
    state.handingOffTaskIDs = model_->handingOffTaskIDs();
    state.workingTaskIDs = model_->agentWorkingTaskIDs();
    // Whether a task has a conversation is asked only for the rows the
    // table draws: a large account's every task would be looked up on each
    // change of the model. The cells are drawn again when the links change.
    Shown shown{state.providers,      state.workspacePaths, state.aiProviderAvailability,
                state.handingOffTaskIDs, state.workingTaskIDs, model_->agentConversationRevision(),
                state.reachNames};
    // Nothing is recorded on the first call, so the state is always sent then. The conversation
    // lookup is a callback and cannot be compared; the conversation revision stands in for it, and
    // without it new links would not reach the cells.
    if (!shown_ || !(*shown_ == shown)) {
        shown_ = std::move(shown);
        QPointer<AppModel> model = model_;
        state.hasAgentConversation = [model](const NotionListItem& item, AIProviderKind provider) {
            return model && model->agentConversation(item, provider).has_value();
        };
        view_.setAgentButtonState(std::move(state));
    }
    view_.setStatusMessage(model_->statusMessage());
    // Connected takes both a token and chosen destinations; either alone is not enough.
    view_.setNotionConnected(model_->hasToken() && model_->destinations().has_value());
}

} // namespace tt
