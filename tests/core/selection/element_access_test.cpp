/*
 * Checks the helpers that read attributes of an accessibility element and turn them into typed
 * results. The fake elements hold a value or an error under each attribute name, so a test can put
 * a wrong kind of value or a failing read where a helper expects something else. Single reads come
 * first, then helpers that gather several elements (children, ancestors, web areas), and geometry
 * and text matching. In most refusals the helper gives an empty result, not an error. The tests
 * build their own elements, so their order does not matter.
 */
#include "core/selection/element_access.h"
#include "support/fake_accessibility.h"

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

const QString kURL = QStringLiteral("AXURL");
const QString kDocument = QStringLiteral("AXDocument");

TEST(ElementAccessTest, ElementAttributeAcceptsOnlyElements)
{
    auto element = FakeElement::make();
    auto other = FakeElement::make();
    element->set(QStringLiteral("AXParent"), ax::ElementRef(other));
    // A value of another kind and a failed read must both look like a missing attribute to the
    // caller, and so must a null element.
    element->set(QStringLiteral("AXFocusedWindow"), QStringLiteral("not an element"));
    element->fail(QStringLiteral("AXMainWindow"), ax::Error::cannotComplete);
    EXPECT_EQ(elementAttribute(element, QStringLiteral("AXParent")), other);
    EXPECT_FALSE(elementAttribute(element, QStringLiteral("AXFocusedWindow")));
    EXPECT_FALSE(elementAttribute(element, QStringLiteral("AXMainWindow")));
    EXPECT_FALSE(elementAttribute(element, QStringLiteral("AXUnknown")));
    EXPECT_FALSE(elementAttribute(nullptr, QStringLiteral("AXParent")));
}

TEST(ElementAccessTest, StringAttributeKinds)
{
    auto element = FakeElement::make();
    // Text comes back unchanged, outer spaces included.
    element->set(QStringLiteral("plain"), QStringLiteral(" as is "));
    element->set(QStringLiteral("attributed"), ax::AttributedText{QStringLiteral("styled"), {}});
    // Lists become one text with a single space between entries, for plain and attributed texts
    // alike.
    element->set(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    element->set(QStringLiteral("attributedList"),
                 std::vector<ax::AttributedText>{{QStringLiteral("x"), {}}, {QStringLiteral("y"), {}}});
    element->set(QStringLiteral("point"), QPointF(1, 2));
    element->set(QStringLiteral("empty"), QString());
    EXPECT_EQ(stringAttribute(QStringLiteral("plain"), element), QStringLiteral(" as is "));
    EXPECT_EQ(stringAttribute(QStringLiteral("attributed"), element), QStringLiteral("styled"));
    EXPECT_EQ(stringAttribute(QStringLiteral("list"), element), QStringLiteral("a b c"));
    EXPECT_EQ(stringAttribute(QStringLiteral("attributedList"), element), QStringLiteral("x y"));
    // This comparison holds only if the optional has a value, so an empty text is told apart from
    // a missing attribute, which gives none.
    EXPECT_EQ(stringAttribute(QStringLiteral("empty"), element), QString());
    EXPECT_FALSE(stringAttribute(QStringLiteral("point"), element));
    EXPECT_FALSE(stringAttribute(QStringLiteral("missing"), element));
}

TEST(ElementAccessTest, UrlAttributeOrder)
{
    // A URL value decides even when refused; the document is not consulted.
    auto refused = FakeElement::make();
    refused->set(kURL, ax::UrlValue{QStringLiteral("mailto:a@example.com")});
    refused->set(kDocument, QStringLiteral("https://example.com/doc"));
    EXPECT_FALSE(urlAttribute(refused));

    // An unusable text falls through to the document.
    auto text = FakeElement::make();
    text->set(kURL, QStringLiteral("not an address"));
    text->set(kDocument, ax::UrlValue{QStringLiteral("file:///tmp/doc.txt")});
    EXPECT_EQ(urlAttribute(text)->text(), QStringLiteral("file:///tmp/doc.txt"));

    // A failed read falls through to the document as an unusable text does. The bare
    // "example.com/a" gains the https scheme on the way.
    auto failing = FakeElement::make();
    failing->fail(kURL, ax::Error::cannotComplete);
    failing->set(kDocument, QStringLiteral("example.com/a"));
    EXPECT_EQ(urlAttribute(failing)->text(), QStringLiteral("https://example.com/a"));

    // A point is no address, and with no document set there is nothing else to return.
    auto otherKind = FakeElement::make();
    otherKind->set(kURL, QPointF(1, 1));
    EXPECT_FALSE(urlAttribute(otherKind));
}

TEST(ElementAccessTest, ChildrenAreUnionWithoutRepeats)
{
    auto parent = FakeElement::make();
    auto a = FakeElement::make(QStringLiteral("a"));
    auto b = FakeElement::make(QStringLiteral("b"));
    auto c = FakeElement::make(QStringLiteral("c"));
    parent->set(QStringLiteral("AXChildren"), std::vector<ax::ElementRef>{a, b});
    // Another handle to b, listed again, and a new element.
    parent->set(QStringLiteral("AXVisibleChildren"), std::vector<ax::ElementRef>{b->alias(), c});
    // One list of the wrong kind and one failed read must not lose the children found in the other
    // lists.
    parent->set(QStringLiteral("AXRows"), QStringLiteral("wrong kind"));
    parent->fail(QStringLiteral("AXContents"), ax::Error::cannotComplete);
    const auto result = children(parent);
    // Elements keep the order in which they are first met: a and b from AXChildren, then only c,
    // since the alias equals b. ASSERT stops the test on a wrong size, because the index reads
    // below need three entries.
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], a);
    EXPECT_EQ(result[1], b);
    EXPECT_EQ(result[2], c);
}

