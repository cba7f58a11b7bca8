/*
 * Builds the account form as two cards in one centred column, the sign-in or sign-up form and the
 * notice about a pending verification, of which one is shown at a time. User input goes to the
 * model as detached calls whose results are not awaited here. The outcome comes back through
 * AppModel::changed, which runs sync to read the model's state again and set visibility, enabled
 * state and texts from it. The view itself holds just the chosen mode, the typed texts and a
 * pointer to the open recovery sheet. Both cards have to exist before the first sync, because it
 * touches widgets of both.
 */
#include "app/account/authentication_view.h"

#include "app/account/account_parts.h"
#include "app/account/password_recovery_view.h"
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/widgets/segmented_picker.h"
#include "app/model/app_model.h"
#include "app/widgets/text_color.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt {

namespace {

// A hairline in the quaternary foreground: the desktop's text colour, faint.
QWidget* hairline(QWidget* parent)
{
    // A plain widget paints its palette's Window colour only with autoFillBackground on, so the
    // line needs both that flag and the changed palette entry. An alpha of 0.18 is about 46 of
    // 255.
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.18f);
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

} // namespace

// Not passed through tr(), so these two texts are the same in every language, unlike the labels
// around them.
QString AuthenticationView::rawValue(Mode mode)
{
    return mode == Mode::signIn ? QStringLiteral("Sign In") : QStringLiteral("Create Account");
}

AuthenticationView::AuthenticationView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("authentication"));
    // centredColumn returns the layout; the widget that carries it is reached through
    // parentWidget() and becomes the parent of the logo and the header labels.
    QVBoxLayout* stack = account::centredColumn(this, 20);
    QWidget* column = stack->parentWidget();
    stack->addWidget(new OrlinLogoView(72, column), 0, Qt::AlignHCenter);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    header->addWidget(account::textLabel(QStringLiteral("TackTrove"), account::displayFont(28), column), 0,
                      Qt::AlignHCenter);
    QLabel* tagline = account::secondaryLabel(tr("Your tasks, available on every computer"), column);
    tagline->setAlignment(Qt::AlignHCenter);
    header->addWidget(tagline);
    stack->addLayout(header);

    // One of the two cards is shown; the hidden one takes no space.
    authenticationCard_ = buildAuthenticationCard();
    // Built before the model is connected and setMode is called, since sync sets the visibility
    // and text of this card too.
    verificationCard_ = buildVerificationCard();
    stack->addWidget(authenticationCard_);
    stack->addWidget(verificationCard_);

    connect(&model_, &AppModel::changed, this, &AuthenticationView::sync);
    // Fills in the texts that the builders left empty, namely the password placeholder and the
    // submit caption, and runs the first sync.
    setMode(Mode::signIn);
    // Typing starts in the address, not on the mode picker that comes
    // first in the tab order; also when the window is shown later.
    email_->setFocus();
}

// Defined here, where BannerSlot is a complete type, as the unique_ptr to it requires; the header
// only declares that class. recoverySheet_ is a QPointer, so it is null if the window has already
// deleted the sheet, and deleting null does nothing.
AuthenticationView::~AuthenticationView()
{
    // The sheet belongs to the window; it goes with the form that opened it.
    delete recoverySheet_;
}

