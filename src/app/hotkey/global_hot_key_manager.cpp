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
    grabber_->setBindingHandler([this](bool bound, const QString& description) {
        if (bound)
            followDesktop();
        if (onBindingChanged)
            onBindingChanged(bound, description);
    });
}

void GlobalHotKeyManager::followDesktop()
{
    const std::optional<GlobalShortcut> bound = grabber_->desktopShortcut();
    if (!bound || !active_ || bound->isSameCombination(*active_))
        return;
    // What the desktop binds is what works: the key grab, which serves the
    // windows the desktop's binding may not reach, follows it, and it is
    // what the next start asks for.
    const GlobalShortcut previous = *active_;
    if (grabber_->grab(*bound) == HotKeyGrabResult::grabbed)
        grabber_->release(previous);
    active_ = bound;
    save(*bound);
    if (onDesktopChoseShortcut)
        onDesktopChoseShortcut(previous, *bound);
}

GlobalHotKeyManager::~GlobalHotKeyManager()
{
    grabber_->setPressHandler({});
    grabber_->setBindingHandler({});
    if (active_)
        grabber_->release(*active_);
}

namespace {

ShortcutRegistration registrationFor(HotKeyGrabResult result)
{
    switch (result) {
    case HotKeyGrabResult::grabbed:
        return ShortcutRegistration::registered;
    case HotKeyGrabResult::inUse:
        return ShortcutRegistration::inUse;
    case HotKeyGrabResult::unsupportedKey:
        return ShortcutRegistration::unsupportedKey;
    case HotKeyGrabResult::unavailable:
        return ShortcutRegistration::unavailable;
    }
    return ShortcutRegistration::unavailable;
}

} // namespace

ShortcutRegistration GlobalHotKeyManager::apply(const GlobalShortcut& shortcut)
{
    if (!shortcut.hasRequiredModifier())
        return ShortcutRegistration::missingModifier;

    // The combination already held only changes its label: grabbing it
    // again and then releasing the "old" one would drop it.
    if (active_ && active_->isSameCombination(shortcut)) {
        active_ = shortcut;
        save(shortcut);
        return ShortcutRegistration::registered;
    }
    const ShortcutRegistration outcome = registrationFor(grabber_->grab(shortcut));
    if (outcome != ShortcutRegistration::registered)
        return outcome;
    if (active_)
        grabber_->release(*active_);
    active_ = shortcut;
    save(shortcut);
    return ShortcutRegistration::registered;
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
