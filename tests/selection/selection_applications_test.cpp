// The selection reader against real applications under the test session's
// X server and accessibility registry: a GTK text view, a Qt line edit,
// xterm and Chromium, each started here. A terminal whose program traps the
// interrupt signal watches every case: no case may type Control-C into it.
#include "platform/accessibility/a11y_bus_status.h"
#include "platform/common/terminal_process.h"
#include "platform/platform_selection_reader.h"
#include "platform/x11/x11_desktop_platform.h"
#include "platform/x11/xtest_synthetic_input.h"
#include "support/run_task.h"

#include <QApplication>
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
#include <memory>

namespace tt::platform {
namespace {

using namespace std::chrono_literals;
using selection::RunningApplication;

// An upper bound, not a delay: the waits end as soon as their condition holds, so a larger value
// costs time only in a failing run.
constexpr auto kStartLimit = 20s;
// Chromium may take long to start on a busy machine.
constexpr auto kBrowserStartLimit = 90s;
// Bounds the repeated reads in read(). It is checked between two reads, so it does not cut short a
// read that is already running.
constexpr auto kReadLimit = 15s;

// Polls until the condition holds or the limit has passed. The condition runs at least once, and
// the clock is looked at only after it said no, so a slow condition that finally holds still
// counts as success. Callers rely on this to fill variables they capture.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        // This process must keep serving its own events while it waits: QProcess output arrives
        // through them, and so do other clients' requests for the primary selection the test owns.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(20);
    }
    return true;
}

// Closes the connection when its unique_ptr goes. A unique_ptr does not call its deleter on null,
// so a display that could not be opened never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// A connection to the X server of its own, apart from Qt's, that plays the person at the desk and
// the missing window manager: it finds windows, hands out the focus and fakes pointer and key
// events. Requests that change something end in XSync, so the server has handled them before the
// caller goes on.
class X {
public:
    // Null makes Xlib take the display from DISPLAY. The pointer stays null if that fails, and the
    // other methods need an open display; SetUp skips before it uses one when there is no
    // application object.
    X() : display_(XOpenDisplay(nullptr)) {}
    Display* get() const { return display_.get(); }

    // The viewable top-level window whose _NET_WM_PID is the process.
    std::optional<Window> windowOf(qint64 pid) const
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Lists the root's direct children. That finds application windows as long as no window
        // manager has wrapped them in frames of its own.
        if (!XQueryTree(get(), DefaultRootWindow(get()), &root, &parent, &children, &count)) {
            return std::nullopt;
        }
        std::optional<Window> found;
        const Atom pidAtom = XInternAtom(get(), "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            // Toolkits also create windows they never map, which may carry the same process id;
            // focusing one of those would be an X error, so they are passed over.
            if (!XGetWindowAttributes(get(), children[i], &attributes) || attributes.map_state != IsViewable) {
                continue;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Offset 0 and length 1 count in 32-bit units: one CARDINAL is asked for. A window
            // without the property still yields Success, with no items.
            if (XGetWindowProperty(get(), children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data)
                    == Success
                && data) {
                // Xlib hands out 32-bit property items as an array of long, even where long has 64
                // bits, hence the cast to unsigned long and not to a 32-bit type.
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

    // Reads at most 1024 units of 32 bits, so 4096 bytes of title. The result is empty when the
    // property is absent or not of type UTF8_STRING.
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
            // The property's items are single bytes here, so the item count is the length in bytes
            // that fromUtf8 needs.
            result = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
            XFree(data);
        }
        return result;
    }

    // What a click on the window (or a window manager) would do.
    void focus(Window window) const
    {
        // The window must be viewable, or the server answers with an error; windowOf() returns no
        // other kind. If the window later goes away, the focus falls back to the pointer's root.
        XSetInputFocus(get(), window, RevertToPointerRoot, CurrentTime);
        XSync(get(), False);
    }

    // The server's own default, as without a window manager.
    void focusFollowsPointer() const { focus(PointerRoot); }

    // Coordinates are those of the root window, and -1 stands for the screen the pointer is on.
    void move(int x, int y) const
    {
        XTestFakeMotionEvent(get(), -1, x, y, CurrentTime);
        XSync(get(), False);
    }

    // The clicks follow each other after about 60 ms, close enough for applications to count them
    // together: two select a word, three a line.
    void click(int x, int y, int times) const
    {
        move(x, y);
        // Gives the application time to notice the pointer's arrival before the button goes down.
        QTest::qWait(100);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(get(), Button1, True, CurrentTime);
            XTestFakeButtonEvent(get(), Button1, False, CurrentTime);
            XSync(get(), False);
            QTest::qWait(60);
        }
    }

