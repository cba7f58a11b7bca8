/*
 * Stands in for the real hot-key grabber until the session knows which one to use. Before decide()
 * it only records shortcuts; decide() installs the real grabber, connects its reports and replays
 * the record, and from then on calls are forwarded.
 */
#include "platform/wayland/deferred_hot_key_grabber.h"

#include <algorithm>

namespace tt::platform {

DeferredHotKeyGrabber::~DeferredHotKeyGrabber()
{
    if (grabber_) {
        // Both handlers capture this object, so they are cleared before the members go, in case
        // the grabber reports something while it is being destroyed.
        grabber_->setPressHandler({});
        grabber_->setBindingHandler({});
    }
}

void DeferredHotKeyGrabber::decide(std::unique_ptr<HotKeyGrabber> grabber)
{
    // The first real grabber stays; a null one or a second one is ignored.
    if (grabber_ || !grabber)
        return;
    grabber_ = std::move(grabber);
    // The handlers are connected before the replay, so a report made during a grab is passed on.
    grabber_->setPressHandler([this] { reportPress(); });
    grabber_->setBindingHandler([this](bool bound, const QString& description) { reportBinding(bound, description); });
    const std::vector<GlobalShortcut> kept = std::exchange(kept_, {});
    for (const GlobalShortcut& shortcut : kept) {
        if (grabber_->grab(shortcut) != HotKeyGrabResult::grabbed) {
            // The words the program gives when the saved shortcut cannot be
            // had at start, which is when a grab is kept.
            reportBinding(false, QStringLiteral("The saved global shortcut is already in use."));
        }
    }
}

HotKeyGrabResult DeferredHotKeyGrabber::grab(const GlobalShortcut& shortcut)
{
    if (grabber_)
        return grabber_->grab(shortcut);
    // A combination is kept once however often it is grabbed, so the replay asks for it once.
    const bool held = std::any_of(kept_.begin(), kept_.end(),
                                  [&](const GlobalShortcut& kept) { return kept.isSameCombination(shortcut); });
    if (!held)
        kept_.push_back(shortcut);
    return HotKeyGrabResult::grabbed;
}

void DeferredHotKeyGrabber::release(const GlobalShortcut& shortcut)
{
    if (grabber_) {
        grabber_->release(shortcut);
        return;
    }
    // A shortcut released before the decision is forgotten and never reaches the real grabber.
    std::erase_if(kept_, [&](const GlobalShortcut& kept) { return kept.isSameCombination(shortcut); });
}

bool DeferredHotKeyGrabber::configure()
{
    return grabber_ && grabber_->configure();
}

std::optional<GlobalShortcut> DeferredHotKeyGrabber::desktopShortcut() const
{
    return grabber_ ? grabber_->desktopShortcut() : std::nullopt;
}

QString DeferredHotKeyGrabber::takeActivationToken()
{
    return grabber_ ? grabber_->takeActivationToken() : QString();
}

} // namespace tt::platform
