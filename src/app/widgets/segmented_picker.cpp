#include "app/widgets/segmented_picker.h"

#include <QHBoxLayout>
#include <QKeyEvent>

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
    // Any way a segment becomes checked counts as picking it: a click, the
    // arrow keys, and an assistive technology's toggle action, which checks
    // the button without clicking it.
    connect(&group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked)
            return;
        keepFocusOnCheckedSegment();
        if (!settingIndex_)
            emit currentIndexChanged(id);
    });
    for (QAbstractButton* button : group_.buttons())
        button->installEventFilter(this);
    keepFocusOnCheckedSegment();
}

// Only the checked segment is a tab stop, so the arrow keys pick the others,
// as in a tab bar.
bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        int step = 0;
        if (key == Qt::Key_Left || key == Qt::Key_Up)
            step = layoutDirection() == Qt::RightToLeft && key == Qt::Key_Left ? 1 : -1;
        else if (key == Qt::Key_Right || key == Qt::Key_Down)
            step = layoutDirection() == Qt::RightToLeft && key == Qt::Key_Right ? -1 : 1;
        if (step != 0) {
            const int index = currentIndex() + step;
            if (QAbstractButton* next = group_.button(index))
                next->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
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
        settingIndex_ = true;
        button->setChecked(true);
        settingIndex_ = false;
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
