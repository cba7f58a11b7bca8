/*
 * Builds an accessible tree in memory and answers the reads that a client of the ax interface
 * makes of it. A handle is a thin object over a shared state, so what is set through one handle is
 * read through all handles to that element, and the setters return a handle so that calls can be
 * chained. The state's mutex is held only while its maps are touched; answers supplied as
 * functions run after it is released. Attribute reads are counted on the way, for a test to check
 * afterwards.
 */
#include "support/fake_accessibility.h"

namespace tt::test {

FakeElement::Ref FakeElement::make(const QString& label)
{
    auto state = std::make_shared<State>();
    state->label = label;
    // The constructor is private, which rules out std::make_shared, so the handle is made with new
    // and then told of itself through weakSelf_. Without that step self() would return null and a
    // chained call would crash.
    Ref element(new FakeElement(std::move(state)));
    element->weakSelf_ = element;
    return element;
}

FakeElement::Ref FakeElement::alias() const
{
    Ref element(new FakeElement(state_));
    element->weakSelf_ = element;
    return element;
}

FakeElement::Ref FakeElement::self() const
{
    return weakSelf_.lock();
}

FakeElement::Ref FakeElement::set(const QString& name, ax::Value value)
{
    std::lock_guard lock(state_->mutex);
    // attribute() prefers the parent link left by addChild() to the stored value, so the link has
    // to go before the value set here can be read.
    if (name == QLatin1String("AXParent"))
        state_->parent.reset();
    state_->attributes[name] = ax::Read{ax::Error::success, std::move(value)};
    return self();
}

FakeElement::Ref FakeElement::fail(const QString& name, ax::Error error)
{
    std::lock_guard lock(state_->mutex);
    state_->attributes[name] = ax::Read{error, {}};
    return self();
}

FakeElement::Ref FakeElement::setParameterized(const QString& name, std::function<ax::Read(const ax::Value&)> answer)
{
    std::lock_guard lock(state_->mutex);
    state_->parameterized[name] = std::move(answer);
    return self();
}

FakeElement::Ref FakeElement::setAttributeNames(std::optional<QStringList> names)
{
    std::lock_guard lock(state_->mutex);
    // Tells a list set to nullopt, which reads as unreadable, from one never set, for which
    // attributeNames() collects the names itself.
    state_->namesSet = true;
    state_->names = std::move(names);
    return self();
}

FakeElement::Ref FakeElement::setElementAtPosition(std::function<ax::Read(float, float)> answer)
{
    std::lock_guard lock(state_->mutex);
    state_->atPosition = std::move(answer);
    return self();
}

FakeElement::Ref FakeElement::addChild(const Ref& child)
{
    {
        std::lock_guard lock(state_->mutex);
        auto& entry = state_->attributes[QStringLiteral("AXChildren")];
        auto* list = std::get_if<std::vector<ax::ElementRef>>(&entry.value);
        // A new entry, or one that holds an error or another type, starts over as an empty list,
        // so that the push below has a list to go to.
        if (entry.error != ax::Error::success || !list) {
            entry = ax::Read{ax::Error::success, std::vector<ax::ElementRef>{}};
            list = std::get_if<std::vector<ax::ElementRef>>(&entry.value);
        }
        list->push_back(child);
    }
    {
        // The element's own lock is released by now. The two mutexes are never held together, so
        // threads linking elements in opposite directions cannot block each other.
        std::lock_guard lock(child->state_->mutex);
        // This entry puts AXParent among the attribute names, and its empty value is what a read
        // gives once the parent is gone.
        child->state_->attributes[QStringLiteral("AXParent")] = ax::Read{ax::Error::success, {}};
        child->state_->parent = state_;
    }
    return self();
}

FakeElement::Ref FakeElement::setFrame(const QRectF& rect)
{
    set(QStringLiteral("AXPosition"), rect.topLeft());
    return set(QStringLiteral("AXSize"), rect.size());
}

int FakeElement::readCount(const QString& name) const
{
    std::lock_guard lock(state_->mutex);
    const auto found = state_->readsByName.find(name);
    return found == state_->readsByName.end() ? 0 : found->second;
}

FakeElement::Ref FakeElement::setShowing(bool showing)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->showing = showing;
    }
    return self();
}

std::optional<bool> FakeElement::isShowing() const
{
    std::lock_guard lock(state_->mutex);
    return state_->showing;
}

ax::Read FakeElement::attribute(const QString& name) const
{
    // Counted before the lookup, so a read that ends as unsupported counts too. The total is
    // atomic and needs no lock; the counts by name do.
    ++state_->reads;
    std::lock_guard lock(state_->mutex);
    ++state_->readsByName[name];
    const auto found = state_->attributes.find(name);
    if (found == state_->attributes.end()) {
        return {ax::Error::attributeUnsupported, {}};
    }
    if (name == QLatin1String("AXParent")) {
        // A living parent is wrapped in a new handle at each read: equal by isEqual() to the one
        // the test holds, but another object. When no handle to the parent is left, the stored
        // success with an empty value is returned instead.
        if (auto parent = state_->parent.lock()) {
            Ref handle(new FakeElement(std::move(parent)));
            handle->weakSelf_ = handle;
            return {ax::Error::success, ax::ElementRef(std::move(handle))};
        }
    }
    return found->second;
}

ax::Read FakeElement::parameterizedAttribute(const QString& name, const ax::Value& parameter) const
{
    ++state_->reads;
    std::function<ax::Read(const ax::Value&)> answer;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->readsByName[name];
        const auto found = state_->parameterized.find(name);
        if (found == state_->parameterized.end()) {
            return {ax::Error::attributeUnsupported, {}};
        }
        // Copied so that it can be called without the lock: the mutex is not recursive, and an
        // answer that reads or changes this same element would lock it twice.
        answer = found->second;
    }
    return answer(parameter);
}

std::optional<QStringList> FakeElement::attributeNames() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->namesSet) {
        return state_->names;
    }
    // Taken from the map, so the names come sorted and include attributes that answer with an
    // error.
    QStringList names;
    for (const auto& [name, read] : state_->attributes) {
        names.append(name);
    }
    return names;
}

ax::Read FakeElement::elementAtPosition(float x, float y) const
{
    std::function<ax::Read(float, float)> answer;
    {
        std::lock_guard lock(state_->mutex);
        answer = state_->atPosition;
    }
    if (!answer) {
        return {ax::Error::failure, {}};
    }
    return answer(x, y);
}

bool FakeElement::isEqual(const ax::Element& other) const
{
    // Comparing states makes aliases equal and agrees with hashValue(), which hashes the same
    // pointer. An element of another class is never equal.
    const auto* fake = dynamic_cast<const FakeElement*>(&other);
    return fake && fake->state_ == state_;
}

ax::ElementRef FakeAccessibility::applicationElement(qint32 processIdentifier) const
{
    // Requests for unknown processes count too. Each of those gets a new element, so two such
    // answers are not equal to each other.
    ++requests_;
    const auto found = apps_.find(processIdentifier);
    if (found != apps_.end()) {
        return found->second;
    }
    // A process without a tree: every read fails, as the registry's answer
    // for a process it does not know.
    return FakeElement::make(QStringLiteral("missing"))
        ->fail(QStringLiteral("AXFocusedUIElement"), ax::Error::invalidElement);
}

} // namespace tt::test
