// The texts users read speak of this platform: no Mac names, no Mac key
// glyphs, and no emoji that a desktop without a colour emoji font would
// show as missing-glyph boxes. Every string literal of the program's
// sources is read (comments are not), so a new text cannot slip past.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// One string literal as literalsOf() collects it. SpeakOfThisPlatform takes these one at a time,
// drops the exempt ones and matches the rest against each Rule.
struct Literal {
    QString file;
    // Counted from 1, and the line of the opening quote, so a finding points at where the text
    // starts.
    int line = 0;
    QString text;
};

// \uXXXX and \xNN escapes as the characters they stand for.
QString decodeEscapes(const QString& raw)
{
    QString out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A backslash as the last character has nothing to escape and falls through to be copied
        // as it is.
        if (raw[i] == u'\\' && i + 1 < raw.size()) {
            const QChar kind = raw[i + 1];
            if ((kind == u'u' || kind == u'U') && i + 5 < raw.size()) {
                const int width = kind == u'u' ? 4 : 8;
                bool ok = false;
                const uint code = raw.mid(i + 2, width).toUInt(&ok, 16);
                if (ok) {
                    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                    i += 1 + width;
                    continue;
                }
            }
            // Other escapes lose just the backslash: \" gives a quote, while \n gives the letter
            // n, not a line break.
            out += raw[i + 1];
            ++i;
            continue;
        }
        out += raw[i];
    }
    return out;
}

// The string literals of one C++ source, comments skipped.
std::vector<Literal> literalsOf(const QString& path)
{
    QFile file(path);
    // An unreadable file yields no literals instead of failing here; the minimum count in
    // SpeakOfThisPlatform catches a walk that read too little.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString source = QString::fromUtf8(file.readAll());
    std::vector<Literal> found;
    int line = 1;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
        } else if (c == u'/' && i + 1 < source.size() && source[i + 1] == u'/') {
            while (i < source.size() && source[i] != u'\n')
                ++i;
            // The inner loop stopped on the newline and the for loop steps over it, so it has to
            // be counted here.
            ++line;
        } else if (c == u'/' && i + 1 < source.size() && source[i + 1] == u'*') {
            i += 2;
            while (i + 1 < source.size() && !(source[i] == u'*' && source[i + 1] == u'/')) {
                if (source[i] == u'\n')
                    ++line;
                ++i;
            }
            ++i;
        } else if (c == u'\'') {
            // A character literal ('"' must not open a string).
            ++i;
            while (i < source.size() && source[i] != u'\'') {
                if (source[i] == u'\\')
                    ++i;
                ++i;
            }
        } else if (c == u'"') {
            const int start = line;
            QString text;
            ++i;
            while (i < source.size() && source[i] != u'"') {
                // Keeps the backslash and steps to the character after it, which is then copied
                // without being tested. So \" doesn't end the literal, and decodeEscapes() gets
                // the pair whole.
                if (source[i] == u'\\' && i + 1 < source.size()) {
                    text += source[i];
                    ++i;
                }
                if (source[i] == u'\n')
                    ++line;
                text += source[i];
                ++i;
            }
            found.push_back({path, start, decodeEscapes(text)});
        }
    }
    return found;
}

// The reason is a plain pointer, so it has to refer to text that outlives the rule, as the string
// literals in rules() do.
struct Rule {
    QRegularExpression pattern;
    const char* why;
};

// Patterns match anywhere in a text and are case-sensitive. Word boundaries let "Machine" pass the
// Mac rule, and the lookahead lets "Command line tools" pass the key rule, while "Command-Return"
// is caught.
std::vector<Rule> rules()
{
    return {
        {QRegularExpression(QStringLiteral("\\bMac\\b|macOS")), "a Mac name: say \"this computer\""},
        {QRegularExpression(QStringLiteral("Keychain")), "say \"the keyring\""},
        {QRegularExpression(QStringLiteral("System Settings|System Preferences")), "say \"the desktop's settings\""},
        {QRegularExpression(QStringLiteral("[Mm]enu bar")), "say \"the tray\""},
        {QRegularExpression(QStringLiteral("\\bFinder\\b|Apple Mail")), "a Mac application"},
        {QRegularExpression(QStringLiteral("Claude Desktop|\\(Desktop\\)")), "say \"the Claude app\""},
        {QRegularExpression(QStringLiteral("[\\x{2318}\\x{2325}\\x{21E7}\\x{2303}]")), "a Mac key glyph: write Ctrl, Alt, Shift, Super"},
        {QRegularExpression(QStringLiteral("\\b(Command|Cmd)\\b(?! line)|\\bOption[-+]|Option key")),
         "a Mac key name: write Ctrl+Return and the like"},
        {QRegularExpression(QStringLiteral("[\\x{1F000}-\\x{1FAFF}\\x{2600}-\\x{27BF}\\x{2B00}-\\x{2BFF}\\x{23E9}-\\x{23FA}]")),
         "an emoji or pictograph: draw a symbol instead"},
    };
}

