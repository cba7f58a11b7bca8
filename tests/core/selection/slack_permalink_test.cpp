/*
 * Checks how the link to one Slack message is found: in a single attribute value, by searching the
 * accessibility tree for the element that shows the selected text, and by working Slack's own
 * menu. resolveSlackMessageURL joins these steps: it keeps a message link it is given, then tries
 * the tree, and only then uses pointer, keys and clipboard. The fixture's fakes record input and
 * pauses, and gLog holds the log lines, so the tests can compare the exact steps. The menu step
 * must restore the user's clipboard on success and on failure.
 */
#include "core/selection/slack_permalink.h"
#include "support/fake_accessibility.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

// The links differ only in their last digits, so a result shows which element it came from.
const QString kPermalinkA = QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000100");
const QString kPermalinkB = QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000200");
const QString kPermalinkC = QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000300");
const QString kPlain = QString::fromUtf16(kPlainTextType);

// Shared by all tests of the file, so it is cleared whenever a new capture begins.
QStringList gLog;
void recordLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QString::fromUtf8(context.category) == QLatin1String("com.orlin.app.selection")) {
        gLog.append(message);
    }
}

// Gathers the log for as long as it lives. The destructor puts the former handler back, which also
// happens when a test stops early at a failed ASSERT.
struct LogCapture {
    QtMessageHandler previous;
    LogCapture() : previous(qInstallMessageHandler(recordLog)) { gLog.clear(); }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// Lets a missing address be compared with an expected one without dereferencing it.
std::optional<QString> text(const std::optional<Url>& url)
{
    return url ? std::optional<QString>(url->text()) : std::nullopt;
}

TEST(SlackPermalinkTest, PermalinkFromValueKinds)
{
    struct Case {
        const char* name;
        ax::Value value;
        std::optional<QString> expected;
    };
    const std::optional<QString> none;
    // A channel address lacks the message part and is refused. In attributed text only the links
    // count, not the words, and the first usable one wins: example.com is passed over and B is
    // taken before A.
    const Case cases[] = {
        {"url", ax::UrlValue{kPermalinkA}, kPermalinkA},
        {"url of a channel", ax::UrlValue{QStringLiteral("https://acme.slack.com/archives/C1")}, none},
        {"text", QStringLiteral(" ") + kPermalinkA, kPermalinkA},
        {"attributed links",
         ax::AttributedText{QStringLiteral("see"),
                            {QStringLiteral("https://example.com"), ax::UrlValue{kPermalinkB}, kPermalinkA}},
         kPermalinkB},
        {"attributed text link", ax::AttributedText{QStringLiteral("x"), {QStringLiteral("slack://c?message=1")}},
         QStringLiteral("slack://c?message=1")},
        {"attributed without links", ax::AttributedText{kPermalinkA, {}}, none},
        {"list of texts", QStringList{QStringLiteral("nothing"), kPermalinkC}, kPermalinkC},
        {"element", ax::ElementRef(FakeElement::make()), none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(slackPermalink(c.value)), c.expected) << c.name;
    }
}

TEST(SlackPermalinkTest, SubtreeMatchPrefersTheMessageShowingTheText)
{
    const QString needle = QStringLiteral("ship it today");
    // All three messages carry a link, so only the text can decide between them. Moving the match
    // through each place rules out a search that just returns the first or the last link.
    for (int position = 0; position < 3; ++position) {
        auto list = FakeElement::make();
        for (int i = 0; i < 3; ++i) {
            auto message = FakeElement::make();
            message->set(QStringLiteral("AXValue"), i == position ? QStringLiteral("Ship it   today") : QStringLiteral("other"));
            message->set(QStringLiteral("AXLinkHint"), QStringList{i == 0 ? kPermalinkA : i == 1 ? kPermalinkB : kPermalinkC});
            list->addChild(message);
        }
        // Count and set belong to the caller and are passed by reference, so that one search
        // shares them across all its levels. Each new search needs fresh ones.
        int visited = 0;
        std::unordered_set<std::size_t> seen;
        const auto match = slackSubtreeMatch(list, needle, 0, visited, seen);
        const QString expected = position == 0 ? kPermalinkA : position == 1 ? kPermalinkB : kPermalinkC;
        EXPECT_EQ(text(match.resolvedPermalink), expected) << position;
        // Once the link is resolved the result does not report containsSelection, although the
        // text was found.
        EXPECT_FALSE(match.containsSelection);
    }

    // A text element without a permalink next to two that have one: the
    // parent takes the last sibling's permalink.
    auto parent = FakeElement::make();
    parent->addChild(FakeElement::make()->set(QStringLiteral("AXValue"), QStringLiteral("ship it today")));
    parent->addChild(FakeElement::make()->set(QStringLiteral("AXURL"), kPermalinkA));
    parent->addChild(FakeElement::make()->set(QStringLiteral("AXURL"), kPermalinkB));
    int visited = 0;
    std::unordered_set<std::size_t> seen;
    EXPECT_EQ(text(slackSubtreeMatch(parent, needle, 0, visited, seen).resolvedPermalink), kPermalinkB);
    // The parent and its three children: finding the text in the first child does not end the
    // walk, which is how a later sibling's link can be taken.
    EXPECT_EQ(visited, 4);
}

TEST(SlackPermalinkTest, SubtreeMatchBounds)
{
    const QString needle = QStringLiteral("ship it today");
    // A chain of 45 levels with the text and link at the bottom lies too deep.
    auto root = FakeElement::make();
    auto current = root;
    // The root is at depth 0, so the text and link end up at depth 45.
    for (int i = 0; i < 45; ++i) {
        auto next = FakeElement::make();
        current->addChild(next);
        current = next;
    }
    current->set(QStringLiteral("AXValue"), QStringLiteral("ship it today"))->set(QStringLiteral("AXURL"), kPermalinkA);
    int visited = 0;
    std::unordered_set<std::size_t> seen;
    EXPECT_FALSE(slackSubtreeMatch(root, needle, 0, visited, seen).resolvedPermalink);
    // Depths 0 to 40 are visited, which makes 41 elements, and the walk ends there.
    EXPECT_EQ(visited, 41);

    // The visit budget is shared by the whole search.
    visited = 15000;
    seen.clear();
    // The element holds both the text and a link and would match by itself; the count already at
    // 15,000 is what refuses it.
    EXPECT_FALSE(slackSubtreeMatch(current, needle, 0, visited, seen).resolvedPermalink);
    // An element seen before (another handle to it) is not searched again.
    visited = 0;
    seen.clear();
    // The set holds hash values, and another handle to an element has the same hash, so it counts
    // as already searched.
    seen.insert(current->hashValue());
    EXPECT_FALSE(slackSubtreeMatch(current->alias(), needle, 0, visited, seen).resolvedPermalink);
}

TEST(SlackPermalinkTest, MessageURLThroughTheSelectionPoint)
{
    auto app = FakeElement::make();
    auto focused = FakeElement::make();
    app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(focused));
    // The break and the capital differ from the needle below and vanish when both are normalized.
    focused->set(QStringLiteral("AXSelectedText"), QStringLiteral("Ship it\n today"));
    // The callback ignores the range, so its empty payload does not matter; it only has to be
    // present for the bounds to be asked for.
    focused->set(QStringLiteral("AXSelectedTextRange"), ax::OpaqueValue{});
    focused->setParameterized(QStringLiteral("AXBoundsForRange"),
                              [](const ax::Value&) { return ax::Read{ax::Error::success, QRectF(0, 0, 10, 10)}; });
    // The element under the point has no link of its own. Its sibling has, so the search must
    // climb from the hit to the row.
    auto row = FakeElement::make();
    auto hit = FakeElement::make();
    row->addChild(hit);
    row->addChild(FakeElement::make()->set(QStringLiteral("AXURL"), kPermalinkA));
    app->setElementAtPosition([hit](float x, float y) {
        // The middle of the 10 by 10 bounds at the origin.
        EXPECT_FLOAT_EQ(x, 5);
        EXPECT_FLOAT_EQ(y, 5);
        return ax::Read{ax::Error::success, ax::ElementRef(hit)};
    });
    EXPECT_EQ(text(slackMessageURL(app, QStringLiteral("ship it today"))), kPermalinkA);
    EXPECT_DOUBLE_EQ(app->messagingTimeout(), 1.5);

