/*
 * Lets the user choose a new password by typing it twice and hands it to the model. Edits in
 * either field and changes of the model run sync, which applies the length and equality rules,
 * shows the rule that is broken and enables the button. The submit path relies on that enabled
 * state and does not check the rules again. Results return as the model's message, shown in the
 * banner.
 */
#include "app/account/password_update_view.h"

#include "app/account/account_parts.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "core/text/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tt {

// The limit is inclusive: a count equal to minimumLength passes.
bool PasswordUpdateView::isLongEnough(const QString& password)
{
    return text::characterCount(password) >= minimumLength;
}

// QString's own == compares code units, so an accented letter typed once as a single code point
// and once as letter plus combining accent would differ.
bool PasswordUpdateView::matches(const QString& password, const QString& confirmation)
{
    return text::canonicallyEqual(password, confirmation);
}

PasswordUpdateView::PasswordUpdateView(AppModel& model, QString email, QWidget* parent)
    : QWidget(parent), model_(model), email_(std::move(email))
{
    setObjectName(QStringLiteral("passwordUpdate"));
    QVBoxLayout* stack = account::centredColumn(this, 16);
    QWidget* column = stack->parentWidget();
    stack->addWidget(new OrlinLogoView(64, column), 0, Qt::AlignHCenter);

    auto* content = new QWidget;
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(20, 20, 20, 20);
    items->setSpacing(14);
    items->addWidget(account::titleLabel(tr("Choose a new password"), content));
    // Reads the member email_, because the parameter of nearly the same name has already been
    // moved from.
    explanation_ = account::secondaryLabel(
        tr("Resetting the password for %1. Use at least 8 characters.").arg(email_), content);
    explanation_->setObjectName(QStringLiteral("explanation"));
    items->addWidget(explanation_);

    password_ = account::formField(tr("New password"), QStringLiteral("newPassword"), true, content);
    items->addWidget(password_);
    confirmation_ = account::formField(tr("Confirm new password"), QStringLiteral("confirmNewPassword"), true, content);
    items->addWidget(confirmation_);

    update_ = orlinProminentButton(tr("Update Password"), content);
    update_->setObjectName(QStringLiteral("updatePassword"));
    update_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    items->addWidget(update_);

    lengthRule_ = account::ruleLabel(tr("Use at least 8 characters."), content);
    lengthRule_->setObjectName(QStringLiteral("lengthRule"));
    items->addWidget(lengthRule_);
    mismatch_ = account::ruleLabel(tr("Passwords do not match."), content);
    mismatch_->setObjectName(QStringLiteral("mismatch"));
    items->addWidget(mismatch_);

    banner_ = std::make_unique<account::BannerSlot>(content, QStringLiteral("authenticationBanner"));
    items->addLayout(banner_->layout());

    stack->addWidget(orlinCard(content, 18));

    connect(password_, &QLineEdit::textChanged, this, &PasswordUpdateView::sync);
    connect(confirmation_, &QLineEdit::textChanged, this, &PasswordUpdateView::sync);
    connect(password_, &QLineEdit::returnPressed, this, &PasswordUpdateView::submit);
    connect(confirmation_, &QLineEdit::returnPressed, this, &PasswordUpdateView::submit);
    connect(update_, &QPushButton::clicked, this, &PasswordUpdateView::submit);
    connect(&model_, &AppModel::changed, this, &PasswordUpdateView::sync);
    // With both fields still empty this hides the two rule labels and leaves the button disabled,
    // so the page opens without complaints.
    sync();
}

PasswordUpdateView::~PasswordUpdateView() = default;

// Puts the cursor in the first field each time the page is shown, unless one of its line edits
// already has the focus; a user who is in the confirmation field stays there. The zero timer has
// password_ as its context, so the call is dropped if the field is destroyed first.
void PasswordUpdateView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once its fields are shown too (they are shown after it).
    QTimer::singleShot(0, password_, [this] {
        const QWidget* focused = window()->focusWidget();
        if (password_->isVisible() && !(focused && isAncestorOf(focused) && qobject_cast<const QLineEdit*>(focused)))
            password_->setFocus(Qt::OtherFocusReason);
    });
}

// Neither rule is shown for a field that is still empty. With "abc" and no confirmation the
// mismatch stays hidden although the button is off; once "abd" is typed as the confirmation, it
// appears.
void PasswordUpdateView::sync()
{
    const QString password = password_->text();
    const QString confirmation = confirmation_->text();
    const bool longEnough = isLongEnough(password);
    const bool same = matches(password, confirmation);
    update_->setEnabled(!model_.isAuthenticating() && longEnough && same);
    lengthRule_->setVisible(!password.isEmpty() && !longEnough);
    mismatch_->setVisible(!confirmation.isEmpty() && !same);

    banner_->show(model_.authenticationMessage());
}

// Return in either field also arrives here, so the button's state is checked first. Sending
// password_ alone is enough, because sync enables the button only when the confirmation matches
// it.
void PasswordUpdateView::submit()
{
    if (!update_->isEnabled())
        return;
    runDetached(model_.updatePassword(password_->text()));
}

OrlinStatusBanner* PasswordUpdateView::banner() const
{
    return banner_->banner();
}

} // namespace tt
