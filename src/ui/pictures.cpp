/*
 * Lists the SVG pictures held in the program's resources and draws them into transparent images of
 * a wanted pixel size. The public functions register the resources first, then load a renderer
 * from the path made of the name; image and imageOfHeight both end in drawn. An unknown name
 * leaves the renderer invalid and gives no value.
 */
#include "ui/pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

// The resources live in this static library; a program that links it must
// register them before the first look-up.
static void registerPictures()
{
    static const bool registered = [] {
        // Qt does not allow this macro inside a namespace, so the function stands outside
        // tt::pictures.
        Q_INIT_RESOURCE(tt_ui_pictures);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace tt::pictures {

namespace {

const QString kFolder = QStringLiteral(":/tacktrove/pictures/");

QString pathOf(const QString& name)
{
    return kFolder + name + QStringLiteral(".svg");
}

} // namespace

QStringList names()
{
    registerPictures();
    QStringList result;
    // Only the last suffix is dropped, so "a.b.svg" is listed as "a.b", which pathOf turns back
    // into the same file.
    for (const QFileInfo& file : QDir(kFolder).entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        result.append(file.completeBaseName());
    return result;
}

std::optional<qreal> aspectRatio(const QString& name)
{
    registerPictures();
    QSvgRenderer renderer(pathOf(name));
    if (!renderer.isValid())
        return std::nullopt;
    const QRectF box = renderer.viewBoxF();
    if (box.height() <= 0)
        return std::nullopt;
    return box.width() / box.height();
}

namespace {

std::optional<QImage> drawn(QSvgRenderer& renderer, QSize pixelSize)
{
    if (!renderer.isValid() || pixelSize.isEmpty())
        return std::nullopt;
    QImage result(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, and the margins are not painted over.
    result.fill(Qt::transparent);
    const QSizeF natural = renderer.viewBoxF().size();
    // A 100 by 50 drawing in a 64 by 64 image becomes 64 by 32 and starts 16 pixels down.
    QSizeF fitted = natural.scaled(QSizeF(pixelSize), Qt::KeepAspectRatio);
    const QRectF target(QPointF((pixelSize.width() - fitted.width()) / 2, (pixelSize.height() - fitted.height()) / 2),
                        fitted);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    return result;
}

} // namespace

std::optional<QImage> image(const QString& name, QSize pixelSize)
{
    registerPictures();
    QSvgRenderer renderer(pathOf(name));
    return drawn(renderer, pixelSize);
}

std::optional<QImage> imageOfHeight(const QString& name, int pixelHeight)
{
    registerPictures();
    QSvgRenderer renderer(pathOf(name));
    const QRectF box = renderer.viewBoxF();
    if (!renderer.isValid() || box.height() <= 0 || pixelHeight <= 0)
        return std::nullopt;
    // A 100 by 50 box at height 20 gets width 40. A width that rounds to 0 makes the size empty,
    // and drawn refuses it.
    return drawn(renderer, QSize(qRound(pixelHeight * box.width() / box.height()), pixelHeight));
}

} // namespace tt::pictures
