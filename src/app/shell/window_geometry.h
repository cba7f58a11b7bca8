#pragma once

#include "app/model/app_model_support.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <QList>

#include <functional>
#include <optional>

class QWidget;

namespace tt::shell {

struct WindowGeometry {
    QRect frame;
    QSize minimumSize;
};

// The main window's place on a screen whose free area is `visible`:
// "maximum" fills it less 16 points on every side; otherwise the window
// stands 16 points from its right edge, vertically centred, 460 × 720 signed
// out, never larger than the free area less 32. Signed in it is 765 high and
// as wide as every column of the library needs, 1264, within 8 points of
// the edges of a screen narrower than that and 16 of a wider one.
WindowGeometry mainWindowGeometry(const QRect& visible, OrlinPresentationMode mode, bool signedIn);

// Where a window's frame `saved` (from an earlier run) goes on the screens
// there are now: on the screen that holds most of it (else the first), no
// larger than that screen's free area and wholly inside it. Nothing when
// `saved` is not a usable place at all.
std::optional<QRect> restoredFrame(const QRect& saved, const QList<QRect>& available);

// Where a window whose whole frame is `frame` goes on the free area
// `available`: centred, unless that would cover `keepClear` (another window
// the user is looking at); then centred in the wider strip beside it where
// it fits with a 16-point gap, and centred over it where it fits nowhere.
QPoint placementClearOf(QSize frame, const QRect& available, const QRect& keepClear);

// Calls `framed` once with the window manager's frame around `window`, once
// it has one: a window shown just now has none yet, and the frame's extent
// may arrive with no move or resize after it, so it is looked for a while
// (a window manager frames a window within moments, or never). Nothing is
// called for a window that is gone meanwhile.
void whenFramed(QWidget& window, std::function<void(QMargins frame)> framed);

// Centres the window on the screen it is on (or the primary one), clear of
// `keepClear` where there is room (see placementClearOf).
void centreOnScreen(QWidget& window, const QRect& keepClear = {});

// How our own windows are brought forward beyond Qt's request: given a
// window's native id, asks the desktop and says whether it did. Set once at
// start from the desktop platform (an empty function sets it back); the
// windows' coordinators reach it through bringToFront, whoever made them.
void setWindowActivation(std::function<bool(quint64 window)> request);

// Shows the window in front and gives it the focus. Where the desktop takes
// the request (X11), it also goes to the window manager on the user's
// behalf, so that a window called up from the tray or a second start is not
// held back as focus stealing.
void bringToFront(QWidget& window);

// Wide tables start scrolled to their leading edge.
void scrollWideContentToLeadingEdge(QWidget* root);

} // namespace tt::shell
