/*
 * Exercises the reader that finds the text selected in another application and where that text
 * came from. Apart from one test of the deadline wrapper, the tests share a fixture of fakes for
 * the accessibility tree, mail, clipboard, primary selection, typed keys and clock. The reader is
 * expected to prefer text from the tree, then a mail message's subject, then a primary selection
 * the application owns, and last a typed copy command, after which the clipboard is put back. The
 * tests therefore check the outcome and the path taken, and also the calls that must not have been
 * made.
 */
#include "core/selection/accessibility_selection_reader.h"
#include "core/models/capture.h"
#include "core/selection/source_location_resolver.h"
#include "support/fake_accessibility.h"
#include "support/fake_clock.h"
#include "support/fake_platform.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tt {
namespace {

using test::FakeElement;
using selection::RunningApplication;

const QString kPlain = QString::fromUtf16(selection::kPlainTextType);
// Accepted as the link of one message, unlike the plain "/client" address that a later test
// expects to be dropped.
const QString kPermalink = QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000100");
const QString kMail = QString::fromUtf16(kAppleMailBundleIdentifier);
const QString kSlack = QString::fromUtf16(kSlackBundleIdentifier);

// A text that does not parse gives nullopt, which is also how a test says that no address is
// expected, so the literals passed here have to be valid.
std::optional<Url> url(const QString& text)
{
    return Url::parse(text);
}

// A new fixture is built for each test, so changes to the fakes never carry over from one test to
// another. They do carry over between the steps and table cases inside a test, which is why
// several loops reset them.
struct ReaderFixture : ::testing::Test {
    test::FakeAccessibility accessibility;
    test::FakeFrontmostApplication frontmost;
    test::FakeMailScripting mail;
    test::FakePasteboard pasteboard;
    test::FakeSyntheticInput input;
    test::FakeSleeping sleeper;
    test::SequentialUUIDs uuids;
    test::FakeMonotonicClock clock;
    test::FakePrimarySelection primary;
    // The reader is given the addresses of the fakes above, so it stands after them and is
    // destroyed before them.
    AccessibilitySelectionReader reader{
        {&accessibility, &frontmost, &mail, &pasteboard, &input, &sleeper, &uuids, &clock, &primary}};
    // What the user had on the clipboard beforehand; finding it there after a typed copy shows
    // that the reader put it back.
    selection::PasteboardSnapshot original{{{kPlain, QByteArray("user text")}}};

    // A running application with a focused text field inside a window.
    FakeElement::Ref app = FakeElement::make(QStringLiteral("app"));
    FakeElement::Ref window = FakeElement::make(QStringLiteral("window"));
    FakeElement::Ref field = FakeElement::make(QStringLiteral("field"));

    // The window and the field are reachable from the application as attributes, and the field is
    // also a child of the window. The application is registered under process 42, the number that
    // application() and source() use too.
    ReaderFixture()
    {
        pasteboard.items = original;
        app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
        app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(field));
        window->addChild(field);
        accessibility.addApplication(42, app);
    }

    static RunningApplication application(std::optional<QString> bundle, std::optional<QString> name = QStringLiteral("Editor"))
    {
        return RunningApplication{42, std::move(name), std::move(bundle)};
    }

    // Builds the context an outcome is expected to carry. The defaults match
    // application(std::nullopt): no bundle, no address, the name "Editor".
    SourceContext source(std::optional<QString> bundle, std::optional<Url> address = std::nullopt,
                         QString name = QStringLiteral("Editor"))
    {
        return SourceContext{std::move(name), std::move(bundle), 42, std::move(address)};
    }

    // Runs the coroutine to its end and returns the outcome without the path; tests that need the
    // path call readSelectionTraced themselves.
    SelectionOutcome read(std::optional<RunningApplication> from, std::optional<QPointF> point = std::nullopt)
    {
        return test::runTask(reader.readSelection(std::move(from), point));
    }

    // Plays an application that answers Command-C. It clears the clipboard before writing, so the
    // user's items are really lost unless the reader restores them. The text is captured by value
    // because the hook runs after this function has returned.
    void copyOnCommandC(const QString& text)
    {
        input.onKey = [this, text](qint32, selection::SyntheticKey key, bool command) {
            if (key == selection::SyntheticKey::c && command) {
                pasteboard.clearContents();
                pasteboard.setString(text, kPlain);
            }
        };
    }

    // Mail answers with the message identifier first and the subject second; an empty list stands
    // for no single selected message.
    void mailSelects(const QString& id, const QString& subject)
    {
        mail.answer = {false, std::vector<std::optional<QString>>{id, subject}};
    }
};

// With no application to ask, the context gets a placeholder name and process 0. The missing
// permission is reported ahead of the missing application: the same call changes from noSelection
// to permissionDenied.
TEST_F(ReaderFixture, NoApplication)
{
    const SourceContext unknown{QStringLiteral("Unknown Application"), std::nullopt, 0, std::nullopt};
    EXPECT_EQ(test::runTask(reader.readSelection()),
              SelectionOutcome::unavailable(SelectionFailureReason::noSelection, unknown));
    accessibility.trusted = false;
    EXPECT_EQ(test::runTask(reader.readSelection()),
              SelectionOutcome::unavailable(SelectionFailureReason::permissionDenied, unknown));
}

// Called without an application, the reader takes the frontmost one. Its missing name is replaced,
// its bundle and process are kept, and the blanks around the text are trimmed.
TEST_F(ReaderFixture, FrontmostApplicationWithoutName)
{
    frontmost.application = RunningApplication{42, std::nullopt, QStringLiteral("org.example.editor")};
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral(" picked "));
    EXPECT_EQ(test::runTask(reader.readSelection()),
              SelectionOutcome::success(QStringLiteral("picked"),
                                        source(QStringLiteral("org.example.editor"), std::nullopt,
                                               QStringLiteral("Unknown Application"))));
}

