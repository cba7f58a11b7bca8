#pragma once

#include <QLayout>
#include <QList>

namespace tt {

// A row of controls that wraps instead of growing wider than its window:
// the leading controls from the left, the trailing ones at the right edge,
// all on one line while they fit; where they do not, each goes on the line
// below, leading-aligned, so the row is never wider than its widest
// control. Controls keep their preferred size, capped at the row's width.
class WrappingRow final : public QLayout {
public:
    explicit WrappingRow(QWidget* parent = nullptr);
    ~WrappingRow() override;

    // Controls at the right edge, after every leading one.
    void addTrailingWidget(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        bool trailing;
    };
    // Lays the row out in `rect` (only measures unless `apply`); returns
    // the height it takes.
    int arrange(const QRect& rect, bool apply) const;

    QList<Entry> entries_;
};

} // namespace tt
