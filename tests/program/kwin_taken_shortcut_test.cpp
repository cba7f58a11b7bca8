// The real program on KDE Plasma's own components (KWin 5.27 with its
// global shortcuts, the real desktop portal with its KDE backend) where
// something had the shortcut first: another component's key on Ctrl+Alt+C
// in the user's global shortcuts, the groups an earlier build of the
// program left there, a desktop portal that never comes up. Each case has
// a desktop of its own, named by its suite (run one suite at a time).
// Screenshots of the settings are kept in the build folder.
#include "program/wayland_program_test.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

namespace tt::test {
namespace {

// Another program's shortcut on Ctrl+Alt+C, from an earlier session.
const QString kNotesHoldCtrlAltC = QStringLiteral("[sticky-notes]\n"
                                                  "_k_friendly_name=Sticky Notes\n"
                                                  "new-note=Ctrl+Alt+C,Ctrl+Alt+C,New Note\n");

// What earlier builds left: a group for each session name they used, one
// holding Ctrl+Alt+C, and the program's own group without a key.
const QString kEarlierBuildsGroups = QStringLiteral("[tacktrove2]\n"
                                                    "_k_friendly_name=tacktrove2\n"
                                                    "capture=Ctrl+Alt+C,Ctrl+Alt+C,Trove It\n"
                                                    "\n"
                                                    "[tacktrove4]\n"
                                                    "_k_friendly_name=tacktrove4\n"
                                                    "capture=none,Ctrl+Alt+C,Trove It\n"
                                                    "\n"
                                                    "[TackTrove]\n"
                                                    "_k_friendly_name=TackTrove\n"
                                                    "capture=none,Ctrl+Alt+C,Trove It\n");

struct PlasmaCase {
    const char* suite;
    QString shortcuts;
    int portalStartSeconds = 0;
};

const PlasmaCase kCases[] = {{"HeldByAnotherComponent", kNotesHoldCtrlAltC},
                             {"LeftByAnEarlierBuild", kEarlierBuildsGroups},
                             // Never up while a test runs.
                             {"PortalNeverStarts", QString(), 24 * 3600}};

PrivateDesktop::Options optionsFor(const PlasmaCase& plasmaCase)
{
    PrivateDesktop::Options options = withTheKdePortal(PrivateDesktop::Compositor::kwin);
    options.kglobalShortcuts = plasmaCase.shortcuts;
    options.portalStartSeconds = plasmaCase.portalStartSeconds;
    return options;
}

// The case whose suite the test filter names, where it names one.
const PlasmaCase* caseRun = nullptr;

class TakenShortcut : public PlasmaProgramTest {
protected:
    void SetUp() override
    {
        const std::string suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        if (!caseRun || suite != caseRun->suite)
            GTEST_SKIP() << "runs on a desktop of its own: --gtest_filter=" << suite << ".*";
        setUpPlasma(optionsFor(*caseRun));
    }

    // Ctrl+Alt+X over a native window opens the panel.
    bool pressOverANativeWindow(const QString& keys)
    {
        const QString text = QStringLiteral("Renew the parking permit");
        GtkSelectionWindow source(desktop(), QStringLiteral("wayland"), QStringLiteral("Errands"), QStringLiteral("Errands"),
                                  text, text.size());
        if (!source.waitUntilReady() || !waitUntil([&] { return source.isActive(); }))
            return false;
        if (!pressUntilPanelShows({}, keys))
            return false;
        return desktop().pressKeys(QStringLiteral("Escape")) && waitUntil([&] { return !probe->isShown(kPanelTitle); });
    }

    void keepSettings(const QString& name) { keepScreenshot(kSettingsTitle, name); }

