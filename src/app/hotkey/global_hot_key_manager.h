#pragma once

#include "core/models/global_shortcut.h"
#include "core/services/interfaces/user_defaults.h"
#include "platform/hot_key_grabber.h"

#include <functional>
#include <memory>
#include <optional>

namespace tt {

// Owns the application's one global shortcut: registers it with the
// system's key grab, calls `onPressed` on every press, and keeps the last
// shortcut that registered in the user defaults. Main thread only.
class GlobalHotKeyManager final {
public:
    GlobalHotKeyManager(std::shared_ptr<UserDefaults> defaults, std::unique_ptr<HotKeyGrabber> grabber);
    ~GlobalHotKeyManager();

    GlobalHotKeyManager(const GlobalHotKeyManager&) = delete;
    GlobalHotKeyManager& operator=(const GlobalHotKeyManager&) = delete;

    // Called on every press; a press while it is unset does nothing.
    std::function<void()> onPressed;
    // Where the desktop binds the shortcut itself, its later answer: bound
    // or not, with a sentence for the user.
    std::function<void(bool bound, const QString& description)> onBindingChanged;
    // The desktop binds other keys than the active shortcut (its user chose
    // them in its own settings, or it kept the ones it stored): they are
    // now the active and saved shortcut. Called before onBindingChanged.
    std::function<void(const GlobalShortcut& previous, const GlobalShortcut& bound)> onDesktopChoseShortcut;

    // The desktop's activation token of the press being handled.
    QString takeActivationToken() { return grabber_->takeActivationToken(); }

    // Makes `shortcut` the active one and saves it. The new combination is
    // grabbed before the old one is let go, so whenever it is refused
    // (missing Command and Control, taken by another program, refused by
    // the server) the previous shortcut keeps working and nothing is saved.
    ShortcutRegistration apply(const GlobalShortcut& shortcut);
    bool registerShortcut(const GlobalShortcut& shortcut)
    {
        return apply(shortcut) == ShortcutRegistration::registered;
    }

    // The saved shortcut, or Command + Option + C when none decodes.
    GlobalShortcut savedShortcut() const;

    // The shortcut currently grabbed, if any.
    std::optional<GlobalShortcut> activeShortcut() const { return active_; }

private:
    void save(const GlobalShortcut& shortcut);
    void followDesktop();

    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<HotKeyGrabber> grabber_;
    std::optional<GlobalShortcut> active_;
};

} // namespace tt
