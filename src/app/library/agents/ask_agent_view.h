#pragma once

#include "app/model/agent_provider.h"
#include "core/agents/workspace_folder_catalog.h"
#include "core/models/account.h"
#include "core/models/library_items.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tt {

// How the folder panel is set up; the chooser answers the chosen folder, or
// nothing when the panel was cancelled.
struct FolderPanelRequest {
    QString title;
    QString prompt;
    QString startDirectory; // empty: the panel's own default
};
using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const FolderPanelRequest&)>;
// The desktop's directory panel (QFileDialog), one folder at a time.
std::optional<QString> chooseFolderWithFileDialog(QWidget* parent, const FolderPanelRequest& request);

// What the hand-off dialog asks of the application model. The published
// state reaches the dialog through its setters.
struct AskAgentActions {
    // Rebuilds the model's project list for the provider.
    std::function<QCoro::Task<void>(AIProviderKind)> loadWorkspaceFolders;
    // Adds a folder chosen in the panel to the project list.
    std::function<void(QString path, AIProviderKind)> includeWorkspaceFolder;
    // Starts the hand-off; true when it was started or opened.
    std::function<QCoro::Task<bool>(NotionListItem, AIProviderKind, QString instruction, QString workspacePath,
                                     QString startChoice)>
        askAI;
    // The model's status message as it stands now.
    std::function<std::optional<QString>()> statusMessage;
    // What the provider shows of itself now (its start choices and their
    // texts); none: the plain texts of an agent without choices.
    std::function<AgentPresentation()> presentation;
    // Withdraws the task's hand-off while it starts.
    std::function<void(QString itemID)> cancelAskAI;
};

// The confirmation shown before one task goes to a local coding agent: what
// is shared, an optional instruction, the workspace folder and, for an agent
// that offers several, where the task starts. Keeps nothing beyond this one
// hand-off.
class AskAgentView final : public QDialog {
    Q_OBJECT
public:
    // `savedStartChoice`: the agent's saved start choice, empty for none.
    AskAgentView(NotionListItem item, AIProviderKind provider, QString savedWorkspacePath, QString savedStartChoice,
                 AskAgentActions actions, QWidget* parent = nullptr);
    ~AskAgentView() override;

    // The model's published state.
    void setWorkspaceFolders(std::vector<WorkspaceFolderOption> projects);
    void setLoadingWorkspaceFolders(bool loading);
    void setHandingOffTaskIDs(std::set<QString> ids);
    void setFolderChooser(FolderChooser chooser);

    QString destinationName() const;
    QString taskTitle() const;
    std::optional<QString> distinctNotes() const;
    QString workspaceName() const;
    bool hasValidWorkspace() const;

    QString instruction() const;
    const QString& selectedWorkspacePath() const { return selectedWorkspacePath_; }
    const QString& selectedStartChoice() const { return selectedStartChoice_; }
    const std::optional<QString>& launchError() const { return launchError_; }
    bool isHandingOff() const;

    void chooseWorkspaceFolder();
    // The start button's action; does nothing while the button is disabled.
    void start();

signals:
    // The sheet closes (Cancel, Escape or a started hand-off). Cancel and
    // Escape work while the hand-off starts too: it is withdrawn.
    void dismissed();

public:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* dialogHeader();
    QWidget* taskContext();
    QWidget* sharingNotice();
    QWidget* instructionEditor();
    QWidget* workspaceDisclosure();
    QWidget* destinationPicker();
    QWidget* actionFooter();
    void refresh();
    void fitHeightToContent();
    void rebuildWorkspacePicker();
    void selectDestination(const QString& choice);
    AgentPresentation presentation() const;
    // The chosen one of the presentation's start choices; none when it
    // offers none.
    std::optional<AgentStartChoice> chosen(const AgentPresentation& shown) const;
    void finishStart(bool started);

    NotionListItem item_;
    AIProviderKind provider_;
    AskAgentActions actions_;
    FolderChooser chooser_;
    QString selectedWorkspacePath_;
    QString selectedStartChoice_;
    std::optional<QString> launchError_;
    std::vector<WorkspaceFolderOption> projects_;
    bool loadingWorkspaceFolders_ = false;
    std::set<QString> handingOffTaskIDs_;
    bool appeared_ = false;
    bool withdrawn_ = false;
    // Between start() and its answer, before the model publishes it.
    bool starting_ = false;

    QLabel* title_ = nullptr;
    QLabel* sharingText_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QProgressBar* loadingIndicator_ = nullptr;
    QComboBox* workspacePicker_ = nullptr;
    QLabel* pathLine_ = nullptr;
    QLabel* warningLine_ = nullptr;
    QLabel* discoveryText_ = nullptr;
    QWidget* destinationBox_ = nullptr;
    QComboBox* destinationCombo_ = nullptr;
    QLabel* desktopNotice_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QLabel* footerNote_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* footerProgress_ = nullptr;
    QPushButton* startButton_ = nullptr;
};

} // namespace tt
