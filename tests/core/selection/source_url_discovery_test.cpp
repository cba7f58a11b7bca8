/*
 * Checks how the address of the front window is found by walking an accessibility tree, here built
 * from FakeElement nodes. The tests go from the smallest decision, whether one text field is an
 * address bar, to the searches through a tree and on to bestEffortURL and sourceURL, which combine
 * them. The Browser fixture gives its address bar and its web area different addresses, so a
 * result tells which source supplied it. Read counts on the fakes show that a search left an
 * element alone, and they add up over the life of an element, so the order of the calls before
 * such a check matters.
 */
#include "core/selection/source_location_resolver.h"
#include "core/selection/source_url_discovery.h"
#include "support/fake_accessibility.h"

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

const QString kURL = QStringLiteral("AXURL");

// Reduces an address to its text, so that it can be compared with a string while an absent address
// stays an empty optional.
std::optional<QString> text(const std::optional<Url>& url)
{
    return url ? std::optional<QString>(url->text()) : std::nullopt;
}

TEST(SourceUrlDiscoveryTest, AddressBarCandidateTable)
{
    using Labels = std::vector<std::optional<QString>>;
    struct Case {
        const char* name;
        QString role;
        Labels labels;
        std::optional<QString> value;
        const char* expected;
    };
    const std::optional<QString> none;
    // Text fields and combo boxes qualify, static text does not. If labels are present they have
    // to point to an address: Search alone is refused, while Smart Search Field passes. Missing or
    // empty labels do not count against the field. The value is normalised, so example.com/page
    // gains https, and then has to be a web address; file and slack addresses are refused although
    // they parse.
    const Case cases[] = {
        {"labelled address bar", QStringLiteral("AXTextField"), {QStringLiteral("Address and search bar"), none, none},
         QStringLiteral("example.com/page"), "https://example.com/page"},
        {"combo box with location id", QStringLiteral("AXComboBox"), {none, none, QStringLiteral("urlbar-LOCATION")},
         QStringLiteral("http://example.com"), "http://example.com"},
        {"smart search", QStringLiteral("AXTextField"), {none, QStringLiteral("Smart Search Field"), none},
         QStringLiteral("https://a.example"), "https://a.example"},
        {"search only", QStringLiteral("AXTextField"), {QStringLiteral("Search"), none, none},
         QStringLiteral("https://a.example"), nullptr},
        {"no labels", QStringLiteral("AXTextField"), {none, none, none}, QStringLiteral("https://a.example"),
         "https://a.example"},
        {"empty labels", QStringLiteral("AXTextField"), {QString(), QString(), none}, QStringLiteral("https://a.example"),
         "https://a.example"},
        {"file scheme", QStringLiteral("AXComboBox"), {none, none, none}, QStringLiteral("file:///tmp/a"), nullptr},
        {"slack scheme", QStringLiteral("AXTextField"), {none, none, none}, QStringLiteral("slack://x?message=1"), nullptr},
        {"not an address", QStringLiteral("AXTextField"), {none, none, none}, QStringLiteral("hello"), nullptr},
        {"no value", QStringLiteral("AXTextField"), {none, none, none}, none, nullptr},
        {"other role", QStringLiteral("AXStaticText"), {none, none, none}, QStringLiteral("https://a.example"), nullptr},
    };
    for (const Case& c : cases) {
        const auto result = text(browserAddressBarURLCandidate(c.role, c.labels, c.value));
        if (c.expected) {
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.name;
        } else {
            EXPECT_FALSE(result) << c.name;
        }
    }
}

// A small browser window: the window holds a toolbar with the address bar, and a web area with a
// paragraph. Tests change attributes after construction to take away or add one source of an
// address at a time.
struct Browser {
    FakeElement::Ref app = FakeElement::make(QStringLiteral("app"));
    FakeElement::Ref window = FakeElement::make(QStringLiteral("window"))->setRole(QStringLiteral("AXWindow"));
    FakeElement::Ref toolbar = FakeElement::make(QStringLiteral("toolbar"))->setRole(QStringLiteral("AXToolbar"));
    FakeElement::Ref addressBar = FakeElement::make(QStringLiteral("address"))->setRole(QStringLiteral("AXTextField"));
    FakeElement::Ref area = FakeElement::make(QStringLiteral("area"))->setRole(QStringLiteral("AXWebArea"));
    FakeElement::Ref paragraph = FakeElement::make(QStringLiteral("paragraph"))->setRole(QStringLiteral("AXGroup"));

