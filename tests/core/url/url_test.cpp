/*
 * Checks which texts are accepted as URLs, that an accepted text is kept as written, and what its
 * parts read as. The string parser is tested first against fixed lists; the byte parser is then
 * held to the same verdicts over a large generated set, so a change to the grammar has to reach
 * both.
 */
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <vector>

using tt::Url;

TEST(Url, acceptsRfc3986ReferencesAndKeepsTheirText)
{
    // Relative references count as well, down to a lone query or fragment, and upper case in
    // scheme or host stays in the text.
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
    // Among these are a broken escape, an unclosed bracket, a scheme that starts with a digit or
    // is empty, a port above 65535 and a letter in a port.
    for (const char* text : {"", "https://exa mple.com", "https://example.com/%zz", "http://[::1", "1http://x",
                             ":nothing", "https://example.com:99999", "https://example.com/é", "a:b/c:d e",
                             "https://example.com:8o"}) {
        EXPECT_FALSE(Url::parse(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(Url, exposesComponents)
{
    // The scheme is reported in lower case while the host keeps its case, and the path keeps its
    // escapes until the decoded form is asked for.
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

// The store reads links from their bytes: every text must come out as the
// same text read as a string would, accepted or refused alike.
TEST(Url, readFromItsBytesAsFromItsText)
{
    std::vector<QByteArray> texts = {"https://example.com", "https://user:pw@Example.com:8080/a/b%20c?q=1&r=/x#frag",
                                     "file:///Users/me/My%20Folder/a.txt", "http://[::1]:32145/v1/health",
                                     "relative/path", "?q", "#f", "", "https://exa mple.com", "https://example.com/%zz",
                                     "https://example.com/%4", "http://[::1", "1http://x", ":nothing",
                                     "https://example.com:99999", "https://example.com/\xC3\xA9",
                                     "a:b/c:d e", "https://example.com:8o"};
    // Each ASCII character in every part of a link.
    for (int c = 0; c < 0x80; ++c) {
        // Built with a length, so that the zero byte is a character of the text and not its end.
        const QByteArray ch(1, char(c));
        // The %1 marks the spot to fill. With 128 characters and 8 frames this adds 1024 texts,
        // and some change the structure: a colon in the relative one makes "re" a scheme.
        for (const QByteArray& around : {QByteArray("https://h%1st/p?q#f"), QByteArray("https://h/p%1th?q#f"),
                                         QByteArray("https://h/p?q%1y#f"), QByteArray("https://h/p?q#f%1g"),
                                         QByteArray("sch%1eme:rest"), QByteArray("re%1lative"),
                                         QByteArray("https://us%1er@h:80/"), QByteArray("https://h:8%10/")}) {
            QByteArray text = around;
            texts.push_back(text.replace("%1", ch));
        }
    }
    int accepted = 0;
    for (const QByteArray& bytes : texts) {
        const auto fromText = Url::parse(QString::fromUtf8(bytes));
        const auto fromBytes = Url::parseAscii(bytes);
        // Stops at a mismatch, since the byte result is dereferenced below; percent-encoding keeps
        // control characters readable in the message.
        ASSERT_EQ(fromBytes.has_value(), fromText.has_value()) << bytes.toPercentEncoding().constData();
        if (fromText) {
            ++accepted;
            EXPECT_EQ(fromBytes->ascii(), fromText->ascii());
            EXPECT_EQ(fromBytes->host(), fromText->host());
        }
    }
    // The table holds both kinds in number.
    EXPECT_GT(accepted, 200);
    // If both parsers refused everything, or accepted everything, the loop would agree with itself
    // and prove little; the two floors rule that out.
    EXPECT_GT(int(texts.size()) - accepted, 200);
}