// The text sits on the focused field and the address on the window, so the reader has to bring the
// two together.
TEST_F(ReaderFixture, BrowserSelectionWithPageAddress)
{
    window->set(QStringLiteral("AXDocument"), QStringLiteral("https://news.example.com/story"));
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("quoted"));
    EXPECT_DOUBLE_EQ(app->messagingTimeout(), 0);
    EXPECT_EQ(read(application(QStringLiteral("org.example.browser"))),
              SelectionOutcome::success(QStringLiteral("quoted"), source(QStringLiteral("org.example.browser"),
                                                                          url(QStringLiteral("https://news.example.com/story")))));
    // The reader itself put this limit on the application's element: it was 0 before the read.
    EXPECT_DOUBLE_EQ(app->messagingTimeout(), 0.6);
    EXPECT_TRUE(input.events.isEmpty());
}

// Whatever went wrong in the tree, the copy key is tried once. As nothing arrives on the
// clipboard, the reason found in the tree is the one reported.
TEST_F(ReaderFixture, FailuresWhenNothingIsCopied)
{
    struct Case {
        const char* name;
        std::function<void(ReaderFixture&)> arrange;
        SelectionFailureReason reason;
    };
    // Only cannotComplete means that the application did not answer in time. A missing focus, a
    // focus value that is not an element and a field that exposes no selection all count as
    // unsupported.
    const Case cases[] = {
        {"not answering in time",
         [](ReaderFixture& f) { f.app->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::cannotComplete); },
         SelectionFailureReason::sourceUnresponsive},
        {"no focused element",
         [](ReaderFixture& f) { f.app->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::noValue); },
         SelectionFailureReason::unsupported},
        {"focused value of another kind",
         [](ReaderFixture& f) { f.app->set(QStringLiteral("AXFocusedUIElement"), QStringLiteral("text")); },
         SelectionFailureReason::unsupported},
        {"no selection exposed", [](ReaderFixture&) {}, SelectionFailureReason::unsupported},
    };
    for (const Case& c : cases) {
        // Earlier cases made this attribute fail or gave it another kind of value, so the focus is
        // put back before each case.
        app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(field));
        input.events.clear();
        c.arrange(*this);
        EXPECT_EQ(read(application(std::nullopt)), SelectionOutcome::unavailable(c.reason, source(std::nullopt)))
            << c.name;
        EXPECT_EQ(input.events, QStringList{QStringLiteral("key Command-C to 42")}) << c.name;
        EXPECT_EQ(pasteboard.items, original) << c.name;
    }
}

// A failed read still reports where the user was, so the address must not be thrown away with the
// missing text.
TEST_F(ReaderFixture, UnsupportedKeepsTheAddressFound)
{
    window->set(QStringLiteral("AXDocument"), QStringLiteral("file:///home/me/a.txt"));
    EXPECT_EQ(read(application(std::nullopt)),
              SelectionOutcome::unavailable(SelectionFailureReason::unsupported,
                                            source(std::nullopt, url(QStringLiteral("file:///home/me/a.txt")))));
}

TEST_F(ReaderFixture, CopiedTextTakesTheReadsOrAFreshAddress)
{
    copyOnCommandC(QStringLiteral(" copied words "));
    // The failed read found an address: it stays.
    window->set(QStringLiteral("AXDocument"), QStringLiteral("file:///home/me/a.txt"));
    EXPECT_EQ(read(application(std::nullopt)),
              SelectionOutcome::success(QStringLiteral("copied words"),
                                        source(std::nullopt, url(QStringLiteral("file:///home/me/a.txt")))));
    EXPECT_EQ(pasteboard.items, original);

    // The read failed before any address: the process is asked afresh.
    app->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::cannotComplete);
    EXPECT_EQ(read(application(std::nullopt)),
              SelectionOutcome::success(QStringLiteral("copied words"),
                                        source(std::nullopt, url(QStringLiteral("file:///home/me/a.txt")))));
    // The limit is now 1.5 and not the 0.6 that an ordinary read leaves, which marks the separate
    // request for the address after the copy. The address alone could not show this, since both
    // routes end at the same window.
    EXPECT_DOUBLE_EQ(app->messagingTimeout(), 1.5);
    EXPECT_EQ(pasteboard.items, original);
}