    // Three characters: no search at all.
    auto quiet = FakeElement::make();
    // The length is taken after normalizing: six characters here, but only "a b" remains.
    EXPECT_FALSE(slackMessageURL(quiet, QStringLiteral(" a\n b ")));
    EXPECT_EQ(quiet->readCount(), 0);
}

// services points at the fakes beside it, and process 77 is registered with an empty application
// element that each test fills as it needs. The log capture is a member, so it covers the whole
// test.
struct SlackFixture : ::testing::Test {
    test::FakeAccessibility accessibility;
    test::FakePasteboard pasteboard;
    test::FakeSyntheticInput input;
    test::FakeSleeping sleeper;
    test::SequentialUUIDs uuids;
    SlackServices services{&accessibility, {&pasteboard, &input, &sleeper, &uuids}};
    FakeElement::Ref app = FakeElement::make();
    selection::PasteboardSnapshot original{{{kPlain, QByteArray("user text")}}};
    LogCapture log;

    SlackFixture()
    {
        accessibility.addApplication(77, app);
        pasteboard.items = original;
    }

    // Plays Slack's menu command: the L key replaces what is on the clipboard, marker included,
    // with the given text. Without this handler the key changes nothing.
    void slackCopiesOnL(const QString& link)
    {
        input.onKey = [this, link](qint32, SyntheticKey key, bool) {
            if (key == SyntheticKey::l) {
                pasteboard.clearContents();
                pasteboard.setString(link, kPlain);
            }
        };
    }
};

