#include "app/library/library_binding.h"

#include "app/library/agents/ask_agent_view.h"
#include "app/library/common/library_formatting.h"
#include "app/library/library_model_wiring.h"
#include "app/library/library_view.h"
#include "app/library/sheets/edit_details_view.h"
#include "app/library/sheets/manual_entry_view.h"
#include "app/model/app_model.h"
#include "core/async/detached_task.h"
#include "core/services/interfaces/date_providing.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <utility>

namespace tt {

namespace {

QSet<QString> toSet(const std::set<QString>& values)
{
    return QSet<QString>(values.begin(), values.end());
}

QStringList filePaths(const std::vector<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        paths.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    return paths;
}

// The application each record came from, by row identifier: looked up for
// the rows drawn, when they are drawn. Worked out for every record at once,
// a large account's names would cost a pass over all its records at each
// change of one of them.
class SourceApplicationIndex {
public:
    explicit SourceApplicationIndex(CloudRecordList records) : records_(std::move(records)) {}

    QString find(const QString& rowID)
    {
        if (const auto known = names_.constFind(rowID); known != names_.cend())
            return *known;
        const QUuid id = QUuid::fromString(rowID);
        const quint64 key = CloudRecordList::keyOf(id);
        QString name;
        // The keys sit in the order itself: the records are not read.
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (records_.keyAt(i) == key && records_[i].record.id == id) {
                name = knownApplicationName(records_[i].record.source);
                break;
            }
        }
        names_.insert(rowID, name);
        return name;
    }

private:
    CloudRecordList records_;
    QHash<QString, QString> names_;
};

// Starts a model operation whose result the view does not wait for.
template <typename T>
void run(QObject*, QCoro::Task<T> task)
{
    runDetached(std::move(task));
}

} // namespace

LibraryBinding::LibraryBinding(AppModel& model, LibraryView& view) : QObject(&view), model_(model), view_(view)
{
    // Everything the window shows but the settings.
    for (auto aspect : {&AppModel::recordsChanged, &AppModel::sessionChanged, &AppModel::syncStatusChanged,
                        &AppModel::activityChanged})
        connect(&model_, aspect, this, &LibraryBinding::modelChanged);
    AppModel* m = &model_;
    connect(&view_, &LibraryView::syncRequested, this, [this, m] { run(this, m->syncNow()); });
    connect(&view_, &LibraryView::resolveConflictRequested, this,
            [this, m](const SynchronizationConflict& conflict, bool keepLocal) {
                run(this, m->resolveConflict(conflict, keepLocal));
            });
    connect(&view_, &LibraryView::deleteRequested, this,
            [this, m](const NotionListItem& item) { run(this, m->deleteItem(item)); });
    connect(&view_, &LibraryView::completionToggleRequested, this,
            [this, m](const NotionListItem& item, bool isDone) { run(this, m->setDone(item, isDone)); });
    connect(&view_, &LibraryView::priorityChangeRequested, this,
            [this, m](const NotionListItem& item, TaskPriority priority) {
                run(this, m->updateTaskPriority(item, priority));
            });
    connect(&view_, &LibraryView::labelsChangeRequested, this,
            [this, m](const NotionListItem& item, const std::vector<RecordLabel>& labels) {
                run(this, m->updateLabels(item, labels));
            });
    connect(&view_, &LibraryView::rowsWanted, this, &LibraryBinding::modelChanged);
    // The source names it was given (worked out for every record) go with
    // the rows, not at the model's next change.
    connect(&view_, &LibraryView::rowsReleased, this, &LibraryBinding::modelChanged);
    connect(&view_, &LibraryView::showingNewEntryChanged, this, &LibraryBinding::showNewEntry);
    connect(&view_, &LibraryView::editingItemChanged, this, &LibraryBinding::showEditor);
    connect(&view_, &LibraryView::agentLaunchSelectionChanged, this, &LibraryBinding::showHandOff);
    // The cells' agent buttons and due-date editors, the status line and
    // the deletion texts follow the model through their own wiring.
    new LibraryModelWiring(model_, view_);
    // Due dates are judged on the clock the model dates its records by.
    view_.setClock([clock = model_.dateProvider()] { return clock->now(); }, UserCalendar::system());
    modelChanged();
}

