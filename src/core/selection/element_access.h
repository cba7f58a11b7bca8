#pragma once

#include "core/selection/accessibility.h"
#include "core/url/url.h"

#include <QRectF>
#include <optional>
#include <vector>

// Read-only primitives over another application's accessible tree. Every read
// that fails, times out or yields a value of another kind counts as absent.
namespace tt::selection {

ax::ElementRef elementAttribute(const ax::ElementRef& element, const QString& name);
std::optional<QString> stringAttribute(const QString& name, const ax::ElementRef& element);
std::optional<Url> urlAttribute(const ax::ElementRef& element);
std::vector<ax::ElementRef> children(const ax::ElementRef& element);
// Appends the element and up to 11 of its ancestors.
void appendAncestors(const ax::ElementRef& element, std::vector<ax::ElementRef>& list);
std::optional<QRectF> frame(const ax::ElementRef& element);
std::optional<QRectF> selectionBounds(const ax::ElementRef& element);
ax::ElementRef elementAtSelection(const ax::ElementRef& appElement, const ax::ElementRef& focusedElement);
// The needle must already be in match form (see normalizedMatchText).
bool elementMatchesSelection(const ax::ElementRef& element, const QString& needle);
std::vector<ax::ElementRef> webAreas(const ax::ElementRef& root, int depth, int limit);
std::vector<Url> deduplicated(const std::vector<Url>& urls);

// Whitespace runs collapsed to one space, trimmed, lower-cased.
QString normalizedMatchText(const QString& text);

inline constexpr int kAncestorLimit = 12;

} // namespace tt::selection
