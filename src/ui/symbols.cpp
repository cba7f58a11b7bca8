/*
 * Draws the program's symbols from code, in a colour and size chosen at call time, and hands them
 * out as images, as painting onto an existing painter, or as icons. A table built on first use
 * maps each name to a function that draws in a unit square. render() is where all output passes
 * through: it scales that square onto a fresh transparent image, looks the name up and runs the
 * drawing with a Pen. A name without a drawing gets a placeholder and one log message. paint() and
 * the icon engine both go through render(), since drawings may erase pixels and so need an image
 * of their own.
 */
#include "ui/symbols.h"

#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTransform>
#include <QtMath>

#include <algorithm>

#include <functional>

Q_LOGGING_CATEGORY(lcSymbols, "com.orlin.app.symbols")

namespace tt::symbols {

namespace {

// Every drawing works in the unit square; the line weight matches a
// regular-weight symbol next to body text.
constexpr qreal kLine = 0.085;

// Switches the painter between drawing lines, filling, and erasing. Each mode sets pen, brush and
// composition mode together, so modes can follow one another in any order without leftovers:
// fill() after cut() paints again instead of erasing. It holds a reference to the painter, which
// must outlive it.
class Pen {
public:
    Pen(QPainter& p, QColor color) : p_(p), color_(std::move(color)) {}