LibraryBinding::~LibraryBinding() = default;

LibraryView* LibraryBinding::makeBoundView(AppModel& model, LibraryEnvironment environment, QWidget* parent)
{
    auto* view = new LibraryView(std::move(environment), parent);
    new LibraryBinding(model, *view);
    return view;
}

void LibraryBinding::modelChanged()
{
    // Each input of the view (whose setters redraw) is passed on only when
    // it changed.
    auto changed = [](auto& shown, const auto& current) {
        if (shown == current)
            return false;
        shown = current;
        return true;
    };
    // A closed view asks for no rows: they are made when asked, and a large
    // account's would be made for nobody.
    if (view_.isReleased()) {
        shown_.tasks.reset();
        shown_.bookmarks.reset();
    } else {
        if (SharedList<NotionListItem> tasks = model_.notionTasks(); changed(shown_.tasks, tasks.revision()))
            view_.setTasks(std::move(tasks));
        if (SharedList<NotionListItem> bookmarks = model_.notionBookmarks();
            changed(shown_.bookmarks, bookmarks.revision()))
            view_.setBookmarks(std::move(bookmarks));
    }
    if (view_.isReleased()) {
        // Its names are worked out from the records it holds until then.
        if (std::exchange(shown_.records, std::nullopt))
            view_.setSourceApplicationLookup({});
    } else if (const CloudRecordList& records = model_.cloudRecords(); changed(shown_.records, records.revision())) {
        // Rows carry only a record's link; the application it was captured
        // from is read from the record itself.
        auto names = std::make_shared<SourceApplicationIndex>(records);
        view_.setSourceApplicationLookup([names](const NotionListItem& item) { return names->find(item.id); });
    }
    if (changed(shown_.loading, model_.isLibraryLoading()))
        view_.setLibraryLoading(*shown_.loading);
    if (changed(shown_.syncing, model_.isCloudSyncing()))
        view_.setCloudSyncing(*shown_.syncing);
    if (changed(shown_.synced, std::tuple(model_.isSyncedToCloud(), model_.cloudStatusTitle(), model_.cloudStatusDetail())))
        view_.setSyncedToCloud(std::get<0>(*shown_.synced), std::get<1>(*shown_.synced), std::get<2>(*shown_.synced));
    if (changed(shown_.conflicts, model_.syncConflicts()))
        view_.setSyncConflicts(*shown_.conflicts);
    if (changed(shown_.completing, model_.completingItemIDs()))
        view_.setCompletingItemIDs(toSet(*shown_.completing));
    if (changed(shown_.updating, model_.updatingTaskFieldKeys()))
        view_.setUpdatingTaskFieldKeys(toSet(*shown_.updating));
    if (changed(shown_.deleting, model_.deletingItemIDs()))
        view_.setDeletingItemIDs(toSet(*shown_.deleting));
    if (newEntryView_)
        newEntryView_->setBusy(model_.isBusy());
    if (editView_)
        editView_->setBusy(model_.updatingTaskFieldKeys().count(editingID_ + QStringLiteral(":details")) > 0);
    if (handOffDialog_) {
        handOffDialog_->setWorkspaceFolders(model_.workspaceFolders());
        handOffDialog_->setLoadingWorkspaceFolders(model_.isLoadingWorkspaceFolders());
        handOffDialog_->setHandingOffTaskIDs(model_.handingOffTaskIDs());
    }
}

QDialog* LibraryBinding::sheet(QWidget* content, const QString& title)
{
    auto* dialog = new QDialog(view_.window());
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(dialog);
    layout->addWidget(content);
    // A plain Return in a field must not press the first button (Cancel)
    // and throw away what was typed: the sheets save with Ctrl+Return.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        button->setAutoDefault(false);
    return dialog;
}