TEST_F(SlackFixture, ExistingPermalinkIsKept)
{
    const auto existing = Url::parse(kPermalinkA);
    EXPECT_EQ(test::runTask(resolveSlackMessageURL(existing, 77, QStringLiteral("ship it today"), std::nullopt, services)),
              existing);
    // A link that already points to a message is returned before the application's element is even
    // asked for.
    EXPECT_EQ(accessibility.applicationElementRequests(), 0);
}

TEST_F(SlackFixture, TreeSearchFindsAttributedLinkWithoutTouchingAnything)
{
    auto window = FakeElement::make();
    app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
    auto message = FakeElement::make()->set(QStringLiteral("AXValue"), QStringLiteral("ship it today"));
    message->set(QStringLiteral("AXAttributedValue"),
                 ax::AttributedText{QStringLiteral("link"), {ax::UrlValue{kPermalinkB}}});
    window->addChild(message);
    // An address that is not a message link does not stop the search; it is replaced by the one
    // found in the tree.
    EXPECT_EQ(text(test::runTask(resolveSlackMessageURL(Url::parse(QStringLiteral("https://acme.slack.com/client")), 77,
                                                        QStringLiteral("Ship it today"), std::nullopt, services))),
              kPermalinkB);
    // The tree gave the answer, so the menu step was not begun: no input, no change to the
    // clipboard and no log line.
    EXPECT_TRUE(input.events.isEmpty());
    EXPECT_EQ(pasteboard.items, original);
    EXPECT_TRUE(gLog.isEmpty());
}

TEST_F(SlackFixture, CopyLinkRecoversThePermalink)
{
    slackCopiesOnL(kPermalinkC);
    // The application element is empty, so the tree search finds nothing and the given point is
    // used for the click.
    EXPECT_EQ(text(test::runTask(resolveSlackMessageURL(std::nullopt, 77, QStringLiteral("ship it today"),
                                                        QPointF(40, 60), services))),
              kPermalinkC);
    // The order matters: the pointer must be on the message before the right click, and the menu
    // must be open before L is sent.
    EXPECT_EQ(input.events, (QStringList{QStringLiteral("move 40,60"), QStringLiteral("right click 40,60"),
                                         QStringLiteral("key L to 77"), QStringLiteral("move 5,5")}));
    // Three pauses, 120 + 500 + 500 = 1,120 ms in all, spread over the steps.
    ASSERT_EQ(sleeper.sleeps.size(), 3u);
    EXPECT_EQ(sleeper.sleeps[0].count(), 120);
    EXPECT_EQ(sleeper.sleeps[1].count(), 500);
    EXPECT_EQ(sleeper.sleeps[2].count(), 500);
    EXPECT_EQ(pasteboard.items, original);
    EXPECT_EQ(gLog, (QStringList{QStringLiteral("Slack did not expose a permalink; trying its Copy link menu"),
                                 QStringLiteral("Recovered Slack message permalink through Copy link")}));
}

