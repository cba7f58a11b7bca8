#include "platform/common/mail_scripting_stand_in.h"
#include "platform/common/qt_clipboard_pasteboard.h"
#include "platform/x11/x11_frontmost_application.h"
#include "platform/x11/xtest_synthetic_input.h"

#include <gtest/gtest.h>

namespace tt::platform {
namespace {

TEST(PlatformMappingTest, KnownWindowClasses)
{
    struct Case {
        const char* windowClass;
        const char* bundle; // nullptr: unknown
    };
    const Case cases[] = {
        {"Slack", "com.tinyspeck.slackmacgap"},
        {"slack", "com.tinyspeck.slackmacgap"},
        {"Google-chrome", "com.google.Chrome"},
        {"firefox", "org.mozilla.firefox"},
        {"firefox-esr", "org.mozilla.firefox"},
        // The desktop's mail clients under their own names, never the other
        // platform's mail application (whose message lookup cannot succeed).
        {"Thunderbird", "org.mozilla.Thunderbird"},
        {"thunderbird-esr", "org.mozilla.Thunderbird"},
        {"Evolution", "org.gnome.Evolution"},
        {"org.gnome.Evolution", "org.gnome.Evolution"},
        {"Gedit", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto known = knownApplication(QString::fromUtf8(c.windowClass));
        if (c.bundle) {
            // The ASSERT guards the dereference below: an unknown class ends the test here instead
            // of reading an empty optional.
            ASSERT_TRUE(known) << c.windowClass;
            EXPECT_EQ(known->bundleIdentifier, QString::fromUtf8(c.bundle)) << c.windowClass;
        } else {
            EXPECT_FALSE(known) << c.windowClass;
        }
    }
}

TEST(PlatformMappingTest, TerminalWindowClasses)
{
    EXPECT_TRUE(isTerminalWindowClass(QStringLiteral("Gnome-terminal")));
    EXPECT_TRUE(isTerminalWindowClass(QStringLiteral("XTerm")));
    EXPECT_TRUE(isTerminalWindowClass(QStringLiteral("konsole")));
    EXPECT_FALSE(isTerminalWindowClass(QStringLiteral("Google-chrome")));
    EXPECT_FALSE(isTerminalWindowClass(QString()));
}

TEST(PlatformMappingTest, PrivateClipboardTypesBecomeMimeTypes)
{
    // A private dotted name gets the application/x- prefix, and a type that already has a slash
    // stays as it is. A missing slash is not enough to earn the prefix, as COMPOUND_TEXT below
    // shows.
    EXPECT_EQ(QtClipboardPasteboard::mimeType(QStringLiteral("com.orlin.capture-marker")),
              QStringLiteral("application/x-com.orlin.capture-marker"));
    EXPECT_EQ(QtClipboardPasteboard::mimeType(QStringLiteral("text/plain")), QStringLiteral("text/plain"));
    // Another owner's X target names go back as they came.
    EXPECT_EQ(QtClipboardPasteboard::mimeType(QStringLiteral("COMPOUND_TEXT")), QStringLiteral("COMPOUND_TEXT"));
}

TEST(PlatformMappingTest, MailStandInReportsNoSelectedMessage)
{
    // The answer has to be a success with a list that is present but empty, which differs from
    // both a failure and an answer without items.
    const auto answer = NoSelectedMailMessage().run(QStringLiteral("script"));
    EXPECT_FALSE(answer.failed);
    ASSERT_TRUE(answer.items);
    EXPECT_TRUE(answer.items->empty());
}

} // namespace
} // namespace tt::platform
