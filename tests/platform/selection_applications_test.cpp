// The selection reader against real applications under the test session's
// X server and accessibility registry: a GTK text view, a Qt line edit,
// xterm and Chromium, each started here. A terminal whose program traps the
// interrupt signal watches every case: no case may type Control-C into it.
#include "core/async/monotonic_clock.h"
#include "core/services/system_uuid_provider.h"
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/common/terminal_process.h"
#include "platform/platform_selection_reader.h"
#include "platform/wayland/wayland_active_application.h"
#include "platform/x11/x11_frontmost_application.h"
#include "platform/x11/x11_desktop_platform.h"
#include "platform/x11/x11_primary_selection.h"
#include "platform/x11/xtest_synthetic_input.h"
#include "support/eventually.h"
#include "support/run_task.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace tt::platform {
namespace {

using namespace std::chrono_literals;
using selection::RunningApplication;

constexpr auto kStartLimit = 20s;
// Chromium may take long to start on a busy machine.
constexpr auto kBrowserStartLimit = 90s;
constexpr auto kReadLimit = 15s;

using test::eventually;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class X {
public:
    X() : display_(XOpenDisplay(nullptr)) {}
    Display* get() const { return display_.get(); }

    // The viewable top-level window whose _NET_WM_PID is the process.
    std::optional<Window> windowOf(qint64 pid) const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(get(), DefaultRootWindow(get()), &root, &parent, &children, &count)) {
            return std::nullopt;
        }
        std::optional<Window> found;
        const Atom pidAtom = XInternAtom(get(), "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(get(), children[i], &attributes) || attributes.map_state != IsViewable) {
                continue;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(get(), children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data)
                    == Success
                && data) {
                if (items == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid) {
                    found = children[i];
                }
                XFree(data);
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    // A viewable top-level window whose title contains the text.
    std::optional<Window> windowTitled(const QString& part) const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(get(), DefaultRootWindow(get()), &root, &parent, &children, &count)) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(get(), children[i], &attributes) && attributes.map_state == IsViewable
                && title(children[i]).contains(part)) {
                found = children[i];
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    std::optional<qint32> processOf(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<qint32> pid;
        if (XGetWindowProperty(get(), window, XInternAtom(get(), "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data)
                == Success
            && data) {
            if (items == 1) {
                pid = static_cast<qint32>(*reinterpret_cast<unsigned long*>(data));
            }
            XFree(data);
        }
        return pid;
    }

    QString title(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        QString result;
        if (XGetWindowProperty(get(), window, XInternAtom(get(), "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(get(), "UTF8_STRING", False), &type, &format, &items, &after, &data)
                == Success
            && data) {
            result = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
            XFree(data);
        }
        return result;
    }

    // What a click on the window (or a window manager) would do.
    void focus(Window window) const
    {
        XSetInputFocus(get(), window, RevertToPointerRoot, CurrentTime);
        XSync(get(), False);
    }

    // The server's own default, as without a window manager.
    void focusFollowsPointer() const { focus(PointerRoot); }

    void move(int x, int y) const
    {
        XTestFakeMotionEvent(get(), -1, x, y, CurrentTime);
        XSync(get(), False);
    }

    void click(int x, int y, int times) const
    {
        move(x, y);
        QTest::qWait(100);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(get(), Button1, True, CurrentTime);
            XTestFakeButtonEvent(get(), Button1, False, CurrentTime);
            XSync(get(), False);
            QTest::qWait(60);
        }
    }

    // One key with its modifiers, typed into whatever has the focus.
    void press(std::initializer_list<KeySym> modifiers, KeySym key) const
    {
        for (const KeySym modifier : modifiers) {
            XTestFakeKeyEvent(get(), XKeysymToKeycode(get(), modifier), True, CurrentTime);
        }
        XTestFakeKeyEvent(get(), XKeysymToKeycode(get(), key), True, CurrentTime);
        XTestFakeKeyEvent(get(), XKeysymToKeycode(get(), key), False, CurrentTime);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            XTestFakeKeyEvent(get(), XKeysymToKeycode(get(), *it), False, CurrentTime);
        }
        XSync(get(), False);
        QTest::qWait(80);
    }

    // Plain lower-case letters and spaces.
    void type(const QString& text) const
    {
        for (const QChar c : text) {
            press({}, c == u' ' ? XK_space : XStringToKeysym(QString(c).toLatin1().constData()));
        }
    }

    // Control-C, typed as a person would: into whatever has the focus.
    void typeControlC() const
    {
        const KeyCode control = XKeysymToKeycode(get(), XK_Control_L);
        const KeyCode c = XKeysymToKeycode(get(), XK_c);
        XTestFakeKeyEvent(get(), control, True, CurrentTime);
        XTestFakeKeyEvent(get(), c, True, CurrentTime);
        XTestFakeKeyEvent(get(), c, False, CurrentTime);
        XTestFakeKeyEvent(get(), control, False, CurrentTime);
        XSync(get(), False);
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

// The capture shortcut (Control-Alt-C), grabbed on the root window as the
// program grabs it and held down for as long as this lives: the grab takes
// the keyboard focus from the application in front until the keys are let go.
class HeldShortcut {
public:
    explicit HeldShortcut(const X& x) : x_(x)
    {
        Display* display = x_.get();
        XGrabKey(display, key(XK_c), ControlMask | Mod1Mask, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
        for (const KeySym down : {KeySym(XK_Control_L), KeySym(XK_Alt_L), KeySym(XK_c)}) {
            XTestFakeKeyEvent(display, key(down), True, CurrentTime);
        }
        XSync(display, False);
    }
    ~HeldShortcut()
    {
        Display* display = x_.get();
        for (const KeySym up : {KeySym(XK_c), KeySym(XK_Alt_L), KeySym(XK_Control_L)}) {
            XTestFakeKeyEvent(display, key(up), False, CurrentTime);
        }
        XUngrabKey(display, key(XK_c), ControlMask | Mod1Mask, DefaultRootWindow(display));
        XSync(display, False);
    }
    HeldShortcut(const HeldShortcut&) = delete;
    HeldShortcut& operator=(const HeldShortcut&) = delete;

private:
    unsigned int key(KeySym symbol) const { return XKeysymToKeycode(x_.get(), symbol); }

    const X& x_;
};

// A program started for one test and ended with it.
class Program {
public:
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool started() { return process_.waitForStarted(10000); }
    qint32 pid() const { return static_cast<qint32>(process_.processId()); }

    // The number after "ready" that the test programs print once shown.
    std::optional<Window> ready(std::chrono::milliseconds limit)
    {
        std::optional<Window> window;
        eventually(
            [&] {
                while (process_.canReadLine()) {
                    const QByteArray line = process_.readLine().trimmed();
                    if (line.startsWith("ready ")) {
                        window = static_cast<Window>(line.mid(6).toULongLong());
                    }
                }
                return window.has_value() || process_.state() == QProcess::NotRunning;
            },
            limit);
        return window;
    }

    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QProcess process_;
};

// Applications see the desktop as a user's would: no toolkit switches of the
// test session's own.
QProcessEnvironment applicationEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY", "QT_QPA_PLATFORM",
                             "ACCESSIBILITY_ENABLED", "NO_AT_BRIDGE", "GTK_MODULES"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

// An xterm whose shell traps the interrupt signal and writes it down.
class TrappingTerminal {
public:
    TrappingTerminal(const QTemporaryDir& folder, const QString& name, const QString& windowClass, int x, int y)
        : interrupts_(folder.filePath(name + QStringLiteral(".interrupts"))),
          readyFile_(folder.filePath(name + QStringLiteral(".ready")))
    {
        const QString script = QStringLiteral("trap 'echo INT >> \"%1\"' INT; printf 'alpha bravo charlie\\n'; "
                                              "touch \"%2\"; while :; do sleep 1; done")
                                   .arg(interrupts_, readyFile_);
        QStringList arguments{QStringLiteral("-geometry"), QStringLiteral("50x4+%1+%2").arg(x).arg(y)};
        if (!windowClass.isEmpty()) {
            arguments << QStringLiteral("-name") << windowClass << QStringLiteral("-class") << windowClass;
        }
        arguments << QStringLiteral("-e") << QStringLiteral("sh") << QStringLiteral("-c") << script;
        program_ = std::make_unique<Program>(QStringLiteral("xterm"), arguments, applicationEnvironment());
        position_ = QPoint(x, y);
    }

    bool waitUntilShown(const X& x)
    {
        return eventually(
            [&] {
                window_ = x.windowOf(program_->pid());
                return window_ && QFile::exists(readyFile_);
            },
            kStartLimit);
    }

    qint32 pid() const { return program_->pid(); }
    Window window() const { return *window_; }
    // A point on the first line of text.
    QPoint firstLine() const { return position_ + QPoint(12, 8); }

    QString interrupts() const
    {
        QFile file(interrupts_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void forgetInterrupts() const { QFile::remove(interrupts_); }

    RunningApplication application(const QString& name) const
    {
        return RunningApplication{pid(), name, name, static_cast<quint64>(*window_)};
    }

private:
    QString interrupts_;
    QString readyFile_;
    QPoint position_;
    std::unique_ptr<Program> program_;
    std::optional<Window> window_;
};

class SelectionApplicationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp) {
            return;
        }
        folder_ = std::make_unique<QTemporaryDir>();
        flag_ = std::make_unique<A11yBusStatus>();
        flagBefore_ = flag_->isEnabled();
        // What granting selection access does: the desktop's switch goes on.
        if (flagBefore_) {
            flag_->setEnabled(true);
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) {
            sentinel_ = std::make_unique<TrappingTerminal>(*folder_, QStringLiteral("sentinel"), QString(), 700, 650);
            if (!sentinel_->waitUntilShown(X())) {
                sentinel_.reset();
            }
        }
    }

    static void TearDownTestSuite()
    {
        sentinel_.reset();
        if (flag_ && flagBefore_) {
            flag_->setEnabled(*flagBefore_);
        }
        flag_.reset();
        folder_.reset();
    }

    void SetUp() override
    {
        if (!qApp) {
            GTEST_SKIP() << "DISPLAY is not set: no X server to test against";
        }
        if (!flagBefore_) {
            GTEST_SKIP() << "no accessibility bus launcher in this session (at-spi2-core)";
        }
        if (!sentinel_) {
            GTEST_SKIP() << "xterm is not installed or did not start";
        }
        reader_ = std::make_unique<PlatformSelectionReader>(SelectionDesktopParts::madeBy(desktop_), clock_, uuids_);
        // The pointer rests on the sentinel, so that a key typed under the
        // server's default focus would land in it.
        x_.move(sentinel_->firstLine().x(), sentinel_->firstLine().y());
        x_.focusFollowsPointer();
        // Nobody's selection from an earlier case.
        QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
    }

    void TearDown() override
    {
        if (!reader_) {
            return;
        }
        if (sentinel_) {
            EXPECT_EQ(sentinel_->interrupts(), QString()) << "a key interrupted the sentinel terminal";
            sentinel_->forgetInterrupts();
        }
        x_.focusFollowsPointer();
    }

    // Once Emacs shows its window and has written `ready`, marks a word in
    // it as a person marks it: the mark set, a word forward. Nothing when
    // it did not get that far.
    std::optional<Window> markAWordInEmacs(const Program& editor, const QString& ready)
    {
        std::optional<Window> window;
        if (!eventually(
                [&] {
                    window = x_.windowOf(editor.pid());
                    return window && QFile::exists(ready);
                },
                60s)) {
            return std::nullopt;
        }
        x_.focus(*window);
        QTest::qWait(500);
        x_.press({XK_Control_L}, XK_space);
        x_.press({}, XK_Escape);
        x_.press({}, XK_f);
        return window;
    }

    // Reads as a capture does, again while an application that just started
    // is still joining the accessibility registry.
    TracedSelection read(const RunningApplication& application, SelectionPath until = SelectionPath::none)
    {
        TracedSelection result{SelectionOutcome::unavailable(SelectionFailureReason::unsupported, {})};
        eventually(
            [&] {
                result = test::runTask(reader_->readSelectionTraced(application, std::nullopt));
                return until == SelectionPath::none || result.path == until;
            },
            kReadLimit);
        return result;
    }

    static QString text(const TracedSelection& traced)
    {
        const auto* success = traced.outcome.asSuccess();
        return success ? success->text : QString();
    }

    X x_;
    X11DesktopPlatform desktop_{DesktopSession{}};
    SystemMonotonicClock clock_;
    SystemUUIDProvider uuids_;
    std::unique_ptr<PlatformSelectionReader> reader_;
    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<A11yBusStatus> flag_;
    static inline std::optional<bool> flagBefore_;
    static inline std::unique_ptr<TrappingTerminal> sentinel_;
};

TEST_F(SelectionApplicationsTest, GtkTextViewThroughAccessibility)
{
    Program gtk(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(TT_SELECTION_APPS_DIR "/gtk_text_view.py"), QStringLiteral("Capture the kumquat grove"),
                 QStringLiteral("12"), QStringLiteral("19"), QStringLiteral("20"), QStringLiteral("20")},
                applicationEnvironment());
    const auto window = gtk.ready(kStartLimit);
    ASSERT_TRUE(window) << gtk.errors().toStdString();
    x_.focus(*window);

    const auto traced = read({gtk.pid(), QStringLiteral("Python"), std::nullopt, *window},
                             SelectionPath::accessibility);
    EXPECT_EQ(text(traced), QStringLiteral("kumquat"));
    EXPECT_EQ(traced.path, SelectionPath::accessibility);
    EXPECT_EQ(traced.outcome.source().processIdentifier, gtk.pid());
}

// Applications go on owning the primary selection after their selection is
// clicked away. Where the focused text object answers that nothing is
// selected, that is the truth; the primary selection is read where the focus
// is no text object, its lines ending in LF.
TEST_F(SelectionApplicationsTest, AKeptPrimarySelectionIsReadOnlyWhereTheTreeShowsNoText)
{
    struct Case {
        const char* name;
        const char* focus;
        QString held;
        QString text;
        SelectionPath path;
    };
    const Case cases[] = {
        {"a text view with nothing selected", "text", QStringLiteral("words clicked away"), QString(),
         SelectionPath::none},
        {"a button", "button", QStringLiteral("first line\r\nsecond line"), QStringLiteral("first line\nsecond line"),
         SelectionPath::primarySelection},
    };
    for (const Case& c : cases) {
        Program gtk(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TT_SELECTION_APPS_DIR "/gtk_primary_keeper.py"), QString::fromLatin1(c.focus), c.held,
                     QStringLiteral("20"), QStringLiteral("20")},
                    applicationEnvironment());
        const auto window = gtk.ready(kStartLimit);
        ASSERT_TRUE(window) << c.name << gtk.errors().toStdString();
        x_.focus(*window);
        const RunningApplication source{gtk.pid(), QStringLiteral("Python"), std::nullopt, *window};
        // Read once the window is on the bus: its focus then answers.
        ASSERT_TRUE(eventually(
            [&] {
                return AtspiAccessibility().applicationElement(gtk.pid())->attribute(QStringLiteral("AXFocusedUIElement")).hasValue();
            },
            kReadLimit))
            << c.name;
        const auto traced = read(source, c.path);
        EXPECT_EQ(text(traced), c.text) << c.name;
        EXPECT_EQ(traced.path, c.path) << c.name;
    }
}

// Qt reads the desktop's switch when it starts: an application started while
// it is off exposes nothing, one started after access was granted does.
TEST_F(SelectionApplicationsTest, QtLineEditExposesItsTreeOnceTheDesktopSwitchIsOn)
{
    const auto start = [&](bool switchOn, int y) {
        EXPECT_TRUE(flag_->setEnabled(switchOn));
        auto qt = std::make_unique<Program>(QStringLiteral(TT_SELECTION_QT_APP),
                                            QStringList{QStringLiteral("Capture the kumquat grove"),
                                                        QStringLiteral("12"), QStringLiteral("7"),
                                                        QStringLiteral("20"), QString::number(y)},
                                            applicationEnvironment());
        return qt;
    };
    auto before = start(false, 150);
    const auto beforeWindow = before->ready(kStartLimit);
    ASSERT_TRUE(beforeWindow) << before->errors().toStdString();
    x_.focus(*beforeWindow);
    QTest::qWait(500);
    const auto unseen = read({before->pid(), QStringLiteral("Qt"), std::nullopt, *beforeWindow});
    EXPECT_NE(unseen.path, SelectionPath::accessibility);

    auto after = start(true, 220);
    const auto afterWindow = after->ready(kStartLimit);
    ASSERT_TRUE(afterWindow) << after->errors().toStdString();
    x_.focus(*afterWindow);
    const auto traced = read({after->pid(), QStringLiteral("Qt"), std::nullopt, *afterWindow},
                             SelectionPath::accessibility);
    EXPECT_EQ(text(traced), QStringLiteral("kumquat"));
    EXPECT_EQ(traced.path, SelectionPath::accessibility);
}

TEST_F(SelectionApplicationsTest, XtermMouseSelectionThroughThePrimarySelection)
{
    TrappingTerminal terminal(*folder_, QStringLiteral("xterm"), QString(), 20, 300);
    ASSERT_TRUE(terminal.waitUntilShown(x_));
    // A triple click selects the line; xterm then owns the primary selection.
    x_.click(terminal.firstLine().x(), terminal.firstLine().y(), 3);

    const auto traced = read(terminal.application(QStringLiteral("XTerm")), SelectionPath::primarySelection);
    EXPECT_EQ(text(traced), QStringLiteral("alpha bravo charlie"));
    EXPECT_EQ(traced.path, SelectionPath::primarySelection);
    EXPECT_EQ(traced.outcome.source().processIdentifier, terminal.pid());
    EXPECT_EQ(terminal.interrupts(), QString());
}

// A GTK terminal answers on the accessible tree and keeps owning the
// primary selection after a click has cleared its selection. A capture
// reads it while its shortcut is held, whose grab leaves no element of the
// terminal focused: still the terminal's own answer counts, the line while
// it is selected, nothing once a click has cleared it.
TEST_F(SelectionApplicationsTest, AGtkTerminalsClearedSelectionIsNotReadAgain)
{
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("xfce4-terminal"));
    if (terminal.isEmpty()) {
        GTEST_SKIP() << "xfce4-terminal is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const QString ready = folder_->filePath(QStringLiteral("vte.ready"));
    Program program(terminal,
                    {QStringLiteral("--disable-server"), QStringLiteral("--geometry=50x6+20+300"),
                     QStringLiteral("--hide-menubar"), QStringLiteral("--hide-toolbar"),
                     QStringLiteral("--hide-scrollbar"), QStringLiteral("--hide-borders"),
                     QStringLiteral("--font=Monospace 12"), QStringLiteral("-x"), QStringLiteral("sh"),
                     QStringLiteral("-c"),
                     QStringLiteral("printf 'kumquat grove line\\n'; touch \"%1\"; exec sleep 600").arg(ready)},
                    applicationEnvironment());
    ASSERT_TRUE(program.started());
    std::optional<Window> window;
    ASSERT_TRUE(eventually(
        [&] {
            window = x_.windowOf(program.pid());
            return window && QFile::exists(ready);
        },
        kStartLimit))
        << "xfce4-terminal did not show its window: " << program.errors().toStdString();
    x_.focus(*window);
    const RunningApplication source{program.pid(), QStringLiteral("Xfce Terminal"),
                                    QStringLiteral("xfce4-terminal"), static_cast<quint64>(*window)};
    // A triple click selects the first line, once the terminal has drawn it
    // and joined the registry.
    TracedSelection traced{SelectionOutcome::unavailable(SelectionFailureReason::unsupported, {})};
    eventually(
        [&] {
            x_.click(40, 310, 3);
            traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
            return text(traced) == QStringLiteral("kumquat grove line");
        },
        kReadLimit);
    ASSERT_EQ(text(traced), QStringLiteral("kumquat grove line"));

    // The shortcut held: the terminal has lost its focus once its window is
    // no longer active.
    AtspiAccessibility accessibility;
    const auto windowActive = [&] {
        return accessibility.applicationElement(program.pid())->attribute(QStringLiteral("AXFocusedWindow")).hasValue();
    };
    {
        HeldShortcut shortcut(x_);
        ASSERT_TRUE(eventually([&] { return !windowActive(); }, kReadLimit)) << "the grab left the terminal active";
        traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
        EXPECT_EQ(text(traced), QStringLiteral("kumquat grove line"));
        EXPECT_EQ(traced.path, SelectionPath::accessibility);
    }
    ASSERT_TRUE(eventually(windowActive, kReadLimit));

    // A click on an empty line clears it: no capture gives the line again.
    x_.click(40, 380, 1);
    ASSERT_TRUE(eventually(
        [&] {
            return test::runTask(reader_->readSelectionTraced(source, std::nullopt)).path == SelectionPath::none;
        },
        kReadLimit))
        << "the click did not clear the line";
    for (int capture = 1; capture <= 3; ++capture) {
        HeldShortcut shortcut(x_);
        ASSERT_TRUE(eventually([&] { return !windowActive(); }, kReadLimit)) << "the grab left the terminal active";
        traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
        EXPECT_EQ(text(traced), QString()) << "capture " << capture << " found by path " << int(traced.path);
    }
    EXPECT_EQ(sentinel_->interrupts(), QString());
}

// With nothing to read, the copy key is all that is left: it never reaches a
// terminal, whatever its class and wherever the focus is.
TEST_F(SelectionApplicationsTest, NoTerminalEverGetsTheCopyKey)
{
    TrappingTerminal known(*folder_, QStringLiteral("known"), QString(), 20, 300);
    TrappingTerminal unknown(*folder_, QStringLiteral("unknown"), QStringLiteral("TackTroveUnlistedTerm"), 20, 420);
    ASSERT_TRUE(known.waitUntilShown(x_));
    ASSERT_TRUE(unknown.waitUntilShown(x_));

    // The detector works: Control-C typed into the terminal is recorded.
    x_.focus(known.window());
    x_.typeControlC();
    ASSERT_TRUE(eventually([&] { return known.interrupts().contains(QStringLiteral("INT")); }, 5s));
    known.forgetInterrupts();

    const TerminalProcessCheck processes;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RunningApplication source;
        const TrappingTerminal* target;
        KeyTarget verdict;
    };
    const Case cases[] = {
        {"server's default focus, pointer on the terminal",
         [&] {
             x_.move(known.firstLine().x(), known.firstLine().y());
             x_.focusFollowsPointer();
         },
         known.application(QStringLiteral("XTerm")), &known, KeyTarget::noFocusWindow},
        {"focused terminal with an unlisted class",
         [&] { x_.focus(unknown.window()); },
         unknown.application(QStringLiteral("TackTroveUnlistedTerm")), &unknown, KeyTarget::terminalProcess},
        {"focused terminal, another application as the source",
         [&] { x_.focus(known.window()); },
         RunningApplication{sentinel_->pid(), QStringLiteral("Other"), std::nullopt, std::nullopt}, &known,
         KeyTarget::anotherApplication},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Another application's selection: never taken.
        QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
        EXPECT_EQ(judgeKeyTarget(x_.get(), c.source.processIdentifier, processes), c.verdict) << c.name;
        const auto traced = read(c.source);
        EXPECT_EQ(traced.path, SelectionPath::none) << c.name;
        EXPECT_FALSE(traced.outcome.asSuccess()) << c.name;
        QTest::qWait(300);
        EXPECT_EQ(c.target->interrupts(), QString()) << c.name;
    }
}

