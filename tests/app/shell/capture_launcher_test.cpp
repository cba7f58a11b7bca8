// The capture entry: which application the selection is read from, when it
// is brought back first, the Slack anchor, and what a press does while a
// capture is already on screen or on its way.
#include "app/shell/capture_launcher.h"
#include "app/shell/slack_anchor_tracker.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tt::shell {
namespace {

using selection::RunningApplication;

// Runs a real CaptureLauncher against fakes passed in through its Services struct, then checks
// what those fakes recorded. EntryFixture holds the shared state: the destination and source
// objects keep a reference to it and forward their calls there, so a test sets answers and reads
// results in one place. A capture finishes on the event loop after the press returns, so a test
// sets its inputs, presses, calls settle() and only then checks. The last test drives
// SlackAnchorTracker directly, with neither fixture nor event loop.
constexpr qint32 kOwnProcess = 4242;

RunningApplication application(qint32 pid, const char* name)
{
    // The third field is derived from the name: "Browser" gives "test.Browser".
    return RunningApplication{pid, QString::fromUtf8(name), QStringLiteral("test.%1").arg(QString::fromUtf8(name))};
}

class FakeFrontmost final : public selection::FrontmostApplication {
public:
    // Empty until a test sets it, which stands for nobody in front.
    std::optional<RunningApplication> front;
    std::optional<RunningApplication> frontmostApplication() const override { return front; }
};

// Keeps the length the launcher asked for but really waits only 1 ms, so a 180 ms pause can be
// checked without slowing the tests.
class RecordingSleeper final : public MonotonicClock {
public:
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds::zero(); }
    std::vector<std::chrono::milliseconds> sleeps;
    // EntryFixture's constructor points this at its own list. sleep() dereferences it unchecked,
    // so it must be set before the first sleep.
    std::vector<std::string>* events = nullptr;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        // Both records are made before the coroutine suspends, so the order in the event list is
        // the order of the requests.
        sleeps.push_back(duration);
        events->push_back("sleep");
        // A real wait, so that the entry is suspended here as in the program.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
};

// The arguments of one readSelection call. An empty from means the launcher named no application
// and left the choice to the reader.
struct Read {
    std::optional<RunningApplication> from;
    std::optional<QPointF> anchor;
};

// The two fakes hold a reference to the fixture, and the fixture creates both. The bodies that
// reach into it therefore stand below its definition, where the type is complete.
struct EntryFixture;

// The fixture plays both sides of a capture, recording what is asked of them.
class FixtureDestination final : public CaptureDestination {
public:
    explicit FixtureDestination(EntryFixture& f) : f_(f) {}
    bool isSignedIn() const override;
    void requireSignIn() override;
    bool isPanelVisible() const override;
    void showPanel(const PreparedCapture& prepared) override;

private:
    EntryFixture& f_;
};

class FixtureSource final : public CaptureSource {
public:
    explicit FixtureSource(EntryFixture& f) : f_(f) {}
    bool activate(qint32 processIdentifier) override;
    QCoro::Task<SelectionOutcome> readSelection(std::optional<RunningApplication> from,
                                                std::optional<QPointF> slackAnchor) override;
    std::optional<QPointF> pointerLocation() const override;
    bool accessGranted() const override;
    bool offersAccessibility(qint32) const override { return false; }
    std::optional<selection::NativeWindowAccess> nativeWindowAccess() const override;

private:
    EntryFixture& f_;
};

// The launcher and the fakes keep pointers and references into this object, so it has to stay
// where it was constructed; each test, or each case of a table, makes its own.
struct EntryFixture {
    FakeFrontmost frontmost;
    RecordingSleeper sleeper;
    std::vector<std::string> events;
    std::vector<Read> reads;
    std::vector<PreparedCapture> shown;
    std::vector<qint32> activated;
    bool signedIn = true;
    bool panelVisible = false;
    int signInRequests = 0;
    std::optional<QPointF> pointer = QPointF(10, 20);
    bool accessGranted = false;
    std::optional<selection::NativeWindowAccess> nativeWindows;
    // What the reader answers; the words "Selected words" when none.
    std::optional<SelectionOutcome> outcome;
    // Declared last so that it is destroyed first, while the clock, the frontmost fake and the
    // record lists it may still use are alive.
    std::unique_ptr<CaptureLauncher> entry;

