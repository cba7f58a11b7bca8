#include "app/dashboard/segmented_picker.h"

#include <QHBoxLayout>

namespace tt {

SegmentedPicker::SegmentedPicker(const QString& title, const QStringList& segments, QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(title);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_.setExclusive(true);
    for (int i = 0; i < segments.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(segments[i]);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        group_.addButton(button, i);
        layout->addWidget(button);
    }
    if (!segments.isEmpty()) {
        group_.button(0)->setChecked(true);
    }
    connect(&group_, &QButtonGroup::idClicked, this, [this](int id) { emit currentIndexChanged(id); });
    connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            keepFocusOnCheckedSegment();
    });
    keepFocusOnCheckedSegment();
}

// The focus ring highlights a segment as much as the checked look does, so
// it may only ever mark the checked one: the row is one tab stop, as a tab
// bar is, on the checked segment (for Tab, Shift+Tab, and the focus chain
// when a focused widget elsewhere hides), and the focus moves along when
// another segment is checked. Qt itself only moves the tab stop to a
// segment that takes the focus, which a click on a segment never does.
void SegmentedPicker::keepFocusOnCheckedSegment()
{
    QAbstractButton* checked = group_.checkedButton();
    bool focusInside = false;
    for (QAbstractButton* button : group_.buttons()) {
        focusInside = focusInside || button->hasFocus();
        button->setFocusPolicy(button == checked ? Qt::TabFocus : Qt::NoFocus);
    }
    if (focusInside && checked)
        checked->setFocus(Qt::OtherFocusReason);
}

int SegmentedPicker::currentIndex() const
{
    return group_.checkedId();
}

void SegmentedPicker::setCurrentIndex(int index)
{
    if (auto* button = group_.button(index)) {
        button->setChecked(true);
    }
}

int SegmentedPicker::count() const
{
    return int(group_.buttons().size());
}

QToolButton* SegmentedPicker::segment(int index) const
{
    return qobject_cast<QToolButton*>(group_.button(index));
}

} // namespace tt
