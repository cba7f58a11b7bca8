#pragma once

#include "core/selection/accessibility.h"
#include "core/url/url.h"

#include <optional>
#include <vector>

// Where a selection's address is found: the focused window, the focused
// element's surroundings, a browser's page or address bar. Every search is
// bounded in depth and visits.
namespace tt::selection {

std::optional<Url> activeWindowURL(const ax::ElementRef& appElement);
// Without web pages (an application that is no browser, whose focus lies
// in no web area), the searches for a page and for the element under the
// selection are left out: they would walk hundreds of elements for nothing.
std::optional<Url> bestEffortURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement,
                                 const std::optional<QString>& bundleIdentifier, bool webPages = true);
std::optional<Url> sourceURL(const ax::Accessibility& accessibility, qint32 processIdentifier,
                             const std::optional<QString>& bundleIdentifier);
// Web browsers by identifier (the desktop's and the other platform's).
bool isWebBrowser(const std::optional<QString>& bundleIdentifier);
// Whether the application may show web pages where the focus is: a browser,
// Slack, or a focused element inside a web area.
bool showsWebPages(const std::optional<QString>& bundleIdentifier, const ax::ElementRef& focusedElement);
std::optional<Url> browserPageURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement);
std::vector<Url> descendantURLs(const ax::ElementRef& element, int depth, int limit);
std::optional<Url> browserAddressBarURL(const ax::ElementRef& window, int depth, int limit);
std::optional<Url> firstWebAreaURL(const ax::ElementRef& window, int depth, int limit);
std::optional<Url> browserAddressBarURLCandidate(const QString& role, const std::vector<std::optional<QString>>& labels,
                                                 const std::optional<QString>& value);

inline constexpr double kLaterReadTimeout = 1.5;

} // namespace tt::selection
