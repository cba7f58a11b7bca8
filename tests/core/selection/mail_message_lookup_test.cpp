/*
 * Checks how the message selected in Mail becomes a subject and a link: the text of the script,
 * the links built from message identifiers, and the answers the script may give. A fake returns a
 * prepared answer and counts the runs, so no script is executed. During the table of answers a
 * message handler gathers the log in gLog. That handler is global to the process, so the former
 * one is put back afterwards.
 */
#include "core/selection/mail_message_lookup.h"
#include "support/fake_platform.h"

#include <QtGlobal>
#include <gtest/gtest.h>

namespace tt::selection {
namespace {

QStringList gLog;

// Keeps only the selection category, so messages from elsewhere cannot upset the exact comparison
// of gLog. They are dropped, not passed to the former handler.
void recordLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QString::fromUtf8(context.category) == QLatin1String("com.orlin.app.selection")) {
        gLog.append(message);
    }
}

TEST(MailMessageLookupTest, ScriptText)
{
    const QString script = selectedMailMessageScript();
    // Length and line count pin the script's text, so one character more or less fails. Eight line
    // breaks with none at the end make nine lines.
    EXPECT_EQ(script.size(), 367);
    EXPECT_EQ(script.count(u'\n'), 8);
    EXPECT_FALSE(script.endsWith(u'\n'));
    EXPECT_TRUE(script.contains(QStringLiteral("\n    tell application id \"com.apple.mail\"\n")));
}

TEST(MailMessageLookupTest, MessageIdentifierLinks)
{
    // Brackets and outer spaces are removed and reserved characters are percent-encoded, except
    // the at sign. A space inside the identifier, or nothing left of it, gives no link.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"<quarterly-1@example.org>", QStringLiteral("mid:quarterly-1@example.org")},
        {" quarterly-1@example.org ", QStringLiteral("mid:quarterly-1@example.org")},
        {"<a/b?c#d%e@host>", QStringLiteral("mid:a%2Fb%3Fc%23d%25e@host")},
        {"<two words@host>", std::nullopt},
        {"<>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [identifier, expected] : cases) {
        const auto link = messageIdentifierURL(QString::fromUtf8(identifier));
        EXPECT_EQ(link ? std::optional<QString>(link->text()) : std::nullopt, expected) << identifier;
    }
    // The accented letter is encoded as its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(messageIdentifierURL(QStringLiteral("<caf\u00e9@host>"))->text(), QStringLiteral("mid:caf%C3%A9@host"));
}

TEST(MailMessageLookupTest, AnswersTable)
{
    using Items = std::vector<std::optional<QString>>;
    struct Case {
        const char* name;
        MailScriptAnswer answer;
        std::optional<QString> subject;
        const char* link;
    };
    const QString id = QStringLiteral("<abc@host>");
    // A usable answer has exactly two items, identifier and subject. A bad identifier refuses the
    // whole answer, while a blank or unreadable subject is replaced by "Mail message". An
    // identifier without brackets gets them in the link, so both spellings give the same address.
    const Case cases[] = {
        {"not running or not one message", {false, Items{}}, std::nullopt, nullptr},
        {"error", {true, Items{id, QStringLiteral("s")}}, std::nullopt, nullptr},
        {"no result", {false, std::nullopt}, std::nullopt, nullptr},
        {"three items", {false, Items{id, QStringLiteral("s"), QStringLiteral("x")}}, std::nullopt, nullptr},
        {"identifier not text", {false, Items{std::nullopt, QStringLiteral("s")}}, std::nullopt, nullptr},
        {"identifier with a space", {false, Items{QStringLiteral("a b@host"), QStringLiteral("s")}}, std::nullopt,
         nullptr},
        {"subject trimmed", {false, Items{id, QStringLiteral("  Hello  ")}}, QStringLiteral("Hello"),
         "message://%3Cabc%40host%3E"},
        {"blank subject", {false, Items{QStringLiteral("abc@host"), QStringLiteral("   ")}},
         QStringLiteral("Mail message"), "message://%3Cabc%40host%3E"},
        {"subject not text", {false, Items{id, std::nullopt}}, QStringLiteral("Mail message"),
         "message://%3Cabc%40host%3E"},
    };
    const auto previous = qInstallMessageHandler(recordLog);
    for (const Case& c : cases) {
        gLog.clear();
        test::FakeMailScripting scripting;
        scripting.answer = c.answer;
        const auto message = selectedMailMessage(scripting);
        // The script runs once whatever the answer, so a refused one is not tried again.
        EXPECT_EQ(scripting.runs, 1) << c.name;
        if (c.subject) {
            ASSERT_TRUE(message) << c.name;
            EXPECT_EQ(message->subject, *c.subject) << c.name;
            EXPECT_EQ(message->url.text(), QString::fromUtf8(c.link)) << c.name;
            EXPECT_TRUE(gLog.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(message) << c.name;
            EXPECT_EQ(gLog,
                      QStringList{QStringLiteral("Could not resolve the selected Mail message; using accessibility capture")})
                << c.name;
        }
    }
    qInstallMessageHandler(previous);
}

} // namespace
} // namespace tt::selection
