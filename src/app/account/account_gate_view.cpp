#include "app/account/account_gate_view.h"

#include "app/account/account_parts.h"
#include "app/account/legacy_import_view.h"
#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"

#include <QLabel>
#include <QTimer>
#include <QShowEvent>
#include <QHideEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tt {

namespace {

// The progress lines are shown as written, not looked up for translation.
QString progressTextOf(AuthenticationState::Case state)
{
    switch (state) {
    case AuthenticationState::Case::restoring:
        return QStringLiteral("Restoring your account…");
    case AuthenticationState::Case::signingIn:
        return QStringLiteral("Signing in…");
    case AuthenticationState::Case::signingUp:
        return QStringLiteral("Creating your account…");
    case AuthenticationState::Case::deletingAccount:
        return QStringLiteral("Deleting your account…");
    default:
        return QStringLiteral("Loading…");
    }
}

} // namespace

AccountGateView::AccountGateView(AppModel& model, LibraryFactory makeLibrary, QWidget* parent)
    : QWidget(parent), model_(model), makeLibrary_(std::move(makeLibrary))
{
    setObjectName(QStringLiteral("accountGate"));
    pages_ = new QStackedLayout(this);

    // The signed-out prompt.
    prompt_ = new OrlinBackdrop(this);
    prompt_->setObjectName(QStringLiteral("signedOutPrompt"));
    auto* promptColumn = new QVBoxLayout(prompt_);
    promptColumn->setContentsMargins(30, 30, 30, 30);
    promptColumn->setSpacing(16);
    promptColumn->addStretch(1);
    promptColumn->addWidget(new OrlinLogoView(64, prompt_), 0, Qt::AlignHCenter);
    QLabel* title = account::titleLabel(tr("Sign in to TackTrove"), prompt_);
    title->setObjectName(QStringLiteral("promptTitle"));
    title->setAlignment(Qt::AlignHCenter);
    promptColumn->addWidget(title);
    QLabel* explanation =
        account::secondaryLabel(tr("Login and account management are available in User Profile."), prompt_);
    explanation->setObjectName(QStringLiteral("promptExplanation"));
    explanation->setAlignment(Qt::AlignHCenter);
    promptColumn->addWidget(explanation);
    openProfile_ = orlinProminentButton(tr("Open User Profile"), prompt_);
    openProfile_->setObjectName(QStringLiteral("openUserProfile"));
    promptColumn->addWidget(openProfile_, 0, Qt::AlignHCenter);
    // The capture shortcut brings this window forward while signed out and
    // says why in the model's message: it has to show here, where the user
    // is looking, and not only in the profile's form.
    promptBanner_ = std::make_unique<account::BannerSlot>(prompt_, QStringLiteral("promptBanner"));
    promptColumn->addLayout(promptBanner_->layout());
    promptColumn->addStretch(1);
    connect(openProfile_, &QPushButton::clicked, this, [this] {
        if (model_.onShowUserProfile)
            model_.onShowUserProfile();
    });
    pages_->addWidget(prompt_);

    // The busy states: no backdrop, the window's own background.
    progress_ = account::progressStack(QString(), this, &progressLabel_);
    progress_->setObjectName(QStringLiteral("progress"));
    pages_->addWidget(progress_);

    // The library, undecorated.
    librarySlot_ = new QWidget(this);
    librarySlot_->setObjectName(QStringLiteral("librarySlot"));
    auto* slotLayout = new QVBoxLayout(librarySlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    pages_->addWidget(librarySlot_);

    connect(&model_, &AppModel::changed, this, &AccountGateView::sync);
    sync();
}

AccountGateView::~AccountGateView()
{
    delete sheet_;
}

OrlinStatusBanner* AccountGateView::promptBanner() const
{
    return promptBanner_->banner();
}

QString AccountGateView::progressText() const
{
    return content_ == Content::progress ? progressLabel_->text() : QString();
}

void AccountGateView::sync()
{
    const AuthenticationState::Case state = model_.authenticationState().kind();
    switch (state) {
    case AuthenticationState::Case::authenticated:
        content_ = Content::library;
        break;
    case AuthenticationState::Case::signedOut:
    case AuthenticationState::Case::verificationPending:
        content_ = Content::signedOutPrompt;
        break;
    default:
        content_ = Content::progress;
        progressLabel_->setText(progressTextOf(state));
        break;
    }
    showLibrary(content_ == Content::library);
    switch (content_) {
    case Content::library:
        pages_->setCurrentWidget(librarySlot_);
        break;
    case Content::progress:
        pages_->setCurrentWidget(progress_);
        break;
    case Content::signedOutPrompt:
        pages_->setCurrentWidget(prompt_);
        break;
    }
    promptBanner_->show(content_ == Content::signedOutPrompt ? model_.authenticationMessage() : std::nullopt);
    syncSheet();
}

void AccountGateView::showLibrary(bool shown)
{
    if (shown && !library_) {
        library_ = makeLibrary_ ? makeLibrary_(librarySlot_) : new QWidget(librarySlot_);
        librarySlot_->layout()->addWidget(library_);
    } else if (!shown && library_) {
        // Leaving the signed-in state drops the library and everything it
        // showed; the next sign-in builds a fresh one. Later, as the change
        // may come from inside one of the library's own handlers.
        library_->hide();
        library_->deleteLater();
        library_ = nullptr;
    }
}

void AccountGateView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once the window is on screen, so that the sheet opens over it.
    QTimer::singleShot(0, this, [this] { syncSheet(); });
}

void AccountGateView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        syncSheet();
}

void AccountGateView::syncSheet()
{
    // Only over a window on screen: a sheet opened over a hidden window
    // would stay behind it once the window came back.
    const bool presented = library_ && model_.showsLegacyImport() && window()->isVisible()
                           && !window()->isMinimized();
    if (presented && !sheet_) {
        sheet_ = new LegacyImportSheet(model_, library_->window());
        sheet_->open();
    } else if (!presented && sheet_) {
        // Hidden, not closed: a close would ask the sheet, which refuses
        // while the model is still busy finishing the import.
        sheet_->hide();
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
}

} // namespace tt
