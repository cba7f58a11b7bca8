// The real program on a Wayland desktop of its own (a headless sway with its
// XWayland, a session bus with a keyring, no tray), driven from outside as a
// user of sway would: the capture command a key of the desktop is bound to,
// over another application's selection, under XWayland and natively, and
// the keyboard reaching the program's windows through the compositor.
// Screenshots are kept in the build folder.
#include "program/wayland_program_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::test {
namespace {

PrivateDesktop::Options swayDesktop()
{
    PrivateDesktop::Options options;
    options.compositor = PrivateDesktop::Compositor::sway;
    return options;
}

class SwayCapture : public WaylandProgramTest {
protected:
    void SetUp() override
    {
        if (const QStringList missing = PrivateDesktop::missingPrograms(swayDesktop()); !missing.isEmpty())
            GTEST_SKIP() << "no Wayland desktop on this machine: " << missing.join(QStringLiteral(", ")).toStdString()
                         << " not installed (scripts/install-deps.sh --tests installs them)";
        ASSERT_TRUE(desktopRunning("sway"));
    }

    // Signed in against the stand-in, its records pulled, the main window
    // shown.
    std::unique_ptr<ProgramUnderTest> startSignedIn()
    {
        auto app = WaylandProgramTest::startSignedIn();
        if (HasFailure())
            return app;
        EXPECT_TRUE(waitUntil([&] { return !backend.backend.requestsTo(QStringLiteral("/rest/v1/orlin_records")).empty(); }))
            << app->log().toStdString();
        return app;
    }

    // Each typing tool run is a keyboard of its own, and on a busy machine
    // XWayland may still be taking its keymap when the keys arrive and lose
    // them: a press the panel never saw is pressed again. One it saw and
    // ignored is ignored again.
    static bool pressSave()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!desktop().pressKeys(QStringLiteral("ctrl+Return")))
                return false;
            if (waitUntil([&] { return !desktop().shownWindow(kPanelTitle); }, std::chrono::seconds(5)))
                return true;
        }
        return false;
    }

    static QString describe(const std::optional<PrivateDesktop::SwayWindow>& window)
    {
        if (!window)
            return QStringLiteral("nothing");
        return QStringLiteral("\"%1\" (%2, %3, process %4, at %5,%6 %7x%8)")
            .arg(window->title, window->application, window->shell)
            .arg(window->processId)
            .arg(window->rect.x())
            .arg(window->rect.y())
            .arg(window->rect.width())
            .arg(window->rect.height());
    }

    // The text of every file under the program's data folder.
    QString storedData() const
    {
        QString all;
        QDirIterator files(home.filePath(QStringLiteral("data")), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    // The capture command (what a key bound in sway's configuration runs)
    // over a GTK window with part of its text selected, on `gdkBackend`: the
    // panel comes up in front with the selection, Ctrl+Return saves it, and
    // the record reaches the account with the selected text and that
    // application as its source.
    // `fromTackTrove`: the user comes to the notes from TackTrove's window;
    // otherwise the notes have had the focus since they opened, and their
    // toolkit may never have announced it.
    void captureOverSelectedText(const QString& gdkBackend, const QString& shell, const QString& screenshot,
                                 bool fromTackTrove)
    {
        auto app = startSignedIn();
        ASSERT_FALSE(HasFailure());

        const QString selected = QStringLiteral("Ship the quarterly report by Friday\nNumbers from the finance sheet.");
        const QString unselected = QStringLiteral("Not this line: it is outside the selection.");
        GtkSelectionWindow source(desktop(), gdkBackend, QStringLiteral("Quarterly notes"),
                                  QStringLiteral("QuarterlyNotes"), selected + QLatin1Char('\n') + unselected, selected.size());
        ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
        ASSERT_TRUE(shown(QStringLiteral("Quarterly notes")));
        const auto window = desktop().shownWindow(QStringLiteral("Quarterly notes"));
        ASSERT_TRUE(window.has_value());
        // What the case is about: the window is where the test means it to be.
        ASSERT_EQ(window->shell, shell) << describe(window).toStdString();
        ASSERT_EQ(window->processId, source.processId());
        if (fromTackTrove) {
            ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(app->processId())));
            ASSERT_TRUE(focused(kMainTitle)) << describe(desktop().focusedWindow()).toStdString();
        }
        ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(source.processId())));
        ASSERT_TRUE(focused(QStringLiteral("Quarterly notes"))) << describe(desktop().focusedWindow()).toStdString();

        QString output;
        ASSERT_EQ(app->startAgain({QStringLiteral("--capture")}, &output), 0) << output.toStdString();
        ASSERT_TRUE(shown(kPanelTitle)) << app->log().toStdString();
        EXPECT_TRUE(focused(kPanelTitle)) << "the panel takes the keyboard; sway focuses "
                                          << describe(desktop().focusedWindow()).toStdString();
        const auto panel = desktop().shownWindow(kPanelTitle);
        EXPECT_TRUE(panel && QRect(0, 0, 1280, 800).contains(panel->rect)) << "the panel stands whole on the screen: "
                                                                          << describe(panel).toStdString();
        keepScreenshot(screenshot);

        EXPECT_TRUE(pressSave()) << app->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return storedData().contains(QStringLiteral("Numbers from the finance sheet.")); }))
            << "nothing of the selection was saved\n" << app->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return backend.rows.size() == 1; })) << "the record reaches the account\n"
                                                                          << app->log().toStdString();
        const QJsonObject row = backend.rows.begin()->second;
        const QString rowText = QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
        EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Ship the quarterly report by Friday"))
            << rowText.toStdString();
        EXPECT_TRUE(rowText.contains(QStringLiteral("Numbers from the finance sheet."))) << rowText.toStdString();
        EXPECT_FALSE(rowText.contains(QStringLiteral("Not this line"))) << "only the selection is captured\n"
                                                                         << rowText.toStdString();
        // The account keeps the application's identifier (its name there is
        // the kind of source, for analytics); the device keeps its name.
        const QJsonObject origin = row.value(QStringLiteral("source")).toObject();
        EXPECT_EQ(origin.value(QStringLiteral("bundleIdentifier")).toString(), QStringLiteral("QuarterlyNotes"))
            << rowText.toStdString();
        EXPECT_EQ(origin.value(QStringLiteral("processIdentifier")).toInteger(), source.processId())
            << rowText.toStdString();
        EXPECT_TRUE(storedData().contains(QStringLiteral("QuarterlyNotes")));
    }

};