// Walks through the conditions for taking the primary selection, on one set of fakes. The copy
// hook stays armed throughout, so wherever the primary selection is refused the outcome changes to
// "copied words" and the path to copyCommand.
TEST_F(ReaderFixture, PrimarySelectionOfTheApplicationComesBeforeTheCopyKey)
{
    copyOnCommandC(QStringLiteral("copied words"));
    window->set(QStringLiteral("AXDocument"), QStringLiteral("file:///home/me/a.txt"));
    const auto traced = [this](RunningApplication from) {
        return test::runTask(reader.readSelectionTraced(std::move(from), std::nullopt));
    };
    const auto expected = [this](const char* text) {
        return SelectionOutcome::success(QString::fromUtf8(text),
                                         source(std::nullopt, url(QStringLiteral("file:///home/me/a.txt"))));
    };

    // Owned by the application's process: taken, nothing typed, clipboard untouched.
    primary.text = QStringLiteral("  held text\n");
    primary.ownerProcess = 42;
    TracedSelection result = traced(application(std::nullopt));
    EXPECT_EQ(result.outcome, expected("held text"));
    EXPECT_EQ(result.path, SelectionPath::primarySelection);
    EXPECT_TRUE(input.events.isEmpty());
    // Counting writes says more than comparing items: a copy that was undone would leave the same
    // items but not a count of zero.
    EXPECT_EQ(pasteboard.writes, 0);
    // The fake notes the limit of each request, so an empty list further down means that the
    // primary selection was not asked at all.
    EXPECT_EQ(primary.timeouts.back(), AccessibilitySelectionReader::kPrimarySelectionTimeout);

    // Owned through the application's window (a helper process holds it).
    primary.ownerProcess = 77;
    primary.ownerWindow = 0x2a00007;
    RunningApplication withWindow = application(std::nullopt);
    withWindow.windowIdentifier = 0x2a00007;
    EXPECT_EQ(traced(withWindow).path, SelectionPath::primarySelection);
    EXPECT_TRUE(input.events.isEmpty());

    // Another application's selection is never taken; blank text is none.
    struct Case {
        const char* name;
        qint32 owner;
        const char* text;
    };
    // Each case breaks one condition: the first has good text with the wrong owner, the second the
    // right owner with text that is empty once trimmed.
    for (const Case& c : {Case{"another process", 77, "someone else's"}, Case{"blank", 42, " \n\t"}}) {
        primary.ownerProcess = c.owner;
        // Drops the window left from the step above, so that ownership rests on the process number
        // alone.
        primary.ownerWindow.reset();
        primary.text = QString::fromUtf8(c.text);
        input.events.clear();
        result = traced(application(std::nullopt));
        EXPECT_EQ(result.outcome, expected("copied words")) << c.name;
        EXPECT_EQ(result.path, SelectionPath::copyCommand) << c.name;
        EXPECT_EQ(input.events, QStringList{QStringLiteral("key Command-C to 42")}) << c.name;
    }

    // Text exposed by the tree wins; the primary selection is not asked.
    primary.ownerProcess = 42;
    primary.text = QStringLiteral("held text");
    // Forgets the earlier requests, so that the last check speaks of this read only.
    primary.timeouts.clear();
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("tree text"));
    result = traced(application(std::nullopt));
    EXPECT_EQ(result.outcome, expected("tree text"));
    EXPECT_EQ(result.path, SelectionPath::accessibility);
    EXPECT_TRUE(primary.timeouts.empty());
}

TEST_F(ReaderFixture, MailMessage)
{
    // The link is the identifier with its angle brackets, percent-encoded: "<" becomes %3C, "@"
    // becomes %40 and ">" becomes %3E.
    const auto link = url(QStringLiteral("message://%3Cm1%40host%3E"));
    mailSelects(QStringLiteral("<m1@host>"), QStringLiteral(" Quarterly plan "));
    // An address that the tree could offer instead; the message link has to win over it in all
    // three reads.
    window->set(QStringLiteral("AXDocument"), QStringLiteral("https://elsewhere.example.com"));

    // Not trusted: the subject.
    accessibility.trusted = false;
    // Mail's own answer does not depend on the accessibility permission, so there is a text and a
    // link even while the tree may not be read.
    EXPECT_EQ(read(application(kMail, QStringLiteral("Mail"))),
              SelectionOutcome::success(QStringLiteral("Quarterly plan"), source(kMail, link, QStringLiteral("Mail"))));
    // Trusted, nothing selected in the body: the subject.
    accessibility.trusted = true;
    EXPECT_EQ(read(application(kMail, QStringLiteral("Mail"))),
              SelectionOutcome::success(QStringLiteral("Quarterly plan"), source(kMail, link, QStringLiteral("Mail"))));
    // Trusted, text selected in the body: that text, still with the message link.
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("the body part"));
    EXPECT_EQ(read(application(kMail, QStringLiteral("Mail"))),
              SelectionOutcome::success(QStringLiteral("the body part"), source(kMail, link, QStringLiteral("Mail"))));
    EXPECT_TRUE(input.events.isEmpty());
    // One question to Mail for each of the three reads, including the last: its text came from the
    // body, but its link still came from Mail.
    EXPECT_EQ(mail.runs, 3);
}

TEST_F(ReaderFixture, MailWithoutOneMessageReadsLikeAnyApplication)
{
    // With no single message there is neither subject nor link, so the missing permission decides
    // the first outcome and the tree the second.
    mail.answer = {false, std::vector<std::optional<QString>>{}};
    accessibility.trusted = false;
    EXPECT_EQ(read(application(kMail, QStringLiteral("Mail"))),
              SelectionOutcome::unavailable(SelectionFailureReason::permissionDenied,
                                            source(kMail, std::nullopt, QStringLiteral("Mail"))));
    accessibility.trusted = true;
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("body"));
    EXPECT_EQ(read(application(kMail, QStringLiteral("Mail"))),
              SelectionOutcome::success(QStringLiteral("body"), source(kMail, std::nullopt, QStringLiteral("Mail"))));
    // Other applications never ask Mail.
    mail.runs = 0;
    read(application(std::nullopt));
    EXPECT_EQ(mail.runs, 0);
}

// The tree gives both the text and the permalink, so the point passed in goes unused: no pointer
// movement, no click and no key.
TEST_F(ReaderFixture, SlackPermalinkAlreadyReadStays)
{
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("ship it today"));
    window->set(QStringLiteral("AXURL"), kPermalink);
    EXPECT_EQ(read(application(kSlack, QStringLiteral("Slack")), QPointF(3, 4)),
              SelectionOutcome::success(QStringLiteral("ship it today"),
                                        source(kSlack, url(kPermalink), QStringLiteral("Slack"))));
    EXPECT_TRUE(input.events.isEmpty());
}

