/*
 * Checks the two ways to get at selected text: reading it from accessibility elements, and having
 * the application copy it. For the first, fake elements are linked into small trees and the tests
 * see which candidate wins. For the second, a copy saves the clipboard, puts a marker on it, sends
 * the copy key, pauses, and takes the text only if the marker has gone. Whatever the outcome, the
 * user's clipboard must end as it began, so overlapping copies have to take turns.
 */
#include "core/selection/selected_text.h"
#include "support/fake_accessibility.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

const QString kSelected = QStringLiteral("AXSelectedText");
const QString kPlain = QString::fromUtf16(kPlainTextType);
// The type under which a copy stores its marker; tests read it back from the fake clipboard.
const QString kMarker = QString::fromUtf16(kCaptureMarkerType);

TEST(SelectedTextTest, NormalizedCapturedSelection)
{
    EXPECT_EQ(normalizedCapturedSelection(QStringLiteral("  hi there \n")), QStringLiteral("hi there"));
    // Whitespace alone counts as no selection, not as an empty text.
    EXPECT_FALSE(normalizedCapturedSelection(QStringLiteral(" \n\t ")));
}

TEST(SelectedTextTest, BlankSelectionFallsBackToMarkerRangeThenNextCandidate)
{
    auto app = FakeElement::make();
    auto parent = FakeElement::make();
    auto focused = FakeElement::make()->set(kSelected, QStringLiteral("  \n "));
    parent->addChild(focused);
    focused->set(QStringLiteral("AXSelectedTextMarkerRange"), ax::OpaqueValue{QVariant(3)});
    // The callback answers only for payload 3, so text arrives only if the marker range read from
    // the element is passed on unchanged. Its outer spaces are trimmed like those of any other
    // selection.
    focused->setParameterized(QStringLiteral("AXStringForTextMarkerRange"), [](const ax::Value& range) {
        const auto* opaque = std::get_if<ax::OpaqueValue>(&range);
        if (opaque && opaque->payload.toInt() == 3) {
            return ax::Read{ax::Error::success, ax::AttributedText{QStringLiteral(" from marker "), {}}};
        }
        return ax::Read{ax::Error::failure, {}};
    });
    EXPECT_EQ(exposedSelectedText(focused), QStringLiteral("from marker"));
    EXPECT_EQ(selectedText(app, focused), QStringLiteral("from marker"));

    // Without the marker range the parent's selection is used.
    focused->fail(QStringLiteral("AXSelectedTextMarkerRange"), ax::Error::cannotComplete);
    parent->set(kSelected, QStringLiteral("parent text"));
    EXPECT_EQ(selectedText(app, focused), QStringLiteral("parent text"));
}

TEST(SelectedTextTest, CandidatesInOrderThenWebAreas)
{
    auto app = FakeElement::make();
    auto focused = FakeElement::make();
    auto window = FakeElement::make();
    auto main = FakeElement::make();
    app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
    app->set(QStringLiteral("AXMainWindow"), ax::ElementRef(main));
    EXPECT_FALSE(selectedText(app, focused));

    // The sources are filled from the weakest to the strongest, and each new one must beat those
    // set before it. This fixes the order: focused window, main window, application.
    app->set(kSelected, QStringLiteral("app"));
    EXPECT_EQ(selectedText(app, focused), QStringLiteral("app"));
    main->set(kSelected, QStringLiteral("main"));
    EXPECT_EQ(selectedText(app, focused), QStringLiteral("main"));
    window->set(kSelected, QStringLiteral("window"));
    EXPECT_EQ(selectedText(app, focused), QStringLiteral("window"));

    // A page selection exposed only by a web area inside the window.
    auto app2 = FakeElement::make();
    auto window2 = FakeElement::make();
    auto group = FakeElement::make();
    auto area = FakeElement::make()->setRole(QStringLiteral("AXWebArea"))->set(kSelected, QStringLiteral(" page "));
    window2->addChild(group);
    group->addChild(area);
    app2->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window2));
    // The focused element is new and has no parent, so the text can only come from the search
    // below the window.
    EXPECT_EQ(selectedText(app2, FakeElement::make()), QStringLiteral("page"));
}