// Chromium shows its page's tree when it runs with its accessibility on. As
// most people run it, only its windows join the registry: the text then
// comes from the primary selection, and the page's address from the window.
// Chromium keeps owning the selection after a click has cleared it and
// after a link has been followed, to a page of the same title too: those
// words are never read again, and the empty capture names the page shown.
TEST_F(SelectionApplicationsTest, ChromiumPageSelection)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        GTEST_SKIP() << "chromium is not installed";
    }
    const QString page = folder_->filePath(QStringLiteral("page.html"));
    {
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The page tells where its word is on the screen, through its title.
        file.write(R"(<!doctype html><html><head><title>loading</title></head>
<body style="font-size:32px"><p>Capture the <span id="w">kumquat</span> grove</p>
<p><a id="next" href="next.html">The next page</a></p>
<script>
function at(id) {
  const r = document.getElementById(id).getBoundingClientRect();
  const x = window.screenX + (window.outerWidth - window.innerWidth) / 2 + r.left + r.width / 2;
  const y = window.screenY + (window.outerHeight - window.innerHeight) + r.top + r.height / 2;
  return Math.round(x) + ' ' + Math.round(y);
}
function tell() {
  document.title = 'ready ' + at('w') + ' ' + at('next');
}
window.addEventListener('load', () => setTimeout(tell, 300));
</script></body></html>)");
    }
    const QString address = QUrl::fromLocalFile(page).toString();
    const QString nextPage = folder_->filePath(QStringLiteral("next.html"));
    const QString nextAddress = QUrl::fromLocalFile(nextPage).toString();

    struct Case {
        const char* name;
        QStringList flags;
        SelectionPath path;
    };
    const Case cases[] = {
        {"with its accessibility on", {QStringLiteral("--force-renderer-accessibility")}, SelectionPath::accessibility},
        {"as most people run it", {}, SelectionPath::primarySelection},
    };
    int run = 0;
    for (const Case& c : cases) {
        QStringList arguments{QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--disable-quic"),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--password-store=basic"),
                              QStringLiteral("--test-type"),
                              QStringLiteral("--user-data-dir=") + folder_->filePath(QStringLiteral("profile%1").arg(run++)),
                              QStringLiteral("--window-position=0,0"),
                              QStringLiteral("--window-size=900,500")};
        arguments << c.flags << address;
        Program browser(chromium, arguments, applicationEnvironment());
        ASSERT_TRUE(browser.started()) << c.name;
        std::optional<Window> window;
        QString title;
        const bool shown = eventually(
            [&] {
                window = x_.windowOf(browser.pid());
                title = window ? x_.title(*window) : QString();
                return title.startsWith(QStringLiteral("ready "));
            },
            kBrowserStartLimit);
        if (!shown && !window) {
            GTEST_SKIP() << "chromium did not open a window within " << kBrowserStartLimit.count() << " s: "
                         << browser.errors().left(2000).toStdString();
        }
        ASSERT_TRUE(shown) << c.name << ": the page did not load; title " << title.toStdString();
        const QStringList where = title.split(u' ');
        x_.focus(*window);
        // A double click selects the word, as a person would.
        x_.click(where[1].toInt(), where[2].toInt(), 2);

        const RunningApplication source{browser.pid(), QStringLiteral("Chromium"),
                                        QStringLiteral("org.chromium.Chromium"), static_cast<quint64>(*window)};
        const auto addressOf = [](const TracedSelection& traced) {
            const auto& url = traced.outcome.source().sourceURL;
            return url ? url->text() : QString();
        };
        auto traced = read(source, c.path);
        EXPECT_EQ(text(traced), QStringLiteral("kumquat")) << c.name;
        EXPECT_EQ(traced.path, c.path) << c.name;
        EXPECT_EQ(addressOf(traced), address) << c.name;

        // A click on the page, away from the word, clears the selection.
        x_.click(where[1].toInt(), where[4].toInt() + 120, 1);
        eventually(
            [&] {
                traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
                return text(traced).isEmpty();
            },
            kReadLimit);
        EXPECT_EQ(text(traced), QString()) << c.name << ": the words of a selection clicked away";
        EXPECT_EQ(addressOf(traced), address) << c.name;

        // Selected again, the words are read again.
        x_.click(where[1].toInt(), where[2].toInt(), 2);
        traced = read(source, c.path);
        EXPECT_EQ(text(traced), QStringLiteral("kumquat")) << c.name << ": the words selected after a click";

        // The link leads to a page of the same title.
        const QString pageTitle = where.mid(0, 5).join(u' ');
        {
            QFile file(nextPage);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<!doctype html><html><head><title>" + pageTitle.toUtf8()
                       + "</title></head><body style=\"font-size:32px\"><p>Nothing is selected here</p></body></html>");
        }
        x_.click(where[3].toInt(), where[4].toInt(), 1);
        ASSERT_TRUE(eventually(
            [&] {
                traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
                return addressOf(traced) == nextAddress;
            },
            kBrowserStartLimit))
            << c.name << ": the link was not followed; the address read is " << addressOf(traced).toStdString();
        EXPECT_TRUE(x_.title(*window).startsWith(pageTitle)) << c.name;
        EXPECT_EQ(text(traced), QString()) << c.name << ": the last page's words under the next page's address";
    }
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// In Emacs Control-C is a prefix key: a copy key sent there would swallow
// the user's next key ("C-c x is undefined"). Its selection comes from the
// primary selection it owns; when another program owns that, nothing is
// typed into it, and the next key the user types lands in the buffer.
TEST_F(SelectionApplicationsTest, EmacsSelectionIsReadAndTheNextKeyArrivesInTheBuffer)
{
    const QString emacs = QStandardPaths::findExecutable(QStringLiteral("emacs"));
    if (emacs.isEmpty()) {
        GTEST_SKIP() << "emacs is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const QString buffer = folder_->filePath(QStringLiteral("emacs-buffer.txt"));
    QFile::remove(buffer);
    // The document Emacs visits, given on its command line as a person
    // starting it from a terminal gives it.
    const QString document = folder_->filePath(QStringLiteral("grove-plan.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Capture the kumquat grove\n");
    }
    // The buffer is written out after every command, so that the test sees
    // what each typed key did.
    const QString setup =
        QStringLiteral("(progn (goto-char 13)"
                       " (add-hook 'post-command-hook (lambda () (write-region (point-min) (point-max) \"%1\" nil "
                       "'silent))) (write-region (point-min) (point-max) \"%1\" nil 'silent))")
            .arg(buffer);
    Program editor(emacs,
                   {QStringLiteral("-Q"), QStringLiteral("--no-splash"), QStringLiteral("-geometry"),
                    QStringLiteral("70x8+20+150"), document, QStringLiteral("--eval"), setup},
                   applicationEnvironment());
    const std::optional<Window> window = markAWordInEmacs(editor, buffer);
    ASSERT_TRUE(window) << editor.errors().toStdString();
    const RunningApplication source{editor.pid(), QStringLiteral("Emacs"), QStringLiteral("Emacs"),
                                    static_cast<quint64>(*window)};
    const auto owned = read(source, SelectionPath::primarySelection);
    EXPECT_EQ(text(owned), QStringLiteral("kumquat"));
    EXPECT_EQ(owned.path, SelectionPath::primarySelection);
    // Its title names the buffer's file, which it was started with.
    const auto& url = owned.outcome.source().sourceURL;
    EXPECT_EQ(url ? url->text() : QString(), QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded));

    // Another program owns the primary selection now: the copy key would be
    // all that is left, and Emacs never gets it.
    QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
    x_.focus(*window);
    QTest::qWait(200);
    const auto elsewhere = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
    EXPECT_NE(elsewhere.path, SelectionPath::copyCommand);
    EXPECT_NE(text(elsewhere), QStringLiteral("the test's own selection"));

    x_.press({}, XK_x);
    EXPECT_TRUE(eventually([&] { return fileText(buffer).contains(QStringLiteral("kumquatx grove")); }, 10s))
        << "the key typed after the captures did not reach the buffer: " << fileText(buffer).toStdString();
}

