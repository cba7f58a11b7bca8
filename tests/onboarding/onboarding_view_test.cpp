/*
 * Drives the onboarding view and its window with simulated clicks and keys, and reads the outcome
 * from child widgets found by object name or type. The view reports step actions, completion and
 * skipping through callbacks, which a recorder counts in the view tests. The window tests go one
 * stage further: the window receives those reports, writes the version through a gate into a
 * temporary settings file and announces the end. Pictures, the reduced-motion setting, the demo
 * clock and the shortcut text come in through an environment object, so nothing depends on the
 * desktop that runs the tests.
 */
#include "onboarding/onboarding_view.h"
#include "onboarding/onboarding_window.h"

#include "core/persistence/settings_user_defaults.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tt;
using Action = OnboardingStep::Action;

namespace {

// Stands in for the view's host. The callbacks hold a pointer to this object, so it must stay at
// its address for as long as the view can call them.
struct Recorder {
    QList<Action> performed;
    int completed = 0;
    int skipped = 0;

    OnboardingActions actions()
    {
        // The order is step action, completed, skipped. The last two both take no arguments, so
        // only their position tells them apart.
        return {[this](Action a) { performed << a; }, [this] { ++completed; }, [this] { ++skipped; }};
    }
};

QImage solidImage()
{
    QImage image(40, 40, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled. The colour does not matter, only that
    // the image is not null.
    image.fill(Qt::red);
    return image;
}

// Pictures that "exist in the bundle" for the test; every other name is missing.
OnboardingViewEnvironment environmentWith(QStringList pictures = {})
{
    OnboardingViewEnvironment env;
    // A null image stands for a missing picture. The list is captured by value because the
    // function outlives this call.
    env.loadImage = [pictures](const QString& name) { return pictures.contains(name) ? solidImage() : QImage(); };
    // Demos hold still unless a test switches this off.
    env.reduceMotion = true;
    env.demoClock = [] { return 0.0; };
    return env;
}

// Has no picture, demo or action, so a page made from it falls back to its symbol. The title
// follows from the id: "b" gives "b title".
OnboardingStep step(const QString& id)
{
    return OnboardingStep(id, id + " title", id + " detail", "star", std::nullopt, std::nullopt, Action::none,
                          std::nullopt);
}

class ViewFixture {
public:
    ViewFixture(OnboardingConfiguration configuration, OnboardingViewEnvironment env)
        : view(std::move(configuration), recorder.actions(), std::move(env))
    {
        // isVisible() is false for the children of a window that is not shown, so without this the
        // visibility checks would fail.
        view.show();
    }

    // Must stay above the view. The view's constructor takes callbacks into the recorder, and the
    // reverse order of destruction keeps the recorder alive until the view is gone.
    Recorder recorder;
    OnboardingView view;

    QPushButton* button(const char* name) const { return view.findChild<QPushButton*>(name); }
    // The label has to exist, as the result is used without a check.
    QString label(const char* name) const { return view.findChild<QLabel*>(name)->text(); }
    // Treats a missing widget and a hidden one alike, so the tests do not fix which of the two the
    // view uses to leave a control out.
    bool shown(const char* name) const
    {
        auto* w = view.findChild<QWidget*>(name);
        return w && w->isVisible();
    }
    // Null on pages without a step note, which several tests check for.
    OnboardingStepNote* note() const { return view.findChild<OnboardingStepNote*>(); }
    // Goes through real mouse events, so a disabled button ignores the press as it would for a
    // user.
    void press(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
};

} // namespace

TEST(OnboardingView, FirstStepOfTheBuiltInTour)
{
    // Only the waving picture exists here, enough for the first page to show an image instead of
    // its symbol.
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith({"TibboWavingTransparent"}));
    EXPECT_EQ(f.view.stepIndex(), 0);
    EXPECT_EQ(f.label("productNameLabel"), "TackTrove");
    EXPECT_TRUE(f.shown("skipButton"));
    EXPECT_EQ(f.button("skipButton")->text(), "Skip");
    EXPECT_EQ(f.button("skipButton")->accessibleDescription(),
              "Closes onboarding and does not show it automatically again");
    EXPECT_FALSE(f.button("backButton")->isEnabled());
    EXPECT_EQ(f.note(), nullptr);
    EXPECT_EQ(f.button("primaryButton")->text(), "Continue");
    EXPECT_EQ(f.label("titleLabel"), "Welcome to TackTrove");
    EXPECT_EQ(f.label("detailLabel"), QString::fromUtf8("Hi, I’m Tibbo. I’ll show you how to turn useful text, links, "
                                                        "and quick thoughts into organized tasks and bookmarks."));
    EXPECT_FALSE(f.shown("actionButton"));
    auto* picture = f.view.findChild<QLabel*>("artworkImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->accessibleName(), "Tibbo waves hello while holding a trove of notes");
}

// Walks the built-in tour forward and checks what each step shows.
TEST(OnboardingView, EveryStepOfTheBuiltInTourInOrder)
{
    struct Expected {
        const char* title;
        int note;            // 0: no step note; otherwise the page's place among all six, as the dots show it
        const char* artwork; // object name or class of the artwork, "" for none
        const char* actionTitle;
        const char* primary;
        bool skip;
        int spacing;
    };
    // The note is the row's index plus one on the middle pages, so "Allow selection access" at
    // index 1 has note 2, while the first and last pages have none. Artwork that starts with
    // "tt::" is a class name, other entries are object names. Pages with a demo use the tighter
    // spacing of 14, the others 20.
    const Expected steps[] = {
        {"Welcome to TackTrove", 0, "artworkSymbol", nullptr, "Continue", true, 20},
        {"Allow selection access", 2, "", "Request Access", "Continue", true, 20},
        {"Trove from anywhere", 3, "tt::CaptureOnboardingDemo", nullptr, "Continue", true, 14},
        {"Configure your AI agent", 4, "tt::AgentSetupOnboardingDemo", "Open AI Settings", "Continue", true, 14},
        {"Put AI agents to work", 5, "tt::AgentOnboardingDemo", nullptr, "Continue", true, 14},
        {"You’re ready to trove", 0, "artworkSymbol", nullptr, "Start Using TackTrove", false, 20},
    };
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Expected& want = steps[i];
        // Stops the test if a press did not advance by one, since the remaining checks would then
        // compare the page with the wrong row.
        ASSERT_EQ(f.view.stepIndex(), i);
        EXPECT_EQ(f.label("titleLabel"), QString::fromUtf8(want.title));
        EXPECT_EQ(f.label("detailLabel"), OnboardingConfiguration::tackTrove().steps()[i].detail);
        auto* detail = f.view.findChild<QLabel*>("detailLabel");
        // heightForWidth() gives the height the wrapped text needs at the label's present width.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "the paragraph is never clipped";
        if (want.note) {
            ASSERT_NE(f.note(), nullptr);
            EXPECT_EQ(f.note()->number(), want.note);
            EXPECT_EQ(f.note()->accessibleName(), QStringLiteral("Step %1 of 6").arg(want.note));
        } else {
            EXPECT_EQ(f.note(), nullptr);
        }
        const QString artwork = QString::fromUtf8(want.artwork);
        // These look for presence, not visibility, so artwork left behind by the previous page
        // would be caught as well.
        const bool hasImage = f.view.findChild<QWidget*>("artworkImage") != nullptr;
        const bool hasSymbol = f.view.findChild<QWidget*>("artworkSymbol") != nullptr;
        const bool hasCapture = f.view.findChild<CaptureOnboardingDemo*>() != nullptr;
        const bool hasSetup = f.view.findChild<AgentSetupOnboardingDemo*>() != nullptr;
        const bool hasAgent = f.view.findChild<AgentOnboardingDemo*>() != nullptr;
        // The environment supplies no pictures, so an image on any page would be wrong.
        EXPECT_FALSE(hasImage);
        if (!artwork.isEmpty()) {
            // An empty name makes the loop below match by class. className() includes the
            // namespace, which is why the table spells it out.
            const QString name = artwork.startsWith("tt::") ? QString() : artwork;
            QWidget* shownArtwork = nullptr;
            for (QWidget* child : f.view.findChildren<QWidget*>()) {
                if ((name.isEmpty() && QString(child->metaObject()->className()) == artwork) ||
                    (!name.isEmpty() && child->objectName() == name))
                    shownArtwork = child;
            }
            ASSERT_NE(shownArtwork, nullptr);
            EXPECT_TRUE(shownArtwork->isVisible());
        }
        if (want.note) {
            EXPECT_TRUE(f.note()->isVisible());
        }
        EXPECT_EQ(hasSymbol, artwork == "artworkSymbol");
        EXPECT_EQ(hasCapture, artwork == "tt::CaptureOnboardingDemo");
        EXPECT_EQ(hasSetup, artwork == "tt::AgentSetupOnboardingDemo");
        EXPECT_EQ(hasAgent, artwork == "tt::AgentOnboardingDemo");
        EXPECT_EQ(f.shown("actionButton"), want.actionTitle != nullptr);
        if (want.actionTitle) {
            EXPECT_EQ(f.button("actionButton")->text(), want.actionTitle);
        }
        EXPECT_EQ(f.button("primaryButton")->text(), want.primary);
        EXPECT_EQ(f.shown("skipButton"), want.skip);
        EXPECT_EQ(f.button("backButton")->isEnabled(), i > 0);
        EXPECT_EQ(f.view.findChild<QWidget*>("stepContent")->layout()->spacing(), want.spacing);
        // One more press on the last page would report completion, and the counts below expect
        // none.
        if (i < 5)
            f.press("primaryButton");
    }
    // Moving forward through the pages must not call the host at all.
    EXPECT_EQ(f.recorder.completed, 0);
    EXPECT_EQ(f.recorder.skipped, 0);
    EXPECT_TRUE(f.recorder.performed.isEmpty());
}

TEST(OnboardingView, MissingPicturesFallBackToTheStepSymbolsAndTheSmilingFace)
{
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
    auto* tile = f.view.findChild<QWidget*>("artworkSymbol");
    ASSERT_NE(tile, nullptr);
    // The tile exposes its symbol's name as a property, so the test need not compare drawn pixels.
    EXPECT_EQ(tile->property("systemImage").toString(), "shippingbox.fill");
    f.press("primaryButton");
    ASSERT_NE(f.note(), nullptr);
    // The second page is the first with a note, and "TibboHead" is not among the pictures here.
    // The next test supplies it and expects the opposite.
    EXPECT_FALSE(f.note()->showsHeadPicture());
    for (int i = 0; i < 4; ++i)
        f.press("primaryButton");
    // Looked up again because the artwork changes with the page, so the earlier pointer may no
    // longer be valid.
    tile = f.view.findChild<QWidget*>("artworkSymbol");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->property("systemImage").toString(), "checkmark.circle.fill");
    EXPECT_FALSE(f.view.grab().isNull());
}

