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
std::optional<Url> bestEffortURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement,
                                 const std::optional<QString>& bundleIdentifier);
std::optional<Url> sourceURL(const ax::Accessibility& accessibility, qint32 processIdentifier,
                             const std::optional<QString>& bundleIdentifier);
std::optional<Url> browserPageURL(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement);
std::vector<Url> descendantURLs(const ax::ElementRef& element, int depth, int limit);
std::optional<Url> browserAddressBarURL(const ax::ElementRef& window, int depth, int limit);
std::optional<Url> firstWebAreaURL(const ax::ElementRef& window, int depth, int limit);
std::optional<Url> browserAddressBarURLCandidate(const QString& role, const std::vector<std::optional<QString>>& labels,
                                                 const std::optional<QString>& value);

inline constexpr double kLaterReadTimeout = 1.5;

} // namespace tt::selection
