#pragma once

#include "app/account/authentication_view.h"
#include "app/account/password_update_view.h"
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/widgets/close_hook.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace tt {

namespace account {
class BannerSlot;
}
class AppModel;
class OrlinStatusBanner;

// The whole content of the user profile panel: the sign-in form while
// nobody is signed in, the new-password form after a recovery link, a busy
// screen while the session changes, and for a signed-in user a page with
// the account card and the productivity dashboard.
class UserProfileView final : public QWidget {
    Q_OBJECT
public:
    enum class Content { authentication, passwordUpdate, signedIn, busy };

    // The dashboard counts by the model's clock, in the user's calendar.
    explicit UserProfileView(AppModel& model, QWidget* parent = nullptr);
    // With the dashboard's clock, calendar and locale given.
    UserProfileView(AppModel& model, ProductivityDashboardView::Environment dashboardEnvironment,
                    QWidget* parent = nullptr);
    ~UserProfileView() override;

    Content content() const { return content_; }
    // Each exists only while its content is shown.
    AuthenticationView* authenticationView() const { return authentication_; }
    PasswordUpdateView* passwordUpdateView() const { return passwordUpdate_; }
    QWidget* signedInPage() const { return signedIn_; }
    ProductivityDashboardView* dashboard() const { return dashboard_; }
    QLabel* accountEmailLabel() const { return email_; }
    QPushButton* logOutButton() const { return logOut_; }
    QPushButton* deleteAccountButton() const { return deleteAccount_; }
    // The model's status line at the foot of the signed-in page.
    OrlinStatusBanner* statusBanner() const;
    // The outcome of an account action on the signed-in page (a deletion
    // that failed while the session stayed valid).
    OrlinStatusBanner* accountBanner() const;
    // The delete-account confirmation while it is presented, else null.
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    // How many times the view asked the model to restore the session.
    int loadsStarted() const { return loadsStarted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void replaceContent(Content content, QWidget* widget);
    QWidget* buildSignedInPage();
    QWidget* buildBusyScreen();
    void syncSignedInPage();
    void confirmDeletion();

    AppModel& model_;
    ProductivityDashboardView::Environment dashboardEnvironment_;
    Content content_ = Content::busy;
    QStackedLayout* pages_ = nullptr;
    QPointer<QWidget> current_;
    QPointer<AuthenticationView> authentication_;
    QPointer<PasswordUpdateView> passwordUpdate_;
    QString passwordUpdateEmail_;
    QPointer<QWidget> signedIn_;
    QPointer<ProductivityDashboardView> dashboard_;
    QPointer<QLabel> email_;
    QPointer<QPushButton> logOut_;
    QPointer<QPushButton> deleteAccount_;
    std::unique_ptr<account::BannerSlot> accountBanner_;
    std::unique_ptr<account::BannerSlot> statusBanner_;
    QPointer<QMessageBox> deleteConfirmation_;
    int loadsStarted_ = 0;
    // The revision of the model's records the dashboard was given; none
    // while it holds none (not given yet, or let go while hidden).
    std::optional<quint64> dashboardRevision_;
    // Closed after it was shown: the dashboard holds no records meanwhile.
    CloseHook* closeHook_ = nullptr;
    bool isReleased() const { return closeHook_ && closeHook_->isReleased(); }
    // The status line as the window appeared: it tells of something done
    // elsewhere, so it stays hidden until the model says something else.
    std::optional<std::optional<QString>> openingStatus_;
};

} // namespace tt