TEST(OnboardingView, LoadedPicturesAreShownWithLabelsByPosition)
{
    ViewFixture f(OnboardingConfiguration::tackTrove(),
                  environmentWith({"TibboWavingTransparent", "TibboThumbsUpTransparent", "TibboHead"}));
    f.press("primaryButton");
    ASSERT_NE(f.note(), nullptr);
    EXPECT_TRUE(f.note()->showsHeadPicture());
    // One press has already led to index 1, and four more reach the last page at index 5.
    for (int i = 0; i < 4; ++i)
        f.press("primaryButton");
    auto* picture = f.view.findChild<QLabel*>("artworkImage");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->accessibleName(), "Tibbo smiles and gives a thumbs up");
    // The picture takes the symbol's place and is not shown beside it.
    EXPECT_EQ(f.view.findChild<QWidget*>("artworkSymbol"), nullptr);
}

TEST(OnboardingView, StepActionsGoToTheHostAndTheStepStays)
{
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
    f.press("primaryButton");
    f.press("actionButton");
    EXPECT_EQ(f.view.stepIndex(), 1);
    f.press("primaryButton");
    f.press("primaryButton");
    f.press("actionButton");
    // A second click on the same page is reported again, so the recorder expects openAISettings
    // twice.
    f.press("actionButton");
    EXPECT_EQ(f.view.stepIndex(), 3);
    EXPECT_EQ(f.recorder.performed,
              (QList<Action>{Action::requestAccessibility, Action::openAISettings, Action::openAISettings}));
    // Neither counter ever goes down, so a sum of 0 means that both are 0.
    EXPECT_EQ(f.recorder.completed + f.recorder.skipped, 0);
}

