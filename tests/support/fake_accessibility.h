#pragma once

#include "core/selection/accessibility.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tt::test {

// An in-memory accessible element. Attributes not set read as unsupported;
// `fail` makes one answer with an error (cannotComplete stands for a time-out).
// Aliases are further handles to the same element, equal but not identical.
class FakeElement final : public ax::Element {
public:
    using Ref = std::shared_ptr<FakeElement>;

    static Ref make(const QString& label = {});
    Ref alias() const;

    Ref set(const QString& name, ax::Value value);
    Ref fail(const QString& name, ax::Error error);
    Ref setRole(const QString& role) { return set(QStringLiteral("AXRole"), role); }
    Ref setParameterized(const QString& name, std::function<ax::Read(const ax::Value&)> answer);
    // Names reported for the element; nothing makes the names unreadable.
    // By default the names of the attributes set.
    Ref setAttributeNames(std::optional<QStringList> names);
    Ref setElementAtPosition(std::function<ax::Read(float, float)> answer);
    // Appends to "AXChildren" and makes this element the child's "AXParent".
    Ref addChild(const Ref& child);
    // "AXPosition" and "AXSize".
    Ref setFrame(const QRectF& rect);
    Ref setShowing(bool showing);

    const QString& label() const { return state_->label; }
    int readCount() const { return state_->reads.load(); }
    int readCount(const QString& name) const;
    double messagingTimeout() const { return state_->timeout.load(); }

    ax::Read attribute(const QString& name) const override;
    ax::Read parameterizedAttribute(const QString& name, const ax::Value& parameter) const override;
    std::optional<QStringList> attributeNames() const override;
    ax::Read elementAtPosition(float x, float y) const override;
    void setMessagingTimeout(double seconds) override { state_->timeout = seconds; }
    std::optional<bool> isShowing() const override;
    bool isEqual(const ax::Element& other) const override;
    std::size_t hashValue() const override { return std::hash<const void*>()(state_.get()); }

private:
    struct State {
        QString label;
        std::map<QString, ax::Read> attributes;
        std::map<QString, std::function<ax::Read(const ax::Value&)>> parameterized;
        bool namesSet = false;
        std::optional<QStringList> names;
        std::function<ax::Read(float, float)> atPosition;
        std::optional<bool> showing;
        std::atomic<int> reads{0};
        std::atomic<double> timeout{0};
        mutable std::mutex mutex;
        std::map<QString, int> readsByName;
        // "AXParent" as addChild sets it: held weakly, since the parent holds
        // the child, and a tree of shared handles both ways would never be freed.
        std::weak_ptr<State> parent;
    };

    explicit FakeElement(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Ref self() const;

    std::shared_ptr<State> state_;
    mutable std::weak_ptr<FakeElement> weakSelf_;
};

// Trust and application elements by process identifier.
class FakeAccessibility final : public ax::Accessibility {
public:
    bool trusted = true;

    void addApplication(qint32 processIdentifier, FakeElement::Ref element) { apps_[processIdentifier] = element; }

    bool isProcessTrusted() const override { return trusted; }
    ax::ElementRef applicationElement(qint32 processIdentifier) const override;

    int applicationElementRequests() const { return requests_.load(); }

private:
    std::map<qint32, FakeElement::Ref> apps_;
    mutable std::atomic<int> requests_{0};
};

} // namespace tt::test
