/*
 * Checks how text becomes a source address and how competing addresses are ranked. Tables of
 * literals run through the static functions of SourceLocationResolver and through
 * hostIsWithinDomain, and the input is streamed into the failure message so that a broken row can
 * be found. Slack permalinks and Gmail messages are first recognised on their own; score then
 * gives points for the same kinds of address, and bestURL picks the highest score among the
 * candidates and the page address. Expected scores are written as sums, one number per term, so a
 * changed weight shows up in the rows that use it.
 */
#include "core/selection/source_location_resolver.h"

#include <gtest/gtest.h>

namespace tt {
namespace {

// Parses a literal that a test relies on being valid. The result is dereferenced whether or not
// the expectation held, so callers must pass text that Url::parse accepts.
Url url(const char* text)
{
    auto parsed = Url::parse(QString::fromUtf8(text));
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// Returns the text of the address instead of the Url, so the table compares exact spelling,
// including letter case and percent escapes.
std::optional<QString> normalized(const char* text)
{
    const auto result = SourceLocationResolver::normalize(QString::fromUtf8(text));
    return result ? std::optional<QString>(result->text()) : std::nullopt;
}

TEST(SourceLocationResolverTest, NormalizeTable)
{
    struct Case {
        const char* input;
        const char* expected; // nullptr: nothing
    };
    const Case cases[] = {
        {"", nullptr},
        {"  \n\t ", nullptr},
        {"  example.com/a/b  ", "https://example.com/a/b"},
        {"/Users/me/notes.txt", "file:///Users/me/notes.txt"},
        {"/Users/me/my notes.txt", "file:///Users/me/my%20notes.txt"},
        {"~/notes.txt", nullptr},
        {"notes", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"HTTPS://Example.com/Page", "HTTPS://Example.com/Page"},
        {"http://example.com", "http://example.com"},
        {"example.com:8080", nullptr},
        {"slack://channel?team=T1&id=C1&message=123.456", "slack://channel?team=T1&id=C1&message=123.456"},
        {"message://%3Cx%2Ey%3E", "message://%3Cx%2Ey%3E"},
        {"mid:quarterly-1@example.org", "mid:quarterly-1@example.org"},
        {"file:///tmp/a", "file:///tmp/a"},
        {"exa mple.com/page", nullptr},
        {"//example.com/page", "file:////example.com/page"},
    };
    for (const Case& c : cases) {
        const auto result = normalized(c.input);
        if (c.expected) {
            // An empty optional never equals a value, so a missing result fails here without being
            // dereferenced.
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.input;
        } else {
            EXPECT_FALSE(result) << c.input << " -> " << result.value_or(QString()).toStdString();
        }
    }
}

TEST(SourceLocationResolverTest, MailMessageURLTable)
{
    struct Case {
        const char* id;
        const char* expected;
    };
    // The id is trimmed and loses its enclosing angle brackets if it has them, then goes back
    // between escaped ones, which is why x.y and <x.y> give the same link. Dots and the at sign
    // are escaped as well. An id with nothing left, or with a space or a bracket inside, gives no
    // link.
    const Case cases[] = {
        {"", nullptr},
        {"<>", nullptr},
        {"   ", nullptr},
        {"x.y", "message://%3Cx%2Ey%3E"},
        {"<x.y>", "message://%3Cx%2Ey%3E"},
        {"  <x.y>  ", "message://%3Cx%2Ey%3E"},
        {"a b@host", nullptr},
        {"a<b@host", nullptr},
        {"ab@host.example", "message://%3Cab%40host%2Eexample%3E"},
    };
    for (const Case& c : cases) {
        const auto result = SourceLocationResolver::mailMessageURL(QString::fromUtf8(c.id));
        if (c.expected) {
            // Ends the test at a missing link, because the next line dereferences the result.
            ASSERT_TRUE(result) << c.id;
            EXPECT_EQ(result->text(), QString::fromUtf8(c.expected)) << c.id;
        } else {
            EXPECT_FALSE(result) << c.id;
        }
    }
}

TEST(SourceLocationResolverTest, SlackPermalinkTable)
{
    struct Case {
        const char* address;
        bool permalink;
    };
    // With the slack scheme, a query item named message decides: its value may be empty, but its
    // name must match in letter case. An archives link needs p followed by nothing but digits, and
    // a bare p passes. A thread link needs a dash after the channel and digits after the dot, and
    // it counts on the host app.slack.com, not on evilapp.slack.com.
    const Case cases[] = {
        {"slack://channel?team=T1&id=C1&message=1700000000.000100", true},
        {"slack://channel?team=T1&id=C1", false},
        {"slack://channel", false},
        {"SLACK://channel?message=", true},
        {"slack://channel?Message=1", false},
        {"https://acme.slack.com/archives/C012AB3CD/p1700000000000100", true},
        {"https://acme.slack.com/C012AB3CD/p1700000000000100", false},
        {"https://acme.example.com/archives/C012AB3CD/p1700000000000100", false},
        {"https://acme.slack.com/archives/C012AB3CD/p", true},
        {"https://acme.slack.com/archives/C012AB3CD/px12", false},
        {"https://ACME.SLACK.COM/archives/C1/p123", true},
        {"https://app.slack.com/client/T1/C1/thread/C1-1700000000.000100", true},
        {"https://app.slack.com/client/T1/C1/thread/C1-1700000000", false},
        {"https://app.slack.com/client/T1/C1/thread/C1-1700000000.", false},
        {"https://app.slack.com/client/T1/C1/thread/C11700000000.000100", false},
        {"https://app.slack.com/client/T1/C1/thread", false},
        {"https://app.slack.com/client/T1/C1", false},
        // Hosts are compared by whole labels: lookalikes are not Slack.
        {"https://evilslack.com/archives/C1/p1700000000000100", false},
        {"https://acme.evilslack.com/archives/C1/p1700000000000100", false},
        {"https://slack.com.evil.example/archives/C1/p1700000000000100", false},
        {"https://slack.com/archives/C1/p1700000000000100", true},
        {"https://acme.slack.com./archives/C1/p1700000000000100", true},
        {"https://evilapp.slack.com/client/T1/C1/thread/C1-1700000000.000100", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceLocationResolver::isSlackPermalink(url(c.address)), c.permalink) << c.address;
    }
}

// The lookalike candidate scores 20 for first place and 70 for https, 90 in all, while the page
// gets at least 70 + 120 = 190. Taken for a permalink, the candidate would reach 20 + 200 + 70 =
// 290 and beat the page's highest possible 210.
TEST(SourceLocationResolverTest, LookalikeHostsScoreAsPlainWebAddresses)
{
    const std::optional<QString> none;
    EXPECT_EQ(SourceLocationResolver::score(url("https://evilslack.com/messages"), none, 0, false), 20 + 70);
    EXPECT_EQ(SourceLocationResolver::score(url("https://acme.slack.com/messages"), none, 0, false), 20 + 90 + 70);
    // A lookalike archive link never outranks a real page.
    EXPECT_EQ(SourceLocationResolver::bestURL({url("https://evilslack.com/archives/C1/p1700000000000100")},
                                              url("https://news.example.com/story"), none),
              url("https://news.example.com/story"));
}

TEST(SourceLocationResolverTest, HostWithinDomainTable)
{
    struct Case {
        const char* host;
        bool within;
    };
    // A host matches if it equals the domain or ends with a dot and the domain, ignoring letter
    // case and one trailing dot. The dot before the domain keeps evilslack.com out, and it is also
    // why .slack.com passes with an empty first label.
    const Case cases[] = {
        {"slack.com", true},   {"acme.slack.com", true},        {"ACME.Slack.COM", true}, {"slack.com.", true},
        {"evilslack.com", false}, {"slack.com.evil.net", false}, {"lack.com", false},     {"", false},
        {".slack.com", true},  {"xslack.com.", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostIsWithinDomain(QString::fromUtf8(c.host), u"slack.com"), c.within) << c.host;
    }
    // An empty domain contains no host, although an empty suffix would match textually.
    EXPECT_FALSE(hostIsWithinDomain(u"slack.com", u""));
}

TEST(SourceLocationResolverTest, GmailMessageTable)
{
    struct Case {
        const char* address;
        bool message;
    };
    // The fragment needs a folder, a slash and then a long enough id of letters and digits.
    // FMfcgz.xyz123456 has the same 16 characters in length as the accepted id, so the dot alone
    // rules it out. %E2%82%AC is valid UTF-8 and passes in the folder name; %FF is not, and the
    // whole address is refused.
    const Case cases[] = {
        {"https://mail.google.com/mail/u/0/#inbox/FMfcgzGxyz123456", true},
        {"https://mail.google.com/mail/u/0/#inbox", false},
        {"https://mail.google.com/mail/u/0/#inbox/short", false},
        {"https://mail.google.com/mail/u/0/#inbox/FMfcgz.xyz123456", false},
        {"https://mail.google.com/mail/u/0/", false},
        {"https://mail.google.com/mail/u/0/#%E2%82%ACfolder/FMfcgzGxyz123456", true},
        {"https://mail.google.com/mail/u/0/#inbox%FF/FMfcgzGxyz123456", false},
        {"https://example.com/#inbox/FMfcgzGxyz123456", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceLocationResolver::isGmailMessageURL(url(c.address)), c.message) << c.address;
    }
}

TEST(SourceLocationResolverTest, ScoreTerms)
{
    const std::optional<QString> none;
    // Without a length, fromUtf16 reads up to a terminating zero, so the constant has to end with
    // one.
    const QString mail = QString::fromUtf16(kAppleMailBundleIdentifier);
    const QString slack = QString::fromUtf16(kSlackBundleIdentifier);
    struct Case {
        const char* address;
        std::optional<QString> bundle;
        int order;
        bool page;
        int expected;
    };
    // The position term is 20 minus the order and stops at 0: order 3 gives 17, order 25 gives 0.
    // A more specific match replaces the general one instead of adding to it: a permalink gets 200
    // and not 90 as well, a Gmail message 340 and not 180 as well. The 30 for Slack in front goes
    // to permalinks only, and the 400 for a message link needs Mail in front.
    const Case cases[] = {
        {"https://example.com", none, 0, false, 20 + 70},
        {"https://example.com", none, 25, false, 0 + 70},
        {"https://example.com", none, 3, true, 17 + 70 + 120},
        {"https://acme.slack.com/archives/C1/p123", none, 0, false, 20 + 200 + 70},
        {"https://acme.slack.com/archives/C1/p123", slack, 0, false, 20 + 200 + 70 + 30},
        {"https://acme.slack.com/messages", slack, 0, false, 20 + 90 + 70},
        {"https://mail.google.com/mail/#inbox", none, 0, false, 20 + 180 + 70},
        {"https://mail.google.com/mail/#inbox/FMfcgzGxyz123456", none, 0, false, 20 + 340 + 70},
        {"message://%3Cx%3E", mail, 0, false, 20 + 400},
        {"message://%3Cx%3E", slack, 0, false, 20},
        {"file:///tmp/a", none, 1, false, 19 + 150},
        {"slack://channel?message=1", slack, 0, false, 20 + 200 + 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceLocationResolver::score(url(c.address), c.bundle, c.order, c.page), c.expected) << c.address;
    }
}

TEST(SourceLocationResolverTest, BestURL)
{
    const std::optional<QString> none;
    // With neither candidates nor a page there is no answer; a page alone is enough for one.
    // Further down, a.example beats b.example by 20 + 70 to 19 + 70, and the file address beats
    // a.example by 19 + 150 to 20 + 70.
    EXPECT_FALSE(SourceLocationResolver::bestURL({}, std::nullopt, none));
    EXPECT_EQ(SourceLocationResolver::bestURL({}, url("https://page.example"), none), url("https://page.example"));
    // Equal scores apart from the position term favour the first.
    EXPECT_EQ(SourceLocationResolver::bestURL({url("https://a.example"), url("https://b.example")}, std::nullopt, none),
              url("https://a.example"));
    // A later, better candidate wins.
    EXPECT_EQ(SourceLocationResolver::bestURL({url("https://a.example"), url("file:///tmp/x")}, std::nullopt, none),
              url("file:///tmp/x"));
    // The page term lets a Gmail page beat the same address among the candidates.
    const Url gmail = url("https://mail.google.com/mail/u/0/#inbox/FMfcgzGxyz123456");
    const Url other = url("https://mail.google.com/mail/u/0/#inbox/FMfcgzGabc123456");
    // The two ids differ so that the result shows which address was chosen. The candidate scores
    // 20 + 340 + 70 = 430, the page at least 340 + 70 + 120 = 530.
    EXPECT_EQ(SourceLocationResolver::bestURL({other}, gmail, none), gmail);
    // Mail's message links win from Mail only.
    const Url message = url("message://%3Cx%3E");
    // In second place the message link scores 19 + 400 with Mail in front, against 90 for the web
    // address. Without a bundle it keeps only the 19 and loses.
    EXPECT_EQ(SourceLocationResolver::bestURL({url("https://a.example"), message}, std::nullopt,
                                              QString::fromUtf16(kAppleMailBundleIdentifier)),
              message);
    EXPECT_EQ(SourceLocationResolver::bestURL({url("https://a.example"), message}, std::nullopt, none),
              url("https://a.example"));
}

} // namespace
} // namespace tt