// The address found is the client's page and not a message, so it is dropped when no permalink can
// be had. A source without an address is preferred to one that leads elsewhere.
TEST_F(ReaderFixture, SlackWithoutPermalinkDropsOtherAddresses)
{
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("ship it today"));
    window->set(QStringLiteral("AXURL"), QStringLiteral("https://acme.slack.com/client"));
    EXPECT_EQ(read(application(kSlack, QStringLiteral("Slack")), QPointF(3, 4)),
              SelectionOutcome::success(QStringLiteral("ship it today"),
                                        source(kSlack, std::nullopt, QStringLiteral("Slack"))));
    // The caller's point was used for the Copy link command, which failed.
    EXPECT_EQ(input.events.value(0), QStringLiteral("move 3,4"));
    // Escape belongs to the failed attempt; the exact event list in
    // SlackCopiedTextUsesTheCallersPoint shows that a successful one does without it.
    EXPECT_TRUE(input.events.contains(QStringLiteral("key Escape to 42")));
    EXPECT_EQ(pasteboard.items, original);
}

TEST_F(ReaderFixture, SlackComputedAnchorWinsOverTheCallersPoint)
{
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("ship it today"));
    // The range is opaque: the test gives it no content, and the reader can only hand it back when
    // it asks for the bounds below.
    field->set(QStringLiteral("AXSelectedTextRange"), ax::OpaqueValue{});
    // The rectangle is x, y, width, height, so its centre is 10 + 20 / 2 = 20 both ways. That is
    // the "move 20,20" expected below in place of the caller's 3,4.
    field->setParameterized(QStringLiteral("AXBoundsForRange"),
                            [](const ax::Value&) { return ax::Read{ax::Error::success, QRectF(10, 10, 20, 20)}; });
    // Plays the Copy link command: the L key puts the permalink on the clipboard.
    input.onKey = [this](qint32, selection::SyntheticKey key, bool) {
        if (key == selection::SyntheticKey::l) {
            pasteboard.clearContents();
            pasteboard.setString(kPermalink, kPlain);
        }
    };
    EXPECT_EQ(read(application(kSlack, QStringLiteral("Slack")), QPointF(3, 4)),
              SelectionOutcome::success(QStringLiteral("ship it today"),
                                        source(kSlack, url(kPermalink), QStringLiteral("Slack"))));
    EXPECT_EQ(input.events.value(0), QStringLiteral("move 20,20"));
    EXPECT_EQ(pasteboard.items, original);
}

// Without a focused element there is no text and no rectangle in the tree, so the text comes from
// the copy key and the place to click from the caller.
TEST_F(ReaderFixture, SlackCopiedTextUsesTheCallersPoint)
{
    app->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::cannotComplete);
    // One hook serves both uses of the clipboard: Command-C delivers the text and the later L key
    // the permalink.
    input.onKey = [this](qint32, selection::SyntheticKey key, bool command) {
        pasteboard.clearContents();
        pasteboard.setString(key == selection::SyntheticKey::c && command ? QStringLiteral("ship it today") : kPermalink,
                             kPlain);
    };
    EXPECT_EQ(read(application(kSlack, QStringLiteral("Slack")), QPointF(3, 4)),
              SelectionOutcome::success(QStringLiteral("ship it today"),
                                        source(kSlack, url(kPermalink), QStringLiteral("Slack"))));
    // The whole sequence is fixed, because the text and the link pass through the same clipboard
    // one after the other. The pointer does not stay at the point that was clicked but is moved
    // once more at the end.
    EXPECT_EQ(input.events, (QStringList{QStringLiteral("key Command-C to 42"), QStringLiteral("move 3,4"),
                                         QStringLiteral("right click 3,4"), QStringLiteral("key L to 42"),
                                         QStringLiteral("move 5,5")}));
    EXPECT_EQ(pasteboard.items, original);
}

// Every request costs 400 ms: the read gives up after its budget instead of
// walking a large tree one slow request at a time.
TEST_F(ReaderFixture, SlowApplicationIsBoundedByTheDeadline)
{
    // Builds 500 elements nested one inside the other below the window. Asking each of them just
    // once would take 500 x 0.4 = 200 seconds on the fake clock.
    auto current = window;
    std::vector<FakeElement::Ref> chain;
    for (int i = 0; i < 500; ++i) {
        auto next = FakeElement::make();
        current->addChild(next);
        chain.push_back(next);
        current = next;
    }
    // The fake clock moves on by this much each time it is read, so the test takes no real time.
    clock.step = std::chrono::milliseconds(400);
    const auto outcome = read(application(std::nullopt));
    EXPECT_FALSE(outcome.isSuccess());
    // Adds up the requests that reached the fake elements; one refused because time had run out
    // does not get that far.
    int requests = app->readCount() + window->readCount() + field->readCount();
    for (const auto& element : chain) {
        requests += element->readCount();
    }
    // The budget is 3000 ms. The integer division gives 7, and one more allows for the request
    // that starts before the end and finishes after it, so at most 8.
    EXPECT_LE(requests, 3000 / 400 + 1);
}