// services points at the fakes beside it. Tests steer a copy by changing these members, and
// assigning a new fake to one of them leaves the pointer good.
struct CopyFixture : ::testing::Test {
    test::FakePasteboard pasteboard;
    test::FakeSyntheticInput input;
    test::FakeSleeping sleeper;
    test::SequentialUUIDs uuids;
    ClipboardCommandServices services{&pasteboard, &input, &sleeper, &uuids};
    // Two items, one of them with two types and one with binary data, so a restore must bring back
    // the grouping and the raw bytes as well as the text. The explicit size is that of the four
    // bytes.
    selection::PasteboardSnapshot original{
        {{kPlain, QByteArray("user text")}, {QStringLiteral("text/html"), QByteArray("<b>user</b>")}},
        {{QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}},
    };

    // Plays an application that does copy: clearing first removes the marker, which is the sign
    // that a copy took place, and then the text is set.
    void copyOnKey(const QString& text)
    {
        input.onKey = [this, text](qint32, SyntheticKey key, bool command) {
            if (key == SyntheticKey::c && command) {
                pasteboard.clearContents();
                pasteboard.setString(text, kPlain);
            }
        };
    }
};

TEST_F(CopyFixture, CopiedTextIsReturnedAndClipboardRestored)
{
    pasteboard.items = original;
    // A type whose data cannot be read must not keep the readable items from being saved and
    // restored.
    pasteboard.unreadableTypes = {{QStringLiteral("application/x-promise")}};
    std::optional<QString> markerSeen;
    // The handler runs when the key arrives, while the marker is still on the clipboard, so this
    // is the moment to look at it.
    input.onKey = [&](qint32, SyntheticKey, bool) {
        markerSeen = pasteboard.string(kMarker);
        EXPECT_EQ(pasteboard.items.size(), 1u); // only the marker
        pasteboard.clearContents();
        pasteboard.setString(QStringLiteral(" hello "), kPlain);
    };
    EXPECT_EQ(test::runTask(copySelectedText(42, services)), QStringLiteral("hello"));
    EXPECT_EQ(markerSeen, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(input.events, QStringList{QStringLiteral("key Command-C to 42")});
    // No modifier is held, so there are no waits before the key and the 180 ms pause is the only
    // sleep.
    ASSERT_EQ(sleeper.sleeps.size(), 1u);
    EXPECT_EQ(sleeper.sleeps[0], std::chrono::milliseconds(180));
    EXPECT_EQ(pasteboard.items, original);
}

TEST_F(CopyFixture, NothingCopiedInEveryOtherCase)
{
    struct Case {
        const char* name;
        std::function<void(CopyFixture&)> arrange;
    };
    const Case cases[] = {
        {"application ignores the key", [](CopyFixture&) {}},
        {"copies blank text", [](CopyFixture& f) { f.copyOnKey(QStringLiteral("  \n ")); }},
        {"adds text but leaves the marker",
         [](CopyFixture& f) {
             // Without the clear the marker stays, and the new text is then not taken for a copy.
             f.input.onKey = [&f](qint32, SyntheticKey, bool) {
                 f.pasteboard.setString(QStringLiteral("text"), kPlain);
             };
         }},
        {"events cannot be made", [](CopyFixture& f) { f.input.canCreateEvents = false; }},
    };
    for (const Case& c : cases) {
        pasteboard.items = original;
        // A new fake drops the handler and the flags of the case before.
        input = test::FakeSyntheticInput{};
        c.arrange(*this);
        EXPECT_FALSE(test::runTask(copySelectedText(7, services))) << c.name;
        EXPECT_EQ(pasteboard.items, original) << c.name;
    }
}

TEST_F(CopyFixture, EmptyClipboardStaysEmpty)
{
    copyOnKey(QStringLiteral("copied"));
    EXPECT_EQ(test::runTask(copySelectedText(7, services)), QStringLiteral("copied"));
    EXPECT_TRUE(pasteboard.items.empty());
    // The key handler has set text by now, yet writes is still 0: with nothing saved, the
    // clipboard is left cleared and no items are written back.
    EXPECT_EQ(pasteboard.writes, 0);
}

// Two overlapping copies must not restore each other's marker over the
// user's clipboard.
TEST_F(CopyFixture, OverlappingCopiesKeepTheUsersClipboard)
{
    pasteboard.items = original;
    copyOnKey(QStringLiteral("copied"));
    test::Gate gate;
    sleeper.gate = &gate;
    auto first = copySelectedText(1, services);
    auto second = copySelectedText(2, services);
    // The closed gate holds the first copy in its pause. The second must not have sent its key
    // yet, or it would have saved the first one's marker or text as the user's clipboard.
    EXPECT_EQ(input.events.size(), 1);
    gate.open();
    EXPECT_EQ(test::runTask(std::move(first)), QStringLiteral("copied"));
    EXPECT_EQ(test::runTask(std::move(second)), QStringLiteral("copied"));
    EXPECT_EQ(input.events.size(), 2);
    EXPECT_EQ(pasteboard.items, original);
}

// Where the copy key would not copy, nothing is typed and the user's
// clipboard is never touched (not even cleared and put back: on X11 that
// would take it from its owner).
TEST_F(CopyFixture, WhereControlCIsNoCopyTheClipboardIsNeverTouched)
{
    pasteboard.items = original;
    input.copyKeyCopies = false;
    // The handler is set all the same, so a key sent by mistake would change the clipboard and be
    // noticed.
    copyOnKey(QStringLiteral("copied"));
    EXPECT_FALSE(test::runTask(copySelectedText(7, services)));
    EXPECT_TRUE(input.events.isEmpty());
    EXPECT_EQ(pasteboard.items, original);
    EXPECT_EQ(pasteboard.writes, 0);
}

// The shortcut's modifiers may still be down when the capture starts: the
// key waits until they are let go, with the clipboard untouched meanwhile,
// and is not sent at all when they stay down.
TEST_F(CopyFixture, TheCopyKeyWaitsUntilTheModifiersAreLetGo)
{
    // heldChecks is how many checks find a modifier down. Each of them costs one wait and the
    // check that finds them released costs none, so 20 gives 20 waits and 0 gives none. The 1000
    // outlasts kModifierReleaseChecks, where the waiting ends without a key.
    struct Case {
        const char* name;
        int heldChecks;
        std::optional<QString> copied;
        std::size_t modifierWaits;
    };
    const Case cases[] = {
        {"let go at once", 0, QStringLiteral("copied"), 0},
        {"let go after 300 ms", 20, QStringLiteral("copied"), 20},
        {"held on", 1000, std::nullopt, static_cast<std::size_t>(kModifierReleaseChecks)},
    };
    for (const Case& c : cases) {
        pasteboard.items = original;
        pasteboard.writes = 0;
        input = test::FakeSyntheticInput{};
        sleeper.sleeps.clear();
        copyOnKey(QStringLiteral("copied"));
        input.modifierChecksHeld = c.heldChecks;
        bool touchedWhileHeld = false;
        sleeper.onSleep = [&](std::chrono::milliseconds duration) {
            // Only the waits for the modifiers are examined. In the pause after the key, the
            // clipboard rightly holds the marker or the copied text.
            if (duration == kModifierReleasePoll && (pasteboard.writes > 0 || pasteboard.items != original)) {
                touchedWhileHeld = true;
            }
        };
        EXPECT_EQ(test::runTask(copySelectedText(7, services)), c.copied) << c.name;
        // The pause after the key is in the same list, so the waits are picked out by their
        // length.
        const auto waits = std::count(sleeper.sleeps.begin(), sleeper.sleeps.end(), kModifierReleasePoll);
        EXPECT_EQ(static_cast<std::size_t>(waits), c.modifierWaits) << c.name;
        EXPECT_FALSE(touchedWhileHeld) << c.name;
        EXPECT_EQ(input.events.size(), c.copied ? 1 : 0) << c.name;
        EXPECT_EQ(pasteboard.items, original) << c.name;
        // After a sent key the restore may write, so zero writes is required only where the copy
        // was given up.
        if (!c.copied) {
            EXPECT_EQ(pasteboard.writes, 0) << c.name;
        }
        // The callback refers to touchedWhileHeld, which ends with this pass of the loop, so it is
        // removed first.
        sleeper.onSleep = nullptr;
    }
}

} // namespace
} // namespace tt::selection
