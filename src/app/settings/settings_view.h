#pragma once

#include "app/settings/settings_destination.h"
#include "app/settings/settings_environment.h"

#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tt {

class AppModel;
class OrlinStatusBanner;

namespace settings {
class AccessibilitySection;
class AgentAPISection;
class AIAssistanceSection;
class CloudSyncSection;
class LegalSection;
class NotionSection;
class OnboardingSection;
class ShortcutSection;
} // namespace settings

// The whole content of the settings window: the sections in one scrolling
// column over the brand backdrop, the model's status line pinned below it. It
// acts only through the application model and follows every change the
// model publishes. The shell builds a new one each time the window opens;
// when it first comes on screen it loads and, when asked, scrolls the AI
// assistance card to the top.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppModel& model, std::optional<SettingsDestination> destination,
                 std::function<void()> onRestartOnboarding, SettingsEnvironment environment = {},
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    // Loads the model and fills the fields from it; runs once on its own when
    // the view is first shown.
    QCoro::Task<void> loadSettings();
    bool hasLoaded() const { return loaded_; }

    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* sectionCard(const QString& sectionName) const;
    settings::NotionSection* notionSection() const { return notion_; }
    settings::AIAssistanceSection* aiAssistanceSection() const { return ai_; }
    // Null while the model has no status text.
    OrlinStatusBanner* statusBanner() const { return banner_; }
    QLabel* versionLabel() const { return version_; }
    // The Notion removal confirmation while it is up.
    QMessageBox* removeConfirmation() const { return confirmation_; }

    void showRemoveConfirmation();

    // As wide as the column's narrowest layout: the width to open at.
    QSize sizeHint() const override;

signals:
    // Loading has finished (and the requested section is in view).
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> appear(QPointer<SettingsView> self);
    void refresh();
    void scrollToDestination();

    AppModel& model_;
    std::optional<SettingsDestination> destination_;
    std::function<void()> onRestartOnboarding_;
    SettingsEnvironment environment_;

    QScrollArea* scroll_ = nullptr;
    int columnWidth_ = 0;
    QVBoxLayout* column_ = nullptr;
    QLabel* version_ = nullptr;
    settings::AccessibilitySection* permission_ = nullptr;
    settings::ShortcutSection* shortcut_ = nullptr;
    settings::AIAssistanceSection* ai_ = nullptr;
    settings::CloudSyncSection* cloudSync_ = nullptr;
    settings::NotionSection* notion_ = nullptr;
    settings::AgentAPISection* agentAPI_ = nullptr;
    settings::OnboardingSection* onboarding_ = nullptr;
    settings::LegalSection* legal_ = nullptr;
    QWidget* statusFooter_ = nullptr;
    OrlinStatusBanner* banner_ = nullptr;
    std::optional<QString> shownStatus_;
    // The status line as the window appeared: it tells of something done
    // elsewhere, so it stays hidden until the model says something else.
    std::optional<std::optional<QString>> openingStatus_;
    QPointer<QMessageBox> confirmation_;
    bool appeared_ = false;
    bool loaded_ = false;
};

} // namespace tt