// A file visited from inside Emacs (C-x C-f, emacsclient) is read and
// closed again, and Emacs was not started with it: where Emacs runs its
// server, the server names the file the selected window visits. Another
// file of the same name, given on Emacs's command line, is not it.
TEST_F(SelectionApplicationsTest, EmacsNamesTheFileItVisitedAfterItStarted)
{
    const QString emacs = QStandardPaths::findExecutable(QStringLiteral("emacs"));
    if (emacs.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("emacsclient")).isEmpty()) {
        GTEST_SKIP() << "emacs is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const QString started = folder_->filePath(QStringLiteral("started/walnut-plan.txt"));
    const QString visited = folder_->filePath(QStringLiteral("visited/walnut-plan.txt"));
    for (const QString& path : {started, visited}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Prune the walnut rows\n");
    }
    const QString ready = folder_->filePath(QStringLiteral("emacs-visited"));
    QFile::remove(ready);
    // The server under a name of this test's own; the file visited the way
    // C-x C-f visits it, once Emacs has shown the one it was started with.
    const QString setup = QStringLiteral("(progn (setq server-name \"tt-walnut-%1\") (server-start)"
                                         " (add-hook 'window-setup-hook (lambda () (find-file \"%2\") (goto-char 7)"
                                         " (write-region \"\" nil \"%3\" nil 'silent))))")
                              .arg(QCoreApplication::applicationPid())
                              .arg(visited, ready);
    Program editor(emacs,
                   {QStringLiteral("-Q"), QStringLiteral("--no-splash"), QStringLiteral("-geometry"),
                    QStringLiteral("70x8+20+150"), started, QStringLiteral("--eval"), setup},
                   applicationEnvironment());
    const std::optional<Window> window = markAWordInEmacs(editor, ready);
    ASSERT_TRUE(window) << editor.errors().toStdString();
    const RunningApplication source{editor.pid(), QStringLiteral("Emacs"), QStringLiteral("Emacs"),
                                    static_cast<quint64>(*window)};
    std::optional<QString> address;
    EXPECT_TRUE(eventually(
        [&] {
            const auto traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
            const auto& url = traced.outcome.source().sourceURL;
            address = url ? std::optional(url->text()) : std::nullopt;
            return text(traced) == QStringLiteral("the") && address == QUrl::fromLocalFile(visited).toString(QUrl::FullyEncoded);
        },
        30s))
        << (address ? address->toStdString() : std::string("no address"));
}