TEST(ElementAccessTest, AncestorsStopAtTwelve)
{
    auto lone = FakeElement::make();
    std::vector<ax::ElementRef> list;
    // The starting element is part of the list, so one without a parent still gives one entry.
    appendAncestors(lone, list);
    EXPECT_EQ(list.size(), 1u);

    auto root = FakeElement::make();
    auto current = root;
    // Twenty children below the root make a chain of 21. Walking up from the lowest would collect
    // all of them but for the limit of 12, which counts the starting element, found at the front.
    for (int i = 0; i < 20; ++i) {
        auto child = FakeElement::make();
        current->addChild(child);
        current = child;
    }
    list.clear();
    appendAncestors(current, list);
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front(), current);

    // A cycle of parents is bounded as well.
    auto x = FakeElement::make();
    auto y = FakeElement::make();
    x->set(QStringLiteral("AXParent"), ax::ElementRef(y));
    y->set(QStringLiteral("AXParent"), ax::ElementRef(x));
    // x and y are each other's parent, so the twelve entries can only be these two over and over:
    // it is the count that ends the walk, not a test for repeats.
    list.clear();
    appendAncestors(x, list);
    EXPECT_EQ(list.size(), 12u);
}

TEST(ElementAccessTest, FrameAndSelectionGeometry)
{
    auto element = FakeElement::make();
    EXPECT_FALSE(frame(element));
    element->setFrame(QRectF(10, 20, 100, 50));
    EXPECT_EQ(frame(element), QRectF(10, 20, 100, 50));
    // Spoiling the size alone is enough to lose the whole frame.
    element->set(QStringLiteral("AXSize"), QPointF(1, 1)); // a point where a size belongs
    EXPECT_FALSE(frame(element));

    auto app = FakeElement::make();
    auto target = FakeElement::make();
    // The start values differ from the expected point, so a lookup that was not made would fail
    // the checks at the end.
    float seenX = -1;
    float seenY = -1;
    // The callback keeps references to locals of this test and must not be called after it ends.
    app->setElementAtPosition([&](float x, float y) {
        seenX = x;
        seenY = y;
        return ax::Read{ax::Error::success, ax::ElementRef(target)};
    });
    auto focused = FakeElement::make();
    // Without a selected range there are no bounds, and so no point to look up.
    EXPECT_FALSE(elementAtSelection(app, focused));
    // The range is opaque to the helpers. The callback answers only for payload 7, so a result
    // shows that the value read from the element was passed on unchanged.
    focused->set(QStringLiteral("AXSelectedTextRange"), ax::OpaqueValue{QVariant(7)});
    focused->setParameterized(QStringLiteral("AXBoundsForRange"), [](const ax::Value& range) {
        const auto* opaque = std::get_if<ax::OpaqueValue>(&range);
        if (!opaque || opaque->payload.toInt() != 7) {
            return ax::Read{ax::Error::failure, {}};
        }
        return ax::Read{ax::Error::success, QRectF(100, 200, 40, 10)};
    });
    EXPECT_EQ(selectionBounds(focused), QRectF(100, 200, 40, 10));
    EXPECT_EQ(elementAtSelection(app, focused), target);
    // The lookup is made at the middle of the bounds: 100 + 40 / 2 = 120 and 200 + 10 / 2 = 205.
    EXPECT_FLOAT_EQ(seenX, 120);
    EXPECT_FLOAT_EQ(seenY, 205);

    // A successful read of the wrong kind counts as no bounds.
    focused->setParameterized(QStringLiteral("AXBoundsForRange"),
                              [](const ax::Value&) { return ax::Read{ax::Error::success, QPointF(1, 1)}; });
    EXPECT_FALSE(selectionBounds(focused));
}

