#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QWidget;

namespace tt {

// The bordered prominent button: filled with `tint`, white title, a paler
// fill while disabled.
QPushButton* orlinProminentButton(const QString& text, QWidget* parent, const QColor& tint);
QPushButton* orlinProminentButton(const QString& text, QWidget* parent);

// A button drawn as a link: tint-coloured text, no frame.
QPushButton* orlinLinkButton(const QString& text, QWidget* parent);

} // namespace tt
