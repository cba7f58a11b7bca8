#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace tt::pictures {

// The application's pictures (logo, mascot poses), our own vector drawings
// compiled into the program: the one place every window, the tour included,
// finds a picture by its name ("OrlinLogo", "MeditatingBeaver", …).

// Every picture the program carries.
QStringList names();

// The picture drawn at `pixelSize` (keeping its proportions, centred, on a
// transparent ground); absent for a name the program does not carry.
std::optional<QImage> image(const QString& name, QSize pixelSize);

// The picture drawn `pixelHeight` high and as wide as its proportions ask,
// from one reading of its drawing; absent for a name the program does not
// carry.
std::optional<QImage> imageOfHeight(const QString& name, int pixelHeight);

// The picture's own proportions (width / height); absent when unknown.
std::optional<qreal> aspectRatio(const QString& name);

} // namespace tt::pictures