// LibreOffice's document panel keeps a focused state of its own: the
// paragraph with the caret is the element that holds the selection.
TEST_F(SelectionApplicationsTest, LibreOfficeWriterSelectionThroughAccessibility)
{
    QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty() || !QFile::exists(QStringLiteral("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so"))) {
        GTEST_SKIP() << "LibreOffice Writer with its GTK front end is not installed (scripts/install-deps.sh --tests "
                        "installs it)";
    }
    const QString document = folder_->filePath(QStringLiteral("orchard-notes.txt"));
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Capture the kumquat grove\nWater the lemon trees on Friday\n");
    }
    QProcessEnvironment environment = applicationEnvironment();
    environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
    Program writer(office,
                   {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                    QStringLiteral("--nolockcheck"), QStringLiteral("--nodefault"),
                    QStringLiteral("-env:UserInstallation=") +
                        QUrl::fromLocalFile(folder_->filePath(QStringLiteral("office-profile"))).toString(),
                    document},
                   environment);
    std::optional<Window> window;
    const bool shown = eventually(
        [&] {
            window = x_.windowTitled(QStringLiteral("orchard-notes"));
            return window.has_value();
        },
        120s);
    ASSERT_TRUE(shown) << writer.errors().toStdString();
    const auto pid = x_.processOf(*window);
    ASSERT_TRUE(pid);
    x_.focus(*window);
    QTest::qWait(1500);
    // The second line's second word, selected with the keyboard.
    x_.press({XK_Control_L}, XK_Home);
    x_.press({}, XK_Down);
    x_.press({XK_Control_L}, XK_Right);
    x_.press({XK_Control_L, XK_Shift_L}, XK_Right);
    // Nobody else's primary selection is taken for it.
    QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);

    // One name from its desktop entry, as X11 names the window and as the
    // accessibility bus names the application on Wayland.
    const RunningApplication source = applicationOfWindow(x_.get(), *window);
    EXPECT_EQ(source.localizedName.value_or(QString()), QStringLiteral("LibreOffice Writer"));
    EXPECT_EQ(source.processIdentifier, *pid);
    const auto native =
        WaylandActiveApplication::recognised(RunningApplication{*pid, QStringLiteral("soffice"), std::nullopt, {}});
    EXPECT_EQ(native.localizedName.value_or(QString()), QStringLiteral("LibreOffice Writer"));

    const auto traced = read(source, SelectionPath::accessibility);
    EXPECT_EQ(text(traced), QStringLiteral("the"));
    EXPECT_EQ(traced.path, SelectionPath::accessibility);
    // The document's file is the capture's source address.
    const auto& url = traced.outcome.source().sourceURL;
    EXPECT_EQ(url ? url->text() : QString(), QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded));
    // How long a capture waits here, for the record (the budget is shown
    // by bench/capture_latency).
    QElapsedTimer timer;
    timer.start();
    const auto again = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
    std::printf("LibreOffice Writer read: %.1f ms\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
    EXPECT_EQ(text(again), QStringLiteral("the"));
}

