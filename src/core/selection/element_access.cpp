/*
 * Turns loosely typed attribute reads into plain answers and builds the searches of the selection
 * logic on them. Attribute reads go through one helper that accepts null, so a missing element
 * simply looks like a failed read. The child listing feeds the breadth-first walk, which in turn
 * feeds the search for web areas. Nothing is cached: each call asks the application again, which
 * is why the searches are bounded.
 */
#include "core/selection/element_access.h"

#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <deque>
#include <set>
#include <utility>

namespace tt::selection {

namespace {

ax::Read readAttribute(const ax::ElementRef& element, const QString& name)
{
    if (!element) {
        return {ax::Error::invalidElement, {}};
    }
    return element->attribute(name);
}

// Two null handles are not the same element.
bool sameElement(const ax::ElementRef& a, const ax::ElementRef& b)
{
    return a && b && a->isEqual(*b);
}

} // namespace

// Null stands for a failed read, a missing value and a value of another kind alike; the error is
// lost here.
ax::ElementRef elementAttribute(const ax::ElementRef& element, const QString& name)
{
    const ax::Read read = readAttribute(element, name);
    if (!read.hasValue()) {
        return nullptr;
    }
    if (const auto* value = std::get_if<ax::ElementRef>(&read.value)) {
        return *value;
    }
    return nullptr;
}

// Takes text in four forms. Lists are joined with a space, so "a" and "b" give "a b", and an empty
// text is still a value.
std::optional<QString> stringAttribute(const QString& name, const ax::ElementRef& element)
{
    const ax::Read read = readAttribute(element, name);
    if (!read.hasValue()) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<QString>(&read.value)) {
        return *text;
    }
    if (const auto* attributed = std::get_if<ax::AttributedText>(&read.value)) {
        return attributed->plain;
    }
    if (const auto* texts = std::get_if<QStringList>(&read.value)) {
        return texts->join(u' ');
    }
    if (const auto* attributedList = std::get_if<std::vector<ax::AttributedText>>(&read.value)) {
        QStringList plain;
        for (const auto& item : *attributedList) {
            plain.append(item.plain);
        }
        return plain.join(u' ');
    }
    return std::nullopt;
}

std::optional<Url> urlAttribute(const ax::ElementRef& element)
{
    for (const QString& name : {QStringLiteral("AXURL"), QStringLiteral("AXDocument")}) {
        const ax::Read read = readAttribute(element, name);
        if (!read.hasValue()) {
            continue;
        }
        if (const auto* url = std::get_if<ax::UrlValue>(&read.value)) {
            // A URL value decides, even when it is not an accepted location.
            return SourceLocationResolver::normalize(url->absoluteString);
        }
        if (const auto* text = std::get_if<QString>(&read.value)) {
            // Text that is no accepted location lets the next attribute be tried.
            if (auto url = SourceLocationResolver::normalize(*text)) {
                return url;
            }
        }
    }
    return std::nullopt;
}

// Merges five attributes, since an element may list its children under any of them. A child found
// under several is kept once, at its first place.
std::vector<ax::ElementRef> children(const ax::ElementRef& element)
{
    std::vector<ax::ElementRef> result;
    for (const QString& name : {QStringLiteral("AXChildren"), QStringLiteral("AXVisibleChildren"),
                               QStringLiteral("AXRows"), QStringLiteral("AXContents"),
                               QStringLiteral("AXChildrenInNavigationOrder")}) {
        const ax::Read read = readAttribute(element, name);
        if (!read.hasValue()) {
            continue;
        }
        const auto* list = std::get_if<std::vector<ax::ElementRef>>(&read.value);
        if (!list) {
            continue;
        }
        for (const ax::ElementRef& child : *list) {
            // Dropping null entries here lets callers use each child untested.
            if (!child) {
                continue;
            }
            const bool known = std::any_of(result.begin(), result.end(),
                                           [&](const ax::ElementRef& seen) { return sameElement(seen, child); });
            if (!known) {
                result.push_back(child);
            }
        }
    }
    return result;
}

// The list starts with the element itself and is added to, not cleared. The limit also ends a
// chain of parents that loops.
void appendAncestors(const ax::ElementRef& element, std::vector<ax::ElementRef>& list)
{
    ax::ElementRef current = element;
    for (int appended = 0; current && appended < kAncestorLimit; ++appended) {
        list.push_back(current);
        current = elementAttribute(current, QStringLiteral("AXParent"));
    }
}

// Needs both reads: position (100, 50) and size 200 by 40 give a rectangle reaching to (300, 90).
std::optional<QRectF> frame(const ax::ElementRef& element)
{
    const ax::Read position = readAttribute(element, QStringLiteral("AXPosition"));
    const ax::Read size = readAttribute(element, QStringLiteral("AXSize"));
    if (!position.hasValue() || !size.hasValue()) {
        return std::nullopt;
    }
    const auto* origin = std::get_if<QPointF>(&position.value);
    const auto* extent = std::get_if<QSizeF>(&size.value);
    if (!origin || !extent) {
        return std::nullopt;
    }
    return QRectF(*origin, *extent);
}

std::optional<QRectF> selectionBounds(const ax::ElementRef& element)
{
    const ax::Read range = readAttribute(element, QStringLiteral("AXSelectedTextRange"));
    if (!range.hasValue()) {
        return std::nullopt;
    }
    // A null element has already failed the read above, so it does not get here. The range is
    // handed back just as it was received.
    const ax::Read bounds = element->parameterizedAttribute(QStringLiteral("AXBoundsForRange"), range.value);
    if (!bounds.hasValue()) {
        return std::nullopt;
    }
    if (const auto* rect = std::get_if<QRectF>(&bounds.value)) {
        return *rect;
    }
    return std::nullopt;
}

