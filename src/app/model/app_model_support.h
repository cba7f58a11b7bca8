#pragma once

#include "core/models/enum_traits.h"

#include <QString>

#include <array>
#include <cstdint>

namespace tt {

// The window style of the running program, read once at start.
enum class OrlinPresentationMode { mini, medium, maximum };

template <>
struct EnumTraits<OrlinPresentationMode> {
    static constexpr std::array<EnumCase<OrlinPresentationMode>, 3> cases{{
        {OrlinPresentationMode::mini, "mini"},
        {OrlinPresentationMode::medium, "medium"},
        {OrlinPresentationMode::maximum, "maximum"},
    }};
};

// The one global capture shortcut.
struct GlobalShortcut {
    std::uint32_t keyCode = 8;
    QString keyLabel = QStringLiteral("C");
    bool command = true;
    bool control = false;
    bool option = true;
    bool shift = false;

    // Command-Option-C.
    static GlobalShortcut defaultShortcut() { return GlobalShortcut(); }

    // The modifier glyphs present, in the order Control, Option, Shift,
    // Command, then the key label.
    QString displayName() const
    {
        QString text;
        if (control)
            text += QChar(0x2303);
        if (option)
            text += QChar(0x2325);
        if (shift)
            text += QChar(0x21E7);
        if (command)
            text += QChar(0x2318);
        return text + keyLabel;
    }

    bool operator==(const GlobalShortcut&) const = default;
};

// The global hot key as the model uses it.
class GlobalHotKeyManaging {
public:
    virtual ~GlobalHotKeyManaging() = default;
    // The saved shortcut, or the default one.
    virtual GlobalShortcut savedShortcut() const = 0;
    // False, changing nothing, for a shortcut without Command or Control;
    // otherwise replaces the registered hot key and saves the shortcut, or
    // answers false with no hot key left registered.
    virtual bool registerShortcut(const GlobalShortcut& shortcut) = 0;

protected:
    GlobalHotKeyManaging() = default;
    GlobalHotKeyManaging(const GlobalHotKeyManaging&) = default;
    GlobalHotKeyManaging& operator=(const GlobalHotKeyManaging&) = default;
};

// Whether this program may read other applications' accessible text.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted() const = 0;
    // Asks the desktop to offer the permission when it is missing.
    virtual void promptForTrust() = 0;

protected:
    AccessibilityTrust() = default;
    AccessibilityTrust(const AccessibilityTrust&) = default;
    AccessibilityTrust& operator=(const AccessibilityTrust&) = default;
};

} // namespace tt
