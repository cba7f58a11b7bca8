/*
 * Runs the scanner over fake accessibility trees and checks what one pass reads, finds and
 * presses. Most tests build a tree under the focused window of a Harness, scan it, then look at
 * the result and at the counters the fake elements keep. The trees cover identifiers tied to
 * conversation links, the press of a send button, the limits of a pass, and cancellation. The last
 * test puts a scripted reader in place of the tree to follow the submitter's repeated looks at a
 * page.
 */
#include "claude_fakes.h"

#include "core/agents/claude_cowork_scanner.h"
#include "core/agents/claude_cowork_submitter.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tt;
using namespace tt::test;
using E = FakeAXElement;

namespace {

constexpr qint64 pid = 4242;
// Upper case on purpose: one test shows the lower-case form of it in the tree and still expects
// this spelling as the result key.
const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
const QString chat1 = QStringLiteral("https://claude.ai/chat/11111111-1111-4111-8111-111111111111");
const QString chat2 = QStringLiteral("https://claude.ai/chat/22222222-2222-4222-8222-222222222222");
// Spans several lines and ends with the record ID line, so a composer holding it differs from a
// reformatted copy only in white space.
const QString prompt = QStringLiteral("Fix it.\n\nTackTrove task details:\n- TackTrove record ID: ") + id;

std::shared_ptr<E> text(QString value)
{
    return E::make(QStringLiteral("AXStaticText"), [&](E& e) { e.value = value; });
}
// A nullopt url makes a web area that is no conversation but still counts as a page and still
// bounds the search for a button.
std::shared_ptr<E> webArea(std::optional<QString> url)
{
    return E::make(QStringLiteral("AXWebArea"), [&](E& e) { e.url = url; });
}
std::shared_ptr<E> button(QString title, bool enabled = true)
{
    return E::make(QStringLiteral("AXButton"), [&](E& e) {
        e.title = title;
        e.enabled = enabled;
    });
}
std::shared_ptr<E> composer(QString value)
{
    return E::make(QStringLiteral("AXTextArea"), [&](E& e) { e.value = value; });
}

// One application with one focused window, registered under pid. The scanner takes the
// accessibility and clock objects in its initializer, so both must stay declared before it.
struct Harness {
    std::shared_ptr<FakeClaudeAccessibility> accessibility = std::make_shared<FakeClaudeAccessibility>();
    std::shared_ptr<FakeClaudeClock> clock = std::make_shared<FakeClaudeClock>();
    std::shared_ptr<E> app = E::make(QStringLiteral("AXApplication"));
    std::shared_ptr<E> window = E::make(QStringLiteral("AXWindow"));
    ClaudeCoworkScanner scanner{accessibility, clock};

    Harness()
    {
        app->focusedWindow = window;
        accessibility->applications.insert(pid, app);
    }
    // Runs the scan task to its end and returns the result. Leaving out withPrompt makes the pass
    // a pure look, as a press needs a prompt to compare with the composer.
    ClaudeCoworkScanResult scan(QStringList ids, std::optional<QString> withPrompt = std::nullopt, qint64 process = pid)
    {
        return runTask(scanner.scan(process, ids, withPrompt));
    }
};

// Turns the links into plain text so that a whole result map can be compared in one expectation.
QHash<QString, QString> texts(const QHash<QString, Url>& map)
{
    QHash<QString, QString> out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value().text());
    return out;
}

} // namespace

TEST(ClaudeCoworkScanner, MatchingRules)
{
    // Each run of white space, the no-break space included, counts as one space, and the ends are
    // trimmed: "  a b c \n" and "a\nb\r\nc" both become "a b c". Capitals and word breaks still
    // matter. An empty prompt matches nothing, not even an empty text, so an empty composer can't
    // pass for a filled one.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"a  b\n\tc", "a b c", true},
        {"  a b c \n", "a\nb\r\nc", true},
        {"a\u00a0b", "a b", true},
        {"ab c", "a b c", false},
        {"a b c d", "a b c", false},
        {"A b c", "a b c", false},
        {"", "", false},
        {" ", "", false},
    };
    for (const auto& [textValue, promptValue, expected] : cases)
        EXPECT_EQ(ClaudeCoworkScanner::matches(QString::fromUtf8(textValue), QString::fromUtf8(promptValue)), expected)
            << textValue << " / " << promptValue;

    const QString b = QStringLiteral("AXButton");
    // One matching label is enough, so the empty first label does no harm. The role must be
    // AXButton, the button enabled and the label equal to the letter, capitals included. An
    // unknown role is refused.
    EXPECT_TRUE(ClaudeCoworkScanner::isSubmitButton(b, true, {QString(), QStringLiteral("Start task")}));
    EXPECT_TRUE(ClaudeCoworkScanner::isSubmitButton(b, true, {QStringLiteral("Send message")}));
    EXPECT_FALSE(ClaudeCoworkScanner::isSubmitButton(b, true, {QStringLiteral("Send Message")}));
    EXPECT_FALSE(ClaudeCoworkScanner::isSubmitButton(b, false, {QStringLiteral("Start task")}));
    EXPECT_FALSE(ClaudeCoworkScanner::isSubmitButton(QStringLiteral("AXLink"), true, {QStringLiteral("Start task")}));
    EXPECT_FALSE(ClaudeCoworkScanner::isSubmitButton(std::nullopt, true, {QStringLiteral("Start task")}));
}

