#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <array>

namespace tt {

// The drawn twig icon: `size` wide and 0.72 × `size` high.
class TackIconView final : public QWidget {
    Q_OBJECT
public:
    struct Stroke {
        QPointF from;
        QPointF to;
        QColor color;
        qreal width;
        Qt::PenCapStyle cap;
        Qt::PenJoinStyle join;
    };

    explicit TackIconView(qreal size, QWidget* parent = nullptr);

    qreal iconSize() const { return size_; }
    // The drawing's frame in points, before rounding to whole pixels.
    QSizeF frameSize() const { return {size_, 0.72 * size_}; }

    // The three strokes on a canvas of `canvas` for an icon of `size`:
    // positions scale with the canvas, widths with the size down to a minimum.
    static std::array<Stroke, 3> strokes(const QSizeF& canvas, qreal size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

} // namespace tt
