#pragma once

#include <QWidget>

namespace tt {

// Wraps `content` in the card look: `padding` points around it on a
// translucent rounded panel with a faint outline and a soft shadow. The card
// takes ownership of the content and is returned without a parent.
QWidget* orlinCard(QWidget* content, qreal padding);

} // namespace tt