    // Control-C, typed as a person would: into whatever has the focus.
    void typeControlC() const
    {
        // XTest takes key codes, which depend on the keyboard layout, so both are looked up from
        // their symbols.
        const KeyCode control = XKeysymToKeycode(get(), XK_Control_L);
        const KeyCode c = XKeysymToKeycode(get(), XK_c);
        XTestFakeKeyEvent(get(), control, True, CurrentTime);
        // Control goes down before C and up after it. In another order the terminal would get a
        // plain letter, and a Control left down would alter whatever is typed or clicked next.
        XTestFakeKeyEvent(get(), c, True, CurrentTime);
        XTestFakeKeyEvent(get(), c, False, CurrentTime);
        XTestFakeKeyEvent(get(), control, False, CurrentTime);
        XSync(get(), False);
    }

private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

// A program started for one test and ended with it.
class Program {
public:
    // The settings must be in place before start(), which returns without waiting for the program;
    // started() or ready() does the waiting.
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        // Keeps toolkit warnings out of the standard output, where ready() looks for its line, and
        // leaves them for errors().
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Program()
    {
        // Killed at once, with no chance to ask or save anything, then waited for, so that its
        // window and its hold on the selection do not reach into the next case.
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
                // Takes whole lines only, so a number that is half written is not parsed. From
                // "ready 4194316", mid(6) drops the word and its space and leaves 4194316.
                while (process_.canReadLine()) {
                    const QByteArray line = process_.readLine().trimmed();
                    if (line.startsWith("ready ")) {
                        window = static_cast<Window>(line.mid(6).toULongLong());
                    }
                }
                // A program that has ended will not become ready: the wait stops at once and
                // returns nothing instead of using up the limit. Output is read before the state
                // is looked at.
                return window.has_value() || process_.state() == QProcess::NotRunning;
            },
            limit);
        return window;
    }

    // Empties the buffer: a second call returns only what was written since the first.
    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QProcess process_;
};

