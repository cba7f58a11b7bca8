#include "app/widgets/wrapping_row.h"

#include <QWidget>

#include <algorithm>

namespace tt {

WrappingRow::WrappingRow(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingRow::~WrappingRow()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRow::addTrailingWidget(QWidget* widget)
{
    addChildWidget(widget);
    entries_.append({new QWidgetItem(widget), true});
    invalidate();
}

void WrappingRow::addItem(QLayoutItem* item)
{
    // Leading items stay ahead of the trailing ones whatever the order of
    // the calls.
    const auto firstTrailing =
        std::find_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.trailing; });
    entries_.insert(firstTrailing, {item, false});
}

int WrappingRow::count() const
{
    return int(entries_.size());
}

QLayoutItem* WrappingRow::itemAt(int index) const
{
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* WrappingRow::takeAt(int index)
{
    if (index < 0 || index >= entries_.size())
        return nullptr;
    return entries_.takeAt(index).item;
}

Qt::Orientations WrappingRow::expandingDirections() const
{
    return {};
}

bool WrappingRow::hasHeightForWidth() const
{
    return true;
}

int WrappingRow::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRow::minimumSize() const
{
    QSize size;
    for (const Entry& entry : entries_) {
        if (!entry.item->isEmpty())
            size = size.expandedTo(entry.item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size.grownBy(margins);
}

QSize WrappingRow::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty())
            continue;
        const QSize hint = entry.item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    width += std::max(0, shown - 1) * std::max(0, spacing());
    return QSize(width, height).grownBy(contentsMargins());
}

void WrappingRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRow::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing() >= 0 ? spacing() : 6);
    const int available = std::max(1, area.width());

    struct Placed {
        QLayoutItem* item;
        QSize size;
        bool trailing;
    };
    QList<Placed> shown;
    int oneLine = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty())
            continue;
        QSize size = entry.item->sizeHint().expandedTo(entry.item->minimumSize());
        size.setWidth(std::min(size.width(), available));
        if (entry.item->hasHeightForWidth())
            size.setHeight(entry.item->heightForWidth(size.width()));
        oneLine += (shown.isEmpty() ? 0 : gap) + size.width();
        shown.append({entry.item, size, entry.trailing});
    }
    if (shown.isEmpty())
        return 0;

    const auto place = [&](const Placed& placed, int x, int y, int lineHeight) {
        if (apply) {
            const int top = y + (lineHeight - placed.size.height()) / 2;
            placed.item->setGeometry(QRect(QPoint(x, top), placed.size));
        }
    };

    if (oneLine <= available) {
        int lineHeight = 0;
        for (const Placed& placed : shown)
            lineHeight = std::max(lineHeight, placed.size.height());
        int trailingWidth = 0;
        bool anyTrailing = false;
        for (const Placed& placed : shown) {
            if (placed.trailing) {
                trailingWidth += (anyTrailing ? gap : 0) + placed.size.width();
                anyTrailing = true;
            }
        }
        int x = area.left();
        int trailingX = area.left() + area.width() - trailingWidth;
        for (const Placed& placed : shown) {
            if (placed.trailing) {
                place(placed, trailingX, area.top(), lineHeight);
                trailingX += placed.size.width() + gap;
            } else {
                place(placed, x, area.top(), lineHeight);
                x += placed.size.width() + gap;
            }
        }
        return lineHeight + contentsMargins().top() + contentsMargins().bottom();
    }

    // Too narrow for one line: as many on each line as fit, from the left.
    int y = area.top();
    int index = 0;
    while (index < shown.size()) {
        int end = index;
        int width = 0;
        int lineHeight = 0;
        while (end < shown.size()) {
            const int next = width + (end == index ? 0 : gap) + shown[end].size.width();
            if (end > index && next > available)
                break;
            width = next;
            lineHeight = std::max(lineHeight, shown[end].size.height());
            ++end;
        }
        int x = area.left();
        for (int i = index; i < end; ++i) {
            place(shown[i], x, y, lineHeight);
            x += shown[i].size.width() + gap;
        }
        y += lineHeight + (end < shown.size() ? gap : 0);
        index = end;
    }
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace tt
