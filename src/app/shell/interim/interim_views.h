#pragma once

#include "app/shell/window_contents.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tt {
class AppModel;
class ProductivityDashboardView;
} // namespace tt

namespace tt::shell {

// Plain stand-ins for the account views, which have windows of their own in
// the making: enough to sign in and see the account and its dashboard. The
// coordinators take any view, so the finished ones replace these in the
// window contents.

// The main window while the real account gate is missing: a prompt that
// leads to the profile window while signed out, the library when signed in.
class InterimAccountGate final : public QWidget {
    Q_OBJECT
public:
    InterimAccountGate(AppModel& model, std::function<void()> showProfile, QWidget* parent = nullptr);

    QWidget* library() const { return library_; }
    QPushButton* signInButton() const { return signInButton_; }

private:
    void modelChanged();

    AppModel& model_;
    QStackedWidget* pages_ = nullptr;
    QWidget* prompt_ = nullptr;
    QLabel* promptMessage_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QLabel* restoring_ = nullptr;
    QWidget* library_ = nullptr;
};

// The profile window's stand-in: e-mail sign-in or a new account, or the signed-in account
// with its dashboard and "Log Out".
class InterimProfileView final : public QWidget {
    Q_OBJECT
public:
    explicit InterimProfileView(AppModel& model, QWidget* parent = nullptr);

private:
    void modelChanged();

    AppModel& model_;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QPushButton* signUp_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* account_ = nullptr;
    QPushButton* logOut_ = nullptr;
    ProductivityDashboardView* dashboard_ = nullptr;
};

// The window contents made of these stand-ins; the settings are left to the shell.
WindowContents interimWindowContents(AppModel& model, std::function<void()> showProfile);

} // namespace tt::shell
