// States that told the user something untrue: a status line from another
// window, an Apply with nothing to apply, a button that did nothing, text
// too faint to read.

#include "app/account/account_fixture.h"
#include "app/account/user_profile_view.h"
#include "app/brand/orlin_status_banner.h"
#include "app/recent/recent_captures_view.h"
#include "app/shell/panel_coordinators.h"
#include "onboarding/onboarding_demos.h"
#include "onboarding/onboarding_store.h"
#include "onboarding/onboarding_window.h"
#include "app/settings/settings_fixture.h"
#include "ui/contrast.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace tt::test {
namespace {

// Set before each window opens. Its text differs from the later shortcut messages, so a banner's
// text tells which of the two it shows.
const QString kLibraryError = QStringLiteral("Claude could not start the task.");

// A status line set by another window (the library's failed hand-off) is
// not news in a window that opens afterwards; what happens while it is
// open is.
TEST(PolishStates, aWindowOpenedAfterAMessageDoesNotShowItStale)
{
    struct Case {
        const char* name;
        // Opens the window and returns its status banner's text ("" for none).
        std::function<QString(AppModel&)> open;
    };
    // Holds the opened window after `open` has returned its text, because the test goes on to send
    // a message to that same window.
    std::unique_ptr<QWidget> window;
    SettingsFixture settings;
    const std::vector<Case> cases{
        {"profile",
         [&window](AppModel& model) {
             auto profile = std::make_unique<UserProfileView>(model);
             profile->show();
             QCoreApplication::processEvents();
             auto* banner = profile->statusBanner();
             // A missing banner and a hidden one both count as no message. The null string
             // returned then equals an empty one in Qt.
             const QString text = banner && banner->isVisible() ? banner->message() : QString();
             window = std::move(profile);
             return text;
         }},
        {"recent captures",
         [&window](AppModel& model) {
             // The view gets actions instead of the model; loading and refreshing finish at once,
             // so only the status line is at work here.
             RecentCapturesActions actions;
             actions.load = []() -> QCoro::Task<void> { co_return; };
             actions.refresh = []() -> QCoro::Task<void> { co_return; };
             actions.now = [] { return QDateTime::currentDateTimeUtc(); };
             auto recent = std::make_unique<RecentCapturesView>(std::move(actions));
             // As the window's keeper does: the model's line before it shows.
             recent->setStatusMessage(model.statusMessage());
             recent->show();
             QCoreApplication::processEvents();
             // The same old line is handed over again after the window is up: repeating it must
             // not turn it into news.
             recent->setStatusMessage(model.statusMessage());
             auto* banner = recent->findChild<OrlinStatusBanner*>();
             const QString text = banner && banner->isVisible() ? banner->message() : QString();
             // The view is the connection's context object, so the connection ends when the view
             // is destroyed. The raw pointer stays valid through the move below, which passes on
             // ownership but leaves the object where it is.
             QObject::connect(&model, &AppModel::changed, recent.get(),
                              [view = recent.get(), &model] { view->setStatusMessage(model.statusMessage()); });
             window = std::move(recent);
             return text;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture f;
        runTask(f.model->load());
        // The profile's status line belongs to its signed-in page.
        f.backend.addUser(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
        f.signIn(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"));
        ASSERT_TRUE(f.model->authenticationState().account());
        f.model->setStatusMessage(kLibraryError);
        EXPECT_EQ(c.open(*f.model), QString()) << "the earlier message stays out of the new window";
        f.model->setStatusMessage(QStringLiteral("Shortcut set to Ctrl+Alt+C."));
        // Searched for only now, as the window may have had no banner when it opened.
        auto* banner = window->findChild<OrlinStatusBanner*>();
        ASSERT_TRUE(banner) << "a message while the window is open shows";
        EXPECT_EQ(banner->message(), QStringLiteral("Shortcut set to Ctrl+Alt+C."));
        // The window is declared outside the loop and the fixture inside it. Without this the view
        // would outlive the model it was opened on.
        window.reset();
    }
    {
        SCOPED_TRACE("settings");
        settings.build();
        // Set before the settings open, so it is the stale message here too.
        settings.model->setStatusMessage(kLibraryError);
        SettingsView& view = settings.open();
        EXPECT_EQ(view.statusBanner(), nullptr);
        // Adding Shift to Ctrl+Alt+C makes a change that can be applied; the resulting message
        // comes from this window while it is open and therefore has to show.
        settings.click(QStringLiteral("modifierShift"));
        settings.click(QStringLiteral("applyShortcutButton"));
        ASSERT_NE(view.statusBanner(), nullptr);
        EXPECT_EQ(view.statusBanner()->message(), QStringLiteral("Shortcut set to Ctrl+Alt+Shift+C."));
    }
}

TEST(PolishStates, theShortcutEditorOffersEveryLetterAndDigitInOrderAndApplyOnlyForAChange)
{
    SettingsFixture f;
    AppModel& model = f.build();
    // Puts a shortcut to work before the editor opens. Apply is judged against it, so the first
    // step below can expect the button to be off.
    model.applyShortcut();
    f.open();
    auto* picker = f.find<QComboBox>(QStringLiteral("shortcutKeyPicker"));
    QStringList offered;
    for (int i = 0; i < picker->count(); ++i)
        offered << picker->itemText(i);
    // 26 letters, 10 digits and Space make 37 entries. Comparing the whole lists also catches a
    // wrong order, a gap or a duplicate.
    QStringList expected;
    for (char c = 'A'; c <= 'Z'; ++c)
        expected << QString(QLatin1Char(c));
    for (char c = '0'; c <= '9'; ++c)
        expected << QString(QLatin1Char(c));
    expected << QStringLiteral("Space");
    EXPECT_EQ(offered, expected);

    auto* apply = f.find<QPushButton>(QStringLiteral("applyShortcutButton"));
    struct Step {
        const char* name;
        std::function<void()> act;
        bool applyEnabled;
    };
    // The steps build on one another and must stay in order. From Ctrl+Alt+C the key goes to K and
    // back, then Shift is added and applied, which makes Ctrl+Alt+Shift+C the shortcut the last
    // step is compared with.
    const std::vector<Step> steps{
        {"the working shortcut", [] {}, false},
        {"another key", [&] { emit picker->activated(picker->findText(QStringLiteral("K"))); }, true},
        {"back to the working key", [&] { emit picker->activated(picker->findText(QStringLiteral("C"))); }, false},
        {"a modifier more", [&] { f.click(QStringLiteral("modifierShift")); }, true},
        {"applied", [&] { f.click(QStringLiteral("applyShortcutButton")); }, false},
        {"a refused one stays to be tried again",
         [&] {
             // Takes Shift off again, so Ctrl+Alt+C is requested and refused. It still differs
             // from the shortcut in use, which keeps Apply on.
             f.click(QStringLiteral("modifierShift"));
             f.grabs->refuses = true;
             f.click(QStringLiteral("applyShortcutButton"));
         },
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(apply->isEnabled(), step.applyEnabled);
    }
    // A letter beyond the old five is what gets registered.
    f.grabs->refuses = false;
    // Emits the signal Qt sends when a user picks an entry; setting the index from code would not
    // send it. Shift is still off after the refused step, hence Ctrl+Alt+7 below.
    emit picker->activated(picker->findText(QStringLiteral("7")));
    f.click(QStringLiteral("applyShortcutButton"));
    // Stops here if nothing was registered, since the next line reads through `held`.
    ASSERT_TRUE(f.grabs->held);
    EXPECT_EQ(f.grabs->held->keyCode, 26u);
    EXPECT_EQ(f.text(QStringLiteral("shortcutDisplay")), QStringLiteral("Ctrl+Alt+7"));
}

TEST(PolishStates, openSourceLicencesSaysWhenTheyAreNotThere)
{
    SettingsFixture f;
    f.open();
    auto* missing = f.find<QLabel>(QStringLiteral("licencesMissingText"));
    EXPECT_FALSE(missing->isVisible());
    // Two ways for the file to be absent: no path at all, and a path with nothing behind it. Both
    // must show the text and open no link.
    for (const QString& file : {QString(), QStringLiteral("/nonexistent/THIRD_PARTY_NOTICES.txt")}) {
        f.licencesFile = file;
        f.click(QStringLiteral("licencesButton"));
        EXPECT_TRUE(f.openedLinks.empty());
        EXPECT_TRUE(missing->isVisible()) << file.toStdString();
    }
    QTemporaryDir dir;
    // An empty file will do: it is enough that the file exists, whatever it contains.
    QFile notices(dir.filePath(QStringLiteral("THIRD_PARTY_NOTICES.txt")));
    ASSERT_TRUE(notices.open(QIODevice::WriteOnly));
    notices.close();
    f.licencesFile = notices.fileName();
    f.click(QStringLiteral("licencesButton"));
    // Exactly one link in total, so the two earlier clicks added none.
    EXPECT_EQ(f.openedLinks.size(), 1u);
    EXPECT_FALSE(missing->isVisible());
}

TEST(PolishStates, whiteOnTheBrandsOrangeIsDarkenedUntilLegible)
{
    struct Case {
        QColor background;
        bool changes;
    };
    const std::vector<Case> cases{
        {QColor(255, 149, 0), true},   // the tour's Continue
        {QColor(191, 107, 46), true},  // the accent of Start and Save
        {QColor(20, 60, 140), false},  // already dark enough
        {QColor(255, 255, 255), true}, // even white ends legible
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background.name().toStdString());
        const QColor fill = ui::darkenedFor(c.background, Qt::white);
        // 4.5 to 1 is the least contrast WCAG's AA level allows for normal text.
        EXPECT_GE(ui::contrastRatio(fill, Qt::white), 4.5);
        // Compared in RGB form because QColor's equality also looks at the colour model, so equal
        // colours in different models would count as changed.
        EXPECT_EQ(fill != c.background.toRgb(), c.changes);
        // White has no hue to keep, so it is left out of the hue check; the others may drift by 3
        // degrees for rounding.
        if (c.changes && c.background != Qt::white) {
            EXPECT_NEAR(fill.toHsl().hslHue(), c.background.toHsl().hslHue(), 3) << "the same hue";
        }
    }
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21 for
    // black and white, and 1 for equal colours. Black comes first here, so the order of the
    // arguments must not matter.
    EXPECT_NEAR(ui::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ui::contrastRatio(Qt::white, Qt::white), 1.0, 0.01);
}

// The tour names the capture shortcut the user has, not the one it ships with.
TEST(PolishStates, theToursCaptureStepNamesTheShortcutInUse)
{
    QTemporaryDir dir;
    auto defaults = std::make_shared<SettingsUserDefaults>(dir.filePath(QStringLiteral("s.ini")));
    // The second shortcut shows that the text is not a fixed one.
    for (const QString& shortcut : {QStringLiteral("Ctrl+Alt+C"), QStringLiteral("Ctrl+Shift+K")}) {
        SCOPED_TRACE(shortcut.toStdString());
        shell::OnboardingWindowCoordinator tour(
            OnboardingGate(OnboardingConfiguration::tackTrove(),
                           std::make_shared<UserDefaultsOnboardingStore>(defaults, QStringLiteral("tour"))),
            [](OnboardingStep::Action) {}, [] {});
        // Handed over before the tour shows, as a function that holds its own copy of the text.
        tour.setShortcutText([shortcut] { return shortcut; });
        tour.show();
        // Two clicks lead from the first step to the capture step. The button is looked up for
        // each click, so a step that replaces it does no harm.
        for (int step = 0; step < 2; ++step)
            QTest::mouseClick(tour.window().view()->findChild<QPushButton*>(QStringLiteral("primaryButton")),
                              Qt::LeftButton);
        auto* capture = tour.window().findChild<CaptureOnboardingDemo*>();
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->shortcutText(), shortcut);
    }
}

} // namespace
} // namespace tt::test