TEST(ClaudeCoworkScanner, RecognisesConversations)
{
    Harness h;
    // This identifier is placed only where a line must not count, so its absence from the result
    // proves all of those exclusions at once.
    const QString other = QStringLiteral("99999999-0000-4000-8000-000000000000");
    auto first = h.window->add(webArea(chat1));
    first->add(text(QStringLiteral("TACKTROVE RECORD ID: ") + id.toLower())); // case-insensitive both ways
    // A text belongs to its nearest web area. The settings page lies inside the chat page, yet
    // lines in it are not credited to the chat.
    auto inner = first->add(webArea(QStringLiteral("https://claude.ai/settings")));
    inner->add(text(QStringLiteral("TackTrove record ID: ") + other)); // hidden by a non-conversation web area
    // Text inside a composer has been typed but not sent, so it is no evidence that the
    // conversation exists.
    auto composing = first->add(composer(QString()));
    composing->add(text(QStringLiteral("TackTrove record ID: ") + other)); // inside the composer
    h.window->add(text(QStringLiteral("TackTrove record ID: ") + other)); // outside any web area
    h.window->add(text(QStringLiteral("TackTrove record ID: "))); // the empty identifier's line

    EXPECT_EQ(texts(h.scan({id, other, QString()}).conversations),
              (QHash<QString, QString>{{id, QStringLiteral("claude://claude.ai/chat/11111111-1111-4111-8111-111111111111")}}));

    // A later conversation in breadth-first order wins.
    auto second = h.window->add(webArea(chat2));
    second->add(text(QStringLiteral("TackTrove record ID: ") + id));
    EXPECT_EQ(texts(h.scan({id}).conversations),
              (QHash<QString, QString>{{id, QStringLiteral("claude://claude.ai/chat/22222222-2222-4222-8222-222222222222")}}));
}

TEST(ClaudeCoworkScanner, ManualAccessibilityOncePerProcess)
{
    Harness h;
    auto otherApp = E::make(QStringLiteral("AXApplication"));
    h.accessibility->applications.insert(7, otherApp);
    h.scan({id});
    h.scan({id});
    // Two scans of the same process set the attribute once.
    EXPECT_EQ(h.app->setAttributes, QStringList{QStringLiteral("AXManualAccessibility")});
    h.scan({id}, std::nullopt, 7);
    h.scan({id});
    EXPECT_EQ(otherApp->setAttributes.size(), 1);
    // Only the latest process is remembered. Scanning 7 replaced pid, so coming back to pid sets
    // the attribute a second time, while 7 has been set once.
    EXPECT_EQ(h.app->setAttributes.size(), 2);
}