// Tests the wrapper that bounds slow applications on its own: elements obtained through it must
// behave like the originals when compared, and must stop answering once the time is up.
TEST(DeadlineAccessibilityTest, WrappedElementsCompareAndExpire)
{
    test::FakeAccessibility inner;
    auto app = FakeElement::make();
    auto child = FakeElement::make();
    app->addChild(child);
    // The focus is an alias of the child, while the list of children holds the child itself, so
    // the comparison below meets two handles for one element.
    app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(child->alias()));
    inner.addApplication(1, app);
    test::FakeMonotonicClock clock;
    // Each reading of the clock adds one second. The two attributes below are read at 1 s and 2 s,
    // inside the limit of 2.5 s; whatever is asked after them comes at 3 s or later and is
    // refused.
    clock.step = std::chrono::milliseconds(1000);
    selection::DeadlineAccessibility deadline(inner, clock, std::chrono::milliseconds(2500));
    const auto wrapped = deadline.applicationElement(1); // t = 0, deadline 2.5 s
    const auto focused = std::get<ax::ElementRef>(wrapped->attribute(QStringLiteral("AXFocusedUIElement")).value);
    const auto kids = std::get<std::vector<ax::ElementRef>>(wrapped->attribute(QStringLiteral("AXChildren")).value);
    EXPECT_TRUE(focused->isEqual(*kids.at(0)));
    // A wrapped element hashes like the one inside it, which has to agree with isEqual for
    // elements to work as keys of a hash table.
    EXPECT_EQ(focused->hashValue(), child->hashValue());
    EXPECT_EQ(focused->attribute(QStringLiteral("AXParent")).error, ax::Error::cannotComplete);
    // This call has no error code to return, so running out of time shows as an empty result.
    EXPECT_FALSE(focused->attributeNames());
}

