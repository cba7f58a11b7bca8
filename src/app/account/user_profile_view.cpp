#include "app/account/user_profile_view.h"

#include "app/account/account_parts.h"
#include "app/account/authentication_view.h"
#include "app/account/password_update_view.h"
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_card.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/orlin_section_heading.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "app/widgets/text_color.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QGuiApplication>
#include <QShowEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tt {

namespace {

std::vector<CloudRecord> recordsOf(const CloudRecordList& envelopes)
{
    std::vector<CloudRecord> records;
    records.reserve(envelopes.size());
    for (const LocalRecordEnvelope& envelope : envelopes)
        records.push_back(envelope.record);
    return records;
}

} // namespace

UserProfileView::UserProfileView(AppModel& model, QWidget* parent)
    : UserProfileView(model, ProductivityDashboardView::Environment{model.dateProvider(), {}, {}}, parent)
{
}

UserProfileView::UserProfileView(AppModel& model, ProductivityDashboardView::Environment dashboardEnvironment,
                                 QWidget* parent)
    : QWidget(parent), model_(model), dashboardEnvironment_(std::move(dashboardEnvironment))
{
    setObjectName(QStringLiteral("userProfile"));
    // A closed profile keeps no copy of the account's records: a large
    // account's are megabytes.
    closeHook_ = new CloseHook(
        *this,
        [this] {
            if (dashboard_ && dashboardRevision_) {
                dashboardRevision_.reset();
                dashboard_->setRecords({});
            }
        },
        [this] { syncSignedInPage(); });
    // 620 square at the least, where the screen has room for it (less room
    // for the window manager's frame); on a shorter screen its forms scroll.
    QSize smallest(620, 620);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        smallest = smallest.boundedTo(screen->availableGeometry().size() - QSize(32, 64));
    setMinimumSize(smallest);
    pages_ = new QStackedLayout(this);
    // Escape closes the profile's window as it does Settings and the panel;
    // a confirmation or a sheet takes the key first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { window()->close(); });
    connect(&model_, &AppModel::changed, this, &UserProfileView::sync);
    sync();
}

UserProfileView::~UserProfileView()
{
    // The window hides as it goes: nothing is released from a view whose
    // members are going.
    delete closeHook_;
    delete deleteConfirmation_;
}

OrlinStatusBanner* UserProfileView::statusBanner() const
{
    return statusBanner_ ? statusBanner_->banner() : nullptr;
}

OrlinStatusBanner* UserProfileView::accountBanner() const
{
    return accountBanner_ ? accountBanner_->banner() : nullptr;
}

void UserProfileView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        openingStatus_ = model_.statusMessage();
        if (statusBanner_)
            statusBanner_->show(std::nullopt);
    }
    // Each appearance restores the session once, if nothing has yet.
    if (model_.authenticationState().kind() == AuthenticationState::Case::restoring) {
        ++loadsStarted_;
        runDetached(model_.load());
    }
}

void UserProfileView::sync()
{
    const AuthenticationState& state = model_.authenticationState();
    switch (state.kind()) {
    case AuthenticationState::Case::signedOut:
    case AuthenticationState::Case::verificationPending:
        // The same form serves both, so the typed texts survive the
        // verification card and "Return to Sign In".
        if (content_ != Content::authentication) {
            authentication_ = new AuthenticationView(model_, this);
            replaceContent(Content::authentication, authentication_);
        }
        break;
    case AuthenticationState::Case::passwordRecovery: {
        const QString email = state.carriedAccount() ? state.carriedAccount()->email : QString();
        if (content_ != Content::passwordUpdate || passwordUpdateEmail_ != email) {
            passwordUpdateEmail_ = email;
            passwordUpdate_ = new PasswordUpdateView(model_, email, this);
            replaceContent(Content::passwordUpdate, passwordUpdate_);
        }
        break;
    }
    case AuthenticationState::Case::authenticated:
        if (content_ != Content::signedIn)
            replaceContent(Content::signedIn, buildSignedInPage());
        syncSignedInPage();
        break;
    default:
        if (content_ != Content::busy || !current_)
            replaceContent(Content::busy, buildBusyScreen());
        break;
    }
}

void UserProfileView::replaceContent(Content content, QWidget* widget)
{
    if (current_) {
        pages_->removeWidget(current_);
        current_->hide();
        // Later: the change may come from inside the old content's own
        // handlers.
        current_->deleteLater();
    }
    if (content != Content::signedIn) {
        accountBanner_.reset();
        statusBanner_.reset();
    }
    content_ = content;
    current_ = widget;
    pages_->addWidget(widget);
    pages_->setCurrentWidget(widget);
}

QWidget* UserProfileView::buildBusyScreen()
{
    auto* backdrop = new OrlinBackdrop(this);
    backdrop->setObjectName(QStringLiteral("busyScreen"));
    auto* layout = new QVBoxLayout(backdrop);
    layout->addWidget(account::progressStack(tr("Updating your profile…"), backdrop));
    return backdrop;
}

