#include "core/url/url.h"

#include <gtest/gtest.h>

using tt::Url;

TEST(Url, acceptsRfc3986ReferencesAndKeepsTheirText)
{
    for (const char* text : {"https://example.com", "https://user:pw@Example.com:8080/a/b%20c?q=1&r=/x#frag",
                             "file:///Users/me/My%20Folder/a.txt", "message://%3Cabc@example.com%3E",
                             "slack://channel?team=T1&id=C2", "http://[::1]:32145/v1/health", "mailto:a@b.c",
                             "relative/path", "/absolute/path", "?q", "#f", "HTTPS://EXAMPLE.COM"}) {
        const auto url = Url::parse(QString::fromUtf8(text));
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->text(), QString::fromUtf8(text));
    }
}

TEST(Url, refusesWhatDoesNotParse)
{
    for (const char* text : {"", "https://exa mple.com", "https://example.com/%zz", "http://[::1", "1http://x",
                             ":nothing", "https://example.com:99999", "https://example.com/é", "a:b/c:d e",
                             "https://example.com:8o"}) {
        EXPECT_FALSE(Url::parse(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(Url, exposesComponents)
{
    const auto url = *Url::parse("HTTPS://Example.com:8080/a%20b?x=1#top");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "Example.com");
    EXPECT_EQ(url.port(), 8080);
    EXPECT_EQ(url.path(), "/a%20b");
    EXPECT_EQ(url.decodedPath(), "/a b");
    EXPECT_EQ(url.query(), QString("x=1"));
    EXPECT_EQ(url.fragment(), QString("top"));
    const auto file = *Url::parse("file:///tmp/My%20Folder/n.txt");
    EXPECT_TRUE(file.isFileUrl());
    EXPECT_EQ(file.decodedPath(), "/tmp/My Folder/n.txt");
    EXPECT_FALSE(Url::parse("relative")->isAbsolute());
}