    static QString kglobalShortcutsFile()
    {
        QFile file(desktop().kwinConfigHome() + QStringLiteral("/kglobalshortcutsrc"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

using HeldByAnotherComponent = TakenShortcut;
using LeftByAnEarlierBuild = TakenShortcut;
using PortalNeverStarts = TakenShortcut;

// Plasma's portal says it bound Ctrl+Alt+C, but KDE's global shortcuts gave
// the session no key: the settings say who holds it, and a free key chosen
// there is bound, now and after a restart.
TEST_F(HeldByAnotherComponent, theSettingsNameTheHolderAndAFreeKeyChosenThereWorks)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    // The sentence the settings show, as the program logs it.
    const QString holder = QStringLiteral(
        "Ctrl+Alt+C is already used by Sticky Notes (New Note); choose another key here or in the desktop's settings → Shortcuts.");
    ASSERT_TRUE(waitUntil([&] { return app->log().contains(holder); }, std::chrono::seconds(90)))
        << app->log().toStdString();
    EXPECT_FALSE(app->log().contains(QStringLiteral("The desktop bound the capture shortcut: Ctrl+Alt+C")))
        << app->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*app));
    keepSettings(QStringLiteral("settings-shortcut-plasma-held-by-another.png"));

    ASSERT_TRUE(applyCtrlAltX());
    ASSERT_TRUE(boundTo(*app, QStringLiteral("Ctrl+Alt+X"))) << app->log().toStdString();
    keepSettings(QStringLiteral("settings-shortcut-plasma-held-then-changed.png"));
    EXPECT_TRUE(pressOverANativeWindow(QStringLiteral("ctrl+alt+x"))) << app->log().toStdString();
    app->stop();

    auto again = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(boundTo(*again, QStringLiteral("Ctrl+Alt+X"))) << again->log().toStdString();
    EXPECT_TRUE(pressOverANativeWindow(QStringLiteral("ctrl+alt+x"))) << again->log().toStdString();
}

// The groups an earlier build left in the user's global shortcuts are gone
// once the program has started, and Ctrl+Alt+C, which one of them held, is
// the program's.
TEST_F(LeftByAnEarlierBuild, theirGroupsAreRemovedAtStartAndCtrlAltCWorks)
{
    ASSERT_TRUE(kglobalShortcutsFile().contains(QStringLiteral("[tacktrove2]")));
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(boundTo(*app, QStringLiteral("Ctrl+Alt+C"))) << app->log().toStdString();
    EXPECT_FALSE(app->log().contains(QStringLiteral("is already used by"))) << app->log().toStdString();

    const QDBusReply<QList<QDBusObjectPath>> components = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents")),
        QDBus::Block, 10000);
    ASSERT_TRUE(components.isValid()) << components.error().message().toStdString();
    QStringList names;
    for (const QDBusObjectPath& path : components.value())
        names << path.path().section(QLatin1Char('/'), -1);
    EXPECT_TRUE(names.contains(QStringLiteral("TackTrove"))) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("tacktrove2"))) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("tacktrove4"))) << names.join(QLatin1Char(' ')).toStdString();
    const QString file = kglobalShortcutsFile();
    EXPECT_FALSE(file.contains(QStringLiteral("[tacktrove"))) << file.toStdString();

    EXPECT_TRUE(pressOverANativeWindow(QStringLiteral("ctrl+alt+c"))) << app->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*app));
    keepSettings(QStringLiteral("settings-shortcut-plasma-earlier-groups-removed.png"));
}

// The desktop portal never comes up: after a bounded wait the settings say
// so and what still works, and the key grab serves X11 windows meanwhile.
TEST_F(PortalNeverStarts, theSettingsSayWhyAndTheShortcutStillWorksOverX11Windows)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    // The sentence the settings show, as the program logs it.
    const QString reason =
        QStringLiteral("The desktop's shortcut service has not answered in 30 seconds. Until it answers, the shortcut "
                       "works only while TackTrove or an X11 window is in front; TackTrove keeps asking.");
    ASSERT_TRUE(waitUntil([&] { return app->log().contains(reason); }, std::chrono::seconds(120)))
        << app->log().toStdString();
    ASSERT_TRUE(openShortcutSettings(*app));
    keepSettings(QStringLiteral("settings-shortcut-plasma-portal-never-starts.png"));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kSettingsTitle); }));

    // Over the program's own window, an X11 one, the key grab opens the
    // panel.
    const auto main = probe->findWindow(kMainTitle, app->processId());
    ASSERT_TRUE(main);
    EXPECT_TRUE(pressUntilPanelShows([&] { probe->activate(*main); })) << app->log().toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const std::string filter = ::testing::GTEST_FLAG(filter);
    for (const tt::test::PlasmaCase& plasmaCase : tt::test::kCases) {
        if (filter.rfind(std::string(plasmaCase.suite) + ".", 0) == 0)
            tt::test::caseRun = &plasmaCase;
    }
    if (tt::test::caseRun
        && tt::test::missingBesideTheKdePortal(tt::test::optionsFor(*tt::test::caseRun)).isEmpty())
        ::testing::AddGlobalTestEnvironment(new tt::test::SharedDesktop(tt::test::optionsFor(*tt::test::caseRun)));
    return RUN_ALL_TESTS();
}
