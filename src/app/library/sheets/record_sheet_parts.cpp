/*
 * Builds the pieces that record sheets are put together from: a heading row, a label chooser, a
 * priority box, a notes field, captioned fields and a note about overlong titles. The builders
 * that return a layout leave it uninstalled, so the caller has to place it in its own, and widgets
 * needed later come back as pointers beside it. Two plain checks go with them, one for title
 * length and one that turns key presses into sheet actions. No state is kept between calls.
 */
#include "app/library/sheets/record_sheet_parts.h"

#include <QKeyEvent>

#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/text_colors.h"
#include "app/library/library_formatting.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"
#include "ui/symbols.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/record_label_selector.h"
#include "core/models/enum_traits.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tt::record_sheet {

namespace {

// Free functions have no class to give them a translation context, so it is fixed here.
// Translations for these texts must be filed under "RecordSheet"; a text without one comes back as
// written.
QString tr(const char* text)
{
    return QCoreApplication::translate("RecordSheet", text);
}

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Works on its own copy, so "high" becomes "High" and the caller's string stays as it was. The
// check for an empty string keeps index 0 within range.
QString capitalised(QString raw)
{
    if (!raw.isEmpty()) {
        raw[0] = raw[0].toUpper();
    }
    return raw;
}

} // namespace

Header header(const QString& title, const QString& subtitle, QWidget* parent)
{
    Header result;
    auto* row = new QHBoxLayout;
    row->setSpacing(13);
    row->addWidget(new OrlinLogoView(46, parent));
    auto* headings = new QVBoxLayout;
    headings->setSpacing(2);
    result.title = new QLabel(title, parent);
    result.title->setObjectName(QStringLiteral("sheetTitle"));
    QFont titleFont = result.title->font();
    titleFont.setPointSizeF(22);
    titleFont.setBold(true);
    result.title->setFont(titleFont);
    result.subtitle = new QLabel(subtitle, parent);
    result.subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
    result.subtitle->setStyleSheet(QStringLiteral("color: rgb(128, 128, 133);"));
    headings->addWidget(result.title);
    headings->addWidget(result.subtitle);
    row->addLayout(headings);
    // The stretch takes the spare width, so the logo and headings stay together at the leading
    // edge.
    row->addStretch(1);
    result.layout = row;
    return result;
}

Labels labels(std::set<RecordLabel> selection, QWidget* parent)
{
    Labels result;
    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    column->addWidget(sectionTitle(tr("Labels"), parent));
    result.selector = new RecordLabelSelector(std::move(selection), parent);
    column->addWidget(result.selector);
    result.layout = column;
    return result;
}

QComboBox* priorityPicker(TaskPriority selected, QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    picker->setObjectName(QStringLiteral("priorityPicker"));
    picker->setAccessibleName(tr("Priority"));
    // Each item carries its enum value as data. `priorityOf` reads that data back, so neither the
    // order of the items nor their shown text matters to it.
    for (const auto& entry : EnumTraits<TaskPriority>::cases) {
        picker->addItem(capitalised(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size()))),
                        int(entry.value));
    }
    // A value that is not among the cases gives index -1, which leaves the box with nothing
    // selected.
    picker->setCurrentIndex(picker->findData(int(selected)));
    return picker;
}

// With nothing selected the data is invalid and converts to 0, so the result is then the priority
// numbered 0.
TaskPriority priorityOf(const QComboBox* picker)
{
    return TaskPriority(picker->currentData().toInt());
}