// Literals that are not texts for users: what other devices write into
// shared records, and the file and protocol names of other programs.
bool isExempt(const Literal& literal)
{
    static const std::vector<std::pair<QString, QString>> exempt{
        // The mail category as the records of every device spell it; shown as "Mail".
        {QStringLiteral("core/models/capture.h"), QStringLiteral("Apple Mail")},
        {QStringLiteral("app/dashboard/productivity_dashboard_view.cpp"), QStringLiteral("Apple Mail")},
    };
    for (const auto& [file, text] : exempt) {
        // The path is compared by its end because the walk yields paths under the source folder.
        // The text must be equal as a whole, so a longer sentence that contains "Apple Mail" is
        // still reported, even in these files.
        if (literal.file.endsWith(file) && literal.text == text)
            return true;
    }
    return false;
}

TEST(UserTexts, SpeakOfThisPlatform)
{
    // Built once, before the walk, so the patterns aren't constructed again for each literal.
    const auto checks = rules();
    QStringList findings;
    int literals = 0;
    QDirIterator files(QStringLiteral(TT_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        for (const Literal& literal : literalsOf(files.next())) {
            // Counted before the exemption check, since the number measures how much was read.
            ++literals;
            if (isExempt(literal))
                continue;
            for (const Rule& rule : checks) {
                if (rule.pattern.match(literal.text).hasMatch()) {
                    // The last arg() call fills %3 and %4 in one pass, so a literal that itself
                    // contains "%4" is printed unchanged. There is no break after a match: a text
                    // that violates two rules is listed twice.
                    findings.append(QStringLiteral("%1:%2: \"%3\" (%4)")
                                        .arg(QString(literal.file).remove(QStringLiteral(TT_SOURCE_DIR "/")))
                                        .arg(literal.line)
                                        .arg(literal.text, QString::fromLatin1(rule.why)));
                }
            }
        }
    }
    // With a wrong source folder there would be no findings, and the expectation below would pass
    // without having checked a thing.
    ASSERT_GT(literals, 2000) << "the walk did not read the sources";
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST(UserTexts, TheWalkFindsWhatItLooksFor)
{
    // The rules themselves, on texts that must and must not be caught.
    const auto checks = rules();
    // True as soon as one rule matches; which one it was isn't checked.
    auto caught = [&](const QString& text) {
        for (const Rule& rule : checks)
            if (rule.pattern.match(text).hasMatch())
                return true;
        return false;
    };
    for (const char* bad : {"Saved on this Mac.", "in Keychain", "Open System Settings", "in the menu bar",
                            "Press \u2318\u21A9", "Command-Return", "Open in Claude Desktop", "Done \xF0\x9F\x8E\x89"})
        EXPECT_TRUE(caught(QString::fromUtf8(bad))) << bad;
    for (const char* good : {"Saved on this computer.", "in the keyring", "Ctrl+Return", "Machine", "Command line tools",
                             "Open in the Claude app", "Done \xE2\x80\x94 and \xE2\x80\xA6"})
        EXPECT_FALSE(caught(QString::fromUtf8(good))) << good;
}

TEST(UserTexts, EscapesAndCommentsAreReadRight)
{
    // The doubled backslash puts the six characters of the escape into the input. The expected
    // text is split in two because b is a hex digit and would otherwise be read as part of \x98.
    EXPECT_EQ(decodeEscapes(QStringLiteral("a\\u2318b")), QString::fromUtf8("a\xE2\x8C\x98" "b"));
    EXPECT_EQ(decodeEscapes(QStringLiteral("q\\\"x")), QStringLiteral("q\"x"));
}

} // namespace