    EntryFixture()
    {
        sleeper.events = &events;
        CaptureLauncher::Services services;
        services.destination = std::make_shared<FixtureDestination>(*this);
        services.source = std::make_shared<FixtureSource>(*this);
        services.frontmost = &frontmost;
        services.sleeper = &sleeper;
        services.ownProcess = kOwnProcess;
        entry = std::make_unique<CaptureLauncher>(std::move(services));
    }

    // Takes its arguments by value, so the coroutine frame owns them. It never suspends itself;
    // the only real wait in these fakes is in the sleeper.
    QCoro::Task<SelectionOutcome> read(std::optional<RunningApplication> from, std::optional<QPointF> anchor)
    {
        reads.push_back({from, anchor});
        events.push_back("read");
        SourceContext source;
        // The answer names the application that was asked for, so a test can follow it into the
        // draft: from "Browser" gives the source name "Browser", and no application gives
        // "Unknown" without a process identifier.
        source.applicationName = from && from->localizedName ? *from->localizedName : QStringLiteral("Unknown");
        source.processIdentifier = from ? std::optional<qint32>(from->processIdentifier) : std::nullopt;
        // A prepared outcome replaces the whole answer, source included, but the call has already
        // been recorded above.
        if (outcome)
            co_return *outcome;
        co_return SelectionOutcome::success(QStringLiteral("Selected words"), source);
    }

    // The turn a press waits for, then the capture on its way, however slow
    // the machine.
    void settle()
    {
        QTest::qWait(20);
        // Ten seconds is only the upper limit; the wait ends once nothing is being prepared. A
        // timeout marks the test as failed but does not leave it, so the checks after settle()
        // still run.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !entry->isPreparing(); }, 10000));
    }
};

bool FixtureSource::accessGranted() const
{
    return f_.accessGranted;
}

std::optional<selection::NativeWindowAccess> FixtureSource::nativeWindowAccess() const
{
    return f_.nativeWindows;
}

bool FixtureDestination::isSignedIn() const
{
    return f_.signedIn;
}

void FixtureDestination::requireSignIn()
{
    ++f_.signInRequests;
}

bool FixtureDestination::isPanelVisible() const
{
    return f_.panelVisible;
}

void FixtureDestination::showPanel(const PreparedCapture& prepared)
{
    f_.shown.push_back(prepared);
    // From here on the fixture reports the panel as shown, so a test that wants a second capture
    // has to clear this flag first.
    f_.panelVisible = true;
}

// Reports success but leaves frontmost.front unchanged, so the fake desktop still shows the
// application the test put there.
bool FixtureSource::activate(qint32 processIdentifier)
{
    f_.activated.push_back(processIdentifier);
    f_.events.push_back("activate");
    return true;
}

QCoro::Task<SelectionOutcome> FixtureSource::readSelection(std::optional<RunningApplication> from,
                                                           std::optional<QPointF> slackAnchor)
{
    return f_.read(std::move(from), slackAnchor);
}

std::optional<QPointF> FixtureSource::pointerLocation() const
{
    return f_.pointer;
}

TEST(CaptureLauncher, signedOutItAsksForASignInAndReadsNothing)
{
    EntryFixture f;
    f.signedIn = false;
    // An application that could be read is in front, so the missing read comes from the missing
    // sign-in.
    f.frontmost.front = application(10, "Browser");
    f.entry->beginCapture(std::nullopt);
    f.settle();
    EXPECT_EQ(f.signInRequests, 1);
    EXPECT_TRUE(f.reads.empty());
    EXPECT_TRUE(f.shown.empty());
}

