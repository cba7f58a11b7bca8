/*
 * Supplies the widgets for the application's windows as factories bound to one AppModel, along
 * with the plain settings page among them. The settings page builds its labels empty and fills
 * them from the model, once at construction and again on each change the model signals. The model
 * is held by reference or pointer throughout, so it must outlive both the views and the factories.
 */
#include "app/shell/interim/interim_views.h"

#include "app/account/account_gate_view.h"
#include "app/account/user_profile_view.h"
#include "app/library/library_binding.h"
#include "app/library/library_view.h"
#include "app/model/app_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt::shell {

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales the inherited size, so a 10 pt default gives a 15 pt heading.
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

} // namespace

// ---- settings ----

InterimSettingsView::InterimSettingsView(AppModel& model, std::function<void()> restartOnboarding, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(14);
    layout->addWidget(heading(QStringLiteral("TackTrove Settings"), this));
    shortcut_ = paragraph(QString(), this);
    layout->addWidget(shortcut_);
    access_ = paragraph(QString(), this);
    layout->addWidget(access_);
    auto* tour = new QPushButton(QStringLiteral("Restart Tour"), this);
    // The callback is copied into the connection, so it lasts as long as the button does; an empty
    // one makes the click do nothing.
    connect(tour, &QPushButton::clicked, this, [restartOnboarding] {
        if (restartOnboarding)
            restartOnboarding();
    });
    layout->addWidget(tour, 0, Qt::AlignHCenter);
    status_ = paragraph(QString(), this);
    layout->addWidget(status_);
    layout->addStretch();
    connect(&model_, &AppModel::changed, this, &InterimSettingsView::modelChanged);
    // The signal reports later changes only, so the first texts are set here, after all three
    // labels exist.
    modelChanged();
}

void InterimSettingsView::modelChanged()
{
    shortcut_->setText(QStringLiteral("Capture shortcut: %1").arg(model_.shortcut().displayName()));
    access_->setText(model_.accessibilityGranted() ? QStringLiteral("Selection access is on.")
                                                   : QStringLiteral("Selection access is off."));
    // With no message the label is emptied, which also clears an earlier one.
    status_->setText(model_.statusMessage().value_or(QString()));
}

WindowContents interimWindowContents(AppModel& model)
{
    AppModel* m = &model;
    WindowContents contents;
    // The gate receives a way to make the library view, not a finished one, so the library is
    // built only when that function is called.
    contents.accountGate = [m](QWidget* parent) {
        return new AccountGateView(
            *m, [m](QWidget* libraryParent) { return LibraryBinding::makeBoundView(*m, libraryParent); }, parent);
    };
    contents.userProfile = [m](QWidget* parent) { return new UserProfileView(*m, parent); };
    // The requested destination is ignored, since this page has no sections to open.
    contents.settings = [m](std::optional<SettingsDestination>, std::function<void()> restart, QWidget* parent) {
        return new InterimSettingsView(*m, std::move(restart), parent);
    };
    return contents;
}

} // namespace tt::shell