    // The width is in units of the square and grows with the symbol: the default 0.085 comes out
    // as 1.7 pixels on a 20 pixel symbol.
    void stroke(qreal width = kLine) const
    {
        p_.setPen(QPen(color_, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p_.setBrush(Qt::NoBrush);
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    void fill() const
    {
        p_.setPen(Qt::NoPen);
        p_.setBrush(color_);
        p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Paints transparency: marks cut out of a filled shape.
    void cut(qreal width = kLine) const
    {
        // Clear mode makes the covered pixels transparent whatever the colour, so black here only
        // stands for full coverage. It erases everything already on the target, which is why
        // drawings must run on a separate image with an alpha channel.
        p_.setCompositionMode(QPainter::CompositionMode_Clear);
        p_.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p_.setBrush(Qt::NoBrush);
    }
    void cutFill() const
    {
        p_.setCompositionMode(QPainter::CompositionMode_Clear);
        p_.setPen(Qt::NoPen);
        p_.setBrush(Qt::black);
    }

private:
    QPainter& p_;
    QColor color_;
};

using Draw = std::function<void(QPainter&, const Pen&)>;

// Joins the points with straight lines and leaves the path open. Filling closes it implicitly, but
// an outline needs the first point repeated or closeSubpath() from the caller, or its last side is
// missing.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

// Filled discs use this rectangle as it is. Most outlined circles shrink it by 0.02 on each side,
// because half of the line lies outside the shape: 0.08 less 0.0425 leaves the outer edge at about
// 0.04, inside the square.
const QRectF kDisc(0.06, 0.06, 0.88, 0.88);

// The mark is scaled about the middle of the square and then moved to the given centre. With scale
// 1.25 its left end goes from x 0.27 to 0.5 - 0.23 * 1.25 = 0.2125. The line width does not scale
// along; callers choose it separately.
QPainterPath checkPath(qreal scale = 1.0, QPointF centre = {0.5, 0.5})
{
    auto at = [&](qreal x, qreal y) { return QPointF(centre.x() + (x - 0.5) * scale, centre.y() + (y - 0.5) * scale); };
    return polyline({at(0.27, 0.52), at(0.43, 0.68), at(0.73, 0.34)});
}

// Three clockwise arcs, left, top and right, run from the lower left round to the lower right.
// Angles count counterclockwise from three o'clock, so 270 is the bottom and a negative sweep goes
// clockwise. arcTo() bridges from one arc's end to the next one's start with a straight line. The
// last arc ends at 110 - 200 = -90 degrees, the bottom of its circle at y 0.76, the same height as
// the starting point, so closing the path gives a flat base.
QPainterPath cloudPath()
{
    QPainterPath cloud;
    cloud.moveTo(0.26, 0.76);
    cloud.arcTo(QRectF(0.06, 0.44, 0.32, 0.32), 270, -180);
    cloud.arcTo(QRectF(0.22, 0.22, 0.40, 0.40), 160, -150);
    cloud.arcTo(QRectF(0.60, 0.42, 0.34, 0.34), 110, -200);
    cloud.closeSubpath();
    return cloud;
}

QPainterPath bookmarkPath()
{
    return polyline({{0.28, 0.10}, {0.72, 0.10}, {0.72, 0.90}, {0.50, 0.70}, {0.28, 0.90}, {0.28, 0.10}});
}

QPainterPath folderPath()
{
    return polyline({{0.08, 0.24}, {0.38, 0.24}, {0.46, 0.33}, {0.92, 0.33}, {0.92, 0.82}, {0.08, 0.82}, {0.08, 0.24}});
}

QPainterPath starPath(QPointF centre, qreal radius)
{
    // Four points, sides drawn in towards the centre like a sparkle.
    QPainterPath path;
    // The waist places the control points, not the curve itself. For radius 1 the middle of a side
    // lies at 0.39 from the centre on both axes, where a straight side would pass at 0.5. A
    // smaller factor makes the points thinner.
    const qreal waist = radius * 0.28;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    return path;
}

// Builds an open head of two strokes meeting at the tip. The angle is the direction it points in,
// and since y grows downwards, 0 is right and 90 is down, the opposite turning sense to drawArc().
// With tip (0.86, 0.5), angle 0 and size 0.3 the ends are (0.56, 0.725) and (0.56, 0.275): the
// half width is three quarters of the length.
QPainterPath arrowHead(QPointF tip, qreal angleDegrees, qreal size = 0.16)
{
    const qreal a = qDegreesToRadians(angleDegrees);
    const QPointF back(-std::cos(a) * size, -std::sin(a) * size);
    const QPointF side(-std::sin(a) * size * 0.75, std::cos(a) * size * 0.75);
    return polyline({tip + back + side, tip, tip + back - side});
}

// The outline shared by the plain pencil and the one over a square, so a change here moves both.
// The tip is at the lower left.
QPainterPath pencilPath()
{
    QPainterPath pencil;
    pencil.moveTo(0.30, 0.78);
    pencil.lineTo(0.22, 0.86);
    pencil.lineTo(0.26, 0.74);
    pencil.lineTo(0.74, 0.26);
    pencil.lineTo(0.82, 0.34);
    pencil.lineTo(0.34, 0.82);
    pencil.closeSubpath();
    return pencil;
}

// Draws the shackle as the upper half of an ellipse and then the body over its ends. All shackle
// measures follow the body's width, so the caller must leave about half that width free above the
// body. A filled body leaves the pen in fill mode.
void lockBody(QPainter& p, const Pen& pen, QRectF body, bool filled)
{
    const qreal w = body.width();
    pen.stroke();
    // drawArc() counts in sixteenths of a degree, so this is the upper half turn. The ellipse's
    // middle lies 0.05 of the width above the body, 0.014 for a body 0.28 wide, and the thickness
    // of the line bridges that.
    p.drawArc(QRectF(body.left() + w * 0.2, body.top() - w * 0.5, w * 0.6, w * 0.9), 0, 180 * 16);
    if (filled) {
        pen.fill();
        p.drawRoundedRect(body, 0.04, 0.04);
    } else {
        p.drawRoundedRect(body, 0.04, 0.04);
    }
}

// Merges eight teeth and a disc into one shape and then erases the hub. The teeth reach 1.18 times
// the radius, so the centre needs that much room on every side: at x 0.38 with radius 0.28 the
// gear begins at about 0.05. The hub is erased down to transparency, including anything drawn
// there before.
void gear(QPainter& p, const Pen& pen, QPointF centre, qreal radius)
{
    pen.fill();
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(i * 45.0);
        const QPointF dir(std::cos(a), std::sin(a));
        const QPointF normal(-dir.y(), dir.x());
        // The tooth starts inside the disc, at 0.8 against the disc's 0.88, so even its base
        // corners, about 0.83 from the centre, are covered and no gap shows.
        const QPointF base = centre + dir * radius * 0.8;
        const QPointF tip = centre + dir * radius * 1.18;
        QPainterPath tooth = polyline({base + normal * radius * 0.22, tip + normal * radius * 0.16,
                                       tip - normal * radius * 0.16, base - normal * radius * 0.22});
        tooth.closeSubpath();
        teeth.addPath(tooth);
    }
    teeth.addEllipse(centre, radius * 0.88, radius * 0.88);
    // The teeth overlap the disc, and under the path's default odd-even rule the overlaps would
    // come out as holes. simplified() turns them into a single outline first.
    p.drawPath(teeth.simplified());
    pen.cutFill();
    p.drawEllipse(centre, radius * 0.36, radius * 0.36);
}

// Builds the whole table. Each function gets a painter already scaled to the unit square and must
// choose a Pen mode before it draws, as a painter's default line is one unit wide, the size of the
// whole symbol. Rotations and clips may be left behind, because render() uses a new painter for
// each symbol. Assigning a name twice keeps only the later drawing.
QHash<QString, Draw> makeDrawings()
{
    QHash<QString, Draw> d;

    // ---- circles and marks ----
    d[QStringLiteral("circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
    };
    d[QStringLiteral("checkmark")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.11);
        p.drawPath(checkPath(1.25));
    };
    d[QStringLiteral("checkmark.circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        p.drawPath(checkPath(0.9));
    };
    d[QStringLiteral("checkmark.circle.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(kDisc);
        // The mark is a hole in the disc, so whatever lies behind the symbol shows through it. The
        // disc must be painted first, or there would be nothing to cut from.
        pen.cut(0.1);
        p.drawPath(checkPath(0.9));
    };
    d[QStringLiteral("square")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.12, 0.12, 0.76, 0.76), 0.16, 0.16);
    };
    d[QStringLiteral("checkmark.square")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.12, 0.12, 0.76, 0.76), 0.16, 0.16);
        p.drawPath(checkPath(0.85));
    };
    d[QStringLiteral("checkmark.square.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawRoundedRect(QRectF(0.08, 0.08, 0.84, 0.84), 0.18, 0.18);
        pen.cut(0.1);
        p.drawPath(checkPath(0.85));
    };
    d[QStringLiteral("info.circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.72));
        pen.fill();
        p.drawEllipse(QPointF(0.5, 0.31), 0.06, 0.06);
    };
    d[QStringLiteral("info.circle.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(kDisc);
        pen.cutFill();
        p.drawEllipse(QPointF(0.5, 0.29), 0.07, 0.07);
        p.drawRoundedRect(QRectF(0.44, 0.42, 0.12, 0.34), 0.05, 0.05);
    };
    d[QStringLiteral("exclamationmark.circle.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(kDisc);
        pen.cutFill();
        p.drawRoundedRect(QRectF(0.44, 0.22, 0.12, 0.38), 0.05, 0.05);
        p.drawEllipse(QPointF(0.5, 0.72), 0.07, 0.07);
    };
    d[QStringLiteral("exclamationmark.triangle.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        QPainterPath triangle = polyline({{0.5, 0.08}, {0.95, 0.88}, {0.05, 0.88}});
        triangle.closeSubpath();
        // The Pen does not give out its colour, so it is read back from the brush that fill() has
        // just set. The extra outline rounds the triangle's corners and widens it by 0.04: the
        // right corner at 0.95 reaches 0.99, which leaves hardly any room for a thicker line.
        p.setPen(QPen(p.brush().color(), 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(triangle);
        pen.cutFill();
        p.drawRoundedRect(QRectF(0.45, 0.34, 0.10, 0.30), 0.04, 0.04);
        p.drawEllipse(QPointF(0.5, 0.75), 0.06, 0.06);
    };
    d[QStringLiteral("xmark.circle.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(kDisc);
        pen.cut(0.1);
        p.drawLine(QPointF(0.34, 0.34), QPointF(0.66, 0.66));
        p.drawLine(QPointF(0.66, 0.34), QPointF(0.34, 0.66));
    };
    d[QStringLiteral("plus")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.11);
        p.drawLine(QPointF(0.5, 0.16), QPointF(0.5, 0.84));
        p.drawLine(QPointF(0.16, 0.5), QPointF(0.84, 0.5));
    };
    d[QStringLiteral("chevron.down")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.11);
        p.drawPath(polyline({{0.2, 0.36}, {0.5, 0.66}, {0.8, 0.36}}));
    };
    d[QStringLiteral("arrow.right")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.1);
        p.drawLine(QPointF(0.14, 0.5), QPointF(0.84, 0.5));
        p.drawPath(arrowHead(QPointF(0.86, 0.5), 0, 0.3));
    };

    // ---- things ----
    d[QStringLiteral("paperclip")] = [](QPainter& p, const Pen& pen) {
        // Turns the drawing by 40 degrees clockwise about the middle of the square: the centre is
        // moved to the origin, rotated there and moved back. The wire below can then be described
        // upright.
        p.translate(0.5, 0.5);
        p.rotate(40);
        p.translate(-0.5, -0.5);
        QPainterPath wire;
        wire.moveTo(0.58, 0.30);
        wire.lineTo(0.58, 0.72);
        // Each bend is a half circle that starts exactly where the line before it ended, here at
        // (0.58, 0.72), and runs clockwise to the opposite side at (0.42, 0.72). Moving a straight
        // part means moving the rectangles of its bends too, or arcTo() adds a connecting line.
        wire.arcTo(QRectF(0.42, 0.64, 0.16, 0.16), 0, -180);
        wire.lineTo(0.42, 0.18);
        wire.arcTo(QRectF(0.42, 0.06, 0.24, 0.24), 180, -180);
        wire.lineTo(0.66, 0.78);
        wire.arcTo(QRectF(0.34, 0.62, 0.32, 0.32), 0, -180);
        wire.lineTo(0.34, 0.30);
        pen.stroke(0.075);
        p.drawPath(wire);
    };
    d[QStringLiteral("pawprint.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(QRectF(0.26, 0.50, 0.48, 0.42));
        p.drawEllipse(QRectF(0.05, 0.36, 0.18, 0.24));
        p.drawEllipse(QRectF(0.25, 0.10, 0.19, 0.27));
        p.drawEllipse(QRectF(0.56, 0.10, 0.19, 0.27));
        p.drawEllipse(QRectF(0.77, 0.36, 0.18, 0.24));
    };
    // ---- the account windows ----
    d[QStringLiteral("person.crop.circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.06);
        p.drawEllipse(kDisc);
        QPainterPath ring;
        ring.addEllipse(kDisc.adjusted(0.07, 0.07, -0.07, -0.07));
        // The shoulders' ellipse runs down to y 1.07, past the circle and the square, and the clip
        // trims it to a curve that follows the ring. The clip is inset by 0.07 and the ring's line
        // takes 0.03 of that, so 0.04 stays clear between them.
        p.setClipPath(ring);
        pen.fill();
        p.drawEllipse(QPointF(0.5, 0.40), 0.15, 0.15);
        p.drawEllipse(QRectF(0.22, 0.63, 0.56, 0.44));
        p.setClipping(false);
    };
    d[QStringLiteral("checkmark.shield.fill")] = [](QPainter& p, const Pen& pen) {
        QPainterPath shield;
        shield.moveTo(0.5, 0.05);
        shield.lineTo(0.86, 0.18);
        // The two curves mirror each other about x 0.5 (0.86 with 0.14, 0.74 with 0.26), so change
        // their points in pairs.
        shield.cubicTo(0.86, 0.55, 0.74, 0.80, 0.5, 0.95);
        shield.cubicTo(0.26, 0.80, 0.14, 0.55, 0.14, 0.18);
        shield.closeSubpath();
        pen.fill();
        p.drawPath(shield);
        pen.cut(0.09);
        p.drawPath(polyline({{0.33, 0.50}, {0.46, 0.63}, {0.68, 0.37}}));
    };
    d[QStringLiteral("envelope.badge")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.06);
        const QRectF envelope(0.06, 0.26, 0.76, 0.56);
        p.drawRoundedRect(envelope, 0.07, 0.07);
        p.drawPath(polyline({{envelope.left() + 0.03, envelope.top() + 0.04},
                             {envelope.center().x(), envelope.top() + 0.32},
                             {envelope.right() - 0.03, envelope.top() + 0.04}}));
        // The badge sits on the corner with a gap cut around it.
        pen.cutFill();
        p.drawEllipse(QPointF(0.80, 0.26), 0.19, 0.19);
        // Going back to fill() also ends the erasing mode; otherwise the badge would only clear
        // more pixels. Its radius of 0.14 within the cleared 0.19 leaves a gap of 0.05.
        pen.fill();
        p.drawEllipse(QPointF(0.80, 0.26), 0.14, 0.14);
    };
    d[QStringLiteral("globe")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.06);
        const QRectF sphere = kDisc.adjusted(0.02, 0.02, -0.02, -0.02);
        p.drawEllipse(sphere);
        p.drawEllipse(QRectF(0.32, sphere.top(), 0.36, sphere.height()));
        p.drawLine(QPointF(0.5, sphere.top()), QPointF(0.5, sphere.bottom()));
        p.drawLine(QPointF(sphere.left(), 0.5), QPointF(sphere.right(), 0.5));
        // At this height the circle's edge is at about x 0.13 and 0.87. The lines stop a little
        // short, at 0.17 and 0.83, and their round ends run into the ring without sticking out of
        // it.
        p.drawLine(QPointF(0.17, 0.30), QPointF(0.83, 0.30));
        p.drawLine(QPointF(0.17, 0.70), QPointF(0.83, 0.70));
    };
    d[QStringLiteral("square.and.arrow.down")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.07);
        p.drawPath(polyline({{0.34, 0.40}, {0.18, 0.40}, {0.18, 0.92}, {0.82, 0.92}, {0.82, 0.40}, {0.66, 0.40}}));
        p.drawLine(QPointF(0.5, 0.06), QPointF(0.5, 0.68));
        p.drawPath(polyline({{0.35, 0.53}, {0.5, 0.68}, {0.65, 0.53}}));
    };
    d[QStringLiteral("bookmark")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(bookmarkPath());
    };
    d[QStringLiteral("tag")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        QPainterPath tag = polyline({{0.12, 0.14}, {0.50, 0.14}, {0.88, 0.52}, {0.52, 0.88}, {0.12, 0.48}});
        tag.closeSubpath();
        p.drawPath(tag);
        pen.fill();
        p.drawEllipse(QPointF(0.32, 0.34), 0.07, 0.07);
    };
    d[QStringLiteral("flag")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawLine(QPointF(0.2, 0.1), QPointF(0.2, 0.92));
        QPainterPath cloth;
        cloth.moveTo(0.2, 0.14);
        cloth.cubicTo(0.42, 0.04, 0.56, 0.26, 0.82, 0.14);
        cloth.lineTo(0.82, 0.56);
        cloth.cubicTo(0.56, 0.68, 0.42, 0.46, 0.2, 0.56);
        p.drawPath(cloth);
    };
    d[QStringLiteral("calendar")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.1, 0.18, 0.8, 0.72), 0.12, 0.12);
        p.drawLine(QPointF(0.1, 0.38), QPointF(0.9, 0.38));
        p.drawLine(QPointF(0.32, 0.08), QPointF(0.32, 0.24));
        p.drawLine(QPointF(0.68, 0.08), QPointF(0.68, 0.24));
        pen.fill();
        // Two rows of three days, at x 0.3, 0.5 and 0.7 and y 0.54 and 0.72, below the header line
        // at 0.38.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                p.drawEllipse(QPointF(0.3 + col * 0.2, 0.54 + row * 0.18), 0.045, 0.045);
    };
    d[QStringLiteral("pencil")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.07);
        p.drawPath(pencilPath());
        p.drawLine(QPointF(0.66, 0.34), QPointF(0.74, 0.42));
    };
    d[QStringLiteral("square.and.pencil")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // The frame stays open at the upper right, where the pencil crosses it.
        p.drawPath(polyline({{0.56, 0.18}, {0.16, 0.18}, {0.16, 0.84}, {0.82, 0.84}, {0.82, 0.44}}));
        p.save();
        // The shift takes the pencil's right corner from x 0.82 to 0.96. With half of the 0.07
        // line it ends at 0.995, so there is no room to move it further right.
        p.translate(0.14, -0.1);
        pen.stroke(0.07);
        p.drawPath(pencilPath());
        p.restore();
    };
    d[QStringLiteral("trash")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawLine(QPointF(0.14, 0.24), QPointF(0.86, 0.24));
        p.drawPath(polyline({{0.38, 0.24}, {0.40, 0.12}, {0.60, 0.12}, {0.62, 0.24}}));
        p.drawPath(polyline({{0.24, 0.24}, {0.30, 0.90}, {0.70, 0.90}, {0.76, 0.24}}));
        p.drawLine(QPointF(0.43, 0.40), QPointF(0.44, 0.74));
        p.drawLine(QPointF(0.57, 0.40), QPointF(0.56, 0.74));
    };
    d[QStringLiteral("link")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // Rotates about the middle of the square, 45 degrees counterclockwise. The two links are
        // laid out flat and overlap between x 0.44 and 0.56.
        p.translate(0.5, 0.5);
        p.rotate(-45);
        p.translate(-0.5, -0.5);
        p.drawRoundedRect(QRectF(0.06, 0.36, 0.50, 0.28), 0.14, 0.14);
        p.drawRoundedRect(QRectF(0.44, 0.36, 0.50, 0.28), 0.14, 0.14);
    };
    d[QStringLiteral("envelope")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.08, 0.2, 0.84, 0.6), 0.08, 0.08);
        p.drawPath(polyline({{0.1, 0.24}, {0.5, 0.54}, {0.9, 0.24}}));
    };
    d[QStringLiteral("envelope.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawRoundedRect(QRectF(0.06, 0.18, 0.88, 0.64), 0.08, 0.08);
        // The flap has the same points as in the outlined envelope, but is cut out, since a line
        // in the fill's own colour would not be seen.
        pen.cut(0.07);
        p.drawPath(polyline({{0.1, 0.24}, {0.5, 0.54}, {0.9, 0.24}}));
    };
    d[QStringLiteral("doc")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(polyline({{0.58, 0.08}, {0.2, 0.08}, {0.2, 0.92}, {0.8, 0.92}, {0.8, 0.3}, {0.58, 0.08}}));
        p.drawPath(polyline({{0.58, 0.08}, {0.58, 0.3}, {0.8, 0.3}}));
    };
    d[QStringLiteral("doc.on.clipboard")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.16, 0.14, 0.68, 0.8), 0.08, 0.08);
        p.drawRoundedRect(QRectF(0.34, 0.06, 0.32, 0.16), 0.05, 0.05);
        p.drawLine(QPointF(0.32, 0.46), QPointF(0.68, 0.46));
        p.drawLine(QPointF(0.32, 0.62), QPointF(0.68, 0.62));
        p.drawLine(QPointF(0.32, 0.78), QPointF(0.56, 0.78));
    };
    d[QStringLiteral("folder")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(folderPath());
    };
    d[QStringLiteral("folder.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawPath(folderPath());
    };
    d[QStringLiteral("folder.badge.plus")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // The folder's outline stops at (0.84, 0.5) and (0.6, 0.82) and leaves the lower right
        // corner free for the plus.
        p.drawPath(polyline({{0.6, 0.82}, {0.06, 0.82}, {0.06, 0.24}, {0.36, 0.24}, {0.44, 0.33}, {0.84, 0.33},
                             {0.84, 0.5}}));
        p.drawLine(QPointF(0.78, 0.58), QPointF(0.78, 0.94));
        p.drawLine(QPointF(0.6, 0.76), QPointF(0.96, 0.76));
    };
    d[QStringLiteral("shippingbox.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        QPainterPath box = polyline({{0.5, 0.06}, {0.92, 0.26}, {0.92, 0.74}, {0.5, 0.94}, {0.08, 0.74}, {0.08, 0.26}});
        box.closeSubpath();
        p.drawPath(box);
        // The edges between the box's faces and the tape across its top are cut into one solid
        // silhouette, so the faces are told apart without a second colour.
        pen.cut(0.06);
        p.drawPath(polyline({{0.08, 0.26}, {0.5, 0.46}, {0.92, 0.26}}));
        p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.94));
        p.drawLine(QPointF(0.29, 0.16), QPointF(0.71, 0.36));
    };
    d[QStringLiteral("internaldrive")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.08, 0.3, 0.84, 0.42), 0.1, 0.1);
        p.drawLine(QPointF(0.08, 0.56), QPointF(0.92, 0.56));
        pen.fill();
        p.drawEllipse(QPointF(0.74, 0.64), 0.04, 0.04);
    };
    d[QStringLiteral("clock")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        p.drawPath(polyline({{0.5, 0.24}, {0.5, 0.5}, {0.68, 0.62}}));
    };
    d[QStringLiteral("timer")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(QRectF(0.12, 0.16, 0.76, 0.76));
        p.drawLine(QPointF(0.5, 0.54), QPointF(0.64, 0.38));
        p.drawLine(QPointF(0.5, 0.06), QPointF(0.5, 0.16));
        p.drawLine(QPointF(0.4, 0.06), QPointF(0.6, 0.06));
    };
    d[QStringLiteral("leaf")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        QPainterPath leaf;
        leaf.moveTo(0.16, 0.84);
        leaf.cubicTo(0.10, 0.40, 0.40, 0.12, 0.88, 0.12);
        leaf.cubicTo(0.88, 0.60, 0.60, 0.90, 0.16, 0.84);
        p.drawPath(leaf);
        p.drawLine(QPointF(0.16, 0.84), QPointF(0.62, 0.38));
    };
    d[QStringLiteral("key")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(QPointF(0.3, 0.5), 0.18, 0.18);
        p.drawLine(QPointF(0.48, 0.5), QPointF(0.92, 0.5));
        p.drawLine(QPointF(0.78, 0.5), QPointF(0.78, 0.66));
        p.drawLine(QPointF(0.9, 0.5), QPointF(0.9, 0.64));
    };
    d[QStringLiteral("keyboard")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.06, 0.24, 0.88, 0.52), 0.08, 0.08);
        pen.fill();
        // Five keys 0.15 apart run from x 0.16 to 0.84 in two rows. The long key below, from 0.28
        // to 0.72, is centred like them.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 5; ++col)
                p.drawRect(QRectF(0.16 + col * 0.15, 0.34 + row * 0.13, 0.08, 0.07));
        p.drawRect(QRectF(0.28, 0.6, 0.44, 0.06));
    };
    d[QStringLiteral("checklist")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // Rows at y 0.2, 0.5 and 0.8; each tick is drawn relative to the line beside it.
        for (int i = 0; i < 3; ++i) {
            const qreal y = 0.2 + i * 0.3;
            p.drawPath(polyline({{0.08, y}, {0.15, y + 0.08}, {0.28, y - 0.08}}));
            p.drawLine(QPointF(0.42, y), QPointF(0.92, y));
        }
    };
    d[QStringLiteral("slider.horizontal.3")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        const qreal knobs[] = {0.66, 0.32, 0.56};
        for (int i = 0; i < 3; ++i) {
            const qreal y = 0.2 + i * 0.3;
            p.drawLine(QPointF(0.08, y), QPointF(0.92, y));
        }
        // The knobs come after all the lines so that they lie on top. Both loops work out y in the
        // same way and must be changed together.
        pen.fill();
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(knobs[i], 0.2 + i * 0.3), 0.09, 0.09);
    };
    d[QStringLiteral("chart.xyaxis.line")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(polyline({{0.1, 0.08}, {0.1, 0.9}, {0.92, 0.9}}));
        p.drawPath(polyline({{0.22, 0.7}, {0.42, 0.46}, {0.6, 0.58}, {0.86, 0.22}}));
    };
    d[QStringLiteral("sparkles")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawPath(starPath(QPointF(0.42, 0.58), 0.36));
        p.drawPath(starPath(QPointF(0.78, 0.2), 0.16));
        p.drawPath(starPath(QPointF(0.82, 0.76), 0.11));
    };
    d[QStringLiteral("bubble.left.and.bubble.right")] = [](QPainter& p, const Pen& pen) {
        pen.stroke(0.075);
        QPainterPath left;
        left.addRoundedRect(QRectF(0.04, 0.12, 0.56, 0.4), 0.16, 0.16);
        p.drawPath(left);
        p.drawPath(polyline({{0.16, 0.5}, {0.12, 0.64}, {0.28, 0.52}}));
        QPainterPath right;
        right.addRoundedRect(QRectF(0.4, 0.44, 0.56, 0.38), 0.16, 0.16);
        // Clears the right bubble's area before outlining it, so it seems to lie in front: the
        // left bubble's corner between x 0.40 and 0.60 and y 0.44 and 0.52 disappears. The order
        // matters; clearing after the outline would eat the inner half of that line.
        pen.cutFill();
        p.drawPath(right);
        pen.stroke(0.075);
        p.drawPath(right);
        p.drawPath(polyline({{0.84, 0.8}, {0.88, 0.94}, {0.72, 0.82}}));
    };
    d[QStringLiteral("lock.shield")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        QPainterPath shield;
        shield.moveTo(0.5, 0.06);
        shield.lineTo(0.86, 0.2);
        shield.cubicTo(0.86, 0.6, 0.7, 0.82, 0.5, 0.94);
        shield.cubicTo(0.3, 0.82, 0.14, 0.6, 0.14, 0.2);
        shield.closeSubpath();
        p.drawPath(shield);
        lockBody(p, pen, QRectF(0.36, 0.46, 0.28, 0.22), true);
    };
    d[QStringLiteral("lock.trianglebadge.exclamationmark")] = [](QPainter& p, const Pen& pen) {
        lockBody(p, pen, QRectF(0.08, 0.4, 0.5, 0.42), true);
        pen.fill();
        QPainterPath triangle = polyline({{0.74, 0.4}, {0.98, 0.9}, {0.5, 0.9}});
        triangle.closeSubpath();
        p.drawPath(triangle);
        pen.cutFill();
        p.drawRect(QRectF(0.715, 0.54, 0.05, 0.2));
        p.drawEllipse(QPointF(0.74, 0.81), 0.035, 0.035);
    };
    d[QStringLiteral("hand.raised.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        // Left edge, top and width of each finger. All are 0.5 high, so even the highest ends at y
        // 0.58, below the palm's top at 0.5, and the rounded lower ends are not seen as separate
        // shapes.
        const qreal fingers[][3] = {{0.22, 0.26, 0.1}, {0.36, 0.12, 0.1}, {0.5, 0.08, 0.1}, {0.64, 0.16, 0.1}};
        for (const auto& f : fingers)
            p.drawRoundedRect(QRectF(f[0], f[1], f[2], 0.5), 0.05, 0.05);
        QPainterPath palm;
        palm.moveTo(0.22, 0.5);
        palm.lineTo(0.74, 0.5);
        palm.lineTo(0.74, 0.46);
        palm.lineTo(0.88, 0.36);
        palm.lineTo(0.92, 0.42);
        palm.cubicTo(0.8, 0.6, 0.78, 0.94, 0.5, 0.94);
        palm.cubicTo(0.3, 0.94, 0.22, 0.8, 0.22, 0.5);
        p.drawPath(palm);
    };
    d[QStringLiteral("gearshape.2.fill")] = [](QPainter& p, const Pen& pen) {
        gear(p, pen, QPointF(0.38, 0.4), 0.28);
        gear(p, pen, QPointF(0.76, 0.76), 0.17);
    };
    d[QStringLiteral("face.smiling")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        // Starts at 200 degrees and runs counterclockwise through the bottom to 340, which gives
        // the smile. Both values are in sixteenths of a degree.
        p.drawArc(QRectF(0.3, 0.36, 0.4, 0.34), 200 * 16, 140 * 16);
        pen.fill();
        p.drawEllipse(QPointF(0.36, 0.4), 0.05, 0.06);
        p.drawEllipse(QPointF(0.64, 0.4), 0.05, 0.06);
    };
    d[QStringLiteral("bolt.circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        pen.fill();
        QPainterPath bolt = polyline({{0.56, 0.18}, {0.32, 0.54}, {0.48, 0.54}, {0.42, 0.82}, {0.68, 0.44}, {0.52, 0.44}});
        bolt.closeSubpath();
        p.drawPath(bolt);
    };
    d[QStringLiteral("eye.circle")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(kDisc.adjusted(0.02, 0.02, -0.02, -0.02));
        pen.stroke(0.065);
        QPainterPath eye;
        eye.moveTo(0.24, 0.5);
        // A quadratic curve reaches only halfway to its control point, so the lid peaks at y 0.38,
        // not 0.26. The open eye is 0.24 high and the pupil of 0.16 fits between the lids.
        eye.quadTo(0.5, 0.26, 0.76, 0.5);
        eye.quadTo(0.5, 0.74, 0.24, 0.5);
        p.drawPath(eye);
        pen.fill();
        p.drawEllipse(QPointF(0.5, 0.5), 0.08, 0.08);
    };

    // ---- clouds and arrows ----
    d[QStringLiteral("checkmark.icloud.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawPath(cloudPath());
        pen.cut(0.08);
        // The mark is made smaller and set lower than the middle, where the cloud is broad enough
        // to hold it.
        p.drawPath(checkPath(0.6, QPointF(0.5, 0.56)));
    };
    d[QStringLiteral("icloud.slash")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(cloudPath());
        p.drawLine(QPointF(0.12, 0.14), QPointF(0.88, 0.9));
    };
    d[QStringLiteral("arrow.clockwise")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // The negative span runs clockwise and leaves a gap of 60 degrees at the upper left,
        // between 80 and 140 degrees.
        p.drawArc(QRectF(0.14, 0.16, 0.72, 0.72), 80 * 16, -300 * 16);
        p.drawPath(arrowHead(QPointF(0.62, 0.16), 0));
    };
    d[QStringLiteral("arrow.counterclockwise")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // The mirror image of the clockwise arrow: the start is 180 - 80 = 100 degrees, the span
        // changes sign, and the head's x becomes 1 - 0.62 = 0.38 with its direction turned round.
        // Keep the two in step.
        p.drawArc(QRectF(0.14, 0.16, 0.72, 0.72), 100 * 16, 300 * 16);
        p.drawPath(arrowHead(QPointF(0.38, 0.16), 180));
    };
    d[QStringLiteral("arrow.triangle.2.circlepath")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // Two arcs of 150 degrees, half a turn apart, leave a gap of 30 degrees on either side.
        // The heads follow the same symmetry: the second tip is the first one reflected through
        // the centre, with 180 added to its angle.
        p.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 20 * 16, 150 * 16);
        p.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 200 * 16, 150 * 16);
        p.drawPath(arrowHead(QPointF(0.84, 0.4), 70));
        p.drawPath(arrowHead(QPointF(0.16, 0.6), 250));
    };
    d[QStringLiteral("arrow.up.right.square")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.12, 0.12, 0.76, 0.76), 0.16, 0.16);
        p.drawLine(QPointF(0.34, 0.66), QPointF(0.66, 0.34));
        p.drawPath(polyline({{0.42, 0.34}, {0.66, 0.34}, {0.66, 0.58}}));
    };

    // ---- media ----
    d[QStringLiteral("play.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        QPainterPath play = polyline({{0.24, 0.12}, {0.86, 0.5}, {0.24, 0.88}});
        play.closeSubpath();
        p.drawPath(play);
    };
    d[QStringLiteral("pause.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawRoundedRect(QRectF(0.22, 0.14, 0.2, 0.72), 0.05, 0.05);
        p.drawRoundedRect(QRectF(0.58, 0.14, 0.2, 0.72), 0.05, 0.05);
    };
    // The body shared by both speaker symbols. They capture it by value because the table's
    // functions are called long after this local variable is gone; a reference would dangle. It
    // leaves the pen in fill mode.
    const auto speaker = [](QPainter& p, const Pen& pen) {
        pen.fill();
        QPainterPath body = polyline({{0.06, 0.36}, {0.22, 0.36}, {0.46, 0.14}, {0.46, 0.86}, {0.22, 0.64}, {0.06, 0.64}});
        body.closeSubpath();
        p.drawPath(body);
    };
    d[QStringLiteral("speaker.wave.2.fill")] = [speaker](QPainter& p, const Pen& pen) {
        speaker(p, pen);
        pen.stroke(0.07);
        // From -60 to +60 degrees, a bow around three o'clock that opens towards the speaker.
        p.drawArc(QRectF(0.40, 0.32, 0.24, 0.36), -60 * 16, 120 * 16);
        p.drawArc(QRectF(0.40, 0.18, 0.46, 0.64), -60 * 16, 120 * 16);
    };
    d[QStringLiteral("speaker.slash.fill")] = [speaker](QPainter& p, const Pen& pen) {
        speaker(p, pen);
        pen.stroke(0.07);
        p.drawLine(QPointF(0.6, 0.36), QPointF(0.88, 0.64));
        p.drawLine(QPointF(0.88, 0.36), QPointF(0.6, 0.64));
    };

    // ---- the settings window's outlined symbols ----
    const QRectF ring = kDisc.adjusted(0.02, 0.02, -0.02, -0.02);
    d[QStringLiteral("hand.raised")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        // One outline around palm, fingers and thumb (the winding rule
        // merges the overlaps instead of cutting them out), then the gaps
        // between the fingers.
        const qreal tops[4] = {0.18, 0.1, 0.1, 0.18};
        QPainterPath hand;
        hand.setFillRule(Qt::WindingFill);
        hand.addRoundedRect(QRectF(0.28, 0.44, 0.44, 0.46), 0.16, 0.16);
        // The four fingers, each 0.11 wide, stand side by side from x 0.28 to 0.72, exactly the
        // palm's width. Changing the width means changing the palm, the gaps below and the thumb's
        // place as well.
        for (int finger = 0; finger < 4; ++finger)
            hand.addRoundedRect(QRectF(0.28 + finger * 0.11, tops[finger], 0.11, 0.5), 0.055, 0.055);
        QPainterPath thumb;
        thumb.addRoundedRect(QRectF(-0.055, -0.3, 0.11, 0.34), 0.055, 0.055);
        // The thumb is built upright around the origin with its lower end there, so that it turns
        // about its base. The transform applies the last call first: the shape is tilted 38
        // degrees to the left and then moved to the palm's edge, which puts its tip near (0.15,
        // 0.46).
        QTransform atPalm;
        atPalm.translate(0.33, 0.7);
        atPalm.rotate(-38);
        hand.addPath(atPalm.map(thumb));
        // A fill rule only affects filling. Stroking the path as it was built would also draw
        // every inner edge, so the parts are first united into one outline.
        p.drawPath(hand.simplified());
        for (int gap = 1; gap < 4; ++gap) {
            // Each gap line starts 0.07 below the shorter of its two neighbours. The first is at x
            // 0.39 and runs from 0.18 + 0.07 = 0.25 down to 0.46.
            const qreal x = 0.28 + gap * 0.11;
            p.drawLine(QPointF(x, std::max(tops[gap - 1], tops[gap]) + 0.07), QPointF(x, 0.46));
        }
    };
    d[QStringLiteral("cloud")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawPath(cloudPath());
    };
    // Copied out first: inserting the new name may grow the table, which
    // would leave a reference into it dangling.
    d.insert(QStringLiteral("checkmark.cloud.fill"), d.value(QStringLiteral("checkmark.icloud.fill")));
    // The copied drawing must already be in the table. value() gives an empty function for an
    // absent name, and calling that would throw when the symbol is drawn.
    d.insert(QStringLiteral("cloud.slash"), d.value(QStringLiteral("icloud.slash")));
    d[QStringLiteral("square.grid.2x2")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 2; ++column)
                p.drawRoundedRect(QRectF(0.1 + column * 0.44, 0.1 + row * 0.44, 0.36, 0.36), 0.08, 0.08);
        }
    };
    d[QStringLiteral("terminal")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.06, 0.14, 0.88, 0.72), 0.12, 0.12);
        p.drawPath(polyline({{0.24, 0.36}, {0.38, 0.5}, {0.24, 0.64}}));
        p.drawLine(QPointF(0.46, 0.64), QPointF(0.7, 0.64));
    };
    // The outline rectangle is captured by value, here and in the symbols below, because the
    // function outlives the local variable.
    d[QStringLiteral("exclamationmark.circle")] = [ring](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(ring);
        p.drawLine(QPointF(0.5, 0.28), QPointF(0.5, 0.54));
        pen.fill();
        p.drawEllipse(QPointF(0.5, 0.7), 0.06, 0.06);
    };
    d[QStringLiteral("questionmark.circle")] = [ring](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(ring);
        QPainterPath hook;
        hook.moveTo(0.38, 0.4);
        hook.cubicTo(0.38, 0.22, 0.64, 0.22, 0.62, 0.4);
        hook.cubicTo(0.6, 0.5, 0.5, 0.48, 0.5, 0.58);
        p.drawPath(hook);
        pen.fill();
        p.drawEllipse(QPointF(0.5, 0.72), 0.055, 0.055);
    };
    d[QStringLiteral("xmark.circle")] = [ring](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(ring);
        p.drawLine(QPointF(0.36, 0.36), QPointF(0.64, 0.64));
        p.drawLine(QPointF(0.64, 0.36), QPointF(0.36, 0.64));
    };
    d[QStringLiteral("stop.circle")] = [ring](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(ring);
        pen.fill();
        p.drawRoundedRect(QRectF(0.37, 0.37, 0.26, 0.26), 0.04, 0.04);
    };
    d[QStringLiteral("lock.circle")] = [ring](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawEllipse(ring);
        pen.stroke(0.06);
        // The arc is the upper half of its ellipse and ends at y 0.40. The short legs carry it on
        // to 0.46, just inside the body, which starts at 0.45, so no seam shows.
        p.drawArc(QRectF(0.4, 0.28, 0.2, 0.24), 0, 180 * 16);
        p.drawLine(QPointF(0.4, 0.4), QPointF(0.4, 0.46));
        p.drawLine(QPointF(0.6, 0.4), QPointF(0.6, 0.46));
        pen.fill();
        p.drawRoundedRect(QRectF(0.34, 0.45, 0.32, 0.25), 0.04, 0.04);
    };
    d[QStringLiteral("key.fill")] = [](QPainter& p, const Pen& pen) {
        pen.fill();
        p.drawEllipse(QRectF(0.08, 0.3, 0.4, 0.4));
        // The shaft starts at x 0.4, inside the bow that ends at 0.48, so the two filled parts
        // join without a gap.
        p.drawRect(QRectF(0.4, 0.45, 0.5, 0.1));
        p.drawRect(QRectF(0.7, 0.55, 0.08, 0.12));
        p.drawRect(QRectF(0.82, 0.55, 0.08, 0.16));
        pen.cutFill();
        p.drawEllipse(QPointF(0.22, 0.5), 0.06, 0.06);
    };
    d[QStringLiteral("doc.on.doc")] = [](QPainter& p, const Pen& pen) {
        pen.stroke();
        p.drawRoundedRect(QRectF(0.34, 0.08, 0.5, 0.62), 0.08, 0.08);
        // Only the part of the rear sheet that shows is drawn. Its ends stop before the front
        // sheet, so nothing has to be erased.
        p.drawPath(polyline({{0.24, 0.3}, {0.16, 0.3}, {0.16, 0.92}, {0.66, 0.92}, {0.66, 0.78}}));
    };
    return d;
}