TEST(ClaudeCoworkScanner, PressesTheSendButtonOfTheComposer)
{
    struct Case {
        const char* name;
        // Fills the harness window and hands back the send button through the reference, because
        // its press count is read after the scan.
        std::function<void(Harness&, std::shared_ptr<E>& sendButton)> build;
        bool pressed;
    };
    // Same words as prompt with other white space: the blank line becomes three spaces, and a tab
    // and a newline replace single spaces. It must still match.
    const QString spacedPrompt = QStringLiteral("  Fix it.   TackTrove task details:\t- TackTrove record ID:\n") + id + QStringLiteral("\n");
    const Case cases[] = {
        {"start task in the same web area",
         [&](Harness& h, std::shared_ptr<E>& b) {
             // The composer sits one group deeper than the button, so the search has to climb from
             // the composer to the web area they share.
             auto area = h.window->add(webArea(QStringLiteral("https://claude.ai/new")));
             auto group = area->add(E::make(QStringLiteral("AXGroup")));
             group->add(composer(spacedPrompt));
             b = area->add(button(QStringLiteral("Start task")));
         },
         true},
        {"no web area: searched up to the window",
         [&](Harness& h, std::shared_ptr<E>& b) {
             h.window->add(E::make(QStringLiteral("AXGroup")))->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Send message")));
         },
         true},
        {"button outside the composer's web area",
         [&](Harness& h, std::shared_ptr<E>& b) {
             // The web area ends the climb even without a url. The button next to it in the window
             // would fit in every other way and must stay untouched.
             h.window->add(webArea(std::nullopt))->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Start task")));
         },
         false},
        {"disabled", [&](Harness& h, std::shared_ptr<E>& b) {
             h.window->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Start task"), false));
         },
         false},
        {"other capitals", [&](Harness& h, std::shared_ptr<E>& b) {
             h.window->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Send Message")));
         },
         false},
        {"composer holds other text", [&](Harness& h, std::shared_ptr<E>& b) {
             h.window->add(composer(prompt + QStringLiteral(" more")));
             b = h.window->add(button(QStringLiteral("Start task")));
         },
         false},
        {"composer changes before the press", [&](Harness& h, std::shared_ptr<E>& b) {
             auto c = h.window->add(composer(prompt));
             // The hook changes the value on a single-attribute read, after the bulk read of the
             // tree has already seen the matching prompt. The press is held back only because the
             // composer is read again just before it. The raw pointer keeps the element from
             // owning itself through its own hook.
             c->beforeSingleRead = [raw = c.get()] { raw->value = QStringLiteral("edited"); };
             b = h.window->add(button(QStringLiteral("Start task")));
         },
         false},
        {"button disabled before the press", [&](Harness& h, std::shared_ptr<E>& b) {
             h.window->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Start task")));
             // The same late change on the button: enabled when the tree is read, disabled when it
             // is checked again.
             b->beforeSingleRead = [raw = b.get()] { raw->enabled = false; };
         },
         false},
        {"conversation already visible", [&](Harness& h, std::shared_ptr<E>& b) {
             // Composer and button are both ready here, but the record is already shown in a chat.
             // Pressing would send the same task twice.
             h.window->add(webArea(chat1))->add(text(QStringLiteral("TackTrove record ID: ") + id));
             h.window->add(composer(prompt));
             b = h.window->add(button(QStringLiteral("Start task")));
         },
         false},
    };
    for (const Case& c : cases) {
        Harness h;
        std::shared_ptr<E> sendButton;
        c.build(h, sendButton);
        const ClaudeCoworkScanResult result = h.scan({id}, prompt);
        // Checks both the reported press and the count on the button, so a press that goes
        // unreported fails as well.
        EXPECT_EQ(result.didPress, c.pressed) << c.name;
        EXPECT_EQ(sendButton->presses, c.pressed ? 1 : 0) << c.name;
    }
    // Without a prompt nothing is pressed; a failed press reports no press.
    Harness h;
    h.window->add(composer(prompt));
    auto b = h.window->add(button(QStringLiteral("Start task")));
    EXPECT_FALSE(h.scan({id}).didPress);
    EXPECT_EQ(b->presses, 0);
    // The fake still counts a press that fails, so the count of 1 below shows that the button was
    // tried while didPress stays false.
    b->pressSucceeds = false;
    EXPECT_FALSE(h.scan({id}, prompt).didPress);
    EXPECT_EQ(b->presses, 1);
}

