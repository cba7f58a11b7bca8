#include "app/hotkey/global_hot_key_manager.h"

namespace tt {

GlobalHotKeyManager::GlobalHotKeyManager(std::shared_ptr<UserDefaults> defaults,
                                         std::unique_ptr<HotKeyGrabber> grabber)
    : defaults_(std::move(defaults)), grabber_(std::move(grabber))
{
    grabber_->setPressHandler([this] {
        if (onPressed)
            onPressed();
    });
}

GlobalHotKeyManager::~GlobalHotKeyManager()
{
    grabber_->setPressHandler({});
    if (active_)
        grabber_->release();
}

bool GlobalHotKeyManager::registerShortcut(const GlobalShortcut& shortcut)
{
    if (!shortcut.hasRequiredModifier())
        return false;

    const std::optional<GlobalShortcut> previous = active_;
    if (active_) {
        grabber_->release();
        active_.reset();
    }
    if (grabber_->grab(shortcut) == HotKeyGrabResult::grabbed) {
        active_ = shortcut;
        save(shortcut);
        return true;
    }
    // A refused combination must not cost the user the shortcut that was
    // working (and is still the saved one): take it back.
    if (previous && grabber_->grab(*previous) == HotKeyGrabResult::grabbed)
        active_ = previous;
    return false;
}

GlobalShortcut GlobalHotKeyManager::savedShortcut() const
{
    return decodeSavedGlobalShortcut(defaults_->value(kGlobalShortcutDefaultsKey));
}

void GlobalHotKeyManager::save(const GlobalShortcut& shortcut)
{
    defaults_->setValue(kGlobalShortcutDefaultsKey, encodeGlobalShortcut(shortcut));
}

} // namespace tt