// Applications see the desktop as a user's would: no toolkit switches of the
// test session's own.
QProcessEnvironment applicationEnvironment()
{
    // Starts from this process's own environment, so the programs find the same display and
    // session bus; just the switches below are taken out.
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
    // The name forms the two file names in the folder, so terminals that share a folder need
    // different names. An empty window class leaves xterm its own.
    TrappingTerminal(const QTemporaryDir& folder, const QString& name, const QString& windowClass, int x, int y)
        : interrupts_(folder.filePath(name + QStringLiteral(".interrupts"))),
          readyFile_(folder.filePath(name + QStringLiteral(".ready")))
    {
        // The ready file is touched last, so its existence means that the trap is set and the text
        // printed. The loop keeps the shell alive, and its short sleeps matter because a shell
        // runs a trap only once the command in the foreground has ended.
        const QString script = QStringLiteral("trap 'echo INT >> \"%1\"' INT; printf 'alpha bravo charlie\\n'; "
                                              "touch \"%2\"; while :; do sleep 1; done")
                                   .arg(interrupts_, readyFile_);
        // For x 20 and y 300 this gives 50x4+20+300: 50 columns by 4 rows, with the corner at that
        // point. firstLine() counts on the window really being there.
        QStringList arguments{QStringLiteral("-geometry"), QStringLiteral("50x4+%1+%2").arg(x).arg(y)};
        if (!windowClass.isEmpty()) {
            arguments << QStringLiteral("-name") << windowClass << QStringLiteral("-class") << windowClass;
        }
        // Must come last, because xterm takes everything after -e as the command to run.
        arguments << QStringLiteral("-e") << QStringLiteral("sh") << QStringLiteral("-c") << script;
        program_ = std::make_unique<Program>(QStringLiteral("xterm"), arguments, applicationEnvironment());
        position_ = QPoint(x, y);
    }

    // Needs both the viewable window and the shell's ready file, as either may come first.
    // window() and application() dereference what is stored here, so call them only after this
    // returned true.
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

    // The file exists only once a signal was trapped, so an empty string means no interrupt so
    // far.
    QString interrupts() const
    {
        QFile file(interrupts_);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The trap appends and so creates the file anew at the next interrupt; removing it while the
    // terminal runs is fine.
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

// The folder, the accessibility switch and the sentinel terminal are shared by the whole suite;
// the reader is made anew for each case. SetUp turns whatever the suite could not prepare into a
// skip, and TearDown checks after each case that ran that the sentinel was not interrupted.
class SelectionApplicationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qApp) {
            return;
        }
        folder_ = std::make_unique<QTemporaryDir>();
        flag_ = std::make_unique<A11yBusStatus>();
        // Stays without a value when the switch cannot be read. That tells SetUp to skip, and
        // tells the suite's end that there is nothing to put back.
        flagBefore_ = flag_->isEnabled();
        // What granting selection access does: the desktop's switch goes on.
        if (flagBefore_) {
            flag_->setEnabled(true);
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) {
            sentinel_ = std::make_unique<TrappingTerminal>(*folder_, QStringLiteral("sentinel"), QString(), 700, 650);
            // A sentinel that did not come up is dropped, so the later code has one thing to test:
            // whether the pointer is set.
            if (!sentinel_->waitUntilShown(X())) {
                sentinel_.reset();
            }
        }
    }

    static void TearDownTestSuite()
    {
        // The terminal goes before the folder, since its shell writes there. The switch gets its
        // earlier value back while flag_ still exists.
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
        // Made after the checks above: a reader that is still null is how TearDown knows that the
        // case was skipped.
        reader_ = std::make_unique<PlatformSelectionReader>(desktop_);
        // The pointer rests on the sentinel, so that a key typed under the
        // server's default focus would land in it.
        x_.move(sentinel_->firstLine().x(), sentinel_->firstLine().y());
        x_.focusFollowsPointer();
        // Nobody's selection from an earlier case.
        QGuiApplication::clipboard()->setText(QStringLiteral("the test's own selection"), QClipboard::Selection);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skip in SetUp too, and then nothing was arranged that
        // needs checking or undoing.
        if (!reader_) {
            return;
        }
        if (sentinel_) {
            EXPECT_EQ(sentinel_->interrupts(), QString()) << "a key interrupted the sentinel terminal";
            // Without this, one interrupt would also fail the cases that follow.
            sentinel_->forgetInterrupts();
        }
        x_.focusFollowsPointer();
    }

    // Reads as a capture does, again while an application that just started
    // is still joining the accessibility registry.
    TracedSelection read(const RunningApplication& application, SelectionPath until = SelectionPath::none)
    {
        // A placeholder, as the type needs some outcome; the first round of the wait below
        // replaces it.
        TracedSelection result{SelectionOutcome::unavailable(SelectionFailureReason::unsupported, {})};
        eventually(
            [&] {
                result = test::runTask(reader_->readSelectionTraced(application, std::nullopt));
                // With no path named, a single read is enough. Otherwise it reads again until that
                // path delivers, and after the limit returns the last result whatever its path, so
                // callers still check the path themselves.
                return until == SelectionPath::none || result.path == until;
            },
            kReadLimit);
        return result;
    }

    // Gives an empty string for a failed read, so a comparison with the expected text fails with a
    // message instead of dereferencing null.
    static QString text(const TracedSelection& traced)
    {
        const auto* success = traced.outcome.asSuccess();
        return success ? success->text : QString();
    }

    X x_;
    // Declared before reader_, which is built from it, so that it is destroyed after the reader.
    X11DesktopPlatform desktop_{DesktopSession{}};
    std::unique_ptr<PlatformSelectionReader> reader_;
    static inline std::unique_ptr<QTemporaryDir> folder_;
    static inline std::unique_ptr<A11yBusStatus> flag_;
    static inline std::optional<bool> flagBefore_;
    static inline std::unique_ptr<TrappingTerminal> sentinel_;
};

// In "Capture the kumquat grove" the word takes characters 12 to 18, so 12 and 19 mark its start
// and the position just past its end.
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

