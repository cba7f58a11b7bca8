#pragma once

#include "app/model/app_model_support.h"
#include "core/models/account.h"

#include <QDateTime>

namespace tt::shell {

// The decisions of start-up that depend only on state, kept apart from the
// windows so that they can be checked case by case.

// The tour is due for a signed-in account less than a day old whose user
// has not finished the current tour.
bool isOnboardingDue(int completedVersion, int tourVersion, const AuthenticationState& state, const QDateTime& now);

enum class FirstWindow { profile, onboarding, main, none };

// The window shown once the start-up load is done: the profile panel for
// anyone not signed in, the tour when due, else the main window unless the
// program lives in the tray only.
FirstWindow firstWindowAfterLoad(const AuthenticationState& state, bool onboardingDue, OrlinPresentationMode mode);

// "mini" lives in the tray; without a tray it would leave the user with no
// window at all, so it counts as "medium" there.
OrlinPresentationMode effectivePresentationMode(OrlinPresentationMode saved, bool trayAvailable);

} // namespace tt::shell