// GNOME's text editor names its file and folder in its title; it neither
// holds the file open nor was necessarily started with it.
TEST_F(SelectionApplicationsTest, GtkEditorsFileIsTheSourceAddress)
{
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor"));
    if (editor.isEmpty()) {
        GTEST_SKIP() << "gnome-text-editor is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const QString folder = folder_->filePath(QStringLiteral("plans"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString document = folder + QStringLiteral("/grove-notes.txt");
    {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Capture the kumquat grove\n");
    }
    // Opened as a file manager opens it: from elsewhere, by its address.
    Program gte(editor, {QStringLiteral("--standalone"), QUrl::fromLocalFile(document).toString()},
                applicationEnvironment());
    std::optional<Window> window;
    ASSERT_TRUE(eventually(
        [&] {
            window = x_.windowTitled(QStringLiteral("grove-notes.txt"));
            return window.has_value();
        },
        60s))
        << gte.errors().toStdString();
    // Whatever GTK 4 exposes of its selection, it owns the primary selection.
    QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);

    const RunningApplication source = applicationOfWindow(x_.get(), *window);
    EXPECT_EQ(source.localizedName.value_or(QString()), QStringLiteral("Text Editor"));
    TracedSelection traced{SelectionOutcome::unavailable(SelectionFailureReason::unsupported, {})};
    // The editor takes the focus and loads its document when it gets to
    // them, and keys that come first are lost: the keys, which select the
    // same word from wherever the cursor is, are pressed again until it is
    // read.
    eventually(
        [&] {
            x_.focus(*window);
            x_.press({XK_Control_L}, XK_Home);
            x_.press({XK_Control_L}, XK_Right);
            x_.press({XK_Control_L, XK_Shift_L}, XK_Right);
            traced = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
            return text(traced) == QStringLiteral("the") && traced.outcome.source().sourceURL.has_value();
        },
        kReadLimit);
    EXPECT_EQ(text(traced), QStringLiteral("the"));
    const auto& url = traced.outcome.source().sourceURL;
    EXPECT_EQ(url ? url->text() : QString(), QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded));
    // How long a capture waits here, file look-up included, for the record.
    QElapsedTimer timer;
    timer.start();
    const auto again = test::runTask(reader_->readSelectionTraced(source, std::nullopt));
    std::printf("GNOME Text Editor read: %.1f ms\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
    EXPECT_EQ(text(again), QStringLiteral("the"));
}

