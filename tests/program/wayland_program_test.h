#pragma once

// What the tests of the real program on a Wayland desktop of its own share:
// the desktop the test environment started, the program signed in against
// the backend's stand-in, and another application's window with part of
// its text selected.

#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tt::test {

// A desktop of `compositor` with the KDE desktop portal installed beside
// its own, as a KDE application on the machine brings it.
inline PrivateDesktop::Options withTheKdePortal(PrivateDesktop::Compositor compositor)
{
    PrivateDesktop::Options options;
    options.compositor = compositor;
    options.portals = QStringList{QStringLiteral("kde")};
    return options;
}

// What such a desktop lacks on this machine, the portal's own parts
// included.
inline QStringList missingBesideTheKdePortal(const PrivateDesktop::Options& options)
{
    QStringList missing = PrivateDesktop::missingPrograms(options);
    for (const char* file : {"/usr/libexec/xdg-desktop-portal", "/usr/share/xdg-desktop-portal/portals/kde.portal"}) {
        if (!QFile::exists(QString::fromLatin1(file)))
            missing << QString::fromLatin1(file);
    }
    return missing;
}

// Runs the tests on one desktop of `options` that they share, started only
// where `missing` names nothing: without its parts each test says which
// are missing.
inline int runOnSharedDesktop(int argc, char** argv, const PrivateDesktop::Options& options,
                              const std::function<QStringList()>& missing)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (missing().isEmpty())
        ::testing::AddGlobalTestEnvironment(new SharedDesktop(options));
    return RUN_ALL_TESTS();
}

// Another application with part of its text selected and the keyboard in
// it: GTK 3, under XWayland ("x11") or as a Wayland client ("wayland").
// Built where the test defines TT_GTK_SELECTION_WINDOW.
#ifdef TT_GTK_SELECTION_WINDOW
class GtkSelectionWindow {
public:
    GtkSelectionWindow(const PrivateDesktop& desktop, const QString& backend, const QString& title, const QString& name,
                       const QString& text, qsizetype selected,
                       const std::vector<std::pair<QString, QString>>& extra = {})
    {
        QProcessEnvironment environment = desktop.environment();
        environment.insert(QStringLiteral("GDK_BACKEND"), backend);
        for (const auto& [variable, value] : extra)
            environment.insert(variable, value);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // The system's Python: the one with GTK's bindings.
        process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TT_GTK_SELECTION_WINDOW), title, name, text,
                                                            QString::number(selected)});
    }
    ~GtkSelectionWindow()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    GtkSelectionWindow(const GtkSelectionWindow&) = delete;
    GtkSelectionWindow& operator=(const GtkSelectionWindow&) = delete;

    bool waitUntilReady()
    {
        return waitUntil([this] {
            output_ += QString::fromLocal8Bit(process_.readAll());
            return output_.contains(QStringLiteral("ready")) || process_.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30))
               && output_.contains(QStringLiteral("ready"));
    }
    qint64 processId() const { return process_.processId(); }
    QString output() { return output_ += QString::fromLocal8Bit(process_.readAll()); }
    // Whether the window has the keyboard, as GTK last said.
    bool isActive()
    {
        const QStringList lines = output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (*line == QLatin1String("active") || *line == QLatin1String("inactive"))
                return *line == QLatin1String("active");
        }
        return false;
    }

private:
    QProcess process_;
    QString output_;
};
#endif

class WaylandProgramTest : public ::testing::Test {
protected:
    static PrivateDesktop& desktop() { return *SharedDesktop::desktop(); }

    // The shared desktop came up; `name` ("sway") names it where it did not.
    static ::testing::AssertionResult desktopRunning(const char* name)
    {
        if (SharedDesktop::desktop() && SharedDesktop::desktop()->isRunning())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no " << name << " desktop: "
               << (SharedDesktop::desktop() ? SharedDesktop::desktop()->failure().toStdString() : "");
    }

    // Whether a window of this title is on screen now: by default as sway
    // tells it.
    virtual bool isShown(const QString& title) { return desktop().shownWindow(title).has_value(); }

    bool shown(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitUntil([&] { return isShown(title); }, timeout);
    }

    // sway's keyboard focus, not what the program thinks it has.
    bool focused(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil([&] {
            const auto window = desktop().focusedWindow();
            return window && window->title == title;
        }, timeout);
    }

