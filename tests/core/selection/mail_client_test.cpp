// The desktop mail clients: which windows are theirs, and the subject of
// the message they show, read from its header on the accessibility bus.
#include "core/models/capture.h"
#include "core/selection/mail_message_lookup.h"
#include "support/fake_accessibility.h"

#include <gtest/gtest.h>

namespace tt::selection {
namespace {

using test::FakeElement;

// The window names can decide alone; where they are ambiguous the executable does. "Mail" by
// itself is Thunderbird with the path of thunderbird-bin, but no known client with the path of
// geary.
TEST(MailClient, RecognisedByExecutableOrWindowNames)
{
    const DesktopMailClient thunderbird{QStringLiteral("Thunderbird"), QString::fromUtf16(kThunderbirdBundleIdentifier)};
    const DesktopMailClient evolution{QStringLiteral("Evolution"), QString::fromUtf16(kEvolutionBundleIdentifier)};
    // An empty executable stands for one that could not be read, and an empty client for a window
    // that belongs to neither mail program.
    struct Case {
        const char* name;
        QStringList windowNames;
        QString executable;
        std::optional<DesktopMailClient> client;
    };
    const Case cases[] = {
        {"Debian's Thunderbird: class after the profile, instance Mail", {QStringLiteral("thunderbird-default"), QStringLiteral("Mail")},
         QStringLiteral("/usr/lib/thunderbird/thunderbird"), thunderbird},
        {"another profile's class, executable unreadable", {QStringLiteral("thunderbird-work"), QStringLiteral("Mail")}, QString(),
         thunderbird},
        {"instance Mail from a Thunderbird executable", {QStringLiteral("Mail")}, QStringLiteral("/opt/thunderbird/thunderbird-bin"),
         thunderbird},
        {"instance Mail from another program", {QStringLiteral("Mail")}, QStringLiteral("/usr/bin/geary"), std::nullopt},
        {"the Flatpak's application id", {QStringLiteral("org.mozilla.Thunderbird")}, QString(), thunderbird},
        {"Evolution by class", {QStringLiteral("Evolution"), QStringLiteral("evolution")}, QString(), evolution},
        {"Evolution by its executable", {QStringLiteral("Org.gnome.Evolution")}, QStringLiteral("/usr/bin/evolution"),
         evolution},
        {"a browser", {QStringLiteral("firefox-esr"), QStringLiteral("Navigator")}, QStringLiteral("/usr/lib/firefox-esr/firefox-esr"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktopMailClient(c.windowNames, c.executable), c.client);
    }
}

// Builds an element with a DOM identifier, the mark that tells the panes, header and subject field
// of the Thunderbird window apart. The setters return the element, so calls can be chained.
FakeElement::Ref withId(const QString& role, const QString& id)
{
    return FakeElement::make(id)->setRole(role)->set(QStringLiteral("AXDOMIdentifier"), id);
}

// Builds an element that shows its text through AXValue, as list entries and header cells do here.
FakeElement::Ref text(const QString& role, const QString& value)
{
    return FakeElement::make(value)->setRole(role)->set(QStringLiteral("AXValue"), value);
}

// Thunderbird's main window: the folder's name as its title, the message
// in its message pane with the subject in the header and as the title of
// the body's document.
FakeElement::Ref thunderbirdWindow(bool field, bool body, bool list = false)
{
    // The title is the last source: with no subject field, body or message list it gives "Inbox -
    // Local Folders", the client's name cut off.
    auto window = FakeElement::make(QStringLiteral("window"))
                      ->setRole(QStringLiteral("AXWindow"))
                      ->set(QStringLiteral("AXTitle"), QStringLiteral("Inbox - Local Folders - Mozilla Thunderbird"));
    auto pane = withId(QStringLiteral("AXInternalFrame"), QStringLiteral("messageBrowser"));
    // A text that looks like a subject but lies outside the message pane. No case expects it, so a
    // search that took any text of the window would fail.
    window->addChild(FakeElement::make()->setRole(QStringLiteral("AXPanel"))->addChild(
        text(QStringLiteral("AXStatic"), QStringLiteral("Other subject in the list"))));
    window->addChild(pane);
    // With the message list present the title names a folder, so it must no longer serve as a
    // subject.
    if (list) {
        window->addChild(withId(QStringLiteral("AXTable"), QStringLiteral("threadTree")));
    }
    // The header is there in every variant; only the subject field inside it is optional.
    auto header = withId(QStringLiteral("AXLandmark"), QStringLiteral("messageHeader"));
    pane->addChild(header);
    if (field) {
        // The expected "Quarterly figures" has neither the label found in the title nor the outer
        // spaces found in the value.
        header->addChild(withId(QStringLiteral("AXSection"), QStringLiteral("expandedsubjectBox"))
                             ->set(QStringLiteral("AXTitle"), QStringLiteral("Subject: Quarterly figures"))
                             ->set(QStringLiteral("AXValue"), QStringLiteral(" Quarterly figures ")));
    }
    if (body) {
        // The suffix "(body)" tells this title from the subject field's text, so a case shows
        // which source was used. With both present, the field wins.
        pane->addChild(withId(QStringLiteral("AXInternalFrame"), QStringLiteral("messagepane"))
                           ->addChild(FakeElement::make()->setRole(QStringLiteral("AXWebArea"))->set(
                               QStringLiteral("AXTitle"), QStringLiteral("Quarterly figures (body)"))));
    }
    return window;
}

// Evolution's window: the message header is a table inside the web area, with a label cell and a
// value cell in each row. "From:" comes first, so taking the first row without reading its label
// would give the wrong text.
FakeElement::Ref evolutionWindow()
{
    auto window = FakeElement::make(QStringLiteral("window"))
                      ->setRole(QStringLiteral("AXWindow"))
                      ->set(QStringLiteral("AXTitle"), QStringLiteral("Mail - Evolution"));
    auto table = FakeElement::make()->setRole(QStringLiteral("AXTable"));
    window->addChild(FakeElement::make()->setRole(QStringLiteral("AXWebArea"))->addChild(table));
    for (const auto& [label, value] : {std::pair{QStringLiteral("From:"), QStringLiteral("Ada <ada@example.org>")},
                                       std::pair{QStringLiteral("Subject:"), QStringLiteral("Lemon trees")}}) {
        table->addChild(FakeElement::make()
                            ->setRole(QStringLiteral("AXTableRow"))
                            ->addChild(text(QStringLiteral("AXTableCell"), label))
                            ->addChild(text(QStringLiteral("AXTableCell"), value)));
    }
    return window;
}

// Runs one lookup per window. The sources rank as subject field or header row, then the body's
// title, then the window title, and the last is refused beside a message list.
TEST(MailClient, SubjectFromTheShownMessagesHeaderBeforeTheWindowTitle)
{
    struct Case {
        const char* name;
        FakeElement::Ref window;
        std::optional<QString> subject;
    };
    // A window with nothing but a title. The client's name is cut off after an em dash as well as
    // after a hyphen, and a title that is only the client's name leaves no subject.
    const auto titled = [](const QString& title) {
        return FakeElement::make()->setRole(QStringLiteral("AXWindow"))->set(QStringLiteral("AXTitle"), title);
    };
    const Case cases[] = {
        {"Thunderbird's subject field", thunderbirdWindow(true, true), QStringLiteral("Quarterly figures")},
        {"Thunderbird's body title", thunderbirdWindow(false, true), QStringLiteral("Quarterly figures (body)")},
        {"the message list's body title", thunderbirdWindow(false, true, true), QStringLiteral("Quarterly figures (body)")},
        {"no header read: the window title", thunderbirdWindow(false, false), QStringLiteral("Inbox - Local Folders")},
        {"the message list without a message: not the folder's name", thunderbirdWindow(false, false, true),
         std::nullopt},
        {"Evolution's header row", evolutionWindow(), QStringLiteral("Lemon trees")},
        {"a message window's title", titled(QStringLiteral("Re: lemon trees \u2014 Evolution")), QStringLiteral("Re: lemon trees")},
        {"the client's name only", titled(QStringLiteral("Mozilla Thunderbird")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bus, so process 7 has no window left from the case before.
        test::FakeAccessibility accessibility;
        // The window hangs on the application as its focused window, with no other link from the
        // application to it.
        accessibility.addApplication(
            7, FakeElement::make()->setRole(QStringLiteral("AXApplication"))->set(QStringLiteral("AXFocusedWindow"), c.window));
        EXPECT_EQ(mailClientSubject(accessibility, 7), c.subject);
    }
    // A process unknown to the bus gives no subject instead of an error.
    test::FakeAccessibility none;
    EXPECT_EQ(mailClientSubject(none, 7), std::nullopt);
}

} // namespace
} // namespace tt::selection