void LibraryBinding::showNewEntry(bool showing, CaptureType type)
{
    if (!showing) {
        if (newEntrySheet_)
            newEntrySheet_->close();
        return;
    }
    if (newEntrySheet_)
        return;
    AppModel* m = &model_;
    QPointer<LibraryBinding> self(this);
    ManualEntryView::Actions actions;
    actions.create = [m](CaptureDraft draft, std::vector<QUrl> files) {
        return m->createManual(std::move(draft), filePaths(files));
    };
    actions.dismiss = [self] {
        if (self && self->newEntrySheet_)
            self->newEntrySheet_->close();
    };
    actions.statusMessage = [m] { return m->statusMessage(); };
    newEntryView_ = new ManualEntryView(type, std::move(actions), model_.dateProvider()->now());
    newEntryView_->setBusy(model_.isBusy());
    newEntrySheet_ = sheet(newEntryView_, type == CaptureType::bookmark ? tr("New Bookmark") : tr("New Task"));
    connect(newEntrySheet_, &QObject::destroyed, this, [this] {
        newEntryView_ = nullptr;
        view_.setShowingNewEntry(false);
    });
    newEntrySheet_->open();
}

void LibraryBinding::showEditor(const std::optional<NotionListItem>& item)
{
    if (!item) {
        if (editSheet_)
            editSheet_->close();
        return;
    }
    if (editSheet_)
        return;
    AppModel* m = &model_;
    QPointer<LibraryBinding> self(this);
    EditDetailsView::Actions actions;
    std::vector<QUrl> stored;
    if (item->type == CaptureType::task) {
        for (const QString& path : model_.taskAttachments(item->id))
            stored.push_back(QUrl::fromLocalFile(path));
    }
    actions.save = [m, stored](NotionListItem edited, RecordDetailsUpdate details, std::vector<QUrl> files) {
        // Files left as they were are not copied onto themselves.
        std::optional<QStringList> attachments;
        if (edited.type == CaptureType::task && files != stored)
            attachments = filePaths(files);
        return m->updateDetails(std::move(edited), std::move(details), std::move(attachments));
    };
    actions.statusMessage = [m] { return m->statusMessage(); };
    actions.dismiss = [self] {
        if (self && self->editSheet_)
            self->editSheet_->close();
    };
    editingID_ = item->id;
    editView_ = new EditDetailsView(*item, stored, std::move(actions), model_.dateProvider()->now());
    editSheet_ = sheet(editView_, item->type == CaptureType::bookmark ? tr("Edit Bookmark") : tr("Edit Task"));
    connect(editSheet_, &QObject::destroyed, this, [this] {
        editView_ = nullptr;
        view_.setEditingItem(std::nullopt);
    });
    editSheet_->open();
}

void LibraryBinding::showHandOff(const std::optional<AgentLaunchSelection>& selection)
{
    if (!selection) {
        if (handOffDialog_)
            handOffDialog_->close();
        return;
    }
    if (handOffDialog_)
        return;
    AppModel* m = &model_;
    AskAgentActions actions;
    actions.loadWorkspaceFolders = [m](AIProviderKind provider) { return m->loadWorkspaceFolders(provider); };
    actions.includeWorkspaceFolder = [m](QString path, AIProviderKind provider) { m->includeWorkspaceFolder(path, provider); };
    actions.askAI = [m](NotionListItem item, AIProviderKind provider, QString instruction, QString workspace,
                        QString startChoice) {
        return m->askAI(std::move(item), provider, std::move(instruction), std::move(workspace),
                        std::move(startChoice));
    };
    actions.statusMessage = [m] { return m->statusMessage(); };
    const AIProviderKind provider = selection->provider;
    actions.presentation = [m, provider] { return m->agentPresentation(provider); };
    actions.cancelAskAI = [m](QString itemID) { m->cancelAskAI(itemID); };
    handOffDialog_ = new AskAgentView(selection->item, selection->provider, model_.workspacePath(selection->provider),
                                      model_.agentStartChoice(selection->provider), std::move(actions),
                                      view_.window());
    handOffDialog_->setAttribute(Qt::WA_DeleteOnClose);
    handOffDialog_->setWindowModality(Qt::WindowModal);
    modelChanged();
    connect(handOffDialog_, &QObject::destroyed, this, [this] { view_.setAgentLaunchSelection(std::nullopt); });
    handOffDialog_->open();
}

} // namespace tt
