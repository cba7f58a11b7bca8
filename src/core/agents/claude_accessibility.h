#pragma once

#include "core/async/monotonic_clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <atomic>

namespace tt {

class ClaudeAXElement;

// Set once to cancel a scan, a submission or a watcher; checked at the
// points where each one may stop. Shared with worker threads, hence atomic.
using ClaudeCancelToken = std::shared_ptr<std::atomic<bool>>;

inline bool isCancelled(const ClaudeCancelToken& token)
{
    return token && token->load();
}

// One attribute value read from another application's accessibility tree,
// reduced to the kinds the Claude hand-off looks at.
struct ClaudeAXValue {
    enum class Kind { error, string, boolean, url, element, elements, other };
    Kind kind = Kind::error;
    QString text; // a string, or the absolute text of a URL
    bool boolean = false;
    std::shared_ptr<ClaudeAXElement> element;
    QList<std::shared_ptr<ClaudeAXElement>> elements;

    static ClaudeAXValue error() { return {}; }
    static ClaudeAXValue string(QString s) { return {Kind::string, std::move(s), false, {}, {}}; }
    static ClaudeAXValue flag(bool b) { return {Kind::boolean, {}, b, {}, {}}; }
    static ClaudeAXValue url(QString s) { return {Kind::url, std::move(s), false, {}, {}}; }
    static ClaudeAXValue of(std::shared_ptr<ClaudeAXElement> e) { return {Kind::element, {}, false, std::move(e), {}}; }
    static ClaudeAXValue list(QList<std::shared_ptr<ClaudeAXElement>> l) { return {Kind::elements, {}, false, {}, std::move(l)}; }
};

// An element of another application's accessibility tree, addressed by the
// attribute names of the desktop's accessibility API ("AXRole", "AXValue",
// "AXURL", "AXTitle", "AXDescription", "AXEnabled", "AXChildren",
// "AXFocusedWindow", "AXManualAccessibility") and the "AXPress" action. The
// AT-SPI layer maps them onto roles, names, descriptions, text, states,
// children, the active frame and the default action. Calls block for at
// most the messaging time-out set on the element.
class ClaudeAXElement {
public:
    virtual ~ClaudeAXElement() = default;

    virtual void setMessagingTimeout(double seconds) = 0;
    // Nothing when the element could not be asked at all.
    virtual std::optional<ClaudeAXValue> attribute(const QString& name) = 0;
    // Several attributes in one request; an attribute the element lacks
    // comes back as an error value in its place. Nothing when the request
    // failed as a whole.
    virtual std::optional<QList<ClaudeAXValue>> attributes(const QStringList& names) = 0;
    virtual bool setAttribute(const QString& name, const ClaudeAXValue& value) = 0;
    virtual bool performAction(const QString& name) = 0;

protected:
    ClaudeAXElement() = default;
    ClaudeAXElement(const ClaudeAXElement&) = default;
    ClaudeAXElement& operator=(const ClaudeAXElement&) = default;
};

// Access to other applications' accessibility trees.
class ClaudeAccessibility {
public:
    virtual ~ClaudeAccessibility() = default;

    // Whether the user granted this program access to other applications.
    virtual bool isTrusted() = 0;
    virtual std::shared_ptr<ClaudeAXElement> applicationElement(qint64 processIdentifier) = 0;

protected:
    ClaudeAccessibility() = default;
    ClaudeAccessibility(const ClaudeAccessibility&) = default;
    ClaudeAccessibility& operator=(const ClaudeAccessibility&) = default;
};

} // namespace tt
