#pragma once

#include "app/library/common/library_state.h"
#include "core/models/library_items.h"
#include "core/models/sync_state.h"

#include "app/library/agents/ask_agent_view.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>


namespace tt {

class AppModel;
class EditDetailsView;
class LibraryView;
struct LibraryEnvironment;
class ManualEntryView;

// Puts a LibraryView on the application model: the view shows the model's
// lists and busy sets as they change, each of its requests runs as one model
// operation, and its new-entry and edit sheets and the agent hand-off
// dialog open as dialogs over the library's window.
class LibraryBinding final : public QObject {
    Q_OBJECT
public:
    // The binding lives as long as the view (it is the view's child).
    LibraryBinding(AppModel& model, LibraryView& view);
    ~LibraryBinding() override;

    // Makes a library view bound to the model, over what the program hands
    // the view (see LibraryEnvironment).
    static LibraryView* makeBoundView(AppModel& model, LibraryEnvironment environment, QWidget* parent);

    QDialog* newEntrySheet() const { return newEntrySheet_; }
    QDialog* editSheet() const { return editSheet_; }
    AskAgentView* handOffDialog() const { return handOffDialog_; }

private:
    void modelChanged();
    void showNewEntry(bool showing, CaptureType type);
    void showEditor(const std::optional<NotionListItem>& item);
    void showHandOff(const std::optional<AgentLaunchSelection>& selection);
    QDialog* sheet(QWidget* content, const QString& title);

    AppModel& model_;
    LibraryView& view_;
    QPointer<QDialog> newEntrySheet_;
    QPointer<QDialog> editSheet_;
    QPointer<AskAgentView> handOffDialog_;
    ManualEntryView* newEntryView_ = nullptr;
    EditDetailsView* editView_ = nullptr;
    QString editingID_;
    // What the view shows now (nothing until the first change arrives); the
    // lists by their revision, which the model changes with every new list.
    struct Shown {
        std::optional<quint64> tasks;
        std::optional<quint64> bookmarks;
        std::optional<quint64> records;
        std::optional<bool> loading;
        std::optional<bool> syncing;
        std::optional<std::tuple<bool, QString, QString>> synced;
        std::optional<std::vector<SynchronizationConflict>> conflicts;
        std::optional<std::set<QString>> completing;
        std::optional<std::set<QString>> updating;
        std::optional<std::set<QString>> deleting;
    } shown_;
};

} // namespace tt
