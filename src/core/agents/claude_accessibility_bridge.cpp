/*
 * Presents the platform's accessible elements through the ClaudeAXElement interface. An
 * application's root and the elements read from attributes all pass through wrap, so a walk down
 * the tree stays within wrapped elements. Values are converted by the type they hold, and failed
 * reads become error values.
 */
#include "core/agents/claude_accessibility_bridge.h"

namespace tt {

namespace {

// Names not listed pass through unchanged, so a role that already reads "AXButton" keeps it.
QString claudeRole(const QString& role)
{
    if (role == QLatin1String("AXPushButton"))
        return QStringLiteral("AXButton");
    if (role == QLatin1String("AXStatic") || role == QLatin1String("AXLabel") || role == QLatin1String("AXParagraph"))
        return QStringLiteral("AXStaticText");
    return role;
}

class BridgedElement final : public ClaudeAXElement {
public:
    explicit BridgedElement(ax::ElementRef element) : element_(std::move(element)) {}

    void setMessagingTimeout(double seconds) override { element_->setMessagingTimeout(seconds); }

    std::optional<ClaudeAXValue> attribute(const QString& name) override
    {
        // The enabled state has its own call on the platform element. No answer becomes an error
        // value, so unknown is not mistaken for disabled.
        if (name == QLatin1String("AXEnabled")) {
            const std::optional<bool> enabled = element_->isEnabled();
            return enabled ? ClaudeAXValue::flag(*enabled) : ClaudeAXValue::error();
        }
        const ax::Read read = element_->attribute(name);
        if (!read.hasValue())
            return ClaudeAXValue::error();
        if (const auto* text = std::get_if<QString>(&read.value))
            return ClaudeAXValue::string(name == QLatin1String("AXRole") ? claudeRole(*text) : *text);
        if (const auto* url = std::get_if<ax::UrlValue>(&read.value))
            return ClaudeAXValue::url(url->absoluteString);
        if (const auto* element = std::get_if<ax::ElementRef>(&read.value))
            return *element ? ClaudeAXValue::of(ClaudeAccessibilityBridge::wrap(*element)) : ClaudeAXValue::error();
        if (const auto* elements = std::get_if<std::vector<ax::ElementRef>>(&read.value)) {
            QList<std::shared_ptr<ClaudeAXElement>> list;
            for (const auto& e : *elements) {
                // Null entries are dropped, so the list can be shorter than the one read; a null
                // single element becomes an error value instead.
                if (e)
                    list.append(ClaudeAccessibilityBridge::wrap(e));
            }
            return ClaudeAXValue::list(list);
        }
        // A value was read but is of a type not handled above, which callers can tell apart from a
        // failed read.
        ClaudeAXValue other;
        other.kind = ClaudeAXValue::Kind::other;
        return other;
    }

    std::optional<QList<ClaudeAXValue>> attributes(const QStringList& names) override
    {
        QList<ClaudeAXValue> values;
        // attribute returns a value on every path here, errors included, so the dereference holds
        // and the results match the names by position.
        for (const QString& name : names)
            values.append(*attribute(name));
        return values;
    }

    bool setAttribute(const QString&, const ClaudeAXValue&) override { return false; }
    bool performAction(const QString& name) override { return element_->performAction(name); }

private:
    ax::ElementRef element_;
};

} // namespace

ClaudeAccessibilityBridge::ClaudeAccessibilityBridge(std::shared_ptr<ax::Accessibility> platform)
    : platform_(std::move(platform))
{
}

bool ClaudeAccessibilityBridge::isTrusted()
{
    return platform_->isProcessTrusted();
}

std::shared_ptr<ClaudeAXElement> ClaudeAccessibilityBridge::applicationElement(qint64 processIdentifier)
{
    const ax::ElementRef element = platform_->applicationElement(qint32(processIdentifier));
    return element ? wrap(element) : nullptr;
}

// The element must not be null, because the wrapper calls through it unchecked. Each call makes a
// new wrapper, so pointers to two wrappers of one element compare unequal.
std::shared_ptr<ClaudeAXElement> ClaudeAccessibilityBridge::wrap(ax::ElementRef element)
{
    return std::make_shared<BridgedElement>(std::move(element));
}

} // namespace tt
