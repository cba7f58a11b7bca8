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

// The bundle pictures "OrlinLogo" and "MeditatingBeaver" (ui/pictures.h);
// absent only if the program was built without them. Each is drawn `side`
// pixels square for the one place that asks, and kept by nobody here.
std::optional<QImage> logo(int side);
std::optional<QImage> meditatingBeaver(int side);
// Built from the "TibboHead" picture, or the drawn paw print without it.
const MenuBarIcon& menuBarIcon();

// The status item image from the given head artwork, or the fallback.
MenuBarIcon makeMenuBarIcon(const std::optional<QImage>& head);

} // namespace OrlinBrand

} // namespace tt
