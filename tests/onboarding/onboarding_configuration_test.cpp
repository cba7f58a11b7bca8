/*
 * Compares the built-in onboarding tour, field by field, with a second table typed out by hand, so
 * a change of wording or order has to be made in both places. The later tests check what the
 * configuration's constructor refuses and how steps compare. Helpers turn the table's plain C
 * strings into the optional Qt strings that the steps hold.
 */
#include "onboarding/onboarding_configuration.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tt::OnboardingConfiguration;
using tt::OnboardingStep;
using Demo = OnboardingStep::Demo;
using Action = OnboardingStep::Action;

namespace {

// Plain pointers keep the table a list of literals. Fields that a step may lack use nullptr, which
// optText() turns into an empty optional before the comparison.
struct ExpectedStep {
    const char* id;
    const char* title;
    const char* detail;
    const char* systemImage;
    const char* bundledImageName; // nullptr: absent
    std::optional<Demo> demo;
    Action action;
    const char* actionTitle; // nullptr: absent
};

// Written out independently of the production table, typographic apostrophes
// typed as they appear on screen.
const ExpectedStep kExpected[] = {
    {"welcome", "Welcome to TackTrove",
     "Hi, I’m Tibbo. I’ll show you how to turn useful text, links, and quick thoughts into organized tasks and bookmarks.",
     "shippingbox.fill", "TibboWavingTransparent", std::nullopt, Action::none, nullptr},
    {"accessibility", "Allow selection access",
     "Accessibility permission lets TackTrove read only the selection you request. It does not monitor your typing.",
     "hand.raised.fill", nullptr, std::nullopt, Action::requestAccessibility, "Request Access"},
    {"capture", "Trove from anywhere",
     "Select something in another app, press your global shortcut, then choose whether it is a task or bookmark.",
     "keyboard", nullptr, Demo::capture, Action::none, nullptr},
    {"agent-setup", "Configure your AI agent",
     "In Settings, choose Codex or Claude, check that it’s available, and select the workspace folder where it should work.",
     "gearshape.2.fill", nullptr, Demo::agentSetup, Action::openAISettings, "Open AI Settings"},
    {"agents", "Put AI agents to work",
     "Open a task in your library, then choose Ask Codex or Run with Claude. Confirm the instructions and TackTrove will hand the task to your selected agent.",
     "sparkles", nullptr, Demo::agents, Action::none, nullptr},
    {"ready", "You’re ready to trove",
     "Your library keeps tasks and bookmarks together. You can restart this tour from Settings at any time.",
     "checkmark.circle.fill", "TibboThumbsUpTransparent", std::nullopt, Action::none, nullptr},
};

// Keeps absent and empty apart: nullptr gives nullopt, while "" gives an optional that holds an
// empty string. The equality test at the end relies on the same distinction.
std::optional<QString> optText(const char* text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Two steps made here differ at most in their id, so a test can change one more field and know
// what caused the inequality.
OnboardingStep plainStep(const QString& id)
{
    return OnboardingStep(id, "Title", "Detail", "star", std::nullopt, std::nullopt, Action::none,
                          std::nullopt);
}

} // namespace

TEST(OnboardingConfiguration, BuiltInTourHasVersionNameAndEveryStepAsWritten)
{
    const OnboardingConfiguration tour = OnboardingConfiguration::tackTrove();
    EXPECT_EQ(tour.version(), 5);
    EXPECT_EQ(tour.productName(), QStringLiteral("TackTrove"));
    // This has to stop the test on a mismatch, because the loop uses the tour's index to read
    // kExpected and a longer tour would run past the table's end.
    ASSERT_EQ(tour.steps().size(), std::size(kExpected));
    for (qsizetype i = 0; i < tour.steps().size(); ++i) {
        SCOPED_TRACE(i);
        const OnboardingStep& step = tour.steps()[i];
        const ExpectedStep& want = kExpected[i];
        EXPECT_EQ(step.id, QString::fromUtf8(want.id));
        EXPECT_EQ(step.title, QString::fromUtf8(want.title));
        EXPECT_EQ(step.detail, QString::fromUtf8(want.detail));
        EXPECT_EQ(step.systemImage, QString::fromUtf8(want.systemImage));
        EXPECT_EQ(step.bundledImageName, optText(want.bundledImageName));
        EXPECT_EQ(step.demo, want.demo);
        EXPECT_EQ(step.action, want.action);
        EXPECT_EQ(step.actionTitle, optText(want.actionTitle));
    }
}

TEST(OnboardingConfiguration, TypographicApostrophesAreNotAsciiOnes)
{
    // The list is copied out, so it outlives the temporary configuration it came from.
    const auto steps = OnboardingConfiguration::tackTrove().steps();
    // U+2019 is the curly apostrophe. The next check makes sure that no straight one is mixed into
    // the same text.
    EXPECT_TRUE(steps[0].detail.contains(QChar(0x2019)));
    EXPECT_FALSE(steps[0].detail.contains(QLatin1Char('\'')));
    // The two strings differ in the apostrophe alone, so they would be equal if the title were
    // typed with the ASCII character.
    EXPECT_NE(steps[5].title, QStringLiteral("You're ready to trove"));
    // The escape spells the character by its code, so this check does not depend on how the source
    // file is encoded.
    EXPECT_TRUE(steps[3].detail.contains(QString::fromUtf16(u"it\u2019s")));
}

TEST(OnboardingConfiguration, EveryAccessYieldsTheSameTour)
{
    const OnboardingConfiguration first = OnboardingConfiguration::tackTrove();
    OnboardingConfiguration second = OnboardingConfiguration::tackTrove();
    EXPECT_EQ(first, second);
    QStringList ids;
    for (const auto& step : second.steps())
        ids << step.id;
    EXPECT_EQ(ids, (QStringList{"welcome", "accessibility", "capture", "agent-setup", "agents", "ready"}));
}

TEST(OnboardingConfiguration, RefusesVersionBelowOneAndEmptySteps)
{
    const QList<OnboardingStep> oneStep{plainStep("a")};
    // Zero is the value just below the limit. Version 1 with the same step list is accepted at the
    // end of this test.
    for (int version : {0, -1, -100}) {
        SCOPED_TRACE(version);
        EXPECT_THROW(OnboardingConfiguration(version, "P", oneStep), std::invalid_argument);
    }
    // The version is valid here, so the empty list alone must cause the refusal. The next line
    // breaks both rules and still expects the same exception type.
    EXPECT_THROW(OnboardingConfiguration(1, "P", {}), std::invalid_argument);
    EXPECT_THROW(OnboardingConfiguration(0, "P", {}), std::invalid_argument);
    EXPECT_NO_THROW(OnboardingConfiguration(1, "P", oneStep));
}

TEST(OnboardingStep, EqualityComparesEveryFieldIncludingOptionals)
{
    EXPECT_EQ(plainStep("a"), plainStep("a"));
    EXPECT_NE(plainStep("a"), plainStep("b"));

    // Each block starts again from plainStep("a") and changes one field, so the inequality can
    // come from that field only.
    OnboardingStep withTitle = plainStep("a");
    withTitle.actionTitle = QStringLiteral("Go");
    EXPECT_NE(plainStep("a"), withTitle);

    OnboardingStep withDemo = plainStep("a");
    withDemo.demo = Demo::agents;
    EXPECT_NE(plainStep("a"), withDemo);

    OnboardingStep withAction = plainStep("a");
    withAction.action = Action::beginCapture;
    EXPECT_NE(plainStep("a"), withAction);

    OnboardingStep withImage = plainStep("a");
    // The optional now holds a value, an empty string, where the plain step holds none.
    withImage.bundledImageName = QStringLiteral("");
    EXPECT_NE(plainStep("a"), withImage) << "an empty name is not an absent one";
}
