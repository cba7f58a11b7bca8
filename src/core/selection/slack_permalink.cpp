/*
 * Finds the link of the Slack message that holds a selected text, trying the least intrusive way
 * first. A link already known is kept; otherwise a worker thread reads the accessibility tree,
 * first around the selection and then through whole windows. If that yields nothing, the pointer
 * is moved, the message is right-clicked, a key is posted and the link is read off the clipboard.
 * Whatever its source, a link must pass the resolver's permalink test before it is returned. The
 * clipboard stage holds the shared guard until clipboard and pointer are put back.
 */
#include "core/selection/slack_permalink.h"

#include "core/async/handled_failure.h"
#include "core/selection/element_access.h"
#include "core/selection/selection_log.h"
#include "core/selection/source_location_resolver.h"
#include "core/selection/source_url_discovery.h"
#include "core/text/text.h"
#include "core/text/uuid.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>

namespace tt::selection {

namespace {

// With no wait cut short, the three waits add up to 1120 ms, all spent holding the clipboard
// guard, so other clipboard commands are held up at least that long.
constexpr std::chrono::milliseconds kPointerSettleWait{120};
constexpr std::chrono::milliseconds kMenuWait{500};
constexpr std::chrono::milliseconds kCopyLinkWait{500};

// Passes an absent URL through as absent, so callers can hand over a parse result without testing
// it first.
std::optional<Url> asPermalink(std::optional<Url> url)
{
    if (url && SourceLocationResolver::isSlackPermalink(*url)) {
        return url;
    }
    return std::nullopt;
}

QString slackBundle()
{
    return QString::fromUtf16(kSlackBundleIdentifier);
}

// The focused element and its ancestors, the windows, the application.
std::vector<ax::ElementRef> searchList(const ax::ElementRef& appElement, const ax::ElementRef& focused)
{
    // The order runs from the most specific place to the widest, and callers stop at the first
    // hit. A window that is both focused and main is listed twice. The application closes the
    // list, so it is never empty.
    std::vector<ax::ElementRef> list;
    if (focused) {
        appendAncestors(focused, list);
    }
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        if (auto window = elementAttribute(appElement, name)) {
            list.push_back(std::move(window));
        }
    }
    list.push_back(appElement);
    return list;
}

QPointF midpoint(const QRectF& rect)
{
    return rect.center();
}

// Swallows the failure because callers have a clipboard and a pointer to put back: an exception
// leaving here would skip those steps.
QCoro::Task<void> sleepThrough(MonotonicClock* sleeper, std::chrono::milliseconds duration)
{
    try {
        co_await sleeper->sleep(duration);
    } catch (...) {
        // The command goes on as planned when a wait is cut short.
        logHandledFailure(selectionLog(), "wait out a step of the link command");
    }
}

} // namespace

