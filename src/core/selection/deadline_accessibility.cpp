/*
 * Limits the time a whole walk through an accessible tree can take, rather than each request
 * alone. The application element gets a budget, and every element found in a read result is
 * wrapped with that same budget, so the deadline follows the walk. Going the other way, elements
 * are unwrapped before they reach the platform.
 */
#include "core/selection/deadline_accessibility.h"

namespace tt::selection {

namespace {

// Shared unchanged by all elements of one walk. The deadline is a point on the clock, and the
// clock must outlive those elements.
struct Budget {
    const MonotonicClock* clock;
    std::chrono::milliseconds deadline;

    // The deadline itself counts as expired: started at 1000 ms with 3000 ms allowed, reads pass
    // at 3999 and fail at 4000.
    bool expired() const { return clock->now() >= deadline; }
};

class DeadlineElement final : public ax::Element {
public:
    DeadlineElement(ax::ElementRef inner, std::shared_ptr<const Budget> budget)
        : inner_(std::move(inner)), budget_(std::move(budget))
    {
    }

    // Null stays null, so callers can go on testing for a missing element.
    static ax::ElementRef wrap(ax::ElementRef element, const std::shared_ptr<const Budget>& budget)
    {
        if (!element) {
            return nullptr;
        }
        return std::make_shared<DeadlineElement>(std::move(element), budget);
    }

    ax::Read attribute(const QString& name) const override
    {
        // Tested only before the request; one already under way is left to its messaging time-out.
        if (budget_->expired()) {
            return {ax::Error::cannotComplete, {}};
        }
        return wrapped(inner_->attribute(name));
    }

    ax::Read parameterizedAttribute(const QString& name, const ax::Value& parameter) const override
    {
        if (budget_->expired()) {
            return {ax::Error::cannotComplete, {}};
        }
        return wrapped(inner_->parameterizedAttribute(name, unwrapped(parameter)));
    }

    std::optional<QStringList> attributeNames() const override
    {
        if (budget_->expired()) {
            return std::nullopt;
        }
        return inner_->attributeNames();
    }

    ax::Read elementAtPosition(float x, float y) const override
    {
        if (budget_->expired()) {
            return {ax::Error::cannotComplete, {}};
        }
        return wrapped(inner_->elementAtPosition(x, y));
    }

    std::optional<bool> isEnabled() const override
    {
        if (budget_->expired()) {
            return std::nullopt;
        }
        return inner_->isEnabled();
    }

    std::optional<bool> isShowing() const override
    {
        if (budget_->expired()) {
            return std::nullopt;
        }
        return inner_->isShowing();
    }

    bool performAction(const QString& name) override
    {
        // Past the deadline the action is not sent at all.
        if (budget_->expired()) {
            return false;
        }
        return inner_->performAction(name);
    }

    void setMessagingTimeout(double seconds) override { inner_->setMessagingTimeout(seconds); }

    // Compares the platform's own elements, as the inner one knows nothing of the wrapper.
    bool isEqual(const ax::Element& other) const override
    {
        if (const auto* wrapper = dynamic_cast<const DeadlineElement*>(&other)) {
            return inner_->isEqual(*wrapper->inner_);
        }
        return inner_->isEqual(other);
    }

    // Taken from the inner element, so that wrappers equal by `isEqual` also hash alike.
    std::size_t hashValue() const override { return inner_->hashValue(); }

private:
    // Without this step an element reached through a read would escape the deadline. Values that
    // hold no elements pass unchanged.
    ax::Read wrapped(ax::Read read) const
    {
        if (auto* element = std::get_if<ax::ElementRef>(&read.value)) {
            *element = wrap(std::move(*element), budget_);
        } else if (auto* list = std::get_if<std::vector<ax::ElementRef>>(&read.value)) {
            for (auto& item : *list) {
                item = wrap(std::move(item), budget_);
            }
        }
        return read;
    }

    // Only a single element is unwrapped; a list given as parameter passes as it is.
    static ax::Value unwrapped(const ax::Value& value)
    {
        if (const auto* element = std::get_if<ax::ElementRef>(&value)) {
            if (const auto* wrapper = dynamic_cast<const DeadlineElement*>(element->get())) {
                return wrapper->inner_;
            }
        }
        return value;
    }

    ax::ElementRef inner_;
    std::shared_ptr<const Budget> budget_;
};

} // namespace

ax::ElementRef DeadlineAccessibility::applicationElement(qint32 processIdentifier) const
{
    // Each call starts a new budget, counted from before the element is fetched.
    auto budget = std::make_shared<const Budget>(Budget{&clock_, clock_.now() + budget_});
    return DeadlineElement::wrap(inner_.applicationElement(processIdentifier), budget);
}

} // namespace tt::selection