// vim's GTK build in a terminal owns the primary selection through an X
// window of its own, made by a process the terminal started: the terminal's
// selection all the same.
TEST_F(SelectionApplicationsTest, VimInXtermPrimarySelectionIsTheTerminals)
{
    const QString vim = QStandardPaths::findExecutable(QStringLiteral("vim.gtk3"));
    if (vim.isEmpty()) {
        GTEST_SKIP() << "vim.gtk3 is not installed (scripts/install-deps.sh --tests installs it)";
    }
    const QString file = folder_->filePath(QStringLiteral("vim-notes.txt"));
    const QString readyFile = folder_->filePath(QStringLiteral("vim.ready"));
    {
        QFile notes(file);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("Capture the kumquat grove\n");
    }
    Program terminal(QStringLiteral("xterm"),
                     {QStringLiteral("-geometry"), QStringLiteral("60x6+20+520"), QStringLiteral("-e"), vim,
                      QStringLiteral("-u"), QStringLiteral("NONE"), QStringLiteral("-N"), QStringLiteral("-i"),
                      QStringLiteral("NONE"), QStringLiteral("-c"), QStringLiteral("set clipboard=autoselect"),
                      QStringLiteral("-c"), QStringLiteral("call writefile(['ready'], '%1')").arg(readyFile), file},
                     applicationEnvironment());
    std::optional<Window> window;
    ASSERT_TRUE(eventually(
        [&] {
            window = x_.windowOf(terminal.pid());
            return window && QFile::exists(readyFile);
        },
        kStartLimit))
        << terminal.errors().toStdString();
    x_.focus(*window);
    QTest::qWait(300);
    x_.type(QStringLiteral("wwviw"));

    const RunningApplication source{terminal.pid(), QStringLiteral("XTerm"), QStringLiteral("XTerm"),
                                    static_cast<quint64>(*window)};
    const auto traced = read(source, SelectionPath::primarySelection);
    EXPECT_EQ(text(traced), QStringLiteral("kumquat"));
    EXPECT_EQ(traced.path, SelectionPath::primarySelection);
    const auto owner = X11PrimarySelection::currentOwner();
    ASSERT_TRUE(owner && owner->processIdentifier);
    EXPECT_NE(*owner->processIdentifier, terminal.pid()) << "vim, not the terminal, owns the selection";
    EXPECT_TRUE(processDescendsFrom(*owner->processIdentifier, terminal.pid()));
    x_.press({}, XK_Escape);
}

