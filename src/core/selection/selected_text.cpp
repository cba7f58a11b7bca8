/*
 * Gets the text selected in another application, in two ways. One reads the accessible tree, from
 * the focused element outwards and then through web areas. The other types the copy key and reads
 * the clipboard, so it holds a shared mutex, saves the contents, plants a marker and puts the
 * contents back once it has read the result. Both normalize what they find, so blank text counts
 * as no selection.
 */
#include "core/selection/selected_text.h"

#include "core/async/handled_failure.h"
#include "core/selection/element_access.h"
#include "core/selection/selection_log.h"
#include "core/text/text.h"
#include "core/text/uuid.h"

namespace tt::selection {

AsyncMutex& clipboardCommandGuard()
{
    static AsyncMutex guard;
    return guard;
}

std::optional<QString> normalizedCapturedSelection(const QString& text)
{
    // Toolkits hand text over with the line ends of the other platforms
    // (GTK 3 gives its plain-text targets CRLF); a capture keeps LF.
    QString lines = text;
    // CRLF has to go first: "a\r\nb" becomes "a\nb", while replacing the lone CR first would leave
    // two line feeds.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QString trimmed = text::trimmed(lines);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// A blank AXSelectedText does not end the search: the marker range is still tried, and its string
// may come back plain or attributed.
std::optional<QString> exposedSelectedText(const ax::ElementRef& element)
{
    if (!element) {
        return std::nullopt;
    }
    if (const auto selected = stringAttribute(QStringLiteral("AXSelectedText"), element)) {
        if (auto text = normalizedCapturedSelection(*selected)) {
            return text;
        }
    }
    const ax::Read range = element->attribute(QStringLiteral("AXSelectedTextMarkerRange"));
    if (!range.hasValue()) {
        return std::nullopt;
    }
    // The range is passed back unread to the element that gave it.
    const ax::Read marked = element->parameterizedAttribute(QStringLiteral("AXStringForTextMarkerRange"), range.value);
    if (!marked.hasValue()) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<QString>(&marked.value)) {
        return normalizedCapturedSelection(*text);
    }
    if (const auto* attributed = std::get_if<ax::AttributedText>(&marked.value)) {
        return normalizedCapturedSelection(attributed->plain);
    }
    return std::nullopt;
}

std::optional<QString> selectedText(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement,
                                    bool webPages)
{
    std::vector<ax::ElementRef> candidates;
    appendAncestors(focusedElement, candidates);
    const auto focusedWindow = elementAttribute(appElement, QStringLiteral("AXFocusedWindow"));
    const auto mainWindow = elementAttribute(appElement, QStringLiteral("AXMainWindow"));
    if (focusedWindow) {
        candidates.push_back(focusedWindow);
    }
    if (mainWindow) {
        candidates.push_back(mainWindow);
    }
    if (appElement) {
        candidates.push_back(appElement);
    }
    // The first candidate with text wins, so the focus takes precedence over its ancestors, the
    // windows and the application.
    for (const auto& candidate : candidates) {
        if (auto text = exposedSelectedText(candidate)) {
            return text;
        }
    }
    if (!webPages) {
        return std::nullopt;
    }
    // Browsers often expose the page selection only on the page's web area.
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        const auto window = elementAttribute(appElement, name);
        if (!window) {
            continue;
        }
        // Each window's search is bounded to 12 levels and 600 elements, since every element read
        // is a request to another process.
        for (const auto& area : webAreas(window, 12, 600)) {
            if (auto text = exposedSelectedText(area)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

bool focusIsAnsweringTextObject(const ax::ElementRef& focusedElement)
{
    std::vector<ax::ElementRef> chain;
    appendAncestors(focusedElement, chain);
    for (const auto& element : chain) {
        const ax::Error answer = element->attribute(QStringLiteral("AXSelectedText")).error;
        // noValue counts as an answer too: the element knows the attribute but has nothing
        // selected. Other errors pass the question on to the next ancestor.
        if (answer == ax::Error::success || answer == ax::Error::noValue) {
            return true;
        }
    }
    return false;
}

PasteboardSnapshot snapshotPasteboard(const Pasteboard& pasteboard)
{
    PasteboardSnapshot snapshot;
    const auto items = pasteboard.itemTypes();
    for (std::size_t i = 0; i < items.size(); ++i) {
        PasteboardItem item;
        for (const QString& type : items[i]) {
            // A type whose data cannot be read is left out, but its item stays, even when empty.
            if (auto data = pasteboard.data(i, type)) {
                item.emplace_back(type, std::move(*data));
            }
        }
        snapshot.push_back(std::move(item));
    }
    return snapshot;
}

void restorePasteboard(Pasteboard& pasteboard, const PasteboardSnapshot& snapshot)
{
    // An empty snapshot leaves the clipboard empty, which also removes the marker.
    pasteboard.clearContents();
    if (!snapshot.empty()) {
        pasteboard.writeItems(snapshot);
    }
}

QCoro::Task<std::optional<QString>> copySelectedText(qint32 processIdentifier, ClipboardCommandServices services)
{
    // Held across every wait below; a second copy running in between would save the first one's
    // marker as the user's clipboard.
    auto guard = co_await clipboardCommandGuard().lock();
    // The shortcut's modifiers may still be down: Control-C typed now would
    // arrive as, say, Control-Alt-C, the application's own shortcut or ours.
    int checks = 0;
    while (services.input->modifiersHeld()) {
        // With a limit of 3, the loop sleeps three times and gives up if a modifier is still held
        // at the fourth check.
        if (++checks > kModifierReleaseChecks) {
            co_return std::nullopt;
        }
        try {
            co_await services.sleeper->sleep(kModifierReleasePoll);
        } catch (...) {
            logHandledFailure(selectionLog(), "waiting for the shortcut's modifiers to be released");
            co_return std::nullopt;
        }
    }
    // Decided before the clipboard is touched: where the key is not sent,
    // the user's clipboard stays exactly as it is, owner included.
    if (!services.input->copyKeyCopiesIn(processIdentifier)) {
        co_return std::nullopt;
    }
    Pasteboard& pasteboard = *services.pasteboard;
    const PasteboardSnapshot snapshot = snapshotPasteboard(pasteboard);
    const QString marker = uuidText(services.uuids->makeUUID());
    const QString markerType = QString::fromUtf16(kCaptureMarkerType);
    pasteboard.clearContents();
    // A copy by the application replaces the contents and the marker with them. The marker is new
    // for each call, so finding it again means nothing was copied.
    pasteboard.setString(marker, markerType);

    if (!services.input->postKey(processIdentifier, SyntheticKey::c, true)) {
        restorePasteboard(pasteboard, snapshot);
        co_return std::nullopt;
    }
    try {
        co_await services.sleeper->sleep(kCopyCommandWait);
    } catch (...) {
        // A cut-short wait reads what is there; the clipboard is put back all the same.
        logHandledFailure(selectionLog(), "wait for the copy command");
    }

    const auto copied = normalizedCapturedSelection(pasteboard.string(QString::fromUtf16(kPlainTextType)).value_or(QString()));
    // Both reads must come before the restore, which clears the copied text and the marker.
    const bool untouched = pasteboard.string(markerType) == marker;
    restorePasteboard(pasteboard, snapshot);
    if (untouched || !copied) {
        co_return std::nullopt;
    }
    co_return copied;
}

} // namespace tt::selection