// The table is built at the first call, which C++ guarantees to happen once even with several
// threads, and is not changed afterwards. Lookups therefore need no lock, and iterators into it
// stay valid.
const QHash<QString, Draw>& drawings()
{
    static const QHash<QString, Draw> table = makeDrawings();
    return table;
}

// A question mark in a box, drawn in place of an unknown symbol. It expects the same unit square
// as the table's drawings but sets pen and brush itself.
void drawPlaceholder(QPainter& p, const QColor& color)
{
    p.setPen(QPen(color, kLine * 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.1, 0.1, 0.8, 0.8), 0.12, 0.12);
    QPainterPath question;
    question.moveTo(0.36, 0.38);
    question.cubicTo(0.36, 0.18, 0.66, 0.18, 0.64, 0.38);
    question.cubicTo(0.62, 0.5, 0.5, 0.48, 0.5, 0.62);
    p.drawPath(question);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(0.5, 0.76), 0.05, 0.05);
}

// Logs each unknown name once per run; without the set, an icon with a wrong name would write a
// line at every repaint. The lock covers both the check and the insertion, so calls from different
// threads do not corrupt the set or report a name twice.
void reportUnknown(const QString& name)
{
    static QMutex mutex;
    static QSet<QString> reported;
    const QMutexLocker lock(&mutex);
    if (!reported.contains(name)) {
        reported.insert(name);
        qCWarning(lcSymbols) << "no drawing for the symbol" << name;
    }
}