TEST(OnboardingView, BackSkipAndFinish)
{
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
    f.press("backButton"); // disabled on the first step
    EXPECT_EQ(f.view.stepIndex(), 0);
    f.press("primaryButton");
    f.press("primaryButton");
    // Two presses forward lead to index 2, and this one leads back to 1.
    f.press("backButton");
    EXPECT_EQ(f.view.stepIndex(), 1);
    EXPECT_EQ(f.label("titleLabel"), "Allow selection access");

    // The view only reports the skip. Closing the tour is left to its host, so the test can go on
    // pressing buttons.
    f.press("skipButton");
    EXPECT_EQ(f.recorder.skipped, 1);
    EXPECT_EQ(f.view.stepIndex(), 1) << "skip changes nothing in the view";

    for (int i = 0; i < 4; ++i)
        f.press("primaryButton");
    ASSERT_EQ(f.view.stepIndex(), 5);
    // Finishes in three ways: a click, Return on the view and Enter on the Back button. Each one
    // is reported, which gives the count of 3, and the view stays on the last page throughout.
    f.press("primaryButton");
    QTest::keyClick(&f.view, Qt::Key_Return);
    // Back is enabled on this page, yet Enter on it finishes the tour instead of going back, as
    // the unchanged index shows.
    QTest::keyClick(f.button("backButton"), Qt::Key_Enter); // a focused button passes Return on
    EXPECT_EQ(f.recorder.completed, 3);
    EXPECT_EQ(f.view.stepIndex(), 5);
    EXPECT_EQ(f.recorder.skipped, 1);
}