QWidget* AuthenticationView::buildAuthenticationCard()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("authenticationCard"));
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(20, 20, 20, 20);
    items->setSpacing(14);

    // The order of the segments fixes their indexes, 0 for sign-in and 1 for sign-up. The handler
    // below and setMode both count on it.
    modePicker_ = new SegmentedPicker(tr("Account action"), {rawValue(Mode::signIn), rawValue(Mode::signUp)}, content);
    items->addWidget(modePicker_, 0, Qt::AlignHCenter);
    connect(modePicker_, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { setMode(index == 1 ? Mode::signUp : Mode::signIn); });

    email_ = account::formField(tr("Email"), QStringLiteral("email"), false, content);
    items->addWidget(email_);
    // The placeholder follows the mode.
    password_ = account::formField(QString(), QStringLiteral("password"), true, content);
    items->addWidget(password_);

    submit_ = orlinProminentButton(QString(), content);
    submit_->setObjectName(QStringLiteral("submit"));
    submit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    items->addWidget(submit_);

    // Google sign-in, left out where it cannot work (no hosted project, or
    // a backend without the provider).
    googleSection_ = new QWidget(content);
    googleSection_->setObjectName(QStringLiteral("googleSection"));
    auto* googleItems = new QVBoxLayout(googleSection_);
    googleItems->setContentsMargins(0, 0, 0, 0);
    googleItems->setSpacing(14);
    auto* divider = new QHBoxLayout;
    // Both hairlines have stretch 1 and the label has none, so they share the remaining width
    // equally and "or" stays in the middle.
    divider->addWidget(hairline(googleSection_), 1, Qt::AlignVCenter);
    QLabel* orLabel = account::textLabel(tr("or"), TextStyle::caption(), googleSection_);
    setSecondaryTextColor(orLabel);
    divider->addWidget(orLabel);
    divider->addWidget(hairline(googleSection_), 1, Qt::AlignVCenter);
    googleItems->addLayout(divider);

    google_ = new QPushButton(tr("Continue with Google"), googleSection_);
    google_->setObjectName(QStringLiteral("google"));
    google_->setIcon(symbols::icon(QStringLiteral("globe"), palette().color(QPalette::ButtonText)));
    google_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    googleItems->addWidget(google_);

    // While the browser has the sign-in, the form says so and can give up
    // on it; it also gives up by itself after a while.
    googleWaiting_ = new QWidget(googleSection_);
    googleWaiting_->setObjectName(QStringLiteral("googleWaiting"));
    auto* waitingRow = new QHBoxLayout(googleWaiting_);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    QLabel* waitingText = account::secondaryLabel(tr("Finish signing in with Google in your browser."), googleWaiting_);
    waitingText->setWordWrap(true);
    waitingRow->addWidget(waitingText, 1);
    cancelGoogle_ = orlinLinkButton(tr("Cancel"), googleWaiting_);
    cancelGoogle_->setObjectName(QStringLiteral("cancelGoogle"));
    cancelGoogle_->setAccessibleName(tr("Cancel Google sign-in"));
    waitingRow->addWidget(cancelGoogle_);
    googleItems->addWidget(googleWaiting_);
    // Only tells the model. The row goes away when a later sync finds isWaitingForGoogle() false.
    connect(cancelGoogle_, &QPushButton::clicked, this, [this] { model_.cancelGoogleSignIn(); });
    items->addWidget(googleSection_);

    forgotPassword_ = orlinLinkButton(tr("Forgot password?"), content);
    forgotPassword_->setObjectName(QStringLiteral("forgotPassword"));
    items->addWidget(forgotPassword_, 0, Qt::AlignHCenter);

    // Has to exist before the first sync, which hands it the model's message.
    banner_ = std::make_unique<account::BannerSlot>(content, QStringLiteral("authenticationBanner"));
    items->addLayout(banner_->layout());

    connect(email_, &QLineEdit::textChanged, this, &AuthenticationView::sync);
    connect(password_, &QLineEdit::textChanged, this, &AuthenticationView::sync);
    // Return in a field calls submit directly and so bypasses the button's disabled state; submit
    // checks that state itself.
    connect(email_, &QLineEdit::returnPressed, this, &AuthenticationView::submit);
    connect(password_, &QLineEdit::returnPressed, this, &AuthenticationView::submit);
    connect(submit_, &QPushButton::clicked, this, &AuthenticationView::submit);
    // The button's enabled state dates from the last sync, so the model is asked again at the
    // moment of the click.
    connect(google_, &QPushButton::clicked, this, [this] {
        if (!model_.isAuthenticating())
            runDetached(model_.startGoogleSignIn());
    });
    connect(forgotPassword_, &QPushButton::clicked, this, &AuthenticationView::showRecovery);
    return orlinCard(content, 18);
}

QWidget* AuthenticationView::buildVerificationCard()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("verificationCard"));
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(20, 20, 20, 20);
    items->setSpacing(14);

    items->addWidget(new SymbolView(QStringLiteral("envelope.badge"), OrlinBrand::accent(), 32, content), 0,
                     Qt::AlignHCenter);
    QFont titleFont = TextStyle::title3();
    titleFont.setWeight(QFont::DemiBold);
    items->addWidget(account::textLabel(tr("Verify your email"), titleFont, content), 0, Qt::AlignHCenter);
    // Empty until sync finds a pending address and chooses between the two wordings.
    verificationText_ = account::secondaryLabel(QString(), content);
    verificationText_->setObjectName(QStringLiteral("verificationText"));
    verificationText_->setAlignment(Qt::AlignHCenter);
    items->addWidget(verificationText_);
    returnToSignIn_ = orlinProminentButton(tr("Return to Sign In"), content);
    returnToSignIn_->setObjectName(QStringLiteral("returnToSignIn"));
    items->addWidget(returnToSignIn_, 0, Qt::AlignHCenter);
    connect(returnToSignIn_, &QPushButton::clicked, this, &AuthenticationView::returnToSignIn);
    return orlinCard(content, 18);
}

