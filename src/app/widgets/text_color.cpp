/*
 * Recolours a widget's text by changing three roles in a copy of its palette and setting that copy
 * back, which leaves the other roles alone.
 */
#include "app/widgets/text_color.h"

#include "app/brand/text_styles.h"

#include <QPalette>
#include <QWidget>

namespace tt {

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setSecondaryTextColor(QWidget* widget) { setTextColor(widget, TextStyle::secondary(widget->palette())); }

} // namespace tt
