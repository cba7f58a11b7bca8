/*
 * Finds the web address that belongs to the user's current selection by reading accessibility
 * elements. sourceURL takes an address from the focused or main window when one has it; otherwise
 * bestEffortURL collects addresses around the selection and the focus, adds the page address, and
 * lets SourceLocationResolver::bestURL choose. The page address comes from the enclosing web area,
 * then from an address bar, then from a web area found by searching down from a window. Nothing is
 * cached between calls, so a missing element or attribute just moves the search to its next step.
 */
#include "core/selection/source_url_discovery.h"

#include "core/models/capture.h"
#include "core/selection/element_access.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

#include <functional>

namespace tt::selection {

namespace {

const QString kRoleAttribute = QStringLiteral("AXRole");
const QString kWebAreaRole = QStringLiteral("AXWebArea");

// The focused window comes before the main one, and callers that stop at the first hit rely on
// that order. Both names can lead to the same window, which then appears twice; bestEffortURL
// removes the repeated addresses later.
std::vector<ax::ElementRef> windows(const ax::ElementRef& appElement)
{
    std::vector<ax::ElementRef> result;
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        if (auto window = elementAttribute(appElement, name)) {
            result.push_back(std::move(window));
        }
    }
    return result;
}

} // namespace

std::optional<Url> activeWindowURL(const ax::ElementRef& appElement)
{
    for (const auto& window : windows(appElement)) {
        if (auto url = urlAttribute(window)) {
            return url;
        }
    }
    return std::nullopt;
}

std::optional<Url> sourceURL(const ax::Accessibility& accessibility, qint32 processIdentifier,
                             const std::optional<QString>& bundleIdentifier)
{
    const ax::ElementRef appElement = accessibility.applicationElement(processIdentifier);
    if (!appElement) {
        return std::nullopt;
    }
    // Set before the first attribute read, so that an application slow to answer is waited for no
    // longer than this timeout on reads through this element.
    appElement->setMessagingTimeout(kLaterReadTimeout);
    // An address on the window itself ends the search here: no candidates are gathered and no
    // ranking takes place.
    if (auto url = activeWindowURL(appElement)) {
        return url;
    }
    const auto focused = elementAttribute(appElement, QStringLiteral("AXFocusedUIElement"));
    if (!focused) {
        return std::nullopt;
    }
    return bestEffortURL(appElement, focused, bundleIdentifier, showsWebPages(bundleIdentifier, focused));
}

// Looks for a known word anywhere in the lower-cased identifier, so one word covers variants:
// "com.google.Chrome" and "com.google.Chrome.beta" both match "chrome". A missing identifier
// counts as no browser.
bool isWebBrowser(const std::optional<QString>& bundleIdentifier)
{
    if (!bundleIdentifier) {
        return false;
    }
    const QString name = bundleIdentifier->toLower();
    for (const char16_t* word : {u"chrome", u"chromium", u"firefox", u"browser", u"safari", u"opera", u"brave",
                                 u"edge", u"vivaldi", u"epiphany", u"falkon", u"librewolf", u"waterfox"}) {
        if (name.contains(QStringView(word))) {
            return true;
        }
    }
    return false;
}

// The identifier is checked first because it costs no accessibility reads; the climb through the
// ancestors runs only for applications it does not settle. A missing identifier equals no string,
// so it also falls through to the climb.
bool showsWebPages(const std::optional<QString>& bundleIdentifier, const ax::ElementRef& focusedElement)
{
    if (isWebBrowser(bundleIdentifier) || bundleIdentifier == QString::fromUtf16(kSlackBundleIdentifier)) {
        return true;
    }
    std::vector<ax::ElementRef> around;
    appendAncestors(focusedElement, around);
    return std::any_of(around.begin(), around.end(),
                       [](const ax::ElementRef& element) { return stringAttribute(kRoleAttribute, element) == kWebAreaRole; });
}

std::optional<Url> bestEffortURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement,
                                 const std::optional<QString>& bundleIdentifier, bool webPages)
{
    // The order of this list matters twice: candidates are collected in it, and the Slack scan
    // below takes just its first entries. Elements nearest the selection therefore go in first and
    // the windows last.
    std::vector<ax::ElementRef> elements;
    if (auto atSelection = webPages ? elementAtSelection(appElement, focusedElement) : nullptr) {
        appendAncestors(atSelection, elements);
    }
    appendAncestors(focusedElement, elements);
    for (auto& window : windows(appElement)) {
        elements.push_back(std::move(window));
    }

    std::vector<Url> candidates;
    for (const auto& element : elements) {
        if (auto url = urlAttribute(element)) {
            candidates.push_back(*url);
        }
    }
    const auto pageURL = webPages ? browserPageURL(appElement, focusedElement) : std::nullopt;

    const QString slackDomain = QString::fromUtf16(kSlackWebDomain);
    // Slack is recognised either as the desktop application or, in a browser, by a candidate
    // already found on its domain. This must be decided before the scan adds more candidates.
    const bool slack = bundleIdentifier == QString::fromUtf16(kSlackBundleIdentifier)
        || std::any_of(candidates.begin(), candidates.end(),
                       [&](const Url& url) { return hostIsWithinDomain(url.host(), slackDomain); });
    if (slack) {
        // Message links may sit below the collected elements rather than on them. At most six
        // starting points with 120 visits apiece keep this within 720 visits, however large the
        // window is.
        const std::size_t scanned = std::min<std::size_t>(6, elements.size());
        for (std::size_t i = 0; i < scanned; ++i) {
            const auto found = descendantURLs(elements[i], 3, 120);
            candidates.insert(candidates.end(), found.begin(), found.end());
        }
    }
    return SourceLocationResolver::bestURL(deduplicated(candidates), pageURL, bundleIdentifier);
}