// Switches between the two uses of the one form. The typed address and password stay; only
// captions, the placeholder and the recovery link change. mode_ is set before the picker because
// the picker's signal can lead back into this method; the nested call then arrives with the same
// mode.
void AuthenticationView::setMode(Mode mode)
{
    mode_ = mode;
    modePicker_->setCurrentIndex(mode == Mode::signUp ? 1 : 0);
    const bool signIn = mode == Mode::signIn;
    // The length is only a hint at this point: sync enables the button for a password of one
    // character too and leaves the verdict to the model.
    password_->setPlaceholderText(signIn ? tr("Password") : tr("Password (8+ characters)"));
    // The field was created with an empty placeholder, so its accessible name has to be set here,
    // and again at each change of mode.
    password_->setAccessibleName(password_->placeholderText());
    submit_->setText(rawValue(mode));
    forgotPassword_->setVisible(signIn);
    sync();
}

// isHidden() reads the flag set by sync. isVisible() would also be false while the window itself
// is not on screen.
bool AuthenticationView::showsVerificationCard() const
{
    return !verificationCard_->isHidden();
}

// Derives what the form shows from the model and the two fields, keeping no earlier state, so it
// may run at any time after construction. It runs on model changes, on edits of either field and
// at the end of setMode.
void AuthenticationView::sync()
{
    const AuthenticationState& state = model_.authenticationState();
    const std::optional<QString> pending = state.pendingEmail();
    // Requiring an address as well protects the *pending below; a pending state without one shows
    // the ordinary form.
    const bool verifying = state.kind() == AuthenticationState::Case::verificationPending && pending;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the address is not
    // mistaken for the place of the log.
    if (verifying && model_.accountLinkLog())
        verificationText_->setText(tr("This computer’s account service sends no mail: the verification link for %1 "
                                      "is in the terminal TackTrove was started from and in %2. After verifying, "
                                      "return here and sign in.")
                                       .arg(*pending, *model_.accountLinkLog()));
    else if (verifying)
        verificationText_->setText(
            tr("We sent a verification link to %1. After verifying, return here and sign in.").arg(*pending));
    authenticationCard_->setVisible(!verifying);
    verificationCard_->setVisible(verifying);

    const bool busy = model_.isAuthenticating();
    // The texts are not trimmed, so a single space counts as filled in. An address with an empty
    // password keeps the button off.
    submit_->setEnabled(!busy && !email_->text().isEmpty() && !password_->text().isEmpty());
    google_->setEnabled(!busy);
    googleSection_->setVisible(model_.offersGoogleSignIn());
    googleWaiting_->setVisible(model_.isWaitingForGoogle());

    banner_->show(model_.authenticationMessage());
}

// Shared by the button and the Return key. The enabled state set by sync stands for all three
// conditions: the model is not authenticating, and neither field is empty.
void AuthenticationView::submit()
{
    if (!submit_->isEnabled())
        return;
    const QString email = email_->text();
    const QString password = password_->text();
    // The mode picks which task is created; the other call is never made. Success or failure is
    // seen only through the model's state at a later sync.
    runDetached(mode_ == Mode::signUp ? model_.signUp(email, password) : model_.signIn(email, password));
}

// Opens at most one sheet, with the address typed so far already filled in. The sheet's parent is
// the window, not this view, which is why the destructor has to delete it.
void AuthenticationView::showRecovery()
{
    if (recoverySheet_)
        return;
    recoverySheet_ = new PasswordRecoverySheet(model_, email_->text(), window());
    connect(recoverySheet_, &PasswordRecoverySheet::dismissed, this, [this] {
        if (recoverySheet_) {
            // The signal comes from inside the sheet's own done(), so deletion must wait for the
            // event loop. Clearing the pointer at once lets showRecovery open a new sheet before
            // the old one is gone.
            recoverySheet_->deleteLater();
            recoverySheet_ = nullptr;
        }
    });
    // open() returns immediately, so closing is reported through the signal connected above, which
    // therefore has to be in place first.
    recoverySheet_->open();
}

// Drops the pending state and its message before setMode, whose closing sync then shows the form
// without an old notice. The mode is set explicitly because the form may still be on sign-up from
// creating the account.
void AuthenticationView::returnToSignIn()
{
    model_.setAuthenticationState(AuthenticationState::signedOut());
    model_.setAuthenticationMessage(std::nullopt);
    setMode(Mode::signIn);
}

OrlinStatusBanner* AuthenticationView::banner() const
{
    return banner_->banner();
}

} // namespace tt
