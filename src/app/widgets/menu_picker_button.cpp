#include "app/widgets/menu_picker_button.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace tt {

namespace {

constexpr int kArrowMargin = 6;

} // namespace

MenuPickerButton::MenuPickerButton(QWidget* parent, std::function<QStringList()> titles)
    : QToolButton(parent), titles_(std::move(titles))
{
}

int MenuPickerButton::arrowRoom() const
{
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this) + kArrowMargin;
}

QSize MenuPickerButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    size.rwidth() += arrowRoom();
    return size;
}

QSize MenuPickerButton::minimumSizeHint() const
{
    if (!titles_)
        return sizeHint();
    // Measured once (again after a change of font or style), with a
    // stand-in, so that the button's own text and cached size stay as they
    // are: layouts ask on every pass. The icon is set (and recoloured)
    // after the button is made.
    const bool hasIcon = !icon().isNull();
    if (!titlesWidth_ || titlesMeasuredWithIcon_ != hasIcon) {
        titlesMeasuredWithIcon_ = hasIcon;
        QToolButton probe;
        probe.setFont(font());
        probe.setToolButtonStyle(toolButtonStyle());
        probe.setIcon(icon());
        probe.setIconSize(iconSize());
        int width = 0;
        for (const QString& title : titles_()) {
            probe.setText(title);
            width = std::max(width, probe.sizeHint().width());
        }
        titlesWidth_ = width;
    }
    return QSize(*titlesWidth_ + arrowRoom(), sizeHint().height());
}

void MenuPickerButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        titlesWidth_.reset();
    QToolButton::changeEvent(event);
}

void MenuPickerButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.features &= ~QStyleOptionToolButton::HasMenu;
    // The button's ground over its whole width, its text and icon in the
    // part before the arrow.
    QStyleOptionToolButton ground = option;
    ground.text.clear();
    ground.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, ground);
    QStyleOptionToolButton label = option;
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    label.rect = QStyle::visualRect(layoutDirection(), rect(),
                                    QRect(frame, frame, width() - arrowRoom() - frame, height() - 2 * frame));
    painter.drawControl(QStyle::CE_ToolButtonLabel, label);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = QStyle::visualRect(layoutDirection(), rect(),
                                    QRect(width() - arrowRoom(), 0, arrowRoom() - kArrowMargin, height()));
    painter.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

} // namespace tt
