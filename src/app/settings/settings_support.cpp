/*
 * Supplies the look and behaviour that the settings cards share: text colours and fonts, captions,
 * the headed column, the label with a symbol, the bound check box and the link button. Colours and
 * fonts come from the brand's text styles, so a card names a role and not a value. Widgets made
 * here belong to the parent passed in. bindToggle() is the piece with a protocol: the box asks for
 * a change, and the model decides what it shows.
 */
#include "app/settings/settings_support.h"

#include "app/brand/brand_symbols.h"
#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "app/brand/orlin_section_heading.h"
#include "app/brand/text_styles.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tt::settings {

// The system colours darkened for text: the statuses are words ("Synced",
// "Running"), and the system's own green read at under 2:1.
QColor green()
{
    return TextColor::green();
}

QColor orange()
{
    return TextColor::orange();
}

QColor red()
{
    return TextColor::red();
}

namespace {

// The font is taken by value, so the weight is set on a copy and the shared style stays as it is.
QFont weighted(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

} // namespace

QFont subheadline(QFont::Weight weight)
{
    return weighted(TextStyle::callout(), weight);
}

QFont caption(QFont::Weight weight)
{
    return weighted(TextStyle::caption(), weight);
}

QFont callout(QFont::Weight weight)
{
    return weighted(TextStyle::callout(), weight);
}

QLabel* captionText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps Qt from reading markup in the text, which matters because callers also show strings
    // that come from the desktop.
    label->setTextFormat(Qt::PlainText);
    label->setFont(caption());
    label->setWordWrap(true);
    setTextColor(label, TextStyle::secondary(label->palette()));
    return label;
}

QVBoxLayout* sectionColumn(QWidget* section, const QString& icon, const QString& title, const QString& subtitle,
                           int spacing)
{
    // This installs the section's layout, and a widget can have just one, so call it once for each
    // section and add further rows to the column returned.
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(new OrlinSectionHeading(icon, title, subtitle, section));
    section->setAccessibleName(title);
    return column;
}

SymbolLabel::SymbolLabel(const QFont& font, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    image_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(font);
    // A status can be a sentence ("Setup required — Install …"): it wraps
    // rather than making the whole column wider than a narrow window. The
    // symbol stays beside its first line.
    text_->setWordWrap(true);
    row->addWidget(image_, 0, Qt::AlignTop);
    row->addWidget(text_, 1, Qt::AlignVCenter);
}

void SymbolLabel::set(const QString& text, const QString& symbol, const QColor& color)
{
    // Refreshes often repeat the same status; returning here saves drawing the symbol again. All
    // three values must match, since the same text can come with another colour.
    if (text == text_->text() && symbol == symbol_ && color == color_)
        return;
    symbol_ = symbol;
    color_ = color;
    text_->setText(text);
    setTextColor(text_, color);
    const int side = QFontMetrics(text_->font()).height();
    // Rendered in device pixels and then marked with the ratio: a font height of 16 at ratio 2
    // gives a 32-pixel image that still takes up 16 and stays sharp.
    const qreal ratio = devicePixelRatioF();
    QImage image = renderSymbol(symbol, color, QSize(qRound(side * ratio), qRound(side * ratio)));
    image.setDevicePixelRatio(ratio);
    image_->setPixmap(QPixmap::fromImage(image));
    setAccessibleName(text);
}

QString SymbolLabel::text() const
{
    return text_->text();
}

// The toggled signal also fires for setChecked() from code, so the handler tells a user's change
// by its differing from the model. With the model at false, a click gives true: the box goes back
// to false, and request(true) is sent. When a refresh later sets true, it equals the model and
// nothing more is asked.
void bindToggle(QAbstractButton* box, std::function<bool()> modelValue, std::function<void(bool)> request)
{
    QObject::connect(box, &QAbstractButton::toggled, box,
                     [box, modelValue = std::move(modelValue), request = std::move(request)](bool on) {
                         // The box showing what the model published.
                         if (on == modelValue())
                             return;
                         {
                             // Blocked so that stepping back does not emit a second toggled.
                             const QSignalBlocker quiet(box);
                             box->setChecked(!on);
                         }
                         // Comes after the step back because the request may update the box at
                         // once; in the other order, the step back would undo the new value.
                         request(on);
                     });
}

QPushButton* linkButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(caption());
    // The accent darkened for text: the brand's own reads at 3:1 on a card.
    const QColor accent = TextColor::accent();
    // An empty symbol name gives a button with text alone.
    if (!symbol.isEmpty())
        button->setIcon(symbols::icon(symbol, accent));
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(%1, %2, %3); border: none; padding: 0; }"
                                         "QPushButton:hover { text-decoration: underline; }")
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue()));
    return button;
}

} // namespace tt::settings
