#pragma once

#include "core/json/json.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace tt {

// How applying a shortcut went.
enum class ShortcutRegistration {
    registered,
    missingModifier, // neither Command (Ctrl) nor Control (Super)
    inUse,           // another program holds the combination
    unsupportedKey,  // the key is not on this keyboard, or the server refused it
    unavailable,     // this session has no global key grabs
};

// The one system-wide key combination. `keyCode` is the Apple virtual key
// code (8 is C) so that saved values stay portable between our platforms;
// the X11 grabber translates it to a key symbol of the running server.
struct GlobalShortcut {
    quint32 keyCode = 8;
    QString keyLabel = QStringLiteral("C");
    bool command = true;
    bool control = false;
    bool option = true;
    bool shift = false;

    // Command + Option + C.
    static GlobalShortcut defaultShortcut() { return GlobalShortcut{}; }

    // The way Linux desktops write a shortcut: the modifiers in the order
    // Ctrl, Alt, Shift, Super (Command is Ctrl, Option Alt, Control Super),
    // then the key label, joined by "+": the default reads "Ctrl+Alt+C".
    QString displayName() const;

    // The same key with the same modifiers (the label aside): one grab.
    bool isSameCombination(const GlobalShortcut& other) const
    {
        return keyCode == other.keyCode && command == other.command && control == other.control &&
               option == other.option && shift == other.shift;
    }

    // A global shortcut needs Command or Control; anything else would fire
    // while the user types.
    bool hasRequiredModifier() const { return command || control; }

    // The status line after the user applies this shortcut: the success
    // text, or why it was refused.
    QString applyMessage(ShortcutRegistration outcome) const;

    bool operator==(const GlobalShortcut&) const = default;
};

// A key the shortcut can be given: its label and its portable code.
struct GlobalShortcutKey {
    const char* label;
    quint32 keyCode;
};
// Every letter and digit and Space, in the order a user looks for them.
const std::vector<GlobalShortcutKey>& globalShortcutKeys();

void toJson(json::ObjectWriter& out, const GlobalShortcut& value);
void fromJson(const json::ObjectReader& in, GlobalShortcut& value);

// The saved form: the JSON data stored under "OrlinGlobalShortcut".
inline const QString kGlobalShortcutDefaultsKey = QStringLiteral("OrlinGlobalShortcut");

QByteArray encodeGlobalShortcut(const GlobalShortcut& shortcut);
// The stored value read back; the default shortcut when it is missing, not
// data, or does not decode (a key missing, a wrong type, a key code outside
// the unsigned 32-bit range).
GlobalShortcut decodeSavedGlobalShortcut(const QVariant& stored);

} // namespace tt