// The targets the clipboard's owner offers, asked as a clipboard manager
// asks them, while this process goes on serving what it owns.
QStringList clipboardTargets(const X& x)
{
    Display* display = x.get();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "TACKTROVE_TEST_TARGETS", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
                      property, window, CurrentTime);
    XFlush(display);
    QStringList result;
    XEvent event;
    const bool answered = eventually(
        [&] { return XCheckTypedWindowEvent(display, window, SelectionNotify, &event) == True; }, 5s);
    if (answered && event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 4096, True, XA_ATOM, &type, &format, &items, &after,
                               &data)
                == Success
            && data) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < items; ++i) {
                if (char* name = XGetAtomName(display, atoms[i])) {
                    result.append(QString::fromLatin1(name));
                    XFree(name);
                }
            }
            XFree(data);
        }
    }
    XDestroyWindow(display, window);
    XSync(display, False);
    result.sort();
    result.removeDuplicates();
    return result;
}

// What the user had on the clipboard (here an image and a text, offered
// under every type) is there again after a capture that had to send the
// copy key, offered under exactly the targets it was offered under before,
// and after selection-probe did the same and ended.
TEST_F(SelectionApplicationsTest, TheClipboardIsTheSameAfterACopyKeyCapture)
{
    // Off while the application starts: it exposes no tree, only its copy
    // key. It puts the user's clipboard up itself: another program owns it.
    ASSERT_TRUE(flag_->setEnabled(false));
    Program editor(QStringLiteral(TT_SELECTION_QT_APP),
                   QStringList{QStringLiteral("Capture the kumquat grove"), QStringLiteral("12"), QStringLiteral("7"),
                               QStringLiteral("20"), QStringLiteral("150"), QStringLiteral("own-clipboard")},
                   applicationEnvironment());
    const auto window = editor.ready(kStartLimit);
    ASSERT_TRUE(flag_->setEnabled(true));
    ASSERT_TRUE(window) << editor.errors().toStdString();

    QImage image(16, 12, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray png;
    {
        QBuffer device(&png);
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&device, "PNG"));
    }
    const QString words = QStringLiteral("the user's own words");
    const auto fillClipboard = [&] {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        data->setText(words);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    const auto expectClipboard = [&](const char* after, const QStringList& targets) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(data) << after;
        EXPECT_EQ(data->data(QStringLiteral("image/png")), png) << after << ": the image is gone or changed";
        EXPECT_EQ(data->text(), words) << after;
        EXPECT_EQ(clipboardTargets(x_).join(u' ').toStdString(), targets.join(u' ').toStdString())
            << after << ": the clipboard offers other targets than before";
    };
    const RunningApplication source{editor.pid(), QStringLiteral("Qt"), std::nullopt, static_cast<quint64>(*window)};

    ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == words; }, 5s));
    const QStringList editorTargets = clipboardTargets(x_);
    ASSERT_TRUE(editorTargets.contains(QStringLiteral("image/png"))) << editorTargets.join(u' ').toStdString();
    x_.focus(*window);
    QTest::qWait(300);
    QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
    const auto traced = read(source, SelectionPath::copyCommand);
    EXPECT_EQ(text(traced), QStringLiteral("kumquat"));
    EXPECT_EQ(traced.path, SelectionPath::copyCommand);
    expectClipboard("a capture", editorTargets);

    // The same with GTK's way of offering a text (COMPOUND_TEXT and the
    // text/plain variants).
    {
        Program owner(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(TT_SELECTION_APPS_DIR "/gtk_clipboard_owner.py"), words},
                      applicationEnvironment());
        ASSERT_TRUE(owner.started());
        ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == words
                                                && !QGuiApplication::clipboard()->ownsClipboard(); },
                               10s));
        const QStringList gtkTargets = clipboardTargets(x_);
        ASSERT_TRUE(gtkTargets.contains(QStringLiteral("UTF8_STRING"))) << gtkTargets.join(u' ').toStdString();
        x_.focus(*window);
        QTest::qWait(300);
        QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
        const auto again = read(source, SelectionPath::copyCommand);
        EXPECT_EQ(text(again), QStringLiteral("kumquat"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), words);
        EXPECT_EQ(clipboardTargets(x_).join(u' ').toStdString(), gtkTargets.join(u' ').toStdString())
            << "a GTK text: the clipboard offers other targets than before";
    }

    fillClipboard();
    const QStringList ownTargets = clipboardTargets(x_);
    x_.focus(*window);
    QTest::qWait(300);
    QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
    QProcess probe;
    probe.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Read through a pipe, as "selection-probe | grep" reads it.
    probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" --window \"$1\" | cat"),
                                            QStringLiteral(TT_SELECTION_PROBE), QString::number(*window)});
    // The test serves the clipboard it owns while the probe reads it; the
    // pipe ends with the probe, whatever serves the clipboard after it.
    ASSERT_TRUE(eventually([&] { return probe.state() == QProcess::NotRunning; }, 30s))
        << "the probe's output never ended";
    const QString report = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(report.contains(QStringLiteral("text: kumquat"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("found by: copy key"))) << report.toStdString();
    // The probe has ended: whoever serves the clipboard now serves it all.
    QTest::qWait(300);
    expectClipboard("selection-probe", ownTargets);
    EXPECT_TRUE(report.contains(QStringLiteral("clipboard: restored"))) << report.toStdString();

    // Run after run, each probe's helper ends once the next one has taken
    // the clipboard over: one serves it, never a pile of them.
    const auto helpers = [] {
        int alive = 0;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (entry.toInt() > 0 && cmdline.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> arguments = cmdline.readAll().split('\0');
                alive += arguments.size() > 1 && arguments[0] == TT_SELECTION_PROBE
                         && arguments[1] == "--keep-clipboard";
            }
        }
        return alive;
    };
    for (int run = 0; run < 3; ++run) {
        x_.focus(*window);
        QTest::qWait(300);
        QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
        QProcess again;
        again.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        again.start(QStringLiteral(TT_SELECTION_PROBE), {QStringLiteral("--window"), QString::number(*window)});
        ASSERT_TRUE(again.waitForFinished(30000));
        const QString output = QString::fromUtf8(again.readAllStandardOutput());
        EXPECT_TRUE(output.contains(QStringLiteral("clipboard: restored"))) << output.toStdString();
        EXPECT_TRUE(eventually([&] { return helpers() <= 1; }, 10s)) << helpers() << " helpers alive after run " << run;
    }
    // Another program taking the clipboard ends the last helper.
    Program taker(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(TT_SELECTION_APPS_DIR "/gtk_clipboard_owner.py"), QStringLiteral("the test is done")},
                  applicationEnvironment());
    ASSERT_TRUE(taker.started());
    EXPECT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("the test is done"); },
                           10s));
    EXPECT_TRUE(eventually([&] { return helpers() == 0; }, 10s)) << helpers() << " helpers alive";
}

} // namespace
} // namespace tt::platform