// The desktop's mail clients: recognised under their own identifiers, never
// asked the other platform's mail script, filed with the mail sources, and
// with nothing selected in the message the subject from the window's title
// is the text.
TEST_F(ReaderFixture, DesktopMailClientsOfferTheSelectedMessagesSubject)
{
    const QString thunderbird = QString::fromUtf16(kThunderbirdBundleIdentifier);
    const QString evolution = QString::fromUtf16(kEvolutionBundleIdentifier);
    struct Case {
        QString bundle;
        QString title;
        std::optional<QString> selected;
        std::optional<QString> text;
    };
    // The subject is the title without the client's name and the dash before it. A title that is
    // nothing but the client's name holds no subject, so the last case has no text at all; the
    // third shows that words selected in the body win over the title.
    const Case cases[] = {
        {thunderbird, QStringLiteral("Quarterly figures - Mozilla Thunderbird"), std::nullopt,
         QStringLiteral("Quarterly figures")},
        {evolution, QStringLiteral("Re: lemon trees \u2014 Evolution"), std::nullopt, QStringLiteral("Re: lemon trees")},
        {thunderbird, QStringLiteral("Quarterly figures - Mozilla Thunderbird"), QStringLiteral("the body's words"),
         QStringLiteral("the body's words")},
        {thunderbird, QStringLiteral("Mozilla Thunderbird"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        window->set(QStringLiteral("AXTitle"), c.title);
        if (c.selected) {
            field->set(QStringLiteral("AXSelectedText"), *c.selected);
        } else {
            // An empty string replaces the selection that the case before may have left on the
            // field.
            field->set(QStringLiteral("AXSelectedText"), QString());
        }
        mail.runs = 0;
        // With copying switched off in the fake, a text in the outcome can only have come from the
        // tree or the title.
        input.copyKeyCopies = false;
        const SelectionOutcome outcome = read(application(c.bundle, QStringLiteral("Mail client")));
        EXPECT_EQ(mail.runs, 0) << c.title.toStdString();
        const auto* success = outcome.asSuccess();
        EXPECT_EQ(success ? std::optional<QString>(success->text) : std::nullopt, c.text) << c.title.toStdString();
        // The source is checked in the case without text too: a failed read still has to be
        // recognised as mail.
        EXPECT_EQ(outcome.source().bundleIdentifier, c.bundle);
        EXPECT_EQ(classify(outcome.source()), TaskSourceCategory::mail) << c.bundle.toStdString();
    }
}

// Evolution shows its message as a WebKitGTK page in a process of its own:
// the focus stays in the message list (or on the page's frame), the page's
// framing says nothing of being shown, and the selection is reported only
// by the paragraph that holds it, inside the frame of the body. The words
// selected there are the text; with none, the subject from the header
// table; a message behind, not shown, gives neither.
TEST_F(ReaderFixture, EvolutionsSelectionIsReadInsideItsMessagePage)
{
    const QString evolution = QString::fromUtf16(kEvolutionBundleIdentifier);
    input.copyKeyCopies = false;
    // The window bears the folder's name, so this title must never be offered as a subject.
    window->setRole(QStringLiteral("AXWindow"))->set(QStringLiteral("AXTitle"), QStringLiteral("Inbox"));
    // The focused cell reads "Quarterly figures" and the page's header "Quarterly figures for the
    // board". The difference shows which of the two the subject was taken from.
    field->setRole(QStringLiteral("AXTableCell"))->set(QStringLiteral("AXValue"), QStringLiteral("Quarterly figures"));
    const auto text = [](const QString& role, const QString& value) {
        return FakeElement::make(value)->setRole(role)->set(QStringLiteral("AXValue"), value);
    };
    // The page of one message: its header table, then its body in a frame.
    const auto page = [&](const QString& subject, const QString& body) {
        const FakeElement::Ref socket = FakeElement::make(QStringLiteral("web view"))->setRole(QStringLiteral("AXFiller"));
        // Only the two documents and the paragraph say that they are showing. The elements around
        // them are left without that state, and the reader must not take this for being hidden.
        const FakeElement::Ref document =
            FakeElement::make(QStringLiteral("document"))->setRole(QStringLiteral("AXWebArea"))->setShowing(true);
        const FakeElement::Ref row = FakeElement::make(QStringLiteral("row"))->setRole(QStringLiteral("AXTableRow"));
        row->addChild(text(QStringLiteral("AXRowHeader"), QStringLiteral("Subject:")));
        row->addChild(text(QStringLiteral("AXTableCell"), subject));
        const FakeElement::Ref frame = FakeElement::make(QStringLiteral("frame"))->setRole(QStringLiteral("AXPanel"));
        const FakeElement::Ref inner =
            FakeElement::make(QStringLiteral("body document"))->setRole(QStringLiteral("AXWebArea"))->setShowing(true);
        const FakeElement::Ref paragraph = text(QStringLiteral("AXSection"), body)->setShowing(true);
        // The nesting is view, page root, scroll pane, document. Below the document stand the
        // header table and, beside it, a section with the frame, its scroll pane, the body's
        // document and the paragraph. The selection thus lies several levels below the page's
        // outer document.
        socket->addChild(FakeElement::make(QStringLiteral("page root"))
                             ->setRole(QStringLiteral("AXFiller"))
                             ->addChild(FakeElement::make()->setRole(QStringLiteral("AXScrollPane"))->addChild(document)));
        document->addChild(FakeElement::make()->setRole(QStringLiteral("AXTable"))->addChild(row));
        document->addChild(FakeElement::make()->setRole(QStringLiteral("AXSection"))->addChild(frame));
        frame->addChild(FakeElement::make()->setRole(QStringLiteral("AXScrollPane"))->addChild(inner));
        inner->addChild(paragraph);
        // The view goes into the window; the paragraph is handed back so that the test can set a
        // selection on it.
        return std::pair{socket, paragraph};
    };
    const auto [behind, behindBody] = page(QStringLiteral("Lemon trees"), QStringLiteral("Water them twice a week."));
    const auto [shown, body] = page(QStringLiteral("Quarterly figures for the board"),
                                    QStringLiteral("Please send the revised quarterly figures before Friday."));
    // The page behind says of itself that it is showing, exactly like the other one. Only this
    // parent says otherwise, so visibility has to be judged from the ancestors as well.
    const FakeElement::Ref hidden = FakeElement::make(QStringLiteral("hidden view"))->setShowing(false);
    hidden->addChild(behind);
    // The folder's message list, shown before the page: its rows are never
    // walked (a real folder has thousands).
    const FakeElement::Ref list = FakeElement::make(QStringLiteral("messages"))->setRole(QStringLiteral("AXTreeTable"));
    std::vector<FakeElement::Ref> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back(text(QStringLiteral("AXTableCell"), QStringLiteral("Digest %1").arg(i)));
        list->addChild(rows.back());
    }
    // The order matters: a walk in child order meets the message list and the hidden page before
    // the page in view, so taking the first match would go wrong.
    window->addChild(list);
    window->addChild(hidden);
    window->addChild(shown);
    // A trap: these words are selected in the message behind, and would turn up as the text if
    // that page were read.
    behindBody->set(QStringLiteral("AXSelectedText"), QStringLiteral("twice a week"));

    struct Case {
        const char* name;
        QString selected;
        QString text;
        SelectionPath path;
    };
    // An empty selection on the paragraph is an answer, not a failure. The reader then goes to the
    // header table, and the path changes from accessibility to mailMessage.
    const Case cases[] = {
        {"words selected in the body", QStringLiteral("revised quarterly figures"),
         QStringLiteral("revised quarterly figures"), SelectionPath::accessibility},
        {"nothing selected", QString(), QStringLiteral("Quarterly figures for the board"), SelectionPath::mailMessage},
    };
    for (const Case& c : cases) {
        body->set(QStringLiteral("AXSelectedText"), c.selected);
        const TracedSelection traced =
            test::runTask(reader.readSelectionTraced(application(evolution, QStringLiteral("Evolution")), std::nullopt));
        ASSERT_TRUE(traced.outcome.asSuccess()) << c.name;
        EXPECT_EQ(traced.outcome.asSuccess()->text, c.text) << c.name;
        EXPECT_EQ(traced.path, c.path) << c.name;
        EXPECT_EQ(traced.outcome.source().bundleIdentifier, evolution) << c.name;
    }
    for (const FakeElement::Ref& row : rows) {
        EXPECT_EQ(row->readCount(), 0) << row->label().toStdString();
    }

    // Evolution tells no focus (on X11), yet its page answers: the words of
    // another message, whose primary selection it keeps owning, are not read.
    app->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::noValue);
    body->set(QStringLiteral("AXSelectedText"), QString());
    // The owner is the very process being read, so ownership would not rule this text out. It
    // stays unread because the page gave an answer, which the empty list of requests below
    // confirms.
    primary.ownerProcess = 42;
    primary.text = QStringLiteral("twice a week");
    const TracedSelection unfocused =
        test::runTask(reader.readSelectionTraced(application(evolution, QStringLiteral("Evolution")), std::nullopt));
    ASSERT_TRUE(unfocused.outcome.asSuccess());
    EXPECT_EQ(unfocused.outcome.asSuccess()->text, QStringLiteral("Quarterly figures for the board"));
    EXPECT_EQ(unfocused.path, SelectionPath::mailMessage);
    EXPECT_TRUE(primary.timeouts.empty());

    // No message shown: the window is named after the folder, which is no
    // message's subject.
    shown->setShowing(false);
    const SelectionOutcome none = read(application(evolution, QStringLiteral("Evolution")));
    // The text after the check is evaluated only when the check fails, and then asSuccess() is not
    // null.
    EXPECT_FALSE(none.asSuccess()) << none.asSuccess()->text.toStdString();
}