// Lets a QIcon draw a symbol on demand. It keeps only the name and the colour and renders again
// for every request, so the symbol is sharp at each size. The on/off state has no influence; of
// the modes, only Disabled looks different.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        symbols::paint(*painter, QRectF(rect), name_, colorFor(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(name_, colorFor(mode), size));
    }
    // Renders with more pixels and marks the result with the ratio, so that it is laid out at the
    // asked size: 16 by 16 at scale 2 gives 32 by 32 pixels that still count as 16 by 16.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }
    // The drawing fits any size, so the request is granted unchanged. In a size that is not square
    // the symbol is centred with transparent margins.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }
    // Names the kind of engine, not the symbol: it is the same for every name and colour, so it
    // cannot be used to tell two icons apart.
    QString key() const override { return QStringLiteral("tt-symbol"); }
    // Even an unknown name has something to show, the placeholder.
    bool isNull() override { return false; }

private:
    QColor colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return color_;
        // The alpha is multiplied, not replaced, so a colour that is already translucent becomes
        // fainter still: 0.5 turns into 0.2.
        QColor faded = color_;
        faded.setAlphaF(faded.alphaF() * 0.4f);
        return faded;
    }

    QString name_;
    QColor color_;
};

} // namespace

const QStringList& names()
{
    static const QStringList list = [] {
        // A hash has no dependable order, so the keys are sorted to give the same list on every
        // run. Names that share a drawing are listed separately.
        QStringList all = drawings().keys();
        all.sort();
        return all;
    }();
    return list;
}

