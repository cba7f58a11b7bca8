/*
 * Builds push buttons styled by style sheet, in a filled and a link form. Colours are written into
 * the sheet as numbers when the button is made, so a later change of colour does not reach a
 * button that already exists.
 */
#include "app/brand/orlin_buttons.h"

#include "app/brand/orlin_brand.h"
#include "app/brand/text_colors.h"
#include "ui/contrast.h"

#include <QPushButton>

namespace tt {

QPushButton* orlinProminentButton(const QString& text, QWidget* parent, const QColor& given)
{
    auto* button = new QPushButton(text, parent);
    // Darkened until its white text reads (4.5:1): the brand's orange is
    // about 3.9:1.
    const QColor tint = ui::darkenedFor(given, Qt::white);
    // Each arg call replaces every occurrence of the lowest marker left, so three calls, in the
    // order red, green, blue, fill both the normal and the disabled rule.
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgb(%1, %2, %3); color: white; "
                                         "border-radius: 6px; padding: 6px 14px; }"
                                         "QPushButton:disabled { background: rgba(%1, %2, %3, 0.4); }")
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue()));
    return button;
}

QPushButton* orlinProminentButton(const QString& text, QWidget* parent)
{
    // The three-argument form does the darkening, so the accent is passed on as it is.
    return orlinProminentButton(text, parent, OrlinBrand::accent());
}

QPushButton* orlinLinkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The accent darkened for text, legible on the backdrop and on a card.
    const QColor tint = TextColor::accent();
    // The explicit lack of a border and the small padding replace the native button frame, leaving
    // the text to look like a link.
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(%1, %2, %3); border: none; padding: 2px; }"
                                         "QPushButton:hover { text-decoration: underline; }")
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue()));
    return button;
}

} // namespace tt
