/*
 * Presents the offer to import local records and runs the import as a detached task. Whether the
 * offer stands is a flag in the model: "Not Now", Escape and the close button clear that flag.
 * importing_ covers the time from the press to the end of the task and, together with the model's
 * busy state, decides whether the sheet may close. The sheet asks its view for that decision and
 * keeps no state of its own about it.
 */
#include "app/account/legacy_import_view.h"

#include "app/account/account_parts.h"
#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/text_styles.h"
#include "app/model/app_model.h"
#include "app/widgets/text_color.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt {

LegacyImportView::LegacyImportView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setFixedWidth(470);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    QFont titleFont = TextStyle::title2();
    titleFont.setBold(true);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // Takes the title font's point size so that the symbol matches the text beside it; titleFont
    // is used for nothing else.
    auto* symbol = new SymbolView(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::WindowText),
                                  titleFont.pointSizeF(), this);
    titleRow->addWidget(symbol, 0, Qt::AlignVCenter);
    QLabel* title = account::titleLabel(tr("Import existing TackTrove records"), this);
    title->setObjectName(QStringLiteral("title"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    message_ = account::secondaryLabel(QString(), this);
    message_->setObjectName(QStringLiteral("message"));
    column->addWidget(message_);

    QLabel* caption = account::textLabel(
        tr("Nothing is uploaded until you choose Import. The original local store remains as a recovery copy."),
        TextStyle::caption(), this, true);
    caption->setObjectName(QStringLiteral("caption"));
    setSecondaryTextColor(caption);
    column->addWidget(caption);

    auto* buttons = new QHBoxLayout;
    notNow_ = new QPushButton(tr("Not Now"), this);
    notNow_->setFlat(true);
    buttons->addWidget(notNow_);
    buttons->addStretch(1);
    import_ = orlinProminentButton(tr("Import"), this);
    // Return in the sheet therefore starts the import.
    import_->setDefault(true);
    buttons->addWidget(import_);
    column->addLayout(buttons);

    connect(notNow_, &QPushButton::clicked, this, [this] { model_.setShowsLegacyImport(false); });
    connect(import_, &QPushButton::clicked, this, &LegacyImportView::startImport);
    connect(&model_, &AppModel::changed, this, &LegacyImportView::sync);
    sync();
}

// Only a count of exactly 1 drops the "s": 1 gives "1 local record", while 0 and 2 give "0 local
// records" and "2 local records".
QString LegacyImportView::message(qint64 count)
{
    return tr("TackTrove found ") + QString::number(count) + tr(" local record") +
           (count == 1 ? QString() : tr("s")) + tr(" from the non-commercial version. Import them into this account?");
}

bool LegacyImportView::allowsDismissal() const
{
    return !model_.isBusy() && !importing_;
}

void LegacyImportView::sync()
{
    // The model's signal also comes for changes unrelated to the count, so the label is touched
    // only when its sentence differs.
    const QString text = message(model_.legacyImportCount());
    if (message_->text() != text)
        message_->setText(text);
    import_->setEnabled(!model_.isBusy() && !importing_);
    // Withdrawing the offer while the import runs would leave a failed
    // import without its prompt; so "Not Now" waits for the import's end.
    notNow_->setEnabled(!importing_);
}

void LegacyImportView::startImport()
{
    if (importing_ || model_.isBusy())
        return;
    // Set before the task starts, because the coroutine runs on this call stack until it first
    // suspends. A second press then stops at the check above.
    importing_ = true;
    sync();
    QPointer<LegacyImportView> self(this);
    AppModel* model = &model_;
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // whereas captures would die with the temporary lambda at the end of this statement. The view
    // may be destroyed during the import, hence the QPointer; the model is held by a plain pointer
    // and has to outlive the task.
    runDetached([](QPointer<LegacyImportView> self, AppModel* model) -> QCoro::Task<void> {
        co_await model->importLegacyRecords();
        if (self) {
            self->importing_ = false;
            self->sync();
        }
    }(self, model));
}

LegacyImportSheet::LegacyImportSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model)
{
    setObjectName(QStringLiteral("legacyImportSheet"));
    setWindowTitle(tr("Import existing TackTrove records"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new LegacyImportView(model, this);
    layout->addWidget(view_);
    // Ties the dialog to its layout's size hint, so it follows the height of the wrapped message
    // and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void LegacyImportSheet::reject()
{
    // Escape and the window's close button: the offer is withdrawn, which
    // closes the sheet through its presenter.
    if (!view_->allowsDismissal())
        return;
    model_.setShowsLegacyImport(false);
}

// Replaces QDialog's handling, which would call reject(). The flag is cleared only if it is still
// set, so a close that follows a withdrawn offer does not withdraw it again.
void LegacyImportSheet::closeEvent(QCloseEvent* event)
{
    if (!view_->allowsDismissal()) {
        event->ignore();
        return;
    }
    if (model_.showsLegacyImport())
        model_.setShowsLegacyImport(false);
    event->accept();
}

} // namespace tt
