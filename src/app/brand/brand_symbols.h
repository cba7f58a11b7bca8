#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace tt {

// The windows' symbols, drawn by the one symbol map (ui/symbols.h).
bool isDrawnSymbol(const QString& name);

// The symbol in `color`, fitted into `rect` keeping its square shape; "fill"
// symbols have their inner mark cut out so the background shows through.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

QImage renderSymbol(const QString& name, const QColor& color, QSize pixelSize);

// A symbol shown at a point size, like a glyph of the text around it.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, QColor color, qreal pointSide, QWidget* parent = nullptr);

    const QString& symbolName() const { return name_; }
    const QColor& color() const { return color_; }
    void setSymbol(const QString& name, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QColor color_;
    qreal side_;
};

} // namespace tt
