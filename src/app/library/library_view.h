#pragma once

#include "app/library/agents/agent_buttons.h"
#include "app/library/common/library_state.h"
#include "app/library/sheets/task_due_date_editor.h"
#include "app/model/shared_list.h"
#include "app/widgets/close_hook.h"
#include "core/models/due_date_urgency.h"
#include "core/models/library_items.h"
#include "core/models/sync_state.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tt {

class GivingWayArea;
class LibraryTableView;
class SymbolView;

// What the library view takes from the program instead of making it: the
// composition root hands the program's link opener and a maker of the focus
// timer card over its clock and sound output. Left empty (a view tested on
// its own), a source link opens nothing and the timer's row stays empty.
struct LibraryEnvironment {
    std::function<void(const QString& url)> openURL;
    // Makes the card for the row under the header, parented to `parent`.
    std::function<QWidget*(QWidget* parent)> focusTimer;
};

// The library window's content while a user is signed in: header, focus
// timer slot, tabs with filters and search, conflict banner, the table of
// the shown tab (or an empty state) and the sync footer.
//
// It keeps no records: the application's lists and flags come in through
// the setters, and every action on records or synchronisation goes out as
// a signal for the application model to run. Sheets belong to their own
// windows; this view only keeps the state that opens them and reports it.
class LibraryView : public QWidget {
    Q_OBJECT

public:
    explicit LibraryView(LibraryEnvironment environment = {}, QWidget* parent = nullptr);
    ~LibraryView() override;

    // Inputs from the application model. The lists are kept as shared, not
    // copied. While the view is hidden (its window closed) the tables let
    // their rows go and are filled again when it shows.
    void setTasks(SharedList<NotionListItem> tasks);
    void setBookmarks(SharedList<NotionListItem> bookmarks);
    void setLibraryLoading(bool loading);
    void setCloudSyncing(bool syncing);
    // `detail`: what waits, shown when the pointer or a screen reader asks.
    void setSyncedToCloud(bool synced, const QString& statusTitle, const QString& detail = {});
    void setSyncConflicts(std::vector<SynchronizationConflict> conflicts);
    void setCompletingItemIDs(QSet<QString> ids);
    void setUpdatingTaskFieldKeys(QSet<QString> keys);
    void setDeletingItemIDs(QSet<QString> ids);
    // By row identifier, the application each record came from (see
    // LibraryTableModel::setSourceApplications).
    void setSourceApplications(const QHash<QString, QString>& names);
    void setSourceApplicationLookup(const std::function<QString(const NotionListItem&)>& lookup);
    // Replaces the focus timer on its own row under the header (the
    // environment's, made at construction).
    void setFocusTimer(QWidget* timer);
    // The clock and calendar that due-date urgency is judged by.
    void setClock(std::function<QDateTime()> now, UserCalendar calendar);
    // How a source link is opened, in place of the environment's.
    void setURLOpener(std::function<void(const QString&)> opener);
    // What the task table's Agent column is drawn from.
    void setAgentButtonState(AgentButtonState state);
    // How the task table's Due Date cells store a date.
    void setDueDateSaver(TaskDueDateEditor::SaveDueDate save);
    // The model's status line: every operation's outcome and failure.
    void setStatusMessage(std::optional<QString> message);
    // Whether deleting a record also moves its Notion page to Notion's trash.
    void setNotionConnected(bool connected);

    const LibraryState& state() const { return state_; }

    // The view-state changes the controls make, also for the sheets' owners.
    void setSelectedType(CaptureType type);
    void setShowingNewEntry(bool showing);
    void setEditingItem(std::optional<NotionListItem> item);
    void setAgentLaunchSelection(std::optional<AgentLaunchSelection> selection);
    void setDeleteConfirmationItem(std::optional<NotionListItem> item);
    void setSearchText(const QString& text);
    void setCompletionFilter(CompletionFilter filter);
    void setTaskStatusFilter(TaskStatusFilter filter);
    void toggleLabelFilter(RecordLabel label);
    void clearLabelFilter();

    // The rows the shown tab lists, and each tab's count.
    SharedList<NotionListItem> shownItems() const;
    int count(CaptureType type) const;

    // "Delete this task?"; "entry" stands in for the type without an item.
    static QString deleteConfirmationTitle(const std::optional<NotionListItem>& item);
    // What deleting does: the record leaves every device, and with Notion
    // connected its page moves to Notion's trash.
    static QString deleteConfirmationMessage(const NotionListItem& item, bool notionConnected);

