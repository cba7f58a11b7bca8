#pragma once

class QColor;
class QWidget;

namespace tt {

// Gives a widget's text one colour whatever role its style draws it in
// (labels read WindowText, buttons ButtonText, editors Text), so a label
// that later becomes a button or a field keeps the colour it was given.
void setTextColor(QWidget* widget, const QColor& color);

// The secondary text colour, worked out from the widget's own palette.
void setSecondaryTextColor(QWidget* widget);

} // namespace tt