// Applications keep the primary selection after their selection is clicked
// away or their page is left; where a text object around the focus answered,
// its "nothing selected" is the truth.
TEST_F(ReaderFixture, AnAnsweringTextObjectIsTrustedOverThePrimarySelection)
{
    // Leaves the primary selection as the only other source of text, so a refusal shows as no text
    // at all.
    input.copyKeyCopies = false;
    primary.text = QStringLiteral("words clicked away");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        qint32 pid;
        std::optional<QString> text;
        SelectionPath path;
    };
    // The order of the cases matters, because what they arrange stays in place. The first needs
    // the field without any selected-text attribute, and the third gives it an empty one. The
    // fourth moves the focus to a new paragraph, away from that field. Process 43 is not
    // registered with the accessibility fake, so nothing in a tree can answer for it.
    const Case cases[] = {
        {"no text object around the focus", [] {}, 42, QStringLiteral("words clicked away"),
         SelectionPath::primarySelection},
        {"not on the accessibility bus", [] {}, 43, QStringLiteral("words clicked away"),
         SelectionPath::primarySelection},
        {"a text field that says nothing is selected", [this] { field->set(QStringLiteral("AXSelectedText"), QString()); },
         42, std::nullopt, SelectionPath::none},
        {"the field's document says nothing is selected",
         [this] {
             FakeElement::Ref document = FakeElement::make(QStringLiteral("document"));
             FakeElement::Ref paragraph = FakeElement::make(QStringLiteral("paragraph"));
             window->addChild(document);
             document->addChild(paragraph);
             // Having no value is still an answer from a text object, unlike the attribute being
             // absent. It counts although it comes from the parent of the focused paragraph, which
             // itself says nothing about a selection.
             document->fail(QStringLiteral("AXSelectedText"), ax::Error::noValue);
             app->set(QStringLiteral("AXFocusedUIElement"), ax::ElementRef(paragraph));
         },
         42, std::nullopt, SelectionPath::none},
    };
    for (const Case& c : cases) {
        c.arrange();
        // The owner always matches the process being read, so a refusal can only come from what
        // the tree answered.
        primary.ownerProcess = c.pid;
        primary.timeouts.clear();
        const TracedSelection traced =
            test::runTask(reader.readSelectionTraced(RunningApplication{c.pid, QStringLiteral("Editor")}, std::nullopt));
        const auto* success = traced.outcome.asSuccess();
        EXPECT_EQ(success ? std::optional<QString>(success->text) : std::nullopt, c.text) << c.name;
        EXPECT_EQ(traced.path, c.path) << c.name;
        // The primary selection is asked exactly in the cases that expect its text; in the others
        // it is not even looked at.
        EXPECT_EQ(primary.timeouts.empty(), !c.text) << c.name;
    }
}

// Captured text keeps the line ends people type: LF.
TEST_F(ReaderFixture, LineEndsAreStoredAsLineFeeds)
{
    primary.ownerProcess = 42;
    // Holds both foreign line ends: CR LF becomes one LF, a lone CR becomes LF as well, and the
    // line end after the last line is trimmed away.
    primary.text = QStringLiteral("first line\r\nsecond line\rthird line\r\n");
    const TracedSelection held = test::runTask(reader.readSelectionTraced(application(std::nullopt), std::nullopt));
    ASSERT_TRUE(held.outcome.asSuccess());
    EXPECT_EQ(held.outcome.asSuccess()->text, QStringLiteral("first line\nsecond line\nthird line"));

    // Process 0 is not the application's 42, so the primary selection is passed over and the
    // copied text is reached.
    primary.ownerProcess = 0;
    copyOnCommandC(QStringLiteral("copied\r\nlines"));
    const TracedSelection copied = test::runTask(reader.readSelectionTraced(application(std::nullopt), std::nullopt));
    ASSERT_TRUE(copied.outcome.asSuccess());
    EXPECT_EQ(copied.outcome.asSuccess()->text, QStringLiteral("copied\nlines"));
    EXPECT_EQ(copied.path, SelectionPath::copyCommand);

    // The tree comes before the other two sources, so this checks the third route without clearing
    // them.
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("tree\r\ntext"));
    EXPECT_EQ(read(application(std::nullopt)).asSuccess()->text, QStringLiteral("tree\ntext"));
}

// Stands in for the lookup of a stored message by its address; an address that was not entered
// gives nullopt, which leaves the message without a link.
class FakeMailFiles final : public selection::MailMessageFiles {
public:
    std::map<QString, QString> identifiers;
    std::optional<QString> messageIdentifier(const QString& address) const override
    {
        const auto found = identifiers.find(address);
        return found == identifiers.end() ? std::nullopt : std::optional<QString>(found->second);
    }
};