TEST(ClaudeCoworkScanner, PassesAreBounded)
{
    {
        // Breadth: at most 600 elements are read.
        Harness h;
        QList<std::shared_ptr<E>> all;
        for (int i = 0; i < 1000; ++i)
            all.append(h.window->add(E::make(QStringLiteral("AXGroup"))));
        h.scan({id});
        int reads = h.window->multipleReads;
        for (const auto& e : all)
            reads += e->multipleReads;
        // The window's own read is part of the sum, so not all of the 1000 groups can be reached.
        EXPECT_EQ(reads, 600);
    }
    {
        // Depth: 30 levels are recorded, nothing below them is read.
        Harness h;
        QList<std::shared_ptr<E>> chain{h.window};
        for (int i = 0; i < 40; ++i)
            chain.append(chain.last()->add(E::make(QStringLiteral("AXGroup"))));
        h.scan({id});
        // The window is index 0 of the chain, so index 29 is the thirtieth level and the last one
        // read. Index 30 is the first one left out.
        EXPECT_EQ(chain.at(29)->multipleReads, 1);
        EXPECT_EQ(chain.at(30)->multipleReads, 0);
    }
    {
        // Time: a Claude Desktop that answers slowly ends the pass at its deadline.
        Harness h;
        QList<std::shared_ptr<E>> all;
        // The window and 500 groups stay under the limit of 600 elements, so only the clock can
        // cut this pass short.
        for (int i = 0; i < 500; ++i)
            all.append(h.window->add(E::make(QStringLiteral("AXGroup"))));
        h.clock->stepPerRead = 10;
        h.scan({id});
        int reads = 0;
        for (const auto& e : all)
            reads += e->multipleReads;
        EXPECT_LT(reads, 110);
        // The lower bound makes sure that the pass did start and was ended by its deadline, not
        // skipped.
        EXPECT_GT(reads, 0);
    }
    {
        // An element whose attributes cannot be read is skipped with its subtree.
        Harness h;
        // The web area has a valid chat link and a matching line below it. Without its attributes
        // the link is unknown, so the pass must not go on to the children.
        auto broken = h.window->add(webArea(chat1));
        broken->failMultiple = true;
        auto hidden = broken->add(text(QStringLiteral("TackTrove record ID: ") + id));
        EXPECT_TRUE(h.scan({id}).conversations.isEmpty());
        EXPECT_EQ(hidden->multipleReads, 0);
    }
    {
        // No focused window: nothing.
        Harness h;
        h.app->focusedWindow.reset();
        EXPECT_TRUE(h.scan({id}, prompt).conversations.isEmpty());
    }
}

TEST(ClaudeCoworkScanner, ReplacementReaderTouchesNoWindow)
{
    // No application is registered here, so a result can come only from the function handed to the
    // scanner.
    auto accessibility = std::make_shared<FakeClaudeAccessibility>();
    auto clock = std::make_shared<FakeClaudeClock>();
    QStringList calls;
    ClaudeCoworkScanner scanner(accessibility, clock, [&](qint64 p, QStringList ids, std::optional<QString> pr) {
        // Writes process, identifiers and prompt into one string, with "-" for a missing prompt,
        // so one comparison shows that all three arrive unchanged and that the reader ran once.
        calls.append(QStringLiteral("%1 %2 %3").arg(p).arg(ids.join(QLatin1Char(','))).arg(pr.value_or(QStringLiteral("-"))));
        return ClaudeCoworkScanResult{{}, true};
    });
    EXPECT_TRUE(runTask(scanner.scan(3, {id}, QStringLiteral("p"))).didPress);
    EXPECT_EQ(calls, QStringList{QStringLiteral("3 ") + id + QStringLiteral(" p")});
    // Stays empty because the replacement skips the step that switches on an application's
    // accessibility.
    EXPECT_EQ(scanner.configuredPID(), std::nullopt);
}

TEST(ClaudeCoworkScanner, CancellationStopsThePass)
{
    {
        // Cancelled before the pass: nothing is read.
        Harness h;
        h.window->add(webArea(chat1))->add(text(QStringLiteral("TackTrove record ID: ") + id));
        // The token is shared with the running pass, which looks at it as it goes. Here it is set
        // before the pass begins.
        auto token = std::make_shared<std::atomic<bool>>(true);
        EXPECT_TRUE(runTask(h.scanner.scan(pid, {id}, std::nullopt, token)).conversations.isEmpty());
        EXPECT_EQ(h.window->multipleReads, 0);
    }
    {
        // Cancelled while the tree is read: the rest of it is not.
        Harness h;
        auto token = std::make_shared<std::atomic<bool>>(false);
        auto area = h.window->add(webArea(chat1));
        // Sets the token during the read of the web area itself, so the line below it is next in
        // turn but must not be read.
        area->onMultipleRead = [token] { token->store(true); };
        auto line = area->add(text(QStringLiteral("TackTrove record ID: ") + id));
        EXPECT_TRUE(runTask(h.scanner.scan(pid, {id}, std::nullopt, token)).conversations.isEmpty());
        EXPECT_EQ(line->multipleReads, 0);
    }
    {
        // Cancelled between the last checks and the press: no press.
        Harness h;
        auto token = std::make_shared<std::atomic<bool>>(false);
        h.window->add(composer(prompt));
        auto b = h.window->add(button(QStringLiteral("Start task")));
        // The button's last check still succeeds, as only the token changes. The token therefore
        // has to be looked at once more after that check, or the press would go out.
        b->beforeSingleRead = [token] { token->store(true); };
        EXPECT_FALSE(runTask(h.scanner.scan(pid, {id}, prompt, token)).didPress);
        EXPECT_EQ(b->presses, 0);
    }
}

