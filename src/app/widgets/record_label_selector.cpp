/*
 * Keeps a set of labels and shows it as a row of checkable buttons, one for each case of the label
 * enum. The set decides what is shown: a press changes it first, and refresh() then derives the
 * checked state, icon and colours of the buttons from it. A press is reported through the signal,
 * while a set given from outside is only shown.
 */
#include "app/widgets/record_label_selector.h"

#include "app/brand/text_colors.h"

#include "app/brand/orlin_brand.h"
#include "app/brand/text_styles.h"
#include "ui/symbols.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace tt {

namespace {

QString rgba(QColor color, qreal opacity)
{
    // The opacity goes out on the same 0 to 255 scale as the colours: 0.12 becomes 31 and 0.35
    // becomes 89.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qRound(opacity * 255));
}

} // namespace

RecordLabelSelector::RecordLabelSelector(std::set<RecordLabel> selection, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection))
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& labelCase : EnumTraits<RecordLabel>::cases) {
        const RecordLabel label = labelCase.value;
        auto* button = new QToolButton(this);
        button->setText(rawValue(label));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true); // its checked state tells assistive technology it is selected
        // Connected to clicked, which setChecked() does not emit, so refresh() can set the buttons
        // without toggling labels again.
        connect(button, &QToolButton::clicked, this, [this, label] { toggle(label); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        buttons_.emplace_back(label, button);
    }
    refresh();
}

void RecordLabelSelector::setSelection(std::set<RecordLabel> selection)
{
    selection_ = std::move(selection);
    refresh();
}

QToolButton* RecordLabelSelector::button(RecordLabel label) const
{
    for (const auto& [buttonLabel, button] : buttons_) {
        if (buttonLabel == label)
            return button;
    }
    return nullptr;
}

QString RecordLabelSelector::symbolFor(bool selected)
{
    return selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

void RecordLabelSelector::toggle(RecordLabel label)
{
    std::set<RecordLabel> next = selection_;
    if (next.count(label) != 0)
        next.erase(label);
    else
        next.insert(label);
    // Stored and shown before the signal goes out, so a handler that reads selection() or the
    // buttons finds the new state.
    selection_ = std::move(next);
    refresh();
    emit selectionChanged(selection_);
}

// Border and padding together stay 4 px above and below (1 + 3, or 2 + 2 with focus) and 9 px at
// the sides (1 + 8, or 2 + 7), so a button keeps its size as the focus moves.
void RecordLabelSelector::refresh()
{
    for (const auto& [label, button] : buttons_) {
        const bool selected = selection_.count(label) != 0;
        // The highlight darkened for text: the brand's own is too light to
        // read on its 12 % wash.
        const QColor tint = selected ? TextColor::highlight() : TextStyle::secondary(palette());
        button->setChecked(selected);
        button->setIcon(symbols::icon(symbolFor(selected), tint));
        button->setProperty("symbolName", symbolFor(selected));
        button->setProperty("tint", tint);
        // A bordered button washed with its tint; the keyboard's focus
        // shows as a stronger border, since the style sheet takes away the
        // style's own focus ring.
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3;"
                                             " border-radius: 6px; padding: 3px 8px; }"
                                             " QToolButton:focus { border: 2px solid %4; padding: 2px 7px; }")
                                  .arg(rgba(tint, 1.0), rgba(tint, 0.12), rgba(tint, 0.35),
                                       rgba(palette().color(QPalette::Highlight), 1.0)));
    }
}

} // namespace tt