TEST_F(SwayCapture, theCaptureCommandOverAnXWaylandWindowSavesItsSelection)
{
    captureOverSelectedText(QStringLiteral("x11"), QStringLiteral("xwayland"), QStringLiteral("capture-panel-xwayland.png"),
                            true);
}

// XWayland names no active window while a Wayland client has the focus: the
// program learns which application is in front from the accessibility bus's
// activation events.
TEST_F(SwayCapture, theCaptureCommandOverANativeWaylandWindowSavesItsSelection)
{
    captureOverSelectedText(QStringLiteral("wayland"), QStringLiteral("xdg_shell"),
                            QStringLiteral("capture-panel-native-wayland.png"), true);
}

// The notes have had the focus since they opened: GTK announces no
// activation for a window's first focus, so the program asks the
// accessibility bus which window is active when the capture starts.
TEST_F(SwayCapture, theCaptureCommandOverANativeWindowFocusedSinceItOpenedSavesItsSelection)
{
    captureOverSelectedText(QStringLiteral("wayland"), QStringLiteral("xdg_shell"),
                            QStringLiteral("capture-panel-native-wayland-first-focus.png"), false);
}

// Over XWayland windows the shortcut is the program's X11 key grab. Another
// keyboard (a typing tool, an on-screen keyboard, a second layout) hands
// XWayland a keymap of its own; where that keymap lacks the shortcut's key
// the grab cannot be placed for a while, and the shortcut must come back
// with the next keymap that has the key.
TEST_F(SwayCapture, theShortcutOverAnXWaylandWindowStillOpensThePanelAfterAnotherKeyboardTyped)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    const QString text = QStringLiteral("Book the venue for the offsite");
    GtkSelectionWindow source(desktop(), QStringLiteral("x11"), QStringLiteral("Plans"), QStringLiteral("Plans"), text,
                              text.size());
    ASSERT_TRUE(source.waitUntilReady()) << source.output().toStdString();
    ASSERT_TRUE(shown(QStringLiteral("Plans")));
    const auto toSource = [&] {
        return desktop().sway(QStringLiteral("[pid=%1] focus").arg(source.processId())) && focused(QStringLiteral("Plans"));
    };
    // Each typing tool run is a keyboard of its own: XWayland takes its
    // keymap as the keys arrive, and the program grabs the shortcut again
    // only once it has seen the new mapping, so a press may come too early.
    // A user's second press finds the grab in place; so does the test's.
    const auto pressShortcut = [&] {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!desktop().pressKeys(QStringLiteral("ctrl+alt+c")))
                return false;
            if (waitUntil([&] { return desktop().shownWindow(kPanelTitle).has_value(); }, std::chrono::seconds(5)))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(toSource());
    ASSERT_TRUE(pressShortcut()) << "the shortcut opens the panel over an XWayland window\n" << app->log().toStdString();
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !desktop().shownWindow(kPanelTitle); })) << app->log().toStdString();

    // A keyboard whose keymap has no C types into the window.
    ASSERT_TRUE(toSource());
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("End")));
    EXPECT_TRUE(pressShortcut()) << "the shortcut still opens the panel\n" << app->log().toStdString();
}