TEST(CaptureLauncher, anotherApplicationInFrontIsReadWithoutActivationOrWait)
{
    EntryFixture f;
    f.frontmost.front = application(10, "Browser");
    f.entry->beginCapture(QPointF(3, 4));
    f.settle();
    ASSERT_EQ(f.reads.size(), 1u);
    EXPECT_EQ(f.reads[0].from->processIdentifier, 10);
    EXPECT_EQ(f.reads[0].anchor, QPointF(3, 4));
    EXPECT_TRUE(f.activated.empty());
    // The pause belongs to the path that brings an application back; one already in front needs
    // none.
    EXPECT_TRUE(f.sleeper.sleeps.empty());
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].draft.body, QStringLiteral("Selected words"));
    EXPECT_EQ(f.shown[0].draft.source.applicationName, QStringLiteral("Browser"));
}

TEST(CaptureLauncher, withTackTroveInFrontTheLastOtherApplicationComesBackFirst)
{
    EntryFixture f;
    f.entry->applicationActivated(application(10, "Browser"));
    f.entry->applicationActivated(application(kOwnProcess, "TackTrove"));
    f.frontmost.front = application(kOwnProcess, "TackTrove");
    f.entry->beginCapture(std::nullopt);
    f.settle();
    // One list is shared by the source and the sleeper, so this checks the order across both: the
    // application is asked to come forward, gets its pause, and is read only then.
    EXPECT_EQ(f.events, (std::vector<std::string>{"activate", "sleep", "read"}));
    EXPECT_EQ(f.activated, std::vector<qint32>{10});
    EXPECT_EQ(f.sleeper.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(180)});
    EXPECT_EQ(f.reads.at(0).from->processIdentifier, 10);
}

TEST(CaptureLauncher, withTackTroveInFrontAndNoOtherApplicationYetTheReaderChooses)
{
    EntryFixture f;
    f.frontmost.front = application(kOwnProcess, "TackTrove");
    f.entry->beginCapture(std::nullopt);
    f.settle();
    EXPECT_TRUE(f.activated.empty());
    ASSERT_EQ(f.reads.size(), 1u);
    EXPECT_FALSE(f.reads[0].from.has_value());
}

TEST(CaptureLauncher, aPressWhileThePanelIsShownOnlyBringsItForward)
{
    EntryFixture f;
    f.frontmost.front = application(10, "Browser");
    f.panelVisible = true;
    f.entry->beginCapture(std::nullopt);
    f.settle();
    EXPECT_TRUE(f.reads.empty()) << "no selection is read and no copy key is sent";
    ASSERT_EQ(f.shown.size(), 1u);
    // The panel is handed a default-constructed capture, which carries no new text.
    EXPECT_EQ(f.shown[0], PreparedCapture{});
}

TEST(CaptureLauncher, aSecondPressWhileTheFirstIsReadingIsDropped)
{
    EntryFixture f;
    f.frontmost.front = application(10, "Browser");
    f.entry->applicationActivated(application(10, "Browser"));
    f.frontmost.front = application(kOwnProcess, "TackTrove");
    // The first capture waits for the source to come back; the second press arrives meanwhile.
    f.entry->beginCapture(std::nullopt);
    // Already true when beginCapture returns, before the event loop has run, so a press right
    // behind the first one finds it set.
    EXPECT_TRUE(f.entry->isPreparing());
    f.entry->beginCapture(std::nullopt);
    // On a busy machine the first capture takes more than a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.entry->isPreparing(); }, 10000));
    // Gives a second capture that was queued instead of dropped time to show up before the counts
    // are checked.
    f.settle();
    EXPECT_EQ(f.reads.size(), 1u);
    EXPECT_EQ(f.shown.size(), 1u);
}

TEST(CaptureLauncher, theShortcutPassesTheSlackAnchorElseThePointer)
{
    EntryFixture f;
    f.frontmost.front = application(10, "Slack");
    f.entry->shortcutPressed();
    f.settle();
    ASSERT_EQ(f.reads.size(), 1u);
    EXPECT_EQ(f.reads[0].anchor, QPointF(10, 20)) << "the pointer at the press";

    // The first capture left the panel shown; without this the next press would only bring it
    // forward and there would be no second read.
    f.panelVisible = false;
    f.entry->primaryButton(true, QPointF(100, 100), true);
    f.entry->primaryButton(false, QPointF(110, 100), true);
    // Moved far from the drag, so the expected point cannot be the pointer. The anchor is the
    // middle of the drag: from (100, 100) to (110, 100) gives (105, 100).
    f.pointer = QPointF(500, 500);
    f.entry->shortcutPressed();
    f.settle();
    ASSERT_EQ(f.reads.size(), 2u);
    EXPECT_EQ(f.reads[1].anchor, QPointF(105, 100)) << "the last drag in Slack";
}

