#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QShowEvent;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tt {

namespace account {
class BannerSlot;
}
class AppModel;
class OrlinStatusBanner;

// The new-password form a user sees after following a recovery link.
class PasswordUpdateView final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype minimumLength = 8;

    // The two rules of a new password: at least 8 characters as the user
    // perceives them (an emoji sequence counts once), and the confirmation
    // the same text, canonically equivalent spellings counting as equal.
    static bool isLongEnough(const QString& password);
    static bool matches(const QString& password, const QString& confirmation);

    PasswordUpdateView(AppModel& model, QString email, QWidget* parent = nullptr);
    ~PasswordUpdateView() override;

    const QString& email() const { return email_; }
    QLabel* explanation() const { return explanation_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmationField() const { return confirmation_; }
    QPushButton* updateButton() const { return update_; }
    // The red lines that name a broken rule, each hidden while its rule
    // holds: the length once a password is typed, the match once a
    // confirmation is typed.
    QLabel* lengthRuleLabel() const { return lengthRule_; }
    QLabel* mismatchLabel() const { return mismatch_; }
    OrlinStatusBanner* banner() const;

protected:
    // The form opens with the first field focused: typing goes into it.
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void submit();

    AppModel& model_;
    QString email_;
    QLabel* explanation_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QPushButton* update_ = nullptr;
    QLabel* lengthRule_ = nullptr;
    QLabel* mismatch_ = nullptr;
    std::unique_ptr<account::BannerSlot> banner_;
};

} // namespace tt