// foot offers its text to no accessibility bus, and nothing announces its
// window but the compositor; sway hands its primary selection over, so with
// nothing selected the panel comes up empty saying just that, not that
// foot shares nothing.
TEST_F(SwayCapture, theCaptureCommandOverFootWithNothingSelectedSaysNothingWasSelected)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        << "foot not installed (scripts/install-deps.sh --tests installs it)";
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    QProcess foot;
    foot.setProcessEnvironment(desktop().environment());
    foot.start(QStringLiteral("foot"), {QStringLiteral("--title"), QStringLiteral("Terminal notes")});
    ASSERT_TRUE(foot.waitForStarted());
    ASSERT_TRUE(shown(QStringLiteral("Terminal notes"))) << QString::fromLocal8Bit(foot.readAll()).toStdString();
    ASSERT_EQ(desktop().shownWindow(QStringLiteral("Terminal notes"))->application, QStringLiteral("foot"));
    ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(foot.processId())));
    ASSERT_TRUE(focused(QStringLiteral("Terminal notes")));

    QString output;
    ASSERT_EQ(app->startAgain({QStringLiteral("--capture")}, &output), 0) << output.toStdString();
    ASSERT_TRUE(shown(kPanelTitle)) << app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return app->log().contains(
            QStringLiteral("The capture came up empty: No selected text was available. Type content or choose Paste."));
    })) << app->log().toStdString();
    EXPECT_FALSE(app->log().contains(QStringLiteral("does not share its selection"))) << app->log().toStdString();
    keepScreenshot(QStringLiteral("capture-panel-foot.png"));
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !desktop().shownWindow(kPanelTitle); })) << app->log().toStdString();
    foot.terminate();
    foot.waitForFinished(3000);
}