    Browser()
    {
        // The application refers to its window through this attribute and not as a child, so a
        // lookup from the application has to read AXFocusedWindow first.
        app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
        window->addChild(toolbar);
        window->addChild(area);
        toolbar->addChild(addressBar);
        area->addChild(paragraph);
        addressBar->set(QStringLiteral("AXDescription"), QStringLiteral("Address bar"));
        addressBar->set(QStringLiteral("AXValue"), QStringLiteral("news.example.com/story"));
        // The query marks this address as coming from the web area; the address bar shows the same
        // page without it.
        area->set(kURL, ax::UrlValue{QStringLiteral("https://news.example.com/story?from=area")});
    }
};

TEST(SourceUrlDiscoveryTest, DocumentWindowDecidesAlone)
{
    Browser b;
    // The window names its own document, which takes precedence over the address bar and the web
    // area that are both still in the tree.
    b.window->set(QStringLiteral("AXDocument"), ax::UrlValue{QStringLiteral("file:///home/me/notes.txt")});
    EXPECT_EQ(text(activeWindowURL(b.app)), QStringLiteral("file:///home/me/notes.txt"));
    test::FakeAccessibility accessibility;
    accessibility.addApplication(9, b.app);
    EXPECT_EQ(text(sourceURL(accessibility, 9, std::nullopt)), QStringLiteral("file:///home/me/notes.txt"));
    // sourceURL leaves this messaging timeout on the application element. Such a timeout limits
    // how long an accessibility call waits for an application that does not answer.
    EXPECT_DOUBLE_EQ(b.app->messagingTimeout(), 1.5);
    // Neither lookup above touched the address bar, so the document attribute ended the search and
    // was not merely preferred afterwards.
    EXPECT_EQ(b.addressBar->readCount(), 0);
}

TEST(SourceUrlDiscoveryTest, PageAddressOrder)
{
    // The order of sources is the web area around the focus, then the address bar, then a web area
    // found in the window. The paragraph has no URL of its own, so the first answer has to come
    // from the area that encloses it.
    Browser b;
    // The focused element inside a web area with a URL: that URL first.
    EXPECT_EQ(text(browserPageURL(b.app, b.paragraph)), QStringLiteral("https://news.example.com/story?from=area"));
    // Focused outside the page: the address bar.
    EXPECT_EQ(text(browserPageURL(b.app, b.toolbar)), QStringLiteral("https://news.example.com/story"));
    // Address bar with a refused label: the first web area with a URL.
    b.addressBar->set(QStringLiteral("AXDescription"), QStringLiteral("Search"));
    EXPECT_EQ(text(browserPageURL(b.app, b.toolbar)), QStringLiteral("https://news.example.com/story?from=area"));
    // Bare elements without a window, children or attributes give nothing.
    EXPECT_FALSE(browserPageURL(FakeElement::make(), FakeElement::make()));
}

TEST(SourceUrlDiscoveryTest, AddressBarBeyondBoundsIsNotFound)
{
    Browser b;
    // Bury the address bar 13 levels deep.
    auto top = FakeElement::make()->setRole(QStringLiteral("AXGroup"));
    auto current = top;
    // With the top group this makes 13 nested groups, so the bar lies 14 steps below the window.
    for (int i = 0; i < 12; ++i) {
        auto next = FakeElement::make()->setRole(QStringLiteral("AXGroup"));
        current->addChild(next);
        current = next;
    }
    auto deepBar = FakeElement::make()->setRole(QStringLiteral("AXTextField"));
    deepBar->set(QStringLiteral("AXValue"), QStringLiteral("https://deep.example.com"));
    current->addChild(deepBar);
    auto window = FakeElement::make();
    window->addChild(top);
    EXPECT_FALSE(browserAddressBarURL(window, 12, 600));
    // The depth limit of 12 kept the search from reading the bar at all. This has to be checked
    // before the next search, which does read it.
    EXPECT_EQ(deepBar->readCount(), 0);
    EXPECT_EQ(text(browserAddressBarURL(window, 14, 600)), QStringLiteral("https://deep.example.com"));
    // The window, 13 groups and the bar make 15 elements, so a limit of 14 elements ends the
    // search one short, although the depth would allow it.
    EXPECT_FALSE(browserAddressBarURL(window, 14, 14));

    // The address bar search never enters page content.
    auto page = FakeElement::make()->setRole(QStringLiteral("AXWebArea"));
    auto field = FakeElement::make()->setRole(QStringLiteral("AXTextField"));
    field->set(QStringLiteral("AXValue"), QStringLiteral("https://in.page.example"));
    page->addChild(field);
    auto window2 = FakeElement::make();
    window2->addChild(page);
    // The field is only two steps down and has a valid address, so neither limit explains the
    // miss; the web area above it does.
    EXPECT_FALSE(browserAddressBarURL(window2, 12, 600));
}