// Climbs from the focus to the nearest web area that has an address; a web area without one does
// not end the climb. If that finds nothing, each window is searched for its address bar before its
// page content.
std::optional<Url> browserPageURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement)
{
    ax::ElementRef current = focusedElement;
    // The cap ends the climb even if an application reports parents that form a loop.
    for (int looked = 0; current && looked < 64; ++looked) {
        if (stringAttribute(kRoleAttribute, current) == kWebAreaRole) {
            if (auto url = urlAttribute(current)) {
                return url;
            }
        }
        current = elementAttribute(current, QStringLiteral("AXParent"));
    }
    for (const auto& window : windows(appElement)) {
        if (auto url = browserAddressBarURL(window, 12, 600)) {
            return url;
        }
        if (auto url = firstWebAreaURL(window, 12, 600)) {
            return url;
        }
    }
    return std::nullopt;
}

std::vector<Url> descendantURLs(const ax::ElementRef& element, int depth, int limit)
{
    std::vector<Url> result;
    walkBreadthFirst(element, depth, std::max(0, limit), [&](const ax::ElementRef& visited) {
        if (auto url = urlAttribute(visited)) {
            result.push_back(*url);
        }
        return Walk::into;
    });
    return result;
}

// Walks down from the window and hands each element to browserAddressBarURLCandidate until one is
// accepted. Web areas are tested but not entered, so a text field inside a page cannot pass for
// the address bar.
std::optional<Url> browserAddressBarURL(const ax::ElementRef& window, int depth, int limit)
{
    std::optional<Url> result;
    walkBreadthFirst(window, depth, std::max(0, limit), [&](const ax::ElementRef& element) {
        const std::optional<QString> role = stringAttribute(kRoleAttribute, element);
        const std::vector<std::optional<QString>> labels{stringAttribute(QStringLiteral("AXDescription"), element),
                                                         stringAttribute(QStringLiteral("AXTitle"), element),
                                                         stringAttribute(QStringLiteral("AXIdentifier"), element)};
        // An element without a role is passed on as an empty role, which the candidate check turns
        // down.
        result = browserAddressBarURLCandidate(role.value_or(QString()), labels,
                                               stringAttribute(QStringLiteral("AXValue"), element));
        if (result) {
            return Walk::stop;
        }
        // Never into page content.
        return role == kWebAreaRole ? Walk::past : Walk::into;
    });
    return result;
}

std::optional<Url> firstWebAreaURL(const ax::ElementRef& window, int depth, int limit)
{
    std::optional<Url> result;
    walkBreadthFirst(window, depth, std::max(0, limit), [&](const ax::ElementRef& element) {
        if (stringAttribute(kRoleAttribute, element) == kWebAreaRole) {
            // A web area without an address leaves the result empty, so the walk goes on into it
            // and can still find a nested one that has an address.
            result = urlAttribute(element);
        }
        return result ? Walk::stop : Walk::into;
    });
    return result;
}

// Accepts a text field or combo box whose value is an http or https location and whose labels do
// not speak against it. The label "Address and search bar" passes through "address", while a field
// labelled only "Find in page" is refused even if it holds a valid address.
std::optional<Url> browserAddressBarURLCandidate(const QString& role, const std::vector<std::optional<QString>>& labels,
                                                 const std::optional<QString>& value)
{
    if ((role != QLatin1String("AXTextField") && role != QLatin1String("AXComboBox")) || !value) {
        return std::nullopt;
    }
    auto url = SourceLocationResolver::normalize(*value);
    if (!url || (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))) {
        return std::nullopt;
    }
    QStringList present;
    for (const auto& label : labels) {
        if (label && !label->isEmpty()) {
            present.append(*label);
        }
    }
    const QString joined = text::lowercased(present.join(u' '));
    // With no label at all there is nothing to judge by, so a value that reads as a web address is
    // enough.
    if (joined.isEmpty()) {
        return url;
    }
    for (const char* word : {"address", "location", "omnibox", "smart search"}) {
        if (joined.contains(QLatin1String(word))) {
            return url;
        }
    }
    return std::nullopt;
}

} // namespace tt::selection
