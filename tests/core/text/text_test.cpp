/*
 * Checks the text helpers where a character is more than one code unit or has more than one
 * spelling. Trimming follows Unicode white space, counting and cutting go by what a reader sees as
 * one character, and comparison treats composed and decomposed forms as equal, for QString and for
 * UTF-8 text alike.
 */
#include "core/text/text.h"

#include <gtest/gtest.h>

using namespace tt::text;

TEST(Text, trimsUnicodeWhiteSpaceAndLineBreaksAtBothEndsOnly)
{
    EXPECT_EQ(trimmed(QStringLiteral(" \t\n\u00a0\u2028a  b\r\n\u3000\u0085")), QStringLiteral("a  b"));
    EXPECT_EQ(trimmed(QStringLiteral(" \n ")), QString());
    EXPECT_EQ(trimmed(QStringLiteral("\u200ba")), QStringLiteral("\u200ba")); // zero-width space is not white space
    // Line breaks are not removed here, so the one at the end also shields the space before it.
    EXPECT_EQ(trimmedSpaces(QStringLiteral("\t a \n")), QStringLiteral("a \n"));
}

TEST(Text, countsAndCutsUserPerceivedCharacters)
{
    // The flag takes four UTF-16 units and the family eight, yet each counts as one character.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");           // regional indicator pair
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // ZWJ sequence
    const QString eAcute = QStringLiteral("e\u0301");
    struct Case {
        QString text;
        qsizetype count;
    };
    for (const auto& c : std::vector<Case>{{flag, 1}, {family, 1}, {eAcute, 1}, {flag + flag, 2}, {"\r\n", 1}, {"", 0}}) {
        EXPECT_EQ(characterCount(c.text), c.count) << c.text.toStdString();
    }
    // Three characters are a, b and the whole flag, six units in all; cutting by units would split
    // the flag.
    EXPECT_EQ(prefixCharacters(QStringLiteral("ab") + flag + QStringLiteral("c"), 3), QStringLiteral("ab") + flag);
    EXPECT_EQ(prefixCharacters(QStringLiteral("a") + eAcute + QStringLiteral("b"), 2), QStringLiteral("a") + eAcute);
    EXPECT_EQ(prefixCharacters(QStringLiteral("abc"), 10), QStringLiteral("abc"));
    EXPECT_EQ(characters(QStringLiteral("a") + family).size(), 2);
}

TEST(Text, comparesCanonically)
{
    EXPECT_TRUE(canonicallyEqual(QStringLiteral("\u00e9"), QStringLiteral("e\u0301")));
    EXPECT_FALSE(canonicallyEqual(QStringLiteral("e"), QStringLiteral("e\u0301")));
    // Held as UTF-8, the same answers, ASCII or not, either order.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Byte length cannot settle equality: "Café" takes 5 bytes composed and 6 decomposed, and the
    // two must still match.
    const Case cases[] = {{"Plan", "Plan", true},  {"Plan", "plan", false},     {"Plan", "Plans", false},
                          {"", "", true},          {"\u00e9", "e\u0301", true}, {"e", "e\u0301", false},
                          {"e", "\u00e9", false}, {"Caf\u00e9", "Cafe\u0301", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(canonicallyEqual(tt::Utf8Text(c.a), tt::Utf8Text(c.b)), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(canonicallyEqual(tt::Utf8Text(c.b), tt::Utf8Text(c.a)), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_EQ(lowercased(QStringLiteral("ÄBC")), QStringLiteral("äbc"));
}
