/*
 * Lays controls out on one line while they fit and on several when they do not. The items sit in
 * one list with the leading ones before the trailing ones, and an item that reports itself empty,
 * such as a hidden widget, is skipped in sizes and placement. Measuring and placing go through the
 * same routine, arrange, so the height promised for a width is the height the placement uses. That
 * routine first settles widths, then heights, then positions, because a height may depend on the
 * final width.
 */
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

// The item is built by hand because addWidget would go through addItem and make the control a
// leading one. addChildWidget still gives the widget its parent.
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
    // With A, B and trailing T in the list, adding C gives A, B, C, T; without a trailing entry
    // the item goes to the end.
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

// Hands the item over to the caller, who must delete it. The destructor relies on the null
// returned once the list is empty to end its loop.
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
    // The zero height does no harm: arrange reads only the left, top and width of the rectangle.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRow::minimumSize() const
{
    // The largest minimum in each direction, not a sum, since controls can stand below each other:
    // minimums of 80x24 and 120x20 give 120x24 plus margins.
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
    // One gap fewer than there are shown items: widths of 100, 50 and 70 with a spacing of 8 ask
    // for 236. The inner maximum keeps an empty row from counting minus one gap.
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
    // At least 1, so that capping a control's width never gives zero or a negative number.
    const int available = std::max(1, area.width());

    struct Placed {
        QLayoutItem* item;
        QSize size;
        bool trailing;
    };
    QList<Placed> shown;
    QList<int> least;
    int oneLine = 0;
    int oneLineLeast = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty())
            continue;
        QSize size = entry.item->sizeHint().expandedTo(entry.item->minimumSize());
        size.setWidth(std::min(size.width(), available));
        const int smallest = std::min(size.width(), entry.item->minimumSize().width());
        const int gapBefore = shown.isEmpty() ? 0 : gap;
        oneLine += gapBefore + size.width();
        oneLineLeast += gapBefore + smallest;
        shown.append({entry.item, size, entry.trailing});
        least.append(smallest);
    }
    if (shown.isEmpty())
        return 0;
    // Too wide at their preferred widths but not at their least: one line
    // still, each control giving up its share of the difference, as a
    // plain row would.
    if (oneLine > available && oneLineLeast <= available) {
        // Never divides by zero, as oneLine is above available and oneLineLeast is not. With 300
        // available, 360 preferred and 240 least, the share is 0.5, and a control of 160 with a
        // minimum of 100 gets 130.
        const double share = double(available - oneLineLeast) / double(oneLine - oneLineLeast);
        // Summed again from the rounded widths. Rounding down keeps the total within the available
        // width, and the pixels lost are left as room for grow.
        oneLine = oneLineLeast;
        for (int i = 0; i < shown.size(); ++i) {
            const int give = shown[i].size.width() - least[i];
            const int width = least[i] + int(give * share);
            oneLine += width - least[i];
            shown[i].size.setWidth(width);
        }
    }
    for (Placed& placed : shown) {
        if (placed.item->hasHeightForWidth())
            placed.size.setHeight(placed.item->heightForWidth(placed.size.width()));
    }

    const auto place = [&](const Placed& placed, int x, int y, int lineHeight) {
        if (apply) {
            const int top = y + (lineHeight - placed.size.height()) / 2;
            placed.item->setGeometry(QRect(QPoint(x, top), placed.size));
        }
    };
    // A control that grows sideways (a search field) takes the room its
    // line leaves, shared with any other such control on the line.
    const auto grow = [&](int from, int to, int used) {
        int growing = 0;
        for (int i = from; i < to; ++i)
            growing += (shown[i].item->expandingDirections() & Qt::Horizontal) ? 1 : 0;
        const int room = available - used;
        if (growing == 0 || room <= 0)
            return;
        int left = room;
        for (int i = from; i < to; ++i) {
            if (!(shown[i].item->expandingDirections() & Qt::Horizontal))
                continue;
            // Dividing what is left by the controls still to come uses up the remainder: 10 pixels
            // among three go out as 3, 3 and 4. What a control at its maximum width cannot take
            // stays for those after it.
            const int share = left / growing--;
            const int wanted = std::min(shown[i].size.width() + share, shown[i].item->maximumSize().width());
            left -= wanted - shown[i].size.width();
            shown[i].size.setWidth(wanted);
            if (shown[i].item->hasHeightForWidth())
                shown[i].size.setHeight(shown[i].item->heightForWidth(wanted));
        }
    };

    if (oneLine <= available) {
        grow(0, int(shown.size()), oneLine);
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
        // The trailing group is placed as a block that ends at the right edge: widths of 60 and 40
        // with a gap of 6 in an area 400 wide start 294 from its left.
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
            // The first control of a line is taken without this test, so each pass moves on. With
            // 200 available and a gap of 6, widths of 90, 90 and 60 break after the second, as 186
            // fits and 252 does not.
            if (end > index && next > available)
                break;
            width = next;
            lineHeight = std::max(lineHeight, shown[end].size.height());
            ++end;
        }
        // Growing can change the height of a control whose height depends on its width, so the
        // line height is taken again before anything is placed.
        grow(index, end, width);
        for (int i = index; i < end; ++i)
            lineHeight = std::max(lineHeight, shown[i].size.height());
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
