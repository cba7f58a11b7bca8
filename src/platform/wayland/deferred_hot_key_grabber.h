#pragma once

#include "platform/hot_key_grabber.h"

#include <memory>
#include <vector>

namespace tt::platform {

// The hot-key grabber of a session that is still asking the desktop how
// shortcuts reach the program (whether it has the shortcut portal): start-up
// does not wait for the answer. Until it comes every grab is accepted and
// kept; then the grabber for the answer takes over, is handed what is kept,
// and serves every call from then on. A kept combination it refuses is
// reported as a binding that failed, since its grab was already accepted.
class DeferredHotKeyGrabber final : public HotKeyGrabber {
public:
    DeferredHotKeyGrabber() = default;
    ~DeferredHotKeyGrabber() override;

    // Called once, with the grabber this session uses.
    void decide(std::unique_ptr<HotKeyGrabber> grabber);
    bool isDecided() const { return grabber_ != nullptr; }
    // The session has waited too long to decide, or its way of deciding
    // failed: said as a binding that failed, with `reason`. A later
    // decision still takes over.
    void reportUnbound(const QString& reason) { reportBinding(false, reason); }
    // Empty once this grabber is gone, for an answer that comes later.
    std::weak_ptr<DeferredHotKeyGrabber* const> handle() const { return self_; }

    HotKeyGrabResult grab(const GlobalShortcut& shortcut) override;
    void release(const GlobalShortcut& shortcut) override;
    bool configure() override;
    QString takeActivationToken() override;
    std::optional<GlobalShortcut> desktopShortcut() const override;

private:
    std::unique_ptr<HotKeyGrabber> grabber_;
    std::vector<GlobalShortcut> kept_;
    std::shared_ptr<DeferredHotKeyGrabber* const> self_ = std::make_shared<DeferredHotKeyGrabber* const>(this);
};

} // namespace tt::platform