TEST(OnboardingView, ReturnContinuesOnMiddleSteps)
{
    ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
    // The key goes to the view itself, not to a button, and must act like Continue.
    QTest::keyClick(&f.view, Qt::Key_Return);
    QTest::keyClick(&f.view, Qt::Key_Return);
    EXPECT_EQ(f.view.stepIndex(), 2);
    EXPECT_EQ(f.recorder.completed, 0);
}

TEST(OnboardingView, ShortToursShowNoStepNote)
{
    {
        // A single page is first and last at once: Back is disabled, Skip is left out and the main
        // button finishes the tour.
        ViewFixture f(OnboardingConfiguration(1, "Solo", {step("only")}), environmentWith());
        EXPECT_FALSE(f.shown("skipButton"));
        EXPECT_EQ(f.note(), nullptr);
        EXPECT_FALSE(f.button("backButton")->isEnabled());
        // The finishing text does not follow the product name, which is "Solo" here.
        EXPECT_EQ(f.button("primaryButton")->text(), "Start Using TackTrove");
        EXPECT_NE(f.view.findChild<QWidget*>("artworkSymbol"), nullptr);
        f.press("primaryButton");
        EXPECT_EQ(f.recorder.completed, 1);
    }
    {
        // With two pages there is a first and a last but no middle one, so neither shows a note.
        ViewFixture f(OnboardingConfiguration(2, "Duo", {step("a"), step("b")}), environmentWith());
        EXPECT_EQ(f.note(), nullptr);
        f.press("primaryButton");
        EXPECT_EQ(f.note(), nullptr);
        EXPECT_EQ(f.label("titleLabel"), "b title");
        EXPECT_EQ(f.label("productNameLabel"), "Duo");
        EXPECT_EQ(f.button("primaryButton")->text(), "Start Using TackTrove");
    }
}

