#include "app/shell/empty_capture.h"

#include <QStringList>

namespace tt::shell {

namespace {

// Terminals that draw their own text and share none of it with the
// accessibility bus: a selection there reaches other programs only copied.
bool sharesNoSelection(const QString& identifier)
{
    static const QStringList terminals{QStringLiteral("foot"), QStringLiteral("footclient"),
                                       QStringLiteral("alacritty"), QStringLiteral("kitty")};
    return terminals.contains(identifier.toLower());
}

} // namespace

QString readableApplicationName(const QString& name)
{
    QString readable = name.section(QLatin1Char('.'), -1);
    if (!readable.isEmpty() && readable.at(0).isLower())
        readable[0] = readable.at(0).toUpper();
    return readable;
}

bool needsExplaining(const PreparedCapture& prepared)
{
    return prepared.notice
           && (*prepared.notice == CapturePreparationNotice::noSelection
               || *prepared.notice == CapturePreparationNotice::unsupported)
           && prepared.draft.body.isEmpty();
}

void explainEmptyCapture(PreparedCapture& prepared, const EmptyCaptureFacts& facts)
{
    if (!needsExplaining(prepared))
        return;
    if (!facts.source) {
        // Only a window off the accessibility bus goes unnamed on a Wayland
        // desktop; where the compositor does not name it either (mutter),
        // its selection could not be tied to it, and was not read.
        if (facts.nativeWindows && !facts.nativeWindows->tellsFocus)
            prepared.notice = CapturePreparationNotice::frontmostUntold;
        return;
    }
    const QString identifier = facts.source->bundleIdentifier.value_or(facts.source->localizedName.value_or(QString()));
    const QString name = readableApplicationName(facts.source->localizedName.value_or(identifier));
    if (name.isEmpty())
        return;
    if (sharesNoSelection(identifier) || sharesNoSelection(facts.source->localizedName.value_or(QString()))) {
        // Where the compositor hands a native window's primary selection
        // over (sway, KWin), it was read (a reader refused access says so
        // instead): nothing was selected. So was an X11 terminal's PRIMARY.
        const bool selectionRead = facts.source->windowIdentifier
                                   || (facts.nativeWindows && facts.nativeWindows->readsPrimarySelection);
        prepared.notice = selectionRead ? CapturePreparationNotice::noSelection
                                        : CapturePreparationNotice::sharesNoSelection;
        if (!selectionRead)
            prepared.noticeApplication = name;
        return;
    }
    // An X11 window's text was also looked for in the primary selection: an
    // empty capture there is an empty selection, not a program to restart.
    if (!facts.source->windowIdentifier && facts.accessGranted && facts.offersAccessibility == false) {
        prepared.notice = CapturePreparationNotice::restartToShare;
        prepared.noticeApplication = name;
    }
}

} // namespace tt::shell
