#pragma once

#include "app/shell/window_contents.h"
#include "onboarding/onboarding_configuration.h"
#include "onboarding/onboarding_store.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tt {
class AppModel;
class OnboardingWindow;
class RecentCapturesView;
} // namespace tt

namespace tt::shell {

// The user profile window: built on first use, centred in front on every
// showing, clear of the window it is called up from where there is room;
// its size is kept between runs.
class ProfileWindowCoordinator final : public QObject {
    Q_OBJECT
public:
    ProfileWindowCoordinator(std::function<QWidget*(QWidget*)> content, QObject* parent = nullptr);
    ~ProfileWindowCoordinator() override;

    void show(const QWidget* keepClearOf = nullptr);
    void hide();
    HostWindow& window();

private:
    std::function<QWidget*(QWidget*)> content_;
    std::unique_ptr<HostWindow> window_;
};

// The settings window. Every showing starts a fresh settings view at the
// given section; a second call while it is open replaces the view and keeps
// the one window. It is an ordinary window, not an application-modal one:
// a modal settings window would leave a capture panel, opened by the
// shortcut meanwhile, unable to take input.
class SettingsWindowCoordinator final : public QObject {
    Q_OBJECT
public:
    SettingsWindowCoordinator(decltype(WindowContents::settings) content, std::function<void()> refreshTrust,
                              std::function<void()> onRestartOnboarding, QObject* parent = nullptr);
    ~SettingsWindowCoordinator() override;

    void show(std::optional<SettingsDestination> destination = std::nullopt);
    HostWindow& window();
    bool isShowing() const;

private:
    void restartOnboarding();

    decltype(WindowContents::settings) content_;
    std::function<void()> refreshTrust_;
    std::function<void()> onRestartOnboarding_;
    std::unique_ptr<HostWindow> window_;
};

// The tour's window. Ending the tour in any way (finished, skipped, closed)
// records it as completed and calls `onDismiss`.
class OnboardingWindowCoordinator final : public QObject {
    Q_OBJECT
public:
    OnboardingWindowCoordinator(OnboardingGate gate,
                                std::function<void(OnboardingStep::Action)> performAction,
                                std::function<void()> onDismiss, QObject* parent = nullptr);
    ~OnboardingWindowCoordinator() override;

    const OnboardingGate& gate() const { return gate_; }
    void show();
    void hide();
    // From the settings: forgets the completion and shows the tour from its first step.
    void restart();
    OnboardingWindow& window();
    // The capture shortcut as the tour's capture step names it.
    void setShortcutText(std::function<QString()> text) { shortcutText_ = std::move(text); }

private:
    std::function<QString()> shortcutText_;
    OnboardingGate gate_;
    std::function<void(OnboardingStep::Action)> performAction_;
    std::function<void()> onDismiss_;
    std::unique_ptr<OnboardingWindow> window_;
};

// "Recent Captures": the model's captures in a window of their own.
class RecentCapturesWindowCoordinator final : public QObject {
    Q_OBJECT
public:
    explicit RecentCapturesWindowCoordinator(AppModel& model, QObject* parent = nullptr);
    ~RecentCapturesWindowCoordinator() override;

    void show();
    HostWindow& window();

    // Opens a capture's page; nothing opens when unset.
    std::function<void(const Url&)> openURL;

private:
    void modelChanged();

    AppModel& model_;
    std::unique_ptr<HostWindow> window_;
    RecentCapturesView* view_ = nullptr;
    // The revisions of the lists the window shows: the account's records,
    // and without an account the local captures Notion has not got, after
    // them.
    quint64 shownRecords_ = 0;
    quint64 shownUndelivered_ = 0;
};

} // namespace tt::shell
