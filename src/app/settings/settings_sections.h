#pragma once

#include "app/settings/settings_environment.h"
#include "core/models/account.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tt {

class AppModel;
class SegmentedPicker;

namespace settings {

class SymbolLabel;

// One card of the settings window. It reads the application model whenever
// the model changes (refresh) and acts only through the model's operations.
class Section : public QWidget {
    Q_OBJECT
public:
    virtual void refresh() = 0;

protected:
    Section(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    AppModel& model_;
    const SettingsEnvironment& environment_;
};

// Whether this program may read the selection of other applications (the
// desktop's accessibility bus) and the way to turn it on.
class AccessibilitySection final : public Section {
    Q_OBJECT
public:
    AccessibilitySection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

private:
    SymbolLabel* badge_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    std::optional<platform::DesktopCommand> settingsProgram_;
};

// The editor of the one global shortcut.
class ShortcutSection final : public Section {
    Q_OBJECT
public:
    using KeyChoice = GlobalShortcutKey;
    static const std::vector<KeyChoice>& keyChoices() { return globalShortcutKeys(); }

    ShortcutSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

private:
    void addDesktopShortcutOffer(QVBoxLayout* column, std::shared_ptr<platform::DesktopShortcutSettings> desktop,
                                 const QString& command);

    QComboBox* keyPicker_ = nullptr;
    QCheckBox* ctrl_ = nullptr;
    QCheckBox* alt_ = nullptr;
    QCheckBox* shift_ = nullptr;
    QCheckBox* super_ = nullptr;
    QLabel* display_ = nullptr;
    QPushButton* apply_ = nullptr;
    // Where the desktop's shortcut portal binds the key: what it said.
    QWidget* portalPart_ = nullptr;
    QLabel* binding_ = nullptr;
    // Where the desktop's own binding serves: why the portal did not bind
    // the key, the command and the desktop's steps to bind it.
    QWidget* fallbackPart_ = nullptr;
    QLabel* reason_ = nullptr;
    QLabel* steps_ = nullptr;
};

// The agents: a tab for each, where the shown one starts a task (for an
// agent that offers a choice), its availability and its workspace folder.
class AIAssistanceSection final : public Section {
    Q_OBJECT
public:
    AIAssistanceSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

    // The view's state that loading fills in: each agent's saved folder,
    // and the tab of the given agent (the first when it has none).
    void loadWorkspacePaths();
    void setTab(AIProviderKind provider);
    AIProviderKind tab() const;
    std::optional<AIProviderKind> savedWorkspaceProvider() const { return savedWorkspaceProvider_; }

    // "Choose Folder…" and "Save" of a provider's editor.
    void chooseWorkspaceFolder(AIProviderKind provider);
    void saveWorkspace(AIProviderKind provider);

private:
    struct WorkspaceEditor {
        QWidget* box = nullptr;
        QLineEdit* path = nullptr;
        SymbolLabel* saved = nullptr;
    };
    WorkspaceEditor makeEditor(AIProviderKind provider);
    WorkspaceEditor& editor(AIProviderKind provider);
    void showTab();

    SegmentedPicker* tabs_ = nullptr;
    // Where the shown agent starts a task, for an agent with a choice.
    QWidget* destinationRow_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QComboBox* destination_ = nullptr;
    SymbolLabel* status_ = nullptr;
    // What the chosen start means, where the agent says more of it.
    QLabel* destinationNote_ = nullptr;
    // One tab and one editor for each registered agent, in the model's order.
    std::vector<AIProviderKind> kinds_;
    std::vector<WorkspaceEditor> editors_;
    std::optional<AIProviderKind> savedWorkspaceProvider_;
};

// Automatic cloud transfer, the synchronised indicator and "Sync Now".
class CloudSyncSection final : public Section {
    Q_OBJECT
public:
    CloudSyncSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

private:
    QCheckBox* toggle_ = nullptr;
    QLabel* explanation_ = nullptr;
    SymbolLabel* indicator_ = nullptr;
    QPushButton* syncNow_ = nullptr;
};

// The Notion connection: status, token and parent page, provisioning and the
// way to remove it.
class NotionSection final : public Section {
    Q_OBJECT
public:
    static const QUrl& integrationGuideURL();
    static const QUrl& pageAccessGuideURL();

    NotionSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

    void setParentPageID(const QString& text);
    // Neither a page nor, without a stored token, a token to use.
    bool setupValuesMissing() const;
    // Starts provisioning with the two fields as typed.
    void provision();

signals:
    void removeRequested();

private:
    QWidget* statusBox_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    QLineEdit* token_ = nullptr;
    QLineEdit* parentPage_ = nullptr;
    QPushButton* primary_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* missingNote_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QWidget* schemas_ = nullptr;
    QColor statusColor_;
};

// The local agent API: on or off, running or stopped, its address and token.
class AgentAPISection final : public Section {
    Q_OBJECT
public:
    static QString address();

    AgentAPISection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override;

private:
    QCheckBox* toggle_ = nullptr;
    SymbolLabel* state_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* regenerate_ = nullptr;
};

// "Restart Onboarding".
class OnboardingSection final : public Section {
    Q_OBJECT
public:
    OnboardingSection(AppModel& model, const SettingsEnvironment& environment, std::function<void()> restart,
                      QWidget* parent);
    void refresh() override {}
};

// The product, its version, its website and policies, and the licences.
class LegalSection final : public Section {
    Q_OBJECT
public:
    static const QUrl& websiteURL();
    static const QUrl& supportURL();
    static const QUrl& privacyURL();
    static const QUrl& termsURL();

    LegalSection(AppModel& model, const SettingsEnvironment& environment, QWidget* parent);
    void refresh() override {}
};

} // namespace settings
} // namespace tt
