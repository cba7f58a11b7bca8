/*
 * Builds a small fake accessibility tree, a window holding a web page, and runs the scanner over
 * it through the real bridge. The first scan looks for a record ID and must return the address of
 * the page that shows it. The second looks for an ID the page lacks and passes a prompt, which
 * must not lead to a press.
 */
#include "core/agents/claude_accessibility_bridge.h"
#include "core/agents/claude_cowork_scanner.h"
#include "support/fake_accessibility.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// Time stands still at zero and sleeping returns at once, so waits inside a scan cost the test no
// real time.
class StepClock final : public MonotonicClock {
public:
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds::zero(); }
    QCoro::Task<void> sleep(std::chrono::milliseconds) override { co_return; }
};

} // namespace

TEST(ClaudeAccessibilityBridge, ScannerRecognisesConversationsThroughThePlatformTree)
{
    using test::FakeElement;
    const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    auto platform = std::make_shared<test::FakeAccessibility>();
    auto app = FakeElement::make(QStringLiteral("app"))->setRole(QStringLiteral("AXApplication"));
    auto window = FakeElement::make(QStringLiteral("window"))->setRole(QStringLiteral("AXWindow"));
    app->set(QStringLiteral("AXFocusedWindow"), ax::ElementRef(window));
    auto area = FakeElement::make(QStringLiteral("area"))->setRole(QStringLiteral("AXWebArea"));
    area->set(QStringLiteral("AXURL"), ax::UrlValue{QStringLiteral("https://claude.ai/chat/11111111-1111-4111-8111-111111111111")});
    window->addChild(area);
    auto line = FakeElement::make(QStringLiteral("line"))->setRole(QStringLiteral("AXStatic"));
    line->set(QStringLiteral("AXValue"), QStringLiteral("- TackTrove record ID: ") + id);
    area->addChild(line);
    auto composer = FakeElement::make(QStringLiteral("composer"))->setRole(QStringLiteral("AXTextArea"));
    // Equals the prompt of the second scan, so differing text cannot be why nothing is pressed
    // there.
    composer->set(QStringLiteral("AXValue"), QStringLiteral("next"));
    area->addChild(composer);
    auto send = FakeElement::make(QStringLiteral("send"))->setRole(QStringLiteral("AXPushButton"));
    send->set(QStringLiteral("AXTitle"), QStringLiteral("Send message"));
    area->addChild(send);
    platform->addApplication(42, app);

    auto bridge = std::make_shared<ClaudeAccessibilityBridge>(platform);
    EXPECT_TRUE(bridge->isTrusted());
    ClaudeCoworkScanner scanner(bridge, std::make_shared<StepClock>());
    const ClaudeCoworkScanResult found = tt::test::runTask(scanner.scan(42, {id}, std::nullopt));
    // Must stop the test on failure, because the next check dereferences the first entry.
    ASSERT_EQ(found.conversations.size(), 1);
    EXPECT_EQ(found.conversations.constBegin().value().text(),
              QStringLiteral("claude://claude.ai/chat/11111111-1111-4111-8111-111111111111"));
    // The platform layer reports no enabled state, so nothing is ever pressed.
    EXPECT_FALSE(tt::test::runTask(scanner.scan(42, {QStringLiteral("99999999-0000-4000-8000-000000000000")},
                                                QStringLiteral("next")))
                     .didPress);
    EXPECT_GT(line->readCount(QStringLiteral("AXValue")), 0);
}