    // Signed in against the stand-in, the main window shown; `extra` adds
    // to the program's environment.
    std::unique_ptr<ProgramUnderTest> startSignedIn(const std::vector<std::pair<QString, QString>>& extra = {})
    {
        EXPECT_TRUE(backend.seedSession());
        QProcessEnvironment environment = homeEnvironment(home.path(), backend.configuration());
        for (const auto& [variable, value] : extra)
            environment.insert(variable, value);
        auto app = std::make_unique<ProgramUnderTest>(desktop(), environment);
        if (!app->start() || !shown(kMainTitle, std::chrono::seconds(120)))
            ADD_FAILURE() << "the main window did not open\n" << app->log().toStdString();
        return app;
    }

    // The whole screen, kept in the build folder.
    void keepScreenshot(const QString& name)
    {
        QTest::qWait(400); // let the last paint reach the screen
        const QString path = QStringLiteral(TT_WAYLAND_SCREENSHOT_FOLDER) + QLatin1Char('/') + name;
        EXPECT_TRUE(desktop().screenshot(path)) << path.toStdString();
    }

    QTemporaryDir home;
    BackendStandIn backend;
};

// On a desktop of KDE Plasma: the program's windows are XWayland's, looked
// at through the X display.
class PlasmaProgramTest : public WaylandProgramTest {
protected:
    // The dependency script installs every part of `options`: a missing one
    // fails.
    void setUpPlasma(const PrivateDesktop::Options& options)
    {
        const QStringList missing = PrivateDesktop::missingPrograms(options);
        ASSERT_TRUE(missing.isEmpty()) << "no Plasma desktop on this machine: "
                                       << missing.join(QStringLiteral(", ")).toStdString()
                                       << " not installed (scripts/install-deps.sh --tests installs them)";
        ASSERT_TRUE(desktopRunning("KWin"));
        probe = std::make_unique<XProbe>(desktop().display());
        ASSERT_TRUE(probe->isOpen());
    }

    bool isShown(const QString& title) override { return probe->isShown(title); }

    // The desktop bound the shortcut to `keys` through its portal, as the
    // program logs it.
    static bool boundTo(ProgramUnderTest& app, const QString& keys)
    {
        return waitUntil(
            [&] { return app.log().contains(QStringLiteral("The desktop bound the capture shortcut: ") + keys); },
            std::chrono::seconds(90));
    }

    // A press the compositor took before the window had the keyboard is
    // pressed again, as a user would.
    bool pressUntilPanelShows(const std::function<void()>& beforeEach = {},
                              const QString& keys = QStringLiteral("ctrl+alt+c"))
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (beforeEach)
                beforeEach();
            if (!desktop().pressKeys(keys))
                return false;
            if (shown(kPanelTitle, std::chrono::seconds(8)))
                return true;
        }
        return false;
    }

    // The settings opened from the main window, the shortcut's key focused.
    bool openShortcutSettings(ProgramUnderTest& app)
    {
        const auto main = probe->findWindow(kMainTitle, app.processId());
        if (!main)
            return false;
        probe->activate(*main);
        if (!waitUntil([&] { return probe->activeWindow() == main; }) || !desktop().pressKeys(QStringLiteral("ctrl+comma"))
            || !shown(kSettingsTitle))
            return false;
        if (!waitUntil([&] {
                const auto settings = probe->findWindow(kSettingsTitle);
                return settings && probe->activeWindow() == settings;
            }))
            return false;
        return desktop().pressKeys(QStringLiteral("alt+k"));
    }

    // With the shortcut's key focused in the settings: key X, applied
    // ("Apply Shortcut" follows the four modifiers).
    bool applyCtrlAltX()
    {
        for (const char* key : {"x", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}) {
            if (!desktop().pressKeys(QString::fromLatin1(key)))
                return false;
        }
        return true;
    }

    QJsonObject savedShortcut() const
    {
        QSettings settings(home.filePath(QStringLiteral("config/Orlin/TackTrove.conf")), QSettings::IniFormat);
        return QJsonDocument::fromJson(settings.value(QStringLiteral("OrlinGlobalShortcut")).toByteArray()).object();
    }

    // One window, kept in the build folder.
    void keepScreenshot(const QString& title, const QString& name)
    {
        QTest::qWait(400); // let the last paint reach the window
        const auto window = probe->findWindow(title);
        ASSERT_TRUE(window);
        const QString path = QStringLiteral(TT_WAYLAND_SCREENSHOT_FOLDER) + QLatin1Char('/') + name;
        EXPECT_TRUE(desktop().screenshotWindow(*window, path)) << path.toStdString();
    }

    std::unique_ptr<XProbe> probe;
};

} // namespace tt::test