// The match is exact, including upper and lower case. Unlike render(), asking here does not log an
// unknown name.
bool isKnown(const QString& name)
{
    return drawings().contains(name);
}

// Draws the symbol in the largest centred square that fits. For 40 by 20 pixels the side is 20 and
// the origin moves to (10, 0), so the drawing's centre (0.5, 0.5) lands on pixel (20, 10). The
// result has a device pixel ratio of 1; callers set another one themselves.
QImage render(const QString& name, const QColor& color, QSize pixelSize)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawings cover only part of it.
    image.fill(Qt::transparent);
    // With a width or height of zero or less there are no pixels for a painter to work on, so the
    // null image is returned before one is started.
    if (pixelSize.isEmpty())
        return image;
    const int side = qMin(pixelSize.width(), pixelSize.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0);
    // Moving before scaling keeps the offset in pixels; the other way round it would be multiplied
    // by the side.
    p.scale(side, side);
    const auto found = drawings().constFind(name);
    if (found != drawings().constEnd()) {
        const Pen pen(p, color);
        (*found)(p, pen);
    } else {
        reportUnknown(name);
        drawPlaceholder(p, color);
    }
    return image;
}

// Draws the symbol centred in the rectangle, as large as its shorter edge allows. It goes through
// an image of its own because the cut-out marks would otherwise erase the caller's background.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    // Only the device's ratio is counted. If the painter itself is scaled up, the finished image
    // is enlarged with it and becomes softer.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounding up avoids having too few pixels: 17 units at ratio 1.5 need 25.5, so 26 are
    // rendered and shrunk slightly into the target, which is why smooth scaling is switched on
    // below.
    const int pixels = qCeil(side * ratio);
    QImage image = render(name, color, QSize(pixels, pixels));
    image.setDevicePixelRatio(ratio);
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Saving and restoring keeps the changed render hint from leaking into the caller's later
    // drawing.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

// An empty name means no icon at all and gives a null QIcon, while a wrong name gives an icon
// showing the placeholder. Nothing is drawn yet, so an unknown name is logged only when the icon
// is first rendered. The QIcon takes ownership of the engine.
QIcon icon(const QString& name, const QColor& color)
{
    if (name.isEmpty())
        return QIcon();
    return QIcon(new SymbolIconEngine(name, color));
}

} // namespace tt::symbols
