/*
 * Supplies the content of the welcome tour and the checks that a tour has to pass. Steps are plain
 * values, moved into a configuration that refuses a version below 1 or an empty list. The built-in
 * tour is assembled by one function and kept in a static, from which callers get copies. Nothing
 * here displays a step or performs its action.
 */
#include "onboarding/onboarding_configuration.h"

#include <stdexcept>
#include <utility>

namespace tt {

// The strings are taken by value and moved on, so a caller that passes temporaries pays for no
// copy. Nothing is checked here: an empty id or an action without a title is accepted.
OnboardingStep::OnboardingStep(QString id_, QString title_, QString detail_, QString systemImage_,
                               std::optional<QString> bundledImageName_, std::optional<Demo> demo_,
                               Action action_, std::optional<QString> actionTitle_)
    : id(std::move(id_)),
      title(std::move(title_)),
      detail(std::move(detail_)),
      systemImage(std::move(systemImage_)),
      bundledImageName(std::move(bundledImageName_)),
      demo(demo_),
      action(action_),
      actionTitle(std::move(actionTitle_))
{
}

OnboardingConfiguration::OnboardingConfiguration(int version, QString productName,
                                                 QList<OnboardingStep> steps)
    : version_(version), productName_(std::move(productName)), steps_(std::move(steps))
{
    // The checks read the members because the parameter `steps` has already been moved from by
    // this point. Throwing here means that no configuration with a bad version or without steps
    // comes into being.
    if (version_ < 1)
        throw std::invalid_argument("onboarding configuration version must be at least 1");
    if (steps_.isEmpty())
        throw std::invalid_argument("onboarding configuration needs at least one step");
}

namespace {

// The order of the list is the order in which steps() gives the screens.
OnboardingConfiguration makeTackTrove()
{
    using Demo = OnboardingStep::Demo;
    using Action = OnboardingStep::Action;
    // The arguments of a step run: id, title, detail, symbol, bundled image, demo, action, action
    // title. A step here has a bundled image or a demo, or neither ("accessibility"), but not
    // both. An action title is given exactly where the action is something other than none; keep
    // the two in step when changing either one. The leading 5 is the tour's version, which has to
    // rise if people who finished an earlier tour are to see a changed one.
    return OnboardingConfiguration(
        5, QStringLiteral("TackTrove"),
        {
            OnboardingStep(QStringLiteral("welcome"), QStringLiteral("Welcome to TackTrove"),
                           QStringLiteral("Hi, I\u2019m Tibbo. I\u2019ll show you how to turn useful text, "
                                          "links, and quick thoughts into organized tasks and bookmarks."),
                           QStringLiteral("shippingbox.fill"),
                           QStringLiteral("TibboWavingTransparent"), std::nullopt, Action::none,
                           std::nullopt),
            OnboardingStep(QStringLiteral("accessibility"), QStringLiteral("Allow selection access"),
                           QStringLiteral("Accessibility permission lets TackTrove read only the selection "
                                          "you request. It does not monitor your typing."),
                           QStringLiteral("hand.raised.fill"), std::nullopt, std::nullopt,
                           Action::requestAccessibility, QStringLiteral("Request Access")),
            OnboardingStep(QStringLiteral("capture"), QStringLiteral("Trove from anywhere"),
                           QStringLiteral("Select something in another app, press your global shortcut, "
                                          "then choose whether it is a task or bookmark."),
                           QStringLiteral("keyboard"), std::nullopt, Demo::capture, Action::none,
                           std::nullopt),
            OnboardingStep(QStringLiteral("agent-setup"), QStringLiteral("Configure your AI agent"),
                           QStringLiteral("In Settings, choose Codex or Claude, check that it\u2019s available, "
                                          "and select the workspace folder where it should work."),
                           QStringLiteral("gearshape.2.fill"), std::nullopt, Demo::agentSetup,
                           Action::openAISettings, QStringLiteral("Open AI Settings")),
            OnboardingStep(QStringLiteral("agents"), QStringLiteral("Put AI agents to work"),
                           QStringLiteral("Open a task in your library, then choose Ask Codex or Run with "
                                          "Claude. Confirm the instructions and TackTrove will hand the task "
                                          "to your selected agent."),
                           QStringLiteral("sparkles"), std::nullopt, Demo::agents, Action::none,
                           std::nullopt),
            OnboardingStep(QStringLiteral("ready"), QStringLiteral("You\u2019re ready to trove"),
                           QStringLiteral("Your library keeps tasks and bookmarks together. You can restart "
                                          "this tour from Settings at any time."),
                           QStringLiteral("checkmark.circle.fill"),
                           QStringLiteral("TibboThumbsUpTransparent"), std::nullopt, Action::none,
                           std::nullopt),
        });
}

} // namespace

OnboardingConfiguration OnboardingConfiguration::tackTrove()
{
    // A function-local static is initialised once, thread-safely, on first use.
    static const OnboardingConfiguration builtIn = makeTackTrove();
    // The copy is cheap, since QString and QList share their data until one side changes it, and a
    // caller's changes to its copy leave the static untouched.
    return builtIn;
}

} // namespace tt