TEST(ElementAccessTest, MatchText)
{
    // Case is lowered, each run of whitespace becomes one space and the ends are trimmed, while
    // punctuation stays.
    EXPECT_EQ(normalizedMatchText(QStringLiteral("  Hello\n\t  World!  ")), QStringLiteral("hello world!"));
    EXPECT_EQ(normalizedMatchText(QStringLiteral(" \n ")), QString());
}

TEST(ElementAccessTest, ElementMatchesSelection)
{
    // The needle is given in normalized form. An element matches when its normalized text contains
    // the needle or, if long enough, is contained in it.
    const QString needle = QStringLiteral("hello world");
    auto title = FakeElement::make()->set(QStringLiteral("AXTitle"), QStringLiteral("Hello   World!"));
    EXPECT_TRUE(elementMatchesSelection(title, needle));

    // Too short for the reverse test.
    auto shortValue = FakeElement::make()->set(QStringLiteral("AXValue"), QStringLiteral("hello"));
    EXPECT_FALSE(elementMatchesSelection(shortValue, needle));
    // Twelve characters contained in the needle match.
    EXPECT_TRUE(elementMatchesSelection(FakeElement::make()->set(QStringLiteral("AXValue"), QStringLiteral("hello world!")),
                                        QStringLiteral("say hello world!")));

    // The selected text attribute itself is never a witness.
    auto selected = FakeElement::make()->set(QStringLiteral("AXSelectedText"), QStringLiteral("hello world"));
    EXPECT_FALSE(elementMatchesSelection(selected, needle));
    // Own attribute names beyond the fixed three are tested.
    auto help = FakeElement::make()->set(QStringLiteral("AXHelp"), QStringLiteral("says hello world"));
    EXPECT_TRUE(elementMatchesSelection(help, needle));
    // Names that cannot be read: the three fixed names only.
    help->setAttributeNames(std::nullopt);
    EXPECT_FALSE(elementMatchesSelection(help, needle));

    // Size guard: 600 characters are skipped on a container, tested on a leaf.
    const QString medium = QString(588, u'x') + QStringLiteral(" hello world");
    auto leaf = FakeElement::make()->set(QStringLiteral("AXValue"), medium);
    EXPECT_TRUE(elementMatchesSelection(leaf, needle));
    auto container = FakeElement::make()->set(QStringLiteral("AXValue"), medium);
    // A single child makes the difference here; the text is the same as the leaf's.
    container->addChild(FakeElement::make());
    EXPECT_FALSE(elementMatchesSelection(container, needle));
    // Over 20,000 characters: skipped everywhere.
    const QString huge = QString(24988, u'x') + QStringLiteral(" hello world");
    EXPECT_FALSE(elementMatchesSelection(FakeElement::make()->set(QStringLiteral("AXValue"), huge), needle));
}

TEST(ElementAccessTest, WebAreasBreadthFirstWithinBounds)
{
    auto root = FakeElement::make()->setRole(QStringLiteral("AXWebArea"));
    auto inner = FakeElement::make()->setRole(QStringLiteral("AXWebArea"));
    root->addChild(inner);
    // The second argument limits the depth, the third the number of elements visited.
    auto result = webAreas(root, 12, 600);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], root);
    // The search does not go below a web area: the inner one was not read at all, not even for its
    // role.
    EXPECT_EQ(inner->readCount(), 0);
    EXPECT_TRUE(webAreas(root, 12, 0).empty());

    // window -> group -> [area1, deep group -> area2]
    auto window = FakeElement::make()->setRole(QStringLiteral("AXWindow"));
    auto group = FakeElement::make()->setRole(QStringLiteral("AXGroup"));
    auto area1 = FakeElement::make()->setRole(QStringLiteral("AXWebArea"));
    auto deep = FakeElement::make()->setRole(QStringLiteral("AXGroup"));
    auto area2 = FakeElement::make()->setRole(QStringLiteral("AXWebArea"));
    window->addChild(group);
    group->addChild(area1);
    group->addChild(deep);
    deep->addChild(area2);
    // Depths count from the window at 0: group 1, area1 and deep 2, area2 3.
    EXPECT_EQ(webAreas(window, 12, 600).size(), 2u);
    EXPECT_EQ(webAreas(window, 2, 600).size(), 1u);  // area2 sits at depth 3
    EXPECT_EQ(webAreas(window, 12, 3).size(), 1u);   // window, group, area1
    // Two visits are used up by window and group, one short of area1.
    EXPECT_EQ(webAreas(window, 12, 2).size(), 0u);
}

TEST(ElementAccessTest, Deduplicated)
{
    const auto a = *Url::parse(QStringLiteral("https://a.example"));
    const auto b = *Url::parse(QStringLiteral("https://b.example"));
    // The first of equal addresses keeps its place and later ones are dropped.
    const auto result = deduplicated({a, b, a});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], a);
    EXPECT_EQ(result[1], b);
}

} // namespace
} // namespace tt::selection
