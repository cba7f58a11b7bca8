/*
 * Asks for an address, passes it to the model in a detached task and closes the sheet when that
 * call returns. The view knows its sheet only through the dismiss callback, which the sheet binds
 * to reject(). Cancel, Escape and a finished request thus all end in done(), which emits dismissed
 * for whoever opened the sheet.
 */
#include "app/account/password_recovery_view.h"

#include "app/account/account_parts.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt {

PasswordRecoveryView::PasswordRecoveryView(std::function<void()> dismiss, AppModel& model, QString email,
                                           QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), model_(model)
{
    setObjectName(QStringLiteral("passwordRecovery"));
    setFixedWidth(430);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    column->addWidget(account::titleLabel(tr("Reset Password"), this));
    column->addWidget(account::secondaryLabel(
        tr("Enter your email. If an account can receive recovery mail, TackTrove will send instructions."), this));

    email_ = account::formField(tr("Email"), QStringLiteral("email"), false, this);
    // Filled in before textChanged is connected, because sync uses send_, which does not exist
    // yet.
    email_->setText(email);
    column->addWidget(email_);

    auto* row = new QHBoxLayout;
    cancel_ = new QPushButton(tr("Cancel"), this);
    // Push buttons in a dialog are auto-default, so a focused Cancel would take Return away from
    // the send button.
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    row->addStretch(1);
    send_ = orlinProminentButton(tr("Send Instructions"), this);
    send_->setDefault(true);
    row->addWidget(send_);
    column->addLayout(row);

    connect(email_, &QLineEdit::textChanged, this, &PasswordRecoveryView::sync);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    connect(send_, &QPushButton::clicked, this, &PasswordRecoveryView::send);
    sync();
}

void PasswordRecoveryView::sync()
{
    // One request per press and sheet: repeated presses while the call runs
    // would mail the address again each time.
    send_->setEnabled(!email_->text().isEmpty() && !sending_);
}

// Closing the sheet does not stop a request under way. The task holds the view by QPointer and
// ends quietly if it is gone. As its values are parameters and not captures, they live in the
// coroutine's frame.
void PasswordRecoveryView::send()
{
    if (sending_ || email_->text().isEmpty())
        return;
    sending_ = true;
    sync();
    runDetached([](QPointer<PasswordRecoveryView> self, AppModel* model, QString email) -> QCoro::Task<void> {
        co_await model->sendPasswordRecovery(std::move(email));
        if (!self)
            co_return;
        self->sending_ = false;
        self->sync();
        // Comes last because it closes the sheet, and the sheet's owner may then dispose of it
        // along with this view.
        if (self->dismiss_)
            self->dismiss_();
    }(QPointer<PasswordRecoveryView>(this), &model_, email_->text()));
}

PasswordRecoverySheet::PasswordRecoverySheet(AppModel& model, QString email, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("passwordRecoverySheet"));
    setWindowTitle(tr("Reset Password"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new PasswordRecoveryView([this] { reject(); }, model, std::move(email), this);
    layout->addWidget(view_);
}

// QDialog's accept() and reject() both end here. The base call comes first, so the sheet is
// already hidden when listeners hear of it and may schedule its deletion.
void PasswordRecoverySheet::done(int result)
{
    QDialog::done(result);
    emit dismissed();
}

} // namespace tt