// Tries the forms an attribute value can take. URL values are parsed as they stand, while plain
// text goes through normalize, so an address written without a scheme gets https and can still
// pass. Of several links the first permalink wins.
std::optional<Url> slackPermalink(const ax::Value& value)
{
    if (const auto* url = std::get_if<ax::UrlValue>(&value)) {
        return asPermalink(Url::parse(url->absoluteString));
    }
    if (const auto* text = std::get_if<QString>(&value)) {
        return asPermalink(SourceLocationResolver::normalize(*text));
    }
    if (const auto* attributed = std::get_if<ax::AttributedText>(&value)) {
        for (const auto& link : attributed->links) {
            std::optional<Url> candidate;
            if (const auto* url = std::get_if<ax::UrlValue>(&link)) {
                candidate = asPermalink(Url::parse(url->absoluteString));
            } else {
                // A link that is not a URL value is taken to be a string; std::get would throw on
                // anything else.
                candidate = asPermalink(SourceLocationResolver::normalize(std::get<QString>(link)));
            }
            if (candidate) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    if (const auto* texts = std::get_if<QStringList>(&value)) {
        for (const QString& text : *texts) {
            if (auto url = asPermalink(SourceLocationResolver::normalize(text))) {
                return url;
            }
        }
    }
    return std::nullopt;
}

std::optional<Url> slackPermalinkAttribute(const ax::ElementRef& element)
{
    if (auto url = asPermalink(urlAttribute(element))) {
        return url;
    }
    if (!element) {
        return std::nullopt;
    }
    const auto names = element->attributeNames();
    if (!names) {
        return std::nullopt;
    }
    for (const QString& name : *names) {
        // Left out of the sweep because the address the element gives through urlAttribute was
        // already tested above.
        if (name == QLatin1String("AXURL") || name == QLatin1String("AXDocument")) {
            continue;
        }
        const ax::Read read = element->attribute(name);
        if (!read.hasValue()) {
            continue;
        }
        if (auto url = slackPermalink(read.value)) {
            return url;
        }
    }
    return std::nullopt;
}

// The callback never stops the walk, so all permalinks within the depth and element limits are
// gathered. A parent and its child may report the same one; duplicates are left for the caller to
// remove.
std::vector<Url> descendantSlackPermalinks(const ax::ElementRef& element, int depth, int limit)
{
    std::vector<Url> result;
    walkBreadthFirst(element, depth, limit, [&](const ax::ElementRef& current) {
        if (auto url = slackPermalinkAttribute(current)) {
            result.push_back(*url);
        }
        return Walk::into;
    });
    return result;
}

std::optional<Url> nearbySlackPermalink(const ax::ElementRef& start)
{
    // Climbs from the start through at most seven ancestors, searching below each. The search
    // depth grows with the level: 2, 3, 4, then 5 from level 3 on. The first level with a
    // permalink ends the climb, so a link close to the start beats one belonging to a neighbouring
    // message.
    ax::ElementRef element = start;
    for (int level = 0; level <= 7 && element; ++level) {
        const int depth = std::min(level, 3) + 2;
        std::vector<Url> candidates;
        for (const Url& url : descendantURLs(element, depth, 400)) {
            // Filtered before the ranking, since bestURL picks something from any non-empty list
            // and an ordinary link would end the climb too early.
            if (SourceLocationResolver::isSlackPermalink(url)) {
                candidates.push_back(url);
            }
        }
        const auto exposed = descendantSlackPermalinks(element, depth, 400);
        candidates.insert(candidates.end(), exposed.begin(), exposed.end());
        // Among permalinks, the ranking comes down to order and the web bonus. A slack: link in
        // first place scores 20 + 200 + 30 = 250, an https one in sixth place 15 + 200 + 70 + 30 =
        // 315, so the web link wins.
        if (auto best = SourceLocationResolver::bestURL(deduplicated(candidates), std::nullopt, slackBundle())) {
            return best;
        }
        element = elementAttribute(element, QStringLiteral("AXParent"));
    }
    return std::nullopt;
}

// Looks for the smallest subtree that holds both the selection and a permalink. Each call merges
// what its children found: if one child has the text and another the link, their parent is the
// first to have both and sets resolvedPermalink, which then travels up unchanged. The counter and
// the set are shared by the whole recursion, so a caller starts each root with 0 and an empty set.
SlackSubtreeMatch slackSubtreeMatch(const ax::ElementRef& element, const QString& matching, int depth, int& visited,
                                    std::unordered_set<std::size_t>& seen)
{
    // Elements are told apart by hash alone, which also ends cycles in the tree. The limits are
    // tested before the insert, so an element refused for its depth is not marked as seen.
    if (!element || depth > 40 || visited >= 15000 || !seen.insert(element->hashValue()).second) {
        return {};
    }
    ++visited;
    SlackSubtreeMatch match;
    match.containsSelection = elementMatchesSelection(element, matching);
    match.permalink = slackPermalinkAttribute(element);
    const auto kids = children(element);
    // Runs from the last child to the first, so a node without a link of its own takes that of its
    // last child that has one.
    for (auto child = kids.rbegin(); child != kids.rend(); ++child) {
        SlackSubtreeMatch inner = slackSubtreeMatch(*child, matching, depth + 1, visited, seen);
        if (inner.resolvedPermalink) {
            return SlackSubtreeMatch{false, std::nullopt, inner.resolvedPermalink};
        }
        match.containsSelection = match.containsSelection || inner.containsSelection;
        if (!match.permalink) {
            match.permalink = inner.permalink;
        }
    }
    if (match.containsSelection && match.permalink) {
        match.resolvedPermalink = match.permalink;
    }
    return match;
}

std::optional<Url> slackMessageURL(const ax::ElementRef& appElement, const QString& selected)
{
    const QString matching = normalizedMatchText(selected);
    if (!appElement || text::characterCount(matching) < kSlackMinimumMatchLength) {
        return std::nullopt;
    }
    appElement->setMessagingTimeout(kLaterReadTimeout);
    const auto focused = elementAttribute(appElement, QStringLiteral("AXFocusedUIElement"));
    if (focused) {
        for (const auto& element : searchList(appElement, focused)) {
            const auto selectedText = stringAttribute(QStringLiteral("AXSelectedText"), element);
            // An element whose own selection reads differently is passed over, as its bounds would
            // lead to another message.
            if (!selectedText || normalizedMatchText(*selectedText) != matching) {
                continue;
            }
            const auto bounds = selectionBounds(element);
            if (!bounds) {
                continue;
            }
            // The element that reports the selection can span many messages, so the search starts
            // from whatever is drawn at the middle of the selected text.
            const QPointF centre = midpoint(*bounds);
            const ax::Read hit =
                appElement->elementAtPosition(static_cast<float>(centre.x()), static_cast<float>(centre.y()));
            const auto* hitElement = hit.hasValue() ? std::get_if<ax::ElementRef>(&hit.value) : nullptr;
            if (!hitElement) {
                continue;
            }
            if (auto url = nearbySlackPermalink(*hitElement)) {
                return url;
            }
        }
        // Reached when geometry led to no link: the focused element itself serves as the start if
        // it matches the text.
        if (elementMatchesSelection(focused, matching)) {
            if (auto url = nearbySlackPermalink(focused)) {
                return url;
            }
        }
    }
    std::vector<ax::ElementRef> roots;
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        if (auto window = elementAttribute(appElement, name)) {
            roots.push_back(std::move(window));
        }
    }
    roots.push_back(appElement);
    for (const auto& root : roots) {
        // Fresh for each root, so a window that uses up its 15000 elements leaves the next root a
        // full budget.
        int visited = 0;
        std::unordered_set<std::size_t> seen;
        if (auto url = slackSubtreeMatch(root, matching, 0, visited, seen).resolvedPermalink) {
            return url;
        }
    }
    return std::nullopt;
}

// Prefers the bounds of the selection and falls back to the frame of the first element matching
// the text. An anchor without a point means such an element was found but gave no frame; no anchor
// means nothing was found.
std::optional<SlackSelectionAnchor> slackSelectionAnchor(const ax::ElementRef& appElement, const QString& matching)
{
    if (!appElement) {
        return std::nullopt;
    }
    const auto focused = elementAttribute(appElement, QStringLiteral("AXFocusedUIElement"));
    const auto list = searchList(appElement, focused);
    for (const auto& element : list) {
        if (const auto bounds = selectionBounds(element)) {
            return SlackSelectionAnchor{midpoint(*bounds)};
        }
    }
    for (const auto& root : list) {
        std::unordered_set<std::size_t> seen;
        std::deque<std::pair<ax::ElementRef, int>> queue{{root, 0}};
        int taken = 0;
        while (!queue.empty() && taken < 15000) {
            // Copied out, because pop_front destroys the queued pair.
            auto [element, depth] = queue.front();
            queue.pop_front();
            if (!element || !seen.insert(element->hashValue()).second) {
                continue;
            }
            ++taken;
            if (elementMatchesSelection(element, matching)) {
                const auto rect = frame(element);
                return SlackSelectionAnchor{rect ? std::optional<QPointF>(midpoint(*rect)) : std::nullopt};
            }
            // Elements at depth 39 still queue their children, so depth 40 is the deepest one
            // examined, as in slackSubtreeMatch.
            if (depth <= 39) {
                for (auto& child : children(element)) {
                    queue.emplace_back(std::move(child), depth + 1);
                }
            }
        }
    }
    return std::nullopt;
}

// The text and the services are taken by value because the coroutine outlives the call that starts
// it; the objects behind the service pointers must live until it ends. Without a point to click it
// returns before touching pointer or clipboard.
QCoro::Task<std::optional<Url>> copySlackMessageLink(qint32 processIdentifier, QString selected,
                                                     std::optional<QPointF> anchorPoint, SlackServices services)
{
    const QString matching = normalizedMatchText(selected);
    if (text::characterCount(matching) < kSlackMinimumMatchLength) {
        qCInfo(selectionLog, "Slack Copy link fallback could not locate the selected message");
        co_return std::nullopt;
    }
    std::optional<QPointF> clickPoint = anchorPoint;
    if (!clickPoint) {
        const ax::Accessibility* accessibility = services.accessibility;
        // A tree walk: off the main thread like every other one.
        // Named, not temporaries: GCC 12 destroys temporaries of a co_await expression twice.
        auto work = [accessibility, processIdentifier, matching]() -> std::optional<QPointF> {
            const auto appElement = accessibility->applicationElement(processIdentifier);
            if (!appElement) {
                return std::nullopt;
            }
            appElement->setMessagingTimeout(kLaterReadTimeout);
            const auto anchor = slackSelectionAnchor(appElement, matching);
            return anchor ? anchor->point : std::nullopt;
        };
        QFuture<std::optional<QPointF>> future = QtConcurrent::run(std::move(work));
        clickPoint = co_await future;
    }
    if (!clickPoint) {
        qCInfo(selectionLog, "Slack Copy link fallback did not expose selection geometry");
        co_return std::nullopt;
    }

    // Taken only after the tree walk, so a slow search does not hold up other clipboard commands,
    // but before the snapshot, so their markers cannot end up in it.
    auto guard = co_await clipboardCommandGuard().lock();
    Pasteboard& pasteboard = *services.clipboard.pasteboard;
    SyntheticInput& input = *services.clipboard.input;
    MonotonicClock* sleeper = services.clipboard.sleeper;

    const std::optional<QPointF> pointer = input.pointerLocation();
    input.movePointer(*clickPoint);
    co_await sleepThrough(sleeper, kPointerSettleWait);

    // Must come before clearContents, or there would be nothing left to restore.
    const PasteboardSnapshot snapshot = snapshotPasteboard(pasteboard);
    // The fresh marker under its own type shows whether anything was copied: if it is still there
    // after the waits, the clipboard was not rewritten and its text is not read. Comparing with
    // the old text instead would miss a copy of the same link.
    const QString marker = uuidText(services.clipboard.uuids->makeUUID());
    const QString markerType = QString::fromUtf16(kSlackLinkMarkerType);
    pasteboard.clearContents();
    pasteboard.setString(marker, markerType);

    input.rightClick(*clickPoint);
    co_await sleepThrough(sleeper, kMenuWait);
    // Meant for the open menu, hence the wait before it.
    input.postKey(processIdentifier, SyntheticKey::l, false);
    co_await sleepThrough(sleeper, kCopyLinkWait);

    std::optional<Url> permalink;
    if (pasteboard.string(markerType) != marker) {
        if (const auto copied = pasteboard.string(QString::fromUtf16(kPlainTextType))) {
            permalink = asPermalink(SourceLocationResolver::normalize(*copied));
        }
    }
    if (permalink) {
        qCInfo(selectionLog, "Recovered Slack message permalink through Copy link");
    } else {
        // Dismisses a menu that may still be open after a failed attempt.
        input.postKey(processIdentifier, SyntheticKey::escape, false);
        qCInfo(selectionLog, "Slack Copy link command did not produce a message permalink");
    }
    // Done on success and failure alike, once the copied text has been read.
    restorePasteboard(pasteboard, snapshot);
    if (pointer) {
        input.movePointer(*pointer);
    }
    co_return permalink;
}

// Goes from cheap to intrusive and stops at the first link. The text is passed on as received,
// since both later stages bring it into match form themselves.
QCoro::Task<std::optional<Url>> resolveSlackMessageURL(std::optional<Url> existingURL, qint32 processIdentifier,
                                                       QString matching, std::optional<QPointF> anchorPoint,
                                                       SlackServices services)
{
    if (existingURL && SourceLocationResolver::isSlackPermalink(*existingURL)) {
        co_return existingURL;
    }
    const ax::Accessibility* accessibility = services.accessibility;
    // Captures copies, as it runs on another thread, and is named for the same reason as the one
    // in copySlackMessageLink. A null application element is passed on; slackMessageURL answers it
    // with nothing.
    auto work = [accessibility, processIdentifier, matching]() {
        const auto appElement = accessibility->applicationElement(processIdentifier);
        if (appElement) {
            appElement->setMessagingTimeout(kLaterReadTimeout);
        }
        return slackMessageURL(appElement, matching);
    };
    QFuture<std::optional<Url>> future = QtConcurrent::run(std::move(work));
    const std::optional<Url> found = co_await future;
    if (found) {
        co_return found;
    }
    qCInfo(selectionLog, "Slack did not expose a permalink; trying its Copy link menu");
    co_return co_await copySlackMessageLink(processIdentifier, matching, anchorPoint, services);
}

} // namespace tt::selection
