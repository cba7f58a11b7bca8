// The real program on a desktop of its own, captured from an application
// that exposes nothing and owns no primary selection, so that only its copy
// key gives the text. People let go of the shortcut's modifiers a moment
// after its letter: the copy key must wait for that, or the application sees
// Control-Alt-C (its own shortcut, and here the capture shortcut again).
#include "support/harness/program_harness.h"
#include "support/harness/x_probe.h"

#include <QCoreApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <memory>

namespace tt::test {
namespace {

const QString kSource = QStringLiteral("Orchard notes");

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class HeldKeys {
public:
    explicit HeldKeys(const QString& display) : display_(XOpenDisplay(display.toLocal8Bit().constData())) {}
    bool isOpen() const { return display_ != nullptr; }

    void key(KeySym symbol, bool down) const
    {
        XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), symbol), down ? True : False, CurrentTime);
        XFlush(display_.get());
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

int capturesIn(const QString& log)
{
    return static_cast<int>(log.count(QStringLiteral("selection read in")));
}

TEST(CopyKeyProgram, theShortcutsModifiersHeldAfterItsLetterStillGiveOneFilledPanel)
{
    QProcessEnvironment logging;
    logging.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.orlin.app.capture.debug=true"));
    const auto run = SignedInProgram::start({}, logging);
    ASSERT_TRUE(run) << "the program did not start on its private desktop";

    QProcess source;
    // Without the toolkit's accessibility switch: the editor exposes nothing.
    QProcessEnvironment environment = run->desktop.environment();
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    source.setProcessEnvironment(environment);
    const QString text = QStringLiteral("Prune the kumquat grove before the frost");
    source.start(sourceWindowPath(), {QStringLiteral("--title"), kSource, QStringLiteral("--text"), text});
    ASSERT_TRUE(source.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return run->probe->isShown(kSource); }));
    run->probe->activate(*run->probe->findWindow(kSource));
    ASSERT_TRUE(waitUntil([&] {
        const auto active = run->probe->activeWindow();
        return active && run->probe->title(*active) == kSource;
    }));
    QTest::qWait(300);

    HeldKeys keys(run->desktop.display());
    ASSERT_TRUE(keys.isOpen());
    const auto pressWithModifiersHeld = [&keys] {
        keys.key(XK_Control_L, true);
        keys.key(XK_Alt_L, true);
        keys.key(XK_c, true);
        keys.key(XK_c, false);
        QTest::qWait(300);
        keys.key(XK_Alt_L, false);
        keys.key(XK_Control_L, false);
    };
    pressWithModifiersHeld();
    // On a loaded machine the program's grab may not be in place for the
    // first press: a press that started no capture at all is made again,
    // as a user would. One that started a capture is never repeated.
    if (!waitUntil([&] { return run->probe->isShown(kPanelTitle) || capturesIn(run->program->log()) > 0; },
                   std::chrono::seconds(8)))
        pressWithModifiersHeld();

    ASSERT_TRUE(waitUntil([&] { return run->probe->isShown(kPanelTitle); })) << run->program->log().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        const auto active = run->probe->activeWindow();
        return active && run->probe->title(*active) == kPanelTitle;
    }));
    // Time for a second capture, had the copy key come back as the shortcut.
    QTest::qWait(1500);
    EXPECT_EQ(capturesIn(run->program->log()), 1) << run->program->log().toStdString();

    // Saved as it was filled: the copied text is the record.
    ASSERT_TRUE(run->probe->pressKeys(QStringLiteral("ctrl+Return")));
    EXPECT_TRUE(waitUntil([&] { return storedDataIn(run->desktop.dataHome()).contains(text); }))
        << run->program->log().toStdString();
    source.kill();
    source.waitForFinished();
}

} // namespace
} // namespace tt::test

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