QWidget* UserProfileView::buildSignedInPage()
{
    auto* backdrop = new OrlinBackdrop(this);
    backdrop->setObjectName(QStringLiteral("signedInPage"));
    signedIn_ = backdrop;
    auto* outer = new QVBoxLayout(backdrop);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(backdrop);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page scrolls to the focused control; the area itself would take
    // the first Tab and show nothing for it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new OrlinLogoView(50, content), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(account::textLabel(tr("User Profile"), account::displayFont(23), content));
    QLabel* subtitle = account::textLabel(tr("Your account and productivity trends"), TextStyle::subheadline(), content);
    setSecondaryTextColor(subtitle);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    column->addLayout(header);

    // Account card.
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("accountCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(14);
    cardColumn->addWidget(new OrlinSectionHeading(QStringLiteral("person.crop.circle"), tr("TackTrove account"),
                                                  tr("Identity, session, and account management"), card));
    auto* accountRow = new QHBoxLayout;
    auto* identity = new QHBoxLayout;
    identity->setSpacing(6);
    identity->addWidget(new SymbolView(QStringLiteral("checkmark.shield.fill"), OrlinBrand::accent(),
                                       TextStyle::headline().pointSizeF(), card),
                        0, Qt::AlignVCenter);
    email_ = account::textLabel(QString(), TextStyle::headline(), card);
    email_->setObjectName(QStringLiteral("accountEmail"));
    email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identity->addWidget(email_, 0, Qt::AlignVCenter);
    accountRow->addLayout(identity);
    accountRow->addStretch(1);
    logOut_ = new QPushButton(tr("Log Out"), card);
    logOut_->setObjectName(QStringLiteral("logOut"));
    accountRow->addWidget(logOut_);
    deleteAccount_ = new QPushButton(tr("Delete Account…"), card);
    deleteAccount_->setObjectName(QStringLiteral("deleteAccount"));
    QPalette destructive = deleteAccount_->palette();
    destructive.setColor(QPalette::ButtonText, QColor(Qt::red).darker(120));
    deleteAccount_->setPalette(destructive);
    accountRow->addWidget(deleteAccount_);
    cardColumn->addLayout(accountRow);
    // A failed deletion keeps the user here while the session is still
    // valid; its message has to show where the button was pressed.
    accountBanner_ = std::make_unique<account::BannerSlot>(card, QStringLiteral("accountBanner"));
    cardColumn->addLayout(accountBanner_->layout());
    column->addWidget(orlinCard(card, 18));

    connect(logOut_, &QPushButton::clicked, this, [this] {
        if (!model_.isAuthenticating() && !model_.isSigningOut())
            runDetached(model_.signOut());
    });
    connect(deleteAccount_, &QPushButton::clicked, this, &UserProfileView::confirmDeletion);

    dashboard_ = new ProductivityDashboardView(isReleased() ? std::vector<CloudRecord>() : recordsOf(model_.cloudRecords()),
                                               dashboardEnvironment_, content);
    dashboardRevision_.reset();
    if (!isReleased())
        dashboardRevision_ = model_.cloudRecords().revision();
    column->addWidget(dashboard_);

    statusBanner_ = std::make_unique<account::BannerSlot>(content, QStringLiteral("statusBanner"));
    column->addLayout(statusBanner_->layout());
    column->addStretch(1);

    scroll->setWidget(content);
    // After setWidget, which turns it on: the backdrop shows through.
    content->setAutoFillBackground(false);
    return backdrop;
}

void UserProfileView::syncSignedInPage()
{
    if (!signedIn_)
        return;
    if (const std::optional<UserAccount> account = model_.authenticationState().account(); account && email_)
        email_->setText(account->email);
    // Log Out and deletion wait for any account action under way, so that
    // a second press cannot race the first.
    const bool accountBusy = model_.isAuthenticating() || model_.isSigningOut();
    logOut_->setEnabled(!accountBusy);
    deleteAccount_->setEnabled(!accountBusy);
    // Copied only when the model has a new list, not on every change of
    // anything, and not at all while the profile is closed.
    const quint64 revision = model_.cloudRecords().revision();
    if (dashboard_ && !isReleased() && dashboardRevision_ != revision) {
        dashboardRevision_ = revision;
        std::vector<CloudRecord> records = recordsOf(model_.cloudRecords());
        if (dashboard_->records() != records)
            dashboard_->setRecords(std::move(records));
    }
    accountBanner_->show(model_.authenticationMessage());
    if (openingStatus_ && *openingStatus_ != model_.statusMessage())
        openingStatus_.reset();
    statusBanner_->show(openingStatus_ ? std::nullopt : model_.statusMessage());
}

void UserProfileView::confirmDeletion()
{
    if (deleteConfirmation_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Permanently delete your TackTrove account?"),
                                tr("Permanently delete your TackTrove account?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteAccountConfirmation"));
    // Wide enough that the window manager shows the whole question in the
    // title bar too.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }")
                           .arg(box->fontMetrics().horizontalAdvance(box->windowTitle()) + 120));
    box->setInformativeText(
        tr("This removes your cloud records and signs out every device. This action cannot be undone."));
    QPushButton* confirm = box->addButton(tr("Delete Account"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDelete"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    deleteConfirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        const bool confirmed = box->clickedButton() == confirm;
        deleteConfirmation_ = nullptr;
        box->deleteLater();
        if (confirmed && !model_.isAuthenticating() && !model_.isSigningOut())
            runDetached(model_.deleteAccount());
    });
    box->open();
}

} // namespace tt
