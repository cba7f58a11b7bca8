// The one breadth-first walk every tree search of the selection readers goes
// through: level order, the depth and visit bounds, and what a visit's
// answer does to the rest of the walk.
#include "core/selection/element_access.h"
#include "support/fake_accessibility.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

// root -> [a -> [a1 -> [a11], a2], b -> [b1]]
struct Tree {
    FakeElement::Ref root = FakeElement::make(QStringLiteral("root"));
    FakeElement::Ref a = FakeElement::make(QStringLiteral("a"));
    FakeElement::Ref b = FakeElement::make(QStringLiteral("b"));
    FakeElement::Ref a1 = FakeElement::make(QStringLiteral("a1"));
    FakeElement::Ref a2 = FakeElement::make(QStringLiteral("a2"));
    FakeElement::Ref a11 = FakeElement::make(QStringLiteral("a11"));
    FakeElement::Ref b1 = FakeElement::make(QStringLiteral("b1"));

    // Attachment order is sibling order, and the expected lists rely on it: a before b, a1 before
    // a2.
    Tree()
    {
        root->addChild(a);
        root->addChild(b);
        a->addChild(a1);
        a->addChild(a2);
        a1->addChild(a11);
        b->addChild(b1);
    }
};

QString label(const ax::ElementRef& element)
{
    // The cast is unchecked, so it holds only for elements built by FakeElement::make, as Tree's
    // are.
    return static_cast<const FakeElement&>(*element).label();
}

TEST(BreadthFirstWalkTest, VisitsLevelByLevelWithinItsBounds)
{
    struct Case {
        const char* name;
        // Levels below the root: 0 visits the root alone, 2 reaches a1, a2 and b1 but not a11.
        int depth;
        // Counts visits, root included, so 4 ends the walk at a1, partway through a level.
        int limit;
        QStringList past; // elements whose children are passed over
        QString stopAt;
        QStringList visited;
    };
    // Level order puts a11 last, after b1; a depth-first walk would reach it fourth, straight
    // after a1.
    const QStringList all{"root", "a", "b", "a1", "a2", "b1", "a11"};
    const std::vector<Case> cases{
        {"whole tree", 12, 600, {}, {}, all},
        {"nothing when no visit is allowed", 12, 0, {}, {}, {}},
        {"the limit counts every element visited", 12, 4, {}, {}, {"root", "a", "b", "a1"}},
        {"two levels below the root", 2, 600, {}, {}, {"root", "a", "b", "a1", "a2", "b1"}},
        {"the root alone at depth zero", 0, 600, {}, {}, {"root"}},
        {"children passed over are never read", 12, 600, {"a"}, {}, {"root", "a", "b", "b1"}},
        {"a stop ends the walk at once", 12, 600, {}, "a2", {"root", "a", "b", "a1", "a2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so child reads counted in one cannot carry into the next.
        const Tree tree;
        QStringList visited;
        walkBreadthFirst(tree.root, c.depth, c.limit, [&](const ax::ElementRef& element) {
            const QString name = label(element);
            // Recorded before the answer is chosen, so the stopping element is listed too: a stop
            // at a2 keeps a2 and drops b1.
            visited << name;
            if (name == c.stopAt) {
                return Walk::stop;
            }
            return c.past.contains(name) ? Walk::past : Walk::into;
        });
        EXPECT_EQ(visited, c.visited);
        // The visited list cannot tell children never read from children read and then dropped;
        // the read count can.
        if (c.past.contains(QStringLiteral("a"))) {
            EXPECT_EQ(tree.a->readCount(QStringLiteral("AXChildren")), 0);
        }
    }
}

} // namespace
} // namespace tt::selection
