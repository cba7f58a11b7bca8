// A URL keeps only its text and works its parts out again when asked: the
// parts must be those of the text, whatever the URL has been through
// (copied, read from and written to JSON), and absent parts must stay
// absent rather than empty.
#include "core/json/json.h"
#include "core/url/url.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tt;
using namespace tt::json;

namespace {

struct Case {
    const char* text;
    const char* scheme;
    bool authority;
    const char* host;
    std::optional<int> port;
    const char* path;
    std::optional<QString> query;
    std::optional<QString> fragment;
};

const Case kCases[] = {
    {"https://user:pw@Example.com:8080/a/b%20c?q=1&r=/x#frag", "https", true, "Example.com", 8080, "/a/b%20c",
     QStringLiteral("q=1&r=/x"), QStringLiteral("frag")},
    {"http://[::1]:32145/v1/health", "http", true, "[::1]", 32145, "/v1/health", std::nullopt, std::nullopt},
    {"file:///tmp/My%20Folder/n.txt", "file", true, "", std::nullopt, "/tmp/My%20Folder/n.txt", std::nullopt,
     std::nullopt},
    {"mailto:a@b.c", "mailto", false, "", std::nullopt, "a@b.c", std::nullopt, std::nullopt},
    {"slack://channel?team=T1&id=C2", "slack", true, "channel", std::nullopt, "", QStringLiteral("team=T1&id=C2"),
     std::nullopt},
    {"https://example.com:/x?#", "https", true, "example.com", std::nullopt, "/x", QString(""), QString("")},
    {"relative/path?x#y", "", false, "", std::nullopt, "relative/path", QStringLiteral("x"), QStringLiteral("y")},
    {"HTTPS://EXAMPLE.COM", "https", true, "EXAMPLE.COM", std::nullopt, "", std::nullopt, std::nullopt},
    {"FILE:notes.txt", "file", false, "", std::nullopt, "notes.txt", std::nullopt, std::nullopt},
    {"files:x", "files", false, "", std::nullopt, "x", std::nullopt, std::nullopt},
};

void expectParts(const Url& url, const Case& c)
{
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url.text(), QString::fromLatin1(c.text));
    EXPECT_EQ(url.ascii(), QByteArray(c.text));
    EXPECT_EQ(url.scheme(), QString::fromLatin1(c.scheme));
    EXPECT_EQ(url.isAbsolute(), *c.scheme != '\0');
    EXPECT_EQ(url.isFileUrl(), qstrcmp(c.scheme, "file") == 0);
    EXPECT_EQ(url.hasAuthority(), c.authority);
    EXPECT_EQ(url.host(), QString::fromLatin1(c.host));
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), QString::fromLatin1(c.path));
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
    EXPECT_EQ(url.toQUrl(), QUrl(QString::fromLatin1(c.text), QUrl::StrictMode));
}

} // namespace

TEST(UrlParts, AreThoseOfTheTextAfterCopiesAndJson)
{
    for (const Case& c : kCases) {
        const std::optional<Url> parsed = Url::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        expectParts(*parsed, c);

        const Url copy = *parsed;
        expectParts(copy, c);
        EXPECT_EQ(copy, *parsed);

        // Written byte for byte as the text, read back equal.
        const std::vector<Url> urls{*parsed};
        const QByteArray written = encodeBytes(urls);
        EXPECT_EQ(written, QByteArray("[\"") + QByteArray(c.text) + "\"]") << c.text;
        const std::vector<Url> read = decodeBytes<std::vector<Url>>(written);
        ASSERT_EQ(read.size(), 1u);
        expectParts(read.front(), c);
    }
}

TEST(UrlParts, TextsThatAreNotAsciiAreRefusedEvenWhereEscapedInJson)
{
    // An escaped non-ASCII character reads as text the grammar refuses, so
    // the one-byte text never has to hold it.
    EXPECT_FALSE(Url::parse(QStringLiteral("https://example.com/caf\u00e9")).has_value());
    EXPECT_FALSE(Url::parse(QStringLiteral("https://ex\u00e4mple.com")).has_value());
    EXPECT_THROW(decodeBytes<std::vector<Url>>(QByteArray(R"(["https://example.com/caf\u00e9"])")), std::exception);
}