TEST(SourceUrlDiscoveryTest, DescendantURLsInVisitOrderWithinLimits)
{
    // The URL is set as a plain string here and as a UrlValue in the fixture; both forms have to
    // be read.
    auto root = FakeElement::make()->set(kURL, QStringLiteral("https://a.example"));
    auto child = FakeElement::make()->set(kURL, QStringLiteral("https://b.example"));
    auto grandchild = FakeElement::make()->set(kURL, QStringLiteral("https://a.example"));
    root->addChild(child);
    child->addChild(grandchild);
    // The root counts as depth 0 and its own URL is included: depth 3 reaches all three elements,
    // depth 1 the root and its child. An element limit of 1 leaves just the root, and a negative
    // limit leaves nothing.
    EXPECT_EQ(descendantURLs(root, 3, 120).size(), 3u); // repeats kept
    EXPECT_EQ(descendantURLs(root, 1, 120).size(), 2u);
    EXPECT_EQ(descendantURLs(root, 3, 1).size(), 1u);
    EXPECT_TRUE(descendantURLs(root, 3, -5).empty());
}

TEST(SourceUrlDiscoveryTest, BestEffortRanksCandidatesAndPage)
{
    Browser b;
    auto focused = b.paragraph;
    // The web area around the focused element is the page address.
    EXPECT_EQ(text(bestEffortURL(b.app, focused, QStringLiteral("org.example.browser"))),
              QStringLiteral("https://news.example.com/story?from=area"));

    // Slack in front: the first elements are scanned for permalinks.
    auto slackApp = FakeElement::make();
    auto slackWindow = FakeElement::make();
    auto message = FakeElement::make();
    auto link = FakeElement::make()->set(kURL, QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000100"));
    // The trailing underscore keeps this variable from hiding the helper text(), which is called
    // below.
    auto text_ = FakeElement::make();
    slackApp->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(slackWindow));
    slackWindow->addChild(message);
    message->addChild(text_);
    // The link is a sibling of the focused text, not one of its ancestors, so going up through the
    // parents does not find it; the scan does.
    message->addChild(link);
    const QString slack = QString::fromUtf16(kSlackBundleIdentifier);
    EXPECT_EQ(text(bestEffortURL(slackApp, text_, slack)),
              QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000100"));
    // Another application: no scan, nothing found.
    EXPECT_FALSE(bestEffortURL(slackApp, text_, QStringLiteral("org.example.other")));
    // A browser on a Slack page scans as well.
    message->set(kURL, QStringLiteral("https://acme.slack.com/client"));
    EXPECT_EQ(text(bestEffortURL(slackApp, text_, QStringLiteral("org.example.browser"))),
              QStringLiteral("https://acme.slack.com/archives/C1/p1700000000000100"));
    // A lookalike host is no Slack page: no scan.
    message->set(kURL, QStringLiteral("https://evilslack.com/client"));
    // The permalink is still in the tree, so getting the message's own address back shows that no
    // scan took place.
    EXPECT_EQ(text(bestEffortURL(slackApp, text_, QStringLiteral("org.example.browser"))),
              QStringLiteral("https://evilslack.com/client"));
}

TEST(SourceUrlDiscoveryTest, SourceURLWithoutFocusIsNothing)
{
    test::FakeAccessibility accessibility;
    // The application is registered but has no focused window or element, which has to give
    // nothing instead of failing.
    accessibility.addApplication(3, FakeElement::make());
    EXPECT_FALSE(sourceURL(accessibility, 3, std::nullopt));
}

} // namespace
} // namespace tt::selection