TEST(OnboardingView, DemosReceiveTheReduceMotionReading)
{
    auto env = environmentWith();
    env.reduceMotion = false;
    ViewFixture f(OnboardingConfiguration::tackTrove(), env);
    f.press("primaryButton");
    f.press("primaryButton");
    auto* capture = f.view.findChild<CaptureOnboardingDemo*>();
    ASSERT_NE(capture, nullptr);
    // The clock in this environment always returns 0, so this checks the mode handed to the demo
    // and not a change in its picture.
    EXPECT_TRUE(capture->isAnimating());
    f.press("primaryButton");
    EXPECT_EQ(f.view.findChild<CaptureOnboardingDemo*>(), nullptr) << "a demo lives only while its step is shown";
}

TEST(OnboardingView, CaptureDemoShowsTheUsersShortcutTheLinuxWay)
{
    {
        ViewFixture f(OnboardingConfiguration::tackTrove(), environmentWith());
        f.press("primaryButton");
        f.press("primaryButton");
        auto* capture = f.view.findChild<CaptureOnboardingDemo*>();
        ASSERT_NE(capture, nullptr);
        // The environment gives no shortcut text here, so the demo shows its default.
        EXPECT_EQ(capture->shortcutText(), "Ctrl+Alt+C");
    }
    // Captured by reference below, so it has to be declared before the fixture that may call the
    // function.
    QString shortcut = "Ctrl+Shift+K";
    auto env = environmentWith();
    env.shortcutText = [&shortcut] { return shortcut; };
    ViewFixture f(OnboardingConfiguration::tackTrove(), env);
    f.press("primaryButton");
    f.press("primaryButton");
    auto* capture = f.view.findChild<CaptureOnboardingDemo*>();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->shortcutText(), "Ctrl+Shift+K");
}

// ---- the tour window: completion is written when the tour ends ---------------------

namespace {

// Builds the whole chain from settings file to window. The order of the members matters: the
// settings need the directory, the gate needs the settings, and the window needs the gate and the
// list its callback appends to. Destruction runs the other way, so the window goes first.
class WindowFixture {
public:
    QTemporaryDir dir;
    std::shared_ptr<SettingsUserDefaults> defaults = std::make_shared<SettingsUserDefaults>(dir.filePath("s.ini"));
    OnboardingGate gate{OnboardingConfiguration::tackTrove(),
                        std::make_shared<UserDefaultsOnboardingStore>(defaults, kOnboardingCompletedVersionKey)};
    QList<Action> performed;
    int ended = 0;
    OnboardingWindow window{gate, [this](Action a) { performed << a; }, environmentWith()};

    WindowFixture()
    {
        // Set before the window is shown, so that no ending can be missed.
        window.setEndedCallback([this] { ++ended; });
        window.present();
    }

    // Reads the raw value under the literal key, so the tests can tell a missing record from a
    // stored 0.
    QVariant stored() const { return defaults->value("tacktrove.onboarding.completedVersion"); }
    void press(const char* name)
    {
        // The view is asked for on each press, because the window drops it on closing and makes
        // another for the next showing. The window must therefore be open.
        QTest::mouseClick(window.view()->findChild<QPushButton*>(name), Qt::LeftButton);
    }
};

} // namespace

