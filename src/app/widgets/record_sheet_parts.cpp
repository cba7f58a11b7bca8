#include "app/widgets/record_sheet_parts.h"

#include "app/brand/orlin_brand.h"
#include "app/brand/orlin_buttons.h"
#include "app/brand/orlin_logo_view.h"
#include "app/brand/text_colors.h"
#include "app/brand/text_styles.h"
#include "app/widgets/record_label_selector.h"
#include "core/base/enum_traits.h"
#include "core/sync/record_limits.h"
#include "core/text/text.h"
#include "ui/symbols.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tt::record_sheet {

namespace {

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
    result.subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(TextColor::secondary().name()));
    headings->addWidget(result.title);
    headings->addWidget(result.subtitle);
    row->addLayout(headings);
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
    for (const auto& entry : EnumTraits<TaskPriority>::cases) {
        picker->addItem(capitalised(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size()))),
                        int(entry.value));
    }
    picker->setCurrentIndex(picker->findData(int(selected)));
    return picker;
}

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
    // The editor asks for its minimum, not the text edit's generous default,
    // so that the whole form opens on a small screen; a taller window gives
    // the room to the notes.
    auto* stack = new QWidget(parent);
    stack->setMinimumHeight(150);
    auto* layers = new QGridLayout(stack);
    layers->setContentsMargins(0, 0, 0, 0);
    result.editor = new QPlainTextEdit(text, stack);
    // Tab goes on to the next field, as in every other field of the form.
    result.editor->setTabChangesFocus(true);
    result.editor->setObjectName(QStringLiteral("notesEditor"));
    result.editor->setAccessibleName(tr("Notes (optional)"));
    result.editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    result.editor->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { border: 1px solid rgba(0, 0, 0, 0.12); border-radius: 12px; padding: 8px; }"));
    result.placeholder = new QLabel(tr("Add context or details…"), stack);
    result.placeholder->setObjectName(QStringLiteral("notesPlaceholder"));
    result.placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Dimmed, yet readable (4.5:1): the light grey it once was read at 2:1.
    result.placeholder->setStyleSheet(
        QStringLiteral("color: %1; padding: 12px 13px;").arg(TextColor::secondary().name()));
    layers->addWidget(result.editor, 0, 0);
    layers->addWidget(result.placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(stack);
    result.layout = column;
    QLabel* placeholder = result.placeholder;
    QPlainTextEdit* editor = result.editor;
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
    label->setObjectName(field->objectName() + QStringLiteral("Caption"));
    label->setBuddy(field);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(std::max(std::min(TextStyle::kSmallestPointSize, font.pointSizeF()), font.pointSizeF() - 1));
    label->setFont(font);
    column->addWidget(label);
    column->addWidget(field);
    return column;
}

bool exceedsTitleLimit(const QString& title)
{
    return text::characterCount(text::trimmed(title)) > record_limits::kTitleCharacters;
}

QString titleLimitMessage()
{
    return tr("Names can contain up to 500 characters.");
}

QLabel* titleLimitNote(QWidget* parent)
{
    auto* note = new QLabel(titleLimitMessage(), parent);
    note->setObjectName(QStringLiteral("titleLimitNote"));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, TextColor::red());
    note->setPalette(palette);
    note->hide();
    return note;
}

QLabel* nameRequiredNote(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setObjectName(QStringLiteral("nameRequiredNote"));
    note->setWordWrap(true);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, TextColor::red());
    note->setPalette(palette);
    note->hide();
    return note;
}

ScrollingBody scrollingBody(QWidget* sheet)
{
    ScrollingBody body;
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    body.scroll = new QScrollArea(sheet);
    body.scroll->setObjectName(QStringLiteral("sheetScroll"));
    body.scroll->setWidgetResizable(true);
    body.scroll->setFrameShape(QFrame::NoFrame);
    body.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body.scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // It scrolls to the focused field; the area itself would take a Tab
    // and show nothing for it.
    body.scroll->setFocusPolicy(Qt::NoFocus);
    body.content = new QWidget;
    body.content->setAutoFillBackground(false);
    // Never smaller than it wants: the area scrolls instead of squeezing
    // the fields into each other. A taller window lets it grow.
    body.content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    body.column = new QVBoxLayout(body.content);
    body.column->setSpacing(18);
    body.column->setContentsMargins(22, 22, 22, 12);
    body.scroll->setWidget(body.content);
    body.scroll->viewport()->setAutoFillBackground(false);
    rows->addWidget(body.scroll, 1);

    body.footer = new QWidget(sheet);
    body.footer->setObjectName(QStringLiteral("sheetFooter"));
    body.footerColumn = new QVBoxLayout(body.footer);
    body.footerColumn->setContentsMargins(22, 6, 22, 18);
    body.footerColumn->setSpacing(10);
    rows->addWidget(body.footer);

    auto* holder = new QWidget(sheet);
    holder->setLayout(rows);
    if (auto* grid = qobject_cast<QGridLayout*>(sheet->layout()))
        grid->addWidget(holder, 0, 0);
    else if (sheet->layout())
        sheet->layout()->addWidget(holder);
    return body;
}

void fitWindowToBody(QWidget* sheet, const ScrollingBody& body)
{
    QWidget* window = sheet->window();
    // Every layout between the window and the form, so that the sizes read
    // below are the ones on screen.
    for (QWidget* widget = body.scroll; widget; widget = widget->parentWidget()) {
        if (QLayout* layout = widget->layout())
            layout->activate();
        if (widget == window)
            break;
    }
    if (QLayout* column = body.content->layout())
        column->activate();
    // A larger font can make the form's narrowest layout wider than the
    // sheet: the sheet widens (as far as the screen allows) rather than cut
    // the form off at its side.
    const QScreen* sheetScreen = window->screen();
    const int narrowest = body.content->minimumSizeHint().width()
                          + body.scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, body.scroll);
    if (narrowest > body.scroll->width()) {
        int widened = sheet->width() + narrowest - body.scroll->width();
        if (sheetScreen)
            widened = std::min(widened, sheetScreen->availableGeometry().width() - 32);
        sheet->setFixedWidth(widened);
        for (QWidget* widget = body.scroll; widget; widget = widget->parentWidget()) {
            if (QLayout* layout = widget->layout())
                layout->activate();
            if (widget == window)
                break;
        }
    }
    // What the form needs at the width it has without a scroll bar, and
    // what the scrolling area gives it now.
    const int width = body.scroll->width();
    const int needed = body.content->hasHeightForWidth() ? body.content->heightForWidth(width)
                                                         : body.content->sizeHint().height();
    const int missing = needed - body.scroll->viewport()->height();
    if (missing <= 0)
        return;
    int wanted = window->height() + missing;
    const QScreen* screen = window->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The window manager's title bar and edges come on top; before the
    // window is framed their height is not known yet.
    if (screen)
        wanted = std::min(wanted, area.height() - std::max(window->frameGeometry().height() - window->height(), 40));
    if (window->height() >= wanted)
        return;
    window->resize(window->width(), wanted);
    // Taller, it moves up as far as it must to stay on the screen.
    if (screen) {
        const int below = window->frameGeometry().bottom() - area.bottom();
        if (below > 0)
            window->move(window->x(), std::max(area.top(), window->y() - below));
    }
}

void watchKeys(QWidget* sheet, QObject* filter)
{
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
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        return SheetKey::cancel;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers().testFlag(Qt::ControlModifier)) {
        return SheetKey::confirm;
    }
    return SheetKey::none;
}

} // namespace tt::record_sheet
