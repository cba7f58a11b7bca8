#include "app/shell/interim/interim_views.h"

#include "app/brand/orlin_logo_view.h"
#include "app/dashboard/productivity_dashboard_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "app/model/app_model.h"

#include <QCoro/QCoroTask>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tt::shell {

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

std::vector<CloudRecord> liveRecords(const AppModel& model)
{
    std::vector<CloudRecord> records;
    for (const LocalRecordEnvelope& envelope : model.cloudRecords())
        if (!envelope.record.deletedAt)
            records.push_back(envelope.record);
    return records;
}

} // namespace

// ---- account gate ----

InterimAccountGate::InterimAccountGate(AppModel& model, std::function<void()> showProfile, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    prompt_ = new QWidget(pages_);
    prompt_->setObjectName(QStringLiteral("SignedOutPrompt"));
    auto* column = new QVBoxLayout(prompt_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(14);
    column->addStretch();
    column->addWidget(new OrlinLogoView(72, prompt_), 0, Qt::AlignHCenter);
    column->addWidget(heading(QStringLiteral("Sign in to TackTrove"), prompt_));
    column->addWidget(paragraph(QStringLiteral("Your tasks and bookmarks live in your account. Sign in to capture "
                                               "with the shortcut and see your library here."),
                                prompt_));
    promptMessage_ = paragraph(QString(), prompt_);
    promptMessage_->setObjectName(QStringLiteral("AuthenticationMessage"));
    column->addWidget(promptMessage_);
    signInButton_ = new QPushButton(QStringLiteral("Sign In"), prompt_);
    signInButton_->setDefault(true);
    connect(signInButton_, &QPushButton::clicked, this, [showProfile] {
        if (showProfile)
            showProfile();
    });
    column->addWidget(signInButton_, 0, Qt::AlignHCenter);
    column->addStretch();
    pages_->addWidget(prompt_);

    restoring_ = paragraph(QStringLiteral("Restoring your session…"), pages_);
    pages_->addWidget(restoring_);

    connect(&model_, &AppModel::changed, this, &InterimAccountGate::modelChanged);
    modelChanged();
}

void InterimAccountGate::modelChanged()
{
    const AuthenticationState& state = model_.authenticationState();
    if (state.account()) {
        // Built on the first sign-in and kept: it holds the user's filters.
        if (!library_) {
            library_ = LibraryBinding::makeBoundView(model_, pages_);
            pages_->addWidget(library_);
        }
        pages_->setCurrentWidget(library_);
        return;
    }
    const bool restoring = state == AuthenticationState::restoring() || model_.isAuthenticating();
    pages_->setCurrentWidget(restoring ? static_cast<QWidget*>(restoring_) : prompt_);
    const QString message = model_.authenticationMessage().value_or(QString());
    promptMessage_->setText(message);
    promptMessage_->setVisible(!message.isEmpty());
}

// ---- profile ----

InterimProfileView::InterimProfileView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    auto* signInPage = new QWidget(pages_);
    auto* form = new QVBoxLayout(signInPage);
    form->setContentsMargins(48, 32, 48, 32);
    form->addStretch();
    form->addWidget(heading(QStringLiteral("Sign In"), signInPage));
    auto* fields = new QFormLayout;
    email_ = new QLineEdit(signInPage);
    email_->setPlaceholderText(QStringLiteral("you@example.com"));
    password_ = new QLineEdit(signInPage);
    password_->setEchoMode(QLineEdit::Password);
    fields->addRow(QStringLiteral("Email"), email_);
    fields->addRow(QStringLiteral("Password"), password_);
    form->addLayout(fields);
    message_ = paragraph(QString(), signInPage);
    form->addWidget(message_);
    signIn_ = new QPushButton(QStringLiteral("Sign In"), signInPage);
    signIn_->setDefault(true);
    signUp_ = new QPushButton(QStringLiteral("&Create Account"), signInPage);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(signUp_);
    buttons->addWidget(signIn_);
    buttons->addStretch();
    form->addLayout(buttons);
    form->addStretch();
    pages_->addWidget(signInPage);
    auto signIn = [this] {
        if (!signIn_->isEnabled())
            return;
        QCoro::connect(model_.signIn(email_->text(), password_->text()), this, [this] { password_->clear(); });
    };
    connect(signIn_, &QPushButton::clicked, this, signIn);
    connect(password_, &QLineEdit::returnPressed, this, signIn);
    connect(signUp_, &QPushButton::clicked, this, [this] {
        if (signUp_->isEnabled())
            QCoro::connect(model_.signUp(email_->text(), password_->text()), this, [this] { password_->clear(); });
    });

    auto* accountPage = new QWidget(pages_);
    auto* accountColumn = new QVBoxLayout(accountPage);
    account_ = heading(QString(), accountPage);
    accountColumn->addWidget(account_);
    logOut_ = new QPushButton(QStringLiteral("Log Out"), accountPage);
    connect(logOut_, &QPushButton::clicked, this, [this] { QCoro::connect(model_.signOut(), this, [] {}); });
    accountColumn->addWidget(logOut_, 0, Qt::AlignHCenter);
    auto* scroll = new QScrollArea(accountPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    dashboard_ = new ProductivityDashboardView(liveRecords(model_), scroll);
    scroll->setWidget(dashboard_);
    accountColumn->addWidget(scroll, 1);
    pages_->addWidget(accountPage);

    connect(&model_, &AppModel::changed, this, &InterimProfileView::modelChanged);
    modelChanged();
}

void InterimProfileView::modelChanged()
{
    const auto account = model_.authenticationState().account();
    const bool busy = model_.isAuthenticating();
    signIn_->setEnabled(!busy);
    signUp_->setEnabled(!busy);
    logOut_->setEnabled(!busy);
    if (account) {
        account_->setText(QStringLiteral("Signed in as %1").arg(account->email));
        dashboard_->setRecords(liveRecords(model_));
        pages_->setCurrentIndex(1);
        return;
    }
    const QString message = model_.authenticationMessage().value_or(QString());
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    pages_->setCurrentIndex(0);
}

WindowContents interimWindowContents(AppModel& model, std::function<void()> showProfile)
{
    AppModel* m = &model;
    WindowContents contents;
    contents.accountGate = [m, showProfile](QWidget* parent) { return new InterimAccountGate(*m, showProfile, parent); };
    contents.userProfile = [m](QWidget* parent) { return new InterimProfileView(*m, parent); };
    return contents;
}

} // namespace tt::shell