TEST(OnboardingWindow, FinishingRecordsTheVersionAndEndsOnce)
{
    WindowFixture f;
    EXPECT_TRUE(f.gate.shouldPresent());
    EXPECT_TRUE(f.window.isVisible());
    // Five presses lead from index 0 to the last page. The sixth, below, finishes the tour.
    for (int i = 0; i < 5; ++i)
        f.press("primaryButton");
    EXPECT_FALSE(f.stored().isValid()) << "nothing is written before the end";
    f.press("primaryButton");
    EXPECT_EQ(f.stored().toInt(), 5);
    EXPECT_FALSE(f.window.isVisible());
    EXPECT_FALSE(f.gate.shouldPresent());
    // The window is already hidden, and closing it again must not count as a second ending.
    f.window.close();
    EXPECT_EQ(f.ended, 1);
}

TEST(OnboardingWindow, SkippingOrClosingAlsoRecordsTheVersion)
{
    {
        WindowFixture f;
        f.press("skipButton");
        // The value is the tour's version, not the page reached: skipping on the first page stores
        // the same 5 as finishing.
        EXPECT_EQ(f.stored().toInt(), 5);
        EXPECT_EQ(f.ended, 1);
        EXPECT_FALSE(f.window.isVisible());
    }
    {
        WindowFixture f;
        f.press("primaryButton");
        // Closed on the second page, without Skip or the last button, which counts as having seen
        // the tour.
        f.window.close();
        EXPECT_EQ(f.stored().toInt(), 5);
        EXPECT_EQ(f.ended, 1);
    }
}

// A tour put away lets its view (pictures, demos) go; the next showing
// starts from the first step with a view of its own.
TEST(OnboardingWindow, APutAwayTourLetsItsViewGoAndComesBackAtTheFirstStep)
{
    WindowFixture f;
    f.press("primaryButton");
    f.press("primaryButton");
    // A QPointer turns null when its object is destroyed, so it can show that the view is really
    // gone and not merely let go by the window.
    const QPointer<OnboardingView> shown = f.window.view();
    f.window.close();
    QCoreApplication::processEvents();
    // processEvents() does not carry out deletions requested with deleteLater() outside an event
    // loop, so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.window.view(), nullptr);
    EXPECT_TRUE(shown.isNull());

    f.window.present();
    ASSERT_NE(f.window.view(), nullptr);
    EXPECT_EQ(f.window.view()->stepIndex(), 0);
    EXPECT_TRUE(f.window.isVisible());
    f.press("skipButton");
    // One ending for the close and one for the skip: the count goes up once per showing.
    EXPECT_EQ(f.ended, 2);
}

TEST(OnboardingWindow, StepActionsAreForwardedWithoutEndingTheTour)
{
    WindowFixture f;
    f.press("primaryButton");
    // The second page asks for accessibility. The request reaches the host while the tour stays
    // open and nothing is stored.
    f.press("actionButton");
    EXPECT_EQ(f.performed, (QList<Action>{Action::requestAccessibility}));
    EXPECT_EQ(f.ended, 0);
    EXPECT_FALSE(f.stored().isValid());
}

TEST(OnboardingWindow, RestartForgetsTheCompletionAndStartsAtTheFirstStep)
{
    WindowFixture f;
    for (int i = 0; i < 3; ++i)
        f.press("primaryButton");
    // Skipped at index 3, so the restart below has both a record to remove and a page to return
    // from.
    f.press("skipButton");
    ASSERT_EQ(f.stored().toInt(), 5);

    f.window.restart();
    // The record is removed, not set to 0, so the gate finds the tour due again.
    EXPECT_FALSE(f.stored().isValid());
    EXPECT_TRUE(f.gate.shouldPresent());
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_EQ(f.window.view()->stepIndex(), 0);

    f.window.close();
    // Closing the restarted tour writes the version anew. Of the two endings, the first was the
    // skip and the second this close, and restart() itself added none.
    EXPECT_EQ(f.stored().toInt(), 5);
    EXPECT_EQ(f.ended, 2);
}