// A desktop mail client: the message in view (never one in a tab behind it)
// gives the subject and a "mid:" link; the copy key is never typed, and the
// primary selection it keeps after a body selection is clicked away is not
// taken while its tree answers.
TEST_F(ReaderFixture, DesktopMailClientsGiveTheMessageInViewWithItsLink)
{
    const QString thunderbird = QString::fromUtf16(kThunderbirdBundleIdentifier);
    FakeMailFiles files;
    // Only the second message is known here. If the reader took the first one by mistake, the link
    // would be missing as well as the subject wrong.
    files.identifiers[QStringLiteral("mailbox:///home/me/Mail/Inbox?number=2")] = QStringLiteral("<b-2@example.org>");
    // The fixture's reader has no mail files, so this test builds its own. It shares all the other
    // fakes, which can therefore be inspected as usual.
    AccessibilitySelectionReader mailReader{
        {&accessibility, &frontmost, &mail, &pasteboard, &input, &sleeper, &uuids, &clock, &primary, &files}};
    // Builds the parts of a message pane that the reader relies on: a subject heading and a
    // message pane, both known by their DOM identifiers, and inside the latter a web document.
    // That document's address is the key for looking up the message identifier.
    const auto message = [](const QString& subject, const QString& address) {
        FakeElement::Ref pane = FakeElement::make(QStringLiteral("pane"));
        FakeElement::Ref header = FakeElement::make(QStringLiteral("subject"));
        header->set(QStringLiteral("AXDOMIdentifier"), QStringLiteral("expandedsubjectBox"));
        header->set(QStringLiteral("AXTitle"), subject);
        FakeElement::Ref body = FakeElement::make(QStringLiteral("messagepane"));
        body->set(QStringLiteral("AXDOMIdentifier"), QStringLiteral("messagepane"));
        FakeElement::Ref document = FakeElement::make(QStringLiteral("document"));
        document->setRole(QStringLiteral("AXWebArea"));
        document->set(QStringLiteral("AXTitle"), subject);
        document->set(QStringLiteral("AXURL"), ax::UrlValue{address});
        body->addChild(document);
        pane->addChild(header);
        pane->addChild(body);
        return pane;
    };
    // The tab behind lies nearer the window's top than the message in view.
    FakeElement::Ref hiddenTab = message(QStringLiteral("Message A"), QStringLiteral("mailbox:///home/me/Mail/Inbox?number=1"));
    hiddenTab->setShowing(false);
    FakeElement::Ref threePane = FakeElement::make(QStringLiteral("3pane"));
    threePane->setShowing(true);
    // This layer reports no visibility of its own; the three-pane element above it is the one that
    // says it is showing.
    FakeElement::Ref inView = FakeElement::make(QStringLiteral("layout"));
    inView->addChild(message(QStringLiteral("Message B"), QStringLiteral("mailbox:///home/me/Mail/Inbox?number=2")));
    threePane->addChild(inView);
    // The hidden message hangs directly below the window and the visible one two levels deeper, so
    // a search level by level comes to the wrong one first.
    window->addChild(hiddenTab);
    window->addChild(threePane);
    field->set(QStringLiteral("AXSelectedText"), QString());
    primary.ownerProcess = 42;
    primary.text = QStringLiteral("words clicked away");
    // Armed as a trap: if the copy key were typed, the text would become "the whole message" and
    // the key would appear among the events.
    copyOnCommandC(QStringLiteral("the whole message"));
    const auto link = url(QStringLiteral("mid:b-2@example.org"));

    const auto capture = [&] {
        return test::runTask(mailReader.readSelectionTraced(application(thunderbird, QStringLiteral("Thunderbird")),
                                                            std::nullopt));
    };
    TracedSelection traced = capture();
    EXPECT_EQ(traced.outcome, SelectionOutcome::success(QStringLiteral("Message B"),
                                                        source(thunderbird, link, QStringLiteral("Thunderbird"))));
    EXPECT_EQ(traced.path, SelectionPath::mailMessage);

    // Words selected in the body replace the subject, while the link has to stay that of the
    // message in view.
    field->set(QStringLiteral("AXSelectedText"), QStringLiteral("words in the body"));
    traced = capture();
    EXPECT_EQ(traced.outcome, SelectionOutcome::success(QStringLiteral("words in the body"),
                                                        source(thunderbird, link, QStringLiteral("Thunderbird"))));
    EXPECT_TRUE(input.events.isEmpty()) << input.events.join(u',').toStdString();
    // Nothing was cleared in between, so this check and the one before it cover both captures.
    EXPECT_TRUE(primary.timeouts.empty());
    EXPECT_EQ(pasteboard.items, original);

    // A client off the bus: its primary selection is all there is.
    primary.ownerProcess = 43;
    traced = test::runTask(mailReader.readSelectionTraced(
        RunningApplication{43, QStringLiteral("Thunderbird"), thunderbird}, std::nullopt));
    EXPECT_EQ(traced.path, SelectionPath::primarySelection);
    EXPECT_TRUE(input.events.isEmpty());
}

// An application that shows no web pages is not searched for a page: a
// selection-less read of an editor with a large window costs a few reads,
// while a browser's is searched as before.
TEST_F(ReaderFixture, OnlyApplicationsWithWebPagesAreSearchedForAPage)
{
    FakeElement::Ref panel = FakeElement::make(QStringLiteral("panel"));
    window->addChild(panel);
    std::vector<FakeElement::Ref> cells;
    // Enough cells that a walk through the window cannot be mistaken for the few reads around the
    // focus.
    for (int i = 0; i < 300; ++i) {
        cells.push_back(FakeElement::make(QStringLiteral("cell")));
        panel->addChild(cells.back());
    }
    // The counts only ever grow, so the browser's share is found by subtracting what the editor's
    // read had used.
    const auto cellReads = [&] {
        int reads = 0;
        for (const auto& cell : cells) {
            reads += cell->readCount();
        }
        return reads;
    };
    // Neither read finds a selection, so both go on as far as they are allowed to, and the bundle
    // identifier decides whether that includes the page search.
    input.copyKeyCopies = false;
    read(application(QStringLiteral("org.example.editor")));
    const int editorReads = cellReads();
    read(application(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium")));
    const int browserReads = cellReads() - editorReads;
    EXPECT_EQ(editorReads, 0) << "the editor's window was walked";
    // At least one read for each of the 300 cells shows that the search went through the whole
    // panel.
    EXPECT_GE(browserReads, 300) << "the browser's window was not searched";
}

} // namespace
} // namespace tt