// Qt reads the desktop's switch when it starts: an application started while
// it is off exposes nothing, one started after access was granted does.
TEST_F(SelectionApplicationsTest, QtLineEditExposesItsTreeOnceTheDesktopSwitchIsOn)
{
    // The switch is set before the process starts, since a later change would come too late for
    // it. The y value keeps the two windows from covering each other.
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
    // Time to join the registry if it were going to; without it the check below could pass merely
    // because the read came too early.
    QTest::qWait(500);
    const auto unseen = read({before->pid(), QStringLiteral("Qt"), std::nullopt, *beforeWindow});
    // Only this one path is ruled out: the text may still arrive another way, such as the primary
    // selection.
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

// The click puts the line into xterm's primary selection in place of the text SetUp left there,
// and the repeated reads allow for the moment this takes. The terminal must also come through the
// read without an interrupt.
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
    // The shell may finish its sleep before it runs the trap, so the record can lag behind the
    // key. Without this proof, the empty records expected below would mean nothing.
    ASSERT_TRUE(eventually([&] { return known.interrupts().contains(QStringLiteral("INT")); }, 5s));
    known.forgetInterrupts();

    // Made once and used for all the verdicts below.
    const TerminalProcessCheck processes;
    // One arrangement of focus and pointer, the application the read is asked for, the terminal
    // that must stay untouched, and the verdict expected of the key check.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RunningApplication source;
        const TrappingTerminal* target;
        KeyTarget verdict;
    };
    // Built after both terminals are shown, because application() needs their windows. In the last
    // case the source is the sentinel's process while another terminal has the focus, so the two
    // process ids differ.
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
        // Asks for the verdict directly, under the same focus as the read that follows, so a
        // failure shows whether the judgement or the reader went wrong.
        EXPECT_EQ(judgeKeyTarget(x_.get(), c.source.processIdentifier, processes), c.verdict) << c.name;
        const auto traced = read(c.source);
        EXPECT_EQ(traced.path, SelectionPath::none) << c.name;
        EXPECT_FALSE(traced.outcome.asSuccess()) << c.name;
        // A key typed by mistake needs time to get through the server, xterm and the shell's trap;
        // an immediate check could miss it.
        QTest::qWait(300);
        EXPECT_EQ(c.target->interrupts(), QString()) << c.name;
    }
}

// Chromium shows its page's tree when it runs with its accessibility on. As
// most people run it, only its windows join the registry: the text then
// comes from the primary selection, and the page's address from the window.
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
<script>
function tell() {
  const r = document.getElementById('w').getBoundingClientRect();
  const x = window.screenX + (window.outerWidth - window.innerWidth) / 2 + r.left + r.width / 2;
  const y = window.screenY + (window.outerHeight - window.innerHeight) + r.top + r.height / 2;
  document.title = 'ready ' + Math.round(x) + ' ' + Math.round(y);
}
window.addEventListener('load', () => setTimeout(tell, 300));
</script></body></html>)");
    }
    // Kept as the browser is given it, for comparison with the address the reader reports.
    const QString address = QUrl::fromLocalFile(page).toString();

    struct Case {
        const char* name;
        QStringList flags;
        SelectionPath path;
    };
    const Case cases[] = {
        {"with its accessibility on", {QStringLiteral("--force-renderer-accessibility")}, SelectionPath::accessibility},
        {"as most people run it", {}, SelectionPath::primarySelection},
    };
    // Gives the runs separate profiles, profile0 and profile1. With a shared one, Chromium may
    // pass the page to an instance already running, and the new process and its flags would go
    // unused.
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
        // Lives for one round of the loop, so this browser is gone before the next one starts at
        // the same place.
        Program browser(chromium, arguments, applicationEnvironment());
        ASSERT_TRUE(browser.started()) << c.name;
        std::optional<Window> window;
        QString title;
        // The window comes before the page has loaded, so both are looked up again each round
        // until the script has set its title.
        const bool shown = eventually(
            [&] {
                window = x_.windowOf(browser.pid());
                title = window ? x_.title(*window) : QString();
                return title.startsWith(QStringLiteral("ready "));
            },
            kBrowserStartLimit);
        // No window at all is put down to the machine and skips the test; a window whose page
        // never reported is a failure.
        if (!shown && !window) {
            GTEST_SKIP() << "chromium did not open a window within " << kBrowserStartLimit.count() << " s: "
                         << browser.errors().left(2000).toStdString();
        }
        ASSERT_TRUE(shown) << c.name << ": the page did not load; title " << title.toStdString();
        // A title such as "ready 210 140 - Chromium" splits into "ready", "210", "140" and the
        // rest, so the fields 1 and 2 are the word's centre on the screen.
        const QStringList where = title.split(u' ');
        x_.focus(*window);
        // A double click selects the word, as a person would.
        x_.click(where[1].toInt(), where[2].toInt(), 2);

        const auto traced = read({browser.pid(), QStringLiteral("Chromium"), QStringLiteral("org.chromium.Chromium"),
                                  static_cast<quint64>(*window)},
                                 c.path);
        EXPECT_EQ(text(traced), QStringLiteral("kumquat")) << c.name;
        EXPECT_EQ(traced.path, c.path) << c.name;
        const auto& url = traced.outcome.source().sourceURL;
        // A missing address becomes an empty string, which differs from the page's and so fails
        // the check without dereferencing nothing.
        EXPECT_EQ(url ? url->text() : QString(), address) << c.name;
    }
}

} // namespace
} // namespace tt::platform
