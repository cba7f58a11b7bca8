/*
 * Builds the widgets that the account screens share: labels, form fields, a busy page, a slot for
 * a status banner and a scrolling, centred form column. The labels all come from textLabel and
 * differ in font and colour. Widgets are parented to what the caller passes in, so Qt deletes them
 * along with it.
 */
#include "app/account/account_parts.h"

#include "app/brand/orlin_backdrop.h"
#include "app/brand/orlin_status_banner.h"
#include "app/brand/text_styles.h"
#include "app/widgets/text_color.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tt::account {

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool wraps)
{
    auto* label = new QLabel(text, parent);
    // Left to itself, QLabel guesses the format, and text that looks like markup would be rendered
    // as such.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    QLabel* label = textLabel(text, QApplication::font(), parent, true);
    setSecondaryTextColor(label);
    return label;
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    QFont font = TextStyle::title2();
    font.setBold(true);
    return textLabel(text, font, parent, true);
}

QLineEdit* formField(const QString& placeholder, const QString& objectName, bool secret, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    // The placeholder disappears once something is typed; the accessible name still tells a screen
    // reader which field this is.
    field->setAccessibleName(placeholder);
    if (secret) {
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    } else {
        // Every field that is not secret is treated as an email address. The hints only steer the
        // input method and do not check what is entered.
        field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    }
    return field;
}

QLabel* ruleLabel(const QString& text, QWidget* parent)
{
    QLabel* label = textLabel(text, TextStyle::caption(), parent, true);
    setTextColor(label, QColor(Qt::red));
    return label;
}

QWidget* progressStack(const QString& text, QWidget* parent, QLabel** textLabelOut)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(14);
    column->addStretch(1);
    auto* indicator = new QProgressBar(box);
    indicator->setObjectName(QStringLiteral("progressIndicator"));
    // An empty range makes the bar show activity without a percentage.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedWidth(160);
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    QLabel* label = secondaryLabel(text, box);
    label->setObjectName(QStringLiteral("progressText"));
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    column->addStretch(1);
    // The label belongs to the returned box, so the pointer is good only while that box lives.
    // Callers that never change the text can pass null.
    if (textLabelOut)
        *textLabelOut = label;
    return box;
}

// The layout starts without a parent; the caller has to add it to a layout of its own for the
// banner to be placed.
BannerSlot::BannerSlot(QWidget* owner, QString objectName)
    : owner_(owner), objectName_(std::move(objectName)), layout_(new QVBoxLayout)
{
    layout_->setContentsMargins(0, 0, 0, 0);
}

OrlinStatusBanner* BannerSlot::banner() const
{
    return banner_;
}

void BannerSlot::show(const std::optional<QString>& message)
{
    if (!message) {
        delete banner_;
        return;
    }
    // An unchanged message keeps its banner, so callers can call show on every model change
    // without rebuilding it. An empty string still counts as a message; only nullopt clears the
    // slot.
    if (banner_ && banner_->message() == *message)
        return;
    delete banner_;
    banner_ = new OrlinStatusBanner(*message, false, owner_);
    banner_->setObjectName(objectName_);
    layout_->addWidget(banner_);
}

// Nests owner, backdrop, scroll area, area and column, and returns the innermost layout for the
// caller to fill. The owner must not have a layout yet, as Qt would not install a second one.
QVBoxLayout* centredColumn(QWidget* owner, int spacing)
{
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new OrlinBackdrop(owner);
    outer->addWidget(backdrop);
    // Centred where the window has room; on a screen too short for the
    // whole form, it scrolls up and down rather than run off the window.
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(backdrop);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the area grow to the viewport, which gives the column room to be centred in.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(scroll);
    auto* area = new QWidget;
    area->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(area);
    centring->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(area);
    // The backdrop shows through (setting the widget fills it).
    area->setAutoFillBackground(false);
    auto* column = new QWidget(area);
    // The margins below come out of this width, leaving at most 430 - 2 * 30 = 370 for the form.
    column->setMaximumWidth(430);
    // With no horizontal flag the column can widen up to its maximum; AlignHCenter would hold it
    // at its size hint.
    centring->addWidget(column, 0, Qt::AlignVCenter);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(spacing);
    return stack;
}

QFont displayFont(int pixelSize)
{
    QFont font = QApplication::font();
    // Replaces the application font's point size, so the text keeps this height whatever that size
    // is. Qt accepts only values above zero.
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

} // namespace tt::account
