#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include <optional>

namespace tt {

// The status item's image and how it is described to assistive technology.
struct MenuBarIcon {
    QIcon icon;
    QString accessibleDescription;
    // A template (mask) image is tinted by the panel; the artwork keeps its colours.
    bool isTemplate = false;
};

// The shared colours and images of every window. Each member is made once,
// on first use (safe from any thread), and kept for the life of the process.
namespace OrlinBrand {

QColor accent();
QColor accentSoft();
QColor highlight();
// The due-date urgency colour: the same components as accentSoft.
QColor amber();
QColor canvas();

// The images shipped next to the application ("OrlinLogo.png",
// "MeditatingBeaver.png"); absent when missing or unreadable.
const std::optional<QImage>& logo();
const std::optional<QImage>& meditatingBeaver();
// Built from "TibboHead.png", or the drawn paw print when that is missing.
const MenuBarIcon& menuBarIcon();

// Where the application's own resource files live: "<name>.<extension>" in
// the "tacktrove" folder of the data directories, or in "../share/tacktrove"
// beside the executable. Empty when there is no such file.
QString bundleResourcePath(const QString& name, const QString& extension);
// The image in the file, absent when the path is empty or does not load.
std::optional<QImage> loadBundleImage(const QString& path);
// The status item image from the given head artwork, or the fallback.
MenuBarIcon makeMenuBarIcon(const std::optional<QImage>& head);

} // namespace OrlinBrand

} // namespace tt
