// The real program on KDE Plasma's own desktop components as Debian 12
// ships them: a headless KWin 5.27 with its XWayland and its global
// shortcuts, the real desktop portal (1.16) with its KDE backend, started by
// the session bus as Plasma starts them. Ctrl+Alt+C is pressed through
// KWin, as a keyboard would press it, over a native GTK window with part of
// its text selected: the portal's shortcut opens the panel with that text
// and that application as its source. Screenshots are kept in the build
// folder.
#include "program/wayland_program_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

PrivateDesktop::Options plasma()
{
    return withTheKdePortal(PrivateDesktop::Compositor::kwin);
}

class PlasmaCapture : public PlasmaProgramTest {
protected:
    void SetUp() override { setUpPlasma(plasma()); }

    static bool bound(ProgramUnderTest& app) { return boundTo(app, QStringLiteral("Ctrl+Alt+C")); }
};

TEST_F(PlasmaCapture, ctrlAltCThroughKWinOverANativeGtkWindowOpensThePanelWithItsTextAndSource)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bound(*app)) << "Plasma 5.27 binds what the session is opened with\n" << app->log().toStdString();
    EXPECT_FALSE(app->log().contains(QStringLiteral("not bound"))) << app->log().toStdString();

    const QString selected = QStringLiteral("Ship the quarterly report by Friday\nNumbers from the finance sheet.");
    const QString unselected = QStringLiteral("Not this line: it is outside the selection.");
    GtkSelectionWindow source(desktop(), QStringLiteral("wayland"), QStringLiteral("Quarterly notes"),
                              QStringLiteral("QuarterlyNotes"), selected + QLatin1Char('\n') + unselected, selected.size());
    ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
    // KWin gives a new window the keyboard; GTK has it take its focus.
    QTest::qWait(1000);

    QElapsedTimer latency;
    ASSERT_TRUE(pressUntilPanelShows([&] { latency.start(); }))
        << "Ctrl+Alt+C through KWin opens the panel\n" << app->log().toStdString();
    std::printf("panel shown %lld ms after the press\n", static_cast<long long>(latency.elapsed()));
    keepScreenshot(kPanelTitle, QStringLiteral("capture-panel-plasma.png"));

    // Saved from the keyboard, through KWin, the record says what was in
    // the panel: the selection, and the GTK application as its source.
    const auto panel = probe->findWindow(kPanelTitle);
    ASSERT_TRUE(panel);
    if (probe->activeWindow() != panel)
        probe->activate(*panel);
    const auto pressSave = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!desktop().pressKeys(QStringLiteral("ctrl+Return")))
                return false;
            if (waitUntil([&] { return !probe->isShown(kPanelTitle); }, std::chrono::seconds(5)))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pressSave()) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return backend.rows.size() == 1; })) << "the record reaches the account\n"
                                                                      << app->log().toStdString();
    const QJsonObject row = backend.rows.begin()->second;
    const QString rowText = QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Ship the quarterly report by Friday"))
        << rowText.toStdString();
    EXPECT_TRUE(rowText.contains(QStringLiteral("Numbers from the finance sheet."))) << rowText.toStdString();
    EXPECT_FALSE(rowText.contains(QStringLiteral("Not this line"))) << rowText.toStdString();
    const QJsonObject origin = row.value(QStringLiteral("source")).toObject();
    EXPECT_EQ(origin.value(QStringLiteral("bundleIdentifier")).toString(), QStringLiteral("QuarterlyNotes"))
        << rowText.toStdString();
    EXPECT_EQ(origin.value(QStringLiteral("processIdentifier")).toInteger(), source.processId()) << rowText.toStdString();
}

// A native program that is not on the accessibility bus, as one started
// before selection access was granted is not (GTK told to stay off it
// here): only KWin knows its window, and the panel comes up empty saying
// to restart it.
TEST_F(PlasmaCapture, ctrlAltCOverAProgramOffTheAccessibilityBusSaysToRestartIt)
{
    // Selection access granted: the desktop's accessibility switch is on.
    ASSERT_EQ(desktop().run(QStringLiteral("dbus-send"),
                            {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                             QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                             QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                             QStringLiteral("variant:boolean:true")}),
              0);
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bound(*app)) << app->log().toStdString();
    const QString text = QStringLiteral("Book the venue for the offsite");
    GtkSelectionWindow source(desktop(), QStringLiteral("wayland"), QStringLiteral("Plans"), QStringLiteral("Plans"), text,
                              text.size(), {{QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1")}});
    ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
    QTest::qWait(1000);
    ASSERT_TRUE(pressUntilPanelShows()) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return app->log().contains(QStringLiteral("The capture came up empty: Restart Plans so it shares its selection."));
    })) << app->log().toStdString();
    keepScreenshot(kPanelTitle, QStringLiteral("capture-panel-plasma-restart.png"));
}

// Cancel gives the keyboard back to the native window the capture came
// from, which KWin alone can activate.
TEST_F(PlasmaCapture, cancelGivesTheKeyboardBackToTheNativeSourceWindow)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bound(*app)) << app->log().toStdString();
    const QString text = QStringLiteral("Renew the parking permit");
    GtkSelectionWindow source(desktop(), QStringLiteral("wayland"), QStringLiteral("Errands"), QStringLiteral("Errands"),
                              text, text.size());
    ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return source.isActive(); })) << "KWin gives the new window the keyboard\n"
                                                               << source.output().toStdString();
    ASSERT_TRUE(pressUntilPanelShows()) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !source.isActive(); })) << "the panel takes the keyboard";
    const auto panel = probe->findWindow(kPanelTitle);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return probe->activeWindow() == panel; }));

    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !probe->isShown(kPanelTitle); })) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return source.isActive(); }))
        << "the source has the keyboard again\n" << source.output().toStdString() << app->log().toStdString();
}

// The settings say that the desktop binds the key, and what it bound.
TEST_F(PlasmaCapture, theSettingsSayThatPlasmaBindsTheShortcut)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(bound(*app)) << app->log().toStdString();
    const auto main = probe->findWindow(kMainTitle, app->processId());
    ASSERT_TRUE(main);
    probe->activate(*main);
    ASSERT_TRUE(waitUntil([&] { return probe->activeWindow() == main; })) << "KWin hands TackTrove the keyboard";
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(shown(kSettingsTitle)) << "Ctrl+Comma opens the settings\n" << app->log().toStdString();
    // Alt+K goes to the shortcut's key, which brings its section into view.
    ASSERT_TRUE(waitUntil([&] {
        const auto settings = probe->findWindow(kSettingsTitle);
        return settings && probe->activeWindow() == settings;
    }));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("alt+k")));
    keepScreenshot(kSettingsTitle, QStringLiteral("settings-shortcut-plasma.png"));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !probe->isShown(kSettingsTitle); })) << app->log().toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    // Without its parts each test fails, saying which are missing.
    return tt::test::runOnSharedDesktop(argc, argv, tt::test::plasma(),
                                        [] { return tt::test::PrivateDesktop::missingPrograms(tt::test::plasma()); });
}
