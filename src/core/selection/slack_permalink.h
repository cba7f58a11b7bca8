#pragma once

#include "core/selection/accessibility.h"
#include "core/selection/selected_text.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <optional>
#include <unordered_set>
#include <vector>

// Recovers the permalink of the Slack message a selection came from: first
// from Slack's accessible tree, then through its own Copy link command.
namespace tt::selection {

struct SlackSubtreeMatch {
    bool containsSelection = false;
    std::optional<Url> permalink;
    std::optional<Url> resolvedPermalink;
};

struct SlackSelectionAnchor {
    std::optional<QPointF> point;
};

// What the Slack recovery reaches outside the tree it is given.
struct SlackServices {
    const ax::Accessibility* accessibility = nullptr;
    ClipboardCommandServices clipboard;
};

std::optional<Url> slackPermalink(const ax::Value& value);
std::optional<Url> slackPermalinkAttribute(const ax::ElementRef& element);
std::vector<Url> descendantSlackPermalinks(const ax::ElementRef& element, int depth, int limit);
std::optional<Url> nearbySlackPermalink(const ax::ElementRef& element);
SlackSubtreeMatch slackSubtreeMatch(const ax::ElementRef& element, const QString& matching, int depth, int& visited,
                                    std::unordered_set<std::size_t>& seen);
// `matching` is the selected text as read; it is brought into match form here.
std::optional<Url> slackMessageURL(const ax::ElementRef& appElement, const QString& matching);
// `matching` must already be in match form.
std::optional<SlackSelectionAnchor> slackSelectionAnchor(const ax::ElementRef& appElement, const QString& matching);

QCoro::Task<std::optional<Url>> copySlackMessageLink(qint32 processIdentifier, QString matching,
                                                     std::optional<QPointF> anchorPoint, SlackServices services);
QCoro::Task<std::optional<Url>> resolveSlackMessageURL(std::optional<Url> existingURL, qint32 processIdentifier,
                                                       QString matching, std::optional<QPointF> anchorPoint,
                                                       SlackServices services);

inline constexpr int kSlackMinimumMatchLength = 4;

} // namespace tt::selection