    // Closed (not minimised): the view holds no rows until it is shown again.
    bool isReleased() const { return closeHook_ && closeHook_->isReleased(); }

    LibraryTableView* taskTable() const { return taskTable_; }
    LibraryTableView* bookmarkTable() const { return bookmarkTable_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }

signals:
    void syncRequested();
    void resolveConflictRequested(const tt::SynchronizationConflict& conflict, bool keepLocal);
    void deleteRequested(const tt::NotionListItem& item);
    void completionToggleRequested(const tt::NotionListItem& item, bool isDone);
    void priorityChangeRequested(const tt::NotionListItem& item, tt::TaskPriority priority);
    void labelsChangeRequested(const tt::NotionListItem& item, const std::vector<tt::RecordLabel>& labels);
    // The manual entry sheet is to be shown (or hidden) for the type.
    void showingNewEntryChanged(bool showing, tt::CaptureType type);
    void editingItemChanged(const std::optional<tt::NotionListItem>& item);
    void agentLaunchSelectionChanged(const std::optional<tt::AgentLaunchSelection>& selection);
    void openAgentConversationRequested(const tt::NotionListItem& item, tt::AIProviderKind provider);
    // Emitted after every change of the view state.
    void stateChanged();
    // Shown again after it was closed: its rows are to be given anew.
    void rowsWanted();
    // Closed: it let its rows go, and what it was given for them can go too.
    void rowsReleased();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lets the rows go while the window is closed.
    void releaseRows();
    void buildHeader(QVBoxLayout* layout);
    void buildNavigation(QVBoxLayout* layout);
    void buildConflictBanner(QVBoxLayout* layout);
    void buildContent(QVBoxLayout* layout);
    void buildFooter(QVBoxLayout* layout);
    void buildLoadingCard();
    void rebuildTagMenu();
    void refresh();
    // Shows `rows` in place of `kept` (the tasks or the bookmarks).
    void takeRows(SharedList<NotionListItem>& kept, SharedList<NotionListItem> rows);
    void placeLoadingCard();
    // Compacts the window's parts where it is too short for the header, the
    // filters and a few rows at their usual size.
    void fitToHeight();
    void changed();

    LibraryState state_;
    SharedList<NotionListItem> tasks_;
    SharedList<NotionListItem> bookmarks_;
    mutable LibraryRows rows_;
    // Closed after it was shown: the tables hold no rows until it shows again.
    CloseHook* closeHook_ = nullptr;
    bool libraryLoading_ = false;
    bool cloudSyncing_ = false;
    bool syncedToCloud_ = false;
    QString cloudStatusTitle_ = QStringLiteral("Not Synced");
    std::vector<SynchronizationConflict> conflicts_;
    std::function<void(const QString&)> urlOpener_;
    std::optional<QString> statusMessage_;
    bool notionConnected_ = false;
    // What the tag control and the sync button were last drawn for.
    QColor tagIconColor_;
    QColor syncIconColor_;
    std::optional<std::set<RecordLabel>> menuLabels_;

    QVBoxLayout* column_ = nullptr;
    GivingWayArea* headerArea_ = nullptr;
    QFrame* navigationPanel_ = nullptr;
    bool compact_ = false;
    int leastRows_ = 0;
    QPushButton* newEntryButton_ = nullptr;
    QVBoxLayout* focusTimerRow_ = nullptr;
    QPushButton* taskTab_ = nullptr;
    QPushButton* bookmarkTab_ = nullptr;
    QLabel* taskCount_ = nullptr;
    QLabel* bookmarkCount_ = nullptr;
    QButtonGroup* completionGroup_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QComboBox* statusMenu_ = nullptr;
    QToolButton* tagMenuButton_ = nullptr;
    QFrame* conflictBanner_ = nullptr;
    QLabel* conflictDetail_ = nullptr;
    QStackedWidget* content_ = nullptr;
    LibraryTableView* taskTable_ = nullptr;
    LibraryTableView* bookmarkTable_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QPushButton* emptyButton_ = nullptr;
    QFrame* loadingCard_ = nullptr;
    QWidget* backdrop_ = nullptr;
    SymbolView* syncSymbol_ = nullptr;
    QLabel* syncStatus_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QWidget* statusSlot_ = nullptr;
    QMessageBox* deleteConfirmation_ = nullptr;
};

} // namespace tt
