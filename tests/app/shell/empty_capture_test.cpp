// An empty capture panel says why, where the application in front tells:
// a program that offers its text to no other program, or one started
// before selection access was granted.
#include "app/shell/empty_capture.h"

#include <gtest/gtest.h>

namespace tt::shell {
namespace {

using selection::RunningApplication;

// Gives the table below its captures: the draft keeps its default, so it holds no text, and the
// notice is the one the reader would have left before any explaining.
PreparedCapture empty(CapturePreparationNotice notice)
{
    PreparedCapture prepared;
    prepared.notice = notice;
    return prepared;
}

// Runs explainEmptyCapture over captures without text and checks whether the reader's notice was
// replaced by a more telling one or kept as it was.
TEST(EmptyCapture, SaysWhyWhereTheApplicationInFrontTells)
{
    // The fourth field sets the programs apart: it is empty for foot and Notes and filled for the
    // two X11 programs, whose cases below all keep noSelection.
    const RunningApplication foot{40, QStringLiteral("Foot"), QStringLiteral("foot"), std::nullopt};
    const RunningApplication qtNotes{41, QStringLiteral("Notes"), QStringLiteral("org.example.Notes"), std::nullopt};
    const RunningApplication xterm{42, QStringLiteral("XTerm"), QStringLiteral("XTerm"), 0x400001};
    const RunningApplication x11Kitty{43, QStringLiteral("kitty"), QStringLiteral("kitty"), 0x600001};
    // mutter: nothing said of native windows, nothing of theirs read.
    const selection::NativeWindowAccess gnome{false, false};
    // sway and KWin: the window with the keyboard named, its primary
    // selection read through data control.
    const selection::NativeWindowAccess dataControl{true, true};
    struct Case {
        const char* name;
        PreparedCapture prepared;
        // Filled in this order: the application in front, whether access is granted, whether the
        // program is on the accessibility bus (nullopt where that is not known), and what the
        // compositor tells of native windows. Rows that leave out the last one take its default.
        EmptyCaptureFacts facts;
        std::optional<CapturePreparationNotice> notice;
        // The full message expected, or empty where only the notice is compared.
        QString text;
    };
    // Neighbouring rows differ in few facts, so they show which one decides. Notes with access but
    // off the bus, {qtNotes, true, false}, turns noSelection into restartToShare; with the last
    // fact true it stays noSelection. For foot, a compositor that only names the window, {true,
    // false}, still gives sharesNoSelection, while {true, true} gives noSelection, because its
    // selection was read and found empty.
    const Case cases[] = {
        {"foot", empty(CapturePreparationNotice::unsupported), {foot, true, false},
         CapturePreparationNotice::sharesNoSelection,
         QStringLiteral("Foot does not share its selection with other programs; copy it, then choose Paste.")},
        {"foot without access", empty(CapturePreparationNotice::noSelection), {foot, false, std::nullopt},
         CapturePreparationNotice::sharesNoSelection,
         QStringLiteral("Foot does not share its selection with other programs; copy it, then choose Paste.")},
        {"foot where its primary selection was read: nothing was selected", empty(CapturePreparationNotice::unsupported),
         {foot, true, false, dataControl}, CapturePreparationNotice::noSelection,
         QStringLiteral("No selected text was available. Type content or choose Paste.")},
        {"foot where the compositor names it but hands nothing over", empty(CapturePreparationNotice::unsupported),
         {foot, true, false, selection::NativeWindowAccess{true, false}}, CapturePreparationNotice::sharesNoSelection,
         QStringLiteral("Foot does not share its selection with other programs; copy it, then choose Paste.")},
        {"an X11 kitty, whose PRIMARY was read", empty(CapturePreparationNotice::noSelection),
         {x11Kitty, true, false, gnome}, CapturePreparationNotice::noSelection, {}},
        {"GNOME, a window off the bus in front: nobody named, nothing read",
         empty(CapturePreparationNotice::noSelection), {std::nullopt, true, std::nullopt, gnome},
         CapturePreparationNotice::frontmostUntold,
         QStringLiteral("This desktop does not say which application is in front, so its selection cannot be read; "
                        "copy it, then choose Paste.")},
        {"GNOME without access: the reader already said so", empty(CapturePreparationNotice::permissionDenied),
         {std::nullopt, false, std::nullopt, gnome}, CapturePreparationNotice::permissionDenied, {}},
        {"sway, nobody in front", empty(CapturePreparationNotice::noSelection),
         {std::nullopt, true, std::nullopt, dataControl}, CapturePreparationNotice::noSelection, {}},
        {"a native program off the accessibility bus", empty(CapturePreparationNotice::noSelection),
         {qtNotes, true, false}, CapturePreparationNotice::restartToShare,
         QStringLiteral("Restart Notes so it shares its selection.")},
        {"a native program on the bus with nothing selected", empty(CapturePreparationNotice::noSelection),
         {qtNotes, true, true}, CapturePreparationNotice::noSelection,
         QStringLiteral("No selected text was available. Type content or choose Paste.")},
        {"access not granted: the reader already said so", empty(CapturePreparationNotice::permissionDenied),
         {qtNotes, false, std::nullopt}, CapturePreparationNotice::permissionDenied, {}},
        {"an X11 window, its primary selection read too", empty(CapturePreparationNotice::noSelection),
         {xterm, true, false}, CapturePreparationNotice::noSelection, {}},
        {"nothing known of the source", empty(CapturePreparationNotice::noSelection), {std::nullopt, true, false},
         CapturePreparationNotice::noSelection, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // explainEmptyCapture changes the capture in place and the table is const, so each case
        // works on a copy.
        PreparedCapture prepared = c.prepared;
        explainEmptyCapture(prepared, c.facts);
        EXPECT_EQ(prepared.notice, c.notice);
        // The message is built from both the notice and the application name stored beside it, so
        // this also proves that the name was filled in, as "Foot" or "Notes".
        if (!c.text.isEmpty()) {
            EXPECT_EQ(message(*prepared.notice, prepared.noticeApplication), c.text);
        }
    }

    // A capture with text needs no explaining.
    PreparedCapture full;
    // The facts are those of the first foot row, which gave sharesNoSelection; with a body in the
    // draft no notice is added.
    full.draft.body = QStringLiteral("Selected");
    explainEmptyCapture(full, {foot, true, false});
    EXPECT_FALSE(full.notice);
}

// The name shown comes from the identifier: "foot" gets a capital, "org.gnome.TextEditor" is cut
// to its last part, and "Firefox" is left alone. An empty name gives an empty one, with no
// placeholder.
TEST(EmptyCapture, NamesApplicationsAsUsersKnowThem)
{
    EXPECT_EQ(readableApplicationName(QStringLiteral("foot")), QStringLiteral("Foot"));
    EXPECT_EQ(readableApplicationName(QStringLiteral("org.gnome.TextEditor")), QStringLiteral("TextEditor"));
    EXPECT_EQ(readableApplicationName(QStringLiteral("Firefox")), QStringLiteral("Firefox"));
    EXPECT_EQ(readableApplicationName(QString()), QString());
}

} // namespace
} // namespace tt::shell