// Words selected in foot after the program started are in sway's primary
// selection, made while foot had the keyboard: the capture command takes
// them, with foot as their source.
TEST_F(SwayCapture, theCaptureCommandOverFootSavesTheWordsSelectedInIt)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        << "foot not installed (scripts/install-deps.sh --tests installs it)";
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    const QString words = QStringLiteral("parking permit");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString filled = folder.filePath(QStringLiteral("filled"));
    QProcess foot;
    foot.setProcessEnvironment(desktop().environment());
    foot.start(QStringLiteral("foot"), {QStringLiteral("--title"), QStringLiteral("Terminal notes"),
                                        QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("for i in $(seq 80); do printf '%s\\n' \"$0\"; done; "
                                                       ": > \"$1\"; exec cat"),
                                        QStringLiteral("Renew the parking permit"), filled});
    ASSERT_TRUE(foot.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(filled); }, std::chrono::seconds(30)));
    ASSERT_TRUE(shown(QStringLiteral("Terminal notes")));
    const QString focusFoot = QStringLiteral("[pid=%1] focus").arg(foot.processId());

    // foot's scrollback search selects what it found as it ends. A key the
    // desktop lost leaves nothing selected: the empty panel is closed and
    // the words searched again.
    const QString empty = QStringLiteral("The capture came up empty");
    const auto captured = [&] {
        if (!desktop().sway(focusFoot) || !focused(QStringLiteral("Terminal notes"))
            || !desktop().pressKeys(QStringLiteral("Escape")) || !desktop().pressKeys(QStringLiteral("ctrl+shift+r")))
            return false;
        for (const QChar character : words) {
            if (!desktop().pressKeys(character == u' ' ? QStringLiteral("space") : QString(character)))
                return false;
        }
        if (!desktop().pressKeys(QStringLiteral("Return")))
            return false;
        const qsizetype emptiesBefore = app->log().count(empty);
        QString output;
        if (app->startAgain({QStringLiteral("--capture")}, &output) != 0 || !shown(kPanelTitle))
            return false;
        if (!waitUntil([&] { return app->log().count(empty) > emptiesBefore; }, std::chrono::seconds(2)))
            return true;
        desktop().pressKeys(QStringLiteral("Escape"));
        waitUntil([&] { return !desktop().shownWindow(kPanelTitle); });
        return false;
    };
    ASSERT_TRUE(waitUntil(captured, std::chrono::seconds(120))) << app->log().toStdString();
    EXPECT_TRUE(pressSave()) << app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return backend.rows.size() == 1; })) << "the record reaches the account\n"
                                                                      << app->log().toStdString();
    const QJsonObject row = backend.rows.begin()->second;
    const QString rowText = QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact));
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), words) << rowText.toStdString();
    const QJsonObject origin = row.value(QStringLiteral("source")).toObject();
    EXPECT_EQ(origin.value(QStringLiteral("bundleIdentifier")).toString(), QStringLiteral("foot"))
        << rowText.toStdString();
    EXPECT_EQ(origin.value(QStringLiteral("processIdentifier")).toInteger(), foot.processId()) << rowText.toStdString();
    foot.terminate();
    foot.waitForFinished(3000);
}

// No key grab reaches the program over Wayland windows: the program says
// which command to bind instead, and its settings (reached from the keyboard,
// through the compositor) show it.
TEST_F(SwayCapture, theSettingsOpenFromTheKeyboardAndTheLogNamesTheCommandToBind)
{
    auto app = startSignedIn();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(app->log().contains(QStringLiteral("a key bound in the desktop's settings to %1 --capture captures from anywhere")
                                        .arg(programPath())))
        << app->log().toStdString();

    ASSERT_TRUE(desktop().sway(QStringLiteral("[pid=%1] focus").arg(app->processId())));
    ASSERT_TRUE(focused(kMainTitle)) << describe(desktop().focusedWindow()).toStdString();
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(shown(kSettingsTitle)) << "Ctrl+Comma opens the settings\n" << app->log().toStdString();
    EXPECT_TRUE(focused(kSettingsTitle)) << describe(desktop().focusedWindow()).toStdString();
    // Alt+K goes to the shortcut's key, which brings its section into view.
    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("alt+k")));
    keepScreenshot(QStringLiteral("settings-shortcut-section.png"));

    ASSERT_TRUE(desktop().pressKeys(QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntil([&] { return !desktop().shownWindow(kSettingsTitle); })) << app->log().toStdString();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    // Without sway each test says so and is skipped.
    return tt::test::runOnSharedDesktop(argc, argv, tt::test::swayDesktop(),
                                        [] { return tt::test::PrivateDesktop::missingPrograms(tt::test::swayDesktop()); });
}