// An Electron application started without its pages' accessibility shows
// its window frame on the bus but nothing of its page; that is what tells
// the hand-off to offer a restart. The submitter's look gives its answer.
TEST(ClaudeCoworkScanner, TellsAWindowWhosePageShowsNoContent)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> build;
        bool windowRead;
        bool pageContent;
    };
    // windowRead tells whether there was a window to look at, pageContent whether a web area in it
    // holds text or a composer. Keeping them apart separates "nothing could be read" from "the
    // page is bare".
    const Case cases[] = {
        {"no focused window", [](Harness& h) { h.app->focusedWindow.reset(); }, false, false},
        {"a frame with its own buttons only",
         [](Harness& h) {
             // The frame has a button and even a text, but neither lies in a web area, so they say
             // nothing about the page.
             h.window->add(button(QStringLiteral("Minimize")));
             h.window->add(E::make(QStringLiteral("AXPanel")))->add(text(QStringLiteral("Claude")));
         },
         true, false},
        {"a page without content",
         [](Harness& h) { h.window->add(webArea(std::nullopt))->add(E::make(QStringLiteral("AXSection"))); }, true,
         false},
        {"a page with text",
         [](Harness& h) {
             h.window->add(webArea(std::nullopt))->add(E::make(QStringLiteral("AXSection")))->add(text(QStringLiteral("Hi")));
         },
         true, true},
        {"a page with a composer", [](Harness& h) { h.window->add(webArea(std::nullopt))->add(composer(QString())); },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.build(h);
        // No identifiers and no prompt: both flags must be filled in by a bare look, and nothing
        // may be pressed.
        const ClaudeCoworkScanResult result = h.scan({});
        EXPECT_EQ(result.windowRead, c.windowRead);
        EXPECT_EQ(result.pageContent, c.pageContent);
        EXPECT_FALSE(result.didPress);
    }
}

TEST(ClaudeCoworkSubmitter, LooksAtThePageUntilItShowsContent)
{
    auto workspace = std::make_shared<FakeClaudeWorkspace>();
    auto accessibility = std::make_shared<FakeClaudeAccessibility>();
    auto clock = std::make_shared<FakeClaudeClock>();
    int looks = 0;
    ClaudeCoworkScanResult look;
    // Reads look and looks by reference on each call, so the lines below can change the answer
    // between runs of the same submitter. Content appears from the third look on, whatever look
    // says before.
    auto scanner = std::make_shared<ClaudeCoworkScanner>(accessibility, clock, [&](qint64, QStringList, std::optional<QString>) {
        ++looks;
        ClaudeCoworkScanResult r = look;
        r.pageContent = look.pageContent && looks >= 3; // the page needs a moment
        return r;
    });
    ClaudeCoworkSubmitter submitter(workspace, accessibility, clock, scanner);
    look.windowRead = true;
    look.pageContent = true;
    EXPECT_EQ(runTask(submitter.showsPageContent(pid, 6)), true);
    EXPECT_EQ(looks, 3);
    // Two pauses for three looks: the wait comes between looks, and none follows the one that
    // succeeds.
    EXPECT_EQ(clock->sleeps, (QList<qint64>{500, 500}));
    EXPECT_EQ(workspace->activated, QList<qint64>{pid});
    look.pageContent = false;
    looks = 0;
    // The window can be read but its page stays bare, so all 6 looks are used up before the answer
    // is false.
    EXPECT_EQ(runTask(submitter.showsPageContent(pid, 6)), false);
    EXPECT_EQ(looks, 6);
    look.windowRead = false;
    // With no window read the answer is nullopt, not false, so a caller can tell "unknown" from
    // "page without content".
    EXPECT_EQ(runTask(submitter.showsPageContent(pid, 2)), std::nullopt);
    accessibility->trusted = false;
    looks = 0;
    EXPECT_EQ(runTask(submitter.showsPageContent(pid, 2)), std::nullopt);
    // Without accessibility trust the answer is unknown as well, and it is given before the
    // scanner is asked.
    EXPECT_EQ(looks, 0);
}