Notes notes(const QString& text, QWidget* parent)
{
    Notes result;
    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    column->addWidget(sectionTitle(tr("Notes (optional)"), parent));
    auto* stack = new QWidget(parent);
    stack->setMinimumHeight(130);
    auto* layers = new QGridLayout(stack);
    layers->setContentsMargins(0, 0, 0, 0);
    result.editor = new QPlainTextEdit(text, stack);
    result.editor->setObjectName(QStringLiteral("notesEditor"));
    result.editor->setAccessibleName(tr("Notes (optional)"));
    result.editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { border: 1px solid rgba(0, 0, 0, 0.12); border-radius: 12px; padding: 8px; }"));
    result.placeholder = new QLabel(tr("Add context or details…"), stack);
    result.placeholder->setObjectName(QStringLiteral("notesPlaceholder"));
    // The hint lies over the editor; without this a click on it would not reach the text field
    // underneath.
    result.placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    result.placeholder->setStyleSheet(QStringLiteral("color: rgb(186, 186, 190); padding: 12px 13px;"));
    layers->addWidget(result.editor, 0, 0);
    // Shares the editor's grid cell. The label was created after the editor, so it is drawn on
    // top, and the alignment keeps it at its own size in the corner.
    layers->addWidget(result.placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(stack);
    result.layout = column;
    // The lambda below outlives `result`, so it captures these plain pointers instead.
    QLabel* placeholder = result.placeholder;
    QPlainTextEdit* editor = result.editor;
    // The initial text was set before the connection existed and sends no signal to it, so the
    // first state is set by hand.
    placeholder->setVisible(text.isEmpty());
    QObject::connect(editor, &QPlainTextEdit::textChanged, placeholder,
                     [placeholder, editor] { placeholder->setVisible(editor->document()->isEmpty()); });
    return result;
}

QPushButton* accentButton(const QString& symbolName, const QString& text, QWidget* parent)
{
    // The darker accent keeps the white title readable.
    QPushButton* button = orlinProminentButton(text, parent, TextColor::accent());
    button->setIcon(symbols::icon(symbolName, Qt::white));
    return button;
}

QBoxLayout* captioned(const QString& caption, QWidget* field, QWidget* parent)
{
    // The caption stays above the field once it is filled, unlike a placeholder.
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* label = new QLabel(caption, parent);
    // Built from the field's name, "dueField" giving "dueFieldCaption", so the field must be named
    // before it is passed in.
    label->setObjectName(field->objectName() + QStringLiteral("Caption"));
    label->setBuddy(field);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    // One point smaller than the default, but at least 7: 10 becomes 9 and 7.5 becomes 7. A font
    // sized in pixels reports -1 and also ends at 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    label->setFont(font);
    column->addWidget(label);
    column->addWidget(field);
    return column;
}

bool exceedsTitleLimit(const QString& title)
{
    // Spaces around the title do not count, and a title of exactly the limit still passes.
    return text::characterCount(text::trimmed(title)) > record_limits::kTitleCharacters;
}

QString titleLimitMessage()
{
    // The figure is part of the translated sentence, so a change to the limit must be made here
    // and in the translations too.
    return tr("Names can contain up to 500 characters.");
}

QLabel* titleLimitNote(QWidget* parent)
{
    auto* note = new QLabel(titleLimitMessage(), parent);
    note->setObjectName(QStringLiteral("titleLimitNote"));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, TextColor::red());
    note->setPalette(palette);
    // Starts hidden; showing it is left to the caller.
    note->hide();
    return note;
}

QString datePattern()
{
    return abbreviatedDatePattern();
}

void watchKeys(QWidget* sheet, QObject* filter)
{
    // Key events go to the focused child first, so a filter on the sheet alone could miss them.
    // Children added after this call are not covered; call it once the sheet is built.
    for (QWidget* child : sheet->findChildren<QWidget*>()) {
        child->installEventFilter(filter);
    }
    sheet->installEventFilter(filter);
}

SheetKey sheetKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return SheetKey::none;
    }
    // The cast relies on the event type checked above.
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        return SheetKey::cancel;
    }
    // Enter on the number pad carries a keypad modifier, so Control is tested as one flag and not
    // by equality. Return without Control gives `none`, which leaves it free to start a new line
    // in the notes.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers().testFlag(Qt::ControlModifier)) {
        return SheetKey::confirm;
    }
    return SheetKey::none;
}

} // namespace tt::record_sheet
