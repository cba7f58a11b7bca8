/*
 * Works from its arguments alone, with the current time passed in as now; the tour answer is an
 * input to the choice of first window.
 */
#include "app/shell/launch_decisions.h"

namespace tt::shell {

bool isOnboardingDue(int completedVersion, int tourVersion, const AuthenticationState& state, const QDateTime& now)
{
    if (completedVersion >= tourVersion)
        return false;
    const auto account = state.account();
    if (!account || !account->createdAt)
        return false;
    // The limit is 24 hours in milliseconds: an account made 23 hours ago gives 82'800'000 and is
    // due, while one of exactly 24 hours is not.
    return account->createdAt->msecsTo(now) < 86'400'000;
}

FirstWindow firstWindowAfterLoad(const AuthenticationState& state, bool onboardingDue, OrlinPresentationMode mode)
{
    if (!state.account())
        return FirstWindow::profile;
    if (onboardingDue)
        return FirstWindow::onboarding;
    return mode == OrlinPresentationMode::mini ? FirstWindow::none : FirstWindow::main;
}

OrlinPresentationMode effectivePresentationMode(OrlinPresentationMode saved, bool trayAvailable)
{
    return saved == OrlinPresentationMode::mini && !trayAvailable ? OrlinPresentationMode::medium : saved;
}

} // namespace tt::shell
