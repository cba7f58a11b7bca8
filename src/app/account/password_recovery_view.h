#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace tt {

class AppModel;

// Asks for an address and has the model send password-recovery mail to it.
// The model answers every request with the same notice, shown by the form
// that opened this sheet once it has closed.
class PasswordRecoveryView final : public QWidget {
    Q_OBJECT
public:
    PasswordRecoveryView(std::function<void()> dismiss, AppModel& model, QString email, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* sendButton() const { return send_; }
    // True from "Send Instructions" until the model's call has returned.
    bool isSending() const { return sending_; }

private:
    void sync();
    void send();

    std::function<void()> dismiss_;
    AppModel& model_;
    bool sending_ = false;
    QLineEdit* email_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* send_ = nullptr;
};

// The sheet that holds it; any way of closing it dismisses it.
class PasswordRecoverySheet final : public QDialog {
    Q_OBJECT
public:
    PasswordRecoverySheet(AppModel& model, QString email, QWidget* parent);

    PasswordRecoveryView* view() const { return view_; }

signals:
    void dismissed();

protected:
    void done(int result) override;

private:
    PasswordRecoveryView* view_ = nullptr;
};

} // namespace tt
