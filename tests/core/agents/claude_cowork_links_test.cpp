#include "core/agents/claude_cowork_links.h"

#include <gtest/gtest.h>

using namespace tt;

TEST(ClaudeCoworkLinks, NormalisesConversationLinks)
{
    const QString chat = QStringLiteral("claude://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd");
    const QString cowork = QStringLiteral("claude://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst0123");
    // Scheme, host and path words are compared exactly, while repeated slashes, a trailing slash,
    // the query and the fragment are dropped. An upper-case UUID keeps its capitals. A cowork
    // identifier is cse_ plus exactly 24 ASCII letters or digits: the rows with 23 and 25 are
    // refused, and so is the %C3%A9 row, which decodes to 24 characters but holds a letter outside
    // ASCII.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"https://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", chat},
        {"claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", chat},
        {"claude://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", chat},
        {"https://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd/?x=1#top", chat},
        {"https://claude.ai//chat//0a1b2c3d-0000-4000-8000-00000000abcd", chat},
        {"https://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst0123", cowork},
        {"https://claude.ai/chat/0A1B2C3D-0000-4000-8000-00000000ABCD",
         QStringLiteral("claude://claude.ai/chat/0A1B2C3D-0000-4000-8000-00000000ABCD")},
        {"https://example.com/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://www.claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"http://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"HTTPS://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://claude.ai:443/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://me@claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://me:pw@claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://claude.ai/chat/0a1b2c3d-0000-4000-8000-00000000abcd/extra", std::nullopt},
        {"https://claude.ai/chat/not-a-uuid", std::nullopt},
        {"https://claude.ai/Chat/0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"https://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst012", std::nullopt},
        {"https://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst01234", std::nullopt},
        {"https://claude.ai/cowork/xse_ABCDEFGHIJKLmnopqrst0123", std::nullopt},
        {"https://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst-123", std::nullopt},
        {"https://claude.ai/cowork/cse_ABCDEFGHIJKLmnopqrst%C3%A9123", std::nullopt},
        {"https://claude.ai/epitaxy/local_0a1b2c3d-0000-4000-8000-00000000abcd", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        const auto url = desktopConversationURL(QString::fromUtf8(input));
        // Both sides are optionals, so a refusal must equal nullopt and an accepted link must
        // match in full. The raw input is printed because the rows have no names.
        EXPECT_EQ(url ? std::optional<QString>(url->text()) : std::nullopt, expected) << input;
        if (url) { // idempotent
            EXPECT_EQ(desktopConversationURL(url->text())->text(), url->text());
        }
    }
}