TEST_F(SlackFixture, CopyLinkFailures)
{
    struct Case {
        const char* name;
        std::optional<QString> copied; // nothing: Slack leaves the marker
    };
    const Case cases[] = {
        {"menu without the key", std::nullopt},
        {"channel address", QStringLiteral("https://acme.slack.com/archives/C1")},
        {"plain words", QStringLiteral("hello")},
    };
    for (const Case& c : cases) {
        // A new fake clears the recorded events and also the handler, so the first case really has
        // no answer to the key.
        input = test::FakeSyntheticInput{};
        pasteboard.items = original;
        gLog.clear();
        if (c.copied) {
            slackCopiesOnL(*c.copied);
        }
        EXPECT_FALSE(test::runTask(copySlackMessageLink(77, QStringLiteral("ship it today"), QPointF(1, 2), services)))
            << c.name;
        // Unlike on success, Escape follows L here, so that a menu still open is closed before the
        // pointer is moved again.
        EXPECT_EQ(input.events, (QStringList{QStringLiteral("move 1,2"), QStringLiteral("right click 1,2"),
                                             QStringLiteral("key L to 77"), QStringLiteral("key Escape to 77"),
                                             QStringLiteral("move 5,5")}))
            << c.name;
        EXPECT_EQ(pasteboard.items, original) << c.name;
        EXPECT_EQ(gLog, QStringList{QStringLiteral("Slack Copy link command did not produce a message permalink")})
            << c.name;
    }
}

TEST_F(SlackFixture, CopyLinkTouchesNothingWithoutTextOrGeometry)
{
    // A point is given, so it is the text that refuses: trimmed it has three characters, too few
    // to search for.
    EXPECT_FALSE(test::runTask(copySlackMessageLink(77, QStringLiteral(" a b "), QPointF(1, 2), services)));
    EXPECT_EQ(gLog, QStringList{QStringLiteral("Slack Copy link fallback could not locate the selected message")});
    gLog.clear();
    // Now the text is long enough, but there is no point and the empty application offers no
    // geometry to compute one from.
    EXPECT_FALSE(test::runTask(copySlackMessageLink(77, QStringLiteral("ship it today"), std::nullopt, services)));
    EXPECT_EQ(gLog, QStringList{QStringLiteral("Slack Copy link fallback did not expose selection geometry")});
    // Both refusals come before the first step, so there is no input, no pause and no change to
    // the clipboard.
    EXPECT_TRUE(input.events.isEmpty());
    EXPECT_EQ(pasteboard.items, original);
    EXPECT_TRUE(sleeper.sleeps.empty());
}

TEST_F(SlackFixture, AnchorFromSelectionGeometryOrMatchingElement)
{
    // Geometry of a selection wins.
    auto focused = FakeElement::make();
    app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(focused));
    auto window = FakeElement::make();
    app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
    auto message = FakeElement::make()->set(QStringLiteral("AXValue"), QStringLiteral("ship it today"));
    window->addChild(message);
    // The message is found but has no frame yet, so there is an anchor without a point.
    EXPECT_FALSE(slackSelectionAnchor(app, QStringLiteral("ship it today"))->point);
    message->setFrame(QRectF(100, 100, 50, 20));
    // The middle of the message's frame: 100 + 50 / 2 = 125 and 100 + 20 / 2 = 110.
    EXPECT_EQ(slackSelectionAnchor(app, QStringLiteral("ship it today"))->point, QPointF(125, 110));
    focused->set(QStringLiteral("AXSelectedTextRange"), ax::OpaqueValue{});
    focused->setParameterized(QStringLiteral("AXBoundsForRange"),
                              [](const ax::Value&) { return ax::Read{ax::Error::success, QRectF(0, 0, 20, 20)}; });
    // The selection's bounds now give 10,10, although the message still has its frame.
    EXPECT_EQ(slackSelectionAnchor(app, QStringLiteral("ship it today"))->point, QPointF(10, 10));
    // Where nothing matches there is no anchor at all, unlike a match whose place is unknown.
    EXPECT_FALSE(slackSelectionAnchor(FakeElement::make(), QStringLiteral("ship it today")));

    // With no point given, the anchor is computed for the click.
    slackCopiesOnL(kPermalinkA);
    EXPECT_EQ(text(test::runTask(copySlackMessageLink(77, QStringLiteral("ship it today"), std::nullopt, services))),
              kPermalinkA);
    // value gives an empty text when there are no events, so a missing click fails the comparison
    // instead of reading past the end of the list.
    EXPECT_EQ(input.events.value(0), QStringLiteral("move 10,10"));
}

} // namespace
} // namespace tt::selection
