#pragma once

#include "app/account/password_recovery_view.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tt {

namespace account {
class BannerSlot;
}
class AppModel;
class OrlinStatusBanner;
class SegmentedPicker;

// The account form of the user profile: signs an existing user in or
// creates an account, offers Google sign-in and password recovery, and
// shows a verification card while a new account waits for its e-mail
// confirmation. It checks only that both fields hold something; every
// other check, and every message, is the model's.
class AuthenticationView final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { signIn, signUp };
    // The mode's name, shown as written on its segment and the submit button.
    static QString rawValue(Mode mode);

    explicit AuthenticationView(AppModel& model, QWidget* parent = nullptr);
    ~AuthenticationView() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    bool showsVerificationCard() const;
    // The recovery sheet while it is presented, else null.
    PasswordRecoverySheet* recoverySheet() const { return recoverySheet_; }
    // The status banner while the model has a message, else null.
    OrlinStatusBanner* banner() const;

    SegmentedPicker* modePicker() const { return modePicker_; }
    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* googleButton() const { return google_; }
    // The Google button and its divider; hidden where Google sign-in cannot work.
    QWidget* googleSection() const { return googleSection_; }
    // Shown while a Google sign-in waits for the browser.
    QWidget* googleWaitingRow() const { return googleWaiting_; }
    QPushButton* cancelGoogleButton() const { return cancelGoogle_; }
    QPushButton* forgotPasswordButton() const { return forgotPassword_; }
    QLabel* verificationText() const { return verificationText_; }
    QPushButton* returnToSignInButton() const { return returnToSignIn_; }

private:
    QWidget* buildAuthenticationCard();
    QWidget* buildVerificationCard();
    void sync();
    void submit();
    void showRecovery();
    void returnToSignIn();

    AppModel& model_;
    Mode mode_ = Mode::signIn;
    QWidget* authenticationCard_ = nullptr;
    QWidget* verificationCard_ = nullptr;
    SegmentedPicker* modePicker_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* submit_ = nullptr;
    QPushButton* google_ = nullptr;
    QWidget* googleSection_ = nullptr;
    QWidget* googleWaiting_ = nullptr;
    QPushButton* cancelGoogle_ = nullptr;
    QPushButton* forgotPassword_ = nullptr;
    std::unique_ptr<account::BannerSlot> banner_;
    QLabel* verificationText_ = nullptr;
    QPushButton* returnToSignIn_ = nullptr;
    QPointer<PasswordRecoverySheet> recoverySheet_;
};

} // namespace tt