TEST(CaptureLauncher, ownWindowsNeverBecomeTheLastOtherApplication)
{
    EntryFixture f;
    f.entry->applicationActivated(application(kOwnProcess, "TackTrove"));
    EXPECT_FALSE(f.entry->lastExternalApplication().has_value());
    f.entry->applicationActivated(std::nullopt);
    f.entry->applicationActivated(application(11, "Editor"));
    // Coming to the front ourselves must not overwrite the stored application, so process 11 is
    // still expected.
    f.entry->applicationActivated(application(kOwnProcess, "TackTrove"));
    EXPECT_EQ(f.entry->lastExternalApplication()->processIdentifier, 11);
}

// On GNOME a native window off the accessibility bus in front is nobody the
// program can name: the empty panel says why instead of a bare "nothing
// selected". On X11 nobody in front is just that.
TEST(CaptureLauncher, anEmptyCaptureWithNobodyNamedInFrontSaysWhyWhereTheDesktopDoesNotTell)
{
    struct Case {
        const char* name;
        std::optional<selection::NativeWindowAccess> nativeWindows;
        CapturePreparationNotice notice;
    };
    const Case cases[] = {
        {"GNOME", selection::NativeWindowAccess{false, false}, CapturePreparationNotice::frontmostUntold},
        {"sway", selection::NativeWindowAccess{true, true}, CapturePreparationNotice::noSelection},
        {"X11", std::nullopt, CapturePreparationNotice::noSelection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because showing the panel changes the state the next press
        // would see.
        EntryFixture f;
        // The same in all cases, so the expected notice depends on nativeWindows alone.
        f.accessGranted = true;
        f.nativeWindows = c.nativeWindows;
        f.outcome = SelectionOutcome::unavailable(SelectionFailureReason::noSelection, SourceContext::unknown());
        f.entry->beginCapture(std::nullopt);
        f.settle();
        ASSERT_EQ(f.shown.size(), 1u);
        EXPECT_EQ(f.shown.front().notice, c.notice);
    }
}

TEST(SlackAnchorTracker, dragsOfThreePointsOrMoreSetTheAnchorShorterClicksClearIt)
{
    struct Step {
        bool pressed;
        std::optional<QPointF> point;
        bool slack;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<QPointF> anchor;
    };
    // An anchor is the midpoint of press and release. A drag of exactly 3 points counts and gives
    // (1.5, 0), while one of 2.9 removes the (5, 0) left by the drag before it. A release outside
    // Slack leaves that (5, 0) untouched.
    const Case cases[] = {
        {"exactly three points", {{true, QPointF(0, 0), true}, {false, QPointF(3, 0), true}}, QPointF(1.5, 0)},
        {"diagonal drag", {{true, QPointF(0, 0), true}, {false, QPointF(4, 4), true}}, QPointF(2, 2)},
        {"2.9 points clears",
         {{true, QPointF(0, 0), true}, {false, QPointF(10, 0), true}, {true, QPointF(0, 0), true}, {false, QPointF(2.9, 0), true}},
         std::nullopt},
        {"release outside Slack keeps the anchor",
         {{true, QPointF(0, 0), true}, {false, QPointF(10, 0), true}, {true, QPointF(50, 50), true}, {false, QPointF(90, 50), false}},
         QPointF(5, 0)},
        {"press outside Slack starts nothing", {{true, QPointF(0, 0), false}, {false, QPointF(10, 0), true}}, std::nullopt},
        {"no pointer position is ignored", {{true, QPointF(0, 0), true}, {false, std::nullopt, true}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The tracker remembers the press and the last anchor between calls, so each case starts
        // with a new one.
        SlackAnchorTracker tracker;
        for (const Step& step : c.steps)
            tracker.track(step.pressed, step.point, step.slack);
        EXPECT_EQ(tracker.anchor(), c.anchor) << c.name;
    }
}

} // namespace
} // namespace tt::shell
