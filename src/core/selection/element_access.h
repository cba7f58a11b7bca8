#pragma once

#include "core/selection/accessibility.h"
#include "core/url/url.h"

#include <QRectF>
#include <functional>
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
// What a breadth-first walk does after visiting an element.
enum class Walk {
    into, // goes on, into the element's children while above the depth
    past, // goes on, passing over the element's children
    stop, // ends the walk
};
// Visits `root` and its descendants level by level, down to `depth` levels
// below it and at most `limit` elements in all.
void walkBreadthFirst(const ax::ElementRef& root, int depth, int limit,
                      const std::function<Walk(const ax::ElementRef&)>& visit);
std::vector<ax::ElementRef> webAreas(const ax::ElementRef& root, int depth, int limit);
std::vector<Url> deduplicated(const std::vector<Url>& urls);

// Whitespace runs collapsed to one space, trimmed, lower-cased.
QString normalizedMatchText(const QString& text);

inline constexpr int kAncestorLimit = 12;

} // namespace tt::selection