ax::ElementRef elementAtSelection(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement)
{
    const auto bounds = selectionBounds(focusedElement);
    if (!bounds || !appElement) {
        return nullptr;
    }
    // The middle is used as the point to ask for: bounds at (100, 200), 50 by 20, give (125, 210).
    const QPointF centre = bounds->center();
    const ax::Read read =
        appElement->elementAtPosition(static_cast<float>(centre.x()), static_cast<float>(centre.y()));
    if (!read.hasValue()) {
        return nullptr;
    }
    if (const auto* element = std::get_if<ax::ElementRef>(&read.value)) {
        return *element;
    }
    return nullptr;
}

// Makes texts comparable despite different line breaks, spacing and case: "  Hello\n World "
// becomes "hello world". It goes by code points, so a surrogate pair is not split.
QString normalizedMatchText(const QString& text)
{
    QStringList words;
    QString word;
    for (const char32_t c : text.toUcs4()) {
        if (text::isWhitespaceOrNewline(c)) {
            if (!word.isEmpty()) {
                words.append(word);
                word.clear();
            }
            continue;
        }
        word += QString::fromUcs4(&c, 1);
    }
    // The last word has no white space after it to close it.
    if (!word.isEmpty()) {
        words.append(word);
    }
    return text::lowercased(words.join(u' '));
}

// The needle must already be normalized like the candidates, and not be empty, as an empty one is
// found in any text.
bool elementMatchesSelection(const ax::ElementRef& element, const QString& needle)
{
    if (!element) {
        return false;
    }
    QStringList names{QStringLiteral("AXValue"), QStringLiteral("AXTitle"), QStringLiteral("AXDescription")};
    // The usual names come first, then the element's own. `AXSelectedText` is left out because it
    // would match by merely repeating the selection.
    if (const auto own = element->attributeNames()) {
        for (const QString& name : *own) {
            if (name != QLatin1String("AXSelectedText") && !names.contains(name)) {
                names.append(name);
            }
        }
    }
    const qsizetype needleLength = text::characterCount(needle);
    // Longer texts are suspected of covering far more than the selection. A needle of 20
    // characters gives 500, one of 200 gives 1200.
    const qsizetype threshold = std::max<qsizetype>(500, 6 * needleLength);
    // Filled in on first need and then kept, as listing children takes five reads.
    std::optional<bool> hasChildren;
    for (const QString& name : names) {
        const auto value = stringAttribute(name, element);
        if (!value) {
            continue;
        }
        const QString candidate = normalizedMatchText(*value);
        // Cheap bound first: a text of more code units may still be short in characters.
        const qsizetype length = candidate.size() > threshold ? text::characterCount(candidate) : candidate.size();
        if (length > threshold) {
            // Between the threshold and 20000 characters only an element without children may
            // match, since in a container a child is the closer match. With a threshold of 500, a
            // text of 800 passes in a leaf only.
            if (length > 20000) {
                continue;
            }
            if (!hasChildren) {
                hasChildren = !children(element).empty();
            }
            if (*hasChildren) {
                continue;
            }
        }
        if (candidate.contains(needle)) {
            return true;
        }
        // A selection can span several elements, each holding a part of it. The minimum of 12
        // characters keeps a short label such as "ok" from matching by chance.
        if (text::characterCount(candidate) >= 12 && needle.contains(candidate)) {
            return true;
        }
    }
    return false;
}

// The root is level 0, so a depth of 2 visits levels 0 to 2. Elements are not checked for earlier
// visits; in a tree that loops, depth and limit end the walk.
void walkBreadthFirst(const ax::ElementRef& root, int depth, int limit,
                      const std::function<Walk(const ax::ElementRef&)>& visit)
{
    std::deque<std::pair<ax::ElementRef, int>> queue{{root, 0}};
    int visits = 0;
    while (!queue.empty() && visits < limit) {
        // Copied out of the queue, because the front entry is destroyed on the next line.
        auto [element, level] = queue.front();
        queue.pop_front();
        ++visits;
        const Walk next = visit(element);
        if (next == Walk::stop) {
            return;
        }
        // `past` falls through here: the element's children are skipped and the walk goes on with
        // the rest of the queue.
        if (next == Walk::into && level < depth) {
            for (ax::ElementRef& child : children(element)) {
                queue.emplace_back(std::move(child), level + 1);
            }
        }
    }
}

// The walk does not enter a web area it has found, so areas nested in it are not listed. An
// element whose role cannot be read is walked into.
std::vector<ax::ElementRef> webAreas(const ax::ElementRef& root, int depth, int limit)
{
    std::vector<ax::ElementRef> result;
    walkBreadthFirst(root, depth, limit, [&](const ax::ElementRef& element) {
        if (stringAttribute(QStringLiteral("AXRole"), element) == QLatin1String("AXWebArea")) {
            result.push_back(element);
            return Walk::past;
        }
        return Walk::into;
    });
    return result;
}

// Keeps the first of equal texts and the order, which a set alone would lose: a, b, a gives a, b.
std::vector<Url> deduplicated(const std::vector<Url>& urls)
{
    std::vector<Url> result;
    std::set<QString> seen;
    for (const Url& url : urls) {
        if (seen.insert(url.text()).second) {
            result.push_back(url);
        }
    }
    return result;
}

} // namespace tt::selection
